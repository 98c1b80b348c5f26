// The hand, digit and sprite renderers, and the choice of renderer for a clock element.

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "element_fixture.hpp"
#include "metadata/parser.hpp"
#include "renderer/svg/element/digit.hpp"
#include "renderer/svg/element/element.hpp"
#include "renderer/svg/element/glyph.hpp"
#include "renderer/svg/element/hand.hpp"
#include "renderer/svg/element/sprite.hpp"

namespace {

using namespace tessavane_core;
using namespace tessavane_core::renderer::svg::element;
using namespace tessavane_test;
using metadata::ClockElement;
using metadata::parse_value_expr;

// The angle is a formula parsed from text. The pivot is optional, and the third Rotate field is
// left empty.
ClockElement rotate(std::string id, std::string angle, std::optional<metadata::Point> center = std::nullopt) {
  return {.id = std::move(id), .transform = metadata::transform::Rotate{parse_value_expr(angle), center, std::nullopt}};
}
ClockElement text(std::string id, std::string value) {
  return {.id = std::move(id), .transform = metadata::transform::Text{parse_value_expr(value)}};
}
ClockElement sprite(std::string id, std::string value, std::optional<metadata::GlyphPlacement> glyphs = std::nullopt) {
  return {.id = std::move(id), .transform = metadata::transform::Sprite{parse_value_expr(value), std::move(glyphs)}};
}

// A placement without a position stands for a marker that was not resolved;
// create_element_renderer refuses it, as tested below.
metadata::GlyphPlacement placed(std::string prefix, std::string marker, std::optional<metadata::Point> position) {
  return {.prefix = std::move(prefix), .marker = std::move(marker), .position = position, .fade = std::nullopt};
}

// Records a failure when the renderer is not an R.
template <typename R>
R& as(std::unique_ptr<ElementRenderer>& renderer) {
  auto* r = dynamic_cast<R*>(renderer.get());
  EXPECT_NE(r, nullptr);
  return *r;
}

// Rotate gives a hand on the dynamic pipeline, and Text gives a digit on the static one. Sprite
// gives a frame sprite, or a glyph renderer when glyphs are placed at a resolved position. An
// unresolved marker and a Visibility transform are refused with these messages.
TEST(CreateElementRenderer, PicksTheRendererByTransform) {
  auto hand = create_element_renderer(rotate("h", "0"));
  ASSERT_TRUE(hand);
  EXPECT_NE(dynamic_cast<HandRenderer*>(hand->get()), nullptr);
  EXPECT_TRUE((*hand)->uses_dynamic_pipeline());
  auto digit = create_element_renderer(text("d", "0"));
  ASSERT_TRUE(digit);
  EXPECT_NE(dynamic_cast<DigitRenderer*>(digit->get()), nullptr);
  EXPECT_FALSE((*digit)->uses_dynamic_pipeline());
  auto frames = create_element_renderer(sprite("s", "0"));
  ASSERT_TRUE(frames);
  EXPECT_NE(dynamic_cast<SpriteRenderer*>(frames->get()), nullptr);
  auto glyphs = create_element_renderer(
      sprite("s", "0", placed("g", "m", metadata::Point{1, 2})));
  ASSERT_TRUE(glyphs);
  EXPECT_NE(dynamic_cast<GlyphRenderer*>(glyphs->get()), nullptr);
  auto unresolved = create_element_renderer(sprite("s", "0", placed("g", "m", std::nullopt)));
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "Marker 'm' of element 's' was not resolved");
  auto blink = create_element_renderer(
      {.id = "blink", .transform = metadata::transform::Visibility{metadata::expr::TimeField{"second"}}});
  ASSERT_FALSE(blink);
  EXPECT_EQ(blink.error(), "Visibility transform not yet supported");
}

TEST(CreateElementRenderer, ConstructorsRefuseOtherTransforms) {
  const ClockElement t = text("d", "minute");
  // Each constructor names the transform it needs and appends the debug text of the one it was
  // given.
  const std::string shown = metadata::debug_text(t.transform);
  EXPECT_EQ(HandRenderer::create(t).error(), "HandRenderer requires Rotate transform, got " + shown);
  EXPECT_EQ(SpriteRenderer::create(t).error(), "SpriteRenderer requires Sprite transform, got " + shown);
  EXPECT_EQ(GlyphRenderer::create(t).error(), "GlyphRenderer requires Sprite transform with glyphs, got " + shown);
  const ClockElement r = rotate("h", "0");
  EXPECT_EQ(DigitRenderer::create(r).error(),
            "DigitRenderer requires Text transform, got " + metadata::debug_text(r.transform));
  // SpriteRenderer also accepts a Sprite transform that carries glyphs.
  EXPECT_TRUE(SpriteRenderer::create(
      sprite("s", "0", placed("g", "m", metadata::Point{1, 2}))));
}

