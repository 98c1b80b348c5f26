/*
 * Tests the AVM1 virtual machine end to end. Each test assembles bytecode with the clock_movie
 * Assembler and runs it through Vm::run against a tree of FakeClip objects. It then checks what
 * the script traced, the variables left on the root, clip properties, and the frame actions each
 * FakeClip logs. The VmTest fixture builds a fresh version 7 Vm in its constructor; tests that
 * need another version or Limits call make again before assembling. A FixedClock shared with each
 * VM makes dates, GetTime and time limits deterministic. Two parameterized suites cover expression
 * formatting and malformed byte sequences, and the rest cover paths, functions, builtins, limits
 * and garbage collection.
 */
#include <cmath>
#include <limits>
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
using clock_movie::PushValue;
using clock_movie::Register;
using clock_movie::Constant;
using clock_movie::RegisterParam;
namespace flag = clock_movie::function_flag;
namespace prop = clock_movie::property;

// Fixture shared by every test: it owns the VM, the clip tree the VM runs against and the
// collected traces. Member order matters, because hand and inner are initialised from root and
// hand, which are declared before them.
class VmTest : public ::testing::Test {
 protected:
  // Every test starts with a version 7 VM and default limits, so tests that only need those
  // defaults never call make.
  VmTest() { make(7); }

  // Replaces the VM with a new one on the same clock, so clock fields set before calling make are
  // seen by the new VM. The trace sink appends each traced line to traces, which traced() later
  // joins.
  Vm& make(std::uint8_t version, Limits limits = {}) {
    vm = std::make_unique<Vm>(version, clock, limits);
    vm->set_trace_sink([this](std::string_view s) { traces.emplace_back(s); });
    return *vm;
  }
  // Finishes the assembler into the fixture's code buffer and runs it with root as the movie root.
  // With no target given, the script also runs in root, which is how most tests address paths like
  // "hand" from the top.
  std::expected<void, Error> run(Assembler& a, Clip* target = nullptr) {
    code = a.finish();
    return vm->run(code, root, target != nullptr ? *target : root);
  }
  // Runs the program and returns what it traced, one line per trace, joined with "|".
  std::string traced(Assembler& a, Clip* target = nullptr) {
    // Clearing first lets a test call traced more than once on the same fixture and compare only
    // the latest run.
    traces.clear();
    auto r = run(a, target);
    // A failed run is reported but not fatal, so the traces gathered before the failure are still
    // compared.
    EXPECT_TRUE(r.has_value()) << r.error().message;
    std::string out;
    // For traces {"1","2"} the loop builds "1|2"; no traces give an empty string.
    for (std::size_t i = 0; i < traces.size(); ++i) out += (i ? "|" : "") + traces[i];
    return out;
  }
  // Resolves path from the root with the root as current clip, so both dotted ("_root.x") and
  // slash ("/:x") forms work. It converts with the VM's own string rules, so an unset variable
  // reads as "undefined".
  std::string var(std::string_view path) { return vm->to_string(vm->get_variable(root, root, path)); }

  // Tests set now, offset_minutes, monotonic and step_per_read on this clock to drive Date,
  // GetTime and the time limit.
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
  FakeClip root;
  // hand and inner form root, hand, inner; scripts reach them as "hand", "/hand/inner" or
  // "_root.hand.inner", and their targets print as _level0.hand and _level0.hand.inner.
  FakeClip& hand = root.add("hand");
  FakeClip& inner = hand.add("inner");
  std::unique_ptr<Vm> vm;
  std::vector<std::string> traces;
  // Holds the bytes of the last run; tests that build raw bytes with try_catch assign it
  // themselves and call vm->run directly.
  std::vector<std::uint8_t> code;
};

// --- expressions: values pushed, operators applied, the result traced

struct ExpressionCase {
  // Becomes the gtest parameter name through the lambda at the end of the instantiation.
  const char* name;
  std::vector<PushValue> pushes;
  std::vector<Op> ops;
  std::string expected;
  // Defaults to 7; cases pass 6 or 4 to check version-dependent behaviour such as undefined in
  // arithmetic and the numeric result of Equals.
  std::uint8_t version = 7;
};

class Expressions : public VmTest, public ::testing::WithParamInterface<ExpressionCase> {};

TEST_P(Expressions, TraceTheFormatsResult) {
  const ExpressionCase& c = GetParam();
  // make runs for every case so the case's version takes effect. Each value gets its own push, so
  // its kind (integer, double, float, string, null, undefined) reaches the VM as given.
  make(c.version);
  Assembler a;
  for (const PushValue& v : c.pushes) a.push({v});
  for (Op op : c.ops) a.op(op);
  a.op(Op::Trace);
  EXPECT_EQ(traced(a), c.expected);
}

