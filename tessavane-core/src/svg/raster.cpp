/*
 * Rasterises a parsed SVG tree, or one group of it, into pixmaps. The canvas functions share a
 * single uniform scale from fit, so a whole document, one group on the canvas and that group's
 * region line up pixel for pixel. find_group checks that an id names a group. pixel_span turns the
 * group's layer box into a clamped pixel range. The cropped variant renders at a caller-given
 * scale into the group's own box, then scans alpha to find the visible rectangle. Fonts are loaded
 * once and attached only to documents that contain text.
 */
#include "svg/raster.hpp"

#include <cmath>
#include <mutex>
#include <utility>

#include "numeric.hpp"
#include "platform/log/log.hpp"

namespace tessavane_core::svg {
namespace {

constexpr std::string_view kTarget = "tessavane_core::svg::raster";

using platform::svg::Transform;

struct Fitted {
  float scale;
  uint32_t width;
  uint32_t height;
};

Fitted fit(const RenderTree& tree, uint32_t width, uint32_t height) {
  const RenderTree::Size size = tree.size();
  // Example: a 400x300 target and a 200x100 document give s = min(2, 3) = 2, so the canvas is
  // 400x200. The products go through saturating_u32.
  const float s = fit_scale(static_cast<float>(width), static_cast<float>(height), size.width, size.height);
  return {s, saturating_u32(size.width * s), saturating_u32(size.height * s)};
}

std::expected<platform::svg::Node, std::string> find_group(const RenderTree& tree, std::string_view id) {
  std::optional<platform::svg::Node> node = tree.node_by_id(id);
  if (!node) return std::unexpected(fmt::format("Element '{}' not found in SVG", id));
  if (!node->is_group()) return std::unexpected(fmt::format("Element '{}' must be a group <g>", id));
  return *node;
}

// The pixels [first, end) of a canvas side of `limit` pixels that the span [lo, hi) of units
// touches at `scale`, widened by one pixel each way; at least one pixel, inside the canvas.
std::pair<uint32_t, uint32_t> pixel_span(float lo, float hi, float scale, uint32_t limit) {
  // Example: lo 10.2, hi 20.5, scale 2 and limit 100 give first = floor(20.4)-1 = 19 and end =
  // ceil(41)+1 = 42.
  double first = std::floor(static_cast<double>(lo) * scale) - 1.0;
  double end = std::ceil(static_cast<double>(hi) * scale) + 1.0;
  const double last = static_cast<double>(limit) - 1.0;
  // These comparisons are negated so that NaN, which fails every comparison, also falls into the
  // clamp.
  if (!(first >= 0.0)) first = 0.0;  // not a number too
  // A box past the right edge is pulled back to the last pixel.
  if (!(first <= last)) first = last;
  if (!(end <= static_cast<double>(limit))) end = limit;
  // The span always ends after it starts, so a box wholly off the canvas still gives one pixel.
  if (!(end >= first + 1.0)) end = first + 1.0;
  return {static_cast<uint32_t>(first), static_cast<uint32_t>(end)};
}

std::string no_visible_area(std::string_view id) { return fmt::format("Element '{}' has no visible area", id); }

}  // namespace

float fit_scale(float target_w, float target_h, float doc_w, float doc_h) {
  // A zero document side makes the quotient infinite, or NaN for 0/0; a NaN quotient is skipped in
  // favour of the other one.
  const float sx = target_w / doc_w;
  const float sy = target_h / doc_h;
  if (std::isnan(sx)) return sy;
  if (std::isnan(sy)) return sx;
  return std::min(sx, sy);
}

std::shared_ptr<const FontDatabase> system_font_database() {
  static std::once_flag once;
  // The heap copy is never freed, so the database outlives static destruction. call_once makes
  // concurrent first callers wait for a single load.
  static std::shared_ptr<const FontDatabase>* shared = nullptr;
  std::call_once(once, [] {
    std::shared_ptr<const FontDatabase> db = FontDatabase::load_system();
    platform::log::debug(kTarget, "Loaded system fonts: {} faces", db->face_count());
    // Kept for the rest of the process.
    shared = new std::shared_ptr<const FontDatabase>(std::move(db));
  });
  return *shared;
}

std::expected<RenderTree, std::string> parse_svg(std::string_view text) {
  platform::svg::Options options;
  // A plain substring check: only documents containing text or tspan tags pay for loading the
  // system fonts.
  if (text.find("<text") != std::string_view::npos || text.find("<tspan") != std::string_view::npos) {
    options.fonts = system_font_database();
  }
  return RenderTree::parse(text, options);
}

std::expected<Pixmap, std::string> rasterize_fit(std::string_view svg, uint32_t width, uint32_t height) {
  auto tree = parse_svg(svg);
  if (!tree) return std::unexpected(fmt::format("Failed to parse SVG: {}", tree.error()));
  return rasterize_fit(*tree, width, height);
}

std::expected<Pixmap, std::string> rasterize_fit(const RenderTree& tree, uint32_t width, uint32_t height) {
  const Fitted fitted = fit(tree, width, height);
  std::optional<Pixmap> pixmap = Pixmap::create(fitted.width, fitted.height);
  // A canvas that Pixmap::create refuses becomes this error.
  if (!pixmap) return std::unexpected(std::string("Failed to create pixmap"));
  tree.render(Transform::from_scale(fitted.scale, fitted.scale), *pixmap);
  return std::move(*pixmap);
}

std::expected<Pixmap, std::string> rasterize_element(const RenderTree& tree, std::string_view id, uint32_t width,
                                                     uint32_t height) {
  auto node = find_group(tree, id);
  if (!node) return std::unexpected(std::move(node.error()));
  const Fitted fitted = fit(tree, width, height);
  std::optional<Pixmap> pixmap = Pixmap::create(fitted.width, fitted.height);
  if (!pixmap) return std::unexpected(std::string("Failed to create pixmap"));
  // A render that reports nothing drawn counts as no visible area.
  if (!tree.render_node(*node, Transform::from_scale(fitted.scale, fitted.scale), *pixmap)) {
    return std::unexpected(no_visible_area(id));
  }
  return std::move(*pixmap);
}

std::expected<CanvasRegion, std::string> rasterize_element_region(const RenderTree& tree, std::string_view id,
                                                                  uint32_t width, uint32_t height) {
  auto node = find_group(tree, id);
  if (!node) return std::unexpected(std::move(node.error()));
  const Fitted fitted = fit(tree, width, height);
  // This check comes before the box lookup, so a zero-sized canvas gives the same error as in
  // rasterize_element.
  if (fitted.width == 0 || fitted.height == 0) return std::unexpected(std::string("Failed to create pixmap"));
  const std::optional<platform::svg::Rect> box = node->abs_layer_bounding_box();
  if (!box) return std::unexpected(no_visible_area(id));

  const auto [x0, x1] = pixel_span(box->left, box->right, fitted.scale, fitted.width);
  const auto [y0, y1] = pixel_span(box->top, box->bottom, fitted.scale, fitted.height);
  // pixel_span guarantees x1 > x0 and y1 > y0, so both sides are at least one pixel.
  std::optional<Pixmap> pixmap = Pixmap::create(x1 - x0, y1 - y0);
  if (!pixmap) return std::unexpected(std::string("Failed to create pixmap"));
  // Whole-pixel shifts only, so that every pixel is the one the whole canvas would hold.
  const Transform placement = Transform::from_translate(-static_cast<float>(x0), -static_cast<float>(y0))
                                  .pre_concat(Transform::from_scale(fitted.scale, fitted.scale));
  // The offset is subtracted after scaling, in whole pixels, so each pixel samples what the full
  // canvas holds at (x0 + x, y0 + y).
  if (!tree.render_node(*node, placement, *pixmap)) return std::unexpected(no_visible_area(id));
  return CanvasRegion{std::move(*pixmap), x0, y0, fitted.width, fitted.height};
}

std::expected<CroppedRaster, std::string> rasterize_element_cropped(const RenderTree& tree, std::string_view id,
                                                                    float scale) {
  auto node = find_group(tree, id);
  if (!node) return std::unexpected(std::move(node.error()));
  const std::optional<platform::svg::Rect> box = node->abs_layer_bounding_box();
  if (!box) return std::unexpected(no_visible_area(id));

  // Rounding up keeps partial pixels on the right and bottom. Example: 10.3 units at scale 2 give
  // 21 pixels.
  const uint32_t width = saturating_u32(std::ceil((box->right - box->left) * scale));
  const uint32_t height = saturating_u32(std::ceil((box->bottom - box->top) * scale));
  std::optional<Pixmap> pixmap = Pixmap::create(width, height);
  // A box that yields no pixmap, for example one of zero width, is reported as no visible area,
  // not as a pixmap failure.
  if (!pixmap) return std::unexpected(no_visible_area(id));
  const Transform placement =
      Transform::from_scale(scale, scale).pre_concat(Transform::from_translate(-box->left, -box->top));
  if (!tree.render_node(*node, placement, *pixmap)) return std::unexpected(no_visible_area(id));

  uint32_t min_x = width, min_y = height, max_x = 0, max_y = 0;
  bool any = false;
  const std::span<const uint8_t> data = pixmap->data();
  for (std::size_t i = 0; i < data.size() / 4; ++i) {
    // Pixels are four bytes with alpha last. An alpha of 15 or less counts as invisible, so faint
    // fringes do not widen the rectangle.
    if (data[i * 4 + 3] <= 15) continue;
    const auto x = static_cast<uint32_t>(i % width);
    const auto y = static_cast<uint32_t>(i / width);
    any = true;
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
  }
  if (!any) return std::unexpected(no_visible_area(id));

  // Pixel bounds are turned back into SVG units, with max + 1 making the right and bottom edges
  // exclusive. Example: left 5, scale 2, min_x 4, max_x 9 give edges 7 and 10.
  const VisibleRect visible{
      box->left + static_cast<float>(min_x) / scale,
      box->top + static_cast<float>(min_y) / scale,
      box->left + static_cast<float>(max_x + 1) / scale,
      box->top + static_cast<float>(max_y + 1) / scale,
  };
  return CroppedRaster{std::move(*pixmap), Point{box->left, box->top}, visible};
}

}  // namespace tessavane_core::svg
