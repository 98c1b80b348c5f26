#pragma once
// The seam between the ActionScript 3 machine and the player's display list. The player's display
// objects are nodes; the machine reaches their properties, timelines, drawings and text through the
// first machine's clip interface (which the same objects implement) and their place in the tree
// through the calls here. A node keeps the script object that stands for it, and a node that goes
// away clears that link, so a script never reaches a display object that is gone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/swf/avm1/clip.hpp"

namespace platform::swf::avm2 {

struct Object;

// What a display object is to scripts: it decides the native class of the object that stands for it.
enum class NodeKind : std::uint8_t { Shape, Sprite, MovieClip, TextField, Button, Other };

class Node {
 public:
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node();

  // Properties, timeline, drawing and text, as the first machine sees them.
  virtual avm1::Clip& clip() = 0;
  virtual NodeKind node_kind() const = 0;
  // The class its symbol is tied to (SymbolClass), "" for none.
  virtual std::string class_name() const = 0;

  virtual Node* node_parent() = 0;
  // Whether the node is on the display list: the root or below it.
  virtual bool on_stage() = 0;
  // The children bottom first.
  virtual std::size_t child_count() = 0;
  virtual Node* child_at(std::size_t index) = 0;
  virtual Node* child_named(std::string_view name) = 0;
  virtual void for_each_child(const std::function<void(Node&)>& fn) = 0;
  // Puts `child` (one of this node's children, another's, or one off the list) at `index` among the
  // children (at most the count). False when it cannot be: the child is this node or holds it, this
  // node holds no children, or the movie's limits refuse it.
  virtual bool add_child_at(Node& child, std::size_t index) = 0;
  // Takes a child off the list. It lives on while scripts reach it.
  virtual bool remove_child(Node& child) = 0;
  // A text field's box in pixels, each side when given; other nodes ignore it.
  virtual void set_field_size(std::optional<double> width, std::optional<double> height) = 0;

  // The script object that stands for the node, null until scripts first reach it.
  Object* script_object() const { return script_object_; }
  void set_script_object(Object* object) { script_object_ = object; }

 private:
  Object* script_object_ = nullptr;
};

// What the machine asks of the player.
class DisplayHost {
 public:
  virtual ~DisplayHost() = default;
  // A new display object off the list: made from the symbol tied to `class_name` (SymbolClass,
  // matched by the name without its package) when there is one, else an empty sprite, a shape or a
  // text field by `kind`. Null when the movie's limits refuse it.
  virtual Node* make_node(NodeKind kind, std::string_view class_name) = 0;
  // A node off the list that no script reaches any more: the player lets it go.
  virtual void release(Node& node) = 0;
  virtual Node& root_node() = 0;
  // The stage's size in pixels: the movie's, or the view's when its scale mode is "noScale".
  virtual double stage_width() const = 0;
  virtual double stage_height() const = 0;
  // The stage's scale mode ("showAll", "exactFit", "noBorder", "noScale") and alignment ("", "T",
  // "BR"...), which scripts may change.
  virtual std::string scale_mode() const = 0;
  virtual std::string stage_align() const = 0;
  virtual void set_scale_mode(std::string_view mode) = 0;
  virtual void set_stage_align(std::string_view align) = 0;
  virtual double frame_rate() const = 0;
  // The movie's URL and its parameters (name and value), as scripts read them from loaderInfo.
  virtual std::string movie_url() const = 0;
  virtual std::vector<std::pair<std::string, std::string>> movie_parameters() const = 0;
};

}  // namespace platform::swf::avm2