// Pushed as doubles, so the cases test how NaN and infinities print and compare rather than how
// they arise.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Operands are pushed left to right, so the last one is on top: subtract_order computes 10 - 3 =
// 7, and swap turns {1, 2} into 2 - 1 = 1. Numbers print with at most 15 significant digits, so
// 1/3 shows as 0.333333333333333 and 0.1 + 0.2 as 0.3. The exponent form starts at 1e+15 while
// 123456789012345 stays fixed. Bit operators work on 32 bits: 4294967295 | 0 gives -1, and a shift
// count of 33 acts as 1.
INSTANTIATE_TEST_SUITE_P(
    Vm, Expressions,
    ::testing::Values(
        ExpressionCase{"point_one_plus_point_two", {0.1, 0.2}, {Op::Add2}, "0.3"},
        ExpressionCase{"one_third", {1.0, 3.0}, {Op::Divide}, "0.333333333333333"},
        ExpressionCase{"big_exponent", {1e21}, {}, "1e+21"},
        ExpressionCase{"fifteen_digits", {123456789012345.0}, {}, "123456789012345"},
        ExpressionCase{"exponent_from_1e15", {1e15}, {}, "1e+15"},
        ExpressionCase{"small_fixed", {0.00001}, {}, "0.00001"},
        ExpressionCase{"small_exponent", {1.5e-7}, {}, "1.5e-7"},
        ExpressionCase{"negative_zero", {-0.0}, {}, "0"},
        ExpressionCase{"nan", {nan}, {}, "NaN"},
        ExpressionCase{"infinity", {-inf}, {}, "-Infinity"},
        ExpressionCase{"integer", {int32_t{-42}}, {}, "-42"},
        ExpressionCase{"float_push", {clock_movie::Float{0.5f}}, {}, "0.5"},
        ExpressionCase{"string_plus_number", {"a", 1}, {Op::Add2}, "a1"},
        ExpressionCase{"number_plus_numeric_string_adds_text", {1, "2"}, {Op::Add2}, "12"},
        ExpressionCase{"add_is_numeric", {"1", "2"}, {Op::Add}, "3"},
        ExpressionCase{"undefined_plus_one_v7", {clock_movie::Undefined{}, 1}, {Op::Add2}, "NaN"},
        ExpressionCase{"undefined_plus_one_v6", {clock_movie::Undefined{}, 1}, {Op::Add2}, "1", 6},
        ExpressionCase{"undefined_as_text_v7", {"x", clock_movie::Undefined{}}, {Op::StringAdd}, "xundefined"},
        ExpressionCase{"undefined_as_text_v6", {"x", clock_movie::Undefined{}}, {Op::StringAdd}, "x", 6},
        ExpressionCase{"null_as_text", {clock_movie::Null{}}, {Op::ToString}, "null"},
        ExpressionCase{"subtract_order", {10, 3}, {Op::Subtract}, "7"},
        ExpressionCase{"modulo", {-7, 3}, {Op::Modulo}, "-1"},
        ExpressionCase{"divide_by_zero", {1, 0}, {Op::Divide}, "Infinity"},
        ExpressionCase{"increment_string", {"41"}, {Op::Increment}, "42"},
        ExpressionCase{"decrement", {0}, {Op::Decrement}, "-1"},
        ExpressionCase{"bit_and", {12, 10}, {Op::BitAnd}, "8"},
        ExpressionCase{"bit_or_wraps", {4294967295.0, 0}, {Op::BitOr}, "-1"},
        ExpressionCase{"bit_xor", {5, 1}, {Op::BitXor}, "4"},
        ExpressionCase{"left_shift_masks_count", {1, 33}, {Op::BitLShift}, "2"},
        ExpressionCase{"right_shift_signed", {-8, 1}, {Op::BitRShift}, "-4"},
        ExpressionCase{"unsigned_right_shift", {-1, 0}, {Op::BitURShift}, "4294967295"},
        ExpressionCase{"to_integer_truncates", {-2.7}, {Op::ToInteger}, "-2"},
        ExpressionCase{"to_number_hex", {"0x1A"}, {Op::ToNumber}, "26"},
        ExpressionCase{"to_number_spaces", {"  12.5 \n"}, {Op::ToNumber}, "12.5"},
        ExpressionCase{"to_number_garbage", {"12px"}, {Op::ToNumber}, "NaN"},
        ExpressionCase{"to_number_empty_v7", {""}, {Op::ToNumber}, "NaN"},
        ExpressionCase{"to_number_exponent", {"-1.5e3"}, {Op::ToNumber}, "-1500"},
        ExpressionCase{"equals2_number_string", {1, "1"}, {Op::Equals2}, "true"},
        ExpressionCase{"equals2_null_undefined", {clock_movie::Null{}, clock_movie::Undefined{}}, {Op::Equals2}, "true"},
        ExpressionCase{"equals2_bool_number", {true, 1}, {Op::Equals2}, "true"},
        ExpressionCase{"equals2_nan", {nan, nan}, {Op::Equals2}, "false"},
        ExpressionCase{"strict_equals_types", {1, "1"}, {Op::StrictEquals}, "false"},
        ExpressionCase{"strict_equals_same", {"a", "a"}, {Op::StrictEquals}, "true"},
        ExpressionCase{"equals_swf4_numeric", {"10", 10}, {Op::Equals}, "true"},
        ExpressionCase{"equals_swf4_pushes_number", {1, 2}, {Op::Equals}, "0", 4},
        ExpressionCase{"less", {1, 2}, {Op::Less}, "true"},
        ExpressionCase{"less2_strings", {"b", "a"}, {Op::Less2}, "false"},
        ExpressionCase{"less2_mixed", {"10", 9}, {Op::Less2}, "false"},
        ExpressionCase{"less2_nan_is_undefined", {nan, 1}, {Op::Less2}, "undefined"},
        ExpressionCase{"greater", {3, 2}, {Op::Greater}, "true"},
        ExpressionCase{"and", {1, 0}, {Op::And}, "false"},
        ExpressionCase{"or", {0, "x"}, {Op::Or}, "true"},
        ExpressionCase{"not_string_v7", {"0"}, {Op::Not}, "false"},
        ExpressionCase{"not_string_v6_is_numeric", {"0"}, {Op::Not}, "true", 6},
        ExpressionCase{"string_equals", {"ab", "ab"}, {Op::StringEquals}, "true"},
        ExpressionCase{"string_less", {"abc", "abd"}, {Op::StringLess}, "true"},
        ExpressionCase{"string_greater", {"b", "a"}, {Op::StringGreater}, "true"},
        ExpressionCase{"string_length", {"hello"}, {Op::StringLength}, "5"},
        ExpressionCase{"string_extract", {"hello", 2, 3}, {Op::StringExtract}, "ell"},
        ExpressionCase{"string_extract_past_end", {"hello", 4, 10}, {Op::StringExtract}, "lo"},
        ExpressionCase{"mb_string_extract", {"hello", 1, 2}, {Op::MbStringExtract}, "he"},
        ExpressionCase{"char_to_ascii", {"A"}, {Op::CharToAscii}, "65"},
        ExpressionCase{"ascii_to_char", {97}, {Op::AsciiToChar}, "a"},
        ExpressionCase{"typeof_number", {1}, {Op::TypeOf}, "number"},
        ExpressionCase{"typeof_null", {clock_movie::Null{}}, {Op::TypeOf}, "null"},
        ExpressionCase{"duplicate", {2}, {Op::PushDuplicate, Op::Multiply}, "4"},
        ExpressionCase{"swap", {1, 2}, {Op::StackSwap, Op::Subtract}, "1"},
        ExpressionCase{"empty_stack_pops_undefined", {}, {Op::Pop}, "undefined"}),
    [](const auto& info) { return info.param.name; });

// --- variables, registers and the constant pool

TEST_F(VmTest, ConstantPoolRegistersAndVariables) {
  Assembler a;
  // Constant{0} and Constant{1} refer to "hours" and "minutes" by their index in this pool.
  a.constant_pool({"hours", "minutes"});
  a.push({Constant{0}, 7}).op(Op::SetVariable);
  // Reads hours back (7) and multiplies it by 60, so minutes becomes 420.
  a.push({Constant{1}, Constant{0}}).op(Op::GetVariable).push({60}).op(Op::Multiply).op(Op::SetVariable);
  // store_register copies the top into register 2 without popping it, so the Pop is needed to
  // leave the stack empty.
  a.push({5}).store_register(2).op(Op::Pop);
  // Trace pops the top first, so register 9, which is never written, prints "undefined" before
  // register 2's 5.
  a.push({Register{2}, Register{9}}).op(Op::Trace).op(Op::Trace);
  // Index 300 is past the two-entry pool; it pushes undefined rather than stopping the script.
  a.push({Constant{300}}).op(Op::Trace);
  EXPECT_EQ(traced(a), "undefined|5|undefined");
  EXPECT_EQ(var("hours"), "7");
  EXPECT_EQ(var("minutes"), "420");
}

TEST_F(VmTest, NamesAreCaseSensitiveFromVersion7Only) {
  for (const std::uint8_t version : {6, 7}) {
    make(version);
    Assembler a;
    a.push({"Total", 3}).op(Op::SetVariable);
    a.push({"total"}).op(Op::GetVariable).op(Op::Trace);
    // From version 7, "total" is a different name from "Total" and reads as undefined; in version
    // 6 it finds the 3.
    EXPECT_EQ(traced(a), version == 7 ? "undefined" : "3") << int(version);
  }
}

TEST_F(VmTest, MovieParametersAreTimelineVariables) {
  // Setting the variable from the host before the run mimics a movie parameter. The value is a
  // string, so the script compares text, and "false" does not equal "true".
  vm->set_variable(root, root, "seconds_visible", Value::string("false"));
  Assembler a;
  a.push({"seconds_visible"}).op(Op::GetVariable).push({"true"}).op(Op::StringEquals).op(Op::Trace);
  EXPECT_EQ(traced(a), "false");
  // Reads the same root variable back through a dotted path and through a slash path.
  EXPECT_EQ(var("_root.seconds_visible"), "false");
  EXPECT_EQ(var("/:seconds_visible"), "false");
}

// --- paths and clip members

TEST_F(VmTest, PathsReachClipsAndTheirVariables) {
  Assembler a;
  // Slash paths put ":" before the variable name, while dotted paths use "." throughout. Both
  // reach the same clip, so a and b land on hand and c on inner.
  a.push({"/hand:a", 1}).op(Op::SetVariable);
  a.push({"_root.hand.b", 2}).op(Op::SetVariable);
  a.push({"/hand/inner:c", 3}).op(Op::SetVariable);
  // SetMember on the clip value stores d as a variable of inner, which the later slash-path read
  // finds.
  a.push({"_root.hand.inner"}).op(Op::GetVariable).push({"d", 4}).op(Op::SetMember);
  a.push({"hand.a"}).op(Op::GetVariable).op(Op::Trace);
  a.push({"/hand:b"}).op(Op::GetVariable).op(Op::Trace);
  a.push({"_root.hand.inner.c"}).op(Op::GetVariable).op(Op::Trace);
  a.push({"hand/inner:d"}).op(Op::GetVariable).op(Op::Trace);
  // A clip value traces as its dotted target path, and TypeOf reports it as movieclip.
  a.push({"_root.hand.inner"}).op(Op::GetVariable).op(Op::Trace);
  a.push({"/hand/inner"}).op(Op::GetVariable).op(Op::TypeOf).op(Op::Trace);
  // A path through a clip that does not exist yields undefined instead of an error.
  a.push({"/nowhere:x"}).op(Op::GetVariable).op(Op::Trace);
  EXPECT_EQ(traced(a), "1|2|3|4|_level0.hand.inner|movieclip|undefined");
  // Resolving from inner, both _parent and "../" lead to hand.
  EXPECT_EQ(vm->to_string(vm->get_variable(root, inner, "_parent.a")), "1");
  EXPECT_EQ(vm->to_string(vm->get_variable(root, inner, "../:b")), "2");
}