TEST(HandTransform, PivotFromTheCentreOverTheFullViewBox) {
  struct Case {
    std::optional<metadata::Point> center;
    float hw, hh;
    float px, py;
  };
  // The pivot in m[16] and m[17] is a fraction of the full view box, whose size is twice the half
  // sizes. For example, (150, 75) with halves of 150 gives 150 / 300 = 0.5 and 75 / 300 = 0.25.
  // Without a centre the pivot is the middle, whatever the half sizes. m[18] carries the last
  // argument.
  for (const Case& c : {Case{metadata::Point{150, 150}, 150, 150, 0.5f, 0.5f},
                       Case{metadata::Point{150, 75}, 150, 150, 0.5f, 0.25f},
                       Case{std::nullopt, 150, 150, 0.5f, 0.5f}, Case{std::nullopt, 10, 400, 0.5f, 0.5f}}) {
    const auto m = hand_transform(0.0f, c.center, c.hw, c.hh, 2.0f);
    EXPECT_FLOAT_EQ(m[16], c.px);
    EXPECT_FLOAT_EQ(m[17], c.py);
    EXPECT_FLOAT_EQ(m[18], 2.0f);
    EXPECT_FLOAT_EQ(m[19], 0.0f);
  }
}

TEST(HandTransform, AnglesInDegreesClockwise) {
  const std::array<float, 20> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5f, 0.5f, 1, 0};
  EXPECT_EQ(hand_transform(0.0f, std::nullopt, 1, 1, 1.0f), identity);
  const auto m = hand_transform(90.0f, std::nullopt, 1, 1, 1.0f);
  // The angle is negated and converted to radians. cos(-π/2) in float is not exactly zero, so the
  // expected matrix uses the same float.
  const float c = std::cos(90.0f * -0.017453292f);
  EXPECT_NEAR(c, -4.37e-8f, 1e-9f);
  EXPECT_EQ((std::array<float, 8>{m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]}),
            (std::array<float, 8>{c, 1, 0, 0, -1, c, 0, 0}));
}

// A 200 x 100 document: an upright red hand about (50, 50), a digit's text, and ten green sprite
// frames, each a square at its own place.
constexpr const char* kClock = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
  <rect width="200" height="100" fill="#000040"/>
  <g id="hand"><rect x="48" y="10" width="4" height="40" fill="#ff0000"/></g>
  <g id="digit"><text x="150" y="90" font-family="sans-serif" font-size="30" fill="#ffff00">0</text></g>
  <g id="s_0"><rect x="100" y="0" width="10" height="10" fill="#00ff00"/></g>
  <g id="s_1"><rect x="110" y="0" width="10" height="10" fill="#00ff00"/></g>
  <g id="s_2"><rect x="120" y="0" width="10" height="10" fill="#00ff00"/></g>
  <g id="s_3"><rect x="130" y="0" width="10" height="10" fill="#00ff00"/></g>
  <g id="s_4"><rect x="140" y="0" width="10" height="10" fill="#00ff00"/></g>
  <g id="s_5"><rect x="150" y="0" width="10" height="10" fill="#00ff00"/></g>
  <g id="s_6"><rect x="160" y="0" width="10" height="10" fill="#00ff00"/></g>
  <g id="s_7"><rect x="170" y="0" width="10" height="10" fill="#00ff00"/></g>
  <g id="s_8"><rect x="180" y="0" width="10" height="10" fill="#00ff00"/></g>
  <g id="s_9"><rect x="190" y="0" width="10" height="10" fill="#00ff00"/></g>
</svg>)svg";

// RGBA values as Frame::at returns them.
constexpr std::array<int, 4> kBlack = {0, 0, 0, 255};
constexpr std::array<int, 4> kRed = {255, 0, 0, 255};
constexpr std::array<int, 4> kGreen = {0, 255, 0, 255};

class Elements : public ElementGpu {};

