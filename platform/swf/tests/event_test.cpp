// The order in which a frame runs clip events, handler properties and frame scripts, and timers on
// the player's clock. The expected orders are what an established player shows for the same movies.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support.hpp"
#include "tools/clock-movie/avm1_assembler.hpp"

namespace {

using namespace swf_test;
using cm::Assembler;
using cm::Op;

// _root.log += token + " ", while _root.done is not set.
void log(Assembler& a, const std::string& token) {
  auto skip = a.new_label();
  a.get_variable("_root").push({"done"}).op(Op::GetMember).if_true(skip);
  a.get_variable("_root").push({"log"});
  a.get_variable("_root").push({"log"}).op(Op::GetMember);
  a.push({token + " "}).op(Op::Add2).op(Op::SetMember);
  a.bind(skip);
}
std::vector<uint8_t> logs(const std::string& token) {
  Assembler a;
  log(a, token);
  return a.finish();
}
// Pushes _root.path[0].path[1]...
void push_clip(Assembler& a, const std::vector<std::string>& path) {
  a.get_variable("_root");
  for (const auto& name : path) a.push({name}).op(Op::GetMember);
}
void set_handler(Assembler& a, const std::vector<std::string>& path, const std::string& event,
                 const std::function<void(Assembler&)>& body) {
  push_clip(a, path);
  a.push({event});
  auto f = a.define_function("", {});
  body(a);
  a.end_function(f);
  a.op(Op::SetMember);
}
void set_log_handler(Assembler& a, const std::vector<std::string>& path, const std::string& event,
                     const std::string& token) {
  set_handler(a, path, event, [&](Assembler& b) { log(b, token); });
}

cm::Movie logging_movie(double fps) {
  cm::Movie movie(header(550, 400, fps));
  Assembler a;
  a.push({"log", ""}).op(Op::SetVariable);
  movie.do_action(a.finish());
  return movie;
}

// Clip events logging NAME + L (load), E (enterFrame) and U (unload).
std::vector<cm::ClipAction> clip_events(const std::string& name) {
  return {{.events = cm::clip_event::Load, .actions = logs(name + "L")},
          {.events = cm::clip_event::EnterFrame, .actions = logs(name + "E")},
          {.events = cm::clip_event::Unload, .actions = logs(name + "U")}};
}

// A sprite whose frame i logs NAME + i.
cm::Sprite counting_sprite(const std::string& name, int frames) {
  cm::Sprite s(7);
  for (int i = 1; i <= frames; ++i) {
    s.do_action(logs(name + std::to_string(i)));
    s.show_frame();
  }
  return s;
}

void end_frame(cm::Movie& movie, const std::string& token, bool last = false,
               const std::function<void(Assembler&)>& more = {}) {
  Assembler a;
  log(a, token);
  if (more) more(a);
  if (last) a.push({"done", true}).op(Op::SetVariable).op(Op::Stop);
  movie.do_action(a.finish());
  movie.show_frame();
}

std::string played_log(const cm::Movie& movie, int frames, double fps) {
  auto p = play(movie.bytes());
  for (int i = 1; i < frames; ++i) p.step(1000 / fps);
  return p->variable("log").value_or("(unset)");
}

TEST(EventTest, FramesRunEnterFrameThenTimelineClipByClipNewestFirst) {
  // a (with a child c) and b placed in frame 1; d placed in frame 3; b removed in frame 4.
  cm::Movie movie = logging_movie(12);
  cm::Sprite a(7);
  movie.define_sprite(12, counting_sprite("c", 2));
  a.place_object2({.depth = 1, .character = 12, .name = "c", .clip_actions = clip_events("c")});
  a.do_action(logs("a1"));
  a.show_frame();
  a.do_action(logs("a2"));
  a.show_frame();
  movie.define_sprite(10, a);
  movie.define_sprite(11, counting_sprite("b", 2));
  movie.define_sprite(13, counting_sprite("d", 2));
  movie.place_object2({.depth = 1, .character = 10, .name = "a", .clip_actions = clip_events("a")});
  movie.place_object2({.depth = 2, .character = 11, .name = "b", .clip_actions = clip_events("b")});
  end_frame(movie, "R1", false, [](Assembler& s) {
    set_log_handler(s, {}, "onEnterFrame", "ro");
    set_log_handler(s, {"a"}, "onEnterFrame", "ao");
    set_log_handler(s, {"a", "c"}, "onEnterFrame", "co");
    set_log_handler(s, {"b"}, "onLoad", "bo");  // too late: b has loaded
    set_log_handler(s, {"b"}, "onUnload", "bu");
  });
  end_frame(movie, "R2");
  movie.place_object2({.depth = 3, .character = 13, .name = "d", .clip_actions = clip_events("d")});
  end_frame(movie, "R3");
  movie.remove_object2(2);
  end_frame(movie, "R4");
  end_frame(movie, "R5", true);
  EXPECT_EQ(played_log(movie, 5, 12),
            "aL cL c1 a1 bL b1 R1 "
            "bE b2 cE co c2 aE ao a2 ro R2 "
            "bE b1 cE co c1 aE ao a1 ro dL d1 R3 "
            "dE d2 cE co c2 aE ao a2 ro bU bu R4 "
            "dE d1 cE co c1 aE ao a1 ro R5 ");
}

TEST(EventTest, RemovedClipsMissTheirEnterFrameAndUnloadInTheirParentsTurn) {
  // s removes its child g in its frame 2; the main timeline removes b in frame 2 and, after its
  // frame script, e in frame 3, and places f at b's old depth. A removed clip is still reached by
  // name until the frame ends; its children unload before it.
  cm::Movie movie = logging_movie(12);
  movie.define_sprite(10, counting_sprite("", 0));
  cm::Sprite s(7);
  s.place_object2({.depth = 1, .character = 10, .name = "g", .clip_actions = clip_events("g")});
  s.do_action(logs("s1"));
  s.show_frame();
  s.remove_object2(1);
  s.do_action(logs("s2"));
  s.show_frame();
  s.do_action(logs("s3"));
  s.show_frame();
  movie.define_sprite(11, s);
  cm::Sprite outer(7);
  outer.place_object2({.depth = 1, .character = 10, .name = "i1", .clip_actions = clip_events("i1")});
  outer.place_object2({.depth = 2, .character = 10, .name = "i2", .clip_actions = clip_events("i2")});
  outer.show_frame();
  movie.define_sprite(12, outer);
  movie.place_object2({.depth = 1, .character = 10, .name = "a", .clip_actions = clip_events("a")});
  movie.place_object2({.depth = 2, .character = 12, .name = "b", .clip_actions = clip_events("b")});
  movie.place_object2({.depth = 3, .character = 10, .name = "e", .clip_actions = clip_events("e")});
  movie.place_object2({.depth = 4, .character = 11, .name = "s", .clip_actions = clip_events("s")});
  end_frame(movie, "R1", false, [](Assembler& x) {
    set_handler(x, {"b"}, "onUnload", [](Assembler& b) {
      b.get_variable("_root").push({"log"});
      b.get_variable("_root").push({"log"}).op(Op::GetMember);
      b.push({"this"}).op(Op::GetVariable).push({"_name"}).op(Op::GetMember).op(Op::Add2);
      b.push({"u "}).op(Op::Add2).op(Op::SetMember);
    });
    set_log_handler(x, {"e"}, "onEnterFrame", "eo");
    set_log_handler(x, {"b"}, "onEnterFrame", "bo");
  });
  // _root.log += typeof b + " "
  auto log_type_of_b = [](Assembler& x) {
    x.get_variable("_root").push({"log"});
    x.get_variable("_root").push({"log"}).op(Op::GetMember).get_variable("b").op(Op::TypeOf).op(Op::Add2);
    x.push({" "}).op(Op::Add2).op(Op::SetMember);
  };
  movie.remove_object2(2);
  end_frame(movie, "R2", false, log_type_of_b);
  movie.do_action(logs("R3"));
  movie.remove_object2(3);
  movie.place_object2({.depth = 2, .character = 10, .name = "f", .clip_actions = clip_events("f")});
  movie.show_frame();
  end_frame(movie, "R4", true, log_type_of_b);
  EXPECT_EQ(played_log(movie, 4, 12),
            "aL bL i1L i2L eL sL gL s1 R1 "
            "sE gU s2 eE eo aE i1U i2U bU bu R2 movieclip "
            "sE s3 aE R3 eU fL "
            "fE sE gL s1 aE R4 undefined ");
}

TEST(EventTest, HandlersAreLookedUpWhenTheirTurnComesAndAThrowStopsOnlyItsOwn) {
  // Clips p, q, r run r, q, p. q deletes r's handler (already run), gives p and r new ones (p's runs
  // in this very pass) and throws.
  cm::Movie movie = logging_movie(12);
  movie.define_sprite(10, counting_sprite("", 0));
  for (uint16_t depth = 1; depth <= 3; ++depth) {
    movie.place_object2({.depth = depth, .character = 10, .name = std::string(1, static_cast<char>('o' + depth))});
  }
  end_frame(movie, "R1", false, [](Assembler& s) {
    set_log_handler(s, {"p"}, "onEnterFrame", "po");
    set_handler(s, {"q"}, "onEnterFrame", [](Assembler& b) {
      log(b, "qo");
      push_clip(b, {"r"});
      b.push({"onEnterFrame"}).op(Op::Delete).op(Op::Pop);
      set_log_handler(b, {"p"}, "onEnterFrame", "pn");
      set_log_handler(b, {"r"}, "onEnterFrame", "rn");
      b.push({"boom"}).op(Op::Throw);
    });
    set_log_handler(s, {"r"}, "onEnterFrame", "ro");
  });
  end_frame(movie, "R2");
  end_frame(movie, "R3", true);
  auto p = play(movie.bytes());
  p.step(1000 / 12.0);
  p.step(1000 / 12.0);
  EXPECT_EQ(p->variable("log"), "R1 ro qo pn R2 rn qo pn R3 ");
  EXPECT_EQ(p->last_script_error(), "script stopped: an exception was not caught: boom");
}

TEST(EventTest, PrototypeHandlersServeEveryClipAndOnEnterFrameSeesTheNewFrame) {
  cm::Movie movie = logging_movie(12);
  movie.define_sprite(10, counting_sprite("", 0));
  movie.place_object2({.depth = 1, .character = 10, .name = "a"});
  // MovieClip.prototype.onLoad / onUnload log "L:" / "U:" and this._name; _root.onEnterFrame logs
  // _currentframe.
  auto named = [](const std::string& prefix) {
    return [prefix](Assembler& b) {
      b.get_variable("_root").push({"log"});
      b.get_variable("_root").push({"log"}).op(Op::GetMember).push({prefix}).op(Op::Add2);
      b.push({"this"}).op(Op::GetVariable).push({"_name"}).op(Op::GetMember).op(Op::Add2);
      b.push({" "}).op(Op::Add2).op(Op::SetMember);
    };
  };
  end_frame(movie, "R1", false, [&](Assembler& x) {
    for (const char* event : {"onLoad", "onUnload"}) {
      x.get_variable("MovieClip").push({"prototype"}).op(Op::GetMember).push({event});
      auto f = x.define_function("", {});
      named(event == std::string("onLoad") ? "L:" : "U:")(x);
      x.end_function(f);
      x.op(Op::SetMember);
    }
    set_handler(x, {}, "onEnterFrame", [](Assembler& b) {
      b.get_variable("_root").push({"log"});
      b.get_variable("_root").push({"log"}).op(Op::GetMember).push({"f"}).op(Op::Add2);
      b.get_variable("_currentframe").op(Op::Add2).push({" "}).op(Op::Add2).op(Op::SetMember);
    });
  });
  movie.place_object2({.depth = 2, .character = 10, .name = "b"});
  end_frame(movie, "R2");
  movie.remove_object2(1);
  end_frame(movie, "R3");
  movie.show_frame();  // the timeline goes on without its done flag: stop here
  auto p = play(movie.bytes());
  p.step(1000 / 12.0);
  p.step(1000 / 12.0);
  EXPECT_EQ(p->variable("log"), "R1 f2 L:b R2 f3 U:a R3 ");
}

// Intervals and timeouts on the player's clock: a 10 fps movie whose main timeline logs "|" on
// every enterFrame; times below are in ms from the first frame.
class TimerTest : public ::testing::Test {
 protected:
  cm::Movie movie = logging_movie(10);

