/*
 * Draws a clock digit element. `create` accepts only elements with a Text transform and keeps
 * their value expression. `prepare` stores the document, canvas size, device and queue, then shows
 * 0. `update` evaluates the expression each frame and rasterises and uploads a new texture only
 * when the number changes. `render` binds that texture and draws the shared quad. `update` does
 * nothing until `prepare` has stored a device.
 */
#include "renderer/svg/element/digit.hpp"

#include <fmt/format.h>

#include "numeric.hpp"
#include "platform/log/log.hpp"
#include "svg/processor.hpp"

namespace tessavane_core::renderer::svg::element {
namespace {

constexpr std::string_view kTarget = "tessavane_core::renderer::svg::element::digit";

}  // namespace

namespace gpu = platform::gpu;
namespace raster = tessavane_core::svg;

std::expected<std::unique_ptr<DigitRenderer>, std::string> DigitRenderer::create(metadata::ClockElement element) {
  const auto* text = std::get_if<metadata::transform::Text>(&element.transform);
  if (text == nullptr) {
    return std::unexpected(
        fmt::format("DigitRenderer requires Text transform, got {}", metadata::debug_text(element.transform)));
  }
  metadata::ValueExpr value = text->value_expr;
  return std::unique_ptr<DigitRenderer>(new DigitRenderer(std::move(element), std::move(value)));
}

DigitRenderer::DigitRenderer(metadata::ClockElement element, metadata::ValueExpr value_expr)
    : element_(std::move(element)), value_expr_(std::move(value_expr)) {}

std::expected<BoundTexture, std::string> DigitRenderer::render_digit(uint32_t value, const gpu::Device& device,
                                                                     const gpu::Queue& queue) const {
  // The element's text becomes the decimal number, and the whole document is rasterised to fit the
  // canvas.
  const std::string svg = raster::replace_text(svg_source_, element_.id, fmt::format("{}", value));
  auto pixmap = raster::rasterize_fit(svg, canvas_size_.width, canvas_size_.height);
  if (!pixmap) return std::unexpected(std::move(pixmap.error()));
  return create_bound_texture(device, queue, *pixmap, fmt::format("{} Texture", element_.id));
}

std::expected<void, std::string> DigitRenderer::prepare(const PrepareContext& context) {
  svg_source_ = std::string(context.svg_source);
  canvas_size_ = context.canvas_size;
  device_ = context.device;
  queue_ = context.queue;
  auto texture = render_digit(0, context.device, context.queue);
  if (!texture) return std::unexpected(std::move(texture.error()));
  texture_ = std::move(*texture);
  current_value_ = 0;
  return {};
}

void DigitRenderer::update(const gpu::Queue& queue, const ClockTime& time, float, float) {
  const uint32_t value = saturating_u32(value_expr_.eval(time));
  // Before `prepare`, `current_value_` is empty, so the values differ; the missing device is what
  // makes `update` return.
  if (current_value_ == value || !device_) return;
  // This uses the queue passed to `update`, not the stored `queue_`.
  auto texture = render_digit(value, *device_, queue);
  if (!texture) {
    platform::log::warn(kTarget, "Digit '{}' keeps showing {}: {}", element_.id, current_value_.value_or(0),
                        texture.error());
    return;
  }
  texture_ = std::move(*texture);
  current_value_ = value;
}

void DigitRenderer::render(gpu::RenderPass& pass, const ClockTime&) {
  // Nothing is drawn until `prepare` has produced a texture.
  if (!texture_) return;
  pass.set_bind_group(0, texture_->bind_group);
  pass.draw_indexed(QUAD_INDEX_COUNT, 1, 0, 0, 0);
}

}  // namespace tessavane_core::renderer::svg::element
