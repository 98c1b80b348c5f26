#pragma once
// A sprite: ten whole-canvas frames, the groups "{id}_0" to "{id}_9", one shown by its value.

#include <array>
#include <optional>

#include "renderer/svg/element/element.hpp"

namespace tessavane_core::renderer::svg::element {

class SpriteRenderer final : public ElementRenderer {
 public:
  // Takes a Sprite with or without glyphs. Error: "SpriteRenderer requires Sprite transform, got {}".
  static std::expected<std::unique_ptr<SpriteRenderer>, std::string> create(metadata::ClockElement element);

  // Error: "Failed to create sprite texture for digit {}: {}" for the first frame that fails;
  // the frames before it are already new.
  std::expected<void, std::string> prepare(const PrepareContext& context) override;
  void update(const platform::gpu::Queue& queue, const ClockTime& time, float half_width, float half_height) override;
  void render(platform::gpu::RenderPass& pass, const ClockTime& time) override;
  bool is_animating() const override { return false; }
  bool uses_dynamic_pipeline() const override { return false; }

  uint32_t current_frame() const { return current_frame_; }
  const std::array<std::optional<BoundTexture>, 10>& frames() const { return frames_; }

 private:
  SpriteRenderer(metadata::ClockElement element, metadata::ValueExpr value_expr);

  metadata::ClockElement element_;
  std::array<std::optional<BoundTexture>, 10> frames_;
  metadata::ValueExpr value_expr_;
  uint32_t current_frame_ = 0;
};

}  // namespace tessavane_core::renderer::svg::element
