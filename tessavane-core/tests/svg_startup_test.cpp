// The SVG clock's start-up arithmetic: the loading indicator's turn, the viewBox halves, the
// fitted size and letterbox, the ids cut out of the background, and the worker channel.
#include <gtest/gtest.h>

#include <cmath>

#include "metadata/parser.hpp"
#include "platform/log/capture.hpp"
#include "renderer/svg/renderer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessavane_core;
using namespace tessavane_core::renderer::svg;

// ---- Loading indicator -------------------------------------------------------------------------

TEST(LoadingIndicator, TurnFollowsTheEaseCurveAfterAStillStart) {
  // Each case pairs a time since the indicator started with the expected middle-ring angle,
  // written as text with one decimal.
  struct Case {
    std::chrono::milliseconds at;
    const char* middle;
  };
  // Both 0 ms and 299 ms read 0.0, so the rings hold still at first. 850 ms and 1950 ms sit 550 ms
  // either side of 1400 ms, and their angles add up to 360, so the ease is symmetric about the
  // half turn. 3600 ms is 1100 ms past 2500 ms, the same offset as 1400 ms is past the 300 ms
  // still, and it reads 180 again.
  for (const Case& c : {Case{0ms, "0.0"}, Case{299ms, "0.0"}, Case{850ms, "33.4"}, Case{1400ms, "180.0"},
                        Case{1950ms, "326.6"}, Case{3600ms, "180.0"}}) {
    // Comparing one-decimal strings rather than floats lets float noise below 0.05 degrees pass.
    EXPECT_EQ(fmt::format("{:.1f}", loading_angle(c.at)), c.middle) << c.at.count() << " ms";
  }
  // One whole turn after the still time the rings are back where they began.
  EXPECT_NEAR(loading_angle(2500ms), 0.0f, 0.5f);
  // One millisecond short of the full turn reads near 360, not near 0, so the angle reaches 360
  // rather than wrapping back early.
  EXPECT_NEAR(loading_angle(2499ms), 360.0f, 0.5f);
}

TEST(LoadingIndicator, TemplateHasOnePlaceholderOfEachAndTheFixedInterface) {
  const std::string_view svg = loading_template();
  for (std::string_view needle :
       {"{MIDDLE}", "{OUTER}", "viewBox=\"0 0 1300 1300\"", "translate(447.92 475.03)", "rotate({MIDDLE} 202.08 174.97)",
        "rotate({OUTER} 202.08 174.97)", "#0F98B7", "#00C0E8", "#1C7592", "evenodd"}) {
    // Every needle must be present, whether it is a placeholder, the fixed viewBox, a transform, a
    // colour or the fill rule.
    const size_t first = svg.find(needle);
    ASSERT_NE(first, std::string_view::npos) << needle;
    // Only the placeholders, which start with '{', must occur exactly once. Colours and the other
    // fixed text may repeat.
    if (needle.front() == '{') {
      EXPECT_EQ(svg.find(needle, first + 1), std::string_view::npos) << needle;
    }
  }
}

TEST(LoadingIndicator, AnglesAreWrittenWithOneDecimalAndTheOuterRingNegated) {
  const std::string still = loading_svg(0.0f);
  EXPECT_NE(still.find("rotate(0.0 202.08"), std::string::npos);
  // The outer ring gets the negated angle, so even zero is written with a minus sign, as -0.0.
  EXPECT_NE(still.find("rotate(-0.0 202.08"), std::string::npos);
  const std::string turned = loading_svg(33.44f);
  EXPECT_NE(turned.find("rotate(33.4 202.08"), std::string::npos);
  EXPECT_NE(turned.find("rotate(-33.4 202.08"), std::string::npos);
  // With no brace left, both placeholders have been replaced.
  EXPECT_EQ(turned.find('{'), std::string::npos);
}

// The result is the half extent on each axis, in units where the view spans -1 to 1. The square
// image gets 1 on the view's shorter side and shrinks on the longer one. At 1920/1080 that gives
// 1080/1920 = 0.5625 across.
TEST(LoadingIndicator, SquareImageFitsTheViewCentred) {
  using Half = std::array<float, 2>;
  EXPECT_EQ(fitted_half_size(1.0f, 1.0f), (Half{1.0f, 1.0f}));
  EXPECT_EQ(fitted_half_size(1.0f, 1920.0f / 1080.0f), (Half{1080.0f / 1920.0f, 1.0f}));  // landscape
  EXPECT_EQ(fitted_half_size(1.0f, 400.0f / 800.0f), (Half{1.0f, 0.5f}));                 // portrait
}

// ---- Background --------------------------------------------------------------------------------

