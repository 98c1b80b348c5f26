/*
 * Makes a renderer for a clock element whose transform is a Sprite, rasterises its ten frames when
 * prepared, and each frame picks the one its value expression selects. create checks the transform
 * and keeps a copy of the value expression. prepare fills frames_ from the groups "{id}_0" to
 * "{id}_9" at the full canvas size. update sets current_frame_, and render draws that frame's
 * texture on the shared quad.
 */
#include "renderer/svg/element/sprite.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "numeric.hpp"
#include "platform/log/log.hpp"

namespace tessavane_core::renderer::svg::element {
namespace {

constexpr std::string_view kTarget = "tessavane_core::renderer::svg::element::sprite";

}  // namespace

namespace gpu = platform::gpu;
namespace raster = tessavane_core::svg;

std::expected<std::unique_ptr<SpriteRenderer>, std::string> SpriteRenderer::create(metadata::ClockElement element) {
  const auto* sprite = std::get_if<metadata::transform::Sprite>(&element.transform);
  if (sprite == nullptr) {
    return std::unexpected(
        fmt::format("SpriteRenderer requires Sprite transform, got {}", metadata::debug_text(element.transform)));
  }
  // Copied out before the call: sprite points into element.transform, and the constructor's
  // element parameter may be moved from first.
  metadata::ValueExpr value = sprite->value_expr;
  return std::unique_ptr<SpriteRenderer>(new SpriteRenderer(std::move(element), std::move(value)));
}

SpriteRenderer::SpriteRenderer(metadata::ClockElement element, metadata::ValueExpr value_expr)
    : element_(std::move(element)), value_expr_(std::move(value_expr)) {}

std::expected<void, std::string> SpriteRenderer::prepare(const PrepareContext& context) {
  platform::log::debug(kTarget, "Preparing sprite textures for element '{}'...", element_.id);
  // Each frame is rasterised at the whole canvas size, so it lines up with the canvas quad like
  // the background does.
  for (uint32_t digit = 0; digit < frames_.size(); ++digit) {
    platform::log::debug(kTarget, "  Rendering sprite texture for digit {}", digit);
    auto pixmap = raster::rasterize_element(context.tree, fmt::format("{}_{}", element_.id, digit),
                                            context.canvas_size.width, context.canvas_size.height);
    if (!pixmap) {
      return std::unexpected(fmt::format("Failed to create sprite texture for digit {}: {}", digit, pixmap.error()));
    }
    frames_[digit] = create_bound_texture(context.device, context.queue, *pixmap,
                                          fmt::format("{} Sprite {} Texture", element_.id, digit));
  }
  platform::log::debug(kTarget, "  All sprite textures created successfully");
  return {};
}

void SpriteRenderer::update(const gpu::Queue&, const ClockTime& time, float, float) {
  // Any value the saturating conversion turns into something above 9 shows frame 9, so the index
  // into frames_ stays in range.
  current_frame_ = std::min(9u, saturating_u32(value_expr_.eval(time)));
}

void SpriteRenderer::render(gpu::RenderPass& pass, const ClockTime&) {
  const std::optional<BoundTexture>& frame = frames_[current_frame_];
  // A frame that was never created, for example after a prepare that failed before reaching it,
  // draws nothing.
  if (!frame) return;
  // The pipeline and the vertex and index buffers are already bound by the caller, so only the
  // frame's texture is bound here.
  pass.set_bind_group(0, frame->bind_group);
  pass.draw_indexed(QUAD_INDEX_COUNT, 1, 0, 0, 0);
}

}  // namespace tessavane_core::renderer::svg::element
