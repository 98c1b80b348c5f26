#pragma once
// The stage flattened for drawing: one item per visible shape, text or bitmap with its full
// transform, and the masks over it. Two lists compare item by item to find what changed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>

#include "platform/swf/movie_data.hpp"
#include "platform/swf/player.hpp"

namespace platform::swf::detail {

struct MaskShape {
  const Character* character = nullptr;
  Matrix matrix{};  // to stage twips
  bool operator==(const MaskShape&) const = default;
};

struct DrawItem {
  uint64_t uid = 0;
  const Character* character = nullptr;
  const MovieData* movie = nullptr;
  Matrix matrix{};  // to stage twips
  ColorTransform color_transform{};
  std::string text{};  // a text field's shown text
  std::vector<MaskShape> masks{};
  PixelRect bounds{};  // viewport pixels, for the viewport the list was made for

  bool same_look(const DrawItem& o) const {
    return character == o.character && matrix == o.matrix && color_transform == o.color_transform &&
           text == o.text && masks == o.masks;
  }
};

// Maps stage twips to viewport pixels.
struct View {
  uint32_t width = 1, height = 1;
  Matrix stage_to_pixels{};
  PixelRect stage_area{};  // where the stage lies in the viewport
  Color background{};
  bool letterbox = true;
  bool antialias = true;
};

View make_view(const Rectangle& stage, const ViewportDimensions& viewport, ScaleMode mode, StageAlign align,
               Letterbox letterbox, Color background, Quality quality);

// The areas where `before` and `after` differ (the union of old and new bounds of every item
// that changed), merged into a few rectangles. Every area when the item order changed.
std::vector<PixelRect> diff_items(const std::vector<DrawItem>& before, const std::vector<DrawItem>& after,
                                  const View& view, bool& full);

// Draws the view's background and the items into `area` of a cairo ARGB32 image.
void rasterise(const View& view, const std::vector<DrawItem>& items, std::span<uint8_t> image, uint32_t stride,
               PixelRect area);

PixelRect item_bounds(const View& view, const Rectangle& local, const Matrix& to_stage, double margin_px);

}  // namespace platform::swf::detail
