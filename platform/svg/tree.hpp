#pragma once
// A parsed SVG document (a render tree): its size, its nodes by id with their transforms and
// bounding boxes, and drawing of the whole document or of one node into a pixmap.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/svg/fonts.hpp"
#include "platform/svg/pixmap.hpp"
#include "platform/svg/transform.hpp"

namespace platform::svg {

struct Options {
  // The fonts for text elements. The default holds none; see FontDatabase::load_system.
  std::shared_ptr<const FontDatabase> fonts;
};

class Tree;

// A node of a tree, valid while the tree lives.
class Node {
 public:
  std::string_view id() const;
  // A `<g>` element of the SVG namespace.
  bool is_group() const;
  // The node's own transform attribute (identity when absent).
  Transform transform() const;
  // The product of the transforms of all its ancestors and its own, mapping onto the document's
  // canvas of width x height units (the root's view box mapping included).
  Transform abs_transform() const;
  // What the node paints on the canvas, stroke and filter effects included; none when it paints
  // nothing.
  std::optional<Rect> abs_layer_bounding_box() const;
  // The node's geometry on the canvas without stroke; none when it has none.
  std::optional<Rect> abs_bounding_box() const;

 private:
  friend class Tree;
  Node(const Tree* tree, std::size_t index) : tree_(tree), index_(index) {}
  const Tree* tree_;
  std::size_t index_;
};

// A tree is used by one thread at a time.
class Tree {
 public:
  // The error is the parser's text.
  static std::expected<Tree, std::string> parse(std::string_view text, const Options& options = {});

  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;
  ~Tree();

  struct Size {
    float width;
    float height;
  };
  // In SVG user units; both positive.
  Size size() const;

  // The first node in document order with that id, if the document has one.
  std::optional<Node> node_by_id(std::string_view id) const;

  // The content of the whole document on the canvas, without stroke; none when it has none.
  std::optional<Rect> bounding_box() const;

  // Draws the whole document over `target`, `transform` mapping canvas units onto pixels.
  // False when drawing failed.
  bool render(const Transform& transform, Pixmap& target) const;

  // Draws one node placed as in the whole document over `target`. False when the node paints
  // nothing (or drawing failed); `target` is then unchanged.
  bool render_node(const Node& node, const Transform& transform, Pixmap& target) const;

  const std::shared_ptr<const FontDatabase>& fonts() const;

 private:
  friend class Node;
  struct Impl;
  explicit Tree(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::svg
