// The machine's bounds against hostile code: natives whose callbacks change what they work
// through, work that grows with a native's input, throws caught in their own handler, and
// strings that fill memory. The test clock stands still, so only the work limits stop a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/swf/avm2/tests/as3_movie.hpp"
#include "platform/swf/avm2/tests/hostile_programs.hpp"

namespace {

using namespace avm2_test;
using platform::swf::avm2::Limits;
using platform::swf::avm2::RunLimit;

std::vector<uint8_t> script_of(const hostile_as3::Program& program) {
  abc::File f;
  abc::Code c = method_code();
  std::vector<abc::Exception> exceptions;
  program(f, c, exceptions);
  c.op(Op::ReturnVoid);
  uint32_t init = f.method({});
  f.body(init, c, {.max_stack = 16, .local_count = 8, .max_scope_depth = 8, .exceptions = std::move(exceptions)});
  f.script(init, {});
  return f.bytes();
}

constexpr std::string_view kInstructionLimit = "The script ran too many instructions";

TEST(Avm2Bounds, CallbacksThatEmptyTheArrayLeaveTheNativeSound) {
  // Under the sanitizers a native that kept a reference or a length across the callback shows.
  struct Case {
    const char* name;
    hostile_as3::Program program;
    const char* length;  // a.length traced at the end
  };
  const Case cases[] = {
      // The sort's result is the snapshot it sorted, written over what the compare left.
      {"sort", hostile_as3::sort_compare_empties, "5"},
      {"join", hostile_as3::join_to_string_empties, "0"},
      {"indexOf", hostile_as3::position_empties("indexOf", true), "0"},
      {"lastIndexOf", hostile_as3::position_empties("lastIndexOf", true), "0"},
      {"slice", hostile_as3::position_empties("slice", false), "0"},
      {"splice", hostile_as3::position_empties("splice", false), "0"},
      {"forEach", hostile_as3::each_empties("forEach"), "0"},
      {"map", hostile_as3::each_empties("map"), "0"},
  };
  for (const Case& c : cases) {
    Machine run;
    auto loaded = run.vm.load(script_of(c.program));
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().message;
    EXPECT_THAT(run.lines, testing::ElementsAre(c.length)) << c.name;
  }
}

TEST(Avm2Bounds, SortOnWhoseKeyGetterEmptiesTheArray) {
  // class K { function get k() { a.length = 0; a.sort(); return 1 } }; a = [new K, new K, new K];
  // a.sortOn("k")
  abc::File f;
  abc::Code empty = method_code();
  empty.op(Op::ReturnVoid);
  abc::Code init = method_code();
  init.op(Op::GetLocal0).op(Op::ConstructSuper, 0).op(Op::ReturnVoid);
  abc::Code getter = method_code();
  hostile_as3::Scaffold g{f, getter};
  g.empty_shared();
  g.get_shared("a");
  getter.op(Op::CallPropVoid, g.q("sort"), 0).push_byte(1).op(Op::ReturnValue);
  uint32_t k = f.add_class({.name = g.q("K"),
                            .super_name = g.q("Object"),
                            .instance_init = add_method(f, init),
                            .instance_traits = {abc::Trait::method(g.q("k"), add_method(f, getter), abc::Trait::Kind::Getter)},
                            .class_init = add_method(f, empty)});
  abc::Code script = method_code();
  hostile_as3::Scaffold m{f, script};
  define_class(f, script, k, "K", {"Object"});
  for (int i = 0; i < 3; ++i) script.op(Op::FindPropStrict, m.q("K")).op(Op::ConstructProp, m.q("K"), 0);
  script.op(Op::NewArray, 3);
  m.set_shared("a");
  m.get_shared("a");
  m.push_string("k");
  script.op(Op::CallPropVoid, m.q("sortOn"), 1);
  m.trace_length();
  script.op(Op::ReturnVoid);
  f.script(add_method(f, script, {}, 8), {abc::Trait::class_(m.q("K"), k, 1)});

  Machine run;
  auto loaded = run.vm.load(f.bytes());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_THAT(run.lines, testing::ElementsAre("3"));
}

TEST(Avm2Bounds, NativesChargeTheirWorkSoEndlessLoopsReachTheInstructionLimit) {
  // Each turn of these loops is a few instructions whose native works through 400,000 elements or
  // half a megabyte; uncharged, a run of 5 million instructions would take hours.
  struct Case {
    const char* name;
    hostile_as3::Program program;
  };
  const Case cases[] = {
      {"shift and push", hostile_as3::move_all("shift", "push", 400000)},
      {"pop and unshift", hostile_as3::move_all("pop", "unshift", 400000)},
      {"splice at the front", hostile_as3::call_on_array("splice", {0, 1, 1}, 400000)},
      {"indexOf", hostile_as3::call_on_array("indexOf", {1}, 400000)},
      {"reverse", hostile_as3::call_on_array("reverse", {}, 400000)},
      {"join", hostile_as3::call_on_array("join", {}, 400000)},
      {"sort", hostile_as3::call_on_array("sort", {}, 100000)},
      {"split", hostile_as3::call_on_string("split", {","})},
      {"replace", hostile_as3::call_on_string("replace", {"y", "z"})},
      {"indexOf in a string", hostile_as3::call_on_string("indexOf", {"xxxxxxxxxxxxxxxxy"})},
      {"charAt", hostile_as3::call_on_string("charAt", {})},
      {"concatenation and equality", hostile_as3::long_string_operators},
      {"a throw caught in its own handler", hostile_as3::throw_in_own_handler},
  };
  Limits limits;
  limits.max_instructions = 5'000'000;
  for (const Case& c : cases) {
    Machine run(limits);
    auto loaded = run.vm.load(script_of(c.program));
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().message, kInstructionLimit) << c.name;
    EXPECT_EQ(loaded.error().limit, RunLimit::Instructions) << c.name;
  }
}

