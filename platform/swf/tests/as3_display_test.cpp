// ActionScript 3 movies on the player: the document class on the main timeline, symbol classes,
// children by instance name, frame scripts, the order of a frame's events, script-made display
// objects and their drawing, read back through the player.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "platform/log/capture.hpp"
#include "platform/swf/avm2/tests/as3_movie.hpp"
#include "platform/swf/player_core.hpp"
#include "platform/swf/tests/support.hpp"
#include "tools/clock-movie/abc_assembler.hpp"

namespace {

using namespace swf_test;
namespace abc = clock_movie::abc;
using abc::Op;
using avm2_test::add_method;
using avm2_test::define_class;
using avm2_test::method_code;

constexpr uint32_t kBlue = 0x0000ffffu, kRed = 0xff0000ffu, kGreen = 0x00ff00ffu, kWhite = 0xffffffffu;

// A clock that tests move on by hand.
struct MovingClock final : swf::avm1::DateClock {
  double ms = 1e12;
  double now_ms() const override { return ms; }
  int32_t local_offset_minutes(double) const override { return 0; }
};

// An ActionScript 3 movie of 200 x 200 pixels at 50 frames a second, white.
struct As3Movie {
  cm::Movie movie{header(200, 200, 50, 10)};
  abc::File f;
  abc::Code script = method_code();
  std::vector<abc::Trait> script_traits;

