// The ActionScript 3 machine running small programs written with the ABC assembler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/swf/avm2/tests/as3_movie.hpp"
#include "platform/swf/avm2/vm.hpp"

namespace {

using namespace avm2_test;
using platform::swf::avm2::Limits;
using platform::swf::avm2::RunLimit;

// A file whose one script runs `body` after pushing the global scope.
std::vector<uint8_t> script_file(const std::function<void(abc::File&, abc::Code&)>& body,
                                 std::vector<abc::Trait> traits = {}, std::vector<abc::Exception> exceptions = {}) {
  // Builds a one-script file: the body writes its instructions after whatever `method_code()`
  // starts with, and then the script returns. Loops that jump back forever never reach that
  // return.
  abc::File f;
  abc::Code c = method_code();
  body(f, c);
  c.op(Op::ReturnVoid);
  uint32_t init = f.method({});
  // Four locals give registers 0 to 3, so bodies may use registers 1 to 3 freely, as the tests
  // below do. A depth of 16 bounds how much any body may hold on the stack at once.
  f.body(init, c, {.max_stack = 16, .local_count = 4, .max_scope_depth = 8, .exceptions = std::move(exceptions)});
  f.script(init, std::move(traits));
  return f.bytes();
}

TEST(Avm2, InheritanceWithSuperCallsAndGetters) {
  abc::File f;
  // `qname` gives back an index into the file's tables, so each name is interned once here and the
  // same index is reused by every instruction and trait that refers to it.
  const uint32_t angle = f.qname("", "angle"), degrees = f.qname("", "degrees"), describe = f.qname("", "describe");
  const uint32_t number = f.qname("", "Number");
  // A method that only returns, shared as the class initializer of both classes.
  abc::Code empty = method_code();
  empty.op(Op::ReturnVoid);

  // class Base { var angle:Number; function Base(a:Number) { angle = a }
  //   function get degrees():Number { return angle }  function describe():String { return "base " + degrees } }
  abc::Code base_init = method_code();
  // Calls the Object constructor with no arguments on `this`, then stores parameter 1 into the
  // `angle` slot.
  base_init.op(Op::GetLocal0).op(Op::ConstructSuper, 0).op(Op::GetLocal0).op(Op::GetLocal1).op(Op::SetProperty, angle);
  base_init.op(Op::ReturnVoid);
  abc::Code base_degrees = method_code();
  base_degrees.op(Op::GetLocal0).op(Op::GetProperty, angle).op(Op::ReturnValue);
  abc::Code base_describe = method_code();
  // Reads `degrees` through `this`, so a Hand instance dispatches to Hand's getter: "base " + 60
  // rather than "base " + 30.
  base_describe.op(Op::PushString, f.string("base ")).op(Op::GetLocal0).op(Op::GetProperty, degrees).op(Op::Add);
  base_describe.op(Op::ReturnValue);
  uint32_t base = f.add_class({.name = f.qname("", "Base"),
                               .super_name = f.qname("", "Object"),
                               .instance_init = add_method(f, base_init, {.param_types = {number}}),
                               .instance_traits = {abc::Trait::slot(angle, 0, number),
                                                   abc::Trait::method(degrees, add_method(f, base_degrees),
                                                                      abc::Trait::Kind::Getter),
                                                   abc::Trait::method(describe, add_method(f, base_describe))},
                               .class_init = add_method(f, empty)});
  // class Hand extends Base { function Hand() { super(30) }
  //   override function get degrees():Number { return super.degrees * 2 }
  //   override function describe():String { return "hand " + super.describe() } }
  abc::Code hand_init = method_code();
  // Passes 30 as the single argument to Base's constructor, so every Hand starts with angle 30.
  hand_init.op(Op::GetLocal0).push_byte(30).op(Op::ConstructSuper, 1).op(Op::ReturnVoid);
  abc::Code hand_degrees = method_code();
  // GetSuper runs Base's getter, which returns angle 30; multiplying by 2 gives 60.
  hand_degrees.op(Op::GetLocal0).op(Op::GetSuper, degrees).push_byte(2).op(Op::Multiply).op(Op::ReturnValue);
  abc::Code hand_describe = method_code();
  // CallSuper runs Base's describe on this Hand, which reads degrees through Hand's getter and
  // yields "base 60". Prefixed with "hand ", the first traced line is "hand base 60".
  hand_describe.op(Op::PushString, f.string("hand ")).op(Op::GetLocal0).op(Op::CallSuper, describe, 0).op(Op::Add);
  hand_describe.op(Op::ReturnValue);
  uint32_t hand = f.add_class({.name = f.qname("", "Hand"),
                               .super_name = f.qname("", "Base"),
                               .instance_init = add_method(f, hand_init),
                               .instance_traits = {abc::Trait::method(degrees, add_method(f, hand_degrees),
                                                                      abc::Trait::Kind::Getter, 2),
                                                   abc::Trait::method(describe, add_method(f, hand_describe),
                                                                      abc::Trait::Kind::Method, 2)},
                               .class_init = add_method(f, empty)});
  abc::Code script = method_code();
  // Classes are defined in the order of their inheritance chain, each given the list of its
  // ancestors.
  define_class(f, script, base, "Base", {"Object"});
  define_class(f, script, hand, "Hand", {"Object", "Base"});
  // trace(new Hand().describe()); var b = new Base(4); trace(b.degrees, b is Hand, new Hand() is Base)
  script.op(Op::FindPropStrict, f.qname("", "Hand")).op(Op::ConstructProp, f.qname("", "Hand"), 0);
  script.op(Op::CallProperty, describe, 0);
  trace_top(f, script);
  // The receiver of `trace` is pushed first because the CallPropVoid at the end takes three
  // arguments that sit above it.
  script.op(Op::FindPropStrict, f.qname("", "trace"));
  script.op(Op::FindPropStrict, f.qname("", "Base")).push_byte(4).op(Op::ConstructProp, f.qname("", "Base"), 1);
  // Dup keeps the Base object while its degrees (4, from Base's getter) is read. Swap then brings
  // the object back on top for the `is Hand` test, which gives false.
  script.op(Op::Dup).op(Op::GetProperty, degrees).op(Op::Swap).op(Op::GetLex, f.qname("", "Hand")).op(Op::IsTypeLate);
  script.op(Op::FindPropStrict, f.qname("", "Hand")).op(Op::ConstructProp, f.qname("", "Hand"), 0);
  script.op(Op::IsType, f.qname("", "Base"));
  // The stack now holds the receiver, 4, false and true, which trace joins into "4 false true".
  script.op(Op::CallPropVoid, f.qname("", "trace"), 3);
  script.op(Op::ReturnVoid);
  uint32_t init = add_method(f, script);
  // Class traits with slot ids 1 and 2 make Base and Hand names the script can look up.
  f.script(init, {abc::Trait::class_(f.qname("", "Base"), base, 1), abc::Trait::class_(f.qname("", "Hand"), hand, 2)});

  Machine run;
  auto loaded = run.vm.load(f.bytes());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_THAT(run.lines, testing::ElementsAre("hand base 60", "4 false true"));
  // The document class is constructed by name.
  auto made = run.vm.construct("Hand");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(run.vm.to_string(*made), "[object Hand]");
  EXPECT_FALSE(run.vm.construct("Missing"));
}

TEST(Avm2, ExceptionsAreCaughtByTheHandlerOfTheirType) {
  auto bytes = [&] {
    abc::File f;
    abc::Code c = method_code();
    auto from1 = c.new_label(), to1 = c.new_label(), catch1 = c.new_label(), after1 = c.new_label();
    auto from2 = c.new_label(), to2 = c.new_label(), range = c.new_label(), type = c.new_label(), done = c.new_label();
    // try { throw new Error("boom") } catch (e:*) { trace("caught " + e.message) }
    c.bind(from1).op(Op::FindPropStrict, f.qname("", "Error")).op(Op::PushString, f.string("boom"));
    // `to1` is bound after the Throw so that the throw lies inside the first handler's range. The
    // jump skips the handler on the normal path.
    c.op(Op::ConstructProp, f.qname("", "Error"), 1).op(Op::Throw).bind(to1).jump(Op::Jump, after1);
    // The handler starts with the thrown value on the stack, and it must push the global scope
    // again before it can look up names. NewCatch 0 makes the catch scope of handler 0, which is
    // kept in local 1.
    c.bind(catch1).op(Op::GetLocal0).op(Op::PushScope).op(Op::NewCatch, 0).op(Op::Dup).op(Op::SetLocal1);
    // The stack is [exception, catchScope]. Swap reverses it, so SetSlot stores the exception in
    // slot 1 of the catch scope as `e`.
    c.op(Op::Swap).op(Op::SetSlot, 1);
    // Reads `e` back from slot 1 of the catch scope held in local 1.
    c.op(Op::PushString, f.string("caught ")).op(Op::GetLocal1).op(Op::GetSlot, 1);
    c.op(Op::GetProperty, f.qname("", "message")).op(Op::Add);
    trace_top(f, c);
    c.bind(after1);
    // try { null.x } catch (e:RangeError) { trace("range") } catch (e:TypeError) { trace(e.errorID) }
    c.bind(from2).op(Op::PushNull).op(Op::GetProperty, f.qname("", "x")).op(Op::Pop).bind(to2).jump(Op::Jump, done);
    // This handler is listed first but only matches a RangeError, so for the TypeError raised here
    // it is skipped and its text is never traced.
    c.bind(range).op(Op::Pop).op(Op::PushString, f.string("range"));
    trace_top(f, c);
    c.jump(Op::Jump, done);
    // This handler reads `errorID` straight off the thrown error without a catch scope; the test
    // expects it to trace "1009".
    c.bind(type).op(Op::GetLocal0).op(Op::PushScope).op(Op::GetProperty, f.qname("", "errorID"));
    trace_top(f, c);
    c.bind(done);
    // A value thrown with no handler leaves the script.
    c.op(Op::PushString, f.string("loose")).op(Op::Throw);
    c.op(Op::ReturnVoid);
    uint32_t init = f.method({});
    // A type of 0 in the first entry catches any value, like `catch (e:*)`. The two other entries
    // share one range and are tried in table order.
    f.body(init, c, {.local_count = 2,
                     .exceptions = {{from1, to1, catch1, 0, f.qname("", "e")},
                                    {from2, to2, range, f.qname("", "RangeError"), f.qname("", "e")},
                                    {from2, to2, type, f.qname("", "TypeError"), f.qname("", "e")}}});
    f.script(init, {});
    return f.bytes();
  }();
  Machine run;
  auto loaded = run.vm.load(bytes);
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().message, testing::StartsWith("Uncaught exception: loose (in method 0 at "));
  // An uncaught throw reports no run limit, unlike the stopping cases in the next tests.
  EXPECT_EQ(loaded.error().limit, RunLimit::None);  // an ordinary script error, not a limit
  EXPECT_THAT(run.lines, testing::ElementsAre("caught boom", "1009"));
}

