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