// The 200 x 100 document is fitted into a 400 x 200 canvas at scale 2. The 4 x 40 hand becomes 8 x
// 80 pixels, and its texture adds one pixel around it.
TEST_F(Elements, HandTurnsAboutItsPivot) {
  auto doc = Document::parse(kClock);
  auto made = create_element_renderer(rotate("hand", "minute * 6", metadata::Point{50, 50}));
  ASSERT_TRUE(made);
  ASSERT_TRUE((*made)->prepare(context(*doc, 400, 200)));
  HandRenderer& hand = as<HandRenderer>(*made);
  ASSERT_TRUE(hand.texture());
  EXPECT_EQ(hand.texture()->texture.label(), "hand Texture");
  // The texture holds the hand's region of the 400 x 200 canvas: its 8 x 80 pixels and one
  // pixel around them.
  EXPECT_EQ(hand.texture()->texture.width(), 10u);
  EXPECT_EQ(hand.texture()->texture.height(), 82u);
  // The aspect is the texture's width over its height.
  EXPECT_FLOAT_EQ(hand.aspect(), 10.0f / 82.0f);

  // {100, 50} are the document's half sizes, matching what context computes for 200 x 100. At
  // minute 0 the angle is 0, and document point (50, 20) lands at pixel (100, 40).
  const Frame upright = draw({made->get()}, {.minute = 0}, 400, 200, {100, 50});
  upright.dump("hand-0");
  EXPECT_EQ(upright.at(100, 40), kRed);   // (50, 20) in the document
  EXPECT_EQ(upright.at(160, 100), kBlack);
  // At minute 15 the angle is 90 degrees: the hand turns about (50, 50) to point right, so (80,
  // 50) in the document, which is pixel (160, 100), is red.
  const Frame quarter = draw({made->get()}, {.minute = 15}, 400, 200, {100, 50});
  quarter.dump("hand-90");
  EXPECT_EQ(quarter.at(160, 100), kRed);  // (80, 50): pointing right
  EXPECT_EQ(quarter.at(100, 40), kBlack);
  EXPECT_EQ(quarter.at(40, 100), kBlack);
}

// A hand that is not symmetric about anything: a red shaft with a green flag at its tip and a
// blue heel, its group moved off the origin by its parent and turned about (60, 55), neither
// the box's nor the document's centre. Long enough to reach past the document's right edge.
constexpr const char* kFlagHand = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <g transform="translate(20,0)">WRAP<g id="flag">
    <rect x="37" y="5" width="6" height="52" fill="#ff0000"/>
    <rect x="43" y="5" width="14" height="9" fill="#00ff00"/>
    <rect x="30" y="50" width="7" height="10" fill="#0000ff"/>
  </g>END</g>
</svg>)svg";

// The flag hand turned by the SVG rasteriser itself, fitted into width x height.
tessavane_core::svg::Pixmap turned_flag(float degrees, uint32_t width, uint32_t height) {
  std::string svg = kFlagHand;
  // The rotation group sits inside translate(20,0), so its centre (40, 55) is (60, 55) in the
  // document: the same pivot the renderer is given.
  svg.replace(svg.find("WRAP"), 4, fmt::format("<g transform=\"rotate({} 40 55)\">", degrees));
  svg.replace(svg.find("END"), 3, "</g>");
  // The 100 x 100 document fitted into 300 x 200 becomes 200 x 200, between 50-pixel bars.
  auto pixmap = tessavane_core::svg::rasterize_fit(svg, width, height);
  EXPECT_TRUE(pixmap) << pixmap.error();
  return std::move(*pixmap);
}

TEST_F(Elements, HandRegionLandsWhereTheWholeCanvasPutsIt) {
  std::string plain = kFlagHand;
  plain.erase(plain.find("WRAP"), 4);
  plain.erase(plain.find("END"), 3);
  auto doc = Document::parse(plain);
  // A 300 x 200 canvas: the document fills 200 x 200 between bars of 50 pixels.
  auto made = create_element_renderer(rotate("flag", "second * 6", metadata::Point{60, 55}));
  ASSERT_TRUE((*made)->prepare(context(*doc, 300, 200)));
  for (const uint32_t second : {15u, 35u}) {
    // Seconds 15 and 35 turn the hand by 90 and 210 degrees.
    const float degrees = static_cast<float>(second) * 6.0f;
    const Frame frame = draw({made->get()}, {.second = second}, 300, 200, {50, 50});
    frame.dump(fmt::format("flag-{}", second));
    const tessavane_core::svg::Pixmap want = turned_flag(degrees, 300, 200);
    ASSERT_EQ(want.width(), 200u);
    int differing = 0, painted = 0;
    for (uint32_t y = 0; y < 200; ++y) {
      for (uint32_t x = 0; x < 300; ++x) {
        const std::array<int, 4> got = frame.at(x, y);
        const bool inside = x >= 50 && x < 250;
        const uint32_t w = inside ? want.pixel(x - 50, y) : 0u;  // premultiplied over black
        const std::array<int, 3> expected = {int(w >> 24), int((w >> 16) & 0xff), int((w >> 8) & 0xff)};
        painted += expected != std::array<int, 3>{0, 0, 0};
        bool near = true;
        // A pixel differs when any colour channel is more than 64 away from the rasteriser's.
        // Fewer than one differing pixel per 50 painted ones is allowed.
        for (int c = 0; c < 3; ++c) near = near && std::abs(got[c] - expected[c]) <= 64;
        differing += !near;
        if (!inside) {
          // The bars outside the fitted document must stay at the clear colour.
          EXPECT_EQ(got, kBlack) << x << "," << y << " in the bars at " << degrees;
        }
      }
    }
    // Edge pixels may differ a little: the texture is turned after rasterising.
    EXPECT_GT(painted, 1000) << degrees;
    EXPECT_LT(differing, painted / 50) << degrees;
  }
}

