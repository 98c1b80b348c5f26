#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace swf_test;

// A font whose glyph "1" is a filled block, `units` wide and tall (1024 units to the em for
// DefineFont2, 20480 for DefineFont3).
cm::Font block_font(int32_t units) {
  cm::Font font;
  font.name = "Blocks";
  font.layout = cm::FontLayout{.ascent = static_cast<int16_t>(units), .descent = 0, .leading = 0};
  cm::Glyph one;
  one.code = '1';
  one.advance = static_cast<int16_t>(units + units / 4);
  one.outline = {cm::StyleChange{.move_to = std::pair{0, -units}, .fill1 = 1}, cm::StraightEdge{units, -units},
                 cm::StraightEdge{units, 0}, cm::StraightEdge{0, 0}, cm::StraightEdge{0, -units}};
  font.glyphs = {one};
  return font;
}

TEST(TextTest, StaticTextDrawsEmbeddedGlyphs) {
  for (int version : {2, 3}) {
    cm::Movie movie(header());
    movie.set_background_color({255, 255, 255});
    movie.define_font(1, version, block_font(version == 2 ? 1024 : 20480));
    // Two glyphs of 1000 twips (50 px), the second 1250 twips further right, baseline y = 2000.
    movie.define_text(2, version == 2 ? 1 : 2, {0, 4000, 0, 2000}, cm::Matrix{},
                      {cm::TextRecord{.font = 1,
                                      .height = 1000,
                                      .color = cm::Rgba{255, 0, 0, 255},
                                      .x_offset = 0,
                                      .y_offset = 2000,
                                      .glyphs = {{0, 1250}, {0, 1250}}}});
    movie.place_object2({.depth = 1, .character = 2});
    movie.show_frame();
    auto p = play(movie.bytes());
    p.save("static_text");
    EXPECT_EQ(p.at(25, 75), 0xff0000ffu) << version;
    EXPECT_EQ(p.at(55, 75), 0xffffffffu) << version;  // the gap between the glyphs
    EXPECT_EQ(p.at(85, 75), 0xff0000ffu) << version;
    EXPECT_EQ(p.at(25, 45), 0xffffffffu) << version;  // above the glyphs
  }
}

TEST(TextTest, TextFieldsShowTheirTextWithEmbeddedOrDeviceFonts) {
  cm::Movie movie(header());
  movie.set_background_color({255, 255, 255});
  movie.define_font(1, 3, block_font(20480));
  cm::EditText embedded{.bounds = {0, 6000, 0, 2000}, .variable = "", .initial_text = "11", .font = 1,
                        .font_height = 1000, .color = cm::Rgba{0, 0, 255, 255}};
  cm::EditText device{.bounds = {0, 6000, 0, 1000}, .variable = "", .initial_text = "Hello", .font = std::nullopt,
                      .font_height = 600, .color = cm::Rgba{0, 0, 0, 255}};
  device.use_outlines = false;
  movie.define_edit_text(2, embedded);
  movie.define_edit_text(3, device);
  movie.place_object2({.depth = 1, .character = 2});
  movie.place_object2({.depth = 2, .character = 3, .matrix = cm::Matrix::translation(0, 4000)});
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("edit_text");
  // Inside the 2-pixel gutter: the first glyph spans 2..52 px, the second 64.5..114.5 px.
  EXPECT_EQ(p.at(20, 30), 0x0000ffffu);
  EXPECT_EQ(p.at(58, 30), 0xffffffffu);
  EXPECT_EQ(p.at(90, 30), 0x0000ffffu);
  int dark = 0;
  for (uint32_t x = 0; x < 100; ++x) {
    for (uint32_t y = 200; y < 250; ++y) dark += (p.at(x, y) >> 24) < 128;
  }
  EXPECT_GT(dark, 30);  // the device font drew something
}

// A static text's bounds are where its text matrix puts it: text moved far by its matrix is drawn,
// and stays drawn after a shape passes over it and moves on.
TEST(TextTest, StaticTextMovedByItsMatrixIsDrawnAndRedrawn) {
  for (int32_t x : {40, 140}) {
    cm::Movie movie(header(200, 100));
    movie.set_background_color({255, 255, 255});
    movie.define_font(1, 2, block_font(1024));
    // One 20 px block with its baseline at the text's origin, moved to (x, 50) px by the matrix.
    movie.define_text(2, 1, {x * 20, x * 20 + 400, 600, 1000}, cm::Matrix::translation(x * 20, 1000),
                      {cm::TextRecord{.font = 1,
                                      .height = 400,
                                      .color = cm::Rgba{255, 0, 0, 255},
                                      .x_offset = 0,
                                      .y_offset = 0,
                                      .glyphs = {{0, 500}}}});
    movie.define_shape(3, 3, square({0, 0, 255, 255}, 800));
    movie.place_object2({.depth = 1, .character = 2});
    movie.show_frame();
    movie.place_object2({.depth = 2, .character = 3, .matrix = cm::Matrix::translation((x - 10) * 20, 400)});
    movie.show_frame();
    movie.place_object2({.depth = 2, .move = true, .matrix = cm::Matrix::translation(0, 0)});
    movie.show_frame();
    auto p = play(movie.bytes(), 200, 100);
    EXPECT_EQ(p.at(x + 10, 40), 0xff0000ffu) << x;
    EXPECT_EQ(p.at(x + 10, 25), 0xffffffffu) << x;  // above the block
    p.step(20);
    EXPECT_EQ(p.at(x + 10, 40), 0x0000ffffu) << x;
    p.step(20);
    p.save("static_text_moved");
    EXPECT_EQ(p.at(x + 10, 40), 0xff0000ffu) << x;
  }
}

}  // namespace