TEST(ViewBox, HalfSizesOfTheFirstViewBox) {
  struct Case {
    const char* svg;
    HalfSize half;
  };
  // Surrounding and repeated whitespace of any kind is accepted. Commas, a missing fourth number,
  // single quotes, an unclosed quote or no viewBox at all give the default {300, 300}. An
  // unreadable width falls back to 300 on its own while the height is still read. A "px" suffix
  // and negative or exponent numbers are read.
  const Case cases[] = {
      {R"(<svg viewBox="0 0 600 400">)", {300, 200}},
      {"<svg viewBox=\" \t10  20\t800 \n 600 \">", {400, 300}},
      {R"(<svg viewBox="0,0,600,400">)", {300, 300}},
      {R"(<svg viewBox="0 0 600">)", {300, 300}},
      {R"(<svg viewBox="0 0 abc 400">)", {300, 200}},
      {R"(<svg viewBox="0 0 600px 400">)", {300, 200}},
      {R"(<svg width="10">)", {300, 300}},
      {R"(<svg viewBox='0 0 600 400'>)", {300, 300}},
      {R"(<svg viewBox="0 0 600 400)", {300, 300}},
      {R"(<svg viewBox="0 0 -600 1e3">)", {-300, 500}},
      {"<svg viewBox=\"0\xC2\xA0" "0\xE2\x80\x83" "50 70\">", {25, 35}},  // no-break and em spaces
  };
  for (const Case& c : cases) EXPECT_EQ(view_box_half_size(c.svg), c.half) << c.svg;

  const HalfSize odd = view_box_half_size(R"(<svg viewBox="0 0 NaN INF">)");
  EXPECT_TRUE(std::isnan(odd[0]));
  EXPECT_TRUE(std::isinf(odd[1]));
  // 1e39 overflows float to infinity and 1e-50 underflows to zero; neither is rejected.
  const HalfSize huge = view_box_half_size(R"(<svg viewBox="0 0 1e39 1e-50">)");
  EXPECT_TRUE(std::isinf(huge[0]));
  EXPECT_EQ(huge[1], 0.0f);
}

// Wraps one element in a document that has the targets "m" and "p", so pivot and marker ids
// resolve. It expects exactly one parsed element.
metadata::ClockElement element(std::string_view xml) {
  const std::string svg = fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg"><tessavane>{}</tessavane>)"
                                      R"(<rect id="m" width="2" height="2"/><rect id="p" width="2" height="2"/></svg>)",
                                      xml);
  auto elements = metadata::parse_elements(svg);
  EXPECT_TRUE(elements.has_value());
  EXPECT_EQ(elements->size(), 1u);
  return elements->front();
}

// A rotate element adds its pivot id but not explicit centre coordinates. A sprite with no glyphs
// adds its own id_0 to id_9. With glyphs, it adds the glyph prefix's _0 to _9 and the "at" marker
// instead.
TEST(Background, IdsEachElementOccupies) {
  using Ids = std::vector<std::string>;
  EXPECT_EQ(background_ids(element(R"(<element id="t" type="text" value="minute"/>)")), Ids{"t"});
  EXPECT_EQ(background_ids(element(R"(<element id="h" type="rotate" angle="1" pivot="p"/>)")), (Ids{"h", "p"}));
  EXPECT_EQ(background_ids(element(R"(<element id="h" type="rotate" angle="1" center-x="1" center-y="2"/>)")),
            Ids{"h"});
  EXPECT_EQ(background_ids(element(R"(<element id="v" type="visibility" condition="1"/>)")), Ids{"v"});
  EXPECT_EQ(background_ids(element(R"(<element id="digits" type="sprite" value="1"/>)")),
            (Ids{"digits", "digits_0", "digits_1", "digits_2", "digits_3", "digits_4", "digits_5", "digits_6",
                 "digits_7", "digits_8", "digits_9"}));
  EXPECT_EQ(background_ids(element(R"(<element id="s" type="sprite" value="1" glyphs="g" at="m"/>)")),
            (Ids{"s", "g_0", "g_1", "g_2", "g_3", "g_4", "g_5", "g_6", "g_7", "g_8", "g_9", "m"}));
}

TEST(Background, ElementsAndHiddenIdsAreCutAndTheNextViewBoxCounts) {
  // The root has only a width and height. The viewBox nested inside "hand" is cut away with it, so
  // the later viewBox, 40 x 20, sets the half size {20, 10}.
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                          R"(<g id="hand"><svg viewBox="0 0 8 8"/></g><rect id="glass"/><rect id="keep"/>)"
                          R"(<svg viewBox="0 0 40 20"/></svg>)";
  const std::vector<metadata::ClockElement> elements = {
      {.id = "hand", .transform = metadata::transform::Text{metadata::parse_value_expr("minute")}}};
  const Background background = extract_background(svg, elements, {"glass"});
  EXPECT_EQ(background.background_svg.find("hand"), std::string::npos);
  EXPECT_EQ(background.background_svg.find("glass"), std::string::npos);
  EXPECT_NE(background.background_svg.find("keep"), std::string::npos);
  EXPECT_EQ(background.view_box_half_size, (HalfSize{20, 10}));
}

