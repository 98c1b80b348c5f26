// Scripts that try to outgrow the machine: natives whose work grows with their input, memory made
// a piece at a time or copied in bulk, and callbacks that change what a native is working on.
#include <functional>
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

// object.method(args...), the result left on the stack; `object` is a variable path.
void call(Assembler& a, const char* object, const char* method, std::vector<PushValue> args = {}) {
  for (auto it = args.rbegin(); it != args.rend(); ++it) a.push({*it});
  a.push({static_cast<int32_t>(args.size())}).get_variable(object).push({method}).op(Op::CallMethod);
}
// The body `count` times, with the counter in variable `i`.
void repeat(Assembler& a, int count, const std::function<void()>& body) {
  a.push({"i", 0}).op(Op::SetVariable);
  auto top = a.new_label(), done = a.new_label();
  a.bind(top).get_variable("i").push({count}).op(Op::Less2).op(Op::Not).if_true(done);
  body();
  a.push({"i"}).get_variable("i").op(Op::Increment).op(Op::SetVariable).jump(top);
  a.bind(done);
}
// name = a string of 2^doublings copies of "x", made by doubling.
void long_string(Assembler& a, const char* name, int doublings) {
  a.push({name, "x"}).op(Op::SetVariable);
  for (int d = 0; d < doublings; ++d) a.push({name}).get_variable(name).op(Op::PushDuplicate).op(Op::Add2).op(Op::SetVariable);
}

class BoundsTest : public ::testing::Test {
 protected:
  Vm& make(Limits limits = {}) {
    vm = std::make_unique<Vm>(8, clock, limits);
    vm->set_trace_sink([this](std::string_view s) { traced += std::string(s) + " "; });
    return *vm;
  }
  std::expected<void, Error> run(Assembler& a) {
    code.push_back(a.finish());
    return vm->run(code.back(), root, root);
  }

  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
  std::unique_ptr<Vm> vm;
  FakeClip root;
  std::vector<std::vector<std::uint8_t>> code;
  std::string traced;
};

// A hundred calls of a native on a large input: a few thousand actions as instructions, far more
// as the work the native does, which is what stops the run.
struct WorkCase {
  const char* name;
  std::function<void(Assembler&)> setup;
  std::function<void(Assembler&)> step;
};

void big_array(Assembler& a) {
  a.push({"a", 200000, 1, "Array"}).op(Op::NewObject).op(Op::SetVariable);
}
void long_text(Assembler& a) { long_string(a, "s", 20); }  // 1 MiB

const WorkCase kWorkCases[] = {
    {"shift", big_array, [](Assembler& a) { call(a, "a", "shift"); a.op(Op::Pop); call(a, "a", "push", {1}); a.op(Op::Pop); }},
    {"unshift", big_array, [](Assembler& a) { call(a, "a", "unshift", {1}); a.op(Op::Pop); call(a, "a", "pop"); a.op(Op::Pop); }},
    {"splice", big_array, [](Assembler& a) { call(a, "a", "splice", {0, 1, 7}); a.op(Op::Pop); }},
    {"concat", big_array, [](Assembler& a) { call(a, "a", "concat"); a.op(Op::Pop); }},
    {"join", big_array, [](Assembler& a) { call(a, "a", "join"); a.op(Op::Pop); }},
    {"slice", big_array, [](Assembler& a) { call(a, "a", "slice"); a.op(Op::Pop); }},
    {"reverse", big_array, [](Assembler& a) { call(a, "a", "reverse"); a.op(Op::Pop); }},
    {"sort", big_array, [](Assembler& a) { call(a, "a", "sort"); a.op(Op::Pop); }},
    {"grow_by_length", [](Assembler&) {}, [](Assembler& a) {
       a.push({"a", 0}).op(Op::InitArray).op(Op::SetVariable);
       a.get_variable("a").push({"length", 200000}).op(Op::SetMember);
     }},
    {"index_of", long_text, [](Assembler& a) { call(a, "s", "indexOf", {"y"}); a.op(Op::Pop); }},
    {"last_index_of", long_text, [](Assembler& a) { call(a, "s", "lastIndexOf", {"y"}); a.op(Op::Pop); }},
    {"split", long_text, [](Assembler& a) { call(a, "s", "split", {"y"}); a.op(Op::Pop); }},
    {"substring", long_text, [](Assembler& a) { call(a, "s", "substring", {1}); a.op(Op::Pop); }},
    {"to_upper_case", long_text, [](Assembler& a) { call(a, "s", "toUpperCase"); a.op(Op::Pop); }},
    {"concatenation", [](Assembler& a) { long_string(a, "s", 19); },
     [](Assembler& a) { a.get_variable("s").get_variable("s").op(Op::Add2).op(Op::Pop); }},
    {"comparison", long_text, [](Assembler& a) { a.get_variable("s").get_variable("s").op(Op::Equals2).op(Op::Pop); }},
};

