/*
 * Tests Tree parsing and its error text, document size, id lookup with the group flag and
 * transforms, bounding boxes with stroke and filter, and rendering of the whole document or one
 * node. Further cases cover text with system fonts, the transform list parser, unrendered
 * elements, deep nesting and extreme widths. Most cases share kDoc, a 100x50 drawing with a blue
 * background and a red, green-stroked box inside two transformed groups.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/svg/structure.hpp"
#include "platform/svg/tree.hpp"

namespace {

using namespace platform::svg;

// back fills the whole canvas; box sits under translate(20,0) and then scale(2); empty is a group
// with no children.
constexpr const char* kDoc = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">
  <rect id="back" x="0" y="0" width="100" height="50" fill="#0000ff"/>
  <g id="outer" transform="translate(20,0)">
    <g id="inner" transform="scale(2)">
      <rect id="box" x="5" y="10" width="10" height="5" fill="#ff0000" stroke="#00ff00" stroke-width="2"/>
    </g>
  </g>
  <g id="empty"/>
</svg>)svg";

// Records the parser's message as a test failure when parsing fails.
Tree parse(std::string_view text, const Options& options = {}) {
  auto tree = Tree::parse(text, options);
  EXPECT_TRUE(tree) << tree.error();
  return std::move(*tree);
}

// Checks each edge within 0.01, because the boxes come out of float transforms.
void expect_rect_near(const std::optional<Rect>& r, Rect want) {
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->left, want.left, 0.01);
  EXPECT_NEAR(r->top, want.top, 0.01);
  EXPECT_NEAR(r->right, want.right, 0.01);
  EXPECT_NEAR(r->bottom, want.bottom, 0.01);
}

TEST(Tree, SizeComesFromWidthAndHeightElseViewBoxElseDefault) {
  struct Case {
    const char* text;
    float w, h;
  };
  // 2in and 1in give 192 and 96, so an inch is 96 units; with neither a size nor a view box, the
  // size is 100x100.
  for (const Case c : {
           Case{R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200"/>)svg", 300, 200},
           Case{R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="5 5 40 30"/>)svg", 40, 30},
           Case{R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="2in" height="1in"/>)svg", 192, 96},
           Case{R"svg(<svg xmlns="http://www.w3.org/2000/svg"/>)svg", 100, 100},
       }) {
    const Tree tree = parse(c.text);
    EXPECT_FLOAT_EQ(tree.size().width, c.w) << c.text;
    EXPECT_FLOAT_EQ(tree.size().height, c.h) << c.text;
  }
}

TEST(Tree, ParseErrorsAreText) {
  // The cases are empty text, an unclosed tag, non-XML, a zero width, and an entity &x; that is
  // declared nowhere because the external DTD is not fetched.
  for (const char* text : {"", "<svg", "not xml at all", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="5"/>)svg",
                           "<?xml version=\"1.0\"?><!DOCTYPE svg SYSTEM \"file:///etc/passwd\"><svg>&x;</svg>"}) {
    auto tree = Tree::parse(text);
    ASSERT_FALSE(tree) << text;
    EXPECT_FALSE(tree.error().empty());
  }
}

TEST(Tree, NodesByIdWithStructureAndTransforms) {
  const Tree tree = parse(kDoc);
  // The empty string finds nothing, although elements without an id have an empty id field.
  EXPECT_FALSE(tree.node_by_id("missing"));
  EXPECT_FALSE(tree.node_by_id(""));
  auto inner = tree.node_by_id("inner");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->id(), "inner");
  EXPECT_TRUE(inner->is_group());
  EXPECT_EQ(inner->transform(), Transform::from_scale(2, 2));
  // abs_transform chains the ancestors: translate(20,0) and then scale 2 give the row
  // 2,0,0,2,20,0.
  EXPECT_EQ(inner->abs_transform(), Transform::from_row(2, 0, 0, 2, 20, 0));
  auto box = tree.node_by_id("box");
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->is_group());
  EXPECT_TRUE(box->transform().is_identity());
}

TEST(Tree, AbsoluteTransformIncludesTheViewBox) {
  const Tree tree = parse(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="10 0 100 100">
    <g id="g" transform="translate(5 5) rotate(90)"><rect width="1" height="1"/></g></svg>)svg");
  auto g = tree.node_by_id("g");
  ASSERT_TRUE(g);
  // The group's own transform is translate(5 5) rotate(90), under a view box map with scale 1 and
  // shift 40.
  const Transform t = g->abs_transform();
  // meet: scale 1, centred horizontally (50 pixels on each side), origin at x -10.
  const Transform::Point p = t.map_point(1, 0);
  // (1,0) rotates to (0,1), moves to (5,6), then shifts to (45,6).
  EXPECT_NEAR(p.x, 45.0, 1e-4);
  EXPECT_NEAR(p.y, 6.0, 1e-4);
}

TEST(Tree, BoundingBoxesWithAndWithoutStroke) {
  const Tree tree = parse(kDoc);
  auto box = tree.node_by_id("box");
  ASSERT_TRUE(box);
  // x 5..15, y 10..15 scaled by 2 and moved by 20: 30..50, 20..30; the stroke adds 2 each way.
  expect_rect_near(box->abs_bounding_box(), {30, 20, 50, 30});
  // Half the stroke width, 1, scaled by 2 gives the 2 units on each side.
  expect_rect_near(box->abs_layer_bounding_box(), {28, 18, 52, 32});
  // A group's layer box is the union of its children's; here that is box alone.
  expect_rect_near(tree.node_by_id("outer")->abs_layer_bounding_box(), {28, 18, 52, 32});
  // A group with no children has no layer box.
  EXPECT_FALSE(tree.node_by_id("empty")->abs_layer_bounding_box());
  // The document box is back's rect, which contains everything else.
  expect_rect_near(tree.bounding_box(), {0, 0, 100, 50});
}

TEST(Tree, LayerBoxIncludesFilterEffects) {
  const Tree tree = parse(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
    <defs><filter id="blur" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="4"/></filter></defs>
    <g transform="translate(5,0)"><g id="glow"><rect x="40" y="40" width="20" height="20" style="filter:url(#blur)"/></g></g>
    <g id="sharp"><rect x="10" y="10" width="5" height="5"/></g></svg>)svg");
  auto glow = tree.node_by_id("glow");
  ASSERT_TRUE(glow);
  // The rect at 40..60 is moved by the outer translate(5,0).
  expect_rect_near(glow->abs_bounding_box(), {45, 40, 65, 60});
  const std::optional<Rect> layer = glow->abs_layer_bounding_box();
  ASSERT_TRUE(layer);
  // The blur spreads about three standard deviations; the filter region stops it at 10 units.
  EXPECT_LT(layer->left, 40.0f);
  EXPECT_GE(layer->left, 34.5f);
  EXPECT_GT(layer->bottom, 65.0f);
  EXPECT_LE(layer->bottom, 70.5f);
  // The sibling without a filter keeps its exact box.
  expect_rect_near(tree.node_by_id("sharp")->abs_layer_bounding_box(), {10, 10, 15, 15});
}

TEST(Tree, RendersTheDocumentUnderATransform) {
  const Tree tree = parse(kDoc);
  auto pixmap = Pixmap::create(200, 100);
  ASSERT_TRUE(pixmap);
  // Scale 2 maps the 100x50 document onto the 200x100 pixmap.
  ASSERT_TRUE(tree.render(Transform::from_scale(2, 2), *pixmap));
  EXPECT_EQ(pixmap->pixel(2, 2), 0x0000ffffu);      // background, blue
  // (80,50) halves to (40,25), inside the box's 30..50, 20..30.
  EXPECT_EQ(pixmap->pixel(80, 50), 0xff0000ffu);    // the red box at (40, 25) in the document
  // (57,37) halves to (28.5,18.5), in the stroke band around the box's top-left corner.
  EXPECT_EQ(pixmap->pixel(57, 37), 0x00ff00ffu);    // its green stroke
}

TEST(Tree, RendersOneNodePlacedAsInTheDocument) {
  const Tree tree = parse(kDoc);
  auto pixmap = Pixmap::create(100, 50);
  ASSERT_TRUE(pixmap);
  // render_node keeps the node's place in the document, so the red box still covers (40,25).
  ASSERT_TRUE(tree.render_node(*tree.node_by_id("inner"), Transform{}, *pixmap));
  EXPECT_EQ(pixmap->pixel(40, 25), 0xff0000ffu);
  EXPECT_EQ(pixmap->pixel(2, 2), 0x00000000u);  // the background was not drawn

  auto untouched = Pixmap::create(100, 50);
  ASSERT_TRUE(untouched);
  // A node that draws nothing returns false and leaves every byte at zero.
  EXPECT_FALSE(tree.render_node(*tree.node_by_id("empty"), Transform{}, *untouched));
  for (uint8_t b : untouched->data()) ASSERT_EQ(b, 0);
}

TEST(Tree, TextIsDrawnWithTheSystemFonts) {
  // This test depends on the fonts installed on the machine and expects at least one face.
  auto fonts = FontDatabase::load_system();
  EXPECT_GT(fonts->face_count(), 0u);
  const Tree tree = parse(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="60">
    <text x="10" y="45" font-family="sans-serif" font-size="40" fill="#ffffff">Hello</text></svg>)svg",
                          Options{.fonts = fonts});
  EXPECT_EQ(tree.fonts(), fonts);
  auto pixmap = Pixmap::create(200, 60);
  ASSERT_TRUE(pixmap);
  ASSERT_TRUE(tree.render(Transform{}, *pixmap));
  int opaque = 0;
  // Counts the pixels whose alpha byte is over 200, reading every fourth byte from index 3.
  for (std::size_t i = 3; i < pixmap->data().size(); i += 4) opaque += pixmap->data()[i] > 200;
  // More than 200 such pixels show that glyphs were drawn.
  EXPECT_GT(opaque, 200);
  auto box = tree.bounding_box();
  ASSERT_TRUE(box);
  // The text's box is more than 50 units wide.
  EXPECT_GT(box->width(), 50.0f);
}

TEST(TransformList, ParsesTheSvgSyntax) {
  struct Case {
    const char* text;
    std::optional<Transform> want;
  };
  // These cases cover signed exponents, ".5.5" read as two numbers, and functions with nothing
  // between them. Unclosed lists, unknown names, wrong counts, overflow and nan give none.
  const Case cases[] = {
      {"", Transform{}},
      {"translate(10)", Transform::from_translate(10, 0)},
      {"translate(10,20)", Transform::from_translate(10, 20)},
      {" translate( 1e1 , -2.5e+0 ) scale(2)", Transform::from_row(2, 0, 0, 2, 10, -2.5f)},
      {"scale(2 3)", Transform::from_scale(2, 3)},
      {"matrix(1,2,3,4,5,6)", Transform::from_row(1, 2, 3, 4, 5, 6)},
      {"scale(.5.5)", Transform::from_scale(0.5f, 0.5f)},
      {"translate(1,2)scale(3)", Transform::from_row(3, 0, 0, 3, 1, 2)},
      {"translate(1 2", std::nullopt},
      {"shift(1)", std::nullopt},
      {"scale(1,2,3)", std::nullopt},
      {"matrix(1 2 3 4 5 6 7)", std::nullopt},
      {"translate(1e999)", std::nullopt},
      {"translate(nan)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::parse_transform_list(c.text), c.want) << c.text;

  auto rotated = detail::parse_transform_list("rotate(90 10 10)");
  ASSERT_TRUE(rotated);
  // Rotating (20,10) by 90 degrees about (10,10) lands on (10,20).
  const Transform::Point p = rotated->map_point(20, 10);
  EXPECT_NEAR(p.x, 10.0, 1e-4);
  EXPECT_NEAR(p.y, 20.0, 1e-4);
}

}  // namespace

namespace {

// Metadata, titles and elements of other namespaces are no nodes of the drawing, even when
// they come first with the id of a group.
TEST(Tree, UnrenderedElementsAnswerNoLookup) {
  // The title a and the element b inside x:tessavane come before the groups with the same ids; c,
  // d, e and f appear only in unrendered elements.
  const Tree tree = parse(R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:x="urn:x" width="40" height="20">
  <title id="a">A</title>
  <x:tessavane><element id="b"/><x:filtered id="c" filter="url(#f)"/></x:tessavane>
  <tessavane><g id="d"/></tessavane>
  <metadata><g id="e"/></metadata>
  <x:other id="f"/>
  <g id="a"><rect x="1" y="2" width="3" height="4" fill="#f00"/></g>
  <g id="b"><rect x="10" y="2" width="3" height="4" fill="#f00"/></g>
</svg>)svg");
  for (const char* gone : {"c", "d", "e", "f"}) EXPECT_FALSE(tree.node_by_id(gone)) << gone;
  auto a = tree.node_by_id("a");
  ASSERT_TRUE(a);
  // a resolves to the later group, not to the title.
  EXPECT_TRUE(a->is_group());
  expect_rect_near(a->abs_layer_bounding_box(), {1, 2, 4, 6});
  auto b = tree.node_by_id("b");
  ASSERT_TRUE(b);
  // b resolves to the group, not to the element inside x:tessavane.
  EXPECT_TRUE(b->is_group());
  expect_rect_near(b->abs_bounding_box(), {10, 2, 13, 6});
  auto pixmap = Pixmap::create(40, 20);
  ASSERT_TRUE(pixmap);
  // b renders, so the lookup returned a node of the drawing.
  EXPECT_TRUE(tree.render_node(*b, Transform{}, *pixmap));
}

}  // namespace

namespace {

// The rasteriser's own parse errors (here: nesting deeper than it reads) end in no line break.
TEST(Tree, RasteriserErrorsEndInNoLineBreak) {
  std::string deep = R"svg(<svg xmlns="http://www.w3.org/2000/svg">)svg";
  for (int i = 0; i < 400; ++i) deep += "<g>";
  for (int i = 0; i < 400; ++i) deep += "</g>";
  deep += "</svg>";
  // Both inputs are well-formed XML: one nests too deeply, and one has no svg root.
  for (const std::string& text : {deep, std::string("<foo/>")}) {
    auto tree = Tree::parse(text);
    ASSERT_FALSE(tree);
    ASSERT_FALSE(tree.error().empty());
    // The message must contain no line break anywhere, not only at its end.
    EXPECT_NE(tree.error().back(), '\n') << tree.error();
    EXPECT_EQ(tree.error().find('\n'), std::string::npos) << tree.error();
  }
}

// A document near the largest float wide, with a filtered group, is measured without
// overflowing an integer conversion.
TEST(Tree, HugeDocumentWithAFilter) {
  // 1.7e38 and 3.4e38 are close to float's max, and 1e-30 is tiny. Widths the parser refuses are
  // skipped, and the results are ignored: the test only needs the calls to complete.
  for (const char* width : {"1.7e38", "3.4e38", "1e-30"}) {
    const std::string text = std::string(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width=")svg") + width +
                             R"svg(" height="10"><filter id="f"><feGaussianBlur stdDeviation="1"/></filter>
      <g id="g" filter="url(#f)"><rect width="5" height="5" fill="#f00"/></g></svg>)svg";
    auto tree = Tree::parse(text);
    if (!tree) continue;
    auto g = tree->node_by_id("g");
    ASSERT_TRUE(g);
    (void)g->abs_layer_bounding_box();
    auto pixmap = Pixmap::create(4, 4);
    ASSERT_TRUE(pixmap);
    (void)tree->render_node(*g, Transform{}, *pixmap);
  }
}

}  // namespace