  // id = setInterval(function () { log(token); if (++count == times) clearInterval(id) }, ms)
  static void interval(Assembler& s, const std::string& id, double ms, const std::string& token, int times) {
    std::string count = id + "_count";
    s.push({count, 0}).op(Op::SetVariable);
    s.push({id, ms});
    auto f = s.define_function("", {});
    log(s, token);
    auto end = s.new_label();
    s.push({count}).get_variable(count).op(Op::Increment).op(Op::SetVariable);
    s.get_variable(count).push({times}).op(Op::Equals2).op(Op::Not).if_true(end);
    s.get_variable(id).push({1, "clearInterval"}).op(Op::CallFunction).op(Op::Pop);
    s.bind(end);
    s.end_function(f);
    s.push({2, "setInterval"}).op(Op::CallFunction).op(Op::SetVariable);
  }
};

TEST_F(TimerTest, IntervalsAndTimeoutsFallDueOnThePlayersClock) {
  Assembler s;
  set_log_handler(s, {}, "onEnterFrame", "|");
  interval(s, "i", 250, "i", 3);  // 250, 500, 750
  // o = {tag: "M"}; o.m = function (a, b) { log(this.tag + a + b) }; setInterval(o, "m", 400, "x", "y")
  s.push({"o", "tag", "M", 1}).op(Op::InitObject).op(Op::SetVariable);
  s.get_variable("o").push({"m"});
  auto m = s.define_function("", {"a", "b"});
  s.get_variable("_root").push({"log"});
  s.get_variable("_root").push({"log"}).op(Op::GetMember);
  s.push({"this"}).op(Op::GetVariable).push({"tag"}).op(Op::GetMember).op(Op::Add2);
  s.get_variable("a").op(Op::Add2).get_variable("b").op(Op::Add2).push({" "}).op(Op::Add2).op(Op::SetMember);
  s.end_function(m);
  s.op(Op::SetMember);
  s.push({"m_id", "y", "x", 400, "m"}).get_variable("o").push({5, "setInterval"}).op(Op::CallFunction).op(Op::SetVariable);
  // setTimeout(function () { log("T") }, 330); a timeout cleared before it is due never runs.
  s.push({330});
  auto t = s.define_function("", {});
  log(s, "T");
  s.end_function(t);
  s.push({2, "setTimeout"}).op(Op::CallFunction).op(Op::Pop);
  s.push({"never", 200});
  auto n = s.define_function("", {});
  log(s, "never");
  s.end_function(n);
  s.push({2, "setTimeout"}).op(Op::CallFunction).op(Op::SetVariable);
  s.get_variable("never").push({1, "clearTimeout"}).op(Op::CallFunction).op(Op::Pop);
  log(s, "R1");
  s.op(Op::Stop);
  movie.do_action(s.finish());
  movie.show_frame();

  auto p = play(movie.bytes());
  EXPECT_EQ(p->variable("i"), "1");
  EXPECT_EQ(p->variable("m_id"), "2");
  // Host frames that do not fall on the movie's frames: the order is the clock's all the same.
  for (int i = 0; i < 9; ++i) p.step(1000 / 11.0);
  EXPECT_EQ(p->variable("log"), "R1 | | i | T | Mxy | i | | i | Mxy ");
  EXPECT_EQ(p->last_script_error(), std::nullopt);
}

TEST_F(TimerTest, ALongPauseRunsAnOverdueIntervalOnce) {
  Assembler s;
  interval(s, "i", 100, "i", 1000);
  movie.do_action(s.finish());
  movie.show_frame();
  auto p = play(movie.bytes());
  p.step(60'000);
  // The ten frames the player catches up take a second; the minute before it is dropped.
  EXPECT_EQ(p->variable("i_count"), "11");
  p.step(100);
  EXPECT_EQ(p->variable("i_count"), "12");
}

TEST_F(TimerTest, IntervalChangesShowWithTheNextFrameUnlessUpdateAfterEventAsksSooner) {
  cm::Movie slow(header(550, 400, 1));
  slow.set_background_color({255, 255, 255});
  slow.define_shape(1, 3, square({0, 0, 0}, 2000));
  cm::Sprite box(7);
  box.place_object2({.depth = 1, .character = 1});
  box.show_frame();
  slow.define_sprite(2, box);
  slow.place_object2({.depth = 1, .character = 2, .name = "box"});
  // Every 100 ms the box moves 100 px right; after its second move it asks to be drawn.
  Assembler s;
  s.push({"moves", 0}).op(Op::SetVariable);
  s.push({100});
  auto f = s.define_function("", {});
  s.push({"box._x"}).get_variable("box._x").push({100}).op(Op::Add2).op(Op::SetVariable);
  s.push({"moves"}).get_variable("moves").op(Op::Increment).op(Op::SetVariable);
  auto skip = s.new_label();
  s.get_variable("moves").push({2}).op(Op::Less2).if_true(skip);
  s.push({0, "updateAfterEvent"}).op(Op::CallFunction).op(Op::Pop);
  s.bind(skip);
  s.end_function(f);
  s.push({2, "setInterval"}).op(Op::CallFunction).op(Op::Pop);
  slow.do_action(s.finish());
  slow.show_frame();
  auto p = play(slow.bytes());
  EXPECT_EQ(p.at(50, 50), 0x000000ffu);
  p.step(150);  // one move: not drawn
  EXPECT_EQ(p.at(50, 50), 0x000000ffu);
  EXPECT_EQ(p.at(150, 50), 0xffffffffu);
  p.step(100);  // the second move asks to be drawn
  EXPECT_EQ(p.at(50, 50), 0xffffffffu);
  EXPECT_EQ(p.at(250, 50), 0x000000ffu);
}

TEST_F(TimerTest, AStoppedHandlerOrTimerLeavesTheRestRunning) {
  // onEnterFrame and an interval loop forever; a second interval still runs, frames go on.
  auto loop_forever = [](Assembler& b) {
    auto top = b.new_label();
    b.bind(top).jump(top);
  };
  Assembler s;
  set_handler(s, {}, "onEnterFrame", loop_forever);
  s.push({50});
  auto f = s.define_function("", {});
  loop_forever(s);
  s.end_function(f);
  s.push({2, "setInterval"}).op(Op::CallFunction).op(Op::Pop);
  interval(s, "i", 60, "i", 100);
  movie.do_action(s.finish());
  movie.show_frame();
  movie.do_action(logs("R2"));
  movie.show_frame();
  auto parsed = swf::Movie::from_bytes(movie.bytes(), "file:///loop.swf", std::nullopt);
  ASSERT_TRUE(parsed);
  auto player = swf::PlayerBuilder()
                    .with_movie(std::move(*parsed))
                    .with_autoplay(true)
                    .with_max_execution_duration(std::chrono::milliseconds(20))
                    .build();
  auto guard = player->lock();
  ASSERT_TRUE(guard);
  (*guard)->advance(0);
  (*guard)->advance(100);
  EXPECT_EQ((*guard)->variable("log"), "i R2 ");
  EXPECT_TRUE((*guard)->last_script_error().has_value());
}

}  // namespace