class NativeWork : public BoundsTest, public ::testing::WithParamInterface<WorkCase> {};

TEST_P(NativeWork, IsChargedToTheActionBudget) {
  Limits limits;
  limits.max_actions = 2'000'000;
  make(limits);
  Assembler a;
  GetParam().setup(a);
  repeat(a, 100, [&] { GetParam().step(a); });
  a.push({"done"}).op(Op::Trace);
  auto r = run(a);
  ASSERT_FALSE(r.has_value()) << "the loop ended within the budget";
  EXPECT_EQ(r.error().message, "script stopped: it ran more than 2000000 actions");
  EXPECT_EQ(r.error().limit, RunLimit::Instructions);
  EXPECT_EQ(traced, "");
}

INSTANTIATE_TEST_SUITE_P(Avm1, NativeWork, ::testing::ValuesIn(kWorkCases),
                         [](const ::testing::TestParamInfo<WorkCase>& info) { return std::string(info.param.name); });

TEST_F(BoundsTest, TheSameNativesOnSmallInputsStayWithinAModestBudget) {
  Limits limits;
  limits.max_actions = 1'000'000;
  make(limits);
  Assembler a;
  a.push({"a", 100, 1, "Array"}).op(Op::NewObject).op(Op::SetVariable);
  long_string(a, "s", 7);
  repeat(a, 100, [&] {
    for (const auto& c : kWorkCases)
      if (std::string_view(c.name) != "grow_by_length") c.step(a);
  });
  a.push({"done"}).op(Op::Trace);
  auto r = run(a);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(traced, "done ");
}

// Texts found in others, the long needles through the linear search: each as a plain search finds it.
TEST_F(BoundsTest, LongNeedlesAreFoundWhereAPlainSearchFindsThem) {
  make();
  const std::string run_of_a(300, 'a');
  const std::string needle = std::string(40, 'a') + "b";
  const std::string hay = run_of_a + "b" + run_of_a + "b" + run_of_a;
  const std::string pattern(20, 'c');
  const std::string periodic = "abcabcabcabcabcabcabcabcabcabcabcabc";
  struct Find {
    std::string hay, needle;
    int from;
  };
  const Find finds[] = {{hay, needle, 0},       {hay, needle, 300},   {hay, needle, 500}, {hay, needle, 1000},
                        {run_of_a, needle, 0},  {hay, pattern, 0},    {periodic + "abcd", periodic.substr(3) + "abcd", 0},
                        {periodic, periodic, 0}, {periodic, periodic.substr(0, 18), 4}};
  Assembler a;
  std::string expected;
  for (const Find& f : finds) {
    a.push({f.from, f.needle, 2, f.hay, "indexOf"}).op(Op::CallMethod).op(Op::Trace);
    a.push({f.from, f.needle, 2, f.hay, "lastIndexOf"}).op(Op::CallMethod).op(Op::Trace);
    const std::size_t first = f.hay.find(f.needle, static_cast<std::size_t>(f.from));
    const std::size_t last = f.hay.rfind(f.needle, static_cast<std::size_t>(f.from));
    expected += (first == std::string::npos ? "-1" : std::to_string(first)) + " ";
    expected += (last == std::string::npos ? "-1" : std::to_string(last)) + " ";
  }
  // Split on a long separator.
  a.push({"-", 1, needle, 1, hay, "split"}).op(Op::CallMethod).push({"join"}).op(Op::CallMethod);
  a.push({"length"}).op(Op::GetMember).op(Op::Trace);
  expected += std::to_string(run_of_a.size() * 3 - 2 * 40 + 2) + " ";
  auto r = run(a);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(traced, expected);
}