TEST(Avm2, AnEndlessLoopIsStoppedByTheTimeLimitAndTheMachineGoesOn) {
  Machine run;
  // With 10 ms gone at every read, the 15-second limit is crossed after 1500 looks at the clock,
  // with no real waiting.
  run.clock->step_per_read = 10;  // each look at the clock finds 10 ms gone
  auto loop = script_file([](abc::File&, abc::Code& c) {
    auto top = c.new_label();
    // The Label instruction only marks the loop top, so each turn is one Label and one Jump and
    // nothing is traced.
    c.bind(top).op(Op::Label).jump(Op::Jump, top);
  });
  auto stopped = run.vm.load(loop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "The script ran longer than 15 seconds");
  EXPECT_EQ(stopped.error().limit, RunLimit::Time);

  // A second load on the same machine still succeeds after the stop. Only "after" is traced, since
  // the endless loop traced nothing.
  auto after = script_file([](abc::File& f, abc::Code& c) {
    c.op(Op::PushString, f.string("after"));
    trace_top(f, c);
  });
  ASSERT_TRUE(run.vm.load(after));
  EXPECT_THAT(run.lines, testing::ElementsAre("after"));
}

TEST(Avm2, AnEndlessLoopIsStoppedByTheInstructionBudget) {
  Limits limits;
  // A loop of two instructions per turn uses up this budget after a few thousand turns.
  limits.max_instructions = 10000;
  Machine run(limits);
  auto loop = script_file([](abc::File&, abc::Code& c) {
    auto top = c.new_label();
    c.bind(top).op(Op::Label).jump(Op::Jump, top);
  });
  auto stopped = run.vm.load(loop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "The script ran too many instructions");
  EXPECT_EQ(stopped.error().limit, RunLimit::Instructions);
}