TEST_F(VmTest, ThisParentAndRootInAClipScript) {
  Assembler a;
  a.push({"this"}).op(Op::GetVariable).op(Op::Trace);
  a.push({"_parent"}).op(Op::GetVariable).op(Op::Trace);
  a.push({"_root"}).op(Op::GetVariable).op(Op::Trace);
  a.push({"v", 5}).op(Op::SetVariable);  // lands on the clip the script runs in
  // The script runs with inner as its clip, so this, _parent and _root print the paths of inner,
  // hand and the root.
  EXPECT_EQ(traced(a, &inner), "_level0.hand.inner|_level0.hand|_level0");
  EXPECT_EQ(var("hand.inner.v"), "5");
}

TEST_F(VmTest, ClipPropertiesThroughGetSetPropertyAndMembers) {
  Assembler a;
  // SetProperty pops the value, then the property index, then the target path, so the path is
  // pushed first.
  a.push({"/hand", prop::Rotation, 90}).op(Op::SetProperty);
  // Property names used as members (_alpha, _visible) set the same values SetProperty does; 0 for
  // _visible is stored as the boolean false.
  a.push({"_root.hand"}).op(Op::GetVariable).push({"_alpha", 40}).op(Op::SetMember);
  a.push({"_root.hand"}).op(Op::GetVariable).push({"_visible", 0}).op(Op::SetMember);
  // The string "12.5" is converted to the number 12.5 before it is stored in _x.
  a.push({"hand", prop::X, "12.5"}).op(Op::SetProperty);
  a.push({"hand", prop::Y, "not a number"}).op(Op::SetProperty);  // NaN leaves _y alone
  a.push({"hand", prop::CurrentFrame, 5}).op(Op::SetProperty);    // read-only
  a.push({"hand"}).op(Op::GetVariable).push({"_rotation"}).op(Op::GetMember).op(Op::Trace);
  a.push({"/hand", prop::Target}).op(Op::GetProperty).op(Op::Trace);
  a.push({"hand.inner", prop::Name}).op(Op::GetProperty).op(Op::Trace);
  // An empty target path names the clip the script runs in, here the root, whose slash target is
  // "/".
  a.push({"", prop::Target}).op(Op::GetProperty).op(Op::Trace);
  // _currentframe is still 1 after the attempted write, and 10 is the frame count this FakeClip
  // reports.
  a.push({"_root.hand._currentframe"}).op(Op::GetVariable).op(Op::Trace);
  a.push({"_root.hand._totalframes"}).op(Op::GetVariable).op(Op::Trace);
  // Property index 99 is not a known property, so it reads as undefined.
  a.push({"hand", 99}).op(Op::GetProperty).op(Op::Trace);
  EXPECT_EQ(traced(a), "90|/hand|inner|/|1|10|undefined");
  EXPECT_EQ(hand.get_property(Property::Alpha), Value::number(40));
  EXPECT_EQ(hand.get_property(Property::Visible), Value::boolean(false));
  EXPECT_EQ(hand.get_property(Property::X), Value::number(12.5));
  // _y is still 0 because the non-numeric value was ignored.
  EXPECT_EQ(hand.get_property(Property::Y), Value::number(0));
}

TEST_F(VmTest, ClipPropertyNamesAsTimelineVariables) {
  Assembler a;
  // Run in hand, setting the variable _rotation changes the clip's rotation, and reading _xscale
  // gives the clip's 100. On a clip timeline, property names act on the clip rather than on
  // ordinary variables.
  a.push({"_rotation", 45}).op(Op::SetVariable);
  a.push({"_xscale"}).op(Op::GetVariable).op(Op::Trace);
  EXPECT_EQ(traced(a, &hand), "100");
  EXPECT_EQ(hand.get_property(Property::Rotation), Value::number(45));
}

TEST_F(VmTest, FrameActionsGoToTheTargetClip) {
  Assembler a;
  // Each frame action writes one entry to the log of the clip it targets; with no target set, they
  // all go to root.
  a.op(Op::Stop).op(Op::Play).goto_frame(3).goto_label("start").op(Op::NextFrame).op(Op::PreviousFrame);
  // The pushed frame 5 is logged as "goto 4", one less; the bool passed to goto_frame2 chooses
  // play or stop.
  a.push({5}).goto_frame2(true);
  // "hand:2" names both a clip and a frame, so the jump lands in hand's log as "goto 1 stop".
  a.push({"hand:2"}).goto_frame2(false);
  a.push({"start"}).goto_frame2(true);
  // The literal target switches Stop to inner, and the empty path switches back to the script's
  // clip.
  a.set_target("/hand/inner").op(Op::Stop).set_target("");
  // SetTarget2 takes its path from the stack, so this Play goes to hand.
  a.push({"_root.hand"}).op(Op::SetTarget2).op(Op::Play).set_target("");
  // CallMethod pops its argument count from an otherwise empty stack; hand's log shows no entry
  // for this call.
  a.push({"_root.hand"}).op(Op::GetVariable).push({"gotoAndStop"}).op(Op::CallMethod).op(Op::Pop);  // no args
  // gotoAndPlay("x") on hand is logged as a label jump with play.
  a.push({"x", 1, "_root.hand"}).op(Op::GetVariable).push({"gotoAndPlay"}).op(Op::CallMethod).op(Op::Pop);
  ASSERT_TRUE(run(a).has_value());
  EXPECT_EQ(root.log, (std::vector<std::string>{"stop", "play", "goto 3 stop", "label start stop", "next", "previous",
                                                "goto 4 play", "label start play"}));
  EXPECT_EQ(hand.log, (std::vector<std::string>{"goto 1 stop", "play", "label x play"}));
  EXPECT_EQ(inner.log, (std::vector<std::string>{"stop"}));
}

TEST_F(VmTest, TellTargetToAMissingClipDoesNothing) {
  Assembler a;
  a.set_target("/gone").op(Op::Stop).set_target("").op(Op::Play);
  ASSERT_TRUE(run(a).has_value());
  // The Stop inside the missing target reaches no clip; only the Play after the reset reaches
  // root.
  EXPECT_EQ(root.log, (std::vector<std::string>{"play"}));
}

// The clip each target path names from /p/q, as SetTarget (a literal) and SetTarget2 (a string) leave it.
TEST_F(VmTest, TargetPathsNameTheirClip) {
  FakeClip& p = root.add("p");
  FakeClip& q = p.add("q");
  // Builds /p/q/r/s and /p/x so that relative, absolute and parent paths have something to resolve
  // against from q.
  q.add("r").add("s");
  p.add("x");
  const std::pair<const char*, const char*> cases[] = {
      {"", "/p/q"},
      {".", "undefined"},
      {"..", "/p"},
      {"../..", "/"},
      {"../", "/p"},
      {"../../..", "undefined"},  // above the root
      {"_parent", "/p"},
      {"_parent._parent", "/"},
      {"_parent._parent._parent", "undefined"},
      {"_PARENT", "undefined"},  // names are case-sensitive from version 7
      {"/", "/"},
      {"/p/q", "/p/q"},
      {"/p/", "/p"},
      {"/p/x/../q", "/p/q"},
      {"/..", "undefined"},
      {"//p", "undefined"},
      {"/:", "undefined"},
      {"r.s", "/p/q/r/s"},
      {"r.s.", "/p/q/r/s"},
      {"r..s", "undefined"},
      {".r", "undefined"},
      {"r/s", "/p/q/r/s"},
      {"r/s//", "undefined"},
      {"r:s", "/p/q/r/s"},
      {":r", "/p/q/r"},
      {"..:x", "/p/x"},
      {"../x", "/p/x"},
      {"_parent/x", "/p/x"},
      {"/p.q", "undefined"},  // in slash syntax a dot is part of a name
      {"../q.r", "undefined"},
      {"_root.p", "/p"},
      {"_level0.p.x", "/p/x"},
      {"_level0/p", "/p"},
      {"r._root", "/"},
      {"_level1", "undefined"},
      {"this", "undefined"},
      {"p", "undefined"},  // paths start from the script's clip, not the root
      {"nosuch", "undefined"},
  };
  // Each path is tried twice: as a SetTarget literal and as a SetTarget2 string from the stack,
  // and both traces must agree. "" with Target prints the current target's slash path, or
  // undefined when the path names no clip. The script runs in q, so ".." gives "/p" and "r:s"
  // gives "/p/q/r/s".
  for (const auto& [path, expected] : cases) {
    Assembler a;
    a.set_target(path).push({"", prop::Target}).op(Op::GetProperty).op(Op::Trace).set_target("");
    a.push({path}).op(Op::SetTarget2).push({"", prop::Target}).op(Op::GetProperty).op(Op::Trace).set_target("");
    EXPECT_EQ(traced(a, &q), std::string(expected) + "|" + expected) << "'" << path << "'";
  }
}

