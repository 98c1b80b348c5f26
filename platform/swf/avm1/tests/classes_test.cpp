// ActionScript 2 classes as the compiler writes them: inheritance, super, getters and setters,
// interfaces, property flags and classes registered for library symbols.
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
using clock_movie::Register;
using clock_movie::RegisterParam;
using clock_movie::Undefined;
namespace flag = clock_movie::function_flag;

// Each test assembles one script, runs it on the fake root and compares the traces. Member order
// matters: hand is initialised by adding a child to root, and the constructor body installs the
// trace sink on vm.
class ClassesTest : public ::testing::Test {
 public:
  ClassesTest() {
    vm->set_trace_sink([this](std::string_view s) { traces.emplace_back(s); });
  }
  // The root is always the run's root; the target is the root unless another is given. A failed
  // run fails the test but still returns the traces collected so far, joined with '|'.
  std::string traced(Assembler& a, Clip* target = nullptr) {
    traces.clear();
    code = a.finish();
    auto r = vm->run(code, root, target != nullptr ? *target : root);
    EXPECT_TRUE(r.has_value()) << r.error().message;
    std::string out;
    for (std::size_t i = 0; i < traces.size(); ++i) out += (i ? "|" : "") + traces[i];
    return out;
  }
  // Pushes an anonymous function whose body `body` writes.
  template <class Body>
  static void function(Assembler& a, const std::vector<std::string>& params, Body body) {
    auto f = a.define_function("", params);
    body(a);
    a.end_function(f);
  }
  // name.prototype.method = function ...
  template <class Body>
  static void method(Assembler& a, const char* name, const char* method_name, Body body) {
    // Leaves name.prototype, the method name and the new function on the stack, then SetMember
    // stores the function.
    a.get_variable(name).push({"prototype"}).op(Op::GetMember).push({method_name});
    function(a, {}, body);
    a.op(Op::SetMember);
  }

 protected:
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
  FakeClip root;
  FakeClip& hand = root.add("hand");
  std::unique_ptr<Vm> vm = std::make_unique<Vm>(7, clock);
  std::vector<std::string> traces;
  std::vector<std::uint8_t> code;
};

// A(n) sets this.n; A.prototype.who = "A" + this.n. B(n) calls super(n + 1); B extends A and
// its who is "B" + super.who() (super preloaded in a register). C() calls super(5); C extends B.
void define_classes(Assembler& a) {
  // A is left on the timeline; its constructor stores n on this and traces "A" followed by n.
  a.push({"A"});
  ClassesTest::function(a, {"n"}, [](Assembler& a) {
    a.push({"this"}).op(Op::GetVariable).push({"n"}).get_variable("n").op(Op::SetMember);
    a.push({"A"}).get_variable("n").op(Op::Add2).op(Op::Trace);
  });
  a.op(Op::SetVariable);
  ClassesTest::method(a, "A", "who", [](Assembler& a) {
    a.push({"A"}).push({"this"}).op(Op::GetVariable).push({"n"}).op(Op::GetMember).op(Op::Add2).op(Op::Return);
  });
  a.push({"B"});
  ClassesTest::function(a, {"n"}, [](Assembler& a) {
    // Arguments are pushed last-first with their count before the callee; calling super with an
    // undefined method name runs the superclass constructor with n + 1.
    a.get_variable("n").push({1}).op(Op::Add2).push({1}).get_variable("super").push({Undefined{}});
    a.op(Op::CallMethod).op(Op::Pop);
    a.push({"B"}).op(Op::Trace);
  });
  a.op(Op::SetVariable);
  a.get_variable("B").get_variable("A").op(Op::Extends);
  a.get_variable("B").push({"prototype"}).op(Op::GetMember).push({"who"});
  auto who = a.define_function2("", 2, flag::PreloadSuper, {});
  a.push({"B", 0, Register{1}, "who"}).op(Op::CallMethod).op(Op::Add2).op(Op::Return);
  a.end_function(who);
  a.op(Op::SetMember);
  a.push({"C"});
  ClassesTest::function(a, {}, [](Assembler& a) {
    a.push({5, 1}).get_variable("super").push({Undefined{}}).op(Op::CallMethod).op(Op::Pop);
  });
  a.op(Op::SetVariable);
  a.get_variable("C").get_variable("B").op(Op::Extends);
}