TEST(Avm2, RunawayRecursionAndAllocationStopTheScript) {
  // function f() { f() } f()
  auto recursion = script_file([](abc::File& f, abc::Code& c) {
    // The function's body is a plain Code without the `method_code()` prefix, so it pushes `this`
    // as its own scope before it looks up `again`.
    abc::Code body;
    body.op(Op::GetLocal0).op(Op::PushScope).op(Op::FindPropStrict, f.qname("", "again"));
    body.op(Op::CallPropVoid, f.qname("", "again"), 0).op(Op::ReturnVoid);
    uint32_t fn = add_method(f, body);
    // GetScopeObject 0 is the outermost scope. The new closure is stored there as `again`, so each
    // call can find and call itself again without end.
    c.op(Op::GetScopeObject, 0).op(Op::NewFunction, fn).op(Op::SetProperty, f.qname("", "again"));
    c.op(Op::FindPropStrict, f.qname("", "again")).op(Op::CallPropVoid, f.qname("", "again"), 0);
  });
  Machine run;
  auto deep = run.vm.load(recursion);
  ASSERT_FALSE(deep);
  EXPECT_THAT(deep.error().message, testing::HasSubstr("functions deep"));
  EXPECT_EQ(deep.error().limit, RunLimit::Recursion);

  // var a = [1]; a.push(a); trace(a): the array's text contains itself.
  auto nested = script_file([](abc::File& f, abc::Code& c) {
    c.push_byte(1).op(Op::NewArray, 1).op(Op::SetLocal1);
    // a.push(a): the receiver first, then the argument. The array now holds itself.
    c.op(Op::GetLocal1).op(Op::GetLocal1).op(Op::CallPropVoid, f.qname("", "push"), 1);
    c.op(Op::GetLocal1);
    // Turning the array into text descends into the element that is the array itself, again and
    // again, so this stops with the same recursion limit as the endless calls.
    trace_top(f, c);
  });
  auto itself = run.vm.load(nested);
  ASSERT_FALSE(itself);
  EXPECT_THAT(itself.error().message, testing::HasSubstr("functions deep"));
  EXPECT_EQ(itself.error().limit, RunLimit::Recursion);

  // var a = []; while (true) a.push(a, a, a)
  auto hungry = script_file([](abc::File& f, abc::Code& c) {
    c.op(Op::NewArray, 0).op(Op::SetLocal1);
    auto top = c.new_label();
    // Four copies of `a`: one is the receiver, three are the arguments to push. Each turn adds
    // three references, so only the heap limit can end the loop.
    c.bind(top).op(Op::GetLocal1).op(Op::GetLocal1).op(Op::GetLocal1).op(Op::GetLocal1);
    c.op(Op::CallPropVoid, f.qname("", "push"), 3).jump(Op::Jump, top);
  });
  Limits small;
  // 1 << 20 is 1048576 bytes, the number the error message quotes.
  small.max_heap_bytes = 1 << 20;
  Machine tight(small);
  auto full = tight.vm.load(hungry);
  ASSERT_FALSE(full);
  EXPECT_THAT(full.error().message, testing::HasSubstr("more than 1048576 bytes of memory"));
  EXPECT_EQ(full.error().limit, RunLimit::Heap);
  // Once the failed script is gone, the huge array is unreachable, and collecting leaves fewer
  // than 200 live objects.
  tight.vm.collect();
  EXPECT_LT(tight.vm.live_objects(), 200u);
}

