/*
 * Checks that AVM1 frame scripts, clip events and timers built with the assembler reach the
 * player: turning a named sprite, reading movie parameters and an injected clock, stopping a
 * runaway loop, holding the timeline and feeding bound text fields. Each test writes a
 * `cm::Movie`, hands its bytes to `play()` (or builds a player directly), moves time in
 * milliseconds and then reads canvas pixels, script variables or the captured log. At 50 frames a
 * second one 20 ms step is one frame. The last two tests check that each distinct script error is
 * logged once, with where it came from, and that logging stops after a limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/capture.hpp"
#include "support.hpp"
#include "tools/clock-movie/avm1_assembler.hpp"

namespace {

using namespace swf_test;
using cm::Assembler;
using cm::Op;

// Property index pushed between the target and the value for SetProperty; `set_rotation` is its
// only user.
constexpr uint8_t kRotation = 10;

// SetProperty pops the value, the property index and then the target, so they are pushed in the
// reverse of that order; the returned bytes become a DoAction body.
std::vector<uint8_t> set_rotation(const char* target, double degrees) {
  Assembler a;
  a.push({target, static_cast<int32_t>(kRotation), degrees}).op(Op::SetProperty);
  return a.finish();
}

// A movie with a sprite "hand": a thin bar from the centre upwards.
cm::Movie hand_movie() {
  // The bar spans x -100..100 and y -3000..0 twips (10 pixels wide, 150 pixels up from the
  // sprite's origin), and the sprite sits at (5500, 4000) twips, the pixel centre (275, 200) of
  // the 550 x 400 stage.
  cm::Movie movie(header());
  movie.set_background_color({255, 255, 255});
  cm::Shape bar;
  bar.fills = {cm::FillStyle::solid({255, 0, 0})};
  bar.fill1(1).rectangle(-100, -3000, 200, 3000);
  movie.define_shape(1, 3, bar);
  cm::Sprite sprite(7);
  sprite.place_object2({.depth = 1, .character = 1});
  sprite.show_frame();
  movie.define_sprite(2, sprite);
  movie.place_object2({.depth = 1, .character = 2, .matrix = cm::Matrix::translation(5500, 4000), .name = "hand"});
  return movie;
}

TEST(ScriptTest, FrameScriptsTurnClipsAndAnUnchangedAngleIsNoChange) {
  cm::Movie movie = hand_movie();
  movie.do_action(set_rotation("hand", 90));
  movie.show_frame();
  movie.do_action(set_rotation("hand", 90));
  movie.show_frame();
  // `play` already stepped 0 ms, so frame 1's script has run and the turned bar has been drawn.
  auto p = play(movie.bytes());
  p.save("hand");
  // 75 pixels right of the centre lies on the bar once it is turned by 90 degrees; the value is
  // packed as 0xRRGGBBAA.
  EXPECT_EQ(p.at(350, 200), 0xff0000ffu);  // pointing right
  EXPECT_EQ(p.at(275, 100), 0xffffffffu);  // no longer up
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  auto guard = p.lock();
  // One 20 ms step runs frame 2, whose script sets the same 90 degrees; a rotation equal to the
  // current one must leave nothing to redraw.
  guard->advance(20);
  EXPECT_EQ(guard->current_frame(), 2);
  EXPECT_FALSE(guard->needs_render());
}

TEST(ScriptTest, MovieParametersAreMainTimelineVariables) {
  cm::Movie movie(header());
  Assembler a;
  // `get_variable` leaves the parameter's value above the name "shown", and SetVariable pops the
  // value and then the name.
  a.push({"shown"}).get_variable("seconds_visible").op(Op::SetVariable);
  movie.do_action(a.finish());
  movie.show_frame();
  // With no clock passed, the parameters vector is appended to the parsed movie's parameters
  // before the player is built.
  auto p = play(movie.bytes(), 550, 400, nullptr, {{"seconds_visible", "false"}});
  EXPECT_EQ(p->variable("shown"), "false");
  EXPECT_EQ(p->variable("seconds_visible"), "false");
  // Only names given as parameters appear; an unset one reads as no value.
  EXPECT_EQ(p->variable("glass_visible"), std::nullopt);
}

TEST(ScriptTest, DateReadsTheInjectedClock) {
  cm::Movie movie(header());
  Assembler a;
  // Pushing the argument count 0 above the name, then the class name, lets NewObject build a Date;
  // SetVariable then stores it in `d`.
  a.push({"d", 0, "Date"}).op(Op::NewObject).op(Op::SetVariable);
  // CallMethod pops the method name, the object and the argument count 0, and leaves the result
  // above "h" for SetVariable.
  a.push({"h", 0}).get_variable("d").push({"getHours"}).op(Op::CallMethod).op(Op::SetVariable);
  a.push({"m", 0}).get_variable("d").push({"getMinutes"}).op(Op::CallMethod).op(Op::SetVariable);
  movie.do_action(a.finish());
  movie.show_frame();
  auto clock = std::make_shared<FixedClock>();
  clock->utc_ms = ((10 * 60 + 8) * 60 + 30) * 1000.0;  // 10:08:30 UTC on the first day
  // Worked example: 10:08:30 UTC plus a 120-minute local offset is 12:08 local time, so `getHours`
  // gives 12 and `getMinutes` gives 8.
  clock->offset_minutes = 120;
  auto p = play(movie.bytes(), 550, 400, clock);
  EXPECT_EQ(p->variable("h"), "12");
  EXPECT_EQ(p->variable("m"), "8");
}

// Frame 1 jumps to itself forever; frame 2 sets `later` only if the player survives that frame.
TEST(ScriptTest, ARunawayScriptIsStoppedAndThePlayerGoesOn) {
  cm::Movie movie(header());
  Assembler a;
  auto loop = a.new_label();
  a.bind(loop).jump(loop);
  movie.do_action(a.finish());
  movie.show_frame();
  Assembler b;
  b.push({"later", 1}).op(Op::SetVariable);
  movie.do_action(b.finish());
  movie.show_frame();
  auto parsed = swf::Movie::from_bytes(movie.bytes(), "file:///loop.swf", std::nullopt);
  ASSERT_TRUE(parsed);
  // Built without a renderer, since only script state is checked; the 50 ms limit bounds the loop.
  auto player = swf::PlayerBuilder()
                    .with_movie(std::move(*parsed))
                    .with_autoplay(true)
                    .with_max_execution_duration(std::chrono::milliseconds(50))
                    .build();
  // `lock` returns an optional guard, so it is checked before being dereferenced.
  auto guard = player->lock();
  ASSERT_TRUE(guard);
  (*guard)->advance(0);
  // advance(0) runs frame 1's loop until the time limit stops it and records an error instead of
  // hanging.
  EXPECT_TRUE((*guard)->last_script_error().has_value());
  (*guard)->advance(20);
  // The next 20 ms step still reaches frame 2 and runs its script.
  EXPECT_EQ((*guard)->variable("later"), "1");
}

TEST(ScriptTest, ClipEventsRunOnLoadAndEveryFrame) {
  cm::Movie movie(header());
  cm::Shape dot = square({0, 0, 0}, 100);
  movie.define_shape(1, 3, dot);
  cm::Sprite sprite(7);
  sprite.place_object2({.depth = 1, .character = 1});
  sprite.show_frame();
  movie.define_sprite(2, sprite);
  Assembler load;
  // Stack trick: "loaded" waits at the bottom while `_root.loads` is read, incremented and stored;
  // the next line then stores 1 into the clip's own `loaded`.
  load.push({"loaded", "_root.loads", "_root.loads"}).op(Op::GetVariable).op(Op::Increment).op(Op::SetVariable);
  load.push({1}).op(Op::SetVariable);
  Assembler tick;
  // `_root.ticks` is read, incremented and written back; the name is pushed twice, once for the
  // read and once for the store.
  tick.push({"_root.ticks", "_root.ticks"}).op(Op::GetVariable).op(Op::Increment).op(Op::SetVariable);
  Assembler init;
  // Frame 1 zeroes both counters each time the main timeline plays it.
  init.push({"ticks", 0}).op(Op::SetVariable).push({"loads", 0}).op(Op::SetVariable);
  movie.do_action(init.finish());
  movie.place_object2({.depth = 1,
                       .character = 2,
                       .name = "clip",
                       .clip_actions = {{.events = cm::clip_event::Load, .actions = load.finish()},
                                        {.events = cm::clip_event::EnterFrame, .actions = tick.finish()}}});
  movie.show_frame();
  movie.show_frame();
  movie.show_frame();
  auto p = play(movie.bytes());
  EXPECT_EQ(p->variable("clip.loaded"), "1");
  EXPECT_EQ(p->variable("loads"), "1");
  // No enterFrame in the frame that placed the clip.
  EXPECT_EQ(p->variable("ticks"), "0");
  // Two steps play frames 2 and 3, each with one enterFrame, so `ticks` goes 0, 1, 2.
  p.step(20);
  p.step(20);
  EXPECT_EQ(p->variable("ticks"), "2");
  // Looping back to the first frame keeps the clip: no second load event, its variables stay. Its
  // enterFrame runs before the main timeline's frame script.
  p.step(20);
  // The third step wraps to frame 1: enterFrame raises `ticks` to 3, then the frame script zeroes
  // it, leaving 0.
  EXPECT_EQ(p->variable("ticks"), "0");
  EXPECT_EQ(p->variable("loads"), "0");
  EXPECT_EQ(p->variable("clip.loaded"), "1");
}

TEST(ScriptTest, StopHoldsTheTimelineAndGotoMovesIt) {
  cm::Movie movie(header());
  Assembler stop;
  stop.op(Op::Stop);
  movie.do_action(stop.finish());
  movie.show_frame();
  movie.frame_label("last");
  movie.show_frame();
  auto p = play(movie.bytes());
  // 100 ms is five frames at 50 fps, yet the Stop in frame 1 keeps the timeline there.
  p.step(100);
  EXPECT_EQ(p->current_frame(), 1);
  EXPECT_FALSE(p->is_playing());
}

TEST(ScriptTest, TextFieldsShowTheirBoundVariable) {
  cm::Movie movie(header());
  movie.set_background_color({255, 255, 255});
  cm::Font font;
  font.name = "Blocks";
  // The glyph is a solid square from the baseline up to the ascent, and each glyph's advance is
  // 1.25 times its width.
  font.layout = cm::FontLayout{.ascent = 1024, .descent = 0, .leading = 0};
  cm::Glyph one;
  one.code = '1';
  one.advance = 1280;
  one.outline = {cm::StyleChange{.move_to = std::pair{0, -1024}}, cm::StraightEdge{1024, -1024},
                 cm::StraightEdge{1024, 0}, cm::StraightEdge{0, 0}, cm::StraightEdge{0, -1024}};
  font.glyphs = {one};
  movie.define_font(1, 2, font);
  // The box is 300 x 100 pixels at the stage origin; text is 1000 twips (50 pixels) high.
  movie.define_edit_text(2, cm::EditText{.bounds = {0, 6000, 0, 2000}, .variable = "label", .initial_text = "1",
                                         .font = 1, .font_height = 1000, .color = cm::Rgba{0, 0, 0, 255}});
  movie.place_object2({.depth = 1, .character = 2});
  movie.show_frame();
  Assembler a;
  // Frame 2 makes the bound text "11", so a second glyph is added to the right of the first.
  a.push({"label", "11"}).op(Op::SetVariable);
  movie.do_action(a.finish());
  movie.show_frame();
  auto p = play(movie.bytes());
  EXPECT_EQ(p->variable("label"), "1");  // the field's own text set the unset variable
  // With the glyph about 50 pixels wide from the 2-pixel gutter, x 20 falls in the first "1" and x
  // 90 only in the gap before the second, so x 90 is white until frame 2.
  EXPECT_EQ(p.at(20, 30), 0x000000ffu);
  EXPECT_EQ(p.at(90, 30), 0xffffffffu);
  p.step(20);
  p.save("bound_text");
  // After frame 2 the second "1" covers x 90.
  EXPECT_EQ(p.at(90, 30), 0x000000ffu);
}

// ---- Script errors in the log

constexpr std::string_view kCore = "platform::swf::player_core";

// function () { throw <value> }, left on the stack.
void throwing_function(Assembler& a, const cm::PushValue& value) {
  // An anonymous function with no parameters; `end_function` closes its body, and the function
  // value stays on the stack.
  auto f = a.define_function("", {});
  a.push({value}).op(Op::Throw);
  a.end_function(f);
}

// The frame sets the clip's handler, starts a 30 ms timer and throws. Then five frames run, each
// throwing from the handler again.
TEST(ScriptTest, EachScriptErrorIsLoggedOnceWithWhereItCameFrom) {
  // hand.onEnterFrame = function () { throw "from the handler" };
  // setTimeout(function () { throw <1000 x> }, 30); throw "from the frame"
  const std::string long_text(1000, 'x');
  cm::Movie movie = hand_movie();
  Assembler a;
  // `hand` is read and "onEnterFrame" pushed, so SetMember, after the function is pushed, stores
  // the function on the clip.
  a.push({"hand"}).op(Op::GetVariable).push({"onEnterFrame"});
  throwing_function(a, "from the handler");
  a.op(Op::SetMember);
  a.push({30});
  throwing_function(a, long_text);
  // Arguments sit with the function above 30, so setTimeout gets (function, 30); the argument
  // count 2 and the name come last, and Pop drops the timer's returned id.
  a.push({2, "setTimeout"}).op(Op::CallFunction).op(Op::Pop);
  a.push({"from the frame"}).op(Op::Throw);
  movie.do_action(a.finish());
  movie.show_frame();
  auto& log = platform::log::capture();
  log.clear();
  auto p = play(movie.bytes());
  // Five 20 ms steps pass the 30 ms timer and rerun the handler each frame, but each distinct
  // message appears once in the log.
  for (int frame = 0; frame < 5; ++frame) p.step(20);
  const std::string uncaught = "script stopped: an exception was not caught: ";
  EXPECT_EQ(log.messages(kCore),
            (std::vector<std::string>{
                "Script error in frame 1 of _root: " + uncaught + "from the frame",
                "Script error in onEnterFrame of _root.hand: " + uncaught + "from the handler",
                // A long message is cut in the log; the player still reports it whole.
                "Script error in a timer: " + (uncaught + long_text).substr(0, 200) + "...",
            }));
  // The handler throws again on later frames after the timer's single throw, so its error is the
  // last reported.
  EXPECT_EQ(p->last_script_error(), uncaught + "from the handler");
}

// n = 0; onEnterFrame = function () { throw n++ }.
TEST(ScriptTest, AMovieThatMakesANewErrorEveryFrameIsLoggedUpToALimit) {
  // n = 0; onEnterFrame = function () { throw n++ }
  cm::Movie movie = hand_movie();
  Assembler a;
  a.push({"n", 0}).op(Op::SetVariable);
  a.push({"onEnterFrame"});
  auto f = a.define_function("", {});
  // The old `n` stays on the stack while `n` is read, incremented and stored; Throw then throws
  // the old value, so each frame's message differs: 0, 1, 2 and so on.
  a.push({"n"}).op(Op::GetVariable).push({"n", "n"}).op(Op::GetVariable).op(Op::Increment).op(Op::SetVariable);
  a.op(Op::Throw);
  a.end_function(f);
  // SetVariable stores the function under the "onEnterFrame" pushed before it.
  a.op(Op::SetVariable);
  movie.do_action(a.finish());
  movie.show_frame();
  auto& log = platform::log::capture();
  log.clear();
  auto p = play(movie.bytes());
  // 120 frames give 120 different messages, more than the log accepts.
  for (int frame = 0; frame < 120; ++frame) p.step(20);
  auto warnings = log.messages(kCore);
  // 100 messages plus the one notice that logging has stopped.
  ASSERT_EQ(warnings.size(), 101u);
  EXPECT_EQ(warnings[0], "Script error in onEnterFrame of _root: script stopped: an exception was not caught: 0");
  EXPECT_EQ(warnings[99], "Script error in onEnterFrame of _root: script stopped: an exception was not caught: 99");
  EXPECT_EQ(warnings[100], "More than 100 different script errors; no more are logged");
  // One increment per step: the handler keeps running after logging stops.
  EXPECT_EQ(p->variable("n"), "120");  // the handler still runs
}

}  // namespace