// While a SetTarget path names no clip, frame actions and the properties of "" address nothing,
// variables are the root's, and other property paths start from the script's own clip.
TEST_F(VmTest, AMissingTargetLeavesTheTargetUnset) {
  FakeClip& p = root.add("p");
  FakeClip& q = p.add("q");
  q.add("r");
  Assembler a;
  // "mine" is set on q, where the script runs, before any target is set.
  a.push({"mine", "Q"}).op(Op::SetVariable);
  // "nosuch" names no clip under q, so the Stop and the goto that follow reach no clip.
  a.set_target("nosuch").op(Op::Stop).goto_frame(2);
  // With no target, this assignment goes to the root, which the var checks at the end confirm.
  a.push({"seen", "A"}).op(Op::SetVariable);
  // This read also goes to the root, where mine was never set, so it traces undefined; the _target
  // read likewise gives the root's "/".
  a.push({"mine"}).op(Op::GetVariable).op(Op::Trace);
  a.push({"_target"}).op(Op::GetVariable).op(Op::Trace);
  // The empty path names no clip while the target is unset, so its Target is undefined. Yet "r"
  // still resolves from q, and this is still q.
  a.push({"", prop::Target}).op(Op::GetProperty).op(Op::Trace);
  a.push({"r", prop::Name}).op(Op::GetProperty).op(Op::Trace);
  a.push({"this"}).op(Op::GetVariable).op(Op::Trace);
  // ".." from q names p, so this Stop is logged on p and "up" is stored on p.
  a.set_target("..").op(Op::Stop);
  a.push({"up", "B"}).op(Op::SetVariable);
  a.set_target("");
  EXPECT_EQ(traced(a, &q), "undefined|/|undefined|r|_level0.p.q");
  EXPECT_EQ(var("seen"), "A");
  EXPECT_EQ(var("/p/q:seen"), "undefined");
  EXPECT_EQ(var("/p:up"), "B");
  EXPECT_TRUE(root.log.empty());
  EXPECT_TRUE(q.log.empty());
  EXPECT_EQ(p.log, (std::vector<std::string>{"stop"}));
}

TEST_F(VmTest, ClipValuesKeptAcrossRunsAreFoundByPath) {
  Assembler a;
  // Stores the clip value of inner in the root variable keep; the second run then uses it as an
  // object.
  a.push({"keep", "_root.hand.inner"}).op(Op::GetVariable).op(Op::SetVariable);
  ASSERT_TRUE(run(a).has_value());
  Assembler b;
  // After the first run has ended, the kept value still reaches inner: setting _rotation through
  // it changes inner, and _name reads "inner".
  b.push({"keep"}).op(Op::GetVariable).push({"_rotation", 30}).op(Op::SetMember);
  b.push({"keep"}).op(Op::GetVariable).push({"_name"}).op(Op::GetMember).op(Op::Trace);
  EXPECT_EQ(traced(b), "inner");
  EXPECT_EQ(inner.get_property(Property::Rotation), Value::number(30));
}

// --- functions

TEST_F(VmTest, RecursiveFunctionWithParameters) {
  Assembler a;
  // fact(n) returns 1 when n is not greater than 1, otherwise n * fact(n - 1); fact(10) gives
  // 3628800.
  auto f = a.define_function("fact", {"n"});
  {
    auto recurse = a.new_label();
    // Greater computes n > 1, and if_true jumps to the recursive branch.
    a.push({"n"}).op(Op::GetVariable).push({1}).op(Op::Greater).if_true(recurse);
    a.push({1}).op(Op::Return);
    a.bind(recurse);
    a.push({"n"}).op(Op::GetVariable);
    // Pushes n - 1, the argument count 1 and the name. CallFunction pops the name, the count and
    // the arguments, and its result is then multiplied by the n pushed before.
    a.push({"n"}).op(Op::GetVariable).op(Op::Decrement).push({1, "fact"}).op(Op::CallFunction);
    a.op(Op::Multiply).op(Op::Return);
  }
  a.end_function(f);
  a.push({10, 1, "fact"}).op(Op::CallFunction).op(Op::Trace);
  EXPECT_EQ(traced(a), "3628800");
}

TEST_F(VmTest, DefineFunction2PreloadsRegisters) {
  Assembler a;
  // Asks for 5 registers. The flags load this, arguments and _root into registers 1, 2 and 3, as
  // the trace comments below use them. x goes to register 4, while y, given register 0, stays an
  // ordinary variable.
  auto f = a.define_function2("f", 5, flag::PreloadThis | flag::PreloadArguments | flag::PreloadRoot | flag::SuppressThis,
                              {{4, "x"}, {0, "y"}});
  a.push({Register{1}}).op(Op::Trace);                                       // this
  a.push({Register{2}, "length"}).op(Op::GetMember).op(Op::Trace);           // arguments.length
  a.push({Register{3}}).op(Op::Trace);                                       // _root
  a.push({Register{4}, "y"}).op(Op::GetVariable).op(Op::Add2).op(Op::Return);  // x (register) + y (variable)
  a.end_function(f);
  // Arguments are pushed last first, so f gets x = "a" and y = "b" and returns "ab". The run is in
  // hand, so this prints _level0.hand.
  a.push({"b", "a", 2, "f"}).op(Op::CallFunction).op(Op::Trace);
  EXPECT_EQ(traced(a, &hand), "_level0.hand|2|_level0|ab");
}

TEST_F(VmTest, ClosuresKeepTheirScope) {
  // function counter() { var n = 0; return function() { n++; return n; }; }
  Assembler a;
  // counter defines the local n, then pushes an anonymous function (empty name) as a value, and
  // the bare Return hands that value back.
  auto outer = a.define_function("counter", {});
  a.push({"n", 0}).op(Op::DefineLocal);
  auto inner_fn = a.define_function("", {});
  // Inside the inner function n is not local, so both the read and the write resolve through
  // counter's captured activation, which outlives the call.
  a.push({"n", "n"}).op(Op::GetVariable).op(Op::Increment).op(Op::SetVariable);
  a.push({"n"}).op(Op::GetVariable).op(Op::Return);
  a.end_function(inner_fn);
  a.op(Op::Return);
  a.end_function(outer);
  // c = counter(); each later call of c increments the same n, giving 1, 2, 3.
  a.push({"c", 0, "counter"}).op(Op::CallFunction).op(Op::SetVariable);
  for (int i = 0; i < 3; ++i) a.push({0, "c"}).op(Op::CallFunction).op(Op::Trace);
  a.push({"n"}).op(Op::GetVariable).op(Op::Trace);  // not leaked to the timeline
  EXPECT_EQ(traced(a), "1|2|3|undefined");
}

TEST_F(VmTest, ConstructorsPrototypesAndMethods) {
  // function Hand(len) { this.len = len; }  Hand.prototype.twice = function() { return this.len * 2; }
  Assembler a;
  auto ctor = a.define_function("Hand", {"len"});
  a.push({"this"}).op(Op::GetVariable).push({"len", "len"}).op(Op::GetVariable).op(Op::SetMember);
  a.end_function(ctor);
  // Pushes Hand.prototype and the name "twice". The anonymous function defined next is pushed as
  // the value, and the SetMember after it stores it on the prototype.
  a.push({"Hand"}).op(Op::GetVariable).push({"prototype"}).op(Op::GetMember).push({"twice"});
  auto m = a.define_function("", {});
  a.push({"this"}).op(Op::GetVariable).push({"len"}).op(Op::GetMember).push({2}).op(Op::Multiply).op(Op::Return);
  a.end_function(m);
  a.op(Op::SetMember);
  // NewObject pops the constructor name, the count 1 and 21, runs Hand with this bound to the new
  // object, and the result is stored in h.
  a.push({"h", 21, 1, "Hand"}).op(Op::NewObject).op(Op::SetVariable);
  // The method is found through h's prototype and reads this.len, giving 21 * 2 = 42.
  a.push({0, "h"}).op(Op::GetVariable).push({"twice"}).op(Op::CallMethod).op(Op::Trace);
  a.push({"h"}).op(Op::GetVariable).push({"Hand"}).op(Op::GetVariable).op(Op::InstanceOf).op(Op::Trace);
  a.push({"h"}).op(Op::GetVariable).op(Op::TypeOf).op(Op::Trace);
  a.push({"Hand"}).op(Op::GetVariable).op(Op::TypeOf).op(Op::Trace);
  EXPECT_EQ(traced(a), "42|true|object|function");
}

