/*
 * Draws the loading indicator. An embedded SVG template has its two rotation placeholders filled
 * with an eased angle, the result is rasterised to fit the view, and the pixmap is drawn on a
 * centred quad. loading_angle turns elapsed time into degrees, loading_svg fills the template, and
 * fitted_half_size sizes the quad. LoadingIndicator::draw ties them together at most once every 16
 * ms and makes a new texture for each frame.
 */
#include "renderer/svg/loading.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "assets.hpp"
#include "platform/log/log.hpp"
#include "svg/raster.hpp"

namespace tessavane_core::renderer::svg {
namespace {

constexpr std::string_view kTarget = "tessavane_core::renderer::svg::loading";
constexpr auto kFrameSpacing = std::chrono::milliseconds(16);
constexpr auto kStillTime = std::chrono::milliseconds(300);
constexpr float kTurnSeconds = 2.2f;

namespace gpu = platform::gpu;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text. This keeps a replacement that contains `from` from
  // being scanned again, so the loop ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The x of the ease curve from (0, 0) to (1, 1) with control points (0.55, 0) and (0.45, 1).
float ease_x(float s) {
  const float u = 1.0f - s;
  return 3.0f * u * u * s * 0.55f + 3.0f * u * s * s * 0.45f + s * s * s;
}

}  // namespace

std::string_view loading_template() {
  const auto bytes = assets::loading_svg();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

float loading_angle(std::chrono::nanoseconds elapsed) {
  if (elapsed < kStillTime) return 0.0f;
  // For example, elapsed 1.4 s gives t = 1.1, p = 0.5, s = 0.5 and y = 0.5, so the angle is 180
  // degrees. 2.5 s wraps to r = 0 and gives 0.
  const float t = static_cast<float>(std::chrono::duration<double>(elapsed - kStillTime).count());
  const float r = std::fmod(t, kTurnSeconds);
  const float p = r / kTurnSeconds;
  float lo = 0.0f;
  float hi = 1.0f;
  // Bisection solves ease_x(s) = p for the curve parameter s. Thirty halvings shrink the interval
  // well below float precision.
  for (int step = 0; step < 30; ++step) {
    const float mid = (lo + hi) * 0.5f;
    if (ease_x(mid) < p) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const float s = (lo + hi) * 0.5f;
  // This is the curve's y with control y values 0 and 1. At s = 0.5 it gives 3·0.5·0.25 + 0.125 =
  // 0.5.
  const float y = 3.0f * (1.0f - s) * s * s + s * s * s;
  return y * 360.0f;
}

std::string loading_svg(float angle) {
  std::string svg(loading_template());
  replace_all(svg, "{MIDDLE}", fmt::format("{:.1f}", angle));
  replace_all(svg, "{OUTER}", fmt::format("{:.1f}", -angle));
  return svg;
}

std::array<float, 2> fitted_half_size(float pixmap_aspect, float surface_aspect) {
  // A wider pixmap fills the width. For example, aspect 2.0 in a square surface gives {1, 0.5}:
  // full width, half height.
  if (pixmap_aspect > surface_aspect) return {1.0f, surface_aspect / pixmap_aspect};
  return {pixmap_aspect / surface_aspect, 1.0f};
}

LoadingIndicator::LoadingIndicator(LoadingIndicatorDescriptor d)
    : width_(d.width),
      height_(d.height),
      device_(std::move(d.device)),
      queue_(std::move(d.queue)),
      surface_(std::move(d.surface)),
      pipelines_(std::move(d.pipelines)),
      started_(time::now()) {}

void LoadingIndicator::draw() {
  // This keeps presentation to at most one frame per 16 ms, however often draw is called.
  if (last_frame_ && time::now() - *last_frame_ < kFrameSpacing) return;

  auto frame = surface_.get_current_texture();
  if (!frame) return;

  const float angle = loading_angle(time::now() - started_);
  auto pixmap = tessavane_core::svg::rasterize_fit(loading_svg(angle), width_, height_);
  if (!pixmap) return;  // only a view beyond the pixmap limits gets here

  const float surface_aspect = static_cast<float>(width_) / static_cast<float>(height_);
  const float pixmap_aspect = static_cast<float>(pixmap->width()) / static_cast<float>(pixmap->height());
  const auto [hx, hy] = fitted_half_size(pixmap_aspect, surface_aspect);
  const std::array<float, 20> vertices = {
      -hx, -hy, 0.0f, 0.0f, 1.0f,  //
      hx,  -hy, 0.0f, 1.0f, 1.0f,  //
      hx,  hy,  0.0f, 1.0f, 0.0f,  //
      -hx, hy,  0.0f, 0.0f, 0.0f,  //
  };
  // The quad is written into the vertex buffer shared through the pipelines, which
  // write_letterbox_quad later overwrites. v = 0 sits at +hy, so the image is upright.
  queue_.write_buffer(pipelines_->vertex_buffer, 0,
                      {reinterpret_cast<const uint8_t*>(vertices.data()), sizeof(vertices)});
  // A new texture is made from this frame's pixmap and dropped when draw returns.
  const BoundTexture texture = create_bound_texture(device_, queue_, *pixmap, "Loading Indicator");

  const gpu::TextureView view = frame->texture().create_view();
  gpu::CommandEncoder encoder = device_.create_command_encoder({.label = "Loading Encoder"});
  {
    gpu::RenderPass pass = encoder.begin_render_pass({
        .label = "Loading Render Pass",
        .color_attachments = {gpu::RenderPassColorAttachment{
            .view = view,
            .resolve_target = std::nullopt,
            .ops = {.load = gpu::LoadOp::clear_to({0.008, 0.008, 0.01, 1.0}), .store = gpu::StoreOp::Store},
        }},
    });
    pass.set_vertex_buffer(0, pipelines_->vertex_buffer);
    pass.set_index_buffer(pipelines_->index_buffer, gpu::IndexFormat::Uint16);
    pass.set_pipeline(pipelines_->static_pipeline);
    pass.set_bind_group(0, texture.bind_group);
    pass.draw_indexed(QUAD_INDEX_COUNT, 1, 0, 0, 0);
    pass.end();
  }
  queue_.submit({encoder.finish()});
  frame->present();

  platform::log::debug(kTarget, "Loading indicator frame presented");
  // This is stamped only after a frame is presented, so an attempt that skipped is retried on the
  // next call.
  last_frame_ = time::now();
}

}  // namespace tessavane_core::renderer::svg
