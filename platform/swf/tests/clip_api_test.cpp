// Clips that scripts make, draw into, move, measure, tint and remove.
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"
#include "tools/clock-movie/avm1_assembler.hpp"

namespace {

using namespace swf_test;
using cm::Assembler;
using cm::Op;
using cm::PushValue;

// object.method(args...), the result left on the stack. `object` is a variable path.
void call(Assembler& a, const char* object, const char* method, std::vector<PushValue> args = {}) {
  // CallMethod pops the method name, the object and the argument count, then takes the arguments
  // with the first one on top. Pushing them in reverse order gives that layout.
  for (auto it = args.rbegin(); it != args.rend(); ++it) a.push({*it});
  a.push({static_cast<int32_t>(args.size())});
  a.get_variable(object);
  a.push({method}).op(Op::CallMethod);
}
void run(Assembler& a, const char* object, const char* method, std::vector<PushValue> args = {}) {
  // The result is popped, so only the call's side effects remain.
  call(a, object, method, std::move(args));
  a.op(Op::Pop);
}
// name = object.method(args...)
void set_call(Assembler& a, const char* name, const char* object, const char* method, std::vector<PushValue> args = {}) {
  // The name goes on first so that it lies under the value when SetVariable pops both.
  a.push({name});
  call(a, object, method, std::move(args));
  a.op(Op::SetVariable);
}
// name = value of the variable path
void copy(Assembler& a, const char* name, const char* path) { a.push({name}).get_variable(path).op(Op::SetVariable); }
void type_of(Assembler& a, const char* name, const char* path) {
  // Stores the TypeOf string, such as "movieclip", "number" or "undefined".
  a.push({name}).get_variable(path).op(Op::TypeOf).op(Op::SetVariable);
}
// name = {key: value, ...}
void object(Assembler& a, const char* name, std::vector<std::pair<const char*, PushValue>> fields) {
  a.push({name});
  // Each key is pushed just before its value, and InitObject pops the count and then that many
  // pairs.
  for (auto& [key, value] : fields) a.push({key, value});
  a.push({static_cast<int32_t>(fields.size())}).op(Op::InitObject).op(Op::SetVariable);
}
// name = [values...]
void array(Assembler& a, const char* name, std::vector<PushValue> values) {
  a.push({name});
  // Reversed so that values[0] is on top, under the count, which InitArray needs in order to place
  // it at index 0.
  for (auto it = values.rbegin(); it != values.rend(); ++it) a.push({*it});
  a.push({static_cast<int32_t>(values.size())}).op(Op::InitArray).op(Op::SetVariable);
}

cm::Movie white_movie(uint8_t version = 7) {
  cm::Movie movie(header(550, 400, 50, version));
  movie.set_background_color({255, 255, 255});
  return movie;
}

// Only three edges are drawn. With a fill open, endFill closes the shape back to (x, y), and the
// red check at (150, 150) depends on that.
void rectangle(Assembler& a, const char* clip, int x, int y, int w, int h) {
  run(a, clip, "moveTo", {x, y});
  run(a, clip, "lineTo", {x + w, y});
  run(a, clip, "lineTo", {x + w, y + h});
  run(a, clip, "lineTo", {x, y + h});
}

// Pixels as 0xRRGGBBAA.
constexpr uint32_t kWhite = 0xffffffff, kRed = 0xff0000ff, kBlue = 0x0000ffff, kGreen = 0x00ff00ff;

// Pixels are 0xRRGGBBAA, so red is the top byte and blue the second lowest.
uint8_t red_of(uint32_t rgba) { return rgba >> 24; }
uint8_t blue_of(uint32_t rgba) { return (rgba >> 8) & 0xff; }

TEST(ClipApiTest, DrawingApiFillsStrokesAndGradientsAndClearTakesThemAway) {
  cm::Movie movie = white_movie();
  Assembler a;
  set_call(a, "box", "_root", "createEmptyMovieClip", {"box", 1});
  run(a, "box", "beginFill", {0xFF0000, 100});
  rectangle(a, "box", 100, 100, 100, 100);
  run(a, "box", "endFill");
  // Thickness 10, blue, at alpha 100. The lineStyle call with no arguments below ends the stroke,
  // so the fills after it have no outline.
  run(a, "box", "lineStyle", {10, 0x0000FF, 100});
  run(a, "box", "moveTo", {300, 100});
  run(a, "box", "lineTo", {400, 100});
  run(a, "box", "lineStyle");
  // A fill left open is closed back to where it started; curves bulge towards their control point.
  run(a, "box", "beginFill", {0x00FF00, 100});
  run(a, "box", "moveTo", {300, 150});
  // The control point is (350, 250) and the end is (400, 150). At its midpoint the curve reaches y
  // = 0.25·150 + 0.5·250 + 0.25·150 = 200.
  run(a, "box", "curveTo", {350, 250, 400, 150});
  array(a, "colors", {0x000000, 0xFFFFFF});
  array(a, "alphas", {100, 100});
  array(a, "ratios", {0, 255});
  // This box matches the rectangle drawn below, from (100, 250) with size 200 x 100, so the
  // gradient spans exactly that fill.
  object(a, "m", {{"matrixType", "box"}, {"x", 100}, {"y", 250}, {"w", 200}, {"h", 100}, {"r", 0}});
  // The arguments are pushed last to first. "linear" ends up just under the count of 5, in front
  // of colors, alphas, ratios and m.
  a.get_variable("m").get_variable("ratios").get_variable("alphas").get_variable("colors").push({"linear", 5});
  a.get_variable("box").push({"beginGradientFill"}).op(Op::CallMethod).op(Op::Pop);
  rectangle(a, "box", 100, 250, 200, 100);
  run(a, "box", "endFill");
  movie.do_action(a.finish());
  movie.show_frame();
  Assembler clear;
  run(clear, "box", "clear");
  movie.do_action(clear.finish());
  movie.show_frame();

  auto p = play(movie.bytes());
  p.save("drawing_api");
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  EXPECT_EQ(p.at(150, 150), kRed);
  EXPECT_EQ(p.at(205, 150), kWhite);
  EXPECT_EQ(p.at(350, 100), kBlue);
  // A 10-pixel line centred on y = 100 covers about 95 to 105, so 96 is inside it and 92 is not.
  EXPECT_EQ(p.at(350, 96), kBlue);   // 10 pixels wide
  EXPECT_EQ(p.at(350, 92), kWhite);
  EXPECT_EQ(p.at(350, 190), kGreen);  // inside the curve
  // The curve's x grows evenly, so x = 310 is t = 0.1, where y = 150 + 2·0.1·0.9·100 = 168. A
  // point at y = 190 is therefore outside the fill.
  EXPECT_EQ(p.at(310, 190), kWhite);  // outside it, below the straight closing edge's end
  EXPECT_LT(red_of(p.at(110, 300)), 40);   // the gradient runs dark to light across its box
  EXPECT_GT(red_of(p.at(290, 300)), 215);
  // A black-to-white ramp over x = 100 to 300 is halfway grey at x = 200.
  EXPECT_NEAR(red_of(p.at(200, 300)), 128, 12);

  // Stepping on plays the second frame, whose clear removes every fill and stroke drawn above.
  p.step(20);
  p.save("drawing_api_cleared");
  EXPECT_EQ(p.at(150, 150), kWhite);
  EXPECT_EQ(p.at(350, 100), kWhite);
  EXPECT_EQ(p.at(200, 300), kWhite);
}

// What a player answers for depths and removal.
TEST(ClipApiTest, DepthsSwapsClonesAndRemovals) {
  cm::Movie movie = white_movie(8);
  cm::Sprite empty(8);
  empty.show_frame();
  movie.define_sprite(2, empty);
  // A clip placed by a tag at depth 2 reports getDepth as -16382, which is why getNextHighestDepth
  // starts at 0 below.
  movie.place_object2({.depth = 2, .character = 2, .name = "t"});
  Assembler a;
  set_call(a, "r0", "_root", "getNextHighestDepth");
  set_call(a, "e", "_root", "createEmptyMovieClip", {"e", 3});
  set_call(a, "r1", "_root", "getNextHighestDepth");
  set_call(a, "f", "_root", "createEmptyMovieClip", {"f", 7});
  // e moves from 3 to 7, and f, which stood at 7, takes depth 3.
  run(a, "e", "swapDepths", {7});
  set_call(a, "e_depth", "e", "getDepth");
  set_call(a, "f_depth", "f", "getDepth");
  // CloneSprite takes the source, the target name and the depth. 16389 counts from the timeline's
  // 0, so g ends at 16389 − 16384 = 5.
  a.push({"e", "g", 16389}).op(Op::CloneSprite);  // the action counts depths from the timeline's 0
  set_call(a, "g_depth", "g", "getDepth");
  run(a, "e", "removeMovieClip");
  // The variable e still holds a movieclip after removal, but its properties read as undefined.
  type_of(a, "e_type", "e");
  type_of(a, "e_x", "e._x");
  run(a, "t", "removeMovieClip");  // at a timeline depth: stays
  type_of(a, "t_x", "t._x");
  // A depth this high can be removed, as d_x being undefined shows.
  set_call(a, "d", "_root", "createEmptyMovieClip", {"d", 2000000});
  set_call(a, "d_depth", "d", "getDepth");
  run(a, "d", "removeMovieClip");
  type_of(a, "d_x", "d._x");
  set_call(a, "k", "_root", "createEmptyMovieClip", {"k", -5});
  run(a, "k", "removeMovieClip");  // below 0: stays
  type_of(a, "k_x", "k._x");
  set_call(a, "n", "_root", "createEmptyMovieClip", {"n", 30});
  // n swaps with t, so n takes -16382 and t moves to 30. That leaves 31 as the next highest depth.
  run(a, "n", "swapDepths", {-16382});  // where the timeline's clip stands
  set_call(a, "n_depth", "n", "getDepth");
  set_call(a, "t_depth", "t", "getDepth");
  a.push({"g"}).op(Op::RemoveSprite);
  type_of(a, "g_x", "g._x");
  set_call(a, "r2", "_root", "getNextHighestDepth");
  set_call(a, "inner", "k", "getNextHighestDepth");
  // -20000 makes no clip, so bad is undefined.
  set_call(a, "bad", "_root", "createEmptyMovieClip", {"bad", -20000});
  type_of(a, "bad_type", "bad");
  movie.do_action(a.finish());
  movie.show_frame();

  auto p = play(movie.bytes());
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  const std::pair<const char*, const char*> expected[] = {
      {"r0", "0"},          {"r1", "4"},         {"e_depth", "7"},      {"f_depth", "3"},  {"g_depth", "5"},
      {"e_type", "movieclip"}, {"e_x", "undefined"}, {"t_x", "number"}, {"d_depth", "2000000"},
      {"d_x", "undefined"}, {"k_x", "number"},   {"n_depth", "-16382"}, {"t_depth", "30"}, {"g_x", "undefined"},
      {"r2", "31"},         {"inner", "0"},      {"bad_type", "undefined"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(p->variable(name), value) << name;
}

TEST(ClipApiTest, ChildrenAreFoundByNameTheLowestInDepthFirstThroughRenamesRemovalsAndSwaps) {
  // Names ignore case below SWF 7.
  cm::Movie movie = white_movie(6);
  Assembler a;
  auto depth_of_a = [&](const char* name) { set_call(a, name, "a", "getDepth"); };
  run(a, "_root", "createEmptyMovieClip", {"a", 5});
  run(a, "_root", "createEmptyMovieClip", {"A", 3});
  depth_of_a("two");  // 3
  // Removes the clip that the name lookup finds, the one at depth 3.
  run(a, "a", "removeMovieClip");
  depth_of_a("removed");  // 5
  set_call(a, "b", "_root", "createEmptyMovieClip", {"b", 1});
  // Writing _name through a variable path renames b, which is now the lowest a at depth 1.
  a.push({"b._name", "a"}).op(Op::SetVariable);
  depth_of_a("renamed");  // 1
  run(a, "a", "swapDepths", {10});
  depth_of_a("swapped");  // 5
  set_call(a, "z", "_root", "createEmptyMovieClip", {"z", 2});
  run(a, "z", "swapDepths", {10});  // the clip at 10 comes down to 2
  depth_of_a("swapped_down");  // 2
  a.push({"a._name", "q"}).op(Op::SetVariable);
  depth_of_a("renamed_away");  // 5
  // This renames the clip at 5, the last one still named a.
  a.push({"a._name", "q"}).op(Op::SetVariable);
  type_of(a, "none", "a");
  set_call(a, "q_depth", "q", "getDepth");  // 2 and 5 are both q now
  movie.do_action(a.finish());
  movie.show_frame();

  auto p = play(movie.bytes());
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  const std::pair<const char*, const char*> expected[] = {
      {"two", "3"},         {"removed", "5"},      {"renamed", "1"}, {"swapped", "5"},
      {"swapped_down", "2"}, {"renamed_away", "5"}, {"none", "undefined"}, {"q_depth", "2"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(p->variable(name), value) << name;
}

// Sprite 2 holds a blue square 1000 twips, or 50 pixels, wide and is exported as BlueSquare. The
// header defaults to 550 x 400 at version 8.
cm::Movie movie_with_exported_square(const cm::MovieHeader& size = header(550, 400, 50, 8)) {
  cm::Movie movie(size);
  movie.set_background_color({255, 255, 255});
  movie.define_shape(1, 3, square({0, 0, 255}, 1000));
  cm::Sprite sprite(8);
  sprite.place_object2({.depth = 1, .character = 1});
  sprite.show_frame();
  movie.define_sprite(2, sprite);
  export_symbol(movie, 2, "BlueSquare");
  return movie;
}

TEST(ClipApiTest, AttachMovieMakesExportedSymbolsWithTheirInitialProperties) {
  cm::Movie movie = movie_with_exported_square();
  Assembler a;
  object(a, "init", {{"_x", 100}, {"_y", 50}, {"label", "hi"}});
  // attachMovie("BlueSquare", "a", 10, init): the init object's _x, _y and label become the new
  // clip's properties.
  a.get_variable("init").push({10, "a", "BlueSquare", 4}).get_variable("_root").push({"attachMovie"});
  a.op(Op::CallMethod).op(Op::Pop);
  set_call(a, "b", "_root", "attachMovie", {"bluesquare", "b", 11});  // export names match in any case
  a.push({"b", cm::property::X, 300}).op(Op::SetProperty);
  // An unknown export name attaches nothing and returns undefined.
  set_call(a, "none", "_root", "attachMovie", {"NoSuchSymbol", "c", 12});
  type_of(a, "none_type", "none");
  copy(a, "label", "a.label");
  copy(a, "a_x", "a._x");
  movie.do_action(a.finish());
  movie.show_frame();

  auto p = play(movie.bytes());
  p.save("attach_movie");
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  EXPECT_EQ(p.at(125, 75), kBlue);
  EXPECT_EQ(p.at(325, 25), kBlue);
  EXPECT_EQ(p.at(25, 25), kWhite);
  EXPECT_EQ(p->variable("label"), "hi");
  EXPECT_EQ(p->variable("a_x"), "100");
  EXPECT_EQ(p->variable("none_type"), "undefined");
}

// Clocks centre themselves on Stage.width and Stage.height: the movie's own size, whatever the
// viewport it is shown in.
TEST(ClipApiTest, StageGivesTheMoviesOwnSize) {
  cm::Movie movie = movie_with_exported_square(header(400, 300));
  Assembler a;
  set_call(a, "c", "_root", "attachMovie", {"BlueSquare", "c", 1});
  // The square's top-left goes to (200, 150), the middle of the 400 x 300 movie.
  a.get_variable("c").push({"_x"}).get_variable("Stage.width").push({2}).op(Op::Divide).op(Op::SetMember);
  a.get_variable("c").push({"_y"}).get_variable("Stage.height").push({2}).op(Op::Divide).op(Op::SetMember);
  // Stage.width cannot be written, so the copy below still reads 400.
  a.get_variable("Stage").push({"width", 5}).op(Op::SetMember);  // read-only
  copy(a, "width", "Stage.width");
  copy(a, "mode", "Stage.scaleMode");
  object(a, "listener", {});
  a.get_variable("listener").push({1}).get_variable("Stage").push({"addListener"}).op(Op::CallMethod).op(Op::Pop);
  copy(a, "listeners", "Stage._listeners.length");
  movie.do_action(a.finish());
  movie.show_frame();

  // The movie is shown in an 800 x 600 viewport. In showAll mode it is drawn at twice its size, so
  // the square covers 400 to 500 by 300 to 400.
  auto p = play(movie.bytes(), 800, 600);
  p.save("stage_size");
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  EXPECT_EQ(p->variable("width"), "400");
  EXPECT_EQ(p->variable("mode"), "showAll");
  EXPECT_EQ(p->variable("listeners"), "1");
  EXPECT_EQ(p.at(450, 350), kBlue);  // the movie's (200, 150) at twice its size
  EXPECT_EQ(p.at(350, 250), kWhite);
}

TEST(ClipApiTest, DuplicatesCopyPlacementColourAndDrawingAndGoWhenRemoved) {
  cm::Movie movie = movie_with_exported_square();
  movie.place_object2({.depth = 1, .character = 2, .matrix = cm::Matrix::translation(2000, 2000), .name = "sq"});
  Assembler a;
  a.push({"sq", cm::property::Alpha, 50}).op(Op::SetProperty);
  run(a, "sq", "beginFill", {0xFF0000});
  // In sq's space the red drawing lies at x = 100 to 120, beside the 50-pixel square. That makes
  // the bounds 120 wide, and the copy moved to x = 300 shows it at 400 to 420.
  rectangle(a, "sq", 100, 0, 20, 20);
  run(a, "sq", "endFill");
  set_call(a, "d", "sq", "duplicateMovieClip", {"copy", 5});
  a.push({"d", cm::property::X, 300}).op(Op::SetProperty);
  copy(a, "alpha", "copy._alpha");
  copy(a, "width", "copy._width");
  // A copy of the copy, removed at once, so copy2._x no longer exists.
  set_call(a, "dd", "copy", "duplicateMovieClip", {"copy2", 6});
  run(a, "copy2", "removeMovieClip");
  movie.do_action(a.finish());
  movie.show_frame();
  Assembler remove;
  remove.push({"copy"}).op(Op::RemoveSprite);
  movie.do_action(remove.finish());
  movie.show_frame();

  auto p = play(movie.bytes());
  p.save("duplicate");
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  EXPECT_EQ(p->variable("alpha"), "50");
  EXPECT_EQ(p->variable("width"), "120");  // the square and the drawing beside it
  EXPECT_EQ(p->variable("copy2._x"), std::nullopt);
  const uint32_t half_blue = p.at(125, 125);
  EXPECT_EQ(p.at(325, 125), half_blue);
  EXPECT_GT(red_of(p.at(405, 105)), 250);  // the copy's drawing
  // The copy's 50 alpha over white keeps red near 255 and pulls blue down towards 128.
  EXPECT_LT(blue_of(p.at(405, 105)), 140);
  // The second frame's RemoveSprite takes the copy and its drawing away but leaves sq as it was.
  p.step(20);
  EXPECT_EQ(p.at(325, 125), kWhite);
  EXPECT_EQ(p.at(405, 105), kWhite);
  EXPECT_EQ(p.at(125, 125), half_blue);
  EXPECT_EQ(p->variable("copy._x"), std::nullopt);
}

TEST(ClipApiTest, BoundsPointsAndHitTests) {
  cm::Movie movie = white_movie();
  Assembler a;
  set_call(a, "outer", "_root", "createEmptyMovieClip", {"outer", 1});
  a.push({"outer", cm::property::X, 100}).op(Op::SetProperty);
  a.push({"outer", cm::property::Y, 50}).op(Op::SetProperty);
  // An x scale of 200 with (100, 50) maps inner's local (x, y) to (100 + 2x, 50 + y). So the
  // triangle's global box is 100 to 180 by 50 to 90.
  a.push({"outer", cm::property::XScale, 200}).op(Op::SetProperty);
  set_call(a, "inner", "outer", "createEmptyMovieClip", {"inner", 1});
  set_call(a, "empty", "outer", "getBounds");
  copy(a, "empty_x_min", "empty.xMin");
  run(a, "inner", "beginFill", {0});
  // A triangle: its box holds points that its shape does not.
  run(a, "inner", "moveTo", {0, 0});
  run(a, "inner", "lineTo", {40, 0});
  run(a, "inner", "lineTo", {0, 40});
  run(a, "inner", "endFill");
  set_call(a, "own", "inner", "getBounds");
  copy(a, "own_x_max", "own.xMax");
  set_call(a, "global", "inner", "getBounds", {"_root"});  // a target path names the space
  copy(a, "global_x_min", "global.xMin");
  copy(a, "global_x_max", "global.xMax");
  copy(a, "global_y_max", "global.yMax");
  object(a, "pt", {{"x", 10}, {"y", 10}});
  // Local (10, 10) becomes (120, 60), and outer's globalToLocal turns 120 back into (120 − 100) /
  // 2 = 10.
  a.get_variable("pt").push({1}).get_variable("inner").push({"localToGlobal"}).op(Op::CallMethod).op(Op::Pop);
  copy(a, "pt_x", "pt.x");
  copy(a, "pt_y", "pt.y");
  a.get_variable("pt").push({1}).get_variable("outer").push({"globalToLocal"}).op(Op::CallMethod).op(Op::Pop);
  copy(a, "back_x", "pt.x");
  // (110, 55) is local (5, 5), inside the triangle. (170, 85) is local (35, 35), inside its box
  // but past the edge x + y = 40, so only the box form says true.
  set_call(a, "on_shape", "inner", "hitTest", {110, 55, true});
  set_call(a, "off_shape", "inner", "hitTest", {170, 85, true});
  set_call(a, "in_box", "inner", "hitTest", {170, 85, false});
  set_call(a, "outside", "inner", "hitTest", {300, 85});
  set_call(a, "other", "_root", "createEmptyMovieClip", {"other", 2});
  run(a, "other", "beginFill", {0});
  rectangle(a, "other", 170, 80, 10, 10);
  // other covers 170 to 180 by 80 to 90, which the triangle does not reach. clips_meet is still
  // expected true, so this form compares bounding boxes.
  set_call(a, "clips_meet", "inner", "hitTest", {"_root.other"});
  movie.do_action(a.finish());
  movie.show_frame();

  auto p = play(movie.bytes());
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  const std::pair<const char*, const char*> expected[] = {
      {"empty_x_min", "6710886.35"}, {"own_x_max", "40"},   {"global_x_min", "100"}, {"global_x_max", "180"},
      {"global_y_max", "90"},        {"pt_x", "120"},        {"pt_y", "60"},          {"back_x", "10"},
      {"on_shape", "true"},          {"off_shape", "false"}, {"in_box", "true"},      {"outside", "false"},
      {"clips_meet", "true"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(p->variable(name), value) << name;
}

TEST(ClipApiTest, ColorTintsAClipAndReadsBack) {
  cm::Movie movie = white_movie();
  movie.define_shape(1, 3, square({255, 0, 0}, 1000));
  cm::Sprite sprite(7);
  sprite.place_object2({.depth = 1, .character = 1});
  sprite.show_frame();
  movie.define_sprite(2, sprite);
  movie.place_object2({.depth = 1, .character = 2, .name = "a"});
  movie.place_object2({.depth = 2, .character = 2, .matrix = cm::Matrix::translation(2000, 0), .name = "b"});
  Assembler a;
  // NewObject pops the class name, the count and the argument. StackSwap then puts the variable
  // name under the new Color so that SetVariable can store it.
  a.push({"a"}).op(Op::GetVariable).push({1, "Color"}).op(Op::NewObject);  // new Color(a)
  a.push({"ca"}).op(Op::StackSwap).op(Op::SetVariable);
  run(a, "ca", "setRGB", {0x00FF00});
  // 0x00FF00 reads back as the number 65280.
  set_call(a, "rgb", "ca", "getRGB");
  a.push({"_root.b", 1, "Color"}).op(Op::NewObject);  // a target path works too
  a.push({"cb"}).op(Op::StackSwap).op(Op::SetVariable);
  // Red times 0 plus blue offset 255 turns the red square blue, and aa 50 halves its alpha. ga is
  // not given and reads back as 100.
  object(a, "t", {{"ra", 0}, {"rb", 0}, {"bb", 255}, {"aa", 50}});
  a.get_variable("t").push({1}).get_variable("cb").push({"setTransform"}).op(Op::CallMethod).op(Op::Pop);
  set_call(a, "back", "cb", "getTransform");
  copy(a, "ra", "back.ra");
  copy(a, "ga", "back.ga");
  copy(a, "bb", "back.bb");
  copy(a, "b_alpha", "b._alpha");
  movie.do_action(a.finish());
  movie.show_frame();

  auto p = play(movie.bytes());
  p.save("color");
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  EXPECT_EQ(p.at(25, 25), kGreen);
  EXPECT_EQ(p->variable("rgb"), "65280");
  EXPECT_EQ(p->variable("ra"), "0");
  EXPECT_EQ(p->variable("ga"), "100");
  EXPECT_EQ(p->variable("bb"), "255");
  EXPECT_EQ(p->variable("b_alpha"), "50");
  // Blue at half alpha over white keeps blue at 255 and leaves red near 128.
  const uint32_t b = p.at(125, 25);  // blue at half alpha over white
  EXPECT_EQ(blue_of(b), 255);
  EXPECT_NEAR(red_of(b), 128, 2);
}

}  // namespace