TEST_F(VmTest, FunctionCallAndApply) {
  Assembler a;
  auto f = a.define_function("f", {"p"});
  // f returns this.k + p.
  a.push({"this"}).op(Op::GetVariable).push({"k"}).op(Op::GetMember).push({"p"}).op(Op::GetVariable).op(Op::Add2).op(Op::Return);
  a.end_function(f);
  // InitObject pops the pair count 1, then a value and its name, giving o = { k: "K" }.
  a.push({"o", "k", "K", 1}).op(Op::InitObject).op(Op::SetVariable);
  // The stack holds "!", o, 2, f, "call". call pops its count 2, then o as this and "!" as p,
  // giving "K!".
  a.push({"!", "o"}).op(Op::GetVariable).push({2, "f"}).op(Op::GetVariable).push({"call"}).op(Op::CallMethod).op(Op::Trace);
  // apply takes o as this and an array built by InitArray from "?", so p is "?" and the result is
  // "K?".
  a.push({"?", 1}).op(Op::InitArray).push({"o"}).op(Op::GetVariable).push({2, "f"}).op(Op::GetVariable).push({"apply"})
      .op(Op::CallMethod).op(Op::Trace);
  EXPECT_EQ(traced(a), "K!|K?");
}

TEST_F(VmTest, WithBlock) {
  Assembler a;
  // Sets o = { z: 9 }; o is then pushed as the object of the with block.
  a.push({"o", "z", 9, 1}).op(Op::InitObject).op(Op::SetVariable);
  a.push({"o"}).op(Op::GetVariable);
  Assembler::Block w;
  a.with_begin(w);
  // Inside the block, z is found on o.
  a.push({"z"}).op(Op::GetVariable).op(Op::Trace);
  a.push({"z", 10}).op(Op::SetVariable);  // the with object has z: set there
  a.with_end(w);
  // Outside the block z was never set on the timeline, so it reads undefined, while o.z shows the
  // 10 written inside.
  a.push({"z"}).op(Op::GetVariable).op(Op::Trace);
  a.push({"o.z"}).op(Op::GetVariable).op(Op::Trace);
  EXPECT_EQ(traced(a), "9|undefined|10");
}

// Returns the assembled bytes through finish_without_end, for pieces that are followed by more
// bytes; in try_catch only the trailing part comes from finish().
std::vector<std::uint8_t> body(Assembler& a) { return a.finish_without_end(); }

// try { <try_part> } catch (e) { trace(e) } trace("after"), as bytes.
std::vector<std::uint8_t> try_catch(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& try_part) {
  // The catch part traces the caught value through the variable e.
  Assembler c;
  c.push({"e"}).op(Op::GetVariable).op(Op::Trace);
  const std::vector<std::uint8_t> catch_part = body(c);
  Assembler after;
  after.push({"after"}).op(Op::Trace);
  const std::vector<std::uint8_t> tail = after.finish();
  std::vector<std::uint8_t> out = before;
  // This record goes first, followed by the try part, the catch part and the tail, in that order.
  // It is built around the byte sizes of try_part and catch_part.
  const std::vector<std::uint8_t> record = {0x8F, 9, 0, 0x01, static_cast<std::uint8_t>(try_part.size()), 0,
                                            static_cast<std::uint8_t>(catch_part.size()), 0, 0, 0, 'e', 0};
  out.insert(out.end(), record.begin(), record.end());
  out.insert(out.end(), try_part.begin(), try_part.end());
  out.insert(out.end(), catch_part.begin(), catch_part.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST_F(VmTest, ExceptionsAreCaughtHereAndAcrossCalls) {
  Assembler t;
  // Throw leaves the try part at once, so "not here" is never traced, and "after" still runs once
  // the catch part is done.
  t.push({"boom"}).op(Op::Throw).push({"not here"}).op(Op::Trace);
  code = try_catch({}, body(t));
  // These runs call vm->run directly on raw bytes, so traces is cleared by hand between them
  // rather than through traced.
  ASSERT_TRUE(vm->run(code, root, root).has_value());
  EXPECT_EQ(traces, (std::vector<std::string>{"boom", "after"}));

  traces.clear();
  Assembler def;
  auto f = def.define_function("thrower", {});
  def.push({"deep"}).op(Op::Throw);
  def.end_function(f);
  Assembler call;
  call.push({0, "thrower"}).op(Op::CallFunction).op(Op::Pop).push({"not here"}).op(Op::Trace);
  // The function is defined in the bytes before the try record; its throw travels out of the call
  // into this try's catch.
  code = try_catch(body(def), body(call));
  ASSERT_TRUE(vm->run(code, root, root).has_value());
  EXPECT_EQ(traces, (std::vector<std::string>{"deep", "after"}));

  traces.clear();
  Assembler none;
  none.push({"try"}).op(Op::Trace);
  // With no throw, the catch part is skipped and the run goes from "try" straight to "after".
  code = try_catch({}, body(none));
  ASSERT_TRUE(vm->run(code, root, root).has_value());
  EXPECT_EQ(traces, (std::vector<std::string>{"try", "after"}));
}

TEST_F(VmTest, AnUncaughtExceptionStopsTheScript) {
  Assembler a;
  a.push({"oops"}).op(Op::Throw).push({"not here"}).op(Op::Trace);
  auto r = run(a);
  ASSERT_FALSE(r.has_value());
  // An uncaught throw ends the run with an error naming the thrown value. Nothing is traced,
  // because the Trace after the Throw never runs.
  EXPECT_EQ(r.error().message, "script stopped: an exception was not caught: oops");
  EXPECT_EQ(r.error().limit, RunLimit::None);  // an ordinary script error, not a limit
  EXPECT_TRUE(traces.empty());
}

// --- objects, arrays, strings

TEST_F(VmTest, ArraysAndObjects) {
  Assembler a;
  // InitArray pops the count 3 and then the elements in order, so the array is [a, b, c]. It is
  // kept in register 0, and the copy left on the stack is popped.
  a.push({"c", "b", "a", 3}).op(Op::InitArray).store_register(0).op(Op::Pop);
  a.push({Register{0}, "length"}).op(Op::GetMember).op(Op::Trace);
  a.push({Register{0}, 1}).op(Op::GetMember).op(Op::Trace);
  // push returns the new length, 4.
  a.push({"d", 1, Register{0}, "push"}).op(Op::CallMethod).op(Op::Trace);
  a.push({"-", 1, Register{0}, "join"}).op(Op::CallMethod).op(Op::Trace);
  // Writing index 6 makes the length 7 and leaves indexes 4 and 5 empty. pop then removes "x", and
  // the array prints a,b,c,d followed by two empty slots.
  a.push({Register{0}, 6, "x"}).op(Op::SetMember);
  a.push({Register{0}, "length"}).op(Op::GetMember).op(Op::Trace);
  a.push({0, Register{0}, "pop"}).op(Op::CallMethod).op(Op::Trace);
  a.push({Register{0}}).op(Op::Trace);
  // new Array() has length 0, while a single numeric argument 5 sets the length to 5.
  a.push({0, "Array"}).op(Op::NewObject).push({"length"}).op(Op::GetMember).op(Op::Trace);
  a.push({5, 1, "Array"}).op(Op::NewObject).push({"length"}).op(Op::GetMember).op(Op::Trace);
  // InitObject with 2 pairs gives { x: 1, y: 2 }; Delete reports true, and x then reads undefined.
  a.push({"y", 2, "x", 1, 2}).op(Op::InitObject).store_register(1).op(Op::Pop);
  a.push({Register{1}, "x"}).op(Op::GetMember).op(Op::Trace);
  a.push({Register{1}, "x"}).op(Op::Delete).op(Op::Trace);
  a.push({Register{1}, "x"}).op(Op::GetMember).op(Op::Trace);
  a.push({Register{1}}).op(Op::Trace);
  EXPECT_EQ(traced(a), "3|b|4|a-b-c-d|7|x|a,b,c,d,,|0|5|1|true|undefined|[object Object]");
}

TEST_F(VmTest, EnumerateListsEnumerableNames) {
  Assembler a;
  // o = { p: 1, q: 2 }.
  a.push({"o", "p", 1, "q", 2, 2}).op(Op::InitObject).op(Op::SetVariable);
  // Enumerate leaves a null marker on the stack with o's enumerable names above it.
  a.push({"o"}).op(Op::Enumerate);
  auto loop = a.new_label(), done = a.new_label();
  a.bind(loop);
  // store_register keeps each name on the stack and copies it to register 0; Equals2 against null
  // then consumes it, and the loop ends when the marker comes up.
  a.store_register(0).push({clock_movie::Null{}}).op(Op::Equals2).if_true(done);
  a.push({Register{0}}).op(Op::Trace).jump(loop);
  a.bind(done);
  const std::string out = traced(a);
  // The test does not fix the enumeration order, so either order passes.
  EXPECT_TRUE(out == "p|q" || out == "q|p") << out;
}

TEST_F(VmTest, StringMethods) {
  Assembler a;
  // Pushes the arguments last first, so the first ends on top. It then pushes the count, the
  // object and the method name, which CallMethod pops in the reverse order.
  auto call = [&](std::initializer_list<PushValue> args, const char* method, PushValue self = PushValue("Hello, World")) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) a.push({*it});
    a.push({static_cast<int32_t>(args.size()), self, method}).op(Op::CallMethod).op(Op::Trace);
  };
  call({}, "toUpperCase");
  call({}, "toLowerCase");
  call({7}, "charAt");
  call({7}, "charCodeAt");
  // substr(7, 3) of "Hello, World" is "Wor", and substr(-5) counts back from the end to give
  // "World".
  call({7, 3}, "substr");
  call({-5}, "substr");
  // substring swaps 5 and 0, giving "Hello".
  call({5, 0}, "substring");
  call({"o"}, "indexOf");
  // "o" first appears at 4 and last at 8; "zz" is absent and gives -1.
  call({"o"}, "lastIndexOf");
  call({"zz"}, "indexOf");
  // split(", ") gives ["Hello", "World"], which traces joined by a comma.
  call({", "}, "split");
  a.push({"Hello", "length"}).op(Op::GetMember).op(Op::Trace);
  // String.fromCharCode(72, 105) gives "Hi".
  a.push({105, 72, 2, "String"}).op(Op::GetVariable).push({"fromCharCode"}).op(Op::CallMethod).op(Op::Trace);
  EXPECT_EQ(traced(a), "HELLO, WORLD|hello, world|W|87|Wor|World|Hello|4|8|-1|Hello,World|5|Hi");
}

