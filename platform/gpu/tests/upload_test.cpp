#include <gtest/gtest.h>

#include <numeric>

#include "fixture.hpp"

namespace {

using namespace platform::gpu;
using gpu_test::GpuTest;
namespace seam = platform::gpu::testing;

std::vector<uint32_t> counting(std::size_t n, uint32_t start) {
  std::vector<uint32_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

Texture blank(const Device& device, uint32_t width, uint32_t height) {
  return device.create_texture({.label = "Blank",
                                .size = {width, height, 1},
                                .usage = TextureUsage::TextureBinding | TextureUsage::CopyDst | TextureUsage::CopySrc});
}

// A rectangle from the rows of a larger image lands where it is written, and nothing else moves.
TEST_F(GpuTest, SubRectangleWriteTakesItsRowsFromALargerImage) {
  constexpr uint32_t W = 7, H = 5;
  const std::vector<uint32_t> image = counting(W * H, 0x01000000);
  Texture texture = blank(*device, W, H);
  // The 3 x 2 rectangle at (2, 1) of the image, written at (4, 3) of the texture.
  queue->write_texture({.texture = texture, .origin = {4, 3, 0}}, gpu_test::rgba_bytes(image),
                       {.offset = (1 * W + 2) * 4, .bytes_per_row = W * 4}, {3, 2, 1});
  const auto seen = read(texture);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const bool inside = x >= 4 && y >= 3;
      const uint32_t want = inside ? image[(y - 3 + 1) * W + (x - 4 + 2)] : 0;
      EXPECT_EQ(seen.at(x, y), want) << x << "," << y;
    }
  }
}

// Writes go through staging memory that is reused: the same writes again, frame after frame,
// need no more of it; a write larger than any piece of it gets one that fits.
TEST_F(GpuTest, StagingMemoryIsReusedAndGrownWhenNeeded) {
  constexpr uint32_t W = 512, H = 256;  // 512 KiB a write
  Texture texture = blank(*device, W, H);
  std::vector<uint8_t> bytes;
  for (uint32_t round = 0; round < 3; ++round) {
    for (uint32_t i = 0; i < 12; ++i) {
      bytes = gpu_test::rgba_bytes(counting(W * H, round * 100 + i));
      queue->write_texture({.texture = texture}, bytes, {.bytes_per_row = W * 4}, {W, H, 1});
    }
    device->poll(Maintain::Wait);
  }
  const uint64_t held = seam::staging_bytes(*device);
  EXPECT_GT(held, 0u);
  for (uint32_t i = 0; i < 40; ++i) {
    queue->write_texture({.texture = texture}, bytes, {.bytes_per_row = W * 4}, {W, H, 1});
    device->poll(Maintain::Wait);
  }
  EXPECT_EQ(seam::staging_bytes(*device), held);
  EXPECT_EQ(read(texture).at(W - 1, H - 1), 211u + W * H - 1);

  // Larger than everything held: the pool grows, and the bytes arrive whole.
  constexpr uint32_t BW = 1200, BH = 1000;
  Texture big = blank(*device, BW, BH);
  const std::vector<uint32_t> large = counting(BW * BH, 5);
  queue->write_texture({.texture = big}, gpu_test::rgba_bytes(large), {.bytes_per_row = BW * 4}, {BW, BH, 1});
  EXPECT_GT(seam::staging_bytes(*device), held);
  EXPECT_EQ(read(big).pixels, large);
}

// Writes recorded before a submission reach the GPU before its commands, each with its own
// bytes, even when the staging memory they used is handed out again.
TEST_F(GpuTest, EveryWriteKeepsItsOwnBytesUntilTheGpuHasThem) {
  constexpr uint32_t W = 256, H = 256;
  std::vector<Texture> textures;
  for (uint32_t i = 0; i < 40; ++i) {
    textures.push_back(blank(*device, W, H));
    queue->write_texture({.texture = textures.back()}, gpu_test::rgba_bytes(std::vector<uint32_t>(W * H, i + 1)),
                         {.bytes_per_row = W * 4}, {W, H, 1});
  }
  for (uint32_t i = 0; i < textures.size(); ++i) {
    const auto seen = read(textures[i]);
    EXPECT_EQ(seen.at(0, 0), i + 1);
    EXPECT_EQ(seen.at(W - 1, H - 1), i + 1);
  }
}

}  // namespace
