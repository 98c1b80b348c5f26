#pragma once
// Reads an SVG clock's metadata from the document's text: the clock elements (with their
// markers resolved against the rendered drawing) and the options, and the ids that the
// current settings hide. Formula attributes become ValueExpr trees.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/element.hpp"
#include "platform/xml/document.hpp"
#include "settings.hpp"

namespace tessavane_core::metadata {

// The formula of an attribute's text. Total: every text gives an expression.
ValueExpr parse_value_expr(std::string_view text);

// An absolute bounding box without stroke in the document's canvas coordinates.
struct BoundingBox {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

// The width and height of the document's canvas, in the units of BoundingBox.
struct CanvasSize {
  float width = 0.0f;
  float height = 0.0f;
};

// The rendered drawing as the marker step sees it: nodes found by id.
class MarkerTree {
 public:
  virtual ~MarkerTree() = default;
  // The size of the whole document's canvas.
  virtual CanvasSize canvas_size() const = 0;
  // The box of the node with this id (the transforms of the node and its ancestors applied),
  // or none when the drawing has no such node.
  virtual std::optional<BoundingBox> bounding_box(std::string_view id) const = 0;
};

// Parses the document into the tree the markers are looked up in, or gives the SVG parser's
// error text. Called at most once per parse_elements, and only when an element needs a marker.
using MarkerTreeParser = std::function<std::expected<std::unique_ptr<MarkerTree>, std::string>(std::string_view svg)>;

// The clock elements in document order with their markers resolved, or an error text. The
// markers are looked up in the document's render tree, parsed with the SVG parser's default
// options and no system fonts. A pivot marker's centre is given in view-box units, as the hand
// divides it by the view box; a glyph marker's stays in canvas units, as the glyph renderer
// places glyphs on the canvas.
std::expected<std::vector<ClockElement>, std::string> parse_elements(std::string_view svg);

// The same with the markers looked up in the tree that `parse_marker_tree` makes.
std::expected<std::vector<ClockElement>, std::string> parse_elements(std::string_view svg,
                                                                     const MarkerTreeParser& parse_marker_tree);

// The options in document order, or an error text.
std::expected<std::vector<ClockOption>, std::string> parse_options(std::string_view svg);

// The ids that the settings hide: those of "seconds" options when seconds is set and false,
// and of "glass" options when glass is set and false, in list order.
std::vector<std::string> hidden_option_ids(const std::vector<ClockOption>& options, const ClockSettings& settings);

// One `element` node, or none when it is skipped.
std::optional<ClockElement> parse_element(const platform::xml::Node& node);
// One `option` node, or none (with a warning) when it lacks name or hide.
std::optional<ClockOption> parse_option(const platform::xml::Node& node);
// The glyph placement of an `element` node: none without glyphs and at, or an error text.
std::expected<std::optional<GlyphPlacement>, std::string> parse_glyph_placement(const platform::xml::Node& node);

}  // namespace tessavane_core::metadata