TEST(Avm2, CallingMethodsInALoopDoesNotFillTheHeap) {
  // for (i = 0; i < 100000; i++) "abc".charAt(0), within a heap of 1 MB
  auto calls = script_file([](abc::File& f, abc::Code& c) {
    auto top = c.new_label(), end = c.new_label();
    // IfNlt jumps to `end` once i is no longer below 100000. The count goes through PushInt
    // because it does not fit in a byte.
    c.push_byte(0).op(Op::SetLocal1).bind(top).op(Op::GetLocal1).op(Op::PushInt, f.integer(100000)).jump(Op::IfNlt, end);
    // The result of charAt is thrown away. For the loop to finish within the 1 MB heap, whatever
    // each of the 100000 calls allocates must not pile up.
    c.op(Op::PushString, f.string("abc")).push_byte(0).op(Op::CallPropVoid, f.qname("", "charAt"), 1);
    // IncLocalI adds 1 to local 1 as an integer, and the loop goes back to its test.
    c.op(Op::IncLocalI, 1).jump(Op::Jump, top).bind(end);
    c.op(Op::GetLocal1);
    trace_top(f, c);
  });
  Limits small;
  small.max_heap_bytes = 1 << 20;
  Machine run(small);
  auto loaded = run.vm.load(calls);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_THAT(run.lines, testing::ElementsAre("100000"));
}

