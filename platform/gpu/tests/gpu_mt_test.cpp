#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "fixture.hpp"

namespace {

using namespace platform::gpu;
using gpu_test::GpuTest;

// Two threads share one device and queue: each uploads textures, makes bind groups, draws and
// reads back, all at once with the other.
TEST_F(GpuTest, DeviceAndQueueServeTwoThreadsAtOnce) {
  const auto kit = gpu_test::quad_kit(*device, TextureFormat::Rgba8Unorm);
  auto work = [&](uint32_t base, std::vector<uint32_t>* seen) {
    for (uint32_t round = 0; round < 6; ++round) {
      const uint32_t colour = ((base + round) << 8) | 0xff;
      Texture texture = gpu_test::upload(*device, *queue, 2, 2, std::vector<uint32_t>(4, colour));
      Texture target = this->target(4, 4);
      Buffer uniforms = device->create_buffer_init(
          {.label = "Scratch", .contents = std::vector<uint8_t>(64, static_cast<uint8_t>(round)), .usage = BufferUsage::Uniform});
      gpu_test::draw_quad(*device, *queue, kit, gpu_test::bind(*device, kit, texture), target, Color::black());
      seen->push_back(read(target).at(2, 1));
      device->poll(Maintain::Poll);
    }
  };
  std::vector<uint32_t> first, second;
  std::thread a(work, 0x10, &first);
  std::thread b(work, 0x40, &second);
  a.join();
  b.join();
  ASSERT_EQ(first.size(), 6u);
  ASSERT_EQ(second.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(first[i], ((0x10 + i) << 8) | 0xff);
    EXPECT_EQ(second[i], ((0x40 + i) << 8) | 0xff);
  }
}

// Four threads write large textures at once (their bytes are copied into staging memory while
// the others write and submit) and each gets exactly its own pixels back.
TEST_F(GpuTest, LargeWritesFromSeveralThreadsKeepTheirBytes) {
  constexpr uint32_t W = 256, H = 200;  // 200 KiB a write
  auto work = [&](uint32_t base, std::vector<uint32_t>* wrong) {
    for (uint32_t round = 0; round < 5; ++round) {
      Texture texture = device->create_texture({.label = "Threaded",
                                                .size = {W, H, 1},
                                                .usage = TextureUsage::CopyDst | TextureUsage::CopySrc});
      std::vector<uint32_t> pixels(W * H);
      for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = base + round * W * H + i;
      queue->write_texture({.texture = texture}, gpu_test::rgba_bytes(pixels), {.bytes_per_row = W * 4}, {W, H, 1});
      if (read(texture).pixels != pixels) wrong->push_back(round);
    }
  };
  std::array<std::vector<uint32_t>, 4> wrong;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < wrong.size(); ++t) threads.emplace_back(work, t << 24, &wrong[t]);
  for (auto& t : threads) t.join();
  for (const auto& w : wrong) EXPECT_EQ(w, std::vector<uint32_t>{});
}

}  // namespace
