// Movies made to crash, hang or exhaust the player play within its limits or are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <new>

#include "hostile_as3_movies.hpp"
#include "hostile_movies.hpp"
#include "platform/log/capture.hpp"
#include "platform/swf/avm1/tests/fake_clip.hpp"
#include "platform/swf/player_core.hpp"
#include "support.hpp"

#include <iostream>
#include <optional>

namespace {

using namespace swf_test;
namespace abc = clock_movie::abc;

constexpr std::string_view kCore = "platform::swf::player_core";

size_t count_containing(const std::vector<std::string>& messages, std::string_view part) {
  return static_cast<size_t>(std::count_if(messages.begin(), messages.end(),
                                           [&](const std::string& m) { return m.find(part) != std::string::npos; }));
}

TEST(HostileTest, ClipsThatPlaceThemselvesStopAtTheNestingLimitOnceAndPlayOn) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  for (const Case& c : {Case{"itself", hostile::self_placing()}, Case{"each other", hostile::mutually_placing()},
                  Case{"a chain of 20000", hostile::sprite_chain(20000)}}) {
    auto& log = platform::log::capture();
    log.clear();
    Played p = play(c.bytes);
    for (int frame = 0; frame < 5; ++frame) p.step(40);
    EXPECT_EQ(p->current_frame(), 1) << c.name;
    auto warnings = log.messages(kCore);
    EXPECT_EQ(count_containing(warnings, "Clips nest deeper than 256 levels"), 1u) << c.name;
  }
}

TEST(HostileTest, TheChainDrawsItsSquareAtTheLimitAndNothingBelow) {
  // 300 sprites over the square: the square is 301 levels down, past the limit, so the stage
  // stays white; 200 sprites bring it within the limit.
  for (auto [length, drawn] : {std::pair<uint16_t, bool>{200, true}, {300, false}}) {
    Played p = play(hostile::sprite_chain(length));
    p.step(40);
    EXPECT_EQ(p.at(5, 5) == 0xc80000ff, drawn) << length;
  }
}

TEST(HostileTest, DoublingSpritesStopAtTheMemoryBudget) {
  auto& log = platform::log::capture();
  log.clear();
  Played p = play(hostile::sprite_chain(24, 2));
  p.step(40);
  EXPECT_EQ(count_containing(log.messages(kCore), "memory budget"), 1u);
  EXPECT_EQ(p.at(5, 5), 0xc80000ffu);
}

TEST(HostileTest, ManyMasksOverManyShapesDrawWithinTheStageLimit) {
  auto& log = platform::log::capture();
  log.clear();
  Played p = play(hostile::many_masks(20000, 20000));
  p.step(40);
  EXPECT_EQ(count_containing(log.messages(kCore), "mask shapes over the stage"), 1u);
  // A few masks over a few shapes are far below the limit and draw.
  log.clear();
  Played small = play(hostile::many_masks(3, 3));
  EXPECT_EQ(small.at(5, 5), 0xc80000ffu);
  EXPECT_TRUE(log.messages(kCore).empty());
}

TEST(HostileTest, ExtremeNumbersAndLargeShapesPlay) {
  // Under the sanitizers, numbers past their ranges would show as undefined behaviour; a shape
  // whose edges meet at one point would take minutes to join edge by edge.
  Played extreme = play(hostile::extreme_numbers());
  for (int frame = 0; frame < 3; ++frame) extreme.step(40);

  Played fan = play(hostile::many_edges(30000));
  EXPECT_EQ(fan.at(150, 105), 0x0000c8ffu);  // inside the fan, drawn
}

// ---- Scripts that keep hitting their limits

// A clock whose monotonic time runs a second ahead at every look, so that a script that loops is
// stopped by the time limit within a few thousand instructions; `reads` tells whether scripts run.
struct RacingClock final : swf::avm1::DateClock {
  mutable uint64_t reads = 0;
  double now_ms() const override { return 0; }
  int32_t local_offset_minutes(double) const override { return 0; }
  double monotonic_ms() const override { return static_cast<double>(++reads) * 1000; }
};

std::string switched_off(std::string_view limit) {
  return "The movie's scripts keep reaching the " + std::string(limit) +
         " limit; its scripts, timers and event handlers are switched off, and its timeline plays on";
}

constexpr std::string_view kTooLongAvm1 = "script stopped: it ran longer than the execution limit of 15000 ms";

struct RunawayCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  std::vector<std::string> warnings;
};