TEST(Background, AFailedCutKeepsTheWholeDocumentWithAWarning) {
  auto& log = platform::log::capture();
  // The log is cleared so that only warnings from this call are counted.
  log.clear();
  // The unclosed g makes the document malformed, so the cut cannot be made.
  const std::string broken = R"(<svg viewBox="0 0 60 40"><g id="a"></svg>)";
  const Background background = extract_background(broken, {}, {"a"});
  // The text comes back unchanged, yet its viewBox is still read for the half size.
  EXPECT_EQ(background.background_svg, broken);
  EXPECT_EQ(background.view_box_half_size, (HalfSize{30, 20}));
  const auto warnings = log.messages("tessavane_core::renderer::svg::renderer");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Clock elements stay in the background: ")) << warnings[0];
}

// ---- Fitted size and letterbox -----------------------------------------------------------------

TEST(FittedSize, DocumentScaledToFitAndTruncated) {
  // The scale is the smaller of the two view/document ratios and each side is truncated. For 600 x
  // 400 in 1000 x 1000, the scale is min(1.667, 2.5), giving 1000 x 666.67, which truncates to
  // 666. For 6000 x 1, the scale is 0.32, and the height of 0.32 truncates to 0.
  EXPECT_EQ(compute_fitted_size(600, 400, 1000, 1000), (PixelSize{1000, 666}));
  EXPECT_EQ(compute_fitted_size(600, 600, 1920, 1080), (PixelSize{1080, 1080}));
  EXPECT_EQ(compute_fitted_size(300, 300, 300, 300), (PixelSize{300, 300}));
  EXPECT_EQ(compute_fitted_size(6000, 1, 1920, 1080), (PixelSize{1920, 0}));
  // With a NaN width, the ratio 50/100 = 0.5 sets the scale, and the NaN width comes out as 0.
  EXPECT_EQ(compute_fitted_size(NAN, 100, 50, 50), (PixelSize{0, 50}));  // the NaN quotient is ignored
  EXPECT_EQ(compute_fitted_size(NAN, NAN, 50, 50), (PixelSize{0, 0}));
  EXPECT_EQ(compute_fitted_size(1.7e38f, 1.7e38f, 100, 100), (PixelSize{100, 100}));
  EXPECT_EQ(compute_fitted_size(0, 0, 100, 100), (PixelSize{0, 0}));
}

TEST(FittedSize, LetterboxBarsOnTheLongerSide) {
  // The bars depend only on the fitted aspect against the view. A 640 x 360 image in 1920 x 1080
  // has the same aspect, so it fills {1, 1} even though it is smaller.
  const HalfSize tall = letterbox_half_size({1000, 666}, 1000, 1000);
  EXPECT_FLOAT_EQ(tall[0], 1.0f);
  EXPECT_NEAR(tall[1], 0.666f, 1e-6f);
  EXPECT_EQ(letterbox_half_size({1080, 1080}, 1920, 1080), (HalfSize{0.5625f, 1.0f}));
  EXPECT_EQ(letterbox_half_size({640, 360}, 1920, 1080), (HalfSize{1.0f, 1.0f}));
}

// ---- Channel -----------------------------------------------------------------------------------

TEST(Channel, MessagesComeBeforeClosedAndASendWithoutReceiverHandsTheMessageBack) {
  auto [sender, receiver] = make_channel<std::unique_ptr<int>>();
  // try_recv returns a variant: the message at index 0, or else Empty or Closed.
  EXPECT_TRUE(std::holds_alternative<channel::Empty>(receiver.try_recv()));
  ASSERT_TRUE(sender.send(std::make_unique<int>(7)));
  { auto gone = std::move(sender); }
  auto first = receiver.try_recv();
  ASSERT_EQ(first.index(), 0u);
  EXPECT_EQ(*std::get<0>(first), 7);
  EXPECT_TRUE(std::holds_alternative<channel::Closed>(receiver.try_recv()));

  auto [sender2, receiver2] = make_channel<std::unique_ptr<int>>();
  { auto gone = std::move(receiver2); }
  // With the receiver gone, send fails and hands the unique_ptr back in its error, so the message
  // is not lost.
  auto refused = sender2.send(std::make_unique<int>(9));
  ASSERT_FALSE(refused);
  EXPECT_EQ(*refused.error(), 9);
}

}  // namespace
