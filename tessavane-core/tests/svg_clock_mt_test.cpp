// The SVG clock's threads: the preparation worker uses the device and queue while the main
// thread draws loading frames; full-size workers overlap after quick resizes; clocks dropped
// while their workers run leave nothing behind.
#include <gtest/gtest.h>

#include "svg_clock_support.hpp"
#include "view.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessavane_core;
using namespace tessavane_test;

using SvgClockThreads = SvgClockTest;

TEST_F(SvgClockThreads, LoadingFramesWhileTheWorkerPrepares) {
  for (const char* name : {"analog.svg", "glyph.svg"}) {
    auto handle = std::make_shared<HeadlessHandle>(480, 360);
    auto pending = renderer::svg::SvgRenderer::start_with_text(test_document(name), handle, {});
    ASSERT_TRUE(pending) << pending.error().message;
    PollOutcome outcome = poll::Pending{};
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (std::holds_alternative<poll::Pending>(outcome) && std::chrono::steady_clock::now() < give_up) {
      outcome = (*pending)->poll();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(std::holds_alternative<poll::Complete>(outcome)) << name;
    auto& renderer = *std::get<poll::Complete>(outcome).renderer;
    renderer.render({});
  }
}

TEST_F(SvgClockThreads, QuickResizesOverlapFullSizeWorkers) {
  auto handle = std::make_shared<HeadlessHandle>(320, 240);
  auto clock = prepared_clock(test_document("analog.svg"), handle);
  ASSERT_TRUE(clock);
  for (uint32_t i = 0; i < 6; ++i) {
    clock->render({});
    clock->resize(320 + 40 * i, 240 + 10 * i);
  }
  render_until_full_size(*clock, {});
  EXPECT_EQ(handle->view()->latest().width, 520u);
  clock.reset();
}

TEST_F(SvgClockThreads, DroppingClocksWhileWorkersRun) {
  auto handle = std::make_shared<HeadlessHandle>(640, 480);
  for (int i = 0; i < 4; ++i) {
    auto view = ClockView::create(ClockContent{source::String{test_document("analog.svg")}, ContentFormat::Svg},
                                  handle, {}, 1000);
    ASSERT_TRUE(view);
    for (int frame = 0; frame < i * 3; ++frame) {
      ASSERT_TRUE(view->animate_frame());
      std::this_thread::sleep_for(10ms);
    }
  }
  // A finished clock dropped while its full-size worker runs.
  {
    auto clock = prepared_clock(test_document("analog.svg"), handle);
    ASSERT_TRUE(clock);
    clock->render({});
  }
  EXPECT_TRUE(renderer::svg::wait_for_workers(120s));
  EXPECT_EQ(handle.use_count(), 1);
}

}  // namespace
