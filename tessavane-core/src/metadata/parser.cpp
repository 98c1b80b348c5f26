/*
 * Turns the text of an SVG clock into its metadata records. The XML document is parsed, the
 * element and option children of every tessavane container are read in document order, and each
 * attribute formula becomes a ValueExpr tree. A node that lacks what its type needs is skipped,
 * while a bad marker fails the whole parse. Markers are resolved in a second pass: only when some
 * element has a pivot or a glyph placement is the text parsed again into a render tree, once, and
 * each such element gets its centre from that tree's bounding boxes. The option list and the clock
 * settings together give the ids to hide.
 */
#include "metadata/parser.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "metadata/syntax.hpp"
#include "platform/log/log.hpp"
#include "platform/svg/tree.hpp"
#include "svg/processor.hpp"

namespace tessavane_core::metadata {
namespace {

// The log target of the warnings written here for skipped sprite elements and options.
constexpr std::string_view kTarget = "tessavane_core::metadata::parser";

// Splits at every occurrence of `separator`.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Each piece ends before an occurrence and the next one starts after it, so "a / b / c" gives
  // three pieces; the callers here pass only non-empty separators, so the loop always moves
  // forward.
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + separator.size()) {
    pieces.push_back(text.substr(start, at - start));
  }
  // The rest after the last separator is always added, so n occurrences give n + 1 pieces, and a
  // text without the separator gives one piece, the whole text.
  pieces.push_back(text.substr(start));
  return pieces;
}

// The four names that parse_value_expr turns into a TimeField; the trimmed text must match one of
// them exactly, letter case included.
bool is_time_field(std::string_view text) {
  return text == "hour" || text == "minute" || text == "second" || text == "ampm";
}

// The metadata children named `child_name` of every container, containers in document order.
std::vector<const platform::xml::Node*> metadata_children(
    const platform::xml::Document& document, std::string_view child_name) {
  std::vector<const platform::xml::Node*> children;
  // Every node is scanned, not only the root's children, so a container anywhere in the document
  // counts; but only its direct children are taken, so an element wrapped in a deeper group of a
  // container is not found.
  for (const platform::xml::Node& node : document.nodes()) {
    if (!node.is_element() || node.local_name != "tessavane") continue;
    for (platform::xml::NodeId id : node.children) {
      const platform::xml::Node& child = document.node(id);
      if (child.is_element() && child.local_name == child_name) children.push_back(&child);
    }
  }
  return children;
}

// Both parse_elements and parse_options call this, so each of them parses the text anew.
std::expected<platform::xml::Document, std::string> read_document(std::string_view svg) {
  auto document = platform::xml::Document::parse(svg);
  if (!document) return std::unexpected(fmt::format("Failed to parse SVG: {}", document.error().text()));
  return std::move(*document);
}

// The render tree of the SVG parser: a node's box is its absolute bounding box without stroke;
// a node with no geometry counts as missing.
class SvgMarkerTree final : public MarkerTree {
 public:
  explicit SvgMarkerTree(platform::svg::Tree tree) : tree_(std::move(tree)) {}
  CanvasSize canvas_size() const override {
    const auto size = tree_.size();
    return {size.width, size.height};
  }
  // A node that is found by id but has no box gives none, just like a missing id, so
  // parse_elements reports both cases as not found.
  std::optional<BoundingBox> bounding_box(std::string_view id) const override {
    const auto node = tree_.node_by_id(id);
    if (!node) return std::nullopt;
    const auto box = node->abs_bounding_box();
    if (!box) return std::nullopt;
    return BoundingBox{box->left, box->top, box->right, box->bottom};
  }

 private:
  platform::svg::Tree tree_;
};

// The default MarkerTreeParser; the SVG parser's error text is passed on unchanged, and
// parse_elements adds its own prefix to it.
std::expected<std::unique_ptr<MarkerTree>, std::string> parse_render_tree(std::string_view svg) {
  auto tree = platform::svg::Tree::parse(svg);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return std::make_unique<SvgMarkerTree>(std::move(*tree));
}

