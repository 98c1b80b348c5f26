#pragma once
// A device on this machine's adapter for the engine's GPU tests, under the validation layer.
// Every uncaptured device error and every validation message fails the test at its end.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/gpu.hpp"
#include "platform/gpu/testing.hpp"

namespace tessavane_test {

// RGBA pixels read back from a texture.
struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  std::array<int, 4> at(uint32_t x, uint32_t y) const {
    const size_t i = (size_t{y} * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
  // Writes the frame as raw RGBA when TESSAVANE_FRAME_DIR is set, to be looked at.
  void dump(const std::string& name) const {
    const char* dir = std::getenv("TESSAVANE_FRAME_DIR");
    if (dir == nullptr) return;
    const std::string path = std::string(dir) + "/" + name + "." + std::to_string(width) + "x" +
                             std::to_string(height) + ".rgba";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(rgba.data(), 1, rgba.size(), f);
      std::fclose(f);
    }
  }
};

class GpuDeviceTest : public ::testing::Test {
 protected:
  explicit GpuDeviceTest(const char* device_label) : device_label_(device_label) {}

  void SetUp() override {
    namespace gpu = platform::gpu;
    gpu::testing::enable_validation_for_process();
    gpu::testing::take_validation_messages();
    instance.emplace(gpu::Instance::create());
    auto adapter = gpu::block_on(instance->request_adapter());
    ASSERT_TRUE(adapter);
    auto pair = gpu::block_on(adapter->request_device({.label = device_label_, .required_limits = adapter->limits()}));
    ASSERT_TRUE(pair);
    device.emplace(pair->first);
    queue.emplace(pair->second);
    device->on_uncaptured_error([this](const gpu::Error& e) { errors.push_back(e.message); });
  }
  // Subclasses release their own GPU objects first, then call this.
  void TearDown() override {
    queue.reset();
    device.reset();
    instance.reset();
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(platform::gpu::testing::take_validation_messages(), std::vector<std::string>{});
  }

  // The pixels of a 4-byte-per-pixel texture with usage COPY_SRC, once the queue's work is done.
  Frame read(const platform::gpu::Texture& texture) {
    namespace gpu = platform::gpu;
    const uint32_t w = texture.width(), h = texture.height();
    gpu::Buffer buffer = device->create_buffer({.label = "Readback",
                                                .size = uint64_t{w} * h * 4,
                                                .usage = gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    gpu::CommandEncoder encoder = device->create_command_encoder();
    encoder.copy_texture_to_buffer({.texture = texture}, {.buffer = buffer, .layout = {.bytes_per_row = w * 4}},
                                   {w, h, 1});
    queue->submit({encoder.finish()});
    return {w, h, buffer.read_mapped()};
  }

  std::optional<platform::gpu::Instance> instance;
  std::optional<platform::gpu::Device> device;
  std::optional<platform::gpu::Queue> queue;
  std::vector<std::string> errors;

 private:
  const char* device_label_;
};

}  // namespace tessavane_test
