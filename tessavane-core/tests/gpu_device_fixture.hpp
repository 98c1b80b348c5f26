#pragma once
// A device on this machine's adapter for the engine's GPU tests, under the validation layer.
// Every uncaptured device error and every validation message fails the test at its end.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/gpu.hpp"
#include "platform/gpu/testing.hpp"

namespace tessavane_test {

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

  std::optional<platform::gpu::Instance> instance;
  std::optional<platform::gpu::Device> device;
  std::optional<platform::gpu::Queue> queue;
  std::vector<std::string> errors;

 private:
  const char* device_label_;
};

}  // namespace tessavane_test
