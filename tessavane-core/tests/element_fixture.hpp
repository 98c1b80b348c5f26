/*
 * Test support for element renderers. ElementGpu builds the shared clock pipelines for an
 * Rgba8Unorm target in each test's SetUp. Document holds the source text, parsed tree and glyph
 * cache that a PrepareContext refers to, so it must outlive the contexts and preparations made
 * from it. context fits the document into a canvas. draw updates the renderers, records one render
 * pass over a fresh texture, submits it and reads the pixels back.
 */
#pragma once
// A GPU device with the clock pipelines for element renderer tests: prepares renderers for a
// document, draws them as the SVG clock's frames do into an offscreen target, and reads the
// pixels back.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu_device_fixture.hpp"
#include "numeric.hpp"
#include "platform/gpu/testing.hpp"
#include "renderer/gpu.hpp"
#include "renderer/svg/element/element.hpp"
#include "renderer/svg/element/glyph.hpp"
#include "svg/raster.hpp"

namespace tessavane_test {

namespace gpu = platform::gpu;
using tessavane_core::ClockTime;
using tessavane_core::PixelSize;
using tessavane_core::renderer::svg::element::ElementRenderer;
using tessavane_core::renderer::svg::element::GlyphSetCache;
using tessavane_core::renderer::svg::element::PrepareContext;

// Both the pipelines and each offscreen target use this format, so the pixels read back are 8-bit
// RGBA.
inline constexpr auto kTargetFormat = gpu::TextureFormat::Rgba8Unorm;

// A parsed document with what a preparation pass needs besides the GPU.
struct Document {
  // The text is kept beside the tree because the context passes both, as svg_source and tree.
  std::string text;
  tessavane_core::svg::RenderTree tree;
  GlyphSetCache cache;

  static std::unique_ptr<Document> parse(std::string text) {
    auto tree = tessavane_core::svg::parse_svg(text);
    EXPECT_TRUE(tree) << tree.error();
    // A parse error is recorded as a test failure and yields null.
    if (!tree) return nullptr;
    return std::unique_ptr<Document>(new Document{std::move(text), std::move(*tree), {}});
  }
};

class ElementGpu : public tessavane_test::GpuDeviceTest {
 protected:
  ElementGpu() : GpuDeviceTest("Element Test") {}

  void SetUp() override {
    GpuDeviceTest::SetUp();
    // When the device could not be set up, the test has already failed and pipelines stays null.
    if (HasFatalFailure()) return;
    pipelines = std::make_shared<const tessavane_core::ClockPipelines>(
        tessavane_core::create_pipelines(*device, kTargetFormat));
  }
  void TearDown() override {
    // The pipelines are released before the device fixture tears down.
    pipelines.reset();
    GpuDeviceTest::TearDown();
  }

  // The context of a pass over `doc` for a canvas of width x height.
  PrepareContext context(Document& doc, uint32_t width, uint32_t height) {
    const auto size = doc.tree.size();
    const float sx = static_cast<float>(width) / size.width;
    const float sy = static_cast<float>(height) / size.height;
    // The smaller of the two scales fits the whole document while keeping its aspect. For example,
    // a 100 x 100 document on a 300 x 200 canvas gets sx = 3, sy = 2, s = 2, and a fitted size of
    // 200 x 200.
    const float s = std::min(sx, sy);
    return PrepareContext{.device = *device,
                          .queue = *queue,
                          .pipelines = pipelines,
                          .svg_source = doc.text,
                          .tree = doc.tree,
                          .glyph_cache = doc.cache,
                          .canvas_size = {width, height},
                          .fitted_size = {tessavane_core::saturating_u32(size.width * s),
                                          tessavane_core::saturating_u32(size.height * s)},
                          .view_box_half_size = {size.width * 0.5f, size.height * 0.5f}};
  }

  // Updates every renderer for `time`, then draws them in order over `clear` as a frame does.
  Frame draw(const std::vector<ElementRenderer*>& renderers, const ClockTime& time, uint32_t width, uint32_t height,
             std::array<float, 2> halves, gpu::Color clear = gpu::Color{0, 0, 0, 1}) {
    // Every renderer is updated through the queue before the pass is recorded, as a frame does.
    for (ElementRenderer* r : renderers) r->update(*queue, time, halves[0], halves[1]);
    // The target is a render attachment that can also be copied from, so read can fetch its
    // pixels.
    gpu::Texture target = device->create_texture({.label = "Element Target",
                                                  .size = {width, height, 1},
                                                  .format = kTargetFormat,
                                                  .usage = gpu::TextureUsage::RenderAttachment |
                                                           gpu::TextureUsage::CopySrc});
    gpu::CommandEncoder encoder = device->create_command_encoder({.label = "Element Frame"});
    {
      // The braces end the pass's lifetime before encoder.finish() is called.
      gpu::RenderPass pass = encoder.begin_render_pass(
          {.label = "Element Pass",
           .color_attachments = {gpu::RenderPassColorAttachment{.view = target.create_view(),
                                                                 .ops = {.load = {clear}}}}});
      for (ElementRenderer* r : renderers) {
        // Each renderer chooses between the dynamic and the static pipeline. The shared vertex and
        // index buffers are bound again for each renderer.
        pass.set_pipeline(r->uses_dynamic_pipeline() ? pipelines->dynamic_pipeline : pipelines->static_pipeline);
        pass.set_vertex_buffer(0, pipelines->vertex_buffer);
        pass.set_index_buffer(pipelines->index_buffer, gpu::IndexFormat::Uint16);
        r->render(pass, time);
      }
    }
    queue->submit({encoder.finish()});
    // read comes from GpuDeviceTest and returns the target's pixels as a Frame.
    return read(target);
  }

  std::shared_ptr<const tessavane_core::ClockPipelines> pipelines;
};

}  // namespace tessavane_test
