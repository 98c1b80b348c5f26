// Content tags drawn: DefineFont with its font information, buttons, morph shapes, JPEG tables,
// colour transforms on bitmaps and text, and filters.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <string>

#include "jpeg_fixture.hpp"
#include "support.hpp"
#include "tools/clock-movie/avm1_assembler.hpp"

namespace {

using namespace swf_test;

constexpr uint32_t kWhite = 0xffffffffu;

// Each channel of two RGBA pixels within `tolerance`.
bool near(uint32_t rgba, uint32_t expected, int tolerance = 8) {
  for (int shift = 0; shift < 32; shift += 8) {
    int a = (rgba >> shift) & 0xff, b = (expected >> shift) & 0xff;
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

cm::Movie white_movie(uint8_t version = 8) {
  cm::Movie movie(header(550, 400, 50, version));
  movie.set_background_color({255, 255, 255});
  return movie;
}

// ---- DefineFont with DefineFontInfo/2 ------------------------------------------------------

TEST(ContentTest, DefineFontTextIsDrawnWithItsGlyphs) {
  for (int info_version : {1, 2}) {
    cm::Movie movie = white_movie(6);
    // Glyph 0 ("I") is a block 1024 units tall and 512 wide above the baseline.
    cm::Font font;
    font.name = "Old";
    cm::Glyph glyph;
    glyph.code = 'I';
    glyph.outline = {cm::StyleChange{.move_to = std::pair{0, -1024}, .fill1 = 1}, cm::StraightEdge{512, -1024},
                     cm::StraightEdge{512, 0}, cm::StraightEdge{0, 0}, cm::StraightEdge{0, -1024}};
    font.glyphs = {glyph};
    movie.define_font(1, 1, font, info_version);
    // Height 1000 twips: the glyph is 50 px tall and 25 px wide; two of them 40 px apart.
    movie.define_text(2, 1, {0, 4000, 0, 2000}, cm::Matrix{},
                      {cm::TextRecord{.font = 1, .height = 1000, .color = cm::Rgba{0, 0, 255, 255}, .x_offset = 200,
                                      .y_offset = 1500, .glyphs = {{0, 800}, {0, 800}}}});
    movie.place_object2({.depth = 1, .character = 2, .matrix = cm::Matrix::translation(1000, 1000)});
    movie.show_frame();
    auto p = play(movie.bytes());
    p.save("define_font_text");
    // The first glyph covers x 60..85, y 75..125; the second x 100..125.
    EXPECT_EQ(p.at(72, 100), 0x0000ffffu) << info_version;
    EXPECT_EQ(p.at(92, 100), kWhite) << info_version;
    EXPECT_EQ(p.at(112, 100), 0x0000ffffu) << info_version;
    EXPECT_EQ(p.at(72, 70), kWhite) << info_version;
  }
}

TEST(ContentTest, DefineFontWithAnEmptyOffsetTableHasNoGlyphs) {
  cm::Movie movie = white_movie(6);
  const uint8_t body[] = {1, 0, 0, 0, 0, 0};  // id 1, a first offset of 0
  movie.raw_tag(cm::tag::DefineFont, body);
  movie.show_frame();
  auto p = play(movie.bytes());
  EXPECT_EQ(p.at(10, 10), kWhite);
}

// ---- Buttons -------------------------------------------------------------------------------

TEST(ContentTest, ButtonsShowTheirUpState) {
  for (int version : {1, 2}) {
    cm::Movie movie = white_movie();
    movie.define_shape(1, 3, square({255, 0, 0, 255}));
    movie.define_shape(2, 3, square({0, 0, 255, 255}));
    std::vector<uint8_t> stop = {0x07, 0x00};  // Stop, End: kept, never run
    movie.define_button(3, version,
                        {cm::ButtonRecord{.states = 0x01, .character = 1, .depth = 1},
                         cm::ButtonRecord{.states = 0x06, .character = 2, .depth = 2},
                         cm::ButtonRecord{.states = 0x08, .character = 2, .depth = 3,
                                          .matrix = cm::Matrix::translation(4000, 0)}},
                        {cm::ButtonCondAction{.actions = stop}});
    if (version == 1) movie.define_button_cxform(3, cm::ColorTransform{.mult_r = 0, .add_g = 255});
    movie.place_object2({.depth = 1, .character = 3, .matrix = cm::Matrix::translation(2000, 2000)});
    movie.show_frame();
    movie.show_frame();
    auto p = play(movie.bytes());
    p.step(20);
    p.save("button_up");
    // Version 1 tints its up state green through DefineButtonCxform.
    EXPECT_EQ(p.at(150, 150), version == 1 ? 0x00ff00ffu : 0xff0000ffu) << version;
    EXPECT_EQ(p.at(350, 150), kWhite) << version;  // the hit area is never drawn
    EXPECT_TRUE(p->is_playing()) << version;       // the button's actions did not run
  }
}

// Scripts reach a placed button by its instance name and move, fade and hide it.
TEST(ContentTest, ButtonsAreReachedByTheirInstanceNames) {
  cm::Movie movie = white_movie();
  movie.define_shape(1, 3, square({255, 0, 0, 255}));
  movie.define_button(2, 2, {cm::ButtonRecord{.states = 0x09, .character = 1, .depth = 1}}, {});
  movie.place_object2({.depth = 1, .character = 2, .name = "moved"});
  movie.place_object2({.depth = 2, .character = 2, .matrix = cm::Matrix::translation(0, 3000), .name = "faded"});
  movie.place_object2({.depth = 3, .character = 2, .matrix = cm::Matrix::translation(0, 6000), .name = "hidden"});
  cm::Assembler a;
  a.push({"moved"}).op(cm::Op::GetVariable).push({"_x", 200}).op(cm::Op::SetMember);
  a.push({"faded"}).op(cm::Op::GetVariable).push({"_alpha", 50}).op(cm::Op::SetMember);
  a.push({"_root.hidden._visible", false}).op(cm::Op::SetVariable);
  a.push({"x", "moved"}).op(cm::Op::GetVariable).push({"_x"}).op(cm::Op::GetMember).op(cm::Op::SetVariable);
  a.push({"name", "faded"}).op(cm::Op::GetVariable).push({"_name"}).op(cm::Op::GetMember).op(cm::Op::SetVariable);
  a.push({"type", "moved"}).op(cm::Op::GetVariable).op(cm::Op::TypeOf).op(cm::Op::SetVariable);
  movie.do_action(a.finish());
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("button_by_name");
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  EXPECT_EQ(p->variable("x"), "200");
  EXPECT_EQ(p->variable("name"), "faded");
  EXPECT_EQ(p->variable("type"), "object");
  EXPECT_EQ(p.at(50, 50), kWhite);
  EXPECT_EQ(p.at(250, 50), 0xff0000ffu);
  EXPECT_TRUE(near(p.at(50, 200), 0xff8080ffu, 2));  // red at half alpha over white
  EXPECT_EQ(p.at(50, 350), kWhite);
}

// ---- Morph shapes --------------------------------------------------------------------------

TEST(ContentTest, MorphShapesAreDrawnAtTheirRatio) {
  // A 20 px square at x 0 that moves to x 200 and grows to 40 px, red turning blue, with a
  // line that widens from 2 to 10 px.
  cm::Shape start, end;
  start.fills = {cm::FillStyle::solid({255, 0, 0, 255})};
  end.fills = {cm::FillStyle::solid({0, 0, 255, 255})};
  start.lines = {cm::LineStyle{.width = 40, .color = {0, 0, 0, 255}}};
  end.lines = {cm::LineStyle{.width = 200, .color = {0, 0, 0, 255}}};
  start.fill1(1).line(1).rectangle(0, 0, 400, 400);
  end.rectangle(4000, 0, 800, 800);
  struct Case {
    uint16_t ratio;
    uint32_t x, y;  // inside the fill
    uint32_t colour;
    uint32_t empty_x;  // where the square is not
  };
  const Case cases[] = {{0, 10, 110, 0xff0000ffu, 150}, {32768, 115, 115, 0x800080ffu, 10}, {65535, 220, 120, 0x0000ffffu, 115}};
  for (int version : {1, 2}) {
    for (const Case& c : cases) {
      cm::Movie movie = white_movie();
      movie.define_morph_shape(1, version, start, end);
      movie.place_object2({.depth = 1, .character = 1, .matrix = cm::Matrix::translation(0, 2000), .ratio = c.ratio});
      movie.show_frame();
      auto p = play(movie.bytes());
      p.save("morph_" + std::to_string(c.ratio));
      EXPECT_TRUE(near(p.at(c.x, c.y), c.colour, 2)) << version << " " << c.ratio << " " << std::hex << p.at(c.x, c.y);
      EXPECT_EQ(p.at(c.empty_x, c.y), kWhite) << version << " " << c.ratio;
    }
  }
  // The line: 2 px wide at the start edge x = 0, 6 px at half way (edge at x = 100).
  cm::Movie movie = white_movie();
  movie.define_morph_shape(1, 1, start, end);
  movie.place_object2({.depth = 1, .character = 1, .matrix = cm::Matrix::translation(0, 2000), .ratio = 32768});
  movie.show_frame();
  auto p = play(movie.bytes());
  EXPECT_EQ(p.at(98, 115), 0x000000ffu);
  EXPECT_EQ(p.at(102, 115), 0x000000ffu);
  EXPECT_NE(p.at(106, 115), 0x000000ffu);
}

TEST(ContentTest, MorphRatioChangesRedrawTheShape) {
  cm::Shape start, end;
  start.fills = {cm::FillStyle::solid({255, 0, 0, 255})};
  end.fills = {cm::FillStyle::solid({255, 0, 0, 255})};
  start.fill1(1).rectangle(0, 0, 400, 400);
  end.rectangle(4000, 0, 400, 400);
  cm::Movie movie = white_movie();
  movie.define_morph_shape(1, 1, start, end);
  movie.place_object2({.depth = 1, .character = 1, .ratio = 0});
  movie.show_frame();
  movie.place_object2({.depth = 1, .move = true, .ratio = 65535});
  movie.show_frame();
  auto p = play(movie.bytes(), 550, 400);
  EXPECT_EQ(p.at(10, 10), 0xff0000ffu);
  p.step(20);
  EXPECT_EQ(p.at(10, 10), kWhite);
  EXPECT_EQ(p.at(210, 10), 0xff0000ffu);
}

TEST(ContentTest, TurnedGradientsAreDrawn) {
  // A vertical gradient as authoring tools write it: the gradient square turned a quarter and
  // shrunk to a 22 px tall bar, yellow in the middle and white at the top and bottom.
  cm::Shape bar;
  bar.fills = {cm::FillStyle::linear(cm::Matrix{.scale_x = 0, .scale_y = 0, .rotate_skew0 = -0.0122, .rotate_skew1 = 0.011},
                                     {{0, {255, 255, 255, 255}}, {128, {220, 200, 0, 255}}, {255, {255, 255, 255}}})};
  bar.fill1(1).rectangle(-720, -220, 1440, 440);
  cm::Movie movie = white_movie();
  movie.define_shape(1, 2, bar);
  movie.place_object2({.depth = 1, .character = 1, .matrix = cm::Matrix::translation(8000, 6000)});
  movie.show_frame();
  auto p = play(movie.bytes());
  EXPECT_TRUE(near(p.at(400, 300), 0xdcc800ffu, 16)) << std::hex << p.at(400, 300);
  EXPECT_GT(p.at(400, 290) >> 24, 0xe8u);  // paler towards the edge
}

// ---- JPEG tables and colour transforms on bitmaps and text ---------------------------------

// Splits a JPEG into its tables (quantisation and Huffman segments, between SOI and EOI) and
// the image without them, as DefineBits stores it after JPEGTables.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> split_tables(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> tables = {0xff, 0xd8}, image = {0xff, 0xd8};
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xff) {
    uint8_t marker = jpeg[i + 1];
    size_t length = 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    auto& to = marker == 0xdb || marker == 0xc4 ? tables : image;
    if (marker == 0xda) break;  // the scan runs to the end
    to.insert(to.end(), jpeg.begin() + static_cast<ptrdiff_t>(i), jpeg.begin() + static_cast<ptrdiff_t>(i + length));
    i += length;
  }
  image.insert(image.end(), jpeg.begin() + static_cast<ptrdiff_t>(i), jpeg.end());
  tables.insert(tables.end(), {0xff, 0xd9});
  return {tables, image};
}

cm::Shape bitmap_square(uint16_t bitmap, double pixels_per_texel) {
  cm::Shape shape;
  shape.fills = {cm::FillStyle::bitmap_fill(bitmap, cm::Matrix::scaling(20 * pixels_per_texel, 20 * pixels_per_texel),
                                            true, false)};
  shape.fill1(1).rectangle(0, 0, 2000, 2000);
  return shape;
}

TEST(ContentTest, DefineBitsUsesTheTablesOfJpegTables) {
  auto [tables, image] = split_tables(encode_jpeg(16, 16, 0, 128, 255));
  cm::Movie movie = white_movie(6);
  movie.jpeg_tables(tables);
  movie.define_bits(1, image);
  movie.define_shape(2, 3, bitmap_square(1, 100.0 / 16));
  movie.place_object2({.depth = 1, .character = 2});
  movie.show_frame();
  auto p = play(movie.bytes());
  EXPECT_TRUE(near(p.at(50, 50), 0x0080ffffu)) << std::hex << p.at(50, 50);
}

TEST(ContentTest, ColourTransformsApplyInFullToBitmapsAndText) {
  // Red turned to green: the red channel multiplied by 0, 255 added to green; alpha halved.
  const cm::ColorTransform tint{.mult_r = 0, .mult_a = 128, .add_g = 255};
  cm::Movie movie = white_movie();
  std::vector<uint8_t> red = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
  movie.define_bits_lossless(1, 2, 2, red);
  movie.define_shape(2, 3, bitmap_square(1, 50));
  cm::Font font;
  font.name = "Block";
  font.layout = cm::FontLayout{.ascent = 1024};
  cm::Glyph block;
  block.code = 'I';
  block.advance = 1024;
  block.outline = {cm::StyleChange{.move_to = std::pair{0, -1024}, .fill1 = 1}, cm::StraightEdge{1024, -1024},
                   cm::StraightEdge{1024, 0}, cm::StraightEdge{0, 0}, cm::StraightEdge{0, -1024}};
  font.glyphs = {block};
  movie.define_font(3, 2, font);
  movie.define_text(4, 1, {0, 2000, 0, 2000}, cm::Matrix{},
                    {cm::TextRecord{.font = 3, .height = 2000, .color = cm::Rgba{255, 0, 0, 255}, .x_offset = 0,
                                    .y_offset = 2000, .glyphs = {{0, 2000}}}});
  movie.place_object2({.depth = 1, .character = 2, .color_transform = tint});
  movie.place_object2({.depth = 2, .character = 4, .matrix = cm::Matrix::translation(4000, 0), .color_transform = tint});
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("tinted_bitmap");
  // Half-transparent green over white.
  EXPECT_TRUE(near(p.at(50, 50), 0x7fff7fffu, 3)) << std::hex << p.at(50, 50);
  EXPECT_TRUE(near(p.at(250, 50), 0x7fff7fffu, 3)) << std::hex << p.at(250, 50);
}

// ---- Filters -------------------------------------------------------------------------------

// A black 50 px square at (100, 100), placed with `filters`, on white.
Played filtered_square(const std::vector<cm::Filter>& filters) {
  cm::Movie movie = white_movie();
  movie.define_shape(1, 3, square({0, 0, 0, 255}, 1000));
  movie.place_object3({.depth = 1, .character = 1, .matrix = cm::Matrix::translation(2000, 2000), .filters = filters});
  movie.show_frame();
  return play(movie.bytes());
}

int darkness(uint32_t rgba) { return 255 - static_cast<int>((rgba >> 24) & 0xff); }

TEST(ContentTest, DropShadowLiesUnderTheObjectAtItsAngleAndDistance) {
  auto p = filtered_square({cm::Filter{.kind = cm::Filter::Kind::DropShadow,
                                       .color = {255, 0, 0, 255},
                                       .blur_x = 0,
                                       .blur_y = 0,
                                       .angle = 0,
                                       .distance = 10}});
  p.save("drop_shadow");
  EXPECT_EQ(p.at(125, 125), 0x000000ffu);  // the object over its shadow
  EXPECT_EQ(p.at(155, 125), 0xff0000ffu);  // the shadow, 10 px to the right
  EXPECT_EQ(p.at(95, 125), kWhite);
  EXPECT_EQ(p.at(162, 125), kWhite);
}

TEST(ContentTest, BlurGlowAndBevelSpreadOrShadeTheObject) {
  // Blur: the edge turns grey on both sides, the middle stays black.
  auto blurred = filtered_square({cm::Filter{.kind = cm::Filter::Kind::Blur, .blur_x = 10, .blur_y = 10, .passes = 2}});
  blurred.save("blur");
  EXPECT_EQ(blurred.at(125, 125), 0x000000ffu);
  EXPECT_GT(darkness(blurred.at(97, 125)), 20);
  EXPECT_LT(darkness(blurred.at(102, 125)), 235);
  EXPECT_EQ(blurred.at(88, 125), kWhite);
  // Glow: a green ring outside the square, fading away from it.
  auto glow = filtered_square({cm::Filter{.kind = cm::Filter::Kind::Glow, .color = {0, 255, 0, 255}, .blur_x = 8,
                                          .blur_y = 8, .strength = 2}});
  glow.save("glow");
  uint32_t near_edge = glow.at(98, 125), farther = glow.at(95, 125);
  EXPECT_GT((near_edge >> 16) & 0xff, 250u);                 // green stays full
  EXPECT_LT((near_edge >> 24) & 0xff, (farther >> 24) & 0xff);  // red drops more near the edge
  EXPECT_EQ(glow.at(125, 125), 0x000000ffu);
  EXPECT_EQ(glow.at(80, 125), kWhite);
  // An inner bevel on a grey square: light on its top left edges, dark on the bottom right.
  cm::Movie movie(header());
  movie.set_background_color({128, 128, 128});
  movie.define_shape(1, 3, square({128, 128, 128, 255}, 1000));
  movie.place_object3({.depth = 1,
                       .character = 1,
                       .matrix = cm::Matrix::translation(2000, 2000),
                       .filters = {cm::Filter{.kind = cm::Filter::Kind::Bevel, .blur_x = 4, .blur_y = 4,
                                              .distance = 4, .strength = 1, .inner = true}}});
  movie.show_frame();
  auto bevel = play(movie.bytes());
  bevel.save("bevel");
  EXPECT_GT((bevel.at(102, 125) >> 24) & 0xff, 160u);  // lit
  EXPECT_LT((bevel.at(147, 125) >> 24) & 0xff, 100u);  // shaded
  EXPECT_EQ(bevel.at(125, 125), 0x808080ffu);
}

TEST(ContentTest, FilteredObjectsThatMoveLeaveNoShadowBehind) {
  const cm::Filter shadow{.kind = cm::Filter::Kind::DropShadow, .blur_x = 6, .blur_y = 6, .angle = 90, .distance = 20};
  cm::Movie movie = white_movie();
  movie.define_shape(1, 3, square({0, 0, 255, 255}, 400));
  movie.define_shape(2, 3, square({200, 200, 200, 255}, 6000));
  movie.place_object2({.depth = 1, .character = 2});  // a still face under the hand
  movie.place_object3({.depth = 2, .character = 1, .matrix = cm::Matrix::translation(1000, 1000), .filters = {shadow}});
  movie.show_frame();
  movie.place_object2({.depth = 2, .move = true, .matrix = cm::Matrix::translation(3000, 1000)});
  movie.show_frame();
  auto p = play(movie.bytes());
  EXPECT_LT(p.at(60, 80) >> 24, 150u);  // the shadow 20 px below the square at (50, 50)
  p.step(20);
  p.save("moved_shadow");
  EXPECT_EQ(p.at(60, 80), 0xc8c8c8ffu);  // gone from where the square was
  EXPECT_LT(p.at(160, 80) >> 24, 150u);
}

using ColorMatrix = std::array<float, 20>;
constexpr ColorMatrix kNegative{-1, 0, 0, 0, 255, 0, -1, 0, 0, 255, 0, 0, -1, 0, 255, 0, 0, 0, 1, 0};

TEST(ContentTest, ColorMatrixRecoloursTheObjectAndNothingAroundIt) {
  struct Case {
    const char* name;
    cm::Rgba square;
    ColorMatrix matrix;
    uint32_t inside;
  };
  const Case cases[] = {
      // An orange square drawn grey: 0.3 * 255 + 0.59 * 128 = 152.
      {"grey", {255, 128, 0, 255}, {.3f, .59f, .11f, 0, 0, .3f, .59f, .11f, 0, 0, .3f, .59f, .11f, 0, 0, 0, 0, 0, 1, 0},
       0x989898ffu},
      // Offsets fill every channel: the square turns opaque green, the picture around it stays clear.
      {"fill", {255, 0, 0, 64}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}, 0x00ff00ffu},
      // A factor that is not a number, or infinite, counts as 0.
      {"not finite",
       {255, 128, 0, 255},
       {1, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1, 0, 0, 0, 0, 0,
        1, 0, 0, 0, 0, 0, 1, -std::numeric_limits<float>::infinity()},
       0xff8000ffu},
  };
  for (const Case& c : cases) {
    cm::Movie movie = white_movie();
    movie.define_shape(1, 3, square(c.square, 1000));
    movie.place_object3({.depth = 1,
                         .character = 1,
                         .matrix = cm::Matrix::translation(2000, 2000),
                         .filters = {cm::Filter{.kind = cm::Filter::Kind::ColorMatrix, .matrix = c.matrix}}});
    movie.show_frame();
    auto p = play(movie.bytes());
    p.save(std::string("color_matrix_") + c.name);
    EXPECT_EQ(p.at(125, 125), c.inside) << c.name << " " << std::hex << p.at(125, 125);
    EXPECT_EQ(p.at(97, 125), kWhite) << c.name;
    EXPECT_EQ(p.at(153, 153), kWhite) << c.name;
  }
}