TEST(Avm2, CyclesBetweenObjectsAreCollected) {
  // for (i = 0; i < 2000; i++) { var a = {}; var b = {x: a}; a.y = b }
  auto cycles = script_file([](abc::File& f, abc::Code& c) {
    auto top = c.new_label(), end = c.new_label();
    // push_short is used because 2000 does not fit in a pushed byte.
    c.push_byte(0).op(Op::SetLocal1).bind(top).op(Op::GetLocal1).push_short(2000).jump(Op::IfNlt, end);
    c.op(Op::NewObject, 0).op(Op::SetLocal2);
    // NewObject 1 takes one name/value pair from the stack, building {x: a} into local 3.
    c.op(Op::PushString, f.string("x")).op(Op::GetLocal2).op(Op::NewObject, 1).op(Op::SetLocal3);
    // a.y = b closes the cycle, so each pair of objects reaches the other.
    c.op(Op::GetLocal2).op(Op::GetLocal3).op(Op::SetProperty, f.qname("", "y"));
    c.op(Op::IncLocalI, 1).jump(Op::Jump, top).bind(end);
  });
  Machine run;
  run.vm.collect();
  // The live count is measured after a collection, so the comparison below counts only what the
  // loop leaves behind.
  const size_t before = run.vm.live_objects();
  ASSERT_TRUE(run.vm.load(cycles));
  // 2000 turns make 4000 objects in cycles. Staying within 20 of the baseline means those cycles
  // were reclaimed.
  EXPECT_LT(run.vm.live_objects(), before + 20);
}

TEST(Avm2, ControlFlowOfSwitchesAndForIn) {
  auto program = script_file([](abc::File& f, abc::Code& c) {
    // switch (1) { case 0: trace("zero"); case 1: trace("one"); default: trace("other") } with breaks
    auto c0 = c.new_label(), c1 = c.new_label(), other = c.new_label(), out = c.new_label();
    // The value 1 selects the second case label, c1. Values outside the case list go to `other`.
    c.push_byte(1).lookup_switch(other, {c0, c1});
    // Each case ends with a jump to `out`, like a break, so only "one" is traced.
    for (auto [label, text] : {std::pair{c0, "zero"}, {c1, "one"}, {other, "other"}}) {
      c.bind(label).op(Op::PushString, f.string(text));
      trace_top(f, c);
      c.jump(Op::Jump, out);
    }
    c.bind(out);
    // 9 is past the one case, so control goes to the default. Fresh labels are needed because the
    // first ones are already bound.
    c.push_byte(9).lookup_switch(other = c.new_label(), {c0 = c.new_label()});
    // This case has no jump and would fall through into "default", but the value 9 never selects
    // it.
    c.bind(c0).op(Op::PushString, f.string("nine?"));
    trace_top(f, c);
    c.bind(other).op(Op::PushString, f.string("default"));
    trace_top(f, c);
    // for each (var v in ["a", "b"]) trace(v); for (var k in {p: 1}) trace(k)
    c.op(Op::PushString, f.string("a")).op(Op::PushString, f.string("b")).op(Op::NewArray, 2).op(Op::SetLocal1);
    c.push_byte(0).op(Op::SetLocal2);
    auto next = c.new_label(), done = c.new_label();
    // HasNext2 advances the index in register 2 over register 1's object and pushes false when
    // nothing is left.
    c.bind(next).op(Op::HasNext2, 1, 2).jump(Op::IfFalse, done);
    c.op(Op::GetLocal1).op(Op::GetLocal2).op(Op::NextValue);
    trace_top(f, c);
    c.jump(Op::Jump, next).bind(done);
    c.op(Op::PushString, f.string("p")).push_byte(1).op(Op::NewObject, 1).op(Op::SetLocal1);
    c.push_byte(0).op(Op::SetLocal2);
    next = c.new_label();
    done = c.new_label();
    c.bind(next).op(Op::HasNext2, 1, 2).jump(Op::IfFalse, done);
    // NextName yields the key ("p") where NextValue gave the element.
    c.op(Op::GetLocal1).op(Op::GetLocal2).op(Op::NextName);
    trace_top(f, c);
    c.jump(Op::Jump, next).bind(done);
  });
  Machine run;
  auto loaded = run.vm.load(program);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_THAT(run.lines, testing::ElementsAre("one", "default", "a", "b", "p"));
}

