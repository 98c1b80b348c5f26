#pragma once
// A device on this machine's adapter under the validation layer, with helpers to render into
// a texture and read its pixels back. Validation messages and uncaptured errors fail the test.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/gpu.hpp"
#include "platform/gpu/testing.hpp"

namespace gpu_test {

// Pixels of an RGBA8 texture, 0xRRGGBBAA, rows top to bottom.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(uint32_t x, uint32_t y) const { return pixels[y * width + x]; }
};

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A render target with CopySrc, RenderAttachment and TextureBinding.
  platform::gpu::Texture target(uint32_t width, uint32_t height,
                                platform::gpu::TextureFormat format = platform::gpu::TextureFormat::Rgba8Unorm);
  Image read(const platform::gpu::Texture& texture);
  std::vector<std::string> take_errors();

  std::optional<platform::gpu::Instance> instance;
  std::optional<platform::gpu::Adapter> adapter;
  std::optional<platform::gpu::Device> device;
  std::optional<platform::gpu::Queue> queue;

 private:
  std::mutex errors_mutex_;
  std::vector<std::string> errors_;
};

// Writes `pixels` (0xRRGGBBAA) as RGBA8 bytes.
std::vector<uint8_t> rgba_bytes(const std::vector<uint32_t>& pixels);

// A textured-quad pipeline: position (vec3) and texture coordinates (vec2) per vertex, one
// texture and sampler in group 0, premultiplied source-over blending, back faces culled.
struct QuadKit {
  platform::gpu::BindGroupLayout layout;
  platform::gpu::RenderPipeline pipeline;
  platform::gpu::Buffer vertices;  // the whole clip space: bottom-left, bottom-right, top-right, top-left
  platform::gpu::Buffer indices;   // 0, 1, 2, 0, 2, 3 (counter-clockwise)
  platform::gpu::Sampler sampler;  // nearest
};
QuadKit quad_kit(const platform::gpu::Device& device, platform::gpu::TextureFormat format);

platform::gpu::Texture upload(const platform::gpu::Device& device, const platform::gpu::Queue& queue, uint32_t width,
                              uint32_t height, const std::vector<uint32_t>& pixels);
platform::gpu::BindGroup bind(const platform::gpu::Device& device, const QuadKit& kit,
                              const platform::gpu::Texture& texture);
// One render pass into `target`: clear (when given), then the quad with `indices`.
void draw_quad(const platform::gpu::Device& device, const platform::gpu::Queue& queue, const QuadKit& kit,
               const platform::gpu::BindGroup& group, const platform::gpu::Texture& target,
               std::optional<platform::gpu::Color> clear, const platform::gpu::Buffer* indices = nullptr);

}  // namespace gpu_test
