/*
 * Checks the rasteriser's entry points on small documents: fitting a whole document into a size,
 * drawing one group alone on the full canvas, drawing only the pixels around a group, and cropping
 * a group to its visible pixels at a scale. Most tests parse a document once with tree_of and
 * reuse the tree. They compare output sizes, single pixels packed as 0xRRGGBBAA, and exact error
 * texts, which the element entry points share. The fixture test reads clock.svg below the
 * directory named by TESSAVANE_SOURCE_DIR, or below the current directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/log/capture.hpp"
#include "svg/raster.hpp"

namespace {

using namespace tessavane_core::svg;

// 300 x 300 units: a navy field and the hand group, moved by its parent's translate. The other
// groups are, in turn, not a group (plain), empty (ghost), or drawn only faintly (faint, speck).
constexpr const char* kClock = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="300">
  <rect width="300" height="300" fill="#000080"/>
  <g id="world" transform="translate(100,50)">
    <g id="hand"><rect x="10" y="20" width="30" height="40" fill="#ff0000"/></g>
  </g>
  <rect id="plain" x="0" y="0" width="5" height="5"/>
  <g id="ghost"/>
  <g id="faint"><rect x="0" y="0" width="10" height="10" fill="#fff" fill-opacity="0.05"/></g>
  <g id="speck">
    <rect x="0" y="0" width="1" height="1" fill="#fff" fill-opacity="0.05"/>
    <rect x="4" y="5" width="1" height="1" fill="#fff" fill-opacity="0.064"/>
  </g>
</svg>)svg";

// Parses text the test expects to be valid, records a parse failure, and moves the tree out of the
// result.
RenderTree tree_of(std::string_view text) {
  auto tree = parse_svg(text);
  EXPECT_TRUE(tree) << tree.error();
  return std::move(*tree);
}

// The low byte of a pixel, which holds alpha in the 0xRRGGBBAA packing the tests compare against.
uint8_t alpha(const Pixmap& p, uint32_t x, uint32_t y) { return static_cast<uint8_t>(p.pixel(x, y)); }

TEST(RasterizeFit, KeepsTheAspectRatioFromTheTopLeft) {
  struct Case {
    uint32_t w, h, want_w, want_h;
  };
  // The smaller of the two ratios to the 300 x 300 document sets the scale. 800 x 600 gives
  // min(2.67, 2) = 2, so 600 x 600; 300 x 900 gives 1, so 300 x 300.
  for (const Case c : {Case{800, 600, 600, 600}, Case{1, 1, 1, 1}, Case{300, 900, 300, 300}, Case{150, 150, 150, 150}}) {
    auto pixmap = rasterize_fit(kClock, c.w, c.h);
    ASSERT_TRUE(pixmap) << pixmap.error();
    EXPECT_EQ(pixmap->width(), c.want_w);
    EXPECT_EQ(pixmap->height(), c.want_h);
  }
  auto pixmap = rasterize_fit(kClock, 800, 600);
  ASSERT_TRUE(pixmap);
  // The hand's rectangle, (110..140, 70..110) in the document, lands at twice those positions.
  EXPECT_EQ(pixmap->pixel(250, 180), 0xff0000ffu);
  // (210, 180) lies left of the hand's left edge at 220, so it shows the navy field.
  EXPECT_EQ(pixmap->pixel(210, 180), 0x000080ffu);
}

TEST(RasterizeFit, FailuresAreText) {
  auto bad = rasterize_fit("<svg", 100, 100);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to parse SVG: ")) << bad.error();
  // A zero side, or a size too large to allocate, fails with the same text after the document has
  // parsed.
  for (auto [w, h] : {std::pair{0u, 100u}, std::pair{100u, 0u}, std::pair{4000000000u, 4000000000u}}) {
    auto none = rasterize_fit(kClock, w, h);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Failed to create pixmap");
  }
}

TEST(RasterizeElement, LandsWhereTheWholeDocumentPutsIt) {
  const RenderTree tree = tree_of(kClock);
  // Only the hand's own pixels are drawn, where the whole document at scale 2 puts them on the 600
  // x 600 canvas. Every other pixel stays transparent zero.
  auto pixmap = rasterize_element(tree, "hand", 600, 600);
  ASSERT_TRUE(pixmap) << pixmap.error();
  ASSERT_EQ(pixmap->width(), 600u);
  EXPECT_EQ(pixmap->pixel(250, 180), 0xff0000ffu);
  EXPECT_EQ(pixmap->pixel(210, 180), 0u);  // the background stays out
  EXPECT_EQ(pixmap->pixel(5, 5), 0u);
}

TEST(RasterizeElement, Errors) {
  const RenderTree tree = tree_of(kClock);
  struct Case {
    const char* id;
    const char* want;
  };
  // An unknown id, an element that is not a g, and a g with nothing inside give the same text from
  // both entry points.
  for (const Case c : {Case{"nope", "Element 'nope' not found in SVG"}, Case{"plain", "Element 'plain' must be a group <g>"},
                       Case{"ghost", "Element 'ghost' has no visible area"}}) {
    auto full = rasterize_element(tree, c.id, 300, 300);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), c.want);
    auto cropped = rasterize_element_cropped(tree, c.id, 1.0f);
    ASSERT_FALSE(cropped);
    EXPECT_EQ(cropped.error(), c.want);
  }
  // A zero width fails at the pixmap even for a valid group.
  EXPECT_EQ(rasterize_element(tree, "hand", 0, 10).error(), "Failed to create pixmap");
}

TEST(RasterizeElementRegion, HoldsTheSamePixelsAsTheWholeCanvas) {
  const RenderTree tree = tree_of(kClock);
  // 600 x 500 fits the document at 5/3: a scale that puts the hand's edges inside pixels.
  auto full = rasterize_element(tree, "hand", 600, 500);
  auto region = rasterize_element_region(tree, "hand", 600, 500);
  ASSERT_TRUE(full && region);
  // The canvas is the fitted document, 300 x 300 at 5/3 = 500 x 500, not the requested 600 x 500.
  EXPECT_EQ(region->canvas_width, 500u);
  EXPECT_EQ(region->canvas_height, 500u);
  // The hand spans 110..140 x 70..110 units: pixels 183..233 x 116..183, one more each way.
  EXPECT_EQ(region->x, 182u);
  EXPECT_EQ(region->y, 115u);
  // 182..234 is 53 columns and 115..184 is 70 rows.
  EXPECT_EQ(region->pixmap.width(), 53u);
  EXPECT_EQ(region->pixmap.height(), 70u);
  // Every pixel of the whole-canvas drawing must equal the region's pixel inside its box and be
  // transparent zero outside it.
  for (uint32_t y = 0; y < full->height(); ++y) {
    for (uint32_t x = 0; x < full->width(); ++x) {
      const bool inside = x >= region->x && x < region->x + region->pixmap.width() && y >= region->y &&
                          y < region->y + region->pixmap.height();
      const uint32_t want = full->pixel(x, y);
      if (inside) {
        ASSERT_EQ(region->pixmap.pixel(x - region->x, y - region->y), want) << x << "," << y;
      } else {
        ASSERT_EQ(want, 0u) << x << "," << y;
      }
    }
  }
}

TEST(RasterizeElementRegion, EdgesOfTheCanvasAndErrors) {
  const RenderTree tree = tree_of(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
    <g id="corner"><rect x="-10" y="-10" width="30" height="30" fill="#f00"/></g>
    <g id="away"><rect x="150" y="150" width="10" height="10" fill="#f00"/></g>
  </svg>)svg");
  // Cut at the canvas: no pixel outside it, no margin there.
  auto corner = rasterize_element_region(tree, "corner", 100, 100);
  ASSERT_TRUE(corner) << corner.error();
  EXPECT_EQ(corner->x, 0u);
  EXPECT_EQ(corner->y, 0u);
  // The rectangle covers pixels 0..19 at scale 1; the single margin column on the right makes 21.
  EXPECT_EQ(corner->pixmap.width(), 21u);
  EXPECT_EQ(corner->pixmap.pixel(0, 0), 0xff0000ffu);
  // Wholly off the canvas: one transparent pixel inside it.
  auto away = rasterize_element_region(tree, "away", 100, 100);
  ASSERT_TRUE(away) << away.error();
  // The position clamps to the last column, 99, of the 100-wide canvas.
  EXPECT_EQ(away->x, 99u);
  EXPECT_EQ(away->pixmap.width(), 1u);
  EXPECT_EQ(away->pixmap.pixel(0, 0), 0u);

  const RenderTree clock = tree_of(kClock);
  for (const char* id : {"nope", "plain", "ghost"}) {
    // For each failing id, the region's error equals the whole-canvas call's error.
    EXPECT_EQ(rasterize_element_region(clock, id, 300, 300).error(), rasterize_element(clock, id, 300, 300).error());
  }
  EXPECT_EQ(rasterize_element_region(clock, "hand", 0, 10).error(), "Failed to create pixmap");
}

TEST(RasterizeElementCropped, FollowsTheAncestorsAndFindsTheVisiblePixels) {
  const RenderTree tree = tree_of(kClock);
  auto cropped = rasterize_element_cropped(tree, "hand", 2.0f);
  ASSERT_TRUE(cropped) << cropped.error();
  // origin and visible_rect are in the document's own coordinates, while the pixmap is at scale 2.
  // The hand's 30 x 40 units become 60 x 80 pixels, with red in both far corners.
  EXPECT_EQ(cropped->origin, (Point{110, 70}));
  EXPECT_EQ(cropped->pixmap.width(), 60u);
  EXPECT_EQ(cropped->pixmap.height(), 80u);
  EXPECT_EQ(cropped->pixmap.pixel(0, 0), 0xff0000ffu);
  EXPECT_EQ(cropped->pixmap.pixel(59, 79), 0xff0000ffu);
  EXPECT_EQ(cropped->visible_rect, (VisibleRect{110, 70, 140, 110}));
}

TEST(RasterizeElementCropped, AlphaAtOrBelowFifteenIsInvisible) {
  const RenderTree tree = tree_of(kClock);
  auto faint = rasterize_element_cropped(tree, "faint", 1.0f);
  ASSERT_FALSE(faint);
  EXPECT_EQ(faint.error(), "Element 'faint' has no visible area");

  auto speck = rasterize_element_cropped(tree, "speck", 1.0f);
  ASSERT_TRUE(speck) << speck.error();
  // Only alpha above 15 counts as visible. fill-opacity 0.05 gives 13 and 0.064 gives 16, so faint
  // fails outright. speck keeps a pixmap from (0, 0), but its visible_rect covers only the 16 at
  // (4, 5).
  ASSERT_EQ(alpha(speck->pixmap, 4, 5), 16);
  EXPECT_EQ(alpha(speck->pixmap, 0, 0), 13);
  EXPECT_EQ(speck->visible_rect, (VisibleRect{4, 5, 5, 6}));
}

TEST(RasterizeElementCropped, AScaleThatLeavesNoPixelHasNoVisibleArea) {
  const RenderTree tree = tree_of(kClock);
  // Zero, negative and NaN scales leave no pixel and give the same error as an empty group.
  for (float scale : {0.0f, -1.0f, std::nanf("")}) {
    auto r = rasterize_element_cropped(tree, "hand", scale);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Element 'hand' has no visible area");
  }
}

TEST(ParseSvg, LoadsTheSystemFontsOnceAndOnlyForText) {
  auto& log = platform::log::capture();
  log.clear();
  ASSERT_TRUE(parse_svg(kClock));
  // kClock has no text, so parsing it loads no fonts and logs nothing.
  EXPECT_TRUE(log.messages("tessavane_core::svg::raster").empty());

  auto first = parse_svg(R"svg(<svg xmlns="http://www.w3.org/2000/svg"><text y="20">12</text></svg>)svg");
  ASSERT_TRUE(first);
  auto second = parse_svg(R"svg(<svg xmlns="http://www.w3.org/2000/svg"><text><tspan>3</tspan></text></svg>)svg");
  ASSERT_TRUE(second);
  const auto messages = log.messages("tessavane_core::svg::raster");
  // Two documents with text, one holding it only in a tspan, log one load message. Both trees
  // share the pointer that system_font_database returns.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("Loaded system fonts: ")) << messages[0];
  EXPECT_TRUE(messages[0].ends_with(" faces"));
  EXPECT_NE(first->fonts(), nullptr);
  EXPECT_EQ(first->fonts(), second->fonts());
  EXPECT_EQ(first->fonts(), system_font_database());
}

}  // namespace

namespace {

std::string read_clock_fixture() {
  // An unreadable file yields empty text, which the test then rejects.
  const char* root = std::getenv("TESSAVANE_SOURCE_DIR");
  std::ifstream file(std::string(root != nullptr ? root : ".") + "/tessavane-core/tests/data/clock.svg",
                     std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ClockFixture, RasterisesWholeAndByGroup) {
  const std::string svg = read_clock_fixture();
  ASSERT_FALSE(svg.empty());
  auto full = rasterize_fit(svg, 1920, 1080);
  ASSERT_TRUE(full) << full.error();
  // 1920 x 1080 gives 1080 x 1080, so the fixture's document is square.
  EXPECT_EQ(full->width(), 1080u);
  EXPECT_EQ(full->height(), 1080u);
  EXPECT_EQ(full->pixel(2, 2), 0x000000ffu);
  const RenderTree tree = tree_of(svg);
  // The group is drawn on the same fitted canvas, so where the hand lies on top its pixel equals
  // the whole document's.
  auto hand = rasterize_element(tree, "second-hand", 1920, 1080);
  ASSERT_TRUE(hand) << hand.error();
  EXPECT_EQ(hand->pixel(540, 625), full->pixel(540, 625));  // below the centre, where it is on top
  EXPECT_EQ(hand->pixel(540, 625), 0xd8382dffu);
  auto glyph = rasterize_element_cropped(tree, "date", 2.0f);
  ASSERT_TRUE(glyph) << glyph.error();
  EXPECT_EQ(glyph->origin, (Point{880, 615}));
  EXPECT_EQ(glyph->visible_rect, (VisibleRect{880, 615, 990, 685}));
}

}  // namespace

namespace {

// Groups drawn through a layer of their own (group opacity, a translucent child, a mask, a
// filter), partly or wholly outside the 100 x 100 canvas.
constexpr const char* kLayered = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <defs>
    <mask id="m"><rect x="-1000" y="-1000" width="3000" height="3000" fill="#fff"/></mask>
    <filter id="f" x="0" y="0" width="1" height="1"><feOffset dx="0" dy="0"/></filter>
  </defs>
  <g id="opacity-out" opacity="0.5"><rect x="120" y="10" width="20" height="10" fill="#f00"/></g>
  <g id="opacity-part" opacity="0.5"><rect x="90" y="10" width="20" height="10" fill="#f00"/></g>
  <g id="child-out"><rect x="10" y="-30" width="20" height="10" fill="#f00" opacity="0.5"/></g>
  <g id="mask-out" mask="url(#m)"><rect x="-40" y="50" width="20" height="10" fill="#f00" fill-opacity="0.5"/></g>
  <g id="filter-part" filter="url(#f)"><rect x="90" y="95" width="20" height="10" fill="#f00" fill-opacity="0.5"/></g>
  <g id="plain-out"><rect x="200" y="200" width="20" height="10" fill="#f00" fill-opacity="0.5"/></g>
  <g id="none"><rect x="10" y="10" width="20" height="10" fill="none"/></g>
  <g id="hidden" visibility="hidden"><rect x="10" y="10" width="20" height="10" fill="#f00"/></g>
</svg>)svg";

TEST(RasterizeElementCropped, LayeredGroupsOutsideTheCanvasKeepTheirWholeBox) {
  const RenderTree tree = tree_of(kLayered);
  struct Case {
    const char* id;
    VisibleRect box;
  };
  for (const Case& c : {Case{"opacity-out", {120, 10, 140, 20}}, Case{"opacity-part", {90, 10, 110, 20}},
                        Case{"child-out", {10, -30, 30, -20}}, Case{"mask-out", {-40, 50, -20, 60}},
                        Case{"filter-part", {90, 95, 110, 105}}, Case{"plain-out", {200, 200, 220, 210}}}) {
    // Each group is drawn through a layer of its own, yet keeps its whole box even beyond the 100
    // x 100 canvas. opacity-out's 120..140 x 10..20 at scale 2 gives 40 x 20 pixels. Alpha near
    // 128 (half of 255) in both corners shows the half opacity reached the edges.
    auto cropped = rasterize_element_cropped(tree, c.id, 2.0f);
    ASSERT_TRUE(cropped) << c.id << ": " << cropped.error();
    EXPECT_EQ(cropped->visible_rect, c.box) << c.id;
    EXPECT_EQ(cropped->origin, (Point{c.box.left, c.box.top})) << c.id;
    EXPECT_EQ(cropped->pixmap.width(), 40u) << c.id;
    EXPECT_EQ(cropped->pixmap.height(), 20u) << c.id;
    EXPECT_NEAR(alpha(cropped->pixmap, 39, 19), 128, 1) << c.id;
    EXPECT_NEAR(alpha(cropped->pixmap, 0, 0), 128, 1) << c.id;
  }
}

// Larger than the canvas, under a viewBox, in a document whose elements carry a prefix.
TEST(RasterizeElementCropped, LayeredGroupsLargerThanTheCanvas) {
  const RenderTree tree = tree_of(R"svg(<s:svg xmlns:s="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 50 50">
  <s:g id="big" opacity="0.5"><s:rect x="-50" y="-25" width="150" height="100" fill="#0f0"/></s:g>
</s:svg>)svg");
  auto cropped = rasterize_element_cropped(tree, "big", 0.5f);
  ASSERT_TRUE(cropped) << cropped.error();
  // The viewBox maps 50 units onto 100 pixels, so the rect's -50..100 x -25..75 units become
  // -100..200 x -50..150 in the coordinates of origin and visible_rect. Scale 0.5 then gives 150 x
  // 100 pixels.
  EXPECT_EQ(cropped->origin, (Point{-100, -50}));
  EXPECT_EQ(cropped->visible_rect, (VisibleRect{-100, -50, 200, 150}));
  ASSERT_EQ(cropped->pixmap.width(), 150u);
  ASSERT_EQ(cropped->pixmap.height(), 100u);
  for (auto [x, y] : {std::pair{0u, 0u}, std::pair{149u, 99u}, std::pair{75u, 50u}, std::pair{149u, 0u}}) {
    EXPECT_NEAR(alpha(cropped->pixmap, x, y), 128, 1) << x << ", " << y;
  }
}

TEST(RasterizeElement, AGroupThatPaintsNothingHasNoVisibleArea) {
  const RenderTree tree = tree_of(kLayered);
  // A fill of none and a hidden group parse but paint nothing, so both entry points report no
  // visible area.
  for (const char* id : {"none", "hidden"}) {
    auto full = rasterize_element(tree, id, 100, 100);
    ASSERT_FALSE(full) << id;
    EXPECT_EQ(full.error(), fmt::format("Element '{}' has no visible area", id));
    auto cropped = rasterize_element_cropped(tree, id, 1.0f);
    ASSERT_FALSE(cropped) << id;
    EXPECT_EQ(cropped.error(), fmt::format("Element '{}' has no visible area", id));
  }
}

}  // namespace