TEST(Avm2, ConversionsAndNumberRules) {
  struct Case {
    std::function<void(abc::File&, abc::Code&)> code;
    const char* expected;
  };
  // Each helper returns a code writer that pushes one constant, so the cases can combine them.
  auto d = [](double v) { return [v](abc::File& f, abc::Code& c) { c.op(Op::PushDouble, f.number(v)); }; };
  auto s = [](const char* v) { return [v](abc::File& f, abc::Code& c) { c.op(Op::PushString, f.string(v)); }; };
  auto i = [](int32_t v) { return [v](abc::File& f, abc::Code& c) { c.op(Op::PushInt, f.integer(v)); }; };
  // Pushes `a`, then `b`, then applies a binary operator to the two.
  auto then = [](auto a, auto b, Op op) {
    return [a, b, op](abc::File& f, abc::Code& c) {
      a(f, c);
      b(f, c);
      c.op(op);
    };
  };
  auto unary = [](auto a, Op op) {
    return [a, op](abc::File& f, abc::Code& c) {
      a(f, c);
      c.op(op);
    };
  };
  const Case cases[] = {
      {unary(d(3.7), Op::ConvertI), "3"},
      {unary(d(-3.7), Op::ConvertI), "-3"},
      {unary(i(-1), Op::ConvertU), "4294967295"},
      {unary(d(4294967296.0 + 5), Op::ConvertI), "5"},
      {then(i(7), i(2), Op::Divide), "3.5"},
      {then(s("5"), i(3), Op::Add), "53"},
      {then(s("5"), s("2"), Op::Multiply), "10"},
      {then(d(0.1), d(0.2), Op::Add), "0.30000000000000004"},
      {d(1e21), "1e+21"},
      {d(1e-7), "1e-7"},
      {d(123456789012.0), "123456789012"},
      {d(-0.5), "-0.5"},
      {then(i(2147483647), i(1), Op::AddI), "-2147483648"},
      {then(i(2147483647), i(1), Op::Add), "2147483648"},
      {then(i(-7), i(2), Op::Modulo), "-1"},
      {then(i(1), i(31), Op::LShift), "-2147483648"},
      {then(i(-1), i(28), Op::URShift), "15"},
      {unary(s(" 0x1A "), Op::ConvertD), "26"},
      {unary(s("12px"), Op::ConvertD), "NaN"},
      {unary(s(""), Op::ConvertD), "0"},
      {then(d(NAN), i(1), Op::LessThan), "false"},
      {then(s("10"), s("9"), Op::LessThan), "true"},
      {then(i(10), s("9"), Op::LessThan), "false"},
      {then(s("1"), i(1), Op::Equals), "true"},
      {then(s("1"), i(1), Op::StrictEquals), "false"},
      {[](abc::File&, abc::Code& c) { c.op(Op::PushNull).op(Op::PushUndefined).op(Op::Equals); }, "true"},
      {[](abc::File&, abc::Code& c) { c.op(Op::PushNull).op(Op::TypeOf); }, "object"},
      {[](abc::File& f, abc::Code& c) {
         // Math.round(-2.5) rounds halves upward, giving -2 rather than -3.
         c.op(Op::GetLex, f.qname("", "Math")).op(Op::PushDouble, f.number(-2.5));
         c.op(Op::CallProperty, f.qname("", "round"), 1);
       }, "-2"},
      {[](abc::File& f, abc::Code& c) {
         c.op(Op::PushDouble, f.number(3.14159)).push_byte(2).op(Op::CallProperty, f.qname("", "toFixed"), 1);
       }, "3.14"},
      {[](abc::File& f, abc::Code& c) {
         c.op(Op::PushString, f.string("10:08:33")).op(Op::PushString, f.string(":"));
         c.op(Op::CallProperty, f.qname("", "split"), 1).op(Op::PushString, f.string("-"));
         c.op(Op::CallProperty, f.qname("", "join"), 1);
       }, "10-08-33"},
      {[](abc::File& f, abc::Code& c) {
         // Calling int("42.9") as a function converts it to 42, and the test then checks that the
         // result is an int, which traces "true".
         c.op(Op::FindPropStrict, f.qname("", "int")).op(Op::PushString, f.string("42.9"));
         c.op(Op::CallProperty, f.qname("", "int"), 1).op(Op::GetLex, f.qname("", "int")).op(Op::IsTypeLate);
       }, "true"},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    // A fresh machine for each case keeps the traced lines to exactly one per case.
    Machine run;
    auto loaded = run.vm.load(script_file([&](abc::File& f, abc::Code& c) {
      cases[n].code(f, c);
      trace_top(f, c);
    }));
    ASSERT_TRUE(loaded) << n << ": " << loaded.error().message;
    // The case index is added to the message so a failing row can be found.
    EXPECT_THAT(run.lines, testing::ElementsAre(cases[n].expected)) << "case " << n;
  }
}

