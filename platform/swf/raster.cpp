// Drawing the stage with cairo, and finding the areas that changed between two frames.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/swf/draw_list.hpp"

namespace platform::swf::detail {
namespace {

// Each deleter hands a cairo object back to cairo, so the smart pointers below release surfaces,
// contexts and patterns on every return path, including the early returns in the drawing code.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternDeleter {
  void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// Maps the fields onto cairo's xx, yx, xy, yy, x0, y0 order, so a point (x, y) goes to (a·x + c·y
// + tx, b·x + d·y + ty).
cairo_matrix_t to_cairo(const Matrix& m) { return {m.a, m.b, m.c, m.d, m.tx, m.ty}; }

}  // namespace

// Overlap of two rectangles as half-open spans; no overlap, or only a shared edge, gives a default
// PixelRect. Example: {0,0,10,10} and {5,5,10,10} give {5,5,5,5}.
PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  int32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int32_t x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Smallest rectangle holding both. An empty side gives back the other unchanged, so a default
// PixelRect can seed a running union, as diff_items does.
PixelRect unite(const PixelRect& a, const PixelRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

namespace {

// Compares with <=, so rectangles that only share an edge or a corner also count: {0,0,10,10}
// touches {10,0,5,5}. Merging those costs no extra pixels.
bool touches(const PixelRect& a, const PixelRect& b) {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

}  // namespace

// Keeps `areas` a list of rectangles that do not touch one another. The new rectangle swallows
// each area it touches, and the scan restarts after each merge, because the grown rectangle may
// now reach an area it passed before. Example: with {0,0,5,5} and {8,0,5,5} held, adding {4,0,5,5}
// merges both into {0,0,13,5}.
void add_area(std::vector<PixelRect>& areas, PixelRect r) {
  if (r.empty()) return;
  // Merge with whatever it touches until nothing touches it any more.
  bool merged = true;
  while (merged) {
    merged = false;
    for (size_t i = 0; i < areas.size(); ++i) {
      if (touches(areas[i], r)) {
        r = unite(r, areas[i]);
        // Erasing shifts the later entries, so the loop breaks and rescans from the start instead
        // of going on with a stale index.
        areas.erase(areas.begin() + static_cast<ptrdiff_t>(i));
        merged = true;
        break;
      }
    }
  }
  areas.push_back(r);
}

namespace {

// Channels are 0..255 and cairo takes 0..1.
void set_color(cairo_t* cr, Rgba c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// The path starts at the first segment's `from`; later segments use only their `to`, so each
// segment is taken to start where the previous one ended.
void trace_contour(cairo_t* cr, const Contour& contour, bool close) {
  if (contour.empty()) return;
  cairo_move_to(cr, contour.front().from.x, contour.front().from.y);
  for (const Segment& s : contour) {
    if (s.curved) {
      double x0, y0;
      cairo_get_current_point(cr, &x0, &y0);
      // A quadratic curve becomes cairo's cubic through control points two thirds of the way from
      // each end towards the quadratic control. Example: ends (0,0) and (6,0) with control (3,3)
      // give (2,2) and (4,2).
      double c1x = x0 + 2.0 / 3.0 * (s.control.x - x0), c1y = y0 + 2.0 / 3.0 * (s.control.y - y0);
      double c2x = s.to.x + 2.0 / 3.0 * (s.control.x - s.to.x), c2y = s.to.y + 2.0 / 3.0 * (s.control.y - s.to.y);
      cairo_curve_to(cr, c1x, c1y, c2x, c2y, s.to.x, s.to.y);
    } else {
      cairo_line_to(cr, s.to.x, s.to.y);
    }
  }
  // Fills always close their contours; strokes close only when the caller asks, so an open line
  // gets caps rather than a join.
  if (close) cairo_close_path(cr);
}

// A colour transform that does more than scale alpha.
bool tints(const ColorTransform& cx) {
  // A plain alpha multiply is left out: it is drawn by painting the untouched pixels with alpha,
  // so no tinted copy is needed.
  return cx.r_mult != 1 || cx.g_mult != 1 || cx.b_mult != 1 || cx.r_add != 0 || cx.g_add != 0 || cx.b_add != 0 ||
         cx.a_add != 0;
}

// Bitmaps under a colour transform, made when first drawn so and kept for the next frames: a
// few at a time, shared by the threads that draw bands.
class TintedBitmaps {
 public:
  // The lookup holds the lock only while scanning. The conversion runs unlocked so other band
  // threads are not held up while the pixels are converted.
  std::shared_ptr<const std::vector<uint32_t>> get(const Bitmap& bitmap, const ColorTransform& cx) {
    {
      std::lock_guard lock(mutex_);
      for (const Entry& e : entries_) {
        if (e.serial == bitmap.serial && e.cx == cx) return e.pixels;
      }
    }
    // Pixels are premultiplied ARGB, as cairo's ARGB32 format stores them. Each one is
    // un-premultiplied, transformed, then premultiplied again with the new alpha.
    auto pixels = std::make_shared<std::vector<uint32_t>>(bitmap.pixels.size());
    for (size_t i = 0; i < bitmap.pixels.size(); ++i) {
      uint32_t p = bitmap.pixels[i];
      uint32_t a = p >> 24;
      auto straight = [&](int shift) {
        uint32_t v = (p >> shift) & 0xff;
        // Un-premultiplies with rounding. A zero alpha gives 0 rather than dividing by zero, and
        // the cap at 255 catches channels above their alpha. Example: a = 128 and v = 64 give
        // (16320 + 64) / 128 = 128.
        return static_cast<uint8_t>(a == 0 ? 0 : std::min<uint32_t>(255, (v * 255 + a / 2) / a));
      };
      Rgba c = cx.apply(Rgba{straight(16), straight(8), straight(0), static_cast<uint8_t>(a)});
      // Premultiplies by the transformed alpha with rounding. Example: c.r = 200 and c.a = 128
      // give 25727 / 255 = 100.
      auto pre = [&](uint8_t v) { return static_cast<uint32_t>((v * c.a + 127) / 255); };
      (*pixels)[i] = static_cast<uint32_t>(c.a) << 24 | pre(c.r) << 16 | pre(c.g) << 8 | pre(c.b);
    }
    std::lock_guard lock(mutex_);
    // At most kKept entries are kept; the oldest inserted is dropped first, whether or not it was
    // used lately.
    if (entries_.size() >= kKept) entries_.erase(entries_.begin());
    entries_.push_back(Entry{bitmap.serial, cx, pixels});
    return pixels;
  }

 private:
  static constexpr size_t kKept = 8;
  // An entry is found again only by the bitmap's serial together with an equal colour transform.
  struct Entry {
    uint64_t serial;
    ColorTransform cx;
    std::shared_ptr<const std::vector<uint32_t>> pixels;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Function-local static: built on first use, with thread-safe initialisation as the language
// guarantees, and shared by all drawing threads across frames.
TintedBitmaps& tinted_bitmaps() {
  static TintedBitmaps cache;
  return cache;
}

// The pixels to draw a bitmap with under `cx`: its own, or a tinted copy. `keep` holds the copy
// while it is drawn.
const uint32_t* bitmap_pixels(const Bitmap& bitmap, const ColorTransform& cx,
                              std::shared_ptr<const std::vector<uint32_t>>& keep) {
  // Untinted, the bitmap's own pixels are used and `keep` stays empty. Tinted, `keep` shares
  // ownership of the copy, so dropping it from the cache cannot free the pixels while cairo still
  // reads them.
  if (!tints(cx)) return bitmap.pixels.data();
  keep = tinted_bitmaps().get(bitmap, cx);
  return keep->data();
}

// A determinant this close to zero means the matrix cannot be inverted, and both gradient and
// bitmap patterns need the inverse.
bool invertible(const Matrix& m) { return std::fabs(m.a * m.d - m.b * m.c) > 1e-12; }

// The source for a fill: a colour, a gradient or a bitmap pattern in shape space.
void set_fill_source(cairo_t* cr, const FillStyle& fill, const ColorTransform& cx, const MovieData& movie,
                     bool antialias, std::shared_ptr<const std::vector<uint32_t>>& keep) {
  switch (fill.kind) {
    case FillStyle::Kind::Solid:
      // A solid fill takes the whole colour transform, alpha included, so cairo_fill needs no
      // extra alpha.
      set_color(cr, cx.apply(fill.color));
      return;
    case FillStyle::Kind::Linear:
    case FillStyle::Kind::Radial:
    case FillStyle::Kind::Focal: {
      const Gradient& g = fill.gradient;
      // The gradient square is drawn as -1..1 under the matrix scaled up to match: with
      // -16384..16384 and a small turned matrix, cairo's fixed-point gradients overflow.
      PatternPtr pattern(fill.kind == FillStyle::Kind::Linear
                             ? cairo_pattern_create_linear(-1, 0, 1, 0)
                             : cairo_pattern_create_radial(fill.kind == FillStyle::Kind::Focal ? g.focal : 0, 0, 0, 0,
                                                           0, 1));
      // Stop ratios run 0..255 and cairo's offsets run 0..1.
      for (const GradientStop& stop : g.stops) {
        Rgba c = cx.apply(stop.color);
        cairo_pattern_add_color_stop_rgba(pattern.get(), stop.ratio / 255.0, c.r / 255.0, c.g / 255.0, c.b / 255.0,
                                          c.a / 255.0);
      }
      // Spread 1 reflects and 2 repeats; any other value pads with the end colours.
      cairo_pattern_set_extend(pattern.get(), g.spread == 1   ? CAIRO_EXTEND_REFLECT
                                              : g.spread == 2 ? CAIRO_EXTEND_REPEAT
                                                              : CAIRO_EXTEND_PAD);
      // A flat gradient matrix leaves the pattern in its default space rather than inverting a
      // singular matrix.
      if (invertible(g.matrix)) {
        cairo_matrix_t m = to_cairo(g.matrix);
        // Scaling by 16384 maps the -1..1 pattern onto the shape's gradient square. The result is
        // inverted because cairo takes a matrix from user space to pattern space.
        cairo_matrix_scale(&m, 16384, 16384);
        cairo_matrix_invert(&m);
        cairo_pattern_set_matrix(pattern.get(), &m);
      }
      cairo_set_source(cr, pattern.get());
      return;
    }
    case FillStyle::Kind::Bitmap: {
      const Character* c = movie.character(fill.bitmap_id);
      // The id may name no character or a non-bitmap character; both fall to the transparent
      // source below.
      const Bitmap* bitmap = c ? std::get_if<Bitmap>(c) : nullptr;
      if (bitmap == nullptr || !invertible(fill.bitmap_matrix)) {
        // Fully transparent, so the fill leaves the pixels under it as they were.
        cairo_set_source_rgba(cr, 1, 0, 0, 0);  // a missing bitmap draws nothing
        return;
      }
      // The surface wraps the pixels without copying them. The rows are width·4 bytes, and `keep`
      // holds a tinted copy at least until the caller has filled.
      SurfacePtr surface(cairo_image_surface_create_for_data(
          reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(bitmap_pixels(*bitmap, cx, keep))), CAIRO_FORMAT_ARGB32,
          static_cast<int>(bitmap->width), static_cast<int>(bitmap->height), static_cast<int>(bitmap->width * 4)));
      PatternPtr pattern(cairo_pattern_create_for_surface(surface.get()));
      cairo_matrix_t m = to_cairo(fill.bitmap_matrix);
      // The bitmap matrix takes bitmap pixels to shape space; cairo wants the reverse.
      cairo_matrix_invert(&m);
      cairo_pattern_set_matrix(pattern.get(), &m);
      cairo_pattern_set_extend(pattern.get(), fill.bitmap_repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
      // Smooth sampling only when the fill asks for it and the view antialiases; otherwise nearest
      // pixel.
      cairo_pattern_set_filter(pattern.get(), fill.bitmap_smooth && antialias ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
      cairo_set_source(cr, pattern.get());
      return;
    }
  }
}

// In each layer the fills go down before its lines, so strokes lie over the fills of their own
// layer and under every later layer.
void draw_shape(cairo_t* cr, const Shape& shape, const ColorTransform& cx, const MovieData& movie, bool antialias) {
  for (const ShapeLayer& layer : shape.layers) {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    // Bounded by both vectors, so a path list and a style list of different lengths never read
    // past either.
    for (size_t i = 0; i < layer.fill_paths.size() && i < layer.fills.size(); ++i) {
      if (layer.fill_paths[i].empty()) continue;
      cairo_new_path(cr);
      for (const Contour& contour : layer.fill_paths[i]) trace_contour(cr, contour, true);
      // Declared per fill so a tinted bitmap stays alive through the cairo_fill or paint below.
      std::shared_ptr<const std::vector<uint32_t>> keep;
      set_fill_source(cr, layer.fills[i], cx, movie, antialias, keep);
      double alpha = std::clamp(cx.a_mult, 0.0, 1.0);
      // An untinted bitmap fill draws the bitmap's own pixels, so the alpha multiply is applied by
      // clipping to the path and painting with alpha. A tinted one already has the transform,
      // alpha included, baked into its pixels.
      if (layer.fills[i].kind == FillStyle::Kind::Bitmap && alpha < 1 && !tints(cx)) {
        cairo_save(cr);
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, alpha);
        cairo_restore(cr);
      } else {
        cairo_fill(cr);
      }
    }
    for (size_t i = 0; i < layer.line_paths.size() && i < layer.lines.size(); ++i) {
      if (layer.line_paths[i].empty()) continue;
      const LineStyle& line = layer.lines[i];
      cairo_new_path(cr);
      for (const Contour& run : layer.line_paths[i]) {
        // A run counts as closed when it ends where it starts, unless the style says not to close;
        // closed runs get a join instead of two caps.
        bool closed = !line.no_close && run.front().from == run.back().to;
        trace_contour(cr, run, closed);
      }
      // Hairlines and thin lines stay one device pixel wide.
      double ux = 1, uy = 0;
      // Converts one device pixel along x into user units. Example: at 0.05 pixels per unit, a
      // zero-width hairline is stroked 20 units wide, one pixel on screen.
      cairo_device_to_user_distance(cr, &ux, &uy);
      double pixel = std::hypot(ux, uy);
      cairo_set_line_width(cr, std::max<double>(line.width, pixel));
      // Cairo has one cap setting per stroke; the start cap sets it for both ends.
      cairo_set_line_cap(cr, line.start_cap == Cap::None     ? CAIRO_LINE_CAP_BUTT
                             : line.start_cap == Cap::Square ? CAIRO_LINE_CAP_SQUARE
                                                             : CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, line.join == Join::Bevel   ? CAIRO_LINE_JOIN_BEVEL
                              : line.join == Join::Miter ? CAIRO_LINE_JOIN_MITER
                                                         : CAIRO_LINE_JOIN_ROUND);
      // A miter limit below 1 is raised to 1, the smallest cairo accepts.
      cairo_set_miter_limit(cr, std::max(1.0, line.miter_limit));
      std::shared_ptr<const std::vector<uint32_t>> keep;
      // A line with a fill style is stroked with that gradient or bitmap; otherwise with its
      // transformed colour.
      if (line.fill) {
        set_fill_source(cr, *line.fill, cx, movie, antialias, keep);
      } else {
        set_color(cr, cx.apply(line.color));
      }
      cairo_stroke(cr);
    }
  }
}

// Relies on the fill rule the caller set; draw_text sets even-odd.
void fill_glyph(cairo_t* cr, const Glyph& glyph) {
  cairo_new_path(cr);
  for (const Contour& contour : glyph.contours) trace_contour(cr, contour, true);
  cairo_fill(cr);
}

// Runs whose font is missing are skipped. Glyph outlines are scaled from font units to the run's
// height: height 240 with 1024 units per em gives 0.234.
void draw_text(cairo_t* cr, const Text& text, const ColorTransform& cx, const MovieData& movie) {
  cairo_matrix_t text_matrix = to_cairo(text.matrix);
  cairo_transform(cr, &text_matrix);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  for (const TextRun& run : text.runs) {
    const Character* c = movie.character(run.font_id);
    const Font* font = c ? std::get_if<Font>(c) : nullptr;
    if (font == nullptr) continue;
    set_color(cr, cx.apply(run.color));
    double scale = run.height / font->units_per_em;
    double x = run.x;
    for (const TextGlyph& g : run.glyphs) {
      if (g.index < font->glyphs.size()) {
        // Save and restore keep one glyph's translate and scale from stacking onto the next.
        cairo_save(cr);
        cairo_translate(cr, x, run.y);
        cairo_scale(cr, scale, scale);
        fill_glyph(cr, font->glyphs[g.index]);
        cairo_restore(cr);
      }
      // An out-of-range glyph index draws nothing but still moves the pen by its advance.
      x += g.advance;
    }
  }
}

// One bitmap pixel covers 20 units of the item's space, the same factor make_view divides stage
// extents by.
void draw_bitmap(cairo_t* cr, const Bitmap& bitmap, const ColorTransform& cx, bool antialias) {
  std::shared_ptr<const std::vector<uint32_t>> keep;
  SurfacePtr surface(cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(bitmap_pixels(bitmap, cx, keep))), CAIRO_FORMAT_ARGB32,
      static_cast<int>(bitmap.width), static_cast<int>(bitmap.height), static_cast<int>(bitmap.width * 4)));
  cairo_scale(cr, 20, 20);
  cairo_set_source_surface(cr, surface.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), antialias ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  // Clipping to the bitmap's rectangle keeps the source's extend mode from painting beyond the
  // image.
  cairo_rectangle(cr, 0, 0, bitmap.width, bitmap.height);
  cairo_clip(cr);
  // Same alpha split as for bitmap fills: a tinted copy carries its own alpha, an untinted bitmap
  // is painted with the clamped multiplier.
  cairo_paint_with_alpha(cr, tints(cx) ? 1.0 : std::clamp(cx.a_mult, 0.0, 1.0));
}

// Builds the mask's path under its own matrix, then restores the previous matrix. Cairo keeps the
// path in device space, so the clip lands where the mask was drawn. Each call intersects the
// current clip, so several masks on one item all limit it.
void clip_to_mask(cairo_t* cr, const View& view, const MaskShape& mask) {
  cairo_matrix_t m = to_cairo(view.stage_to_pixels * mask.matrix);
  cairo_save(cr);
  cairo_set_matrix(cr, &m);
  cairo_new_path(cr);
  if (auto* shape = std::get_if<Shape>(mask.character)) {
    for (const ShapeLayer& layer : shape->layers) {
      for (const auto& path : layer.fill_paths) {
        for (const Contour& contour : path) trace_contour(cr, contour, true);
      }
    }
  } else {
    // Masks other than shapes clip to their character's bounding rectangle.
    Rectangle b = character_bounds(*mask.character);
    cairo_rectangle(cr, b.x_min, b.y_min, b.x_max - b.x_min, b.y_max - b.y_min);
  }
  cairo_restore(cr);  // the path stays, in device space
  // Non-zero winding, so overlapping contours of a mask add up instead of cancelling.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr);
}

}  // namespace

View make_view(const Rectangle& stage, const ViewportDimensions& viewport, ScaleMode mode, StageAlign align,
               Letterbox letterbox, Color background, Quality quality) {
  View view;
  // At least one pixel each way, so the scale factors below are never zero.
  view.width = std::max<uint32_t>(viewport.width, 1);
  view.height = std::max<uint32_t>(viewport.height, 1);
  view.background = background;
  view.letterbox = letterbox == Letterbox::On;
  view.antialias = quality != Quality::Low;
  // Stage extents are in twentieths of a pixel; at least one unit each way keeps the division
  // finite.
  double stage_w = std::max(1, stage.x_max - stage.x_min) / 20.0;
  double stage_h = std::max(1, stage.y_max - stage.y_min) / 20.0;
  // Example: a 550×400 stage in a 1100×600 view gives sx = 2 and sy = 1.5; ShowAll uses 1.5, so w
  // = 825, h = 600, x = 137.5 and y = 0.
  double sx = view.width / stage_w, sy = view.height / stage_h;
  switch (mode) {
    // ShowAll fits the whole stage, with borders; NoBorder fills the view, cropping the stage;
    // NoScale uses the display scale factor, 1 when it is not positive; ExactFit stretches each
    // axis apart.
    case ScaleMode::ShowAll: sx = sy = std::min(sx, sy); break;
    case ScaleMode::NoBorder: sx = sy = std::max(sx, sy); break;
    case ScaleMode::NoScale: sx = sy = viewport.scale_factor > 0 ? viewport.scale_factor : 1; break;
    case ScaleMode::ExactFit: break;
  }
  double w = stage_w * sx, h = stage_h * sy;
  double x = (view.width - w) / 2, y = (view.height - h) / 2;
  // When both edges are asked for, left wins over right and top over bottom.
  if (align.left) x = 0;
  if (align.right && !align.left) x = view.width - w;
  if (align.top) y = 0;
  if (align.bottom && !align.top) y = view.height - h;
  // Scales stage units to pixels and shifts the stage's top-left corner, which need not be 0,0, to
  // (x, y).
  view.stage_to_pixels = Matrix{sx / 20, 0, 0, sy / 20, x - stage.x_min * sx / 20, y - stage.y_min * sy / 20};
  int32_t x0 = static_cast<int32_t>(std::lround(x)), y0 = static_cast<int32_t>(std::lround(y));
  // Width and height come from the rounded far edges, so the rectangle ends exactly where the
  // stage does, whatever rounding did to x0 and y0.
  view.stage_area = {x0, y0, static_cast<int32_t>(std::lround(x + w)) - x0, static_cast<int32_t>(std::lround(y + h)) - y0};
  return view;
}

// Pixel box of `local` under the transform, grown by `margin_px` and rounded outwards so partly
// covered pixels count. Non-finite extents give the whole viewport. Clamping to ±1e8 keeps the
// conversion to int32 in range.
PixelRect item_bounds(const View& view, const Rectangle& local, const Matrix& to_stage, double margin_px) {
  const auto [x0, y0, x1, y1] = mapped_extents(view.stage_to_pixels * to_stage, local);
  PixelRect viewport{0, 0, static_cast<int32_t>(view.width), static_cast<int32_t>(view.height)};
  if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return viewport;
  auto clampi = [](double v) { return static_cast<int32_t>(std::clamp(v, -1e8, 1e8)); };
  int32_t ix0 = clampi(std::floor(x0 - margin_px)), iy0 = clampi(std::floor(y0 - margin_px));
  int32_t ix1 = clampi(std::ceil(x1 + margin_px)), iy1 = clampi(std::ceil(y1 + margin_px));
  return intersect(PixelRect{ix0, iy0, ix1 - ix0, iy1 - iy0}, viewport);
}

namespace {

// Marks the items of the longest run, in order, whose indices keep increasing: the others are the
// items whose place among the rest changed.
std::vector<bool> longest_increasing_run(const std::vector<size_t>& indices) {
  // Patience sorting, O(n log n): each entry holds the position in `indices` where the
  // smallest-ending run of that length ends.
  constexpr size_t kNone = SIZE_MAX;
  std::vector<size_t> tails;  // tails[n]: where the smallest-ending run of n + 1 items ends
  std::vector<size_t> previous(indices.size(), kNone);
  for (size_t i = 0; i < indices.size(); ++i) {
    // lower_bound finds the first run whose last value is not below this one, so the runs are
    // strictly increasing.
    auto at = std::lower_bound(tails.begin(), tails.end(), indices[i],
                               [&](size_t tail, size_t index) { return indices[tail] < index; });
    if (at != tails.begin()) previous[i] = *(at - 1);
    if (at == tails.end()) {
      tails.push_back(i);
    } else {
      *at = i;
    }
  }
  std::vector<bool> in_run(indices.size(), false);
  // Walks the `previous` links back from the end of the longest run. Example: indices [2,0,1,3]
  // mark positions 1, 2 and 3; the item that was at 2 is the one that moved.
  for (size_t i = tails.empty() ? kNone : tails.back(); i != kNone; i = previous[i]) in_run[i] = true;
  return in_run;
}

}  // namespace

StageDiff diff_items(const std::vector<DrawItem>& before, const std::vector<DrawItem>& after) {
  StageDiff diff;
  // The bottom items that stay as they were add no area and keep their order; only the items
  // above them are matched up by id.
  const size_t unchanged = unchanged_prefix(before, after);
  diff.unchanged = unchanged;
  // Same items, same looks: nothing to draw again.
  if (unchanged == before.size() && unchanged == after.size()) return diff;
  std::vector<PixelRect>& areas = diff.areas;
  std::unordered_map<uint64_t, size_t> old_index;
  // Only the items above the unchanged prefix are indexed by uid; if a uid repeats, emplace keeps
  // its first place.
  for (size_t i = unchanged; i < before.size(); ++i) old_index.emplace(before[i].uid, i);
  std::vector<bool> seen(before.size(), false);
  // The items in both lists, in their new order, with their old places.
  std::vector<size_t> kept_new, kept_old;
  for (size_t k = unchanged; k < after.size(); ++k) {
    const DrawItem& item = after[k];
    auto it = old_index.find(item.uid);
    // An item not drawn before needs only its new bounds.
    if (it == old_index.end()) {
      add_area(areas, item.bounds);
      continue;
    }
    const DrawItem& old = before[it->second];
    seen[it->second] = true;
    kept_new.push_back(k);
    kept_old.push_back(it->second);
    // A changed look needs both where it was and where it is now.
    if (!old.same_look(item)) {
      add_area(areas, old.bounds);
      add_area(areas, item.bounds);
    }
  }
  // Items gone from the list leave their old bounds to repaint.
  for (size_t i = unchanged; i < before.size(); ++i) {
    if (!seen[i]) add_area(areas, before[i].bounds);
  }
  // Two items that change places differ only where both are; of every such pair, one is outside
  // the longest run of items that kept their order, and its bounds are drawn again.
  const std::vector<bool> in_order = longest_increasing_run(kept_old);
  for (size_t i = 0; i < kept_new.size(); ++i) {
    if (in_order[i]) continue;
    add_area(areas, before[kept_old[i]].bounds);
    add_area(areas, after[kept_new[i]].bounds);
  }
  // Past 16 rectangles they collapse into their union, trading extra pixels for one area.
  if (areas.size() > 16) {
    PixelRect all{};
    for (const PixelRect& r : areas) all = unite(all, r);
    areas = {all};
  }
  return diff;
}

// Counts from the bottom while both lists hold the same uid with the same look; the first
// difference ends it.
size_t unchanged_prefix(const std::vector<DrawItem>& before, const std::vector<DrawItem>& after) {
  size_t n = 0;
  while (n < before.size() && n < after.size() && before[n].uid == after[n].uid && before[n].same_look(after[n])) ++n;
  return n;
}

namespace {

// Areas smaller than this are drawn on the calling thread alone; larger ones are cut into bands
// of at least kMinBandRows rows, one a thread, up to kMaxBands.
constexpr int64_t kParallelPixels = 256 * 1024;
// kParallelPixels, 256×1024 pixels, is the area of 512×512.
constexpr int32_t kMinBandRows = 64;
constexpr unsigned kMaxBands = 4;

// Declared ahead because draw_group and draw_items call each other for nested groups.
void draw_items(cairo_t* cr, const View& view, std::span<const DrawItem> items, PixelRect area);

// A filtered item: its items drawn into a picture of their own that takes in what the filters
// pull into `area`, filtered, and laid over the stage.
void draw_group(cairo_t* cr, const View& view, const DrawItem& group, PixelRect area) {
  // Pixels per stage pixel along x; filter reach is in stage pixels.
  double scale = std::hypot(view.stage_to_pixels.a, view.stage_to_pixels.b) * 20;
  int32_t reach = static_cast<int32_t>(std::ceil(filter_reach(group.filters) * scale));
  // Filters such as blurs pull in pixels from beyond the area, so the source is grown by the reach
  // on every side, then cut to the group's bounds.
  PixelRect wanted{area.x - reach, area.y - reach, area.width + 2 * reach, area.height + 2 * reach};
  PixelRect source = intersect(wanted, group.bounds);
  if (source.empty()) return;
  SurfacePtr picture(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, source.width, source.height));
  if (cairo_surface_status(picture.get()) != CAIRO_STATUS_SUCCESS) return;
  // The device offset lets the group's items draw at the same device coordinates as on the stage,
  // into a picture that starts at `source`.
  cairo_surface_set_device_offset(picture.get(), -source.x, -source.y);
  {
    ContextPtr inner(cairo_create(picture.get()));
    cairo_set_antialias(inner.get(), view.antialias ? CAIRO_ANTIALIAS_GOOD : CAIRO_ANTIALIAS_NONE);
    draw_items(inner.get(), view, group.group, source);
  }
  cairo_surface_flush(picture.get());
  int stride = cairo_image_surface_get_stride(picture.get());
  auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(picture.get()));
  // apply_filters takes tightly packed rows; a padded stride or an unmapped surface leaves the
  // group undrawn.
  if (data == nullptr || stride != source.width * 4) return;
  apply_filters(std::span(data, static_cast<size_t>(source.width) * source.height), source.width, source.height,
                group.filters, scale);
  // Cairo needs a flush before its pixels are written directly and a mark_dirty after.
  cairo_surface_mark_dirty(picture.get());
  // An identity matrix lets the picture's device offset place it. The clip is untouched, so masks
  // and the area still cut off the reach drawn past `area`.
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, picture.get(), 0, 0);
  cairo_paint(cr);
}

void draw_items(cairo_t* cr, const View& view, std::span<const DrawItem> items, PixelRect area) {
  for (const DrawItem& item : items) {
    // Items wholly outside the area are skipped before any cairo state is set up.
    if (intersect(item.bounds, area).empty()) continue;
    // Saved before the masks, so the restore also lifts their clips.
    cairo_save(cr);
    for (const MaskShape& mask : item.masks) clip_to_mask(cr, view, mask);
    if (!item.filters.empty()) {
      draw_group(cr, view, item, area);
      cairo_restore(cr);
      continue;
    }
    cairo_matrix_t m = to_cairo(view.stage_to_pixels * item.matrix);
    if (std::fabs(m.xx * m.yy - m.xy * m.yx) < 1e-12) {
      cairo_restore(cr);
      continue;  // squashed flat: nothing to see
    }
    cairo_set_matrix(cr, &m);
    const Character& ch = *item.character;
    // A shape the item carries itself comes before its character; a laid-out text is tried after
    // static text.
    if (item.shape) {
      draw_shape(cr, *item.shape, item.color_transform, *item.movie, view.antialias);
    } else if (auto* shape = std::get_if<Shape>(&ch)) {
      draw_shape(cr, *shape, item.color_transform, *item.movie, view.antialias);
    } else if (auto* text = std::get_if<Text>(&ch)) {
      draw_text(cr, *text, item.color_transform, *item.movie);
    } else if (item.text) {
      draw_text_layout(cr, *item.text, item.color_transform);
    } else if (auto* bitmap = std::get_if<Bitmap>(&ch)) {
      draw_bitmap(cr, *bitmap, item.color_transform, view.antialias);
    }
    cairo_restore(cr);
  }
}

// Draws `items` inside `area` of the image; `background` paints the view's background and
// letterbox first, else the items go over what the image already holds. The cairo surface spans
// only the area's rows, so bands drawn at once never touch each other's memory.
void draw_area(const View& view, std::span<const DrawItem> items, bool background, std::span<uint8_t> image,
               uint32_t stride, PixelRect area) {
  // Each band's surface starts at the band's first row and spans only its rows. With the device
  // offset, drawing still uses whole-image coordinates.
  SurfacePtr surface(cairo_image_surface_create_for_data(image.data() + static_cast<size_t>(area.y) * stride,
                                                         CAIRO_FORMAT_ARGB32, static_cast<int>(view.width),
                                                         area.height, static_cast<int>(stride)));
  cairo_surface_set_device_offset(surface.get(), 0, -area.y);
  ContextPtr context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  cairo_rectangle(cr, area.x, area.y, area.width, area.height);
  cairo_clip(cr);
  cairo_set_antialias(cr, view.antialias ? CAIRO_ANTIALIAS_GOOD : CAIRO_ANTIALIAS_NONE);
  if (background) {
    // SOURCE replaces the pixels, alpha included, instead of blending over whatever the buffer
    // held before.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    const Color& bg = view.background;
    // Letterboxing paints the whole area black, then the background over just the stage area.
    if (view.letterbox) {
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_paint(cr);
      cairo_rectangle(cr, view.stage_area.x, view.stage_area.y, view.stage_area.width, view.stage_area.height);
      cairo_set_source_rgba(cr, bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0);
      cairo_fill(cr);
    } else {
      cairo_set_source_rgba(cr, bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0);
      cairo_paint(cr);
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  // With a letterbox, items are clipped to the stage area, so nothing spills into the black bars.
  if (view.letterbox) {
    cairo_rectangle(cr, view.stage_area.x, view.stage_area.y, view.stage_area.width, view.stage_area.height);
    cairo_clip(cr);
  }
  draw_items(cr, view, items, area);
  cairo_surface_flush(surface.get());
}

// Runs `draw` over `area`, cut into bands on several threads when it is large.
template <typename Draw>
void in_bands(PixelRect area, const Draw& draw) {
  // Example: 1920×1080 is 2073600 pixels, over the threshold; 8 cores, the cap of 4 and 1080 / 64
  // = 16 give 4 bands of 270 rows.
  unsigned bands = 1;
  if (static_cast<int64_t>(area.width) * area.height >= kParallelPixels) {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    bands = std::min({cores, kMaxBands, static_cast<unsigned>(std::max(1, area.height / kMinBandRows))});
  }
  if (bands <= 1) {
    draw(area);
    return;
  }
  // jthreads join when they go out of scope, so every band is finished before this function
  // returns; the threads share `draw` by reference.
  std::vector<std::jthread> threads;
  threads.reserve(bands - 1);
  int32_t y = area.y;
  for (unsigned i = 0; i < bands; ++i) {
    // Each band ends at a share of the height rounded down, so the bands meet without gaps or
    // overlaps and the last one ends at the area's bottom.
    int32_t end = area.y + static_cast<int32_t>(static_cast<int64_t>(area.height) * (i + 1) / bands);
    PixelRect band{area.x, y, area.width, end - y};
    y = end;
    if (i + 1 == bands) {
      draw(band);  // the last band on this thread
    } else {
      try {
        threads.emplace_back([&draw, band] { draw(band); });
      } catch (const std::system_error&) {
        draw(band);  // no thread to be had: draw it here
      }
    }
  }
}

}  // namespace

void rasterise(const View& view, const std::vector<DrawItem>& items, std::span<uint8_t> image, uint32_t stride,
               PixelRect area, const Backdrop* backdrop) {
  area = intersect(area, PixelRect{0, 0, static_cast<int32_t>(view.width), static_cast<int32_t>(view.height)});
  // Nothing is drawn when the stride is too short for a row or the buffer is too small for the
  // view.
  if (area.empty() || stride < view.width * 4 || image.size() < static_cast<size_t>(stride) * view.height) return;
  // The backdrop stands in for the bottom `below` items, so it must have been prepared for these
  // items and this view. It already holds the background, so background is painted only when no
  // backdrop is used.
  size_t below = backdrop != nullptr ? std::min(backdrop->count(), items.size()) : 0;
  if (below > 0) backdrop->copy_to(image, stride, area);
  std::span<const DrawItem> above(items.data() + below, items.size() - below);
  in_bands(area, [&](PixelRect band) { draw_area(view, above, below == 0, image, stride, band); });
}

bool Backdrop::holds_prefix_of(const View& view, const std::vector<DrawItem>& items, size_t unchanged) const {
  // Holds only when the backdrop has items, was drawn for the same view, and its items fit inside
  // the unchanged prefix, which in turn fits inside `items`.
  if (items_.empty() || !(view_ == view) || items_.size() > unchanged || unchanged > items.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].uid != items[i].uid || !items_[i].same_look(items[i])) return false;
  }
  return true;
}

void Backdrop::prepare(const View& view, const std::vector<DrawItem>& items, size_t unchanged) {
  unchanged = std::min(unchanged, items.size());
  bool held = holds_prefix_of(view, items, unchanged);
  // Growing needs the larger prefix to be the same as on the last call. Example: a backdrop of 3
  // items with unchanged going 3, 5, 5 is kept at the first 5 and rebuilt with 5 at the second.
  bool grow = held && items_.size() < unchanged && unchanged == last_unchanged_;
  last_unchanged_ = unchanged;
  if (held && !grow) return;
  if (unchanged == 0) {
    clear();
    return;
  }
  view_ = view;
  items_.assign(items.begin(), items.begin() + static_cast<ptrdiff_t>(unchanged));
  size_t stride = static_cast<size_t>(view.width) * 4;
  // The backdrop's own buffer has tightly packed rows, starting zeroed.
  pixels_.assign(stride * view.height, 0);
  // Called with no backdrop, so the background is painted and every held item is drawn.
  rasterise(view, items_, pixels_, static_cast<uint32_t>(stride),
            PixelRect{0, 0, static_cast<int32_t>(view.width), static_cast<int32_t>(view.height)});
}

// Copies the area's rows from the backdrop's tightly packed buffer to the same places in `image`,
// whose rows are `stride` bytes apart.
void Backdrop::copy_to(std::span<uint8_t> image, uint32_t stride, PixelRect area) const {
  area = intersect(area, PixelRect{0, 0, static_cast<int32_t>(view_.width), static_cast<int32_t>(view_.height)});
  if (area.empty()) return;
  size_t own = static_cast<size_t>(view_.width) * 4;
  for (int32_t row = 0; row < area.height; ++row) {
    size_t y = static_cast<size_t>(area.y + row), x = static_cast<size_t>(area.x) * 4;
    std::memcpy(image.data() + y * stride + x, pixels_.data() + y * own + x, static_cast<size_t>(area.width) * 4);
  }
}

void Backdrop::clear() {
  // With no items held, holds_prefix_of is false until prepare rebuilds.
  items_.clear();
  pixels_ = {};
  view_ = View{};
}

}  // namespace platform::swf::detail