TEST(HostileTest, ScriptsThatKeepHittingALimitAreSwitchedOffAndTheTimelinePlaysOn) {
  const std::string too_long(kTooLongAvm1);
  const RunawayCase cases[] = {
      {"onEnterFrame", hostile::endless_on_enter_frame,
       {"Script error in onEnterFrame of _root: " + too_long, switched_off("time")}},
      {"onClipEvent", hostile::endless_clip_event,
       {"Script error in onClipEvent(enterFrame) of _root.clip: " + too_long, switched_off("time")}},
      {"frame script", hostile::endless_frame_script, {"Script error in frame 1 of _root: " + too_long, switched_off("time")}},
      {"timer", hostile::endless_timer, {"Script error in a timer: " + too_long, switched_off("time")}},
      {"recursion", hostile::unbounded_recursion,
       {"Script error in onEnterFrame of _root: script stopped: calls nested deeper than 200", switched_off("recursion")}},
  };
  for (const RunawayCase& c : cases) {
    auto& log = platform::log::capture();
    log.clear();
    auto clock = std::make_shared<RacingClock>();
    Played p = play(c.make(), 550, 400, clock);
    for (int frame = 0; frame < 8; ++frame) p.step(40);
    EXPECT_EQ(log.messages(kCore), c.warnings) << c.name;
    // No script runs any more, and the timeline moves the square on from frame to frame.
    const uint64_t reads = clock->reads;
    for (int frame = 0; frame < 4; ++frame) {
      p.step(40);
      const bool first = p->current_frame() == 1;
      EXPECT_EQ(p.at(5, 5) == 0xc80000ffu, first) << c.name << " " << frame;
      EXPECT_EQ(p.at(105, 5) == 0xc80000ffu, !first) << c.name << " " << frame;
    }
    EXPECT_EQ(clock->reads, reads) << c.name;
    EXPECT_EQ(log.messages(kCore).size(), c.warnings.size()) << c.name;
  }
}

TEST(HostileTest, ActionScript3ScriptsThatKeepHittingALimitAreSwitchedOff) {
  const RunawayCase cases[] = {
      {"enterFrame", hostile::as3_endless_enter_frame,
       {"Script error in an enterFrame listener: The script ran longer than 15 seconds", switched_off("time")}},
      {"recursion", hostile::as3_unbounded_recursion,
       {"Script error in an enterFrame listener: The script called more than 150 functions deep",
        switched_off("recursion")}},
      {"timer", hostile::as3_endless_timer,
       {"Script error in a timer: The script ran longer than 15 seconds", switched_off("time")}},
  };
  for (const RunawayCase& c : cases) {
    auto& log = platform::log::capture();
    log.clear();
    auto clock = std::make_shared<RacingClock>();
    Played p = play(c.make(), 550, 400, clock);
    for (int frame = 0; frame < 12; ++frame) p.step(40);
    EXPECT_EQ(log.messages(kCore), c.warnings) << c.name;
    const uint64_t reads = clock->reads;
    for (int frame = 0; frame < 4; ++frame) p.step(40);
    EXPECT_EQ(clock->reads, reads) << c.name;
    EXPECT_EQ(p.at(5, 5), 0xc80000ffu) << c.name;  // the stage still draws
  }
}

TEST(HostileTest, AComputationPastALimitAtStartUpLeavesTheScriptsOn) {
  auto& log = platform::log::capture();
  log.clear();
  Played p = play(hostile::start_up_past_a_limit(), 550, 400, std::make_shared<RacingClock>());
  for (int frame = 0; frame < 9; ++frame) p.step(40);
  EXPECT_EQ(log.messages(kCore), std::vector<std::string>{"Script error in frame 1 of _root: " + std::string(kTooLongAvm1)});
  EXPECT_EQ(p->variable("ticks"), "9");  // the handler ran on every frame after the first
}

TEST(HostileTest, LimitsHitInThreeRunsOfOneFrameSwitchTheScriptsOff) {
  // Three timers fall due at once, each looping for ever: the third run switches the scripts off,
  // and the other timers due then do not run.
  cm::Assembler a;
  a.push({"id"}).op(cm::Op::GetVariable);
  auto set = a.new_label();
  a.if_true(set);
  a.push({"calls", 0}).op(cm::Op::SetVariable);
  for (int i = 0; i < 5; ++i) {
    a.push({"id", 100});
    auto f = a.define_function("", {});
    a.push({"calls", "calls"}).op(cm::Op::GetVariable).op(cm::Op::Increment).op(cm::Op::SetVariable);
    hostile::endless_loop(a);
    a.end_function(f);
    a.push({2, "setInterval"}).op(cm::Op::CallFunction).op(cm::Op::SetVariable);
  }
  a.bind(set);
  auto& log = platform::log::capture();
  log.clear();
  Played p = play(hostile::two_frames(a.finish()), 550, 400, std::make_shared<RacingClock>());
  for (int frame = 0; frame < 5; ++frame) p.step(40);
  EXPECT_EQ(p->variable("calls"), "3");
  EXPECT_EQ(log.messages(kCore).back(), switched_off("time"));
}

