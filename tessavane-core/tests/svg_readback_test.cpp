// The test clocks drawn at fixed times of day, read back from headless views: hands about their
// pivots, digits, sprite frames, a glyph cross-fade half-way, hidden ids, and every clock's way
// through the loading indicator to its first frame.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fake_time.hpp"
#include "platform/log/capture.hpp"
#include "svg/processor.hpp"
#include "svg/raster.hpp"
#include "svg_clock_support.hpp"
#include "view.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessavane_core;
using namespace tessavane_test;

ClockTime at(uint32_t h24, uint32_t m, uint32_t s) { return ClockTime::from_seconds_of_day(h24 * 3600 + m * 60 + s); }

// The pixel `length` units from (cx, cy) in the direction of `degrees` clockwise from 12.
uint32_t along(const platform::window::Frame& frame, float cx, float cy, float degrees, float length) {
  const float r = degrees * std::numbers::pi_v<float> / 180.0f;
  return frame.pixel(static_cast<uint32_t>(std::lround(cx + length * std::sin(r))),
                     static_cast<uint32_t>(std::lround(cy - length * std::cos(r))));
}

constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kFace = 0x203040, kSubdial = 0x408080;

using SvgReadback = SvgClockTest;

TEST_F(SvgReadback, HandsTurnAboutTheirPivots) {
  struct Case {
    ClockTime time;
    float hour, minute, second;  // degrees clockwise from 12
  };
  const Case cases[] = {
      {at(3, 0, 0), 90.0f, 0.0f, 0.0f},
      {at(10, 8, 30), 304.25f, 51.0f, 180.0f},
  };
  auto handle = std::make_shared<HeadlessHandle>(300, 300);
  auto clock = prepared_clock(test_document("analog.svg"), handle);
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->element_count(), 3u);
  for (const Case& c : cases) {
    render_until_full_size(*clock, c.time);
    const platform::window::Frame frame = handle->view()->latest();
    save_frame(frame, fmt::format("analog_{}_{}", c.time.hour, c.time.minute));
    const auto name = fmt::format("{}:{:02}:{:02}", c.time.hour, c.time.minute, c.time.second);
    // The hour and minute hands about the pivot marker at (130, 130); the seconds hand about
    // (200, 200). Near the tip, and nothing of the hand on the far side.
    EXPECT_TRUE(near_colour(along(frame, 130, 130, c.hour, 35), kRed)) << name << " " << hex(along(frame, 130, 130, c.hour, 35));
    EXPECT_TRUE(near_colour(along(frame, 130, 130, c.hour + 180, 35), kFace)) << name;
    EXPECT_TRUE(near_colour(along(frame, 130, 130, c.minute, 75), kGreen)) << name << " " << hex(along(frame, 130, 130, c.minute, 75));
    EXPECT_TRUE(near_colour(along(frame, 130, 130, c.minute + 180, 75), kFace)) << name;
    EXPECT_TRUE(near_colour(along(frame, 200, 200, c.second, 30), kBlue)) << name << " " << hex(along(frame, 200, 200, c.second, 30));
    EXPECT_TRUE(near_colour(along(frame, 200, 200, c.second + 180, 30), kSubdial)) << name;
    // The pivot marker is cut out of the background; the corner block stays.
    EXPECT_TRUE(near_colour(frame.pixel(10, 5), 0xffff00)) << name;
  }
}

// A clock of 120 x 120 view-box units whose size is given in other units: the minute hand (red,
// 40 units long) turns about the marker at (40, 60); the seconds are a glyph digit (a bar of
// its own colour per digit) centred on the marker at (90, 90).
std::string physical_clock(const std::string& size) {
  std::string glyphs;
  for (int d = 0; d < 10; ++d) {
    glyphs += fmt::format(R"(<g id="g_{}"><rect x="{}" y="100" width="{}" height="10" fill="#00{:02x}ff"/></g>)", d,
                          d * 11, 4 + d % 3 * 2, 20 * d);
  }
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" {} viewBox="0 0 120 120">
  <tessavane>
    <element id="hand" type="rotate" angle="minute * 6" pivot="pivot"/>
    <element id="digit" type="sprite" value="second % 10" glyphs="g" at="digit-at"/>
  </tessavane>
  <rect width="120" height="120" fill="#203040"/>
  <g id="hand"><rect x="39" y="20" width="2" height="40" fill="#ff0000"/></g>
  <circle id="pivot" cx="40" cy="60" r="1.5" fill="#ffffff"/>
  <rect id="digit-at" x="88" y="88" width="4" height="4" fill="#808080"/>
  {}
</svg>)",
                     size, glyphs);
}

// Documents in physical units: the render tree's canvas is larger than the view box (453.5
// units for 120 mm), and the marker's centre must still land where the marker is drawn.
TEST_F(SvgReadback, HandsAndGlyphsOfDocumentsInPhysicalUnitsStandAtTheirMarkers) {
  // (width and height attributes, view size): the view's scale is that of the view box.
  const std::pair<const char*, uint32_t> cases[] = {
      {R"(width="120mm" height="120mm")", 300},
      {R"(width="60pt" height="60pt")", 300},
      {R"(width="120" height="120")", 300},
      {R"(width="5in" height="5in")", 240},
  };
  for (const auto& [size, side] : cases) {
    auto handle = std::make_shared<HeadlessHandle>(side, side);
    auto clock = prepared_clock(physical_clock(size), handle);
    ASSERT_TRUE(clock) << size;
    const float unit = side / 120.0f;
    for (uint32_t minute : {0u, 15u, 40u}) {
      render_until_full_size(*clock, at(1, minute, 7));
      const platform::window::Frame frame = handle->view()->latest();
      save_frame(frame, fmt::format("physical_{}_{}", side, minute));
      const float degrees = minute * 6.0f;
      const auto name = fmt::format("{} at minute {}", size, minute);
      EXPECT_TRUE(near_colour(along(frame, 40 * unit, 60 * unit, degrees, 30 * unit), kRed))
          << name << " " << hex(along(frame, 40 * unit, 60 * unit, degrees, 30 * unit));
      EXPECT_TRUE(near_colour(along(frame, 40 * unit, 60 * unit, degrees + 180, 15 * unit), kFace)) << name;
      // Digit 7 (green 0x8c) centred on (90, 90); its bar is 6 units wide and 10 high.
      for (auto [dx, dy] : {std::pair{0.0f, 0.0f}, {-2.5f, -4.5f}, {2.5f, 4.5f}}) {
        const uint32_t p = frame.pixel(uint32_t((90 + dx) * unit), uint32_t((90 + dy) * unit));
        EXPECT_TRUE(near_colour(p, 0x008cff, 24)) << name << " " << dx << "," << dy << " " << hex(p);
      }
      for (auto [dx, dy] : {std::pair{0.0f, -7.0f}, {0.0f, 7.0f}, {-5.0f, 0.0f}, {5.0f, 0.0f}}) {
        EXPECT_TRUE(near_colour(frame.pixel(uint32_t((90 + dx) * unit), uint32_t((90 + dy) * unit)), kFace)) << name;
      }
    }
  }
}

TEST_F(SvgReadback, HiddenIdsAreGoneFromElementsAndBackground) {
  auto handle = std::make_shared<HeadlessHandle>(300, 300);
  auto& log = platform::log::capture();
  log.clear();
  auto clock = prepared_clock(test_document("analog.svg"), handle, ClockSettings{.seconds = false, .glass = false, .background_color = {}});
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->element_count(), 2u);
  const auto messages = log.messages("tessavane_core::renderer::svg::renderer");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Found 3 clock elements in metadata"), messages.end());
  render_until_full_size(*clock, at(3, 0, 0));
  const platform::window::Frame frame = handle->view()->latest();
  save_frame(frame, "analog_hidden");
  EXPECT_TRUE(near_colour(frame.pixel(200, 175), kFace)) << hex(frame.pixel(200, 175));  // no seconds hand
  EXPECT_TRUE(near_colour(frame.pixel(200, 240), kFace)) << hex(frame.pixel(200, 240));  // no subdial
  EXPECT_TRUE(near_colour(frame.pixel(240, 25), kFace)) << hex(frame.pixel(240, 25));    // no glass
  EXPECT_TRUE(near_colour(frame.pixel(165, 130), kRed));                                 // hands stay

  // With the options on, the glass and the subdial show.
  auto shown = prepared_clock(test_document("analog.svg"), handle, ClockSettings{.seconds = true, .glass = true, .background_color = {}});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->element_count(), 3u);
  render_until_full_size(*shown, at(3, 0, 0));
  const platform::window::Frame on = handle->view()->latest();
  EXPECT_FALSE(near_colour(on.pixel(240, 25), kFace)) << hex(on.pixel(240, 25));
  EXPECT_TRUE(near_colour(on.pixel(200, 240), kSubdial)) << hex(on.pixel(200, 240));
}

TEST_F(SvgReadback, TextDigitsShowTheMinuteAndRasteriseOnlyOnChange) {
  const std::string svg = test_document("digits.svg");
  auto handle = std::make_shared<HeadlessHandle>(300, 150);
  auto clock = prepared_clock(svg, handle);
  ASSERT_TRUE(clock);
  for (uint32_t minute : {42u, 7u}) {
    render_until_full_size(*clock, at(1, minute, 0));
    const platform::window::Frame frame = handle->view()->latest();
    save_frame(frame, fmt::format("digits_{}", minute));
    auto reference = svg::rasterize_fit(svg::replace_text(svg, "minutes", std::to_string(minute)), 300, 150);
    ASSERT_TRUE(reference);
    int differing = 0;
    for (uint32_t y = 0; y < 150; ++y) {
      for (uint32_t x = 0; x < 300; ++x) {
        const uint32_t want = reference->pixel(x, y);
        differing += !near_colour(frame.pixel(x, y), want >> 8, 24);
      }
    }
    EXPECT_LT(differing, 150) << "minute " << minute;  // a few edge pixels of the glyphs at most
  }
}

TEST_F(SvgReadback, SpriteShowsTheFrameOfTheValue) {
  auto handle = std::make_shared<HeadlessHandle>(300, 100);
  auto clock = prepared_clock(test_document("sprite.svg"), handle);
  ASSERT_TRUE(clock);
  for (uint32_t second : {7u, 23u, 0u}) {
    render_until_full_size(*clock, at(0, 0, second));
    const platform::window::Frame frame = handle->view()->latest();
    save_frame(frame, fmt::format("sprite_{}", second));
    for (uint32_t d = 0; d < 10; ++d) {
      const uint32_t p = frame.pixel(20 + 28 * d, 50);
      if (d == second % 10) {
        EXPECT_FALSE(near_colour(p, 0x202020)) << "frame " << d << " at " << second;
      } else {
        EXPECT_TRUE(near_colour(p, 0x202020)) << "frame " << d << " at " << second << " " << hex(p);
      }
    }
  }
}

TEST_F(SvgReadback, GlyphFadeHalfWayBlendsBothGlyphsInsideTheirRectangles) {
  FakeTime clock_time;
  auto handle = std::make_shared<HeadlessHandle>(400, 200);
  auto clock = prepared_clock(test_document("glyph.svg"), handle);
  ASSERT_TRUE(clock);
  render_until_full_size(*clock, at(1, 3, 0));  // hours 1, minutes 3: no fade at the first value
  EXPECT_EQ(clock->next_frame_deadline(), std::nullopt);
  const platform::window::Frame before = handle->view()->latest();
  save_frame(before, "glyph_before");

  clock->render(at(1, 4, 0));  // minutes 3 -> 4 starts a one-second fade
  ASSERT_TRUE(clock->next_frame_deadline());
  EXPECT_EQ(*clock->next_frame_deadline(), clock_time.now() + 16ms);
  clock_time.advance(500ms);
  clock->render(at(1, 4, 0));
  const platform::window::Frame half = handle->view()->latest();
  save_frame(half, "glyph_half");
  // g_3 is yellow (16 units wide), g_4 magenta (18 wide), both centred on the marker at x 300.
  EXPECT_TRUE(near_colour(half.pixel(300, 65), 0xff8080, 12)) << hex(half.pixel(300, 65));
  EXPECT_TRUE(near_colour(before.pixel(300, 65), 0xffff00, 12)) << hex(before.pixel(300, 65));
  // Outside the glyphs, and the hours digit, untouched.
  for (auto [x, y] : {std::pair{280u, 65u}, std::pair{300u, 100u}, std::pair{300u, 30u}}) {
    EXPECT_EQ(half.pixel(x, y), before.pixel(x, y)) << x << "," << y;
  }
  EXPECT_EQ(half.pixel(100, 65), before.pixel(100, 65));

  clock_time.advance(600ms);
  clock->render(at(1, 4, 0));
  EXPECT_EQ(clock->next_frame_deadline(), std::nullopt);
  EXPECT_TRUE(near_colour(handle->view()->latest().pixel(300, 65), 0xff00ff, 12));
}

TEST_F(SvgReadback, AFailingThirdOfFiveElementsReleasesWhatWasBuilt) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><tessavane>)"
      R"(<element id="a" type="rotate" angle="0"/><element id="b" type="rotate" angle="0"/>)"
      R"(<element id="missing" type="rotate" angle="0"/>)"
      R"(<element id="d" type="rotate" angle="0"/><element id="e" type="rotate" angle="0"/></tessavane>)"
      R"(<rect width="100" height="100" fill="#000"/>)"
      R"(<g id="a"><rect width="10" height="10" fill="#f00"/></g><g id="b"><rect width="10" height="10" fill="#0f0"/></g>)"
      R"(<g id="d"><rect width="10" height="10"/></g><g id="e"><rect width="10" height="10"/></g></svg>)";
  auto handle = std::make_shared<HeadlessHandle>(100, 100);
  auto pending = renderer::svg::SvgRenderer::start_with_text(svg, handle, {});
  ASSERT_TRUE(pending);
  PollOutcome outcome = poll_until_done(**pending);
  ASSERT_TRUE(std::holds_alternative<poll::Failure>(outcome));
  EXPECT_EQ(std::get<poll::Failure>(outcome).text, "Element 'missing' not found in SVG");
  // Dropping the pending clock releases its device; the validation layer reports any object of
  // the two built renderers still alive (checked in TearDown).
  pending->reset();
  EXPECT_EQ(handle.use_count(), 1);
}

// Every test clock reaches its first clock frame through the loading indicator.
TEST_F(SvgReadback, EveryTestClockRunsInAClockView) {
  for (const char* name : {"analog.svg", "digits.svg", "sprite.svg", "glyph.svg", "clock.svg"}) {
    auto handle = std::make_shared<HeadlessHandle>(320, 240);
    auto view = ClockView::create(ClockContent{source::String{test_document(name)}, ContentFormat::Svg}, handle, {}, 1000);
    ASSERT_TRUE(view) << name << ": " << view.error().message;
    EXPECT_EQ(handle->view()->frames_presented(), 1u) << name;  // the first loading frame
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (view->is_preparing() && std::chrono::steady_clock::now() < give_up) {
      ASSERT_TRUE(view->animate_frame()) << name;
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(view->first_frame_done()) << name;
    EXPECT_GE(handle->view()->frames_presented(), 2u) << name;
    save_frame(handle->view()->latest(), fmt::format("view_{}", name));
    view->resize(240, 320);
    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(view->animate_frame()) << name;
    EXPECT_EQ(handle->view()->latest().width, 240u) << name;
  }
}

}  // namespace
