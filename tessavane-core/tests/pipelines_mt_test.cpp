/*
 * Renders small textures from two threads at the same time, sharing one device, one queue and one
 * set of pipelines, and checks each thread reads back its own colours. A worker thread and the
 * main thread each run the same lambda: upload a 4 x 4 pixmap, draw it with the static pipeline
 * into a 2 x 2 target, copy the target into a mappable buffer, and record the first pixel's red
 * and green bytes. Validation messages are drained before the device exists and checked after it
 * is gone.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/gpu/testing.hpp"
#include "renderer/gpu.hpp"

namespace {

using namespace tessavane_core;
namespace gpu = platform::gpu;

// Bound textures are made on the main thread and on a preparation worker at once, with the same
// device and queue, and drawn with shared pipelines.
TEST(PipelinesThreads, BoundTexturesFromTwoThreadsAtOnce) {
  gpu::testing::enable_validation_for_process();
  // Drains anything already queued, so only messages from this test's GPU work are checked at the
  // end.
  gpu::testing::take_validation_messages();
  {
    gpu::Instance instance = gpu::Instance::create();
    auto adapter = gpu::block_on(instance.request_adapter());
    ASSERT_TRUE(adapter);
    auto pair = gpu::block_on(adapter->request_device({.required_limits = adapter->limits()}));
    ASSERT_TRUE(pair);
    const gpu::Device& device = pair->first;
    const gpu::Queue& queue = pair->second;
    // The pipelines are created once, before either thread starts, and only read afterwards by
    // both threads.
    const auto pipelines = std::make_shared<const ClockPipelines>(create_pipelines(device, gpu::TextureFormat::Rgba8Unorm));

    // Captures device, queue and pipelines by reference; they outlive both runs because the worker
    // is joined before the scope closes.
    auto work = [&](uint8_t red, std::vector<uint8_t>* seen) {
      for (int round = 0; round < 5; ++round) {
        auto pixmap = platform::svg::Pixmap::create(4, 4);
        // Red marks the thread and green marks the round, so a texture drawn by the wrong thread
        // or out of order shows up in the recorded bytes.
        pixmap->fill(red, static_cast<uint8_t>(round), 0, 255);
        BoundTexture bound = create_bound_texture(device, queue, *pixmap, "Worker Texture");
        gpu::Texture target = device.create_texture(
            {.label = "Target", .size = {2, 2, 1}, .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
        // 16 bytes holds the 2 x 2 target at 4 bytes per texel.
        gpu::Buffer read = device.create_buffer(
            {.label = "Read", .size = 16, .usage = gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        gpu::CommandEncoder encoder = device.create_command_encoder();
        {
          gpu::RenderPass pass = encoder.begin_render_pass(
              {.color_attachments = {gpu::RenderPassColorAttachment{.view = target.create_view(),
                                                                    .ops = {.load = {gpu::Color::transparent()}}}}});
          pass.set_pipeline(pipelines->static_pipeline);
          pass.set_bind_group(0, bound.bind_group);
          pass.set_vertex_buffer(0, pipelines->vertex_buffer);
          pass.set_index_buffer(pipelines->index_buffer, gpu::IndexFormat::Uint16);
          pass.draw_indexed(QUAD_INDEX_COUNT);
        }
        // 8 bytes per row is 2 texels of 4 bytes each.
        encoder.copy_texture_to_buffer({.texture = target}, {.buffer = read, .layout = {.bytes_per_row = 8}}, {2, 2, 1});
        queue.submit({encoder.finish()});
        const auto bytes = read.read_mapped();
        // Bytes 0 and 1 are the red and green of the top-left texel, which the static pipeline
        // should pass through unchanged.
        seen->push_back(bytes[0]);
        seen->push_back(bytes[1]);
      }
    };
    std::vector<uint8_t> main_thread, worker;
    // Each thread writes only its own vector, so neither vector is shared.
    std::thread other(work, 200, &worker);
    work(100, &main_thread);
    other.join();
    // Each round adds two bytes, so round r sits at indices 2r and 2r + 1.
    for (int round = 0; round < 5; ++round) {
      EXPECT_EQ(main_thread[2 * round], 100);
      EXPECT_EQ(main_thread[2 * round + 1], round);
      EXPECT_EQ(worker[2 * round], 200);
      EXPECT_EQ(worker[2 * round + 1], round);
    }
  }
  // Checked after the inner scope closes, so messages raised while the device and its objects are
  // destroyed are also counted.
  EXPECT_EQ(gpu::testing::take_validation_messages(), std::vector<std::string>{});
}

}  // namespace
