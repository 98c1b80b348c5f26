#pragma once
// A clock hand: its group rasterised once per canvas, turned about a pivot in the vertex shader.
// Only the hand's own region of the canvas is kept and drawn: a quad of that region turned
// about the pivot and cut to the letterbox, so a frame blends the hand's pixels, not the screen.

#include <array>
#include <optional>

#include "renderer/svg/element/element.hpp"

namespace tessavane_core::renderer::svg::element {

// The Transform uniform of the dynamic shader, as 20 floats: the rotation matrix by columns
// (a positive angle in degrees turns clockwise), then pivot x, pivot y, aspect and 0. The pivot
// is the centre divided by the full viewBox size (half sizes given), else the middle.
std::array<float, 20> hand_transform(float degrees, std::optional<metadata::Point> center, float half_width,
                                     float half_height, float aspect);

class HandRenderer final : public ElementRenderer {
 public:
  // Error: "HandRenderer requires Rotate transform, got {}".
  static std::expected<std::unique_ptr<HandRenderer>, std::string> create(metadata::ClockElement element);

  std::expected<void, std::string> prepare(const PrepareContext& context) override;
  void update(const platform::gpu::Queue& queue, const ClockTime& time, float half_width, float half_height) override;
  void render(platform::gpu::RenderPass& pass, const ClockTime& time) override;
  bool is_animating() const override { return false; }
  bool uses_dynamic_pipeline() const override { return true; }

  float aspect() const { return aspect_; }
  // The vertices drawn by the last update: the turned region as a list of triangles.
  uint32_t vertex_count() const { return vertex_count_; }
  const std::optional<BoundTexture>& texture() const { return texture_; }

 private:
  HandRenderer(metadata::ClockElement element, metadata::ValueExpr angle_expr, std::optional<metadata::Point> center);

  metadata::ClockElement element_;
  metadata::ValueExpr angle_expr_;
  std::optional<metadata::Point> center_;
  std::optional<BoundTexture> texture_;
  std::optional<platform::gpu::BindGroup> transform_bind_group_;
  std::optional<platform::gpu::Buffer> transform_buffer_;
  float aspect_ = 1.0f;
  // The texture's region of the whole canvas, in the canvas's texture coordinates (0 to 1).
  std::array<float, 4> region_{0.0f, 0.0f, 1.0f, 1.0f};  // x, y, width, height
  std::array<float, 2> letterbox_{1.0f, 1.0f};          // clip-space half sizes of the canvas's quad
  std::optional<platform::gpu::Buffer> vertex_buffer_;
  uint32_t vertex_count_ = 0;
};

}  // namespace tessavane_core::renderer::svg::element