TEST(HostileTest, MemoryRunningOutInAScriptSwitchesTheScriptsOffAndTheMovieDrawsOn) {
  // The trace sink stands for an allocation that fails deep inside a run: the exception travels
  // out through the script machine as a real one would.
  cm::Assembler a;
  a.push({"onEnterFrame"});
  auto f = a.define_function("", {});
  a.push({"tick"}).op(cm::Op::Trace);
  a.end_function(f);
  a.op(cm::Op::SetVariable);
  auto trace_tick = [](abc::File& f, abc::Code& ctor, std::vector<abc::Trait>& traits) {
    hostile::as3_listen(f, ctor, traits, "enterFrame", hostile::as3_handler(f, [&f](abc::Code& c) {
      c.op(abc::Op::FindPropStrict, f.qname("", "trace")).op(abc::Op::PushString, f.string("tick"));
      c.op(abc::Op::CallPropVoid, f.qname("", "trace"), 1);
    }));
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  for (const Case& c : {Case{"ActionScript 2", hostile::two_frames(a.finish())},
                        Case{"ActionScript 3", hostile::as3_movie(trace_tick)}}) {
    auto& log = platform::log::capture();
    log.clear();
    Played p = play(c.bytes);
    int calls = 0;
    p->core().set_trace_sink([&calls](std::string_view) {
      ++calls;
      throw std::bad_alloc();
    });
    for (int frame = 0; frame < 6; ++frame) p.step(40);
    EXPECT_EQ(calls, 1) << c.name;
    EXPECT_EQ(log.messages(kCore),
              std::vector<std::string>{"The movie's scripts ran out of memory; its scripts, timers and event handlers are "
                                       "switched off, and its timeline plays on"})
        << c.name;
    EXPECT_TRUE(p.at(5, 5) == 0xc80000ffu || p.at(105, 5) == 0xc80000ffu) << c.name;  // the square still draws
  }
}

TEST(HostileTest, ActionScript3ThatRunsAwayStopsAtItsLimitsInOneRun) {
  // The clock stands still while the scripts run, so only the work limits can stop them.
  struct Case {
    const char* name;
    hostile_as3::Program program;
    const char* error;
  };
  const char* kInstructions = "The script ran too many instructions";
  const Case cases[] = {
      {"shift and push on 400,000 elements", hostile_as3::move_all("shift", "push", 400000), kInstructions},
      {"a throw caught in its own handler", hostile_as3::throw_in_own_handler, kInstructions},
      {"20,000 distinct strings of 512 KiB", hostile_as3::strings_in_array(20000, true),
       "The script used more than 67108864 bytes of memory"},
  };
  for (const Case& c : cases) {
    for (auto when : {hostile_as3::When::Constructed, hostile_as3::When::EveryFrame}) {
      Played p = play(hostile_as3::movie(c.program, when), 550, 400, std::make_shared<avm1_test::FixedClock>());
      if (when == hostile_as3::When::EveryFrame) p.step(40);  // the first enterFrame
      ASSERT_TRUE(p->last_script_error()) << c.name;
      EXPECT_EQ(*p->last_script_error(), c.error) << c.name;
    }
  }
  // Callbacks that empty the array a native works through leave it sound.
  Played sorted = play(hostile_as3::movie(hostile_as3::sort_compare_empties), 550, 400,
                       std::make_shared<avm1_test::FixedClock>());
  EXPECT_FALSE(sorted->last_script_error()) << *sorted->last_script_error();
}


// Scripts that try to hold the player, played with a clock that stands still, so that only the
// script machine's work limits can stop them. Each frame that ends at a limit reports it.
TEST(HostileTest, ScriptsThatTryToHoldThePlayerEndAtTheirLimits) {
  namespace script = hostile::script;
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    int frames;
    std::optional<std::string> error;  // the script error the last frame ends with, if any
  };
  const std::string actions = "script stopped: it ran more than 100000000 actions";
  const std::string heap = "script stopped: it used more than 67108864 bytes";
  const Case cases[] = {
      {"20000 intervals and doubling timeouts", [] { return script::many_timers(20000); }, 4, std::nullopt},
      {"shift and push on 400000 elements", [] { return script::endless_shift(400000); }, 2, actions},
      {"20000 look-ups among 65000 clips", [] { return script::lookups_among_children(65000, 20000); }, 1,
       std::nullopt},
      {"20000 strings of 512 KiB", [] { return script::strings_into_an_array(20000); }, 1, heap},
      {"an array doubled by concat", script::concat_doubling, 1, heap},
      {"a sort that empties its array", script::sort_that_empties_its_array, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    Played p = play(script::movie(c.make()), 550, 400, std::make_shared<FixedClock>());
    for (int frame = 1; frame < c.frames; ++frame) p.step(40);
    EXPECT_EQ(p->last_script_error(), c.error) << c.name;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << c.name << ": " << c.frames << " frames in " << seconds << " s\n";
  }
}
}  // namespace