// The midpoint of the box: left 100, right 200, top 40 and bottom 60 give (150, 50).
Point centre(const BoundingBox& box) {
  return {box.left + (box.right - box.left) * 0.5f, box.top + (box.bottom - box.top) * 0.5f};
}

// Boxes are in the canvas units of the whole document, while a hand divides its centre by the
// view box size. The two differ when the document's size is given in other units than its view
// box (width="120mm" with a view box 120 wide makes a canvas 453.5 units wide), so a pivot's
// centre is scaled from canvas into view-box units, side by side; the view-box origin is not
// added, as for center-x and center-y. A side without a positive view-box size, or whose size
// equals the canvas, stays as it is.
Point to_view_box_units(Point centre, const svg::ViewBoxSize& view_box, CanvasSize canvas) {
  // Besides the cases above, a non-finite view-box side and a canvas side that is not finite or
  // not positive also leave the value unscaled, so the division only happens with a positive,
  // finite canvas side.
  auto scale = [](float value, std::optional<float> view_box_side, float canvas_side) {
    if (!view_box_side || !std::isfinite(*view_box_side) || *view_box_side <= 0.0f) return value;
    if (!std::isfinite(canvas_side) || canvas_side <= 0.0f || canvas_side == *view_box_side) return value;
    return value * (*view_box_side / canvas_side);
  };
  // Each axis is scaled on its own: with a view box of 120 by 60 and a canvas of 453.5 by 226.75,
  // a centre at (226.75, 113.4) becomes about (60, 30).
  return {scale(centre.first, view_box[0], canvas.width), scale(centre.second, view_box[1], canvas.height)};
}

}  // namespace

// The trimmed text is tried in turn as a time field, a division, a remainder and a product;
// anything else is kept whole as a Formula, which is why the parse is total.
ValueExpr parse_value_expr(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (is_time_field(t)) return expr::TimeField{std::string(t)};
  // Division is tried before remainder and the left side is parsed again. So "minute / 10 % 6"
  // fails as a division, because its right side "10 % 6" is no number, and becomes
  // Modulo(Divide(TimeField("minute"), 10), 6).
  for (auto [separator, modulo] : {std::pair{" / ", false}, std::pair{" % ", true}}) {
    if (t.find(separator) == std::string_view::npos) continue;
    const auto pieces = split(t, separator);
    // Only a single occurrence is taken: "a / 2 / 3" gives three pieces and ends up as a Formula
    // unless another rule applies.
    if (pieces.size() != 2) continue;
    // The divisor must be a bare whole number in the uint32 range; a second space, as in "a /
    // 10", makes it fail. Zero is accepted here, and evaluating it gives 0.
    const auto divisor = parse_u32(pieces[1]);
    if (!divisor) continue;
    Box<ValueExpr> child(parse_value_expr(pieces[0]));
    if (modulo) return expr::Modulo{std::move(child), *divisor};
    return expr::Divide{std::move(child), *divisor};
  }
  // A product is taken only when no " + " appears anywhere. Otherwise "hour + minute * 0.5" would
  // split into ["hour + minute", "0.5"] and multiply the whole sum.
  if (t.find(" * ") != std::string_view::npos && t.find(" + ") == std::string_view::npos) {
    const auto pieces = split(t, " * ");
    if (pieces.size() == 2) {
      // The factor goes through parse_f32, so "inf", "nan" and exponent forms are accepted as
      // factors.
      if (const auto factor = parse_f32(pieces[1])) {
        return expr::Multiply{Box<ValueExpr>(parse_value_expr(pieces[0])), *factor};
      }
    }
  }
  return expr::Formula{std::string(t)};
}