  As3Movie() {
    abc::file_attributes(movie);
    movie.set_background_color({255, 255, 255});
  }
  uint32_t q(std::string_view name) { return f.qname("", name); }
  uint32_t string(std::string_view s) { return f.string(s); }
  // trace(a, b...) for `count` values the code pushes after this.
  void trace_begin(abc::Code& c) { c.op(Op::FindPropStrict, q("trace")); }
  void trace_end(abc::Code& c, uint32_t count) { c.op(Op::CallPropVoid, q("trace"), count); }
  void trace_text(abc::Code& c, std::string_view text) {
    trace_begin(c);
    c.op(Op::PushString, string(text));
    trace_end(c, 1);
  }
  // A class `name` extending `base` (a native display class) with a constructor that calls super()
  // and then runs `body`.
  uint32_t add_class(std::string_view name, std::string_view base, const abc::Code& body,
                     std::vector<abc::Trait> traits = {}) {
    abc::Code ctor = method_code();
    ctor.op(Op::GetLocal0).op(Op::ConstructSuper, 0);
    std::vector<uint8_t> rest = body.finish();
    ctor.raw(rest);
    ctor.op(Op::ReturnVoid);
    abc::Code empty = method_code();
    empty.op(Op::ReturnVoid);
    uint32_t index = f.add_class({.name = q(name),
                                  .super_name = f.qname("flash.display", base),
                                  .instance_init = add_method(f, ctor, {}, 8),
                                  .instance_traits = std::move(traits),
                                  .class_init = add_method(f, empty)});
    define_class(f, script, index, std::string(name), {"Object", std::string(base)});
    script_traits.push_back(abc::Trait::class_(q(name), index));
    return index;
  }
  uint32_t method(abc::Code c, uint32_t params = 0) {
    abc::Method signature;
    signature.param_types.assign(params, 0);
    return add_method(f, c, signature, 8);
  }
  // The whole movie; written to SWF_TEST_MOVIE_DIR/NAME.swf as well when that is set, to seed the
  // fuzzer or to look at.
  std::vector<uint8_t> bytes(const char* name) const {
    std::vector<uint8_t> out = movie.bytes();
    if (const char* dir = std::getenv("SWF_TEST_MOVIE_DIR")) {
      std::ofstream(std::string(dir) + "/" + name + ".swf", std::ios::binary)
          .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    }
    return out;
  }
  // The ABC and the symbol links, then the timeline's tags that the caller writes.
  void finish_code(const std::vector<std::pair<uint16_t, std::string>>& symbols) {
    script.op(Op::ReturnVoid);
    f.script(add_method(f, script), script_traits);
    abc::do_abc(movie, f.bytes(), "frame1");
    abc::symbol_class(movie, symbols);
  }
};

// A blue bar 10 pixels wide from the origin 80 pixels up, as a sprite.
void define_hand(cm::Movie& movie, uint16_t shape_id, uint16_t sprite_id) {
  cm::Shape bar;
  bar.fills = {cm::FillStyle::solid({0, 0, 255, 255})};
  bar.fill1(1).rectangle(-100, -1600, 200, 1600);
  movie.define_shape(shape_id, 3, bar);
  cm::Sprite sprite(10);
  sprite.place_object2({.depth = 1, .character = shape_id});
  sprite.show_frame();
  movie.define_sprite(sprite_id, sprite);
}

struct Traced {
  std::vector<std::string> lines;
  void attach(Played& p) {
    p->core().set_trace_sink([this](std::string_view s) { lines.emplace_back(s); });
  }
};

Played play_traced(const std::vector<uint8_t>& bytes, Traced& traced, std::shared_ptr<MovingClock> clock = nullptr,
                   uint32_t width = 200, uint32_t height = 200) {
  // The trace sink is set before the first frame runs.
  Played p;
  auto movie = swf::Movie::from_bytes(bytes, "file:///test.swf", std::nullopt);
  EXPECT_TRUE(movie.has_value()) << (movie ? "" : movie.error().message);
  p.player = swf::PlayerBuilder()
                 .with_movie(std::move(*movie))
                 .with_renderer(swf::make_cpu_backend(p.canvas))
                 .with_autoplay(true)
                 .with_viewport_dimensions(width, height, 1.0)
                 .with_letterbox(swf::Letterbox::On)
                 .with_date_clock(clock ? std::shared_ptr<const swf::avm1::DateClock>(clock)
                                        : std::make_shared<MovingClock>())
                 .build();
  traced.attach(p);
  p.step(0);
  return p;
}

// class Main extends MovieClip { var hand; var timer;
//   function Main() { super(); timer = new Timer(1000); timer.addEventListener("timer", tick); timer.start() }
//   function tick(e) { hand.rotation += 90 } }
TEST(As3Display, ADocumentClassWhoseTimerTurnsAHand) {
  As3Movie m;
  const uint32_t hand = m.q("hand"), timer = m.q("timer"), tick = m.q("tick");
  abc::Code t = method_code();
  t.op(Op::GetLex, hand).op(Op::Dup).op(Op::GetProperty, m.q("rotation")).push_byte(90).op(Op::Add);
  t.op(Op::SetProperty, m.q("rotation")).op(Op::ReturnVoid);
  abc::Code body;
  body.op(Op::GetLocal0).op(Op::FindPropStrict, m.q("Timer")).push_short(1000);
  body.op(Op::ConstructProp, m.q("Timer"), 1).op(Op::InitProperty, timer);
  body.op(Op::GetLex, timer).op(Op::PushString, m.string("timer")).op(Op::GetLocal0).op(Op::GetProperty, tick);
  body.op(Op::CallPropVoid, m.q("addEventListener"), 2);
  body.op(Op::GetLex, timer).op(Op::CallPropVoid, m.q("start"), 0);
  m.add_class("Main", "MovieClip", body,
              {abc::Trait::slot(hand), abc::Trait::slot(timer), abc::Trait::method(tick, m.method(t, 1))});
  define_hand(m.movie, 1, 2);
  m.finish_code({{0, "Main"}});
  m.movie.place_object2({.depth = 1, .character = 2, .matrix = cm::Matrix::translation(2000, 2000), .name = "hand"});
  m.movie.show_frame();

  auto clock = std::make_shared<MovingClock>();
  Traced traced;
  Played p = play_traced(m.bytes("as3_timer_hand"), traced, clock);
  EXPECT_FALSE(p->last_script_error()) << *p->last_script_error();
  EXPECT_EQ(p.at(100, 50), kBlue);
  EXPECT_EQ(p.at(150, 100), kWhite);
  clock->ms += 500;
  p.step(20);
  EXPECT_EQ(p.at(100, 50), kBlue);  // not yet
  clock->ms += 500;
  p.step(20);
  EXPECT_EQ(p.at(100, 50), kWhite);
  EXPECT_EQ(p.at(150, 100), kBlue);  // a quarter turn clockwise
  p.save("as3-timer-hand");
}

// The order of a frame's events over two frames, with a frame script on each frame and a timer due
// in the second:
// class Main extends MovieClip { function Main() { super(); trace("constructed");
//   addEventListener("enterFrame", function () { trace("enterFrame") }); likewise exitFrame;
//   addFrameScript(0, function () { trace("frame 1") }, 1, function () { trace("frame 2"); stop() });
//   var t = new Timer(10); t.addEventListener("timer", function () { trace("timer"); t.stop() }); t.start() } }
TEST(As3Display, AFrameRunsEnterFrameThenFrameScriptsThenTimersThenExitFrame) {
  As3Movie m;
  auto say = [&](std::string_view text) {
    abc::Code c = method_code();
    m.trace_text(c, text);
    c.op(Op::ReturnVoid);
    return m.method(c);
  };
  abc::Code stop_here = method_code();
  m.trace_text(stop_here, "frame 2");
  stop_here.op(Op::GetLocal0).op(Op::CallPropVoid, m.q("stop"), 0).op(Op::ReturnVoid);
  abc::Code body;
  m.trace_text(body, "constructed");
  for (const char* type : {"enterFrame", "exitFrame"}) {
    body.op(Op::GetLocal0).op(Op::PushString, m.string(type)).op(Op::NewFunction, say(type));
    body.op(Op::CallPropVoid, m.q("addEventListener"), 2);
  }
  body.op(Op::GetLocal0).push_byte(0).op(Op::NewFunction, say("frame 1")).push_byte(1);
  body.op(Op::GetLocal0).op(Op::GetProperty, m.q("stopHere"));
  body.op(Op::CallPropVoid, m.q("addFrameScript"), 4);
  body.op(Op::GetLocal0).op(Op::FindPropStrict, m.q("Timer")).push_byte(10).op(Op::ConstructProp, m.q("Timer"), 1).op(Op::Dup);
  body.op(Op::PushString, m.string("timer")).op(Op::NewFunction, say("timer"));
  body.op(Op::CallPropVoid, m.q("addEventListener"), 2).op(Op::Dup).op(Op::CallPropVoid, m.q("start"), 0);
  body.op(Op::InitProperty, m.q("timer"));
  m.add_class("Main", "MovieClip", body,
              {abc::Trait::slot(m.q("timer")), abc::Trait::method(m.q("stopHere"), m.method(stop_here))});
  m.finish_code({{0, "Main"}});
  m.movie.show_frame();
  m.movie.show_frame();
  m.movie.show_frame();

  auto clock = std::make_shared<MovingClock>();
  Traced traced;
  Played p = play_traced(m.movie.bytes(), traced, clock);
  clock->ms += 20;
  p.step(20);
  traced.lines.push_back("--");
  clock->ms += 20;
  p.step(20);
  EXPECT_FALSE(p->last_script_error()) << *p->last_script_error();
  EXPECT_THAT(traced.lines, testing::ElementsAre("constructed", "frame 1", "exitFrame", "enterFrame", "frame 2", "timer",
                                                 "exitFrame", "--", "enterFrame", "timer", "exitFrame"));
  EXPECT_EQ(p->current_frame(), 2);  // stopped by the second frame's script
}

// A symbol tied to a class, placed by the timeline, whose constructor moves its child by instance
// name (a dynamic property of the clip, no declared slot):
// class Dial extends MovieClip { function Dial() { super(); inner.x += 100;
//   trace(getChildByName("inner") == inner, inner.name, numChildren, parent == root) } }
TEST(As3Display, ASymbolClassReachesItsChildrenByInstanceName) {
  As3Movie m;
  abc::Code body;
  body.op(Op::GetLex, m.q("inner")).op(Op::Dup).op(Op::GetProperty, m.q("x")).push_byte(100).op(Op::Add);
  body.op(Op::SetProperty, m.q("x"));
  m.trace_begin(body);
  body.op(Op::GetLocal0).op(Op::PushString, m.string("inner")).op(Op::CallProperty, m.q("getChildByName"), 1);
  body.op(Op::GetLex, m.q("inner")).op(Op::StrictEquals);
  body.op(Op::GetLex, m.q("inner")).op(Op::GetProperty, m.q("name"));
  body.op(Op::GetLex, m.q("numChildren"));
  body.op(Op::GetLex, m.q("parent")).op(Op::GetLex, m.q("root")).op(Op::StrictEquals);
  m.trace_end(body, 4);
  m.add_class("Dial", "MovieClip", body);
  define_hand(m.movie, 1, 2);
  cm::Sprite dial(10);
  dial.place_object2({.depth = 1, .character = 2, .matrix = cm::Matrix::translation(0, 2000), .name = "inner"});
  dial.show_frame();
  m.movie.define_sprite(3, dial);
  m.finish_code({{3, "pkg.Dial"}});
  m.movie.place_object2({.depth = 1, .character = 3, .matrix = cm::Matrix::translation(1000, 1000)});
  m.movie.show_frame();

  Traced traced;
  Played p = play_traced(m.bytes("as3_symbol_class"), traced);
  EXPECT_FALSE(p->last_script_error()) << *p->last_script_error();
  EXPECT_THAT(traced.lines, testing::ElementsAre("true inner 1 true"));
  EXPECT_EQ(p.at(150, 130), kBlue);  // the bar stands at x 150, not 50
  EXPECT_EQ(p.at(50, 130), kWhite);
}

// Script-made display objects drawn with Graphics, on the display list, drawn like the timeline's:
// var s = new Shape(); s.graphics.beginFill(0xff0000); s.graphics.drawRect(10, 10, 50, 50); endFill();
// s.graphics.lineStyle(4, 0x00ff00); moveTo(100, 10); lineTo(100, 150); addChild(s);
// var c = new Sprite(); c.graphics.beginFill(0x0000ff); c.graphics.drawCircle(150, 150, 20); addChild(c);
// c.x = 10; and on the next frame: removeChild(c).
TEST(As3Display, GraphicsDrawsIntoScriptMadeShapesAndSprites) {
  As3Movie m;
  auto graphics = [&](abc::Code& c, uint32_t local, const char* call, std::vector<int> args) {
    c.op(Op::GetLocal, local).op(Op::GetProperty, m.q("graphics"));
    for (int a : args) c.push_short(static_cast<int16_t>(a));
    c.op(Op::CallPropVoid, m.q(call), static_cast<uint32_t>(args.size()));
  };
  abc::Code body;
  body.op(Op::FindPropStrict, m.q("Shape")).op(Op::ConstructProp, m.q("Shape"), 0).op(Op::SetLocal, 2);
  body.op(Op::GetLocal, 2).op(Op::GetProperty, m.q("graphics")).op(Op::PushInt, m.f.integer(0xff0000));
  body.op(Op::CallPropVoid, m.q("beginFill"), 1);
  graphics(body, 2, "drawRect", {10, 10, 50, 50});
  graphics(body, 2, "endFill", {});
  body.op(Op::GetLocal, 2).op(Op::GetProperty, m.q("graphics")).push_byte(4).op(Op::PushInt, m.f.integer(0x00ff00));
  body.op(Op::CallPropVoid, m.q("lineStyle"), 2);
  graphics(body, 2, "moveTo", {100, 10});
  graphics(body, 2, "lineTo", {100, 150});
  body.op(Op::GetLocal0).op(Op::GetLocal, 2).op(Op::CallPropVoid, m.q("addChild"), 1);
  body.op(Op::FindPropStrict, m.q("Sprite")).op(Op::ConstructProp, m.q("Sprite"), 0).op(Op::SetLocal, 3);
  body.op(Op::GetLocal, 3).op(Op::GetProperty, m.q("graphics")).op(Op::PushInt, m.f.integer(0x0000ff));
  body.op(Op::CallPropVoid, m.q("beginFill"), 1);
  graphics(body, 3, "drawCircle", {150, 150, 20});
  body.op(Op::GetLocal0).op(Op::GetLocal, 3).op(Op::CallPropVoid, m.q("addChild"), 1);
  body.op(Op::GetLocal, 3).push_byte(10).op(Op::SetProperty, m.q("x"));
  body.op(Op::GetLocal0).op(Op::GetLocal, 3).op(Op::InitProperty, m.q("circle"));
  // On the next frame the circle goes.
  abc::Code second = method_code();
  second.op(Op::GetLocal0).op(Op::GetLex, m.q("circle")).op(Op::CallPropVoid, m.q("removeChild"), 1);
  second.op(Op::GetLocal0).op(Op::CallPropVoid, m.q("stop"), 0).op(Op::ReturnVoid);
  body.op(Op::GetLocal0).push_byte(1).op(Op::GetLocal0).op(Op::GetProperty, m.q("second"));
  body.op(Op::CallPropVoid, m.q("addFrameScript"), 2);
  m.add_class("Main", "MovieClip", body,
              {abc::Trait::slot(m.q("circle")), abc::Trait::method(m.q("second"), m.method(second))});
  m.finish_code({{0, "Main"}});
  m.movie.show_frame();
  m.movie.show_frame();

  Traced traced;
  Played p = play_traced(m.bytes("as3_graphics"), traced);
  EXPECT_FALSE(p->last_script_error()) << *p->last_script_error();
  p.save("as3-graphics");
  EXPECT_EQ(p.at(30, 30), kRed);
  EXPECT_EQ(p.at(70, 30), kWhite);
  EXPECT_EQ(p.at(100, 100), kGreen);
  EXPECT_EQ(p.at(160, 150), kBlue);  // moved 10 to the right
  EXPECT_EQ(p.at(135, 150), kWhite);
  p.step(20);
  EXPECT_EQ(p.at(160, 150), kWhite);  // taken off the list
  EXPECT_EQ(p.at(30, 30), kRed);
}

// On the second frame the two overlapping squares at the bottom change places; the third, far off,
// is not drawn again, nor is the rest of the view:
// class Main extends MovieClip { function Main() { super(); addFrameScript(1, second) }
//   function second() { swapChildrenAt(0, 1); stop() } }
TEST(As3Display, SwappedChildrenDrawOnlyWhereTheyAre) {
  As3Movie m;
  abc::Code second = method_code();
  second.op(Op::GetLocal0).push_byte(0).push_byte(1).op(Op::CallPropVoid, m.q("swapChildrenAt"), 2);
  second.op(Op::GetLocal0).op(Op::CallPropVoid, m.q("stop"), 0).op(Op::ReturnVoid);
  abc::Code body;
  body.op(Op::GetLocal0).push_byte(1).op(Op::GetLocal0).op(Op::GetProperty, m.q("second"));
  body.op(Op::CallPropVoid, m.q("addFrameScript"), 2);
  m.add_class("Main", "MovieClip", body, {abc::Trait::method(m.q("second"), m.method(second))});
  m.finish_code({{0, "Main"}});
  const std::pair<cm::Rgba, int32_t> squares[] = {{{255, 0, 0}, 0}, {{0, 255, 0}, 600}, {{0, 0, 255}, 2800}};
  for (uint16_t i = 0; i < 3; ++i) {
    m.movie.define_shape(static_cast<uint16_t>(1 + i), 3, square(squares[i].first, 1200));
    m.movie.place_object2({.depth = static_cast<uint16_t>(1 + i),
                           .character = static_cast<uint16_t>(1 + i),
                           .matrix = cm::Matrix::translation(squares[i].second, squares[i].second)});
  }
  m.movie.show_frame();
  m.movie.show_frame();

  Traced traced;
  Played p = play_traced(m.bytes("as3_swapped_children"), traced);
  EXPECT_EQ(p.at(45, 45), kGreen);
  p.step(20);
  EXPECT_FALSE(p->last_script_error()) << *p->last_script_error();
  EXPECT_FALSE(p.canvas->last_full);
  ASSERT_FALSE(p.canvas->last_areas.empty());
  for (const swf::PixelRect& area : p.canvas->last_areas) {
    EXPECT_GE(area.x, 0);
    EXPECT_GE(area.y, 0);
    EXPECT_LE(area.x + area.width, 93);  // within the two squares and their margins
    EXPECT_LE(area.y + area.height, 93);
  }
  EXPECT_EQ(p.at(45, 45), kRed);
  EXPECT_EQ(p.at(15, 15), kRed);
  EXPECT_EQ(p.at(75, 75), kGreen);
  EXPECT_EQ(p.at(160, 160), kBlue);
}

// An ENTER_FRAME listener writing a script-made TextField, and the stage events of what is added
// and removed:
// class Main extends Sprite { var field; var frames = 0;
//   function Main() { super(); field = new TextField(); field.addEventListener("addedToStage", seen);
//     addChild(field); addEventListener("enterFrame", tick) }
//   function seen(e) { trace(e.type, field.stage == stage) }
//   function tick(e) { field.text = "frame " + ++frames; trace(field.text, numChildren) } }
TEST(As3Display, AnEnterFrameListenerWritesATextField) {
  As3Movie m;
  const uint32_t field = m.q("field"), frames = m.q("frames");
  abc::Code seen = method_code();
  m.trace_begin(seen);
  seen.op(Op::GetLocal1).op(Op::GetProperty, m.q("type"));
  seen.op(Op::GetLex, field).op(Op::GetProperty, m.q("stage")).op(Op::GetLex, m.q("stage")).op(Op::StrictEquals);
  m.trace_end(seen, 2);
  seen.op(Op::ReturnVoid);
  abc::Code tick = method_code();
  tick.op(Op::GetLocal0).op(Op::GetLocal0).op(Op::GetProperty, frames).op(Op::Increment).op(Op::SetProperty, frames);
  tick.op(Op::GetLex, field).op(Op::PushString, m.string("frame ")).op(Op::GetLex, frames).op(Op::Add);
  tick.op(Op::SetProperty, m.q("text"));
  m.trace_begin(tick);
  tick.op(Op::GetLex, field).op(Op::GetProperty, m.q("text")).op(Op::GetLex, m.q("numChildren"));
  m.trace_end(tick, 2);
  tick.op(Op::ReturnVoid);
  abc::Code body;
  body.op(Op::GetLocal0).op(Op::FindPropStrict, m.q("TextField")).op(Op::ConstructProp, m.q("TextField"), 0);
  body.op(Op::InitProperty, field);
  body.op(Op::GetLex, field).op(Op::PushString, m.string("addedToStage")).op(Op::GetLocal0).op(Op::GetProperty, m.q("seen"));
  body.op(Op::CallPropVoid, m.q("addEventListener"), 2);
  body.op(Op::GetLocal0).op(Op::GetLex, field).op(Op::CallPropVoid, m.q("addChild"), 1);
  body.op(Op::GetLocal0).op(Op::PushString, m.string("enterFrame")).op(Op::GetLocal0).op(Op::GetProperty, m.q("tick"));
  body.op(Op::CallPropVoid, m.q("addEventListener"), 2);
  m.add_class("Main", "Sprite", body,
              {abc::Trait::slot(field), abc::Trait::slot(frames, 0, m.q("int")),
               abc::Trait::method(m.q("seen"), m.method(seen, 1)), abc::Trait::method(m.q("tick"), m.method(tick, 1))});
  m.finish_code({{0, "Main"}});
  m.movie.show_frame();

  Traced traced;
  Played p = play_traced(m.movie.bytes(), traced);
  p.step(20);
  p.step(20);
  EXPECT_FALSE(p->last_script_error()) << *p->last_script_error();
  EXPECT_THAT(traced.lines, testing::ElementsAre("addedToStage true", "frame 1 1", "frame 2 1"));
}

// What the clocks read and set besides the display list, each as the player has it:
// var f = new TextField(); f.defaultTextFormat = new TextFormat("_sans", 20, 0xff0000); f.text = "12";
// trace(f.getTextFormat().size, f.textColor, f.getTextFormat().bold);
// f.setTextFormat(new TextFormat(null, 30), 0, 1); trace(f.getTextFormat(0, 1).size, f.getTextFormat(1, 2).size);
// var ct = new ColorTransform(); ct.color = 0x00ff00; transform.colorTransform = ct;
// trace(transform.colorTransform.greenOffset, transform.colorTransform.redMultiplier);
// new Loader().load(new URLRequest("x.swf")); new URLLoader().load(new URLRequest("x.txt"));
// trace(loaderInfo.parameters.zone, stage.stageWidth, stage.frameRate)
TEST(As3Display, TextFormatsColourTransformsLoadsAndParameters) {
  As3Movie m;
  abc::Code body;
  auto construct = [&](const char* cls, std::vector<std::function<void()>> args) {
    body.op(Op::FindPropStrict, m.q(cls));
    for (auto& a : args) a();
    body.op(Op::ConstructProp, m.q(cls), static_cast<uint32_t>(args.size()));
  };
  auto str = [&](const char* s) { return [&, s] { body.op(Op::PushString, m.string(s)); }; };
  auto num = [&](int v) { return [&, v] { body.op(Op::PushInt, m.f.integer(v)); }; };
  auto null = [&] { return [&] { body.op(Op::PushNull); }; };
  construct("TextField", {});
  body.op(Op::SetLocal, 2);
  body.op(Op::GetLocal, 2);
  construct("TextFormat", {str("_sans"), num(20), num(0xff0000)});
  body.op(Op::SetProperty, m.q("defaultTextFormat"));
  body.op(Op::GetLocal, 2).op(Op::PushString, m.string("12")).op(Op::SetProperty, m.q("text"));
  // A field's width and height are its box, not a scale.
  body.op(Op::GetLocal, 2).push_byte(50).op(Op::SetProperty, m.q("width"));
  body.op(Op::GetLocal, 2).push_byte(30).op(Op::SetProperty, m.q("height"));
  m.trace_begin(body);
  body.op(Op::GetLocal, 2).op(Op::GetProperty, m.q("width"));
  body.op(Op::GetLocal, 2).op(Op::GetProperty, m.q("height"));
  body.op(Op::GetLocal, 2).op(Op::GetProperty, m.q("scaleX"));
  m.trace_end(body, 3);
  m.trace_begin(body);
  body.op(Op::GetLocal, 2).op(Op::CallProperty, m.q("getTextFormat"), 0).op(Op::GetProperty, m.q("size"));
  body.op(Op::GetLocal, 2).op(Op::GetProperty, m.q("textColor"));
  body.op(Op::GetLocal, 2).op(Op::CallProperty, m.q("getTextFormat"), 0).op(Op::GetProperty, m.q("bold"));
  m.trace_end(body, 3);
  body.op(Op::GetLocal, 2);
  construct("TextFormat", {null(), num(30)});
  body.push_byte(0).push_byte(1).op(Op::CallPropVoid, m.q("setTextFormat"), 3);
  m.trace_begin(body);
  body.op(Op::GetLocal, 2).push_byte(0).push_byte(1).op(Op::CallProperty, m.q("getTextFormat"), 2).op(Op::GetProperty, m.q("size"));
  body.op(Op::GetLocal, 2).push_byte(1).push_byte(2).op(Op::CallProperty, m.q("getTextFormat"), 2).op(Op::GetProperty, m.q("size"));
  m.trace_end(body, 2);
  construct("ColorTransform", {});
  body.op(Op::Dup).op(Op::PushInt, m.f.integer(0x00ff00)).op(Op::SetProperty, m.q("color")).op(Op::SetLocal, 3);
  body.op(Op::GetLocal0).op(Op::GetProperty, m.q("transform")).op(Op::GetLocal, 3).op(Op::SetProperty, m.q("colorTransform"));
  m.trace_begin(body);
  body.op(Op::GetLocal0).op(Op::GetProperty, m.q("transform")).op(Op::GetProperty, m.q("colorTransform"));
  body.op(Op::GetProperty, m.q("greenOffset"));
  body.op(Op::GetLocal0).op(Op::GetProperty, m.q("transform")).op(Op::GetProperty, m.q("colorTransform"));
  body.op(Op::GetProperty, m.q("redMultiplier"));
  m.trace_end(body, 2);
  for (auto [loader, url] : {std::pair{"Loader", "x.swf"}, {"URLLoader", "x.txt"}}) {
    construct(loader, {});
    construct("URLRequest", {str(url)});
    body.op(Op::CallPropVoid, m.q("load"), 1);
  }
  m.trace_begin(body);
  body.op(Op::GetLex, m.q("loaderInfo")).op(Op::GetProperty, m.q("parameters")).op(Op::GetProperty, m.q("zone"));
  body.op(Op::GetLex, m.q("stage")).op(Op::GetProperty, m.q("stageWidth"));
  body.op(Op::GetLex, m.q("stage")).op(Op::GetProperty, m.q("frameRate"));
  m.trace_end(body, 3);
  m.add_class("Main", "MovieClip", body);
  m.finish_code({{0, "Main"}});
  m.movie.show_frame();

  Played p;
  auto movie = swf::Movie::from_bytes(m.bytes("as3_text_and_loads"), "file:///test.swf", std::nullopt);
  ASSERT_TRUE(movie.has_value());
  movie->parameters().emplace_back("zone", "CET");
  p.player = swf::PlayerBuilder()
                 .with_movie(std::move(*movie))
                 .with_renderer(swf::make_cpu_backend(p.canvas))
                 .with_viewport_dimensions(200, 200, 1.0)
                 .with_date_clock(std::make_shared<MovingClock>())
                 .build();
  Traced traced;
  traced.attach(p);
  p.step(0);
  EXPECT_FALSE(p->last_script_error()) << *p->last_script_error();
  EXPECT_THAT(traced.lines, testing::ElementsAre("50 30 1", "20 16711680 false", "30 20", "255 0", "CET 200 50"));
}

// Display objects a script makes every frame and lets go are let go by the player too:
// function tick(e) { new Shape(); var s = new Sprite(); s.graphics.beginFill(0xff0000);
//   s.graphics.drawRect(frames * 2, 0, 2, 10); addChild(s); if (last) removeChild(last); last = s; frames++ }
TEST(As3Display, DisplayObjectsThatScriptsLetGoAreFreed) {
  As3Movie m;
  const uint32_t last = m.q("last"), frames = m.q("frames");
  abc::Code tick = method_code();
  tick.op(Op::FindPropStrict, m.q("Shape")).op(Op::ConstructProp, m.q("Shape"), 0).op(Op::Pop);
  tick.op(Op::FindPropStrict, m.q("Sprite")).op(Op::ConstructProp, m.q("Sprite"), 0).op(Op::SetLocal2);
  tick.op(Op::GetLocal2).op(Op::GetProperty, m.q("graphics")).op(Op::PushInt, m.f.integer(0xff0000));
  tick.op(Op::CallPropVoid, m.q("beginFill"), 1);
  tick.op(Op::GetLocal2).op(Op::GetProperty, m.q("graphics")).op(Op::GetLex, frames).push_byte(2).op(Op::Multiply);
  tick.push_byte(0).push_byte(2).push_byte(10).op(Op::CallPropVoid, m.q("drawRect"), 4);
  tick.op(Op::GetLocal0).op(Op::GetLocal2).op(Op::CallPropVoid, m.q("addChild"), 1);
  abc::Label none = tick.new_label();
  tick.op(Op::GetLex, last).jump(Op::IfFalse, none);
  tick.op(Op::GetLocal0).op(Op::GetLex, last).op(Op::CallPropVoid, m.q("removeChild"), 1);
  tick.bind(none);
  tick.op(Op::GetLocal0).op(Op::GetLocal2).op(Op::SetProperty, last);
  tick.op(Op::GetLocal0).op(Op::GetLex, frames).op(Op::Increment).op(Op::SetProperty, frames).op(Op::ReturnVoid);
  abc::Code body;
  body.op(Op::GetLocal0).op(Op::PushString, m.string("enterFrame")).op(Op::GetLocal0).op(Op::GetProperty, m.q("tick"));
  body.op(Op::CallPropVoid, m.q("addEventListener"), 2);
  m.add_class("Main", "MovieClip", body,
              {abc::Trait::slot(last), abc::Trait::slot(frames, 0, m.q("int")),
               abc::Trait::method(m.q("tick"), m.method(tick, 1))});
  m.finish_code({{0, "Main"}});
  m.movie.show_frame();

  Traced traced;
  Played p = play_traced(m.movie.bytes(), traced);
  for (int i = 0; i < 40; ++i) p.step(20);
  EXPECT_FALSE(p->last_script_error()) << *p->last_script_error();
  // The last one drawn stands at x 78; the one before it went.
  EXPECT_EQ(p.at(79, 5), kRed);
  EXPECT_EQ(p.at(77, 5), kWhite);
  // The shape nobody keeps and the sprite taken off the list last frame wait for the collector at
  // most: nothing piles up.
  EXPECT_LE(p->core().detached_objects(), 4u);
}

// A script that asks for no scaling gets the whole view as its stage, without bars beside it:
// stage.scaleMode = "noScale"; stage.align = "TL"; trace(stage.scaleMode, stage.align, stage.stageWidth);
// graphics.beginFill(0xff0000); graphics.drawRect(stage.stageWidth - 20, 0, 20, 20);
// stage.addEventListener("resize", function (e) { trace(e.type, stage.stageWidth) })
TEST(As3Display, AScriptMayShowTheStageUnscaled) {
  As3Movie m;
  abc::Code body;
  body.op(Op::GetLex, m.q("stage")).op(Op::PushString, m.string("noScale")).op(Op::SetProperty, m.q("scaleMode"));
  body.op(Op::GetLex, m.q("stage")).op(Op::PushString, m.string("TL")).op(Op::SetProperty, m.q("align"));
  m.trace_begin(body);
  for (const char* name : {"scaleMode", "align", "stageWidth"}) body.op(Op::GetLex, m.q("stage")).op(Op::GetProperty, m.q(name));
  m.trace_end(body, 3);
  abc::Code resized = method_code();
  m.trace_begin(resized);
  resized.op(Op::GetLocal1).op(Op::GetProperty, m.q("type"));
  resized.op(Op::GetLex, m.q("stage")).op(Op::GetProperty, m.q("stageWidth"));
  m.trace_end(resized, 2);
  resized.op(Op::ReturnVoid);
  body.op(Op::GetLex, m.q("stage")).op(Op::PushString, m.string("resize")).op(Op::NewFunction, m.method(resized, 1));
  body.op(Op::CallPropVoid, m.q("addEventListener"), 2);
  body.op(Op::GetLex, m.q("graphics")).op(Op::PushInt, m.f.integer(0xff0000)).op(Op::CallPropVoid, m.q("beginFill"), 1);
  body.op(Op::GetLex, m.q("graphics")).op(Op::GetLex, m.q("stage")).op(Op::GetProperty, m.q("stageWidth")).push_byte(20);
  body.op(Op::Subtract).push_byte(0).push_byte(20).push_byte(20).op(Op::CallPropVoid, m.q("drawRect"), 4);
  m.add_class("Main", "Sprite", body);
  m.finish_code({{0, "Main"}});
  m.movie.show_frame();

  Traced traced;
  Played p = play_traced(m.bytes("as3_no_scale"), traced, nullptr, 300, 200);
  EXPECT_FALSE(p->last_script_error()) << *p->last_script_error();
  EXPECT_THAT(traced.lines, testing::ElementsAre("noScale TL 300"));
  EXPECT_EQ(p.at(290, 10), kRed);   // beyond the movie's 200 pixels
  EXPECT_EQ(p.at(10, 190), kWhite);  // the stage's colour, not a bar

  // A view of another size is another stage, and the stage says so.
  p->set_viewport_dimensions({.width = 250, .height = 200, .scale_factor = 1});
  EXPECT_FALSE(p->last_script_error()) << *p->last_script_error();
  EXPECT_THAT(traced.lines, testing::ElementsAre("noScale TL 300", "resize 250"));
}

// Children by index: a timeline child and script-made ones put at the top, the bottom and between,
// moved and taken out, each step traced as the names bottom first:
// a = new Sprite(); a.name = "a"; ... addChild(a); addChildAt(b, 0); addChildAt(c, 1); setChildIndex(a, 0);
// removeChildAt(2); addChild(b) (again: it moves to the top); contains(b), getChildIndex(t), contains(this)
TEST(As3Display, ChildrenKeepTheOrderOfTheirIndices) {
  As3Movie m;
  abc::Code body;
  // names(): the children's names joined by spaces.
  abc::Code names = method_code();
  names.op(Op::PushString, m.string("")).op(Op::SetLocal1).push_byte(0).op(Op::SetLocal2);
  abc::Label loop = names.new_label(), done = names.new_label();
  names.bind(loop);
  names.op(Op::GetLocal2).op(Op::GetLex, m.q("numChildren")).jump(Op::IfGe, done);
  names.op(Op::GetLocal1).op(Op::GetLocal0).op(Op::GetLocal2).op(Op::CallProperty, m.q("getChildAt"), 1);
  names.op(Op::GetProperty, m.q("name")).op(Op::Add).op(Op::PushString, m.string(" ")).op(Op::Add).op(Op::SetLocal1);
  names.op(Op::IncLocal, 2).jump(Op::Jump, loop);
  names.bind(done);
  m.trace_begin(names);
  names.op(Op::GetLocal1);
  m.trace_end(names, 1);
  names.op(Op::ReturnVoid);
  auto trace_names = [&] { body.op(Op::GetLocal0).op(Op::CallPropVoid, m.q("names"), 0); };
  for (const char* name : {"a", "b", "c"}) {
    body.op(Op::FindPropStrict, m.q("Sprite")).op(Op::ConstructProp, m.q("Sprite"), 0).op(Op::Dup);
    body.op(Op::PushString, m.string(name)).op(Op::SetProperty, m.q("name"));
    body.op(Op::SetLocal, name[0] - 'a' + 2);
  }
  body.op(Op::GetLocal0).op(Op::GetLocal2).op(Op::CallPropVoid, m.q("addChild"), 1);
  trace_names();
  body.op(Op::GetLocal0).op(Op::GetLocal3).push_byte(0).op(Op::CallPropVoid, m.q("addChildAt"), 2);
  trace_names();
  body.op(Op::GetLocal0).op(Op::GetLocal, 4).push_byte(1).op(Op::CallPropVoid, m.q("addChildAt"), 2);
  trace_names();
  body.op(Op::GetLocal0).op(Op::GetLocal2).push_byte(0).op(Op::CallPropVoid, m.q("setChildIndex"), 2);
  trace_names();
  body.op(Op::GetLocal0).push_byte(2).op(Op::CallPropVoid, m.q("removeChildAt"), 1);
  trace_names();
  body.op(Op::GetLocal0).op(Op::GetLocal3).op(Op::CallPropVoid, m.q("addChild"), 1);
  trace_names();
  m.trace_begin(body);
  body.op(Op::GetLocal0).op(Op::GetLocal3).op(Op::CallProperty, m.q("contains"), 1);
  body.op(Op::GetLocal0).op(Op::GetLocal, 4).op(Op::CallProperty, m.q("contains"), 1);
  body.op(Op::GetLocal0).op(Op::GetLex, m.q("t")).op(Op::CallProperty, m.q("getChildIndex"), 1);
  body.op(Op::GetLocal3).op(Op::GetLocal0).op(Op::CallProperty, m.q("contains"), 1);
  m.trace_end(body, 4);
  body.op(Op::GetLocal0).op(Op::GetLocal2).op(Op::GetLocal3).op(Op::CallPropVoid, m.q("swapChildren"), 2);
  trace_names();
  body.op(Op::GetLocal0).push_byte(0).push_byte(1).op(Op::CallPropVoid, m.q("swapChildrenAt"), 2);
  trace_names();
  // t.x = 50; points between t and the stage, and what t covers.
  body.op(Op::GetLex, m.q("t")).push_byte(50).op(Op::SetProperty, m.q("x"));
  m.trace_begin(body);
  body.op(Op::GetLex, m.q("t")).op(Op::FindPropStrict, m.q("Point")).push_byte(10).push_byte(5);
  body.op(Op::ConstructProp, m.q("Point"), 2).op(Op::CallProperty, m.q("localToGlobal"), 1).op(Op::GetProperty, m.q("x"));
  body.op(Op::GetLex, m.q("t")).op(Op::FindPropStrict, m.q("Point")).push_byte(60).push_byte(5);
  body.op(Op::ConstructProp, m.q("Point"), 2).op(Op::CallProperty, m.q("globalToLocal"), 1).op(Op::GetProperty, m.q("x"));
  body.op(Op::GetLex, m.q("t")).push_byte(50).push_byte(-40).op(Op::PushTrue).op(Op::CallProperty, m.q("hitTestPoint"), 3);
  body.op(Op::GetLex, m.q("t")).push_byte(50).push_byte(40).op(Op::PushTrue).op(Op::CallProperty, m.q("hitTestPoint"), 3);
  m.trace_end(body, 4);
  m.add_class("Main", "MovieClip", body, {abc::Trait::method(m.q("names"), m.method(names))});
  define_hand(m.movie, 1, 2);
  m.finish_code({{0, "Main"}});
  m.movie.place_object2({.depth = 5, .character = 2, .name = "t"});
  m.movie.show_frame();

  Traced traced;
  Played p = play_traced(m.bytes("as3_child_indices"), traced);
  EXPECT_FALSE(p->last_script_error()) << *p->last_script_error();
  EXPECT_THAT(traced.lines, testing::ElementsAre("t a ", "b t a ", "b c t a ", "a b c t ", "a b t ", "a t b ",
                                                 "true false 1 false", "b t a ", "t b a ", "60 10 true false"));
}

// What the timeline takes away hears that it left the stage:
// t.addEventListener("removedFromStage", function (e) { trace("left", e.type, currentFrame) })
// with `t` on the first frame only.
TEST(As3Display, WhatTheTimelineRemovesHearsRemovedFromStage) {
  As3Movie m;
  abc::Code left = method_code();
  m.trace_begin(left);
  left.op(Op::PushString, m.string("left")).op(Op::GetLocal1).op(Op::GetProperty, m.q("type"));
  left.op(Op::GetLex, m.q("root")).op(Op::GetProperty, m.q("currentFrame"));
  m.trace_end(left, 3);
  left.op(Op::ReturnVoid);
  abc::Code body;
  body.op(Op::GetLex, m.q("t")).op(Op::PushString, m.string("removedFromStage")).op(Op::NewFunction, m.method(left, 1));
  body.op(Op::CallPropVoid, m.q("addEventListener"), 2);
  m.add_class("Main", "MovieClip", body);
  define_hand(m.movie, 1, 2);
  m.finish_code({{0, "Main"}});
  m.movie.place_object2({.depth = 5, .character = 2, .name = "t"});
  m.movie.show_frame();
  m.movie.remove_object2(5);
  m.movie.show_frame();

  Traced traced;
  Played p = play_traced(m.bytes("as3_removed"), traced);
  p.step(20);
  EXPECT_FALSE(p->last_script_error()) << *p->last_script_error();
  EXPECT_THAT(traced.lines, testing::ElementsAre("left removedFromStage 2"));
}

// Errors of ActionScript 3 runs are logged once each, with where they came from:
// class Main extends MovieClip { function Main() { super(); addEventListener("enterFrame", fail);
//   addFrameScript(1, fail) }  function fail(e = null) { throw "boom" } }
TEST(As3Display, EachScriptErrorIsLoggedOnceWithWhereItCameFrom) {
  As3Movie m;
  abc::Code fail = method_code();
  fail.op(Op::PushString, m.string("boom")).op(Op::Throw);
  abc::Method signature{.param_types = {0}, .flags = 0x08, .optional = {abc::Constant{0x0C, 0x0C}}};
  const uint32_t fail_method = add_method(m.f, fail, signature, 8);
  abc::Code body;
  body.op(Op::GetLocal0).op(Op::PushString, m.string("enterFrame")).op(Op::GetLocal0).op(Op::GetProperty, m.q("fail"));
  body.op(Op::CallPropVoid, m.q("addEventListener"), 2);
  body.op(Op::GetLocal0).push_byte(1).op(Op::GetLocal0).op(Op::GetProperty, m.q("fail"));
  body.op(Op::CallPropVoid, m.q("addFrameScript"), 2);
  m.add_class("Main", "MovieClip", body, {abc::Trait::method(m.q("fail"), fail_method)});
  m.finish_code({{0, "Main"}});
  m.movie.show_frame();
  m.movie.show_frame();

  auto& log = platform::log::capture();
  log.clear();
  Traced traced;
  Played p = play_traced(m.bytes("as3_errors"), traced);
  for (int frame = 0; frame < 6; ++frame) p.step(20);
  EXPECT_EQ(log.messages("platform::swf::player_core"),
            (std::vector<std::string>{"Script error in an enterFrame listener: Uncaught exception: boom (in method 0 at 4)",
                                      "Script error in frame 2 of root: Uncaught exception: boom (in method 0 at 4)"}));
}

}  // namespace
