#include <gtest/gtest.h>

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

}  // namespace