// Reads glyphs, at and fade; position is left as none here and is filled in by parse_elements from
// the marker's box.
std::expected<std::optional<GlyphPlacement>, std::string> parse_glyph_placement(const platform::xml::Node& node) {
  const auto glyphs = node.attribute("glyphs");
  const auto at = node.attribute("at");
  // Neither attribute present means the sprite has no glyph placement, which is not an error.
  if (!glyphs && !at) return std::nullopt;
  // One of the two without the other is an error, not a silent skip; parse_element logs it and
  // drops the element.
  if (!glyphs || !at) return std::unexpected(std::string("glyphs and at must be given together"));
  std::optional<FadeDuration> fade;
  if (const auto text = node.attribute("fade")) {
    // Only fade is trimmed: " 300 " gives 300 ms, while "0.3", "-1" or an empty text after
    // trimming is rejected.
    const auto ms = parse_u64(trim_white_space(*text));
    if (!ms) return std::unexpected(fmt::format("fade must be a whole number of milliseconds, got '{}'", *text));
    fade = FadeDuration(*ms);
  }
  return GlyphPlacement{std::string(*glyphs), std::string(*at), std::nullopt, fade};
}

// An element is dropped without a log line when it lacks id, type or the attribute its type needs,
// has an unknown type, or has a bad center pair; only a bad glyph placement is logged.
std::optional<ClockElement> parse_element(const platform::xml::Node& node) {
  const auto id = node.attribute("id");
  const auto type = node.attribute("type");
  if (!id || !type) return std::nullopt;
  if (*type == "text") {
    const auto value = node.attribute("value");
    if (!value) return std::nullopt;
    return ClockElement{std::string(*id), transform::Text{parse_value_expr(*value)}};
  }
  if (*type == "rotate") {
    const auto angle = node.attribute("angle");
    if (!angle) return std::nullopt;
    transform::Rotate rotate{parse_value_expr(*angle), std::nullopt, std::nullopt};
    const auto cx = node.attribute("center-x");
    const auto cy = node.attribute("center-y");
    // The center is used only when both coordinates are present, and a lone one is ignored; but a
    // present pair that is not two floats drops the element.
    if (cx && cy) {
      const auto x = parse_f32(*cx);
      const auto y = parse_f32(*cy);
      if (!x || !y) return std::nullopt;
      rotate.center = Point{*x, *y};
    }
    // The pivot is stored as written, even when empty; it is checked against center and looked up
    // only in parse_elements.
    if (const auto pivot = node.attribute("pivot")) rotate.pivot = std::string(*pivot);
    return ClockElement{std::string(*id), std::move(rotate)};
  }
  if (*type == "sprite") {
    const auto value = node.attribute("value");
    if (!value) return std::nullopt;
    // The value is parsed first but kept only when the placement is valid.
    ValueExpr value_expr = parse_value_expr(*value);
    auto placement = parse_glyph_placement(node);
    if (!placement) {
      platform::log::warn(kTarget, "Element '{}' ignored: {}", *id, placement.error());
      return std::nullopt;
    }
    return ClockElement{std::string(*id), transform::Sprite{std::move(value_expr), std::move(*placement)}};
  }
  if (*type == "visibility") {
    const auto condition = node.attribute("condition");
    if (!condition) return std::nullopt;
    return ClockElement{std::string(*id), transform::Visibility{parse_value_expr(*condition)}};
  }
  return std::nullopt;
}

std::optional<ClockOption> parse_option(const platform::xml::Node& node) {
  const auto name = node.attribute("name");
  const auto hide = node.attribute("hide");
  if (!name || !hide) {
    platform::log::warn(kTarget, "Option ignored: it needs both name and hide");
    return std::nullopt;
  }
  ClockOption option{std::string(*name), {}};
  // Each piece that split_white_space gives is kept in order, duplicates included.
  for (std::string_view id : split_white_space(*hide)) option.hide.emplace_back(id);
  return option;
}

