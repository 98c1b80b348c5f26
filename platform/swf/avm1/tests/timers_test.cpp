#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/swf/avm1/tests/fake_clip.hpp"
#include "platform/swf/avm1/vm.hpp"
#include "tools/clock-movie/avm1_assembler.hpp"

namespace {

using namespace avm1_test;
using clock_movie::Assembler;
using clock_movie::Op;

class TimersTest : public ::testing::Test {
 protected:
  TimersTest() { vm.set_trace_sink([this](std::string_view s) { traced += std::string(s) + " "; }); }

  void run(Assembler& a) {
    code.push_back(a.finish());
    auto r = vm.run(code.back(), root, root);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  // Runs the timers due at `ms`; the stopped calls' messages.
  std::vector<std::string> at(double ms) {
    vm.set_time(ms);
    std::vector<std::string> stopped;
    vm.run_due_timers(root, [&](const Error& e) { stopped.push_back(e.message); });
    return stopped;
  }
  // Pushes function (a, b) { trace(token + a + b) }.
  static void tracer(Assembler& a, const std::string& token) {
    auto f = a.define_function("", {"a", "b"});
    a.push({token}).get_variable("a").op(Op::Add2).get_variable("b").op(Op::Add2).op(Op::Trace);
    a.end_function(f);
  }

  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
  Vm vm{7, clock};
  FakeClip root;
  std::vector<std::vector<std::uint8_t>> code;
  std::string traced;
};

TEST_F(TimersTest, TimersRunInTheOrderTheyFallDueWithTheirArguments) {
  Assembler a;
  // ids 1, 2, 3, then undefined for arguments that name nothing to call
  a.push({"x", 2, 300});
  tracer(a, "t");
  a.push({4, "setTimeout"}).op(Op::CallFunction).op(Op::Trace);
  a.push({"o", 0}).op(Op::InitObject).op(Op::SetVariable);
  a.get_variable("o").push({"m"});
  tracer(a, "m");
  a.op(Op::SetMember);
  a.push({"y", 200, "m"}).get_variable("o").push({4, "setInterval"}).op(Op::CallFunction).op(Op::Trace);
  a.push({0});  // below the shortest interval: 10 ms
  tracer(a, "z");
  a.push({2, "setInterval"}).op(Op::CallFunction).op(Op::Trace);
  a.push({100, 1, 2, "setInterval"}).op(Op::CallFunction).op(Op::Trace);
  run(a);
  EXPECT_EQ(traced, "1 2 3 undefined ");
  EXPECT_EQ(vm.next_timer_due(), 10);
  traced.clear();
  EXPECT_TRUE(at(5).empty());
  EXPECT_EQ(traced, "");
  at(10);
  vm.collect();  // the timers keep their functions and arguments
  at(200);       // z fell behind: it runs once
  at(300);
  at(400);
  EXPECT_EQ(traced, "zundefinedundefined zundefinedundefined myundefined zundefinedundefined t2x zundefinedundefined myundefined ");
}

TEST_F(TimersTest, ClearingTimersFromTheirOwnCallsAndStoppedCalls) {
  Assembler a;
  // id = setInterval(function () { trace("i"); clearInterval(id) }, 50); then one that throws
  a.push({"id", 50});
  auto f = a.define_function("", {});
  a.push({"i"}).op(Op::Trace).get_variable("id").push({1, "clearInterval"}).op(Op::CallFunction).op(Op::Pop);
  a.end_function(f);
  a.push({2, "setInterval"}).op(Op::CallFunction).op(Op::SetVariable);
  a.push({50});
  auto g = a.define_function("", {});
  a.push({"boom"}).op(Op::Throw);
  a.end_function(g);
  a.push({2, "setInterval"}).op(Op::CallFunction).op(Op::Pop);
  run(a);
  EXPECT_EQ(at(50), std::vector<std::string>{"script stopped: an exception was not caught: boom"});
  EXPECT_EQ(at(100).size(), 1u);
  EXPECT_EQ(traced, "i ");
  EXPECT_EQ(vm.next_timer_due(), 150);
}

TEST_F(TimersTest, UpdateAfterEventIsAskedOnce) {
  Assembler a;
  a.push({0, "updateAfterEvent"}).op(Op::CallFunction).op(Op::Pop);
  run(a);
  EXPECT_TRUE(vm.take_update_request());
  EXPECT_FALSE(vm.take_update_request());
}

}  // namespace

TEST_F(TimersTest, ManyTimersRunOnceARoundAndTimersPastTheLimitAreRefused) {
  // n = 0; f = function () { n++ }; 10001 times: last = setInterval(f, 0)
  Assembler a;
  a.push({"n", 0}).op(Op::SetVariable);
  auto f = a.define_function("f", {});
  a.push({"n"}).get_variable("n").op(Op::Increment).op(Op::SetVariable);
  a.end_function(f);
  a.push({"i", 0}).op(Op::SetVariable);
  auto top = a.new_label(), done = a.new_label();
  a.bind(top).get_variable("i").push({10001}).op(Op::Less2).op(Op::Not).if_true(done);
  a.push({"last", 0}).get_variable("f").push({2, "setInterval"}).op(Op::CallFunction).op(Op::SetVariable);
  a.push({"i"}).get_variable("i").op(Op::Increment).op(Op::SetVariable).jump(top);
  a.bind(done);
  // g sets two timeouts that call g again: the timers double each round up to the limit.
  auto g = a.define_function("g", {});
  for (int k = 0; k < 2; ++k) a.push({0}).get_variable("g").push({2, "setTimeout"}).op(Op::CallFunction).op(Op::Pop);
  a.end_function(g);
  a.push({"last"}).op(Op::GetVariable).op(Op::Trace);
  run(a);
  EXPECT_EQ(traced, "undefined ");  // the 10001st was refused

  auto calls = [&] {
    Assembler read;
    read.get_variable("n").op(Op::Trace);
    traced.clear();
    run(read);
    return traced;
  };
  at(10);
  at(20);
  EXPECT_EQ(calls(), "20000 ");  // each interval once a round

  // Clearing some frees room for as many timeouts, and no more.
  Assembler clear;
  clear.push({"i", 1}).op(Op::SetVariable);
  auto loop = clear.new_label(), cleared = clear.new_label();
  clear.bind(loop).get_variable("i").push({100}).op(Op::Greater).if_true(cleared);
  clear.get_variable("i").push({1, "clearInterval"}).op(Op::CallFunction).op(Op::Pop);
  clear.push({"i"}).get_variable("i").op(Op::Increment).op(Op::SetVariable).jump(loop);
  clear.bind(cleared);
  clear.push({0, "g"}).op(Op::CallFunction).op(Op::Pop);
  run(clear);
  for (int round = 3; round < 12; ++round) at(round * 10);
  // Each round the 9900 intervals run, and the timeouts double until they fill the 100 places.
  EXPECT_EQ(calls(), std::to_string(20000 + 9 * 9900) + " ");
  EXPECT_EQ(vm.next_timer_due(), 120);
}
