/*
 * Tests ClockView when the content's renderer factory reports no GPU. The view logs an Error and
 * shows a message page with a logo, presenting a frame only when a tick falls due. It also tests
 * the case where the handle cannot provide the page's drawing surface, which fails creation. Ticks
 * follow the fake wall clock, so each test fixes it first.
 */
#include <gtest/gtest.h>

#include "fake_time.hpp"
#include "headless_handle.hpp"
#include "platform/log/capture.hpp"
#include "view.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessavane_core;
using platform::log::Level;
using platform::log::OwnedRecord;
using tessavane_test::HeadlessHandle;

// The factory always returns NoGpu with "no adapter found", so any view built from this content
// takes the message-page path.
ClockContent no_gpu_content(ContentFormat format) {
  auto factory = std::make_shared<RendererFactoryFn>(
      [](std::shared_ptr<ViewHandle>, const ClockSettings&) -> RendererResult {
        return std::unexpected(ClockError::no_gpu("no adapter found"));
      });
  return ClockContent{source::Factory{factory}, format};
}

class NoGpuViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::log::capture().clear();
    // Sets the wall clock 300 ms past a whole second, which fixes when the first tick falls.
    clock.set_wall_ms(1'700'000'000'300);
  }
  tessavane_test::FakeTime clock;
};

TEST_F(NoGpuViewTest, ShowsTheMessagePageAndRedrawsItOncePerTick) {
  auto handle = std::make_shared<HeadlessHandle>(640, 400);
  auto view = ClockView::create(no_gpu_content(ContentFormat::Swf), handle, {}, 1000);
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_FALSE(view->self_paced());
  EXPECT_TRUE(view->has_renderer());
  const auto records = platform::log::capture().take();
  EXPECT_NE(std::find(records.begin(), records.end(),
                      OwnedRecord{Level::Error, "tessavane_core::view",
                                  "No GPU, showing a message instead of the clock: no adapter found"}),
            records.end());

  const auto& screen = *handle->view();
  // The first animate_frame presents the page at once, at the view's full 640x400.
  ASSERT_TRUE(view->animate_frame());
  ASSERT_EQ(screen.frames_presented(), 1u);
  const platform::window::Frame first = screen.latest();
  ASSERT_EQ(first.width, 640u);
  ASSERT_EQ(first.height, 400u);
  EXPECT_EQ(first.pixel(0, 0), 0x000000ffu);
  EXPECT_NE(first.pixel(320, 160), 0x000000ffu);  // the logo

  // Host frames between ticks draw nothing, not even for self-paced content.
  for (int i = 0; i < 20; ++i) {
    clock.advance(33ms);
    ASSERT_TRUE(view->animate_frame());
  }
  EXPECT_EQ(screen.frames_presented(), 1u);
  clock.advance(705ms - 660ms);  // the first tick: 5 ms after the next whole second
  ASSERT_TRUE(view->animate_frame());
  EXPECT_EQ(screen.frames_presented(), 2u);
  clock.advance(1000ms);
  ASSERT_TRUE(view->animate_frame());
  // A second call within the same tick presents nothing, and every tick draws identical pixels.
  ASSERT_TRUE(view->animate_frame());
  EXPECT_EQ(screen.frames_presented(), 3u);
  EXPECT_EQ(screen.latest().rgba, first.rgba);

  // A resize lays the page out again at the new size.
  view->resize(320, 200);
  clock.advance(1000ms);
  ASSERT_TRUE(view->animate_frame());
  EXPECT_EQ(screen.latest().width, 320u);
}

TEST_F(NoGpuViewTest, NoDrawingSurfaceFailsTheClock) {
  auto handle = std::make_shared<HeadlessHandle>(640, 400);
  // With this handle the page's drawing surface cannot be made, so even a NoGpu factory ends in
  // Kind::Failed.
  handle->pretend_appkit();
  auto view = ClockView::create(no_gpu_content(ContentFormat::Svg), handle, {}, 1000);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().kind, ClockError::Kind::Failed);
  EXPECT_TRUE(view.error().message.starts_with("Failed to create the drawing surface: ")) << view.error().message;
}

}  // namespace
