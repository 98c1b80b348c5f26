#pragma once
// A digit: the whole document drawn with the element's text replaced by a number, rasterised
// again only when the number changes.

#include <optional>
#include <string>

#include "renderer/svg/element/element.hpp"

namespace tessavane_core::renderer::svg::element {

class DigitRenderer final : public ElementRenderer {
 public:
  // Error: "DigitRenderer requires Text transform, got {}".
  static std::expected<std::unique_ptr<DigitRenderer>, std::string> create(metadata::ClockElement element);

  // Shows the value 0 afterwards. Fails only when the document cannot be rasterised.
  std::expected<void, std::string> prepare(const PrepareContext& context) override;
  // Rasterises and uploads only when the value differs from the one shown; when that fails,
  // the previous texture and value stay.
  void update(const platform::gpu::Queue& queue, const ClockTime& time, float half_width, float half_height) override;
  void render(platform::gpu::RenderPass& pass, const ClockTime& time) override;
  bool is_animating() const override { return false; }
  bool uses_dynamic_pipeline() const override { return false; }

  std::optional<uint32_t> current_value() const { return current_value_; }
  const std::optional<BoundTexture>& texture() const { return texture_; }

 private:
  DigitRenderer(metadata::ClockElement element, metadata::ValueExpr value_expr);
  std::expected<BoundTexture, std::string> render_digit(uint32_t value, const platform::gpu::Device& device,
                                                        const platform::gpu::Queue& queue) const;

  std::optional<platform::gpu::Device> device_;
  std::optional<platform::gpu::Queue> queue_;
  metadata::ClockElement element_;
  std::string svg_source_;
  std::optional<uint32_t> current_value_;
  std::optional<BoundTexture> texture_;
  metadata::ValueExpr value_expr_;
  PixelSize canvas_size_;
};

}  // namespace tessavane_core::renderer::svg::element