TEST(Avm2Bounds, EachDistinctStringCountsOnceAgainstTheHeap) {
  // 20,000 distinct strings of 512 KiB are 10 GB: the heap limit stops them long before.
  Machine distinct;
  auto loaded = distinct.vm.load(script_of(hostile_as3::strings_in_array(20000, true)));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "The script used more than 67108864 bytes of memory");
  EXPECT_EQ(loaded.error().limit, RunLimit::Heap);
  // One string of 512 KiB held 20,000 times is one string.
  Machine shared;
  loaded = shared.vm.load(script_of(hostile_as3::strings_in_array(20000, false)));
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_THAT(shared.lines, testing::ElementsAre("20000"));
}

TEST(Avm2Bounds, StringsKeptFromRunToRunStillCount) {
  // Each run keeps 50 more distinct strings of 512 KiB (25 MiB): the third passes the limit, though
  // the collector runs between them.
  Machine run;
  abc::File f;
  const uint32_t keep = f.qname("", "keep"), kept = f.qname("", "kept");
  // function keep() { for (i = 0; i < 50; i++) kept.push(s + Math.random()) }
  abc::Code body = method_code();
  hostile_as3::Scaffold k{f, body};
  k.long_string(19);
  body.op(Op::SetLocal1).push_byte(0).op(Op::SetLocal2);
  abc::Label top = body.new_label();
  body.bind(top);
  body.op(Op::GetLex, kept).op(Op::GetLocal1);
  body.op(Op::GetLex, f.qname("", "Math")).op(Op::CallProperty, f.qname("", "random"), 0).op(Op::Add);
  body.op(Op::CallPropVoid, f.qname("", "push"), 1);
  body.op(Op::IncLocalI, 2).op(Op::GetLocal2).push_byte(50).jump(Op::IfLt, top);
  body.op(Op::ReturnVoid);
  uint32_t keep_method = add_method(f, body, {}, 4);
  abc::Code script = method_code();
  script.op(Op::GetGlobalScope).op(Op::NewArray, 0).op(Op::InitProperty, kept);
  script.op(Op::GetGlobalScope).op(Op::NewFunction, keep_method).op(Op::InitProperty, keep);
  // A listener of enterFrame on a new EventDispatcher calls keep once a frame.
  script.op(Op::FindPropStrict, f.qname("", "EventDispatcher")).op(Op::ConstructProp, f.qname("", "EventDispatcher"), 0);
  script.op(Op::Dup).op(Op::GetGlobalScope).op(Op::Swap).op(Op::InitProperty, f.qname("", "d"));
  script.op(Op::PushString, f.string("enterFrame")).op(Op::GetLex, keep);
  script.op(Op::CallPropVoid, f.qname("", "addEventListener"), 2).op(Op::ReturnVoid);
  f.script(add_method(f, script, {}, 4), {abc::Trait::slot(kept), abc::Trait::slot(keep), abc::Trait::slot(f.qname("", "d"))});
  ASSERT_TRUE(run.vm.load(f.bytes()));
  EXPECT_TRUE(run.vm.broadcast("enterFrame"));
  EXPECT_TRUE(run.vm.broadcast("enterFrame"));
  auto third = run.vm.broadcast("enterFrame");
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message, "The script used more than 67108864 bytes of memory");
}

}  // namespace
