/*
 * Builds small movies with cm::Movie, plays them through swf_test::play and checks pixels read
 * with p.at. It covers every shape version, show-all letterboxing, a host background over the
 * movie's own, fill sides, gradients, line width, colour transforms under masks and sprite
 * timelines. It also checks the areas the test canvas records, to show that only what changed is
 * drawn again. Positions are given in twips and checked in pixels, 20 twips to a pixel.
 */
#include <gtest/gtest.h>

#include "support.hpp"
#include "tools/clock-movie/avm1_assembler.hpp"

namespace {

using namespace swf_test;

// Colours are packed red, green, blue, alpha from the top byte down, which is why the gradient
// test shifts by 24, 16 and 8 to reach red, green and blue.
constexpr uint32_t kRed = 0xff0000ff, kGreen = 0x00ff00ff, kBlue = 0x0000ffff, kBlack = 0x000000ff,
                   kWhite = 0xffffffff;

TEST(RenderTest, EveryShapeVersionFillsItsArea) {
  for (int version = 1; version <= 4; ++version) {
    cm::Movie movie(header());
    movie.set_background_color({255, 255, 255});
    movie.define_shape(1, version, square({255, 0, 0}));
    // A 2000-twip shift puts the square's corner at 100 pixels; the square reaches 200, so 150
    // falls inside and 50 and 250 outside.
    movie.place_object2({.depth = 1, .character = 1, .matrix = cm::Matrix::translation(2000, 2000)});
    movie.show_frame();
    auto p = play(movie.bytes());
    EXPECT_EQ(p.at(150, 150), kRed) << "DefineShape" << version;
    EXPECT_EQ(p.at(50, 50), kWhite) << "DefineShape" << version;
    EXPECT_EQ(p.at(250, 150), kWhite) << "DefineShape" << version;
  }
}

TEST(RenderTest, ShowAllLetterboxesWideAndTallViews) {
  cm::Movie movie(header());
  movie.set_background_color({0, 0, 255});
  movie.show_frame();
  struct Case {
    uint32_t w, h;
    uint32_t stage_x0, stage_y0, stage_x1, stage_y1;  // the stage's pixels, end exclusive
  };
  // The 550 by 400 stage keeps its shape. At 1100 by 400 the scale is 1 with (1100 - 550) / 2 =
  // 275 pixels of bar on each side; at 550 by 800 the bars are 200 pixels above and below; at 275
  // by 200 the scale is one half and there are no bars.
  for (Case c : {Case{1100, 400, 275, 0, 825, 400}, Case{550, 800, 0, 200, 550, 600}, Case{275, 200, 0, 0, 275, 200}}) {
    auto p = play(movie.bytes(), c.w, c.h);
    EXPECT_EQ(p.at(c.stage_x0, c.stage_y0), kBlue) << c.w << "x" << c.h;
    EXPECT_EQ(p.at(c.stage_x1 - 1, c.stage_y1 - 1), kBlue) << c.w << "x" << c.h;
    // Black bars are checked only on the axis that has a margin.
    if (c.stage_x0 > 0) {
      EXPECT_EQ(p.at(c.stage_x0 - 1, c.h / 2), kBlack);
      EXPECT_EQ(p.at(c.stage_x1, c.h / 2), kBlack);
    }
    if (c.stage_y0 > 0) {
      EXPECT_EQ(p.at(c.w / 2, c.stage_y0 - 1), kBlack);
      EXPECT_EQ(p.at(c.w / 2, c.stage_y1), kBlack);
    }
  }
}

TEST(RenderTest, HostBackgroundStaysWhenTheMovieSetsItsOwn) {
  cm::Movie movie(header());
  movie.show_frame();
  movie.set_background_color({0, 255, 0});
  movie.show_frame();
  Played p = play(movie.bytes());
  // A host colour overrides the background, both before and after the movie's own tag in frame 2
  // runs.
  p->set_background_color(swf::Color{255, 0, 0, 255});
  p.step(20);  // the movie's background tag runs
  p.step(20);
  EXPECT_EQ(p.at(10, 10), kRed);
  p->set_background_color(std::nullopt);
  // A step of no time still draws, so clearing the host colour shows the green the movie set.
  p.step(0);
  EXPECT_EQ(p.at(10, 10), kGreen);
}

TEST(RenderTest, HolesFollowTheFillSides) {
  // An outer square with fill 1 on its right side and an inner square drawn the other way
  // round with fill 1 on its left: a frame with a hole.
  cm::Shape frame;
  frame.fills = {cm::FillStyle::solid({255, 0, 0})};
  frame.fill1(1).move_to(0, 0).line_to(4000, 0).line_to(4000, 4000).line_to(0, 4000).line_to(0, 0);
  // fill1(0) drops the right-side fill the outer square used, so the inner edges carry fill 1 only
  // on their left, which is outside the hole; the hole spans 50 to 150 pixels and stays white.
  frame.fill1(0).fill0(1).move_to(1000, 1000).line_to(3000, 1000).line_to(3000, 3000).line_to(1000, 3000).line_to(1000, 1000);
  cm::Movie movie(header());
  movie.set_background_color({255, 255, 255});
  movie.define_shape(1, 3, frame);
  movie.place_object2({.depth = 1, .character = 1});
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("hole");
  EXPECT_EQ(p.at(25, 100), kRed);
  EXPECT_EQ(p.at(100, 100), kWhite);
  EXPECT_EQ(p.at(175, 100), kRed);
}

TEST(RenderTest, GradientsRunAcrossTheirBox) {
  cm::Movie movie(header());
  cm::Shape linear;
  // The box is 200 pixels wide, matching the square, so the colour runs from red at the left edge
  // to blue at the right.
  linear.fills = {cm::FillStyle::linear(cm::Matrix::gradient_box(4000, 4000, 0, 2000, 2000),
                                        {{0, {255, 0, 0, 255}}, {255, {0, 0, 255, 255}}})};
  linear.fill1(1).rectangle(0, 0, 4000, 4000);
  cm::Shape radial;
  radial.fills = {cm::FillStyle::radial(cm::Matrix::gradient_box(4000, 4000, 0, 2000, 2000),
                                        {{0, {0, 255, 0, 255}}, {255, {0, 0, 0, 255}}})};
  radial.fill1(1).rectangle(0, 0, 4000, 4000);
  movie.define_shape(1, 3, linear);
  movie.define_shape(2, 3, radial);
  movie.place_object2({.depth = 1, .character = 1});
  // The radial square sits 300 pixels to the right, so its centre is at 400 pixels.
  movie.place_object2({.depth = 2, .character = 2, .matrix = cm::Matrix::translation(6000, 0)});
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("gradients");
  uint32_t left = p.at(2, 100), right = p.at(197, 100);
  EXPECT_GT(left >> 24, 240u);
  EXPECT_GT((right >> 8) & 0xff, 240u);
  uint32_t centre = p.at(400, 100), corner = p.at(302, 2);
  EXPECT_GT((centre >> 16) & 0xff, 240u);
  // The corner at (302, 2) is about 138 pixels from the centre, beyond the 100-pixel radius, where
  // the fill keeps its last stop, black.
  EXPECT_EQ(corner, kBlack);
}

TEST(RenderTest, LinesHaveTheirWidth) {
  cm::Shape line;
  line.lines = {cm::LineStyle{.width = 200, .color = {0, 0, 255, 255}}};
  // The 200-twip width is 10 pixels around y = 100, so row 104 is inside the stroke and row 106
  // outside.
  line.line(1).move_to(0, 2000).line_to(6000, 2000);
  cm::Movie movie(header());
  movie.set_background_color({255, 255, 255});
  movie.define_shape(1, 4, line);
  movie.place_object2({.depth = 1, .character = 1});
  movie.show_frame();
  auto p = play(movie.bytes());
  EXPECT_EQ(p.at(150, 100), kBlue);
  EXPECT_EQ(p.at(150, 104), kBlue);
  EXPECT_EQ(p.at(150, 106), kWhite);
}

TEST(RenderTest, ColourTransformsAndMasksApply) {
  cm::Movie movie(header());
  movie.set_background_color({255, 255, 255});
  movie.define_shape(1, 3, square({255, 255, 255}, 4000));
  movie.define_shape(2, 3, square({0, 0, 0}, 2000));
  // Depth 1: a mask over depth 2 only, covering the top left quarter of the square below.
  movie.place_object2({.depth = 1, .character = 2, .clip_depth = 2});
  movie.place_object2({.depth = 2,
                       .character = 1,
                       .color_transform = cm::ColorTransform{.mult_r = 256, .mult_g = 0, .mult_b = 0}});
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("mask");
  EXPECT_EQ(p.at(50, 50), kRed);     // masked in, turned red
  EXPECT_EQ(p.at(150, 150), kWhite);  // outside the mask: the background
}

TEST(RenderTest, SpritesRunTheirOwnTimelines) {
  cm::Movie movie(header());
  movie.set_background_color({255, 255, 255});
  movie.define_shape(1, 3, square({255, 0, 0}));
  cm::Sprite sprite(7);
  sprite.place_object2({.depth = 1, .character = 1});
  sprite.show_frame();
  // Frame 2 of the sprite moves its square 200 pixels right, and frame 3 removes it.
  sprite.place_object2({.depth = 1, .move = true, .matrix = cm::Matrix::translation(4000, 0)});
  sprite.show_frame();
  sprite.remove_object2(1);
  sprite.show_frame();
  movie.define_sprite(2, sprite);
  movie.place_object2({.depth = 1, .character = 2});
  movie.show_frame();
  auto p = play(movie.bytes());
  EXPECT_EQ(p.at(50, 50), kRed);
  p.step(20);
  EXPECT_EQ(p.at(50, 50), kWhite);
  EXPECT_EQ(p.at(250, 50), kRed);
  p.step(20);
  EXPECT_EQ(p.at(250, 50), kWhite);
  // The sprite's three frames loop on their own, though the main timeline has only one.
  p.step(20);  // loops back to the first frame
  EXPECT_EQ(p.at(50, 50), kRed);
}

TEST(RenderTest, OnlyTheChangedAreaIsDrawnAgain) {
  cm::Movie movie(header());
  movie.set_background_color({255, 255, 255});
  // A 400-twip square is 20 pixels; the second copy at (400, 300) pixels never changes and must
  // stay out of the redrawn area.
  movie.define_shape(1, 3, square({255, 0, 0}, 400));
  movie.place_object2({.depth = 1, .character = 1, .matrix = cm::Matrix::translation(0, 0)});
  movie.place_object2({.depth = 2, .character = 1, .matrix = cm::Matrix::translation(8000, 6000)});
  movie.show_frame();
  movie.place_object2({.depth = 1, .move = true, .matrix = cm::Matrix::translation(400, 0)});
  movie.show_frame();
  movie.show_frame();
  movie.place_object2({.depth = 1, .move = true, .matrix = cm::Matrix::translation(400, 0)});  // same place
  movie.show_frame();
  auto p = play(movie.bytes());
  // The first render draws the whole canvas.
  EXPECT_TRUE(p.canvas->last_full);
  {
    auto guard = p.lock();
    guard->advance(20);
    ASSERT_TRUE(guard->needs_render());
    guard->render();
  }
  EXPECT_FALSE(p.canvas->last_full);
  ASSERT_EQ(p.canvas->last_areas.size(), 1u);
  swf::PixelRect area = p.canvas->last_areas[0];
  EXPECT_LE(area.x, 0);
  EXPECT_GE(area.x + area.width, 40);
  EXPECT_LE(area.width, 50);
  // The square moves from 0 to 20 pixels, so one area spanning at least 0 to 40 is needed; the
  // bounds allow a small margin and keep the far square out.
  EXPECT_LE(area.height, 30);
  EXPECT_EQ(p.at(5, 5), kWhite);
  EXPECT_EQ(p.at(25, 5), kRed);
  // Frame 3 changes nothing and frame 4 moves the square to where it already is, so neither needs
  // a render.
  for (int frame = 0; frame < 2; ++frame) {
    auto guard = p.lock();
    guard->advance(20);
    EXPECT_FALSE(guard->needs_render()) << frame;
  }
}

// Squares of 100 pixels as clips: red "a" at (0, 0) under green "b" at (50, 50), blue "c" far off.
cm::Movie overlapping_clips() {
  cm::Movie movie(header());
  movie.set_background_color({255, 255, 255});
  // Offsets are in twips: 1000 is 50 pixels, so "b" overlaps "a" from 50 to 100; 6000 puts "c" at
  // 300.
  const std::pair<cm::Rgba, int32_t> squares[] = {{{255, 0, 0}, 0}, {{0, 255, 0}, 1000}, {{0, 0, 255}, 6000}};
  const char* names[] = {"a", "b", "c"};
  // Square i is shape 1 + i, wrapped in a one-frame sprite with id 10 + i, and placed at depth 1 +
  // i under its name.
  for (uint16_t i = 0; i < 3; ++i) {
    movie.define_shape(static_cast<uint16_t>(1 + i), 3, square(squares[i].first));
    cm::Sprite clip(8);
    clip.place_object2({.depth = 1, .character = static_cast<uint16_t>(1 + i)});
    clip.show_frame();
    movie.define_sprite(static_cast<uint16_t>(10 + i), clip);
    movie.place_object2({.depth = static_cast<uint16_t>(1 + i),
                         .character = static_cast<uint16_t>(10 + i),
                         .matrix = cm::Matrix::translation(squares[i].second, squares[i].second),
                         .name = names[i]});
  }
  movie.show_frame();
  return movie;
}

// a.swapDepths(2) puts the red square over the green one: only where they lie is drawn again.
TEST(RenderTest, ADepthChangeDrawsOnlyTheObjectsThatMoved) {
  cm::Movie movie = overlapping_clips();
  cm::Assembler a;
  // The argument 2 goes first, then the argument count 1, the clip and the method name; Pop drops
  // the call's result.
  a.push({2, 1}).get_variable("a").push({"swapDepths"}).op(cm::Op::CallMethod).op(cm::Op::Pop);
  // Stop holds the timeline on this frame, so the swap runs once.
  a.op(cm::Op::Stop);
  movie.do_action(a.finish());
  movie.show_frame();
  auto p = play(movie.bytes());
  // Before the swap, green "b" at depth 2 covers the overlap.
  EXPECT_EQ(p.at(75, 75), kGreen);
  p.step(20);
  EXPECT_FALSE(p.canvas->last_full);
  ASSERT_FALSE(p.canvas->last_areas.empty());
  for (const swf::PixelRect& area : p.canvas->last_areas) {
    EXPECT_GE(area.x, 0);
    EXPECT_GE(area.y, 0);
    EXPECT_LE(area.x + area.width, 153);  // within the two squares and their margins
    EXPECT_LE(area.y + area.height, 153);
  }
  EXPECT_EQ(p.at(75, 75), kRed);
  EXPECT_EQ(p.at(25, 25), kRed);
  EXPECT_EQ(p.at(125, 125), kGreen);
  // Blue "c" lies outside every redrawn area and still shows.
  EXPECT_EQ(p.at(350, 350), kBlue);
}

}  // namespace
