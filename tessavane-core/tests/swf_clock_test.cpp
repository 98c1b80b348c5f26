// The embedded clock movie in a clock view on the GPU, read back at fixed times of day.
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

TEST(SwfClock, HostBackgroundAndLetterboxes) {
  const ClockSettings blue{.seconds = std::nullopt, .glass = std::nullopt, .background_color = Rgb{0x30, 0x60, 0xc0}};
  auto is_blue = [](Rgb8 c) { return std::abs(c.r - 0x30) <= 2 && std::abs(c.g - 0x60) <= 2 && std::abs(c.b - 0xc0) <= 2; };

  // The movie's own black, then the host's colour over the whole stage.
  const Frame own = shot(at(10, 10, 30), 550, 400);
  EXPECT_TRUE(black(colour(own.pixel(3, 3))));
  const Frame wide = shot(at(10, 10, 30), 1100, 400, blue);
  const Frame tall = shot(at(10, 10, 30), 550, 800, blue);

  // Wide: the stage at scale 1 from x 275 to 825, black bars left and right.
  for (auto [x, y] : {std::pair{5, 200}, {270, 5}, {830, 395}, {1094, 200}}) EXPECT_TRUE(black(colour(wide.pixel(x, y)))) << x;
  for (auto [x, y] : {std::pair{280, 5}, {820, 395}}) EXPECT_TRUE(is_blue(colour(wide.pixel(x, y)))) << x;
  // Tall: the stage at scale 1 from y 200 to 600, bars above and below.
  for (auto [x, y] : {std::pair{275, 5}, {5, 195}, {545, 605}, {275, 795}}) EXPECT_TRUE(black(colour(tall.pixel(x, y)))) << y;
  for (auto [x, y] : {std::pair{5, 205}, {545, 595}}) EXPECT_TRUE(is_blue(colour(tall.pixel(x, y)))) << y;
  // The dial sits in the middle of either: its hour marks at 3 and 9 o'clock.
  const Placement pw(wide), pt(tall);
  for (const double angle : {90.0, 270.0}) {
    EXPECT_TRUE(near(wide, pw.polar(angle, 152), bright));
    EXPECT_TRUE(near(tall, pt.polar(angle, 152), bright));
  }
}

}  // namespace
