#pragma once
// A light read of an SVG document's element structure: ids, names, parents and transform
// attributes. Geometry and drawing come from the rasteriser; this answers the structural
// questions it does not (is a node a group, what is its own transform).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/svg/transform.hpp"

namespace platform::svg::detail {

inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

struct ElementInfo {
  std::string id;         // empty when the element has no unprefixed id
  bool has_id = false;
  bool in_svg_namespace = false;
  std::string local_name;
  int parent = -1;        // index into Structure::elements; -1 for the root element
  std::size_t subtree_end = 0;  // one past the last descendant's index
  Transform own;          // the transform attribute; identity when absent or invalid
  bool filtered = false;  // carries a filter (attribute or style property)
  // False for elements the rasteriser does not draw as SVG and their descendants: metadata
  // ("tessavane" containers in any namespace, SVG metadata, title and desc) and elements of
  // another namespace. They are no nodes of the drawing and answer no id lookup.
  bool rendered = true;
  std::size_t range_start = 0;  // bytes of the element in the source, start tag to end tag
  std::size_t range_end = 0;
};

struct ViewBox {
  float x, y, width, height;
};

struct AspectRatio {
  bool none = false;       // preserveAspectRatio="none"
  float align_x = 0.5f;    // 0 for min, 0.5 for mid, 1 for max
  float align_y = 0.5f;
  bool slice = false;
};

struct Structure {
  std::vector<ElementInfo> elements;  // document order
  // Bytes of the root element's content: from the end of its start tag to the start of its end
  // tag; both 0 for an empty-element root.
  std::size_t root_content_start = 0;
  std::size_t root_content_end = 0;
  std::optional<ViewBox> view_box;    // of the root element
  AspectRatio aspect;
};

// Reads the structure; the error is the XML reader's text. No external entity is loaded.
std::expected<Structure, std::string> read_structure(std::string_view text);

// The text with every outermost element that is not rendered and holds an id cut out, so that
// the rasteriser resolves each id to the element of the drawing; none when nothing needs to go
// (or the byte ranges do not line up with the text).
std::optional<std::string> without_unrendered_ids(std::string_view text, const Structure& structure);

// An SVG transform list; none when it does not parse.
std::optional<Transform> parse_transform_list(std::string_view text);
std::optional<ViewBox> parse_view_box(std::string_view text);
AspectRatio parse_aspect_ratio(std::string_view text);

// The transform that maps the root's view box onto a canvas of width x height.
Transform view_box_transform(const Structure& structure, float width, float height);

}  // namespace platform::svg::detail
