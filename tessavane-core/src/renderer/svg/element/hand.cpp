#include "renderer/svg/element/hand.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace tessavane_core::renderer::svg::element {

namespace gpu = platform::gpu;
namespace raster = tessavane_core::svg;

std::array<float, 20> hand_transform(float degrees, std::optional<metadata::Point> center, float half_width,
                                     float half_height, float aspect) {
  float pivot_x = 0.5f, pivot_y = 0.5f;
  if (center) {
    // The full viewBox size; its origin is not subtracted.
    pivot_x = center->first / (half_width + half_width);
    pivot_y = center->second / (half_height + half_height);
  }
  const float t = degrees * -0.017453292f;
  const float s = std::sin(t);
  const float c = std::cos(t);
  return {c, -s, 0.0f, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f,
          pivot_x, pivot_y, aspect, 0.0f};
}

std::expected<std::unique_ptr<HandRenderer>, std::string> HandRenderer::create(metadata::ClockElement element) {
  const auto* rotate = std::get_if<metadata::transform::Rotate>(&element.transform);
  if (rotate == nullptr) {
    return std::unexpected(
        fmt::format("HandRenderer requires Rotate transform, got {}", metadata::debug_text(element.transform)));
  }
  metadata::ValueExpr angle = rotate->angle_expr;
  const std::optional<metadata::Point> center = rotate->center;
  return std::unique_ptr<HandRenderer>(new HandRenderer(std::move(element), std::move(angle), center));
}

HandRenderer::HandRenderer(metadata::ClockElement element, metadata::ValueExpr angle_expr,
                           std::optional<metadata::Point> center)
    : element_(std::move(element)), angle_expr_(std::move(angle_expr)), center_(center) {}

std::expected<void, std::string> HandRenderer::prepare(const PrepareContext& context) {
  auto pixmap = raster::rasterize_element(context.tree, element_.id, context.canvas_size.width,
                                          context.canvas_size.height);
  if (!pixmap) return std::unexpected(std::move(pixmap.error()));
  BoundTexture texture =
      create_bound_texture(context.device, context.queue, *pixmap, fmt::format("{} Texture", element_.id));
  gpu::Buffer buffer = context.device.create_buffer({.label = fmt::format("{} Transform Buffer", element_.id),
                                                     .size = TRANSFORM_SIZE,
                                                     .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
  gpu::BindGroup bind_group =
      context.device.create_bind_group({.label = fmt::format("{} Transform Bind Group", element_.id),
                                        .layout = context.pipelines->transform_layout,
                                        .entries = {{0, gpu::BufferBinding{.buffer = buffer}}}});
  aspect_ = static_cast<float>(pixmap->width()) / static_cast<float>(pixmap->height());
  texture_ = std::move(texture);
  transform_bind_group_ = std::move(bind_group);
  transform_buffer_ = std::move(buffer);
  return {};
}

void HandRenderer::update(const gpu::Queue& queue, const ClockTime& time, float half_width, float half_height) {
  if (!transform_buffer_) return;
  const std::array<float, 20> data =
      hand_transform(angle_expr_.eval(time), center_, half_width, half_height, aspect_);
  std::array<uint8_t, sizeof(data)> bytes;
  std::memcpy(bytes.data(), data.data(), sizeof(data));
  queue.write_buffer(*transform_buffer_, 0, bytes);
}

void HandRenderer::render(gpu::RenderPass& pass, const ClockTime&) {
  if (!texture_ || !transform_bind_group_) return;
  pass.set_bind_group(0, texture_->bind_group);
  pass.set_bind_group(1, *transform_bind_group_);
  pass.draw_indexed(QUAD_INDEX_COUNT, 1, 0, 0, 0);
}

}  // namespace tessavane_core::renderer::svg::element
