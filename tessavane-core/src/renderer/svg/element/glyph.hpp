#pragma once
// Glyph digits: ten glyph groups of one prefix, each drawn at its own pixel size about a marker,
// with an optional cross-fade between the old and the new digit.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "renderer/svg/element/element.hpp"
#include "time_source.hpp"

namespace tessavane_core::renderer::svg::element {

struct RenderedGlyph {
  tessavane_core::svg::VisibleRect visible_rect;  // document units
  tessavane_core::svg::Point origin;              // the pixmap's top-left corner, document units
  PixelSize size;                                 // the pixmap's size
  BoundTexture texture;                           // fits the static pipeline
};

// The ten glyphs of one prefix with the bind groups of every ordered pair for the fade. Built
// once, never changed, shared by reference count.
struct GlyphSet {
  std::vector<RenderedGlyph> glyphs;                    // index = digit
  std::vector<platform::gpu::BindGroup> fade_bind_groups;  // index = from x 10 + to
  float vertical_centre = 0.0f;                         // document units
  std::array<float, 2> offset{};                        // the document's origin on the canvas, pixels
  float scale = 0.0f;                                   // pixels per document unit
};

// Where a glyph stands on the canvas: top-left corner in pixels, y downwards.
struct GlyphRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const GlyphRect&) const = default;
};

// The glyph's visible horizontal middle and the set's vertical middle on the marker; 32-bit
// float arithmetic, rounded half away from zero, saturated to 32-bit signed.
GlyphRect place_glyph(float scale, std::array<float, 2> offset, float vertical_centre, metadata::Point position,
                      const tessavane_core::svg::VisibleRect& visible, tessavane_core::svg::Point origin,
                      PixelSize size);

// The quad of a pixel rectangle on a canvas: bottom-left, bottom-right, top-right, top-left,
// each x, y, z, u, v.
std::array<float, 20> rect_quad(int32_t left, int32_t top, int32_t right, int32_t bottom, PixelSize canvas);

// The fade's progress, 0 to 1; a NaN quotient (a fade of 0 at its first frame) gives 1.
float fade_progress(time::nanoseconds elapsed, metadata::FadeDuration total);

// The glyph sets of one preparation pass by prefix, behind a lock. Made empty for each pass and
// dropped when it ends; the sets live on in the renderers that took them.
class GlyphSetCache {
 public:
  GlyphSetCache() = default;
  GlyphSetCache(const GlyphSetCache&) = delete;
  GlyphSetCache& operator=(const GlyphSetCache&) = delete;

  // The number of sets held, for tests and logs.
  std::size_t size() const;

 private:
  friend class GlyphRenderer;
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // a holder failed while holding the lock
  std::map<std::string, std::shared_ptr<const GlyphSet>, std::less<>> sets_;
};

struct FadeResources {
  platform::gpu::RenderPipeline pipeline;
  platform::gpu::Buffer vertices;  // the quad of both rectangles, 80 bytes
  platform::gpu::Buffer uniform;   // the Fade uniform, 48 bytes
  platform::gpu::BindGroup bind_group;
};

class GlyphRenderer final : public ElementRenderer {
 public:
  // Errors: "GlyphRenderer requires Sprite transform with glyphs, got {}", "Marker '{}' of
  // element '{}' was not resolved".
  static std::expected<std::unique_ptr<GlyphRenderer>, std::string> create(metadata::ClockElement element);

  // Takes the prefix's set from the pass's cache, building it there on first use. Errors:
  // "Glyph set cache is poisoned", or the first glyph group's rasterising error; the renderer
  // then keeps what it had. A running fade ends.
  std::expected<void, std::string> prepare(const PrepareContext& context) override;
  void update(const platform::gpu::Queue& queue, const ClockTime& time, float half_width, float half_height) override;
  void render(platform::gpu::RenderPass& pass, const ClockTime& time) override;
  bool is_animating() const override { return fade_start_.has_value(); }
  bool uses_dynamic_pipeline() const override { return false; }

  const std::vector<GlyphRect>& rects() const { return rects_; }
  const std::shared_ptr<const GlyphSet>& glyph_set() const { return glyph_set_; }
  std::optional<uint32_t> current_digit() const { return current_digit_; }
  uint32_t fade_from() const { return fade_from_; }
  std::optional<time::Instant> fade_start() const { return fade_start_; }
  // The fade's progress as last written, for tests.
  float last_progress() const { return last_progress_; }

 private:
  GlyphRenderer(metadata::ClockElement element, metadata::GlyphPlacement placement, metadata::ValueExpr value_expr);
  std::expected<std::shared_ptr<const GlyphSet>, std::string> build_glyph_set(const PrepareContext& context) const;

  metadata::ClockElement element_;
  metadata::GlyphPlacement placement_;
  std::vector<GlyphRect> rects_;
  std::vector<platform::gpu::Buffer> vertex_buffers_;
  std::optional<uint32_t> current_digit_;
  metadata::ValueExpr value_expr_;
  std::optional<time::Instant> fade_start_;
  uint32_t fade_from_ = 0;
  std::shared_ptr<const GlyphSet> glyph_set_;
  std::optional<FadeResources> fade_resources_;
  PixelSize canvas_size_;
  float last_progress_ = 0.0f;
};

}  // namespace tessavane_core::renderer::svg::element