TEST_F(ClassesTest, SuperCallsTheConstructorAndMethodsOfTheClassAbove) {
  Assembler a;
  define_classes(a);
  a.push({"b", 1, 1, "B"}).op(Op::NewObject).op(Op::SetVariable);
  a.push({0}).get_variable("b").push({"who"}).op(Op::CallMethod).op(Op::Trace);
  // Three levels: B's super inside C's construction still reaches A, not B again.
  a.push({"c", 0, "C"}).op(Op::NewObject).op(Op::SetVariable);
  a.push({0}).get_variable("c").push({"who"}).op(Op::CallMethod).op(Op::Trace);
  a.get_variable("c").get_variable("A").op(Op::InstanceOf).op(Op::Trace);
  a.get_variable("b").get_variable("C").op(Op::InstanceOf).op(Op::Trace);
  // new B(1) runs A(2), tracing "A2" then "B", and b.who() gives "BA2". new C() runs B(5) and then
  // A(6), tracing "A6" and "B", and c.who() gives "BA6". c is an A through the chain, while b is
  // not a C.
  EXPECT_EQ(traced(a), "A2|B|BA2|A6|B|BA6|true|false");
}

TEST_F(ClassesTest, GettersAndSettersOnTheObjectAndOnItsPrototype) {
  Assembler a;
  // o.x reads twice what was written.
  a.push({"o", 0, "Object"}).op(Op::NewObject).op(Op::SetVariable);
  function(a, {"v"}, [](Assembler& a) {
    a.push({"this"}).op(Op::GetVariable).push({"stored"}).get_variable("v").op(Op::SetMember);
  });
  function(a, {}, [](Assembler& a) {
    a.push({"this"}).op(Op::GetVariable).push({"stored"}).op(Op::GetMember).push({2}).op(Op::Multiply).op(Op::Return);
  });
  // addProperty("x", getter, setter): the setter was pushed first, so it is the last argument.
  // Writing 5 stores 5 and reading doubles it to 10; the call itself traces true.
  a.push({"x", 3}).get_variable("o").push({"addProperty"}).op(Op::CallMethod).op(Op::Trace);
  a.get_variable("o").push({"x", 5}).op(Op::SetMember);
  a.get_variable("o").push({"x"}).op(Op::GetMember).op(Op::Trace);
  // A read-only property on a class prototype: instances read it, writes change nothing.
  a.push({"P"});
  function(a, {}, [](Assembler&) {});
  a.op(Op::SetVariable);
  a.push({Undefined{}});
  function(a, {}, [](Assembler& a) { a.push({"got"}).op(Op::Return); });
  a.push({"y", 3}).get_variable("P").push({"prototype"}).op(Op::GetMember).push({"addProperty"});
  a.op(Op::CallMethod).op(Op::Pop);
  a.push({"q", 0, "P"}).op(Op::NewObject).op(Op::SetVariable);
  a.get_variable("q").push({"y", 3}).op(Op::SetMember);
  a.get_variable("q").push({"y"}).op(Op::GetMember).op(Op::Trace);
  // A getter that is not a function is refused.
  a.push({Undefined{}, 1, "z", 3}).get_variable("o").push({"addProperty"}).op(Op::CallMethod).op(Op::Trace);
  // The last trace, false, comes from addProperty refusing an undefined getter.
  EXPECT_EQ(traced(a), "true|10|got|false");
}

