#pragma once
// Reading the embedded clock's frames back: where the stage and the dial's points land in a
// view, colour tests, and a shot of the clock at a fixed time of day through a clock view.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "tools/clock-movie/clock_design.hpp"
#include "tools/clock-shot/shot.hpp"

namespace tessavane_test {

namespace design = clock_movie::design;
using platform::window::Frame;
using tessavane_core::ClockSettings;

constexpr uint32_t at(uint32_t h, uint32_t m, uint32_t s) { return h * 3600 + m * 60 + s; }

struct Rgb8 {
  int r, g, b;
};
inline Rgb8 colour(uint32_t rgba) {
  return {static_cast<int>(rgba >> 24), static_cast<int>((rgba >> 16) & 0xff), static_cast<int>((rgba >> 8) & 0xff)};
}
inline bool bright(Rgb8 c) { return std::min({c.r, c.g, c.b}) >= 200; }
inline bool red(Rgb8 c) { return c.r >= 200 && c.r - c.g >= 60 && c.r - c.b >= 60; }
inline bool black(Rgb8 c) { return c.r <= 3 && c.g <= 3 && c.b <= 3; }
inline int brightness(Rgb8 c) { return c.r + c.g + c.b; }

// Where the stage shows in a view: scaled to fit with its aspect kept, centred.
struct Placement {
  double scale, x, y;
  explicit Placement(const Frame& f) {
    scale = std::min(f.width / double(design::kStageWidth), f.height / double(design::kStageHeight));
    x = (f.width - design::kStageWidth * scale) / 2;
    y = (f.height - design::kStageHeight * scale) / 2;
  }
  // The view pixel of a stage point `radius` from the dial's centre, `degrees` clockwise from 12.
  std::pair<int, int> polar(double degrees, double radius) const {
    const double a = degrees * std::numbers::pi / 180;
    return {static_cast<int>(x + (design::kCentreX + radius * std::sin(a)) * scale),
            static_cast<int>(y + (design::kCentreY - radius * std::cos(a)) * scale)};
  }
  std::pair<int, int> stage(double sx, double sy) const {
    return {static_cast<int>(x + sx * scale), static_cast<int>(y + sy * scale)};
  }
};

// True when a pixel within two pixels of (x, y) satisfies the test.
inline bool near(const Frame& f, std::pair<int, int> p, const std::function<bool(Rgb8)>& test) {
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      const int x = p.first + dx, y = p.second + dy;
      if (x >= 0 && y >= 0 && x < int(f.width) && y < int(f.height) && test(colour(f.pixel(x, y)))) return true;
    }
  }
  return false;
}

inline Frame shot(uint32_t seconds_of_day, uint32_t width, uint32_t height, ClockSettings settings = {}) {
  auto frame = clock_shot::take_shot({.seconds_of_day = seconds_of_day, .width = width, .height = height, .settings = settings});
  EXPECT_TRUE(frame) << frame.error();
  return frame ? *frame : Frame{};
}

}  // namespace tessavane_test