// A clip drawn through a colour matrix whose child moves: the child is recoloured where it goes,
// and where it was the face shows again.
TEST(ContentTest, ColorMatrixOnAClipFollowsItsMovingChildren) {
  cm::Movie movie = white_movie();
  movie.define_shape(1, 3, square({0, 0, 0, 255}, 400));
  movie.define_shape(2, 3, square({200, 200, 200, 255}, 6000));
  cm::Sprite hand(8);
  hand.place_object2({.depth = 1, .character = 1, .matrix = cm::Matrix::translation(1000, 1000)});
  hand.show_frame();
  hand.place_object2({.depth = 1, .move = true, .matrix = cm::Matrix::translation(3000, 1000)});
  hand.show_frame();
  movie.define_sprite(3, hand);
  movie.place_object2({.depth = 1, .character = 2});  // a still face under the clip
  movie.place_object3({.depth = 2,
                       .character = 3,
                       .filters = {cm::Filter{.kind = cm::Filter::Kind::ColorMatrix, .matrix = kNegative}}});
  movie.show_frame();
  auto p = play(movie.bytes());
  EXPECT_EQ(p.at(60, 60), kWhite);  // black through the negative
  EXPECT_EQ(p.at(160, 60), 0xc8c8c8ffu);
  p.step(20);
  p.save("color_matrix_moved");
  EXPECT_EQ(p.at(60, 60), 0xc8c8c8ffu);
  EXPECT_EQ(p.at(160, 60), kWhite);
  EXPECT_EQ(p.at(40, 40), 0xc8c8c8ffu);  // the clip's empty picture leaves the face as it is
}

}  // namespace
