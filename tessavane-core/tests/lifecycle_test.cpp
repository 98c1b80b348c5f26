// Starting and stopping clocks again and again leaves nothing behind: no view-handle reference,
// no GPU object (the validation layer reports objects alive when their device goes), no thread,
// and no memory (the sanitizer build checks leaks).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fake_time.hpp"
#include "headless_handle.hpp"
#include "platform/gpu/testing.hpp"
#include "platform/log/capture.hpp"
#include "platform/svg/pixmap.hpp"
#include "renderer/gpu.hpp"
#include "renderer/swf/renderer.hpp"
#include "view.hpp"

namespace {

using namespace tessavane_core;
namespace gpu = platform::gpu;

// Reads the "Threads:" entry of /proc/self/status, so it needs a system that provides that file.
// It returns -1 when the file or the entry is missing, and the comparisons below then compare -1
// with -1.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // rfind with position 0 tests for a prefix. substr(8) skips the eight characters of
    // "Threads:", and stoi skips the whitespace that follows them.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// One start and stop of a GPU clock: connection, surface, pipelines, a texture, one presented
// frame, then everything dropped.
void gpu_clock_cycle(const std::shared_ptr<tessavane_test::HeadlessHandle>& view) {
  // An ASSERT that fails in this helper returns from the helper only. The calling test carries on
  // and reports the failure.
  auto connection = connect_gpu(view);
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  const auto caps = connection->surface.get_capabilities(connection->adapter);
  ASSERT_FALSE(caps.formats.empty());
  // The same first format is used to configure the surface and to build the pipelines, so the two
  // agree.
  const gpu::TextureFormat format = caps.formats.front();
  ASSERT_TRUE(connection->surface.configure(connection->device, {.format = format, .width = 64, .height = 48}));
  const ClockPipelines pipelines = create_pipelines(connection->device, format);

  auto pixmap = platform::svg::Pixmap::create(16, 16);
  ASSERT_TRUE(pixmap.has_value());
  // Every byte is 255, so each texel is opaque white. That is why the test reads 0xFFFFFFFF back
  // at the centre of the view.
  std::fill(pixmap->data().begin(), pixmap->data().end(), uint8_t{255});
  const BoundTexture texture = create_bound_texture(connection->device, connection->queue, *pixmap, "Cycle Texture");

  auto frame = connection->surface.get_current_texture();
  ASSERT_TRUE(frame.has_value());
  gpu::CommandEncoder encoder = connection->device.create_command_encoder({.label = "Cycle"});
  {
    // The block ends the pass's lifetime before encoder.finish() is called below.
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "Cycle Pass",
         .color_attachments = {gpu::RenderPassColorAttachment{.view = frame->texture().create_view(),
                                                              .ops = {.load = {gpu::Color::black()}}}}});
    pass.set_pipeline(pipelines.static_pipeline);
    pass.set_bind_group(0, texture.bind_group);
    pass.set_vertex_buffer(0, pipelines.vertex_buffer);
    pass.set_index_buffer(pipelines.index_buffer, gpu::IndexFormat::Uint16);
    pass.draw_indexed(QUAD_INDEX_COUNT, 1, 0, 0, 0);
  }
  connection->queue.submit({encoder.finish()});
  // Each present adds one to the headless view's frame count, so four cycles must give 4.
  frame->present();
}

TEST(Lifecycle, GpuClocksStartAndStopWithoutLeftovers) {
  gpu::testing::enable_validation_for_process();
  // Drains any earlier messages, so the comparison at the end sees only those produced by these
  // cycles.
  gpu::testing::take_validation_messages();
  auto view = std::make_shared<tessavane_test::HeadlessHandle>(64, 48);

  gpu_clock_cycle(view);
  // The count is taken after the first cycle rather than before, so threads the GPU stack starts
  // once and keeps are not taken for leftovers. Later cycles must add none.
  const int threads_after_first = thread_count();
  for (int i = 0; i < 3; ++i) gpu_clock_cycle(view);

  // A count of 1 means no connection, surface or pass still holds the shared handle.
  EXPECT_EQ(view.use_count(), 1);
  EXPECT_EQ(view->view()->frames_presented(), 4u);
  // (32, 24) is the centre of the 64x48 view, inside the white quad.
  EXPECT_EQ(view->view()->latest().pixel(32, 24), 0xFFFFFFFFu);
  EXPECT_EQ(thread_count(), threads_after_first);
  EXPECT_EQ(gpu::testing::take_validation_messages(), std::vector<std::string>{});
}

TEST(Lifecycle, MessagePageClocksStartAndStopWithoutLeftovers) {
  platform::log::capture();
  tessavane_test::FakeTime clock;
  auto view = std::make_shared<tessavane_test::HeadlessHandle>(320, 200);
  // The factory always fails with no_gpu, so every ClockView is built without a GPU renderer. The
  // test still expects one presented frame per view.
  auto no_gpu = std::make_shared<RendererFactoryFn>(
      [](std::shared_ptr<ViewHandle>, const ClockSettings&) -> RendererResult {
        return std::unexpected(ClockError::no_gpu("Failed to find adapter: none"));
      });
  const int threads_before = thread_count();
  for (int i = 0; i < 3; ++i) {
    auto clock_view = ClockView::create({source::Factory{no_gpu}, ContentFormat::Swf}, view, {}, 1000);
    ASSERT_TRUE(clock_view.has_value());
    ASSERT_TRUE(clock_view->animate_frame());
    clock.advance(std::chrono::seconds(1));
  }
  // One frame for each of the three animate_frame calls, and no handle or thread left over once
  // each ClockView goes out of scope.
  EXPECT_EQ(view->view()->frames_presented(), 3u);
  EXPECT_EQ(view.use_count(), 1);
  EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace
