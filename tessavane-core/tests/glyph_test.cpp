// Glyph digits: placement, quads, the fade and the glyph sets shared within a pass.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "element_fixture.hpp"
#include "fake_time.hpp"
#include "metadata/parser.hpp"
#include "renderer/svg/element/glyph.hpp"

namespace {

using namespace tessavane_core;
using namespace tessavane_core::renderer::svg::element;
using namespace tessavane_test;
using namespace std::chrono_literals;
using metadata::FadeDuration;

// Width and height come back as the last argument, unscaled, while x and y follow the traced sums,
// with the marker box 95..101 by 45..55 giving its middle (98, 50).
TEST(GlyphPlacement, CentresTheVisibleGlyphOnTheMarker) {
  // x = 2 x (94 + (100 - 98)) = 192, y = 2 x (40 + (50 - 50)) + 60 = 140.
  const GlyphRect r = place_glyph(2.0f, {0.0f, 60.0f}, 50.0f, {100.0f, 50.0f}, {95.0f, 45.0f, 101.0f, 55.0f},
                                  {94.0f, 40.0f}, {14, 30});
  EXPECT_EQ(r, (GlyphRect{.x = 192, .y = 140, .width = 14, .height = 30}));
}

// 10.5 goes to 11 and -10.5 to -11 rather than to the even neighbour, and 2.4 goes down to 2. NaN
// becomes 0, and sums beyond the int32 range stop at its limits instead of wrapping.
TEST(GlyphPlacement, RoundsHalvesAwayFromZeroAndSaturates) {
  struct Case {
    float origin_x, offset_x;
    int32_t x;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{10.0f, 0.5f, 11}, Case{-10.0f, -0.5f, -11}, Case{2.0f, 0.4f, 2}, Case{nan, 0.0f, 0},
                        Case{1e10f, 0.0f, std::numeric_limits<int32_t>::max()},
                        Case{-1e10f, 0.0f, std::numeric_limits<int32_t>::min()}}) {
    // With scale 1 and a zero marker box and position, x reduces to origin_x plus offset_x, so
    // each case tests only the conversion to int32.
    const GlyphRect r = place_glyph(1.0f, {c.offset_x, 0.0f}, 0.0f, {0.0f, 0.0f}, {0, 0, 0, 0}, {c.origin_x, 0.0f}, {1, 1});
    EXPECT_EQ(r.x, c.x) << c.origin_x << " + " << c.offset_x;
  }
}

// On the 40 x 80 target, x 10 maps to 10 / 40 x 2 - 1 = -0.5 and 30 to 0.5, while y 20 maps to 1 -
// 20 / 80 x 2 = 0.5 and 60 to -0.5. Pixel y grows down while clip y grows up, and each vertex is
// x, y, z, u, v with v = 1 on the bottom edge.
TEST(GlyphQuad, PixelRectangleInClipSpace) {
  const auto q = rect_quad(10, 20, 30, 60, {40, 80});
  const std::array<float, 20> want = {-0.5f, -0.5f, 0, 0, 1,  //
                                      0.5f,  -0.5f, 0, 1, 1,  //
                                      0.5f,  0.5f,  0, 1, 0,  //
                                      -0.5f, 0.5f,  0, 0, 0};
  EXPECT_EQ(q, want);
}

// Progress is elapsed over duration, clamped to 0..1. 150 of 300 gives 0.5, 301 stops at 1 and
// negative time at 0, and a zero duration counts as finished.
TEST(GlyphFade, Progress) {
  EXPECT_FLOAT_EQ(fade_progress(150ms, FadeDuration(300)), 0.5f);
  EXPECT_FLOAT_EQ(fade_progress(0ms, FadeDuration(300)), 0.0f);
  EXPECT_FLOAT_EQ(fade_progress(301ms, FadeDuration(300)), 1.0f);
  EXPECT_FLOAT_EQ(fade_progress(0ms, FadeDuration(0)), 1.0f);  // 0 / 0
  EXPECT_FLOAT_EQ(fade_progress(5ms, FadeDuration(0)), 1.0f);
  EXPECT_FLOAT_EQ(fade_progress(-5ms, FadeDuration(300)), 0.0f);
}

// A 200 x 100 document: ten glyphs of growing width (each one colour; digit 1 narrow, digit 8
// wide, digit 4 lower), and two markers.
constexpr const char* kGlyphs = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
  <rect id="left" x="48" y="48" width="4" height="4" fill="#808080"/>
  <rect id="right" x="148" y="48" width="4" height="4" fill="#808080"/>
  <g id="g_0"><rect x="0" y="60" width="10" height="20" fill="#ff0000"/></g>
  <g id="g_1"><rect x="20" y="60" width="4" height="20" fill="#00ff00"/></g>
  <g id="g_2"><rect x="30" y="60" width="10" height="20" fill="#0000ff"/></g>
  <g id="g_3"><rect x="50" y="60" width="10" height="20" fill="#ffff00"/></g>
  <g id="g_4"><rect x="70" y="70" width="10" height="20" fill="#ff00ff"/></g>
  <g id="g_5"><rect x="90" y="60" width="10" height="20" fill="#00ffff"/></g>
  <g id="g_6"><rect x="110" y="60" width="10" height="20" fill="#ffffff"/></g>
  <g id="g_7"><rect x="130" y="60" width="10" height="20" fill="#ff8000"/></g>
  <g id="g_8"><rect x="150" y="60" width="20" height="20" fill="#8000ff"/></g>
  <g id="g_9"><rect x="180" y="60" width="10" height="20" fill="#808000"/></g>
</svg>)svg";

// The glyphs are the groups named prefix_digit, here g_0 to g_9 in kGlyphs, and the value is the
// parsed formula.
metadata::ClockElement glyph_element(std::string id, std::string value, std::string prefix, metadata::Point at,
                                     std::optional<FadeDuration> fade) {
  return {.id = std::move(id),
          .transform = metadata::transform::Sprite{
              metadata::parse_value_expr(value),
              metadata::GlyphPlacement{.prefix = std::move(prefix), .marker = "m", .position = at, .fade = fade}}};
}

class Glyphs : public ElementGpu {
 protected:
  // Every renderer made here shows the `second` field of the time it is given, which is why draws
  // and updates pass {.second = digit}.
  std::unique_ptr<GlyphRenderer> make(std::string id, std::optional<FadeDuration> fade, metadata::Point at = {50, 50},
                                      std::string prefix = "g") {
    auto made = GlyphRenderer::create(glyph_element(std::move(id), "second", std::move(prefix), at, fade));
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }
  // Installed as the time source for each test's life, so fade progress moves only when the test
  // calls clock.advance.
  FakeTime clock;
};

TEST_F(Glyphs, TwoRenderersWithOnePrefixShareOneSet) {
  auto doc = Document::parse(kGlyphs);
  auto hours = make("hours", FadeDuration(300), {50, 50});
  auto minutes = make("minutes", std::nullopt, {150, 50});
  const PrepareContext ctx = context(*doc, 200, 100);
  ASSERT_TRUE(hours->prepare(ctx));
  ASSERT_TRUE(minutes->prepare(ctx));
  // Both renderers use prefix g, so the second prepare finds the first one's set in the document's
  // cache instead of building another.
  EXPECT_EQ(doc->cache.size(), 1u);
  ASSERT_TRUE(hours->glyph_set());
  EXPECT_EQ(hours->glyph_set(), minutes->glyph_set());
  const GlyphSet& set = *hours->glyph_set();
  ASSERT_EQ(set.glyphs.size(), 10u);
  // One bind group per ordered pair of digits, at from x 10 + to: index 27 is the fade from 2 to
  // 7, and 55 is the fade from 5 to itself.
  ASSERT_EQ(set.fade_bind_groups.size(), 100u);
  EXPECT_EQ(set.glyphs[3].texture.texture.label(), "Glyph g 3 Texture");
  EXPECT_EQ(set.fade_bind_groups[27].label(), "g Fade 2 to 7");
  EXPECT_EQ(set.fade_bind_groups[55].label(), "g Fade 5 to 5");
  EXPECT_FLOAT_EQ(set.vertical_centre, 75.0f);  // tops 60 (70 for digit 4), bottoms 80 (90)
  EXPECT_FLOAT_EQ(set.scale, 1.0f);
  // A narrow and a wide glyph share the marker's middle.
  const auto middle_x = [](const GlyphRect& r) { return r.x + static_cast<int32_t>(r.width) / 2; };
  // Digit 1 is 4 units wide and digit 8 is 20, yet both middles land on the marker x of 50, and
  // the minutes renderer's land on 150.
  EXPECT_EQ(middle_x(hours->rects()[1]), 50);
  EXPECT_EQ(middle_x(hours->rects()[8]), 50);
  EXPECT_EQ(middle_x(minutes->rects()[8]), 150);
  EXPECT_EQ(hours->rects()[1].y, hours->rects()[8].y);
}

TEST_F(Glyphs, GlyphsStandAtTheirMarkersAndFadeHalfway) {
  auto doc = Document::parse(kGlyphs);
  auto hours = make("hours", FadeDuration(300), {50, 50});
  // At 400 x 200 the scale doubles, so glyph 3's 10 x 20 units become 20 x 40 pixels.
  ASSERT_TRUE(hours->prepare(context(*doc, 400, 200)));
  const Frame three = draw({hours.get()}, {.second = 3}, 400, 200, {100, 50});
  three.dump("glyph-3");
  // Glyph 3 is 20 x 40 pixels, its middle on the marker (100, 100) and the set's vertical
  // middle (75 units, 150 pixels from the glyphs' 120) on it: rows 70 to 110.
  EXPECT_FALSE(hours->is_animating());
  // Glyph 3 fills columns 90 to 109 around x 100, so 95 is inside and 89 is just left of it; row
  // 111 is below it.
  EXPECT_EQ(three.at(95, 75), (std::array<int, 4>{255, 255, 0, 255}));
  EXPECT_EQ(three.at(89, 75), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(three.at(95, 111), (std::array<int, 4>{0, 0, 0, 255}));

  // The change to 8 starts the fade, but with no time passed the frame still shows only the yellow
  // 3.
  const Frame start = draw({hours.get()}, {.second = 8}, 400, 200, {100, 50});
  EXPECT_TRUE(hours->is_animating());
  clock.advance(150ms);
  const Frame half = draw({hours.get()}, {.second = 8}, 400, 200, {100, 50});
  half.dump("glyph-3-to-8");
  EXPECT_FLOAT_EQ(hours->last_progress(), 0.5f);
  EXPECT_EQ(start.at(95, 75), (std::array<int, 4>{255, 255, 0, 255}));
  // Inside both: half yellow, half purple; inside the wide eight only: half purple over
  // nothing; outside both the layer below stays.
  const auto both = half.at(95, 75);
  // Yellow 255, 255, 0 and purple 128, 0, 255 mixed half and half give about 191, 127, 127.
  EXPECT_NEAR(both[0], (255 + 128) / 2, 2);
  EXPECT_NEAR(both[1], 255 / 2, 2);
  EXPECT_NEAR(both[2], 255 / 2, 2);
  // Glyph 8 is 40 pixels wide, columns 80 to 119, so x 85 is inside it but left of glyph 3. Half
  // of purple over black is about 64, 0, 128.
  const auto eight_only = half.at(85, 75);
  EXPECT_NEAR(eight_only[0], 64, 2);
  EXPECT_NEAR(eight_only[2], 128, 2);
  EXPECT_EQ(half.at(70, 75), (std::array<int, 4>{0, 0, 0, 255}));
  // Row 120 is below both glyphs, whose rows end before 110 at this scale.
  EXPECT_EQ(half.at(95, 120), (std::array<int, 4>{0, 0, 0, 255}));

  // This makes 300 ms, the whole fade, so the renderer stops animating and shows pure purple even
  // where only the 8 covers.
  clock.advance(150ms);
  const Frame done = draw({hours.get()}, {.second = 8}, 400, 200, {100, 50});
  EXPECT_FALSE(hours->is_animating());
  EXPECT_EQ(done.at(95, 75), (std::array<int, 4>{128, 0, 255, 255}));
  EXPECT_EQ(done.at(85, 75), (std::array<int, 4>{128, 0, 255, 255}));
}

TEST_F(Glyphs, FadeStates) {
  auto doc = Document::parse(kGlyphs);
  auto r = make("hours", FadeDuration(300));
  ASSERT_TRUE(r->prepare(context(*doc, 200, 100)));
  // update alone, without a draw, moves the digit and the fade state.
  const auto update = [&](uint32_t digit) { r->update(*queue, {.second = digit}, 100, 50); };

  update(3);  // the first value never fades in
  EXPECT_EQ(r->current_digit(), 3u);
  EXPECT_FALSE(r->is_animating());
  update(4);
  EXPECT_TRUE(r->is_animating());
  EXPECT_EQ(r->fade_from(), 3u);
  EXPECT_FLOAT_EQ(r->last_progress(), 0.0f);
  clock.advance(100ms);
  update(5);  // restarts from the digit shown so far
  EXPECT_EQ(r->fade_from(), 4u);
  EXPECT_EQ(r->current_digit(), 5u);
  EXPECT_FLOAT_EQ(r->last_progress(), 0.0f);
  // 299 ms into the restarted 300 ms fade it is still animating; the next 1 ms reaches the full
  // duration and ends it.
  clock.advance(299ms);
  update(5);
  EXPECT_TRUE(r->is_animating());
  clock.advance(1ms);
  update(5);
  EXPECT_FALSE(r->is_animating());

  update(6);
  EXPECT_TRUE(r->is_animating());
  ASSERT_TRUE(r->prepare(context(*doc, 400, 200)));  // a resize ends the fade
  EXPECT_FALSE(r->is_animating());
  EXPECT_EQ(r->current_digit(), 6u);
}

TEST_F(Glyphs, FadeOfZeroShowsTheNewDigitForOneFrame) {
  auto doc = Document::parse(kGlyphs);
  auto r = make("hours", FadeDuration(0));
  ASSERT_TRUE(r->prepare(context(*doc, 200, 100)));
  draw({r.get()}, {.second = 3}, 200, 100, {100, 50});
  // With zero duration, the change frame already has progress 1 and shows the 8 fully, yet still
  // counts as animating until the next update.
  const Frame change = draw({r.get()}, {.second = 8}, 200, 100, {100, 50});
  EXPECT_TRUE(r->is_animating());
  EXPECT_FLOAT_EQ(r->last_progress(), 1.0f);
  // At scale 1, glyph 8 spans columns 40 to 59, and its rows start at 35 because the set's centre
  // 75 sits on the marker's 50, so (47, 40) is inside.
  EXPECT_EQ(change.at(47, 40), (std::array<int, 4>{128, 0, 255, 255}));
  r->update(*queue, {.second = 8}, 100, 50);
  EXPECT_FALSE(r->is_animating());
}

TEST_F(Glyphs, WithoutFadeDigitsSwitchAtOnce) {
  auto doc = Document::parse(kGlyphs);
  auto r = make("hours", std::nullopt);
  ASSERT_TRUE(r->prepare(context(*doc, 200, 100)));
  draw({r.get()}, {.second = 3}, 200, 100, {100, 50});
  const Frame eight = draw({r.get()}, {.second = 8}, 200, 100, {100, 50});
  EXPECT_FALSE(r->is_animating());
  // x 42 is inside glyph 8 (40 to 59) but outside glyph 3 (45 to 54), so pure purple here shows no
  // trace of the 3.
  EXPECT_EQ(eight.at(42, 40), (std::array<int, 4>{128, 0, 255, 255}));
}

TEST_F(Glyphs, ValuesAreClampedToDigits) {
  auto doc = Document::parse(kGlyphs);
  struct Case {
    const char* formula;
    uint32_t digit;
  };
  // Values above 9 stop at 9 and negatives at 0, NaN from 0 / 0 becomes 0, and fractions are cut
  // toward zero, so 3.99 shows 3.
  for (const Case& c : {Case{"12.7", 9}, Case{"-1", 0}, Case{"0 / 0", 0}, Case{"3.99", 3}}) {
    auto made = GlyphRenderer::create(glyph_element("e", c.formula, "g", {1, 1}, std::nullopt));
    ASSERT_TRUE(made);
    (*made)->update(*queue, {}, 1, 1);
    EXPECT_EQ((*made)->current_digit(), c.digit) << c.formula;
  }
}

TEST_F(Glyphs, AMissingGlyphFailsThePassAndEntersNoSet) {
  std::string text = kGlyphs;
  // Erases from the start of the g_7 line up to the start of the g_8 line, removing exactly the
  // g_7 group.
  text.erase(text.find("  <g id=\"g_7\">"), text.find("  <g id=\"g_8\">") - text.find("  <g id=\"g_7\">"));
  auto doc = Document::parse(text);
  auto first = make("hours", FadeDuration(300));
  auto second = make("minutes", FadeDuration(300));
  const PrepareContext ctx = context(*doc, 200, 100);
  for (GlyphRenderer* r : {first.get(), second.get()}) {
    auto result = r->prepare(ctx);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Element 'g_7' not found in SVG");
    EXPECT_FALSE(r->glyph_set());
  }
  // The failed pass stores no set, so the cache stays empty.
  EXPECT_EQ(doc->cache.size(), 0u);
}

}  // namespace