TEST_F(ClassesTest, ASetPropFlagsHidesProtectsAndFixesProperties) {
  Assembler a;
  a.push({"o", "a", 1, "b", 2, "c", 3, 3}).op(Op::InitObject).op(Op::SetVariable);
  // ASSetPropFlags(o, "a,b", 1); the trace that follows shows that a and b are no longer
  // enumerated.
  a.push({1, "a,b"}).get_variable("o").push({3, "ASSetPropFlags"}).op(Op::CallFunction).op(Op::Pop);
  // Enumerate what is left: only c.
  auto loop = a.new_label(), done = a.new_label();
  a.get_variable("o").op(Op::Enumerate2);
  // store_register keeps each enumerated name on the stack for the comparison and copies it to
  // register 0; the undefined marker below the names ends the loop.
  a.bind(loop).store_register(0).push({Undefined{}}).op(Op::Equals2).if_true(done);
  a.push({Register{0}}).op(Op::Trace).jump(loop);
  a.bind(done);
  a.push({"c", 1}).op(Op::InitArray).store_register(1).op(Op::Pop);
  // ASSetPropFlags(o, ["c"], 6, 0); the traces show that writing 9 leaves c at 3 and deleting c
  // returns false.
  a.push({0, 6, Register{1}}).get_variable("o").push({4, "ASSetPropFlags"}).op(Op::CallFunction).op(Op::Pop);
  a.get_variable("o").push({"c", 9}).op(Op::SetMember);
  a.get_variable("o").push({"c"}).op(Op::GetMember).op(Op::Trace);
  a.get_variable("o").push({"c"}).op(Op::Delete).op(Op::Trace);
  // Clearing the flags of every property makes them enumerable again.
  a.push({1, 0, clock_movie::Null{}}).get_variable("o").push({4, "ASSetPropFlags"}).op(Op::CallFunction).op(Op::Pop);
  a.push({"n", 0}).op(Op::SetVariable);
  auto loop2 = a.new_label(), done2 = a.new_label();
  a.get_variable("o").op(Op::Enumerate2);
  a.bind(loop2).store_register(0).push({Undefined{}}).op(Op::Equals2).if_true(done2);
  a.push({"n"}).get_variable("n").op(Op::Increment).op(Op::SetVariable).jump(loop2);
  a.bind(done2);
  a.get_variable("n").op(Op::Trace);
  EXPECT_EQ(traced(a), "c|3|false|3");
}

TEST_F(ClassesTest, InstanceOfSeesInterfacesAndTheInterfacesTheyExtend) {
  Assembler a;
  for (const char* name : {"I", "J", "K"}) {
    a.push({name});
    function(a, {}, [](Assembler&) {});
    a.op(Op::SetVariable);
  }
  a.get_variable("I").push({1}).get_variable("J").op(Op::ImplementsOp);  // interface J extends I
  a.get_variable("J").push({1}).get_variable("K").op(Op::ImplementsOp);  // class K implements J
  a.push({"k", 0, "K"}).op(Op::NewObject).op(Op::SetVariable);
  a.get_variable("k").get_variable("I").op(Op::InstanceOf).op(Op::Trace);
  a.get_variable("k").get_variable("J").op(Op::InstanceOf).op(Op::Trace);
  // Casting k to an interface it implements returns k itself, so the strict comparison traces
  // true.
  a.get_variable("I").get_variable("k").op(Op::CastOp).push({"k"}).op(Op::GetVariable).op(Op::StrictEquals).op(Op::Trace);
  a.push({0, "Object"}).op(Op::NewObject).get_variable("I").op(Op::InstanceOf).op(Op::Trace);
  EXPECT_EQ(traced(a), "true|true|true|false");
}

TEST_F(ClassesTest, ApplyAndCallRunOnTheirThisWithTheirArguments) {
  Assembler a;
  a.push({"f"});
  function(a, {"x", "y"}, [](Assembler& a) {
    a.push({"this"}).op(Op::GetVariable).push({"t"}).op(Op::GetMember).get_variable("x").op(Op::Add2);
    a.get_variable("y").op(Op::Add2).op(Op::Return);
  });
  a.op(Op::SetVariable);
  a.push({"o", "t", "o", 1}).op(Op::InitObject).op(Op::SetVariable);
  // f.call(o, 1, 2): this.t is "o", so the Add2 chain concatenates to "o12".
  a.push({2, 1}).get_variable("o").push({3}).get_variable("f").push({"call"}).op(Op::CallMethod).op(Op::Trace);
  // InitArray takes the count 2 and then 3 and 4, giving [3, 4], so f.apply(o, [3, 4]) returns
  // "o34".
  a.push({4, 3, 2}).op(Op::InitArray).get_variable("o").push({2}).get_variable("f").push({"apply"});
  a.op(Op::CallMethod).op(Op::Trace);
  EXPECT_EQ(traced(a), "o12|o34");
}

