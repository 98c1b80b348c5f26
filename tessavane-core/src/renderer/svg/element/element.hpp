#pragma once
// The renderers of an SVG clock's elements: what every element renderer offers, what a
// preparation pass hands to each of them, and the choice of renderer for an element.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "metadata/element.hpp"
#include "platform/gpu/gpu.hpp"
#include "renderer/gpu.hpp"
#include "svg/raster.hpp"
#include "view.hpp"

namespace tessavane_core::renderer::svg::element {

class GlyphSetCache;  // glyph.hpp

// Built once per preparation pass and borrowed by every prepare of that pass. The tree, the
// document text and the glyph cache must outlive the pass.
struct PrepareContext {
  platform::gpu::Device device;
  platform::gpu::Queue queue;
  std::shared_ptr<const ClockPipelines> pipelines;
  std::string_view svg_source;                 // the whole document, elements included
  const tessavane_core::svg::RenderTree& tree;  // render tree of svg_source
  GlyphSetCache& glyph_cache;                  // glyph sets shared within the pass
  PixelSize canvas_size;                       // the target size in pixels
  PixelSize fitted_size;                       // the document fitted into the canvas
  std::array<float, 2> view_box_half_size;     // half the background's viewBox width, height
};

// Draws one clock element. Owned by one holder at a time; made on the preparation worker and
// then used on the main thread.
class ElementRenderer {
 public:
  virtual ~ElementRenderer() = default;

  // Makes, or makes anew, every GPU resource for the context's canvas. On an error the renderer
  // keeps what it had (see each renderer for the details).
  virtual std::expected<void, std::string> prepare(const PrepareContext& context) = 0;
  // Turns the time of day into the element's state; once per frame, before the pass is
  // recorded. The halves are those of the background's viewBox, width first.
  virtual void update(const platform::gpu::Queue& queue, const ClockTime& time, float half_width,
                      float half_height) = 0;
  // Records the element's draw. The caller has bound the shared quad (vertex slot 0 and the
  // 16-bit index buffer) and the pipeline named by uses_dynamic_pipeline.
  virtual void render(platform::gpu::RenderPass& pass, const ClockTime& time) = 0;
  // True while the element wants frames more often than the ticks.
  virtual bool is_animating() const = 0;
  // True: drawn with the dynamic pipeline; false: with the static pipeline.
  virtual bool uses_dynamic_pipeline() const = 0;
};

using ElementRendererResult = std::expected<std::unique_ptr<ElementRenderer>, std::string>;

// Rotate: a hand; Text: a digit; Sprite: ten frames, or glyph digits when it has glyphs.
// Visibility is refused with "Visibility transform not yet supported".
ElementRendererResult create_element_renderer(metadata::ClockElement element);

}  // namespace tessavane_core::renderer::svg::element