TEST_F(Elements, HandWithoutAFiniteAngleDrawsNothing) {
  auto doc = Document::parse(kClock);
  // No vertices are made, so the frame stays at the black clear colour.
  for (const char* angle : {"INF", "second * INF"}) {  // infinite, and not a number at second 0
    auto made = create_element_renderer(rotate("hand", angle, metadata::Point{50, 50}));
    ASSERT_TRUE((*made)->prepare(context(*doc, 200, 100)));
    const Frame frame = draw({made->get()}, {}, 200, 100, {100, 50});
    EXPECT_EQ(as<HandRenderer>(*made).vertex_count(), 0u) << angle;
    for (uint32_t y = 0; y < 100; ++y) {
      for (uint32_t x = 0; x < 200; ++x) ASSERT_EQ(frame.at(x, y), kBlack) << angle << " " << x << "," << y;
    }
  }
}

// The value selects the frame s_<value>. Second 3 shows s_3, whose square covers x 130 to 140, so
// pixel 135 is green. Second 42 is clamped to frame 9, at x 190 to 200.
TEST_F(Elements, SpriteShowsTheFrameOfItsValue) {
  auto doc = Document::parse(kClock);
  auto made = create_element_renderer(sprite("s", "second"));
  ASSERT_TRUE(made);
  ASSERT_TRUE((*made)->prepare(context(*doc, 200, 100)));
  SpriteRenderer& s = as<SpriteRenderer>(*made);
  EXPECT_EQ(s.frames()[4]->texture.label(), "s Sprite 4 Texture");
  const Frame three = draw({made->get()}, {.second = 3}, 200, 100, {100, 50});
  three.dump("sprite-3");
  EXPECT_EQ(three.at(135, 5), kGreen);
  EXPECT_EQ(three.at(125, 5), kBlack);
  EXPECT_EQ(three.at(145, 5), kBlack);
  const Frame nine = draw({made->get()}, {.second = 42}, 200, 100, {100, 50});
  EXPECT_EQ(nine.at(195, 5), kGreen);
  EXPECT_EQ(nine.at(135, 5), kBlack);
}

TEST_F(Elements, SpriteValuesAreClampedToTheTenFrames) {
  auto doc = Document::parse(kClock);
  struct Case {
    const char* formula;
    uint32_t frame;
  };
  // Values above 9 become 9, fractions are truncated, and negatives and NaN become 0. update alone
  // sets the frame; prepare is not needed for this.
  for (const Case c : {Case{"12", 9}, Case{"3.99", 3}, Case{"-1", 0}, Case{"0 / 0", 0}}) {
    auto made = create_element_renderer(sprite("s", c.formula));
    ASSERT_TRUE(made);
    (*made)->update(*queue, {}, 1, 1);
    EXPECT_EQ(as<SpriteRenderer>(*made).current_frame(), c.frame) << c.formula;
  }
}

// Preparing again with a document that lacks s_5 fails at frame 5. Frames 0 to 4 have already been
// replaced by new textures, while frames 5 to 9 keep the textures from the first preparation.
TEST_F(Elements, SpriteMissingAFrameFailsAfterReplacingTheOnesBefore) {
  auto full = Document::parse(kClock);
  auto made = create_element_renderer(sprite("s", "0"));
  ASSERT_TRUE((*made)->prepare(context(*full, 200, 100)));
  SpriteRenderer& s = as<SpriteRenderer>(*made);
  std::array<const void*, 10> before;
  for (int i = 0; i < 10; ++i) before[i] = s.frames()[i]->texture.impl().get();

  std::string text = kClock;
  // Erases the s_5 group, from its line up to the s_6 line.
  text.erase(text.find("  <g id=\"s_5\">"), text.find("  <g id=\"s_6\">") - text.find("  <g id=\"s_5\">"));
  auto lacking = Document::parse(text);
  auto result = s.prepare(context(*lacking, 200, 100));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to create sprite texture for digit 5: Element 's_5' not found in SVG");
  for (int i = 0; i < 5; ++i) EXPECT_NE(s.frames()[i]->texture.impl().get(), before[i]) << i;
  for (int i = 5; i < 10; ++i) EXPECT_EQ(s.frames()[i]->texture.impl().get(), before[i]) << i;
}