TEST_F(ClassesTest, AFunctionCalledInsideWithRunsOnTheObjectItWasFoundOn) {
  Assembler a;
  // InitObject pops value/name pairs from the top, so o = {g: the function, t: "w"}; the
  // timeline's t is "timeline", which the call inside with must not see.
  a.push({"o", "t", "w", "g"});
  function(a, {}, [](Assembler& a) { a.push({"this"}).op(Op::GetVariable).push({"t"}).op(Op::GetMember).op(Op::Return); });
  a.push({2}).op(Op::InitObject).op(Op::SetVariable);
  a.push({"t", "timeline"}).op(Op::SetVariable);
  a.get_variable("o");
  Assembler::Block with;
  a.with_begin(with);
  a.push({0, "g"}).op(Op::CallFunction).op(Op::Trace);
  a.with_end(with);
  // A clip's method found through the clip of the with block goes to that clip.
  a.get_variable("hand");
  Assembler::Block on_hand;
  a.with_begin(on_hand);
  // gotoAndStop(3) is found on hand through the with block, so it is logged on hand and not on
  // root.
  a.push({3, 1, "gotoAndStop"}).op(Op::CallFunction).op(Op::Pop);
  a.with_end(on_hand);
  EXPECT_EQ(traced(a), "w");
  EXPECT_EQ(hand.log, std::vector<std::string>{"goto 2 stop"});
  EXPECT_TRUE(root.log.empty());
}

TEST_F(ClassesTest, ARegisteredClassIsGivenToClipsOfItsSymbol) {
  Assembler a;
  // Hand: its constructor marks the clip; angle is a property over _rotation.
  a.push({"Hand"});
  function(a, {}, [](Assembler& a) { a.push({"this"}).op(Op::GetVariable).push({"made", true}).op(Op::SetMember); });
  a.op(Op::SetVariable);
  a.get_variable("Hand").get_variable("MovieClip").op(Op::Extends);
  function(a, {"v"}, [](Assembler& a) {
    a.push({"this"}).op(Op::GetVariable).push({"_rotation"}).get_variable("v").op(Op::SetMember);
  });
  function(a, {}, [](Assembler& a) {
    a.push({"this"}).op(Op::GetVariable).push({"_rotation"}).op(Op::GetMember).op(Op::Return);
  });
  a.push({"angle", 3}).get_variable("Hand").push({"prototype"}).op(Op::GetMember).push({"addProperty"});
  a.op(Op::CallMethod).op(Op::Pop);
  // Object.registerClass("hand_symbol", Hand), with the arguments pushed last-first; it traces
  // true.
  a.get_variable("Hand").push({"hand_symbol", 2}).get_variable("Object").push({"registerClass"});
  a.op(Op::CallMethod).op(Op::Trace);
  EXPECT_EQ(traced(a), "true");

  EXPECT_TRUE(vm->construct_clip(root, hand, "hand_symbol").has_value());
  // A symbol with no registered class still constructs, but the clip gets no constructor run, so
  // other.made reads undefined.
  EXPECT_TRUE(vm->construct_clip(root, root.add("other"), "no_class").has_value());
  Assembler b;
  b.get_variable("hand").push({"made"}).op(Op::GetMember).op(Op::Trace);
  b.get_variable("hand").push({"angle", 90}).op(Op::SetMember);
  b.get_variable("hand").push({"angle"}).op(Op::GetMember).op(Op::Trace);
  b.get_variable("hand").get_variable("Hand").op(Op::InstanceOf).op(Op::Trace);
  // stop still reaches the clip because Hand extends MovieClip, so the fake clip logs "stop".
  b.push({0}).get_variable("hand").push({"stop"}).op(Op::CallMethod).op(Op::Pop);  // MovieClip's methods stay
  b.get_variable("other").push({"made"}).op(Op::GetMember).op(Op::Trace);
  EXPECT_EQ(traced(b), "true|90|true|undefined");
  EXPECT_EQ(hand.log, std::vector<std::string>{"stop"});
}

}  // namespace
