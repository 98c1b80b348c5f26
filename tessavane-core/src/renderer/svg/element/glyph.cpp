/*
 * Draws a digit as one of ten glyph groups sharing a prefix, each rasterised at its own cropped
 * size and placed about a resolved marker, with an optional cross-fade when the digit changes.
 * prepare takes the prefix's GlyphSet from the pass's GlyphSetCache, building it there on first
 * use; the set holds the textures and a fade bind group for every ordered digit pair. prepare then
 * makes one pixel rectangle and one vertex buffer per digit. update turns the time into a digit,
 * starts, keeps or ends the fade, and writes the fade uniform and quad. render draws nothing until
 * prepare and update have both run.
 */
#include "renderer/svg/element/glyph.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "numeric.hpp"

namespace tessavane_core::renderer::svg::element {

namespace gpu = platform::gpu;
namespace raster = tessavane_core::svg;

namespace {

// One glyph per decimal digit; the fade needs kDigits × kDigits = 100 bind groups.
constexpr uint32_t kDigits = 10;

int32_t rounded_i32(float value) {
  const float r = std::round(value);  // halves away from zero
  if (std::isnan(r)) return 0;
  // 2147483648.0f is exactly 2^31, and the largest int32 is not a float, so anything at or above
  // 2^31 saturates while -2^31 itself still converts.
  if (r >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (r < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// Callers add in 64 bits and clamp here, so x + width cannot wrap: 2147483000 + 1000 gives
// 2147483647.
int32_t clamp_i32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Raw host-order bytes, as the queue and buffer writes take them: 20 floats give 80 bytes, 12 give
// 48.
template <size_t N>
std::array<uint8_t, N * 4> bytes_of(const std::array<float, N>& values) {
  std::array<uint8_t, N * 4> bytes;
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The right and bottom edges are x + width and y + height, summed in 64 bits and saturated.
std::array<float, 20> glyph_quad(const GlyphRect& r, PixelSize canvas) {
  return rect_quad(r.x, r.y, clamp_i32(int64_t{r.x} + r.width), clamp_i32(int64_t{r.y} + r.height), canvas);
}

}  // namespace

// Moves the pixmap so that its visible horizontal middle and the set's vertical centre land on the
// marker. Example: scale 2, offset (10, 0), centre 50, position (100, 60), visible 20..40 (middle
// 30), origin (18, 40). Then x = 2·(18 + 70) + 10 = 186 and y = 2·(40 + 10) = 100.
GlyphRect place_glyph(float scale, std::array<float, 2> offset, float vertical_centre, metadata::Point position,
                      const raster::VisibleRect& visible, raster::Point origin, PixelSize size) {
  const float x = scale * (origin.x + (position.first - (visible.left + visible.right) * 0.5f)) + offset[0];
  const float y = scale * (origin.y + (position.second - vertical_centre)) + offset[1];
  return {.x = rounded_i32(x), .y = rounded_i32(y), .width = size.width, .height = size.height};
}

// Pixels to clip space: x becomes 2x/w − 1 and y becomes 1 − 2y/h, flipped. On a 200×100 canvas,
// left 50 gives −0.5 and top 25 gives 0.5. The top corners take v = 0, so the texture's first row
// is shown at the top.
std::array<float, 20> rect_quad(int32_t left, int32_t top, int32_t right, int32_t bottom, PixelSize canvas) {
  const float w = static_cast<float>(canvas.width);
  const float h = static_cast<float>(canvas.height);
  const float l = 2.0f * static_cast<float>(left) / w - 1.0f;
  const float r = 2.0f * static_cast<float>(right) / w - 1.0f;
  const float t = 1.0f - 2.0f * static_cast<float>(top) / h;
  const float b = 1.0f - 2.0f * static_cast<float>(bottom) / h;
  return {l, b, 0.0f, 0.0f, 1.0f,  //
          r, b, 0.0f, 1.0f, 1.0f,  //
          r, t, 0.0f, 1.0f, 0.0f,  //
          l, t, 0.0f, 0.0f, 0.0f};
}

// Both durations become float seconds, and a negative elapsed time counts as 0. For example, 150
// ms into a 300 ms fade gives 0.5. Any elapsed time past the total gives 1, and so does a zero
// total once time has passed, because the infinite quotient is capped by min.
float fade_progress(time::nanoseconds elapsed, metadata::FadeDuration total) {
  const auto seconds = [](uint64_t whole, uint64_t nanos) {
    return static_cast<float>(whole) + static_cast<float>(nanos) / 1e9f;
  };
  const uint64_t elapsed_ns = elapsed.count() < 0 ? 0 : static_cast<uint64_t>(elapsed.count());
  const float e = seconds(elapsed_ns / 1'000'000'000u, elapsed_ns % 1'000'000'000u);
  const uint64_t ms = total.count();
  const float t = seconds(ms / 1000u, (ms % 1000u) * 1'000'000u);
  const float q = e / t;
  if (std::isnan(q)) return 1.0f;
  return std::min(q, 1.0f);
}

// Takes the same lock that prepare holds while it looks up or builds a set.
std::size_t GlyphSetCache::size() const {
  std::lock_guard lock(mutex_);
  return sets_.size();
}

// Refuses any transform other than a Sprite with glyphs, and glyphs whose marker has no position.
// The checked position is what lets prepare dereference it later without a test.
std::expected<std::unique_ptr<GlyphRenderer>, std::string> GlyphRenderer::create(metadata::ClockElement element) {
  const auto* sprite = std::get_if<metadata::transform::Sprite>(&element.transform);
  if (sprite == nullptr || !sprite->glyphs) {
    return std::unexpected(fmt::format("GlyphRenderer requires Sprite transform with glyphs, got {}",
                                       metadata::debug_text(element.transform)));
  }
  if (!sprite->glyphs->position) {
    return std::unexpected(
        fmt::format("Marker '{}' of element '{}' was not resolved", sprite->glyphs->marker, element.id));
  }
  // Both are copied out before element is moved below, because sprite points into element's
  // transform.
  metadata::GlyphPlacement placement = *sprite->glyphs;
  metadata::ValueExpr value = sprite->value_expr;
  return std::unique_ptr<GlyphRenderer>(new GlyphRenderer(std::move(element), std::move(placement), std::move(value)));
}

GlyphRenderer::GlyphRenderer(metadata::ClockElement element, metadata::GlyphPlacement placement,
                             metadata::ValueExpr value_expr)
    : element_(std::move(element)), placement_(std::move(placement)), value_expr_(std::move(value_expr)) {}

// One scale serves all ten glyphs: the document fitted into the canvas. The offset centres the
// fitted size, so a 300×300 fit on a 400×300 canvas gives (50, 0). Rasterising stops at the first
// digit that fails and returns its error.
std::expected<std::shared_ptr<const GlyphSet>, std::string> GlyphRenderer::build_glyph_set(
    const PrepareContext& context) const {
  const float canvas_w = static_cast<float>(context.canvas_size.width);
  const float canvas_h = static_cast<float>(context.canvas_size.height);
  const raster::RenderTree::Size doc = context.tree.size();
  auto set = std::make_shared<GlyphSet>();
  set->scale = raster::fit_scale(canvas_w, canvas_h, doc.width, doc.height);
  set->offset = {(canvas_w - static_cast<float>(context.fitted_size.width)) * 0.5f,
                 (canvas_h - static_cast<float>(context.fitted_size.height)) * 0.5f};

  std::vector<raster::CroppedRaster> rasters;
  rasters.reserve(kDigits);
  for (uint32_t digit = 0; digit < kDigits; ++digit) {
    // The groups are looked up by id, prefix then underscore then digit: prefix "hour" with digit
    // 3 gives "hour_3".
    auto cropped =
        raster::rasterize_element_cropped(context.tree, fmt::format("{}_{}", placement_.prefix, digit), set->scale);
    if (!cropped) return std::unexpected(std::move(cropped.error()));
    rasters.push_back(std::move(*cropped));
  }

  // The vertical bounds are the union over all ten digits, skipping NaN edges, so every digit
  // shares one vertical centre while each keeps its own horizontal middle. If every edge is NaN,
  // infinity minus infinity makes the centre NaN, and place_glyph's rounding then puts y at 0.
  float top = std::numeric_limits<float>::infinity();
  float bottom = -std::numeric_limits<float>::infinity();
  for (uint32_t digit = 0; digit < kDigits; ++digit) {
    raster::CroppedRaster& r = rasters[digit];
    if (!std::isnan(r.visible_rect.top)) top = std::min(top, r.visible_rect.top);
    if (!std::isnan(r.visible_rect.bottom)) bottom = std::max(bottom, r.visible_rect.bottom);
    BoundTexture texture = create_bound_texture(context.device, context.queue, r.pixmap,
                                                fmt::format("Glyph {} {} Texture", placement_.prefix, digit));
    set->glyphs.push_back({.visible_rect = r.visible_rect,
                           .origin = r.origin,
                           .size = {r.pixmap.width(), r.pixmap.height()},
                           .texture = std::move(texture)});
  }
  set->vertical_centre = (top + bottom) * 0.5f;

  const FadePipeline& fade = context.pipelines->fade_pipeline;
  // Built from-major so that index from×10 + to matches render: the fade from 3 to 4 is entry 34.
  // Each entry binds the old texture at 0, the new one at 1, and the sampler at 2.
  set->fade_bind_groups.reserve(kDigits * kDigits);
  for (uint32_t from = 0; from < kDigits; ++from) {
    for (uint32_t to = 0; to < kDigits; ++to) {
      set->fade_bind_groups.push_back(context.device.create_bind_group(
          {.label = fmt::format("{} Fade {} to {}", placement_.prefix, from, to),
           .layout = fade.digits_layout,
           .entries = {{0, set->glyphs[from].texture.view}, {1, set->glyphs[to].texture.view}, {2, fade.sampler}}}));
    }
  }
  return set;
}

std::expected<void, std::string> GlyphRenderer::prepare(const PrepareContext& context) {
  std::shared_ptr<const GlyphSet> set;
  {
    // The lock is held through both the lookup and the build, so renderers of the same prefix in
    // one pass wait and reuse a single set instead of building it twice.
    std::lock_guard lock(context.glyph_cache.mutex_);
    if (context.glyph_cache.poisoned_) return std::unexpected(std::string("Glyph set cache is poisoned"));
    if (auto found = context.glyph_cache.sets_.find(placement_.prefix); found != context.glyph_cache.sets_.end()) {
      set = found->second;
    } else {
      std::expected<std::shared_ptr<const GlyphSet>, std::string> built;
      // An exception while building poisons the cache and is rethrown, so every later prepare in
      // the pass fails with the poisoned error. A returned error leaves nothing cached.
      try {
        built = build_glyph_set(context);
      } catch (...) {
        context.glyph_cache.poisoned_ = true;
        throw;
      }
      if (!built) return std::unexpected(std::move(built.error()));
      context.glyph_cache.sets_.emplace(placement_.prefix, *built);
      set = std::move(*built);
    }
  }

  const metadata::Point position = *placement_.position;
  std::vector<GlyphRect> rects;
  std::vector<gpu::Buffer> buffers;
  // One rectangle and one static vertex buffer per glyph, pushed in digit order so that the index
  // is the digit.
  for (uint32_t digit = 0; digit < set->glyphs.size(); ++digit) {
    const RenderedGlyph& glyph = set->glyphs[digit];
    rects.push_back(
        place_glyph(set->scale, set->offset, set->vertical_centre, position, glyph.visible_rect, glyph.origin, glyph.size));
    buffers.push_back(context.device.create_buffer_init({.label = fmt::format("{} Glyph {} Vertices", element_.id, digit),
                                                         .contents = bytes_of(glyph_quad(rects.back(), context.canvas_size)),
                                                         .usage = gpu::BufferUsage::Vertex}));
  }

  std::optional<FadeResources> fade;
  // Fade resources exist only when the placement asks for a fade. The vertex buffer holds four
  // vertices and the uniform is left unwritten; update fills both on every frame of a fade.
  if (placement_.fade) {
    const FadePipeline& pipeline = context.pipelines->fade_pipeline;
    gpu::Buffer vertices = context.device.create_buffer({.label = fmt::format("{} Fade Vertices", element_.id),
                                                         .size = 4 * QUAD_VERTEX_STRIDE,
                                                         .usage = gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
    gpu::Buffer uniform = context.device.create_buffer({.label = fmt::format("{} Fade Uniform", element_.id),
                                                        .size = FADE_SIZE,
                                                        .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    gpu::BindGroup bind_group = context.device.create_bind_group({.label = fmt::format("{} Fade", element_.id),
                                                                  .layout = pipeline.uniform_layout,
                                                                  .entries = {{0, gpu::BufferBinding{.buffer = uniform}}}});
    fade = FadeResources{.pipeline = pipeline.pipeline,
                         .vertices = std::move(vertices),
                         .uniform = std::move(uniform),
                         .bind_group = std::move(bind_group)};
  }

  // Members are replaced only after every step has succeeded, so an error above leaves the
  // previous state intact. current_digit_ is kept, so an update that shows the same digit does not
  // start a fade.
  rects_ = std::move(rects);
  vertex_buffers_ = std::move(buffers);
  fade_resources_ = std::move(fade);
  glyph_set_ = std::move(set);
  canvas_size_ = context.canvas_size;
  fade_start_.reset();
  return {};
}

// The half sizes are unused: glyph placement was fixed in prepare. The evaluated value goes
// through saturating_u32 and is capped at 9.
void GlyphRenderer::update(const gpu::Queue& queue, const ClockTime& time, float, float) {
  const uint32_t digit = std::min(9u, saturating_u32(value_expr_.eval(time)));
  const time::Instant now = time::now();
  // The first update has no current digit and so never starts a fade. A fade ends once its whole
  // milliseconds reach the duration: with 300 ms, 299.9 ms keeps it running and 300 ms ends it.
  if (!placement_.fade) {
    fade_start_.reset();
  } else if (current_digit_ && *current_digit_ != digit) {
    // A running fade restarts from the digit shown so far.
    fade_start_ = now;
    fade_from_ = *current_digit_;
  } else if (fade_start_) {
    // A clock reading earlier than the start counts as zero elapsed time.
    const auto since = std::max(time::nanoseconds(0), std::chrono::duration_cast<time::nanoseconds>(now - *fade_start_));
    const uint64_t since_ms = static_cast<uint64_t>(since.count()) / 1'000'000u;
    if (since_ms >= placement_.fade->count()) fade_start_.reset();
  }
  current_digit_ = digit;

  // Without a running fade, its resources, or valid indices, nothing is written and last_progress_
  // keeps its old value.
  if (!fade_start_ || !placement_.fade || !fade_resources_ || fade_from_ >= rects_.size() || digit >= rects_.size()) {
    return;
  }
  const float progress =
      fade_progress(std::chrono::duration_cast<time::nanoseconds>(now - *fade_start_), *placement_.fade);
  last_progress_ = progress;
  const GlyphRect& from = rects_[fade_from_];
  const GlyphRect& to = rects_[digit];
  // Twelve floats, 48 bytes: the old rectangle (x, y, width, height), the new one, the progress,
  // then three zeros of padding.
  const std::array<float, 12> uniform = {
      static_cast<float>(from.x), static_cast<float>(from.y), static_cast<float>(from.width),
      static_cast<float>(from.height), static_cast<float>(to.x), static_cast<float>(to.y),
      static_cast<float>(to.width), static_cast<float>(to.height), progress, 0.0f, 0.0f, 0.0f};
  queue.write_buffer(fade_resources_->uniform, 0, bytes_of(uniform));
  // The fade quad covers both rectangles. From (10, 10, 20×30) to (15, 5, 10×40), it spans left
  // 10, top 5, right max(30, 25) = 30, bottom max(40, 45) = 45.
  const int32_t left = std::min(from.x, to.x);
  const int32_t top = std::min(from.y, to.y);
  const int32_t right = std::max(clamp_i32(int64_t{from.x} + from.width), clamp_i32(int64_t{to.x} + to.width));
  const int32_t bottom = std::max(clamp_i32(int64_t{from.y} + from.height), clamp_i32(int64_t{to.y} + to.height));
  queue.write_buffer(fade_resources_->vertices, 0, bytes_of(rect_quad(left, top, right, bottom, canvas_size_)));
}

void GlyphRenderer::render(gpu::RenderPass& pass, const ClockTime&) {
  if (!glyph_set_ || !current_digit_) return;
  // The fade path binds its own pipeline, vertices and uniform group in place of the caller's
  // static pipeline and the shared quad's vertex buffer.
  if (fade_start_ && fade_resources_) {
    const std::size_t i = std::size_t{fade_from_} * 10 + *current_digit_;
    // Skips the draw when the index falls outside the set's fade bind groups.
    if (i >= glyph_set_->fade_bind_groups.size()) return;
    pass.set_pipeline(fade_resources_->pipeline);
    pass.set_vertex_buffer(0, fade_resources_->vertices);
    pass.set_bind_group(0, glyph_set_->fade_bind_groups[i]);
    pass.set_bind_group(1, fade_resources_->bind_group);
    pass.draw_indexed(QUAD_INDEX_COUNT, 1, 0, 0, 0);
    return;
  }
  // The static path relies on the caller's static pipeline and shared 16-bit index buffer, drawing
  // the current digit's own quad.
  const uint32_t digit = *current_digit_;
  if (digit >= glyph_set_->glyphs.size() || digit >= vertex_buffers_.size()) return;
  pass.set_vertex_buffer(0, vertex_buffers_[digit]);
  pass.set_bind_group(0, glyph_set_->glyphs[digit].texture.bind_group);
  pass.draw_indexed(QUAD_INDEX_COUNT, 1, 0, 0, 0);
}

}  // namespace tessavane_core::renderer::svg::element
