/*
 * Checks how each address mode repeats a 2 x 1 texture along a quad whose u runs from -1 to 2. It
 * draws once per mode into a 12 x 1 target and compares the read-back row with the expected
 * pattern. Each mode gets its own sampler and bind group. The quad's pipeline, index buffer and
 * layout come from the shared quad kit. The vertex buffer is local, so the coordinates can run
 * past 0 to 1.
 */
#include <gtest/gtest.h>

#include <array>

#include "fixture.hpp"

namespace {

using namespace platform::gpu;
using gpu_test::GpuTest;

constexpr uint32_t kRed = 0xff0000ff, kGreen = 0x00ff00ff;

// A 2 x 1 texture (red, green) across a quad whose u runs from -1 to 2: each address mode puts
// its own pattern on the three copies.
TEST_F(GpuTest, AddressModesWrapClampAndMirror) {
  const auto kit = gpu_test::quad_kit(*device, TextureFormat::Rgba8Unorm);
  // Five floats per vertex: x, y, z, u, v. The corners are bottom-left (-1, -1), bottom-right (1,
  // -1), top-right (1, 1) and top-left (-1, 1). Their u values are -1, 2, 2 and -1. So u spans
  // three texture widths over the target, and each texel covers 2 of its 12 pixels.
  const std::array<float, 20> quad = {-1, -1, 0, -1, 1, 1, -1, 0, 2, 1, 1, 1, 0, 2, 0, -1, 1, 0, -1, 0};
  Buffer vertices = device->create_buffer_init(
      {.label = "Wide UV", .contents = {reinterpret_cast<const uint8_t*>(quad.data()), sizeof quad}, .usage = BufferUsage::Vertex});
  Texture texture = gpu_test::upload(*device, *queue, 2, 1, {kRed, kGreen});
  const uint32_t R = kRed, G = kGreen;
  // Pixel i is sampled at u = -1 + 3(i + 0.5) / 12. For pixel 0, u = -0.875. ClampToEdge takes
  // texel 0 (R). Repeat takes the fraction 0.125, which is texel 0 (R). MirrorRepeat reflects u to
  // 0.875, which is texel 1 (G). Pixel 6 has u = 0.625, so all three modes give G there.
  const std::pair<AddressMode, std::array<uint32_t, 12>> cases[] = {
      {AddressMode::ClampToEdge, {R, R, R, R, R, R, G, G, G, G, G, G}},
      {AddressMode::Repeat, {R, R, G, G, R, R, G, G, R, R, G, G}},
      {AddressMode::MirrorRepeat, {G, G, R, R, R, R, G, G, G, G, R, R}},
  };
  for (const auto& [mode, want] : cases) {
    // Adds the numeric mode to any failure message, so a mismatch shows which case failed.
    SCOPED_TRACE(static_cast<int>(mode));
    Sampler sampler = device->create_sampler({.label = "Addressed", .address_mode_u = mode});
    BindGroup group = device->create_bind_group(
        {.label = "Addressed Group", .layout = kit.layout, .entries = {{0, texture.create_view()}, {1, sampler}}});
    Texture target = this->target(12, 1);
    CommandEncoder encoder = device->create_command_encoder();
    {
      RenderPass pass = encoder.begin_render_pass(
          {.label = "Addressed Pass",
           .color_attachments = {RenderPassColorAttachment{.view = target.create_view(),
                                                           .ops = {.load = LoadOp::clear_to(Color::black())}}}});
      pass.set_pipeline(kit.pipeline);
      pass.set_bind_group(0, group);
      pass.set_vertex_buffer(0, vertices);
      pass.set_index_buffer(kit.indices, IndexFormat::Uint16);
      pass.draw_indexed(6);
    }
    queue->submit({encoder.finish()});
    EXPECT_EQ(read(target).pixels, std::vector<uint32_t>(want.begin(), want.end()));
  }
}

}  // namespace