// A missing element's error is passed on exactly as the rasteriser reports it.
TEST_F(Elements, HandErrorsComeFromTheRasteriser) {
  auto doc = Document::parse(kClock);
  for (const auto& [id, error] : std::vector<std::pair<std::string, std::string>>{
           {"nothing", "Element 'nothing' not found in SVG"}}) {
    auto made = create_element_renderer(rotate(id, "0"));
    auto result = (*made)->prepare(context(*doc, 200, 100));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
  }
}

TEST_F(Elements, DigitValuesAsText) {
  auto doc = Document::parse(kClock);
  struct Case {
    const char* formula;
    uint32_t value;
  };
  // Values are truncated toward zero. Negatives and NaN become 0, and values above the uint32
  // range saturate at 4294967295. The value is 0 after prepare and before the first update.
  for (const Case c : {Case{"7.9", 7}, Case{"-3", 0}, Case{"0 / 0", 0}, Case{"5000000000", 4294967295u},
                       Case{"123", 123}}) {
    auto made = create_element_renderer(text("digit", c.formula));
    ASSERT_TRUE((*made)->prepare(context(*doc, 50, 25)));
    DigitRenderer& d = as<DigitRenderer>(*made);
    EXPECT_EQ(d.current_value(), 0u);
    d.update(*queue, {}, 1, 1);
    EXPECT_EQ(d.current_value(), c.value) << c.formula;
  }
}

// The texture is replaced only when the value changes. An update at minute 0 keeps the prepared
// texture, minutes 41 and 42 each make a new one, and a second 42 keeps it.
TEST_F(Elements, DigitRasterisesOnlyWhenItsValueChanges) {
  auto doc = Document::parse(kClock);
  auto made = create_element_renderer(text("digit", "minute"));
  ASSERT_TRUE((*made)->prepare(context(*doc, 200, 100)));
  DigitRenderer& d = as<DigitRenderer>(*made);
  const auto texture = [&] { return d.texture()->texture.impl().get(); };
  EXPECT_EQ(d.texture()->texture.label(), "digit Texture");
  const void* zero = texture();
  d.update(*queue, {.minute = 0}, 100, 50);
  EXPECT_EQ(texture(), zero);
  const Frame at41 = draw({made->get()}, {.minute = 41}, 200, 100, {100, 50});
  const void* forty_one = texture();
  EXPECT_NE(forty_one, zero);
  const Frame at42 = draw({made->get()}, {.minute = 42}, 200, 100, {100, 50});
  const void* forty_two = texture();
  EXPECT_NE(forty_two, forty_one);
  const Frame again = draw({made->get()}, {.minute = 42}, 200, 100, {100, 50});
  EXPECT_EQ(texture(), forty_two);
  at42.dump("digit-42");
  // The whole document is drawn: background and hand included; the digits differ.
  EXPECT_EQ(at42.at(50, 30), kRed);
  EXPECT_EQ(at42.at(5, 95), (std::array<int, 4>{0, 0, 64, 255}));
  EXPECT_NE(at41.rgba, at42.rgba);
  EXPECT_EQ(again.rgba, at42.rgba);
}

// None of the four renderers is prepared, so each draws nothing and the blue clear colour fills
// every pixel.
TEST_F(Elements, NothingIsDrawnBeforePrepare) {
  auto doc = Document::parse(kClock);
  std::vector<std::unique_ptr<ElementRenderer>> renderers;
  for (ClockElement e : {rotate("hand", "0"), text("digit", "1"), sprite("s", "1"),
                         sprite("g", "1", placed("s", "m", metadata::Point{1, 2}))}) {
    auto made = create_element_renderer(std::move(e));
    ASSERT_TRUE(made);
    renderers.push_back(std::move(*made));
  }
  std::vector<ElementRenderer*> raw;
  for (auto& r : renderers) raw.push_back(r.get());
  // A blue clear colour is used so that black from a renderer would stand out.
  const Frame frame = draw(raw, {}, 8, 8, {1, 1}, gpu::Color{0, 0, 1, 1});
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(frame.at(x, y), (std::array<int, 4>{0, 0, 255, 255}));
  }
}

}  // namespace