std::expected<std::vector<ClockElement>, std::string> parse_elements(std::string_view svg,
                                                                     const MarkerTreeParser& parse_marker_tree) {
  // Elements are parsed first and markers resolved afterwards, so an element dropped here never
  // has its marker looked up.
  auto document = read_document(svg);
  if (!document) return std::unexpected(std::move(document.error()));
  auto children = metadata_children(*document, "element");
  std::vector<ClockElement> elements;
  for (const platform::xml::Node* child : children) {
    if (auto element = parse_element(*child)) elements.push_back(std::move(*element));
  }

  // Only rotations with a pivot and sprites with glyphs need a marker; text and visibility
  // elements never do.
  auto needs_marker = [](const ClockElement& e) {
    if (const auto* rotate = std::get_if<transform::Rotate>(&e.transform)) return rotate->pivot.has_value();
    if (const auto* sprite = std::get_if<transform::Sprite>(&e.transform)) return sprite->glyphs.has_value();
    return false;
  };
  // Every element before the first one that needs a marker needs none, so resolution starts there;
  // when no element needs one, the render tree is never parsed.
  auto first = std::find_if(elements.begin(), elements.end(), needs_marker);
  if (first == elements.end()) return elements;

  // The same text is parsed a second time, now by the render parser, and only once for all
  // markers.
  auto tree = parse_marker_tree(svg);
  if (!tree) return std::unexpected(fmt::format("Failed to parse SVG for markers: {}", tree.error()));
  // Read from the text and used only to convert pivot centres.
  const svg::ViewBoxSize view_box = svg::view_box_size(svg);
  for (auto it = first; it != elements.end(); ++it) {
    // Any failure below returns an error for the whole document rather than skipping the element,
    // so one bad marker loses every element.
    if (auto* rotate = std::get_if<transform::Rotate>(&it->transform); rotate && rotate->pivot) {
      if (rotate->center) {
        return std::unexpected(
            fmt::format("Element '{}' has both pivot and center-x/center-y, use one of them", it->id));
      }
      // An empty pivot is not looked up and is reported as not found.
      const auto box = rotate->pivot->empty() ? std::nullopt : (*tree)->bounding_box(*rotate->pivot);
      if (!box) {
        return std::unexpected(fmt::format("Pivot marker '{}' of element '{}' not found", *rotate->pivot, it->id));
      }
      // The centre is written into center in view-box units, the same units as center-x and
      // center-y, so later code sees a rotation with a centre either way.
      rotate->center = to_view_box_units(centre(*box), view_box, (*tree)->canvas_size());
    } else if (auto* sprite = std::get_if<transform::Sprite>(&it->transform); sprite && sprite->glyphs) {
      const std::string& marker = sprite->glyphs->marker;
      const auto box = marker.empty() ? std::nullopt : (*tree)->bounding_box(marker);
      if (!box) return std::unexpected(fmt::format("Marker '{}' of element '{}' not found", marker, it->id));
      // Written in place into the placement that parse_glyph_placement left without a position.
      sprite->glyphs->position = centre(*box);
    }
  }
  return elements;
}

std::expected<std::vector<ClockElement>, std::string> parse_elements(std::string_view svg) {
  return parse_elements(svg, parse_render_tree);
}

// No render tree is needed here, because options only name ids and nothing is looked up.
std::expected<std::vector<ClockOption>, std::string> parse_options(std::string_view svg) {
  auto document = read_document(svg);
  if (!document) return std::unexpected(std::move(document.error()));
  auto children = metadata_children(*document, "option");
  std::vector<ClockOption> options;
  for (const platform::xml::Node* child : children) {
    if (auto option = parse_option(*child)) options.push_back(std::move(*option));
  }
  return options;
}

std::vector<std::string> hidden_option_ids(const std::vector<ClockOption>& options, const ClockSettings& settings) {
  std::vector<std::string> hidden;
  for (const ClockOption& option : options) {
    // Stays empty for any name other than the two known ones, so such options never hide anything.
    std::optional<bool> setting;
    if (option.name == "seconds") setting = settings.seconds;
    if (option.name == "glass") setting = settings.glass;
    // An empty optional compares unequal to false, so only a present, false setting hides; the ids
    // of several hidden options are appended in option order, repeats included.
    if (setting == false) hidden.insert(hidden.end(), option.hide.begin(), option.hide.end());
  }
  return hidden;
}

}  // namespace tessavane_core::metadata
