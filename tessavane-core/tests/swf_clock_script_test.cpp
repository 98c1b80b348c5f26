// The embedded clock movie's scripts in a clock view on the GPU: the hands at fixed times of
// day, the parameters, and one drawn frame a second.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "assets.hpp"
#include "fake_time.hpp"
#include "headless_handle.hpp"
#include "clock_pixels.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessavane_core;
using namespace tessavane_test;

TEST(SwfClockScript, HandsPointAtTheTimeOfDay) {
  struct Case {
    uint32_t time;
    double hour, minute, second;  // degrees clockwise from 12
  };
  const Case cases[] = {
      {at(10, 10, 30), 305.25, 63, 180},
      {at(15, 45, 15), 112.625, 271.5, 90},
      {at(0, 0, 0), 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Frame f = shot(c.time, 550, 400);
    ASSERT_EQ(f.width, 550u);
    const Placement p(f);
    SCOPED_TRACE(c.time);
    EXPECT_TRUE(near(f, p.polar(c.hour, 55), bright));
    EXPECT_TRUE(near(f, p.polar(c.minute, 120), bright));
    EXPECT_TRUE(near(f, p.polar(c.second, 152), red));
    if (c.time != 0) {
      // Nothing where the hands would be half a turn away (the seconds hand's short tail aside).
      EXPECT_FALSE(near(f, p.polar(c.hour + 180, 55), bright));
      EXPECT_FALSE(near(f, p.polar(c.minute + 180, 120), bright));
      EXPECT_FALSE(near(f, p.polar(c.second + 180, 120), red));
    }
  }
}

TEST(SwfClockScript, SecondsHandAndGlassFollowTheirParameters) {
  const uint32_t t = at(10, 10, 30);
  const ClockSettings none{.seconds = std::nullopt, .glass = std::nullopt, .background_color = std::nullopt};
  const Frame shown = shot(t, 550, 400, none);
  const Frame both_on = shot(t, 550, 400, {.seconds = true, .glass = true, .background_color = std::nullopt});
  const Frame both_off = shot(t, 550, 400, {.seconds = false, .glass = false, .background_color = std::nullopt});
  const Placement p(shown);

  const auto second_tip = p.polar(180, 152);
  EXPECT_TRUE(near(shown, second_tip, red));
  EXPECT_TRUE(near(both_on, second_tip, red));
  EXPECT_FALSE(near(both_off, second_tip, red));

  // The glass lightens the upper half of the dial.
  const auto [gx, gy] = p.polar(0, 110);
  const int with_glass = brightness(colour(shown.pixel(gx, gy)));
  EXPECT_EQ(brightness(colour(both_on.pixel(gx, gy))), with_glass);
  EXPECT_GT(with_glass, brightness(colour(both_off.pixel(gx, gy))) + 60);
  // The lower half is the same dial either way.
  const auto [lx, ly] = p.polar(250, 110);
  EXPECT_NEAR(brightness(colour(shown.pixel(lx, ly))), brightness(colour(both_off.pixel(lx, ly))), 6);
}

TEST(SwfClockScript, DrawsOncePerSecondAtTheMoviesFrameTimes) {
  tessavane_test::FakeTime clock;
  clock.set_wall_ms(1'767'225'600'000 + at(10, 10, 30) * 1000LL + 100);
  auto handle = std::make_shared<tessavane_test::HeadlessHandle>(275, 200);
  auto view = ClockView::create(ClockContent{source::Bytes{assets::clock_swf()}, ContentFormat::Swf}, handle,
                                {.seconds = std::nullopt, .glass = std::nullopt, .background_color = std::nullopt}, 1000);
  ASSERT_TRUE(view) << view.error().message;
  auto host_frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(view->animate_frame());
      clock.advance(std::chrono::microseconds(33'333));
    }
  };
  host_frames(3);
  const uint64_t settled = handle->view()->frames_presented();
  EXPECT_GE(settled, 1u);
  // The rest of this second (0.2 s to 0.9 s): nothing changes, nothing is drawn.
  host_frames(21);
  EXPECT_EQ(handle->view()->frames_presented(), settled);
  // Across the next whole second: one frame for the hands that moved.
  host_frames(6);
  EXPECT_EQ(handle->view()->frames_presented(), settled + 1);
  // A deadline is named: the movie's next frame.
  ASSERT_TRUE(view->animate_frame());
}

}  // namespace