TEST_F(VmTest, SliceSpliceAndSubstrRanges) {
  // Negative starts count from the end; starts, ends and counts are cut to the sequence.
  Assembler a;
  auto call = [&](std::initializer_list<PushValue> args, const char* method, PushValue self) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) a.push({*it});
    a.push({static_cast<int32_t>(args.size()), self, method}).op(Op::CallMethod).op(Op::Trace);
  };
  // substr(-4, 2) of "abcdef" starts at 2 and gives "cd". A start of -40 is cut to 0 ("ab"), and a
  // count of 40 is cut to the end ("cdef"). A start of 40 and a count of -1 both give "".
  call({-4, 2}, "substr", "abcdef");
  call({-40, 2}, "substr", "abcdef");
  call({2, 40}, "substr", "abcdef");
  call({40}, "substr", "abcdef");
  call({3, -1}, "substr", "abcdef");
  // slice(-3) gives "def" and slice(1, -1) gives "bcde"; an end before the start gives "".
  call({-3}, "slice", "abcdef");
  call({1, -1}, "slice", "abcdef");
  call({4, 2}, "slice", "abcdef");
  // Each array case starts from a new [a..f] in register 0, so splice results do not carry over
  // between cases.
  auto fresh = [&] { a.push({"f", "e", "d", "c", "b", "a", 6}).op(Op::InitArray).store_register(0).op(Op::Pop); };
  auto on_array = [&](std::initializer_list<PushValue> args, const char* method) {
    // Traces the method's result, then the array as it is afterwards.
    call(args, method, Register{0});
    a.push({Register{0}}).op(Op::Trace);
  };
  fresh();
  // splice(-4, 2) removes c,d and leaves a,b,e,f. splice(1, 40, "x", "y") removes b to f and
  // inserts x,y. splice(-40) empties the array, and a count of -3 removes nothing before inserting
  // z. slice(-3, -1) gives d,e and leaves the array as it was.
  on_array({-4, 2}, "splice");
  fresh();
  on_array({1, 40, "x", "y"}, "splice");
  fresh();
  on_array({-40}, "splice");
  fresh();
  on_array({2, -3, "z"}, "splice");
  fresh();
  on_array({-3, -1}, "slice");
  EXPECT_EQ(traced(a), "cd|ab|cdef|||def|bcde||c,d|a,b,e,f|b,c,d,e,f|a,x,y|a,b,c,d,e,f|||a,b,z,c,d,e,f|d,e|a,b,c,d,e,f");
}

TEST_F(VmTest, SpliceAndSliceOfAnArrayShortenedByTheirArguments) {
  // The start's valueOf empties the array: the range is cut to what is left.
  Assembler a;
  // o = {}. Its valueOf is then set to a function that empties arr and returns 5.
  a.push({"o", 0}).op(Op::InitObject).op(Op::SetVariable);
  a.push({"o"}).op(Op::GetVariable).push({"valueOf"});
  auto g = a.define_function("", {});
  a.push({"arr"}).op(Op::GetVariable).push({"length", 0}).op(Op::SetMember);
  a.push({5}).op(Op::Return);
  a.end_function(g);
  a.op(Op::SetMember);
  for (const char* method : {"splice", "slice"}) {
    a.push({"arr", "f", "e", "d", "c", "b", "a", 6}).op(Op::InitArray).op(Op::SetVariable);
    // splice or slice converts o to a number, which runs valueOf. The start 5 is then checked
    // against the now empty array, so both the result and arr have length 0.
    a.push({"o"}).op(Op::GetVariable).push({1, "arr"}).op(Op::GetVariable).push({method}).op(Op::CallMethod);
    a.push({"length"}).op(Op::GetMember).op(Op::Trace);
    a.push({"arr"}).op(Op::GetVariable).push({"length"}).op(Op::GetMember).op(Op::Trace);
  }
  EXPECT_EQ(traced(a), "0|0|0|0");
}

TEST_F(VmTest, GlobalConversionFunctions) {
  Assembler a;
  // Pushes the single argument, the count 1 and the function name.
  auto call = [&](PushValue v, const char* fn) { a.push({v, 1, fn}).op(Op::CallFunction).op(Op::Trace); };
  // parseInt reads the leading 42 and ignores "abc", and reads "0x1f" as hex 31. parseFloat skips
  // leading spaces and stops at "xyz", giving -350. "abc" alone gives NaN for parseInt and true
  // for isNaN.
  call("42abc", "parseInt");
  call("0x1f", "parseInt");
  call("  -3.5e2xyz", "parseFloat");
  call("abc", "parseInt");
  call("abc", "isNaN");
  call(12, "String");
  call("  7 ", "Number");
  call("", "Boolean");
  // parseInt(255, 16) is called and its result dropped; the run must still succeed.
  a.push({16, 255, 2, "parseInt"}).op(Op::CallFunction).op(Op::Pop);
  // Number(255) is built from 255 with count 1. The leading 16 and 1 stay below it and become
  // toString's argument and count, giving "ff".
  a.push({16, 1, 255, 1, "Number"}).op(Op::CallFunction).push({"toString"}).op(Op::CallMethod).op(Op::Trace);
  EXPECT_EQ(traced(a), "42|31|-350|NaN|true|12|7|false|ff");
}

TEST_F(VmTest, MathFunctions) {
  Assembler a;
  // Same push pattern as the string calls, with the Math object as the receiver.
  auto math = [&](std::initializer_list<PushValue> args, const char* fn) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) a.push({*it});
    a.push({static_cast<int32_t>(args.size()), "Math"}).op(Op::GetVariable).push({fn}).op(Op::CallMethod).op(Op::Trace);
  };
  math({-2.5}, "abs");
  // round(2.5) is 3 and round(-2.5) is -2, so halves round upward; max with no arguments is
  // -Infinity.
  math({2.5}, "round");
  math({-2.5}, "round");
  math({2.1}, "ceil");
  math({-2.1}, "floor");
  math({1, 7, 3}, "max");
  math({1, 7, 3}, "min");
  math({}, "max");
  math({16}, "sqrt");
  // atan2(1, 1) is pi/4, printed to 15 significant digits as 0.785398163397448; pow(2, 10) is
  // 1024.
  math({1, 1}, "atan2");
  math({2, 10}, "pow");
  a.push({"Math"}).op(Op::GetVariable).push({"PI"}).op(Op::GetMember).op(Op::Trace);
  EXPECT_EQ(traced(a), "2.5|3|-2|3|-3|7|1|-Infinity|4|0.785398163397448|1024|3.14159265358979");
}