TEST(Avm2, DatesReadThePlayersClock) {
  Machine run;
  run.clock->now = 1797436997250.0;  // 2026-12-16 16:03:17.250 UTC, a Wednesday
  // An offset of -300 minutes puts local time five hours behind UTC: getHours gives 11 while
  // getUTCHours gives 16.
  run.clock->offset_minutes = -300;
  auto program = script_file([](abc::File& f, abc::Code& c) {
    c.op(Op::FindPropStrict, f.qname("", "trace"));
    // A Date built with no arguments reads the machine's clock, which this test set by hand.
    c.op(Op::FindPropStrict, f.qname("", "Date")).op(Op::ConstructProp, f.qname("", "Date"), 0).op(Op::SetLocal1);
    for (const char* getter : {"getFullYear", "getMonth", "getDate", "getHours", "getMinutes", "getSeconds",
                               "getMilliseconds", "getUTCHours", "getDay"}) {
      c.op(Op::GetLocal1).op(Op::CallProperty, f.qname("", getter), 0);
    }
    // The nine getter results are traced as one space-separated line. getMonth counts months from
    // zero, hence the 11.
    c.op(Op::CallPropVoid, f.qname("", "trace"), 9);
  });
  auto loaded = run.vm.load(program);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_THAT(run.lines, testing::ElementsAre("2026 11 16 11 3 17 250 16 3"));
}

TEST(Avm2, DamagedCodeStopsTheScriptWithAClearError) {
  struct Case {
    // Raw instruction bytes, each paired with a piece of the expected error message.
    std::vector<uint8_t> code;
    const char* message;
  };
  const Case cases[] = {
      {{0xFE}, "unknown instruction 0xfe"},
      {{0x10, 0x00}, "runs past its end"},
      {{0x10, 0x00, 0x10, 0x00}, "A branch leaves the code"},
      {{0x29}, "takes more values than its stack holds"},
      {{0x62, 0x7F}, "register it does not have"},
      {{0x1D}, "pops a scope it does not have"},
      {{0x2C, 0x7F}, "string out of range"},
      {{0x66, 0x7F}, "multiname out of range"},
      {{0x5A, 0x00}, "exception handler out of range"},
  };
  for (const Case& c : cases) {
    abc::File f;
    abc::Code code;
    // `raw` writes the bytes as given, with no `method_code()` prefix and no closing return.
    code.raw(c.code);
    uint32_t init = f.method({});
    // A single local means only register 0 exists for the code to use.
    f.body(init, code, {.local_count = 1});
    f.script(init, {});
    Machine run;
    auto loaded = run.vm.load(f.bytes());
    ASSERT_FALSE(loaded) << c.message;
    EXPECT_THAT(loaded.error().message, testing::HasSubstr(c.message));
    // Malformed code must fail as an ordinary error, not be reported as one of the run limits.
    EXPECT_EQ(loaded.error().limit, RunLimit::None) << c.message;  // damaged code is no limit
  }
}

}  // namespace
