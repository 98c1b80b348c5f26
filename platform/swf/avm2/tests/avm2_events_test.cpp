// Events and timers of the ActionScript 3 machine: listeners, frame events broadcast to every
// listener, and timers on the player's clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/swf/avm2/tests/as3_movie.hpp"
#include "platform/swf/avm2/vm.hpp"

namespace {

using namespace avm2_test;

// class Main { var hand; var timer;
//   function Main() { hand = {rotation: 0}; timer = new Timer(1000, 3);
//     timer.addEventListener(TimerEvent.TIMER, tick); timer.start() }
//   function tick(e) { hand.rotation += 6; trace(hand.rotation, e.type, timer.currentCount) } }
std::vector<uint8_t> timer_movie() {
  abc::File f;
  const uint32_t hand = f.qname("", "hand"), timer = f.qname("", "timer"), rotation = f.qname("", "rotation");
  const uint32_t tick = f.qname("", "tick");
  abc::Code empty = method_code();
  empty.op(Op::ReturnVoid);
  abc::Code init = method_code();
  init.op(Op::GetLocal0).op(Op::ConstructSuper, 0);
  // NewObject 1 pops one name and value pair, here "rotation" and 0, so this.hand starts as
  // {rotation: 0}; local 0 was pushed first so SetProperty stores into this.
  init.op(Op::GetLocal0).op(Op::PushString, f.string("rotation")).push_byte(0).op(Op::NewObject, 1);
  init.op(Op::SetProperty, hand);
  // 1000 is the delay and 3 the repeat count; the GetLocal0 before them stays under the new Timer
  // so the SetProperty that follows stores it in this.timer.
  init.op(Op::GetLocal0).op(Op::FindPropStrict, f.qname("flash.utils", "Timer")).push_short(1000).push_byte(3);
  init.op(Op::ConstructProp, f.qname("flash.utils", "Timer"), 2).op(Op::SetProperty, timer);
  // The stack is built as timer, TimerEvent.TIMER, this.tick before addEventListener takes its two
  // arguments, so the listener is the method read from the instance.
  init.op(Op::GetLocal0).op(Op::GetProperty, timer).op(Op::GetLex, f.qname("flash.events", "TimerEvent"));
  init.op(Op::GetProperty, f.qname("", "TIMER")).op(Op::GetLocal0).op(Op::GetProperty, tick);
  init.op(Op::CallPropVoid, f.qname("", "addEventListener"), 2);
  init.op(Op::GetLocal0).op(Op::GetProperty, timer).op(Op::CallPropVoid, f.qname("", "start"), 0).op(Op::ReturnVoid);
  abc::Code t = method_code();
  // Dup keeps hand under its old rotation, so after Add the stack is hand and rotation + 6 and
  // SetProperty writes the sum back onto the same object.
  t.op(Op::GetLocal0).op(Op::GetProperty, hand).op(Op::Dup).op(Op::GetProperty, rotation).push_byte(6).op(Op::Add);
  t.op(Op::SetProperty, rotation);
  t.op(Op::FindPropStrict, f.qname("", "trace")).op(Op::GetLocal0).op(Op::GetProperty, hand).op(Op::GetProperty, rotation);
  // Local 1 is the event tick receives, so its type ("timer") is the second traced value;
  // currentCount is read after the timer has counted this tick.
  t.op(Op::GetLocal1).op(Op::GetProperty, f.qname("", "type"));
  t.op(Op::GetLocal0).op(Op::GetProperty, timer).op(Op::GetProperty, f.qname("", "currentCount"));
  t.op(Op::CallPropVoid, f.qname("", "trace"), 3).op(Op::ReturnVoid);
  // Main has two slots and tick takes one untyped parameter, the event; it must be a method of the
  // instance so that local 0 in tick is the Main whose hand turns.
  uint32_t main = f.add_class({.name = f.qname("", "Main"),
                               .super_name = f.qname("", "Object"),
                               .instance_init = add_method(f, init),
                               .instance_traits = {abc::Trait::slot(hand), abc::Trait::slot(timer),
                                                   abc::Trait::method(tick, add_method(f, t, {.param_types = {0}}))},
                               .class_init = add_method(f, empty)});
  abc::Code script = method_code();
  define_class(f, script, main, "Main", {"Object"});
  script.op(Op::ReturnVoid);
  f.script(add_method(f, script), {abc::Trait::class_(f.qname("", "Main"), main, 1)});
  return f.bytes();
}

// After construction the only things driving the timer are the clock and run_timers; the script
// keeps no global pointing at Main's instance, so each collect() call also checks that a running
// timer keeps its listener and the hand reachable.
TEST(Avm2Events, ADocumentClassWhoseTimerTurnsAHand) {
  Machine m;
  ASSERT_TRUE(m.vm.load(timer_movie()));
  auto main = m.vm.construct("Main");
  ASSERT_TRUE(main) << main.error().message;
  // At 999 nothing fires, at 1000 the first tick turns the hand to 6, at 2000 to 12, and at 5000
  // the third tick fires once though three periods passed; currentCount then equals repeatCount 3,
  // so 6000 and 9000 add no line.
  for (double t : {999.0, 1000.0, 1500.0, 2000.0, 5000.0, 6000.0, 9000.0}) {
    m.clock->monotonic = t;
    ASSERT_TRUE(m.vm.run_timers());
    m.vm.collect();  // the running timer and its listener stay alive without a script holding them
  }
  // Once a second, three times (repeatCount 3); a timer that fell behind fires once per call.
  EXPECT_THAT(m.lines, testing::ElementsAre("6 timer 1", "12 timer 2", "18 timer 3"));
}

// var d = new EventDispatcher(); d.addEventListener("enterFrame", function (e) { trace(e.type, e.target == d) })
TEST(Avm2Events, FrameEventsReachEveryListenerUntilItIsRemoved) {
  abc::File f;
  const uint32_t d = f.qname("", "d");
  abc::Code listener = method_code();
  listener.op(Op::FindPropStrict, f.qname("", "trace")).op(Op::GetLocal1).op(Op::GetProperty, f.qname("", "type"));
  // StrictEquals compares the event's target with the global d, so "true" shows that the
  // dispatcher broadcast to is the one the listener was added to.
  listener.op(Op::GetLocal1).op(Op::GetProperty, f.qname("", "target")).op(Op::GetLex, d).op(Op::StrictEquals);
  listener.op(Op::CallPropVoid, f.qname("", "trace"), 2).op(Op::ReturnVoid);
  uint32_t fn = add_method(f, listener, {.param_types = {0}});
  abc::Code s = method_code();
  // Global scope 0 is pushed before constructing so SetProperty d stores the new EventDispatcher
  // as a global that both the listener and the later script read by name.
  s.op(Op::GetScopeObject, 0).op(Op::FindPropStrict, f.qname("", "EventDispatcher"));
  s.op(Op::ConstructProp, f.qname("", "EventDispatcher"), 0).op(Op::SetProperty, d);
  s.op(Op::GetLex, d).op(Op::GetLex, f.qname("", "Event")).op(Op::GetProperty, f.qname("", "ENTER_FRAME"));
  // Dup with SetLocal1 keeps the very same function object in local 1, so the second
  // addEventListener passes an identical listener and the final SetProperty can publish it.
  s.op(Op::NewFunction, fn).op(Op::Dup).op(Op::SetLocal1).op(Op::CallPropVoid, f.qname("", "addEventListener"), 2);
  // The same listener twice is one listener.
  s.op(Op::GetLex, d).op(Op::PushString, f.string("enterFrame")).op(Op::GetLocal1);
  s.op(Op::CallPropVoid, f.qname("", "addEventListener"), 2);
  // The listener is stored in the global "listener" because the removing script is a separate file
  // that can only find it by name.
  s.op(Op::GetScopeObject, 0).op(Op::GetLocal1).op(Op::SetProperty, f.qname("", "listener"));
  s.op(Op::ReturnVoid);
  f.script(add_method(f, s), {abc::Trait::slot(d), abc::Trait::slot(f.qname("", "listener"))});
  Machine m;
  auto loaded = m.vm.load(f.bytes());
  ASSERT_TRUE(loaded) << loaded.error().message;
  // Two frame events are broadcast, but only enterFrame has a listener and the duplicate
  // registration counted once, so exactly one line appears.
  ASSERT_TRUE(m.vm.broadcast("enterFrame"));
  ASSERT_TRUE(m.vm.broadcast("exitFrame"));
  EXPECT_THAT(m.lines, testing::ElementsAre("enterFrame true"));

  // d.removeEventListener("enterFrame", listener): the next frame is silent.
  abc::File g;
  // This second script loads into the same Machine and finds d and listener through GetLex on the
  // globals the first script left.
  abc::Code r = method_code();
  r.op(Op::GetLex, g.qname("", "d")).op(Op::PushString, g.string("enterFrame")).op(Op::GetLex, g.qname("", "listener"));
  r.op(Op::CallPropVoid, g.qname("", "removeEventListener"), 2).op(Op::ReturnVoid);
  g.script(add_method(g, r), {});
  ASSERT_TRUE(m.vm.load(g.bytes()));
  ASSERT_TRUE(m.vm.broadcast("enterFrame"));
  // Still one line: after removeEventListener the enterFrame broadcast reaches nobody.
  EXPECT_EQ(m.lines.size(), 1u);
}

// setTimeout(trace, delay, text) and the like, each a script of its own.
std::vector<uint8_t> schedule(const char* function, double delay, const char* text) {
  abc::File f;
  abc::Code c = method_code();
  // FindPropStrict pushes the receiver for the call, then come trace as the function to schedule,
  // the delay and the one extra argument that trace later receives.
  c.op(Op::FindPropStrict, f.qname("flash.utils", function)).op(Op::GetLex, f.qname("", "trace"));
  c.op(Op::PushDouble, f.number(delay)).op(Op::PushString, f.string(text));
  // CallProperty keeps the returned id on the stack so trace_top prints it.
  c.op(Op::CallProperty, f.qname("flash.utils", function), 3);
  trace_top(f, c);
  c.op(Op::ReturnVoid);
  f.script(add_method(f, c), {});
  return f.bytes();
}

std::vector<uint8_t> clear(const char* function, double id) {
  abc::File f;
  abc::Code c = method_code();
  // Only the id is passed; it must match a number printed by schedule.
  c.op(Op::FindPropStrict, f.qname("flash.utils", function)).op(Op::PushDouble, f.number(id));
  c.op(Op::CallPropVoid, f.qname("flash.utils", function), 1).op(Op::ReturnVoid);
  f.script(add_method(f, c), {});
  return f.bytes();
}

TEST(Avm2Events, TimeoutsAndIntervalsCallTheirFunctionOnThePlayersClockUntilCleared) {
  Machine m;
  // Three scripts get ids 1, 2 and 3 in load order; id 3 is cleared before any time passes.
  ASSERT_TRUE(m.vm.load(schedule("setTimeout", 100, "once")));
  ASSERT_TRUE(m.vm.load(schedule("setInterval", 250, "tick")));
  ASSERT_TRUE(m.vm.load(schedule("setTimeout", 300, "never")));
  EXPECT_THAT(m.lines, testing::ElementsAre("1", "2", "3"));  // their ids
  m.lines.clear();
  ASSERT_TRUE(m.vm.load(clear("clearTimeout", 3)));
  // The timeout fires at 100, the interval at 250, 500 and 750 but not at 400; the cleared timeout
  // due at 300 never prints "never".
  for (double t : {99.0, 100.0, 250.0, 400.0, 500.0, 750.0}) {
    m.clock->monotonic = t;
    ASSERT_TRUE(m.vm.run_timers());
  }
  EXPECT_THAT(m.lines, testing::ElementsAre("once", "tick", "tick", "tick"));
  m.lines.clear();
  ASSERT_TRUE(m.vm.load(clear("clearInterval", 2)));
  m.clock->monotonic = 2000;
  ASSERT_TRUE(m.vm.run_timers());
  EXPECT_THAT(m.lines, testing::IsEmpty());
  // A timeout that has run is not kept; its script's global object is.
  const std::size_t live = m.vm.live_objects();
  ASSERT_TRUE(m.vm.load(schedule("setTimeout", 10, "late")));
  // Loading adds three live objects: the new script's global, the pending timeout and the trace
  // function it holds.
  EXPECT_EQ(m.vm.live_objects(), live + 3);  // the global, the timeout and the function it calls
  m.clock->monotonic = 3000;
  ASSERT_TRUE(m.vm.run_timers());
  m.vm.collect();
  // Once the timeout has fired and collect() runs, only the script's global remains of the three.
  EXPECT_EQ(m.vm.live_objects(), live + 1);
}

// var d = new EventDispatcher(); d.addEventListener("ping", trace);
// d.addEventListener("ping", function (e) { e.preventDefault(); e.stopImmediatePropagation(); });
// d.addEventListener("ping", function (e) { trace("not heard") });
// trace(d.dispatchEvent(new Event("ping", false, true)));
// trace(MouseEvent.CLICK, FocusEvent.FOCUS_IN, ExternalInterface.available, ExternalInterface.call("f"))
TEST(Avm2Events, AListenerMayStopTheOthersAndPreventTheDefault) {
  abc::File f;
  abc::Code c = method_code();
  const uint32_t add = f.qname("", "addEventListener");
  // Builds a one-parameter listener whose body gets a ReturnVoid appended; local_count 2 covers
  // this and the event.
  auto function = [&](const std::function<void(abc::Code&)>& body) {
    abc::Code code;
    body(code);
    code.op(Op::ReturnVoid);
    uint32_t m = f.method({.param_types = {0}});
    f.body(m, code, {.max_stack = 8, .local_count = 2, .max_scope_depth = 4});
    return m;
  };
  uint32_t stopper = function([&](abc::Code& b) {
    b.op(Op::GetLocal1).op(Op::CallPropVoid, f.qname("", "preventDefault"), 0);
    b.op(Op::GetLocal1).op(Op::CallPropVoid, f.qname("", "stopImmediatePropagation"), 0);
  });
  uint32_t unheard = function([&](abc::Code& b) {
    b.op(Op::FindPropStrict, f.qname("", "trace")).op(Op::PushString, f.string("not heard"));
    b.op(Op::CallPropVoid, f.qname("", "trace"), 1);
  });
  c.op(Op::FindPropStrict, f.qname("flash.events", "EventDispatcher"));
  c.op(Op::ConstructProp, f.qname("flash.events", "EventDispatcher"), 0).op(Op::SetLocal1);
  // trace itself is the first listener, so it prints the event's text form before any other
  // listener runs.
  c.op(Op::GetLocal1).op(Op::PushString, f.string("ping")).op(Op::GetLex, f.qname("", "trace")).op(Op::CallPropVoid, add, 2);
  // The stopper calls preventDefault, which counts because the event is cancelable, then
  // stopImmediatePropagation, so unheard, added after it, never runs.
  c.op(Op::GetLocal1).op(Op::PushString, f.string("ping")).op(Op::NewFunction, stopper).op(Op::CallPropVoid, add, 2);
  c.op(Op::GetLocal1).op(Op::PushString, f.string("ping")).op(Op::NewFunction, unheard).op(Op::CallPropVoid, add, 2);
  c.op(Op::GetLocal1).op(Op::FindPropStrict, f.qname("flash.events", "Event")).op(Op::PushString, f.string("ping"));
  // Event("ping", false, true): bubbles false and cancelable true, as the first traced line shows.
  c.op(Op::PushFalse).op(Op::PushTrue).op(Op::ConstructProp, f.qname("flash.events", "Event"), 3);
  // CallProperty keeps dispatchEvent's result, false here because the default was prevented.
  c.op(Op::CallProperty, f.qname("", "dispatchEvent"), 1);
  trace_top(f, c);
  c.op(Op::FindPropStrict, f.qname("", "trace"));
  c.op(Op::GetLex, f.qname("flash.events", "MouseEvent")).op(Op::GetProperty, f.qname("", "CLICK"));
  c.op(Op::GetLex, f.qname("flash.events", "FocusEvent")).op(Op::GetProperty, f.qname("", "FOCUS_IN"));
  // In this machine ExternalInterface.available is false and call("f") returns null, giving the
  // last two words of the fourth traced value.
  c.op(Op::GetLex, f.qname("flash.external", "ExternalInterface")).op(Op::GetProperty, f.qname("", "available"));
  c.op(Op::GetLex, f.qname("flash.external", "ExternalInterface")).op(Op::PushString, f.string("f"));
  c.op(Op::CallProperty, f.qname("", "call"), 1);
  c.op(Op::CallPropVoid, f.qname("", "trace"), 4).op(Op::ReturnVoid);
  f.script(add_method(f, c), {});
  Machine m;
  auto loaded = m.vm.load(f.bytes());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_THAT(m.lines, testing::ElementsAre("[Event type=\"ping\" bubbles=false cancelable=true]", "false",
                                            "click focusIn false null"));
}

}  // namespace