TEST_F(VmTest, RandomIsSeeded) {
  // Reseeding before each draw makes both calls produce the same four RandomNumber values and the
  // same Math.random comparison.
  auto draw = [&] {
    vm->set_random_seed(7);
    Assembler a;
    for (int i = 0; i < 4; ++i) a.push({100}).op(Op::RandomNumber).op(Op::Trace);
    // Math.random() < 1 is traced last, so the joined result must end with true.
    a.push({0, "Math"}).op(Op::GetVariable).push({"random"}).op(Op::CallMethod).push({1}).op(Op::Less2).op(Op::Trace);
    return traced(a);
  };
  const std::string first = draw();
  EXPECT_EQ(first, draw());
  EXPECT_TRUE(first.ends_with("|true")) << first;
}

// --- Date through the clock seam

TEST_F(VmTest, DateReadsTheClockInLocalTime) {
  clock->now = 1797436997250.0;  // 2026-12-16 16:03:17.250 UTC, a Wednesday
  clock->offset_minutes = 90;    // local = UTC + 1:30
  Assembler a;
  // new Date() reads clock->now, and local getters add the 90-minute offset. 16:03:17.250 UTC
  // therefore reads as hour 17 and minute 33, and getTimezoneOffset is -90, the offset negated.
  a.push({"d", 0, "Date"}).op(Op::NewObject).op(Op::SetVariable);
  for (const char* getter : {"getFullYear", "getYear", "getMonth", "getDate", "getDay", "getHours", "getMinutes",
                             "getSeconds", "getMilliseconds", "getTimezoneOffset", "getUTCHours", "getUTCMinutes",
                             "getTime"})
    a.push({0, "d"}).op(Op::GetVariable).push({getter}).op(Op::CallMethod).op(Op::Trace);
  a.push({"d"}).op(Op::GetVariable).op(Op::Trace);
  // getYear gives the full year less 1900, getMonth counts from 0 (11) and getDay from 0 (3 for
  // Wednesday). getUTCHours and getUTCMinutes ignore the offset and give 16 and 3.
  EXPECT_EQ(traced(a), "2026|126|11|16|3|17|33|17|250|-90|16|3|1797436997250|Wed Dec 16 17:33:17 GMT+0130 2026");
}

TEST_F(VmTest, DateLocalFieldsCrossMidnightAndBuildFromFields) {
  clock->now = 1798759800000.0;  // 2026-12-31 23:30 UTC
  clock->offset_minutes = 60;
  Assembler a;
  a.push({"d", 0, "Date"}).op(Op::NewObject).op(Op::SetVariable);
  // 23:30 UTC plus one hour is 00:30 local on the next day, so the local year, month, date and
  // weekday roll over while getUTCDate and getUTCDay stay on the 31st.
  for (const char* getter : {"getFullYear", "getMonth", "getDate", "getDay", "getUTCDate", "getUTCDay"})
    a.push({0, "d"}).op(Op::GetVariable).push({getter}).op(Op::CallMethod).op(Op::Trace);
  // new Date(2026, 0, 1, 12) is noon local: 11:00 UTC
  a.push({0, 12, 1, 0, 2026, 4, "Date"}).op(Op::NewObject).push({"getTime"}).op(Op::CallMethod).op(Op::Trace);
  // Date.UTC for the same day at hour 11 equals the noon-local time above, because the offset is
  // 60 minutes. On the line before, the leading 0 is the count that getTime pops once NewObject
  // has taken its four arguments.
  a.push({11, 1, 0, 2026, 4, "Date"}).op(Op::GetVariable).push({"UTC"}).op(Op::CallMethod).op(Op::Trace);
  a.push({"d"}).op(Op::GetVariable).store_register(0).op(Op::Pop);
  // Arguments are pushed last first, so this is setHours(5, 30) on d; the local getters then read
  // 5 and 30.
  a.push({30, 5, 2, Register{0}, "setHours"}).op(Op::CallMethod).op(Op::Pop);
  a.push({0, Register{0}, "getHours"}).op(Op::CallMethod).op(Op::Trace);
  a.push({0, Register{0}, "getMinutes"}).op(Op::CallMethod).op(Op::Trace);
  EXPECT_EQ(traced(a), "2027|0|1|5|31|4|1767265200000|1767265200000|5|30");
}

TEST_F(VmTest, GetTimeCountsFromTheVmsStart) {
  clock->monotonic = 1000;
  // The VM is made while monotonic is 1000, so GetTime counts from there: 3500.75 - 1000 =
  // 2500.75, traced as 2500.
  make(7);
  clock->monotonic = 3500.75;
  Assembler a;
  a.op(Op::GetTime).op(Op::Trace);
  EXPECT_EQ(traced(a), "2500");
}

// --- limits: the script stops, the VM goes on

TEST_F(VmTest, AnEndlessLoopIsStoppedByTheActionBudget) {
  Limits limits;
  limits.max_actions = 10000;
  make(7, limits);
  Assembler a;
  a.push({"n", 0}).op(Op::SetVariable);
  auto top = a.new_label();
  // n is incremented forever; only the action budget ends the loop.
  a.bind(top).push({"n", "n"}).op(Op::GetVariable).op(Op::Increment).op(Op::SetVariable).jump(top);
  auto r = run(a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "script stopped: it ran more than 10000 actions");
  EXPECT_EQ(r.error().limit, RunLimit::Instructions);
  Assembler b;
  // The stopped loop left n above 1000, so variables written before a stop persist on the VM.
  b.push({"n"}).op(Op::GetVariable).push({1000}).op(Op::Greater).op(Op::Trace);
  EXPECT_EQ(traced(b), "true");  // what it did stays done, and the next script runs
}

TEST_F(VmTest, AnEndlessLoopIsStoppedByTheTimeLimit) {
  Limits limits;
  limits.max_duration = std::chrono::milliseconds(15000);
  make(7, limits);
  // Because each read of the clock moves a second ahead, the 15000 ms limit is passed after a few
  // reads without the test waiting.
  clock->step_per_read = 1000;  // every read of the clock is a second later
  Assembler a;
  auto top = a.new_label();
  a.bind(top).jump(top);
  auto r = run(a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "script stopped: it ran longer than the execution limit of 15000 ms");
  EXPECT_EQ(r.error().limit, RunLimit::Time);
}

TEST_F(VmTest, DeepRecursionIsStopped) {
  Assembler a;
  auto f = a.define_function("f", {});
  // f calls itself with no base case, so the nesting limit of 200 stops it.
  a.push({0, "f"}).op(Op::CallFunction).op(Op::Return);
  a.end_function(f);
  a.push({0, "f"}).op(Op::CallFunction);
  auto r = run(a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "script stopped: calls nested deeper than 200");
  EXPECT_EQ(r.error().limit, RunLimit::Recursion);
  // Recursion through a conversion (valueOf calling itself) is bounded too.
  Assembler b;
  b.push({"o", 0}).op(Op::InitObject).op(Op::SetVariable);
  b.push({"o"}).op(Op::GetVariable).push({"valueOf"});
  auto g = b.define_function("", {});
  // valueOf returns this + 1, which converts this again through valueOf. The recursion comes from
  // conversion rather than an explicit call, and it meets the same limit.
  b.push({"this"}).op(Op::GetVariable).push({1}).op(Op::Add2).op(Op::Return);
  b.end_function(g);
  b.op(Op::SetMember);
  b.push({"o"}).op(Op::GetVariable).push({1}).op(Op::Add2).op(Op::Trace);
  r = run(b);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "script stopped: calls nested deeper than 200");
  EXPECT_EQ(r.error().limit, RunLimit::Recursion);
}