// --- memory

TEST_F(BoundsTest, StringsKeptOrCopiedInBulkStopAtTheHeapLimit) {
  struct Case {
    const char* name;
    std::function<void(Assembler&)> grow;
  };
  const Case cases[] = {
      // 20000 distinct strings of 512 KiB pushed into one array: 10 GB if nothing counted them.
      {"distinct strings", [](Assembler& a) {
         repeat(a, 20000, [&] {
           a.get_variable("s").get_variable("i").op(Op::Add2).push({1}).get_variable("keep").push({"push"}).op(Op::CallMethod).op(Op::Pop);
         });
       }},
      // One string pushed again and again: each element holds a copy.
      {"one string again", [](Assembler& a) {
         repeat(a, 20000, [&] { a.get_variable("s").push({1}).get_variable("keep").push({"push"}).op(Op::CallMethod).op(Op::Pop); });
       }},
      // An array that holds the string, doubled by concat 40 times: each copy is made in one native.
      {"concat doubling", [](Assembler& a) {
         a.get_variable("s").push({1}).get_variable("keep").push({"push"}).op(Op::CallMethod).op(Op::Pop);
         repeat(a, 40, [&] {
           a.push({"keep"}).get_variable("keep").push({1}).get_variable("keep").push({"concat"}).op(Op::CallMethod).op(Op::SetVariable);
         });
       }},
      // Timers that hold the string as an argument.
      {"timer arguments", [](Assembler& a) {
         auto f = a.define_function("f", {});
         a.end_function(f);
         repeat(a, 5000, [&] {
           a.get_variable("s").push({100000}).get_variable("f").push({3, "setTimeout"}).op(Op::CallFunction).op(Op::Pop);
         });
       }},
  };
  for (const Case& c : cases) {
    make();
    Assembler a;
    long_string(a, "s", 19);  // 512 KiB
    a.push({"keep", 0}).op(Op::InitArray).op(Op::SetVariable);
    c.grow(a);
    a.push({"done"}).op(Op::Trace);
    auto r = run(a);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message, "script stopped: it used more than 67108864 bytes") << c.name;
    EXPECT_EQ(r.error().limit, RunLimit::Heap) << c.name;
    EXPECT_EQ(traced, "") << c.name;
  }
}

// --- callbacks that change what a native works on

TEST_F(BoundsTest, ACompareFunctionThatEmptiesAndSortsTheArrayLeavesASoundResult) {
  make();
  // a = [3, 1, 2]; a.sort(function (x, y) { a.length = 0; a.sort(); return x - y; })
  Assembler a;
  a.push({"a", 2, 1, 3, 3}).op(Op::InitArray).op(Op::SetVariable);
  auto f = a.define_function("", {"x", "y"});
  a.get_variable("a").push({"length", 0}).op(Op::SetMember);
  call(a, "a", "sort");
  a.op(Op::Pop);
  a.get_variable("x").get_variable("y").op(Op::Subtract).op(Op::Return);
  a.end_function(f);
  a.push({1}).get_variable("a").push({"sort"}).op(Op::CallMethod).op(Op::Pop);
  a.get_variable("a").op(Op::Trace);
  // join over elements whose toString empties the array
  a.push({"o", 0}).op(Op::InitObject).op(Op::SetVariable);
  a.get_variable("o").push({"toString"});
  auto g = a.define_function("", {});
  a.get_variable("a").push({"length", 0}).op(Op::SetMember);
  a.push({"o"}).op(Op::Return);
  a.end_function(g);
  a.op(Op::SetMember);
  a.push({"a"}).get_variable("o").get_variable("o").push({2}).op(Op::InitArray).op(Op::SetVariable);
  call(a, "a", "join", {"+"});
  a.op(Op::Trace);
  a.get_variable("a").push({"length"}).op(Op::GetMember).op(Op::Trace);
  auto r = run(a);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(traced, "1,2,3 o+o 0 ");
}

}  // namespace
