// clock-shot: an SVG clock is shot once its full-size background is drawn, a clock that is not
// ready in time fails with a clear text, and --play runs the content on the shot's clock first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "svg/raster.hpp"
#include "tessavane-core/tests/svg_clock_support.hpp"
#include "tools/clock-movie/swf_writer.hpp"
#include "tools/clock-shot/shot.hpp"

namespace {

using namespace std::chrono_literals;
using platform::window::Frame;

std::filesystem::path test_document(const std::string& name) {
  const char* root = std::getenv("TESSAVANE_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "tessavane-core/tests/data" / name;
}

// Writes a frame as PNG into TESSAVANE_FRAME_DIR, when it is set, for a look.
void save_frame(const Frame& frame, const std::string& name) {
  if (const char* dir = std::getenv("TESSAVANE_FRAME_DIR")) {
    (void)clock_shot::write_png(frame, std::filesystem::path(dir) / (name + ".png"));
  }
}

// The document as the SVG rasteriser draws it fitted into width x height, centred on black as
// the clock letterboxes it.
Frame rasteriser_drawing(const std::string& svg, uint32_t width, uint32_t height) {
  Frame frame{.width = width, .height = height, .rgba = std::vector<uint8_t>(size_t{width} * height * 4, 0)};
  for (size_t i = 3; i < frame.rgba.size(); i += 4) frame.rgba[i] = 255;
  auto pixmap = tessavane_core::svg::rasterize_fit(svg, width, height);
  EXPECT_TRUE(pixmap) << (pixmap ? "" : pixmap.error());
  if (!pixmap) return frame;
  const uint32_t ox = (width - pixmap->width()) / 2, oy = (height - pixmap->height()) / 2;
  for (uint32_t y = 0; y < pixmap->height(); ++y) {
    for (uint32_t x = 0; x < pixmap->width(); ++x) {
      const uint32_t p = pixmap->pixel(x, y);  // premultiplied: over black it stays as it is
      uint8_t* out = &frame.rgba[(size_t{oy + y} * width + ox + x) * 4];
      out[0] = uint8_t(p >> 24), out[1] = uint8_t(p >> 16), out[2] = uint8_t(p >> 8);
    }
  }
  return frame;
}

// Pixels whose colour differs by more than `levels` in some channel.
size_t differing_pixels(const Frame& a, const Frame& b, int levels = 8) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  if (a.rgba.size() != b.rgba.size()) return SIZE_MAX;
  size_t count = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) {
      if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > levels) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// Every worker has ended and nothing reached the validation layer.
class Shot : public tessavane_test::SvgClockTest {};

TEST_F(Shot, SvgClockIsShotAtFullSize) {
  // A static document with fine lines and text: the one-third preview, scaled up, blurs them.
  constexpr uint32_t kWidth = 960, kHeight = 540;
  const auto path = test_document("clock.svg");
  auto frame = clock_shot::take_shot({.content = path, .width = kWidth, .height = kHeight});
  ASSERT_TRUE(frame) << frame.error();
  const Frame drawing = rasteriser_drawing(tessavane_test::test_document("clock.svg"), kWidth, kHeight);
  save_frame(*frame, "shot_clock_svg");
  save_frame(drawing, "shot_clock_svg_rasteriser");
  // Antialiasing and sampling leave a few edge pixels apart; the preview differs in thousands.
  EXPECT_LT(differing_pixels(*frame, drawing), size_t{kWidth} * kHeight / 400);
}

// The pixel `length` units from (cx, cy) towards `degrees` clockwise from 12.
uint32_t along(const Frame& frame, float cx, float cy, float degrees, float length) {
  const float r = degrees * std::numbers::pi_v<float> / 180.0f;
  return frame.pixel(static_cast<uint32_t>(std::lround(cx + length * std::sin(r))),
                     static_cast<uint32_t>(std::lround(cy - length * std::cos(r))));
}

bool is_blue(uint32_t pixel) { return (pixel >> 8 & 0xff) >= 200 && (pixel >> 24) <= 40 && (pixel >> 16 & 0xff) <= 40; }

TEST_F(Shot, PlayMovesTheTimeOfDayWithTheHostFrames) {
  // analog.svg's seconds hand (blue) turns about (200, 200). Ticks fall 5 ms after each second:
  // 2.5 s of play from hh:mm:30 draw 32 s last.
  struct Case {
    std::chrono::milliseconds play;
    float degrees;
  };
  for (const Case c : {Case{0ms, 180.0f}, Case{2500ms, 192.0f}}) {
    auto frame = clock_shot::take_shot({.content = test_document("analog.svg"),
                                        .seconds_of_day = 10 * 3600 + 8 * 60 + 30,
                                        .width = 300,
                                        .height = 300,
                                        .play = c.play});
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_TRUE(is_blue(along(*frame, 200, 200, c.degrees, 30))) << c.play.count();
    EXPECT_FALSE(is_blue(along(*frame, 200, 200, c.degrees + 12.0f, 30))) << c.play.count();
    EXPECT_FALSE(is_blue(along(*frame, 200, 200, c.degrees - 12.0f, 30))) << c.play.count();
  }
}

// A 200 x 100 movie at 10 frames a second on white: a red square 20 px wide that moves 5 px to
// the right on every frame, from x = 0 on frame 1.
std::filesystem::path moving_square_movie() {
  clock_movie::Movie movie({.version = 7, .stage = {0, 4000, 0, 2000}, .frame_rate = 10});
  movie.set_background_color({255, 255, 255});
  clock_movie::Shape square;
  square.fills = {clock_movie::FillStyle::solid({255, 0, 0, 255})};
  square.fill1(1).rectangle(0, 0, 400, 400);
  movie.define_shape(1, 3, square);
  movie.place_object2({.depth = 1, .character = 1, .matrix = clock_movie::Matrix::translation(0, 800)});
  movie.show_frame();
  for (int frame = 2; frame <= 30; ++frame) {
    movie.place_object2({.depth = 1, .move = true, .matrix = clock_movie::Matrix::translation((frame - 1) * 100, 800)});
    movie.show_frame();
  }
  const auto path = std::filesystem::path(::testing::TempDir()) / "moving_square.swf";
  const std::vector<uint8_t> bytes = movie.bytes();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// The left edge of the red square on the middle row of the square, or -1.
int square_left(const Frame& frame) {
  for (uint32_t x = 0; x < frame.width; ++x) {
    const uint32_t p = frame.pixel(x, 50);
    if ((p >> 24) >= 200 && (p >> 16 & 0xff) <= 60) return int(x);
  }
  return -1;
}

TEST_F(Shot, PlayRunsAMovieForThatLongAtTheHostFrameRate) {
  const auto movie = moving_square_movie();
  struct Case {
    std::chrono::milliseconds play;
    int left;  // frame 1 + play x 10 frames a second, 5 px a frame
  };
  for (const Case c : {Case{0ms, 0}, Case{1000ms, 50}, Case{2000ms, 100}}) {
    auto frame = clock_shot::take_shot({.content = movie, .width = 200, .height = 100, .play = c.play});
    ASSERT_TRUE(frame) << frame.error();
    save_frame(*frame, fmt::format("shot_movie_{}", c.play.count()));
    EXPECT_EQ(square_left(*frame), c.left) << c.play.count();
  }
}

TEST_F(Shot, AClockNotReadyInTimeFailsWithAClearText) {
  auto frame = clock_shot::take_shot(
      {.content = test_document("clock.svg"), .width = 1920, .height = 1080, .ready_timeout = 0ms});
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), "the clock was not prepared within 0 s");
}

TEST(ShotArguments, PlaySeconds) {
  EXPECT_EQ(clock_shot::parse_seconds("3"), 3000ms);
  EXPECT_EQ(clock_shot::parse_seconds("0"), 0ms);
  EXPECT_EQ(clock_shot::parse_seconds("0.25"), 250ms);
  EXPECT_EQ(clock_shot::parse_seconds("86400"), 86'400'000ms);
  for (const char* bad : {"", "-1", "+1", "3s", "1e3", "nan", "inf", "86401", " 3"}) {
    EXPECT_EQ(clock_shot::parse_seconds(bad), std::nullopt) << bad;
  }
}

}  // namespace
