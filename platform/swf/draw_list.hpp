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
#include "platform/swf/text_layout.hpp"

namespace platform::swf::detail {

struct MaskShape {
  const Character* character = nullptr;
  Matrix matrix{};  // to stage twips
  std::shared_ptr<const Character> owned{};  // holds `character` when a script drew it
  bool operator==(const MaskShape&) const = default;
};

struct DrawItem {
  uint64_t uid = 0;
  const Character* character = nullptr;
  // Holds `character` when it is not the movie's own (a clip's drawing), for as long as the item
  // lives; a drawing that changes is a new character.
  std::shared_ptr<const Character> owned{};
  const MovieData* movie = nullptr;
  Matrix matrix{};  // to stage twips
  ColorTransform color_transform{};
  std::shared_ptr<const TextLayout> text{};  // a text field's text as laid out
  std::vector<MaskShape> masks{};
  uint16_t ratio = 0;                   // a morph shape's
  std::shared_ptr<const Shape> shape{};  // a morph shape at that ratio
  // A filtered object: its items are drawn together, then filtered as one picture. The item
  // has no character of its own; its bounds take in the filters' reach.
  std::vector<Filter> filters{};
  std::vector<DrawItem> group{};
  PixelRect bounds{};  // viewport pixels, for the viewport the list was made for

  bool same_look(const DrawItem& o) const {
    return character == o.character && matrix == o.matrix && color_transform == o.color_transform &&
           text == o.text && masks == o.masks && ratio == o.ratio && filters == o.filters && same_group(o);
  }
  bool same_group(const DrawItem& o) const {
    if (group.size() != o.group.size()) return false;
    for (size_t i = 0; i < group.size(); ++i) {
      if (group[i].uid != o.group[i].uid || !group[i].same_look(o.group[i])) return false;
    }
    return true;
  }
};

// Rectangles of viewport pixels: the common part (empty when none), and the smallest rectangle
// that holds both (an empty one adds nothing).
PixelRect intersect(const PixelRect& a, const PixelRect& b);
PixelRect unite(const PixelRect& a, const PixelRect& b);
// Adds `r` to `areas`, merged with every area it touches (and those with the ones they touch).
void add_area(std::vector<PixelRect>& areas, PixelRect r);

// Maps stage twips to viewport pixels.
struct View {
  uint32_t width = 1, height = 1;
  Matrix stage_to_pixels{};
  PixelRect stage_area{};  // where the stage lies in the viewport
  Color background{};
  bool letterbox = true;
  bool antialias = true;
  bool operator==(const View&) const = default;
};

View make_view(const Rectangle& stage, const ViewportDimensions& viewport, ScaleMode mode, StageAlign align,
               Letterbox letterbox, Color background, Quality quality);

// What changed between two lists of items.
struct StageDiff {
  // The areas where they differ (the union of old and new bounds of every item that changed,
  // came, went or changed places with others), merged into a few rectangles.
  std::vector<PixelRect> areas{};
  size_t unchanged = 0;  // unchanged_prefix(before, after)
};

StageDiff diff_items(const std::vector<DrawItem>& before, const std::vector<DrawItem>& after);

// How many items at the bottom of `after` are the same items looking the same as in `before`.
size_t unchanged_prefix(const std::vector<DrawItem>& before, const std::vector<DrawItem>& after);

// The bottom items of the stage drawn once over the background and kept while they stay as
// they are (a clock's face under its hands): a frame in which only items above them changed
// starts each area from a copy of it instead of drawing them all again.
class Backdrop {
 public:
  // Makes the backdrop serve a frame of `items` whose first `unchanged` are as last drawn. It is
  // kept while it holds some of those; it is drawn again to hold all of them when it holds none,
  // or when it holds fewer and the same number stayed unchanged twice running (so that a stage
  // whose changes wander up and down does not draw it every frame).
  void prepare(const View& view, const std::vector<DrawItem>& items, size_t unchanged);
  // The number of bottom items it holds; 0 when it holds none and serves nothing.
  size_t count() const { return items_.size(); }
  // Copies the background and the items it holds inside `area` into `image`.
  void copy_to(std::span<uint8_t> image, uint32_t stride, PixelRect area) const;
  void clear();

 private:
  bool holds_prefix_of(const View& view, const std::vector<DrawItem>& items, size_t unchanged) const;

  View view_{};
  std::vector<DrawItem> items_{};
  std::vector<uint8_t> pixels_{};
  size_t last_unchanged_ = 0;
};

// Draws the view's background and the items into `area` of a cairo ARGB32 image; with a
// backdrop that holds items, starts from its copy and draws only the items above it. Large
// areas are cut into bands drawn on several threads at once.
void rasterise(const View& view, const std::vector<DrawItem>& items, std::span<uint8_t> image, uint32_t stride,
               PixelRect area, const Backdrop* backdrop = nullptr);

// Runs `filters` over a picture of premultiplied ARGB32 pixels (stride = width); `scale` turns
// the filters' stage pixels into the picture's.
void apply_filters(std::span<uint32_t> pixels, int width, int height, const std::vector<Filter>& filters,
                   double scale);

PixelRect item_bounds(const View& view, const Rectangle& local, const Matrix& to_stage, double margin_px);

}  // namespace platform::swf::detail