TEST_F(VmTest, DeepBlockNestingIsStopped) {
  Assembler a;
  // 65 with blocks, one more than the allowed 64, each using _global as its object; "inside" is
  // never traced because the limit is hit on the way in.
  std::vector<Assembler::Block> blocks(65);
  for (Assembler::Block& w : blocks) a.push({"_global"}).op(Op::GetVariable).with_begin(w);
  a.push({"inside"}).op(Op::Trace);
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) a.with_end(*it);
  auto r = run(a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "script stopped: blocks nested deeper than 64");
  EXPECT_EQ(r.error().limit, RunLimit::Recursion);
  EXPECT_TRUE(traces.empty());
}

TEST_F(VmTest, TheStackIsBounded) {
  Assembler a;
  auto top = a.new_label();
  // Pushes 1 forever without popping until the stack passes 8192 values, which is reported as a
  // Recursion limit.
  a.bind(top).push({1}).jump(top);
  auto r = run(a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "script stopped: more than 8192 values on the stack");
  EXPECT_EQ(r.error().limit, RunLimit::Recursion);
}

TEST_F(VmTest, StringGrowthIsBounded) {
  Assembler a;
  a.push({"s", "x"}).op(Op::SetVariable);
  auto top = a.new_label();
  // Each pass sets s = s + s, doubling its length, so the 1048576-byte string limit is passed
  // after about twenty passes.
  a.bind(top).push({"s", "s"}).op(Op::GetVariable).op(Op::PushDuplicate).op(Op::Add2).op(Op::SetVariable).jump(top);
  auto r = run(a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "script stopped: a string grew past 1048576 bytes");
  EXPECT_EQ(r.error().limit, RunLimit::Heap);
}

TEST_F(VmTest, KeptObjectsAreBoundedAndGarbageIsCollected) {
  Limits limits;
  // 1 << 20 = 1048576 bytes, the figure the heap error quotes.
  limits.max_heap_bytes = 1 << 20;
  make(7, limits);
  // Garbage: 10000 objects made and dropped, many times the limit in all.
  Assembler a;
  a.push({"i", 0}).op(Op::SetVariable);
  auto top = a.new_label(), done = a.new_label();
  // Loops while i < 10000. Each pass makes a new object and overwrites o, so every earlier one
  // becomes garbage.
  a.bind(top).push({"i"}).op(Op::GetVariable).push({10000}).op(Op::Less2).op(Op::Not).if_true(done);
  a.push({"o", "k", "a string", 1}).op(Op::InitObject).op(Op::SetVariable);
  a.push({"i", "i"}).op(Op::GetVariable).op(Op::Increment).op(Op::SetVariable).jump(top);
  a.bind(done);
  auto r = run(a);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // Fewer than 3000 live objects after 10000 were made shows that collection ran during the run.
  EXPECT_LT(vm->live_objects(), 3000u);
  // Kept: every object pushed onto an array that lives on.
  Assembler b;
  b.push({"keep", 0}).op(Op::InitArray).op(Op::SetVariable);
  auto loop = b.new_label();
  // Each pass pushes a new { k: "some text" } onto keep, so every object stays reachable and the
  // heap limit stops the run.
  b.bind(loop).push({"k", "some text", 1}).op(Op::InitObject).push({1, "keep"}).op(Op::GetVariable).push({"push"}).op(Op::CallMethod);
  b.op(Op::Pop).jump(loop);
  r = run(b);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "script stopped: it used more than 1048576 bytes");
  EXPECT_EQ(r.error().limit, RunLimit::Heap);
}

TEST_F(VmTest, CyclesAreFreedWhenNothingReachesThem) {
  // Collecting first means the baseline holds only objects that survive a collection.
  vm->collect();
  const std::size_t baseline = vm->live_objects();
  Assembler a;
  auto f = a.define_function("", {});
  // a and b are locals in the function's activation. They point at each other and a points at
  // itself, forming cycles.
  a.push({"a", 0}).op(Op::InitObject).op(Op::DefineLocal);
  a.push({"b", 0}).op(Op::InitObject).op(Op::DefineLocal);
  a.push({"a"}).op(Op::GetVariable).push({"other", "b"}).op(Op::GetVariable).op(Op::SetMember);
  a.push({"b"}).op(Op::GetVariable).push({"other", "a"}).op(Op::GetVariable).op(Op::SetMember);
  a.push({"a"}).op(Op::GetVariable).push({"self", "a"}).op(Op::GetVariable).op(Op::SetMember);
  a.end_function(f);
  // The function value is on the stack; pushing 0 and swapping puts the count 0 under it.
  // CallMethod with an undefined method name then calls the function object itself, and its result
  // is popped.
  a.push({0}).op(Op::StackSwap).push({clock_movie::Undefined{}}).op(Op::CallMethod).op(Op::Pop);
  ASSERT_TRUE(run(a).has_value());
  EXPECT_GE(vm->live_objects(), baseline + 4);  // the function, its prototype, its activation, a and b
  vm->collect();
  // After collect, the cycles, the activation and the function are gone, since nothing from root
  // reaches them.
  EXPECT_EQ(vm->live_objects(), baseline);
}

// --- malformed code

struct MalformedCase {
  const char* name;
  // Raw bytes passed to vm->run as they are, without the Assembler.
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty: the script runs to its end
};

class Malformed : public VmTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(Malformed, IsAClearErrorNeverACrash) {
  const MalformedCase& c = GetParam();
  // Runs the bytes with root as both root and target. An empty expected error means the run must
  // succeed; otherwise the message must match exactly.
  auto r = vm->run(c.bytes, root, root);
  if (c.error.empty()) {
    EXPECT_TRUE(r.has_value()) << r.error().message;
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.error);
  }
}

// Each named case pairs raw bytes with the exact message expected, or with an empty string when
// the run must finish. The messages name the action byte or the offset where the problem lies.
INSTANTIATE_TEST_SUITE_P(
    Vm, Malformed,
    ::testing::Values(
        MalformedCase{"empty", {}, ""},
        MalformedCase{"unknown_action_is_skipped", {0x01, 0x02, 0xF0, 0x01, 0x00, 0xAA, 0x00}, ""},
        MalformedCase{"no_end_action", {0x07}, ""},
        MalformedCase{"record_header_cut", {0x96, 0x05}, "script stopped: action 0x96 at offset 0 is cut short"},
        MalformedCase{"record_past_end", {0x96, 0x09, 0x00, 0x00, 'a'},
                      "script stopped: action 0x96 at offset 0 runs past the end of its action list"},
        MalformedCase{"push_string_without_end", {0x96, 0x02, 0x00, 0x00, 'a'},
                      "script stopped: action 0x96 at offset 0 is malformed"},
        MalformedCase{"push_unknown_type", {0x96, 0x01, 0x00, 0x0A}, "script stopped: action 0x96 at offset 0 is malformed"},
        MalformedCase{"push_double_cut", {0x96, 0x05, 0x00, 0x06, 1, 2, 3, 4}, "script stopped: action 0x96 at offset 0 is malformed"},
        MalformedCase{"jump_out", {0x99, 0x02, 0x00, 0x00, 0x10}, "script stopped: a branch at offset 5 leads outside its action list"},
        MalformedCase{"jump_back_out", {0x99, 0x02, 0x00, 0xF0, 0xFF}, "script stopped: a branch at offset 5 leads outside its action list"},
        MalformedCase{"jump_to_end", {0x99, 0x02, 0x00, 0x00, 0x00}, ""},
        MalformedCase{"jump_cut", {0x99, 0x01, 0x00, 0x00}, "script stopped: action 0x99 at offset 0 is malformed"},
        MalformedCase{"function_body_past_end", {0x9B, 0x05, 0x00, 'f', 0, 0, 0, 0x20, 0x00},
                      "script stopped: a function defined at offset 8 runs past the end of its action list"},
        MalformedCase{"constant_pool_short", {0x88, 0x03, 0x00, 0x05, 0x00, 'a'}, "script stopped: action 0x88 at offset 0 is malformed"},
        MalformedCase{"with_past_end", {0x94, 0x02, 0x00, 0x40, 0x00}, "script stopped: action 0x94 at offset 0 is malformed"},
        MalformedCase{"pops_from_empty_stack",
                      {0x0A, 0x47, 0x4E, 0x4F, 0x52, 0x3D, 0x40, 0x42, 0x43, 0x22, 0x23, 0x1C, 0x1D, 0x20, 0x55, 0x26}, ""},
        MalformedCase{"huge_counts", {0x96, 0x05, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0x7F, 0x42, 0x96, 0x05, 0x00, 0x07, 0xFF, 0xFF, 0xFF,
                                      0x7F, 0x43},
                      ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
