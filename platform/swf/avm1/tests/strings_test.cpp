// Text functions on characters (UTF-8 from SWF 6 on), the substring action's range and Date's
// undefined arguments.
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
using clock_movie::Undefined;

// "héllo€": six characters in nine bytes.
const std::string kText = "h\xC3\xA9llo\xE2\x82\xAC";

// Runs the code once on a fresh VM and root at the given SWF version, and returns every trace
// joined by "|" in order. A failed run is reported, but the traces gathered before it are still
// returned.
std::string run_traced(std::uint8_t version, Assembler& a, std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>()) {
  Vm vm(version, clock);
  std::string out;
  vm.set_trace_sink([&](std::string_view s) { out += (out.empty() ? "" : "|") + std::string(s); });
  FakeClip root;
  const std::vector<std::uint8_t> code = a.finish();
  auto r = vm.run(code, root, root);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return out;
}

// One call kText.method(args) and its expected trace. The version defaults to 7, where strings
// count UTF-8 characters.
struct MethodCase {
  const char* method;
  std::vector<PushValue> args;
  std::string expected;
  std::uint8_t version = 7;
};

class StringMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(StringMethods, CountCharacters) {
  const MethodCase& c = GetParam();
  Assembler a;
  // Arguments go in reverse so the first sits just under the count. The receiver and method name
  // then go on top, the order CallMethod pops them.
  for (auto it = c.args.rbegin(); it != c.args.rend(); ++it) a.push({*it});
  a.push({static_cast<int32_t>(c.args.size()), kText, c.method}).op(Op::CallMethod).op(Op::Trace);
  EXPECT_EQ(run_traced(c.version, a), c.expected);
}

// At version 7 indexes count characters, so indexOf("l") gives 2. At version 5 each byte is a
// character, and the same search gives 3 because the second character takes two bytes.
INSTANTIATE_TEST_SUITE_P(
    Utf8, StringMethods,
    ::testing::Values(MethodCase{"charAt", {1}, "\xC3\xA9"}, MethodCase{"charCodeAt", {5}, "8364"},
                      MethodCase{"charCodeAt", {1}, "233"}, MethodCase{"substr", {1, 2}, "\xC3\xA9l"},
                      MethodCase{"substring", {5}, "\xE2\x82\xAC"}, MethodCase{"slice", {-2}, "o\xE2\x82\xAC"},
                      MethodCase{"indexOf", {"l"}, "2"}, MethodCase{"indexOf", {"l", 3}, "3"},
                      MethodCase{"lastIndexOf", {"l"}, "3"}, MethodCase{"lastIndexOf", {"\xC3\xA9", 0}, "-1"},
                      MethodCase{"toUpperCase", {}, "H\xC3\xA9LLO\xE2\x82\xAC"},
                      // Below SWF 6 every byte is a character.
                      MethodCase{"charCodeAt", {1}, "195", 5}, MethodCase{"indexOf", {"l"}, "3", 5}));

// At version 7, length, StringLength and split("") all give 6. At version 5, length and
// StringLength count bytes (9), while MbStringLength still counts characters (6).
TEST(Strings, LengthsSplitsAndCharacterCodesCountCharactersFromVersion6) {
  Assembler a;
  a.push({kText, "length"}).op(Op::GetMember).op(Op::Trace);
  a.push({kText}).op(Op::StringLength).op(Op::Trace);
  a.push({kText}).op(Op::MbStringLength).op(Op::Trace);
  a.push({"", 1, kText, "split"}).op(Op::CallMethod).push({"length"}).op(Op::GetMember).op(Op::Trace);
  // StringExtract pops count 1, then index 6, so it takes the sixth and last character.
  a.push({kText, 6, 1}).op(Op::StringExtract).op(Op::Trace);
  a.push({"\xE2\x82\xAC"}).op(Op::CharToAscii).op(Op::Trace);
  a.push({8364}).op(Op::AsciiToChar).op(Op::Trace);
  // Pushed in reverse, so 233 is the first argument and 8364 the second, which is the order they
  // appear in the trace.
  a.push({8364, 233, 2, "String"}).op(Op::GetVariable).push({"fromCharCode"}).op(Op::CallMethod).op(Op::Trace);
  const std::string v7 = run_traced(7, a);
  EXPECT_EQ(v7, "6|6|6|6|\xE2\x82\xAC|8364|\xE2\x82\xAC|\xC3\xA9\xE2\x82\xAC");

  Assembler b;
  b.push({kText, "length"}).op(Op::GetMember).op(Op::Trace);
  b.push({kText}).op(Op::StringLength).op(Op::Trace);
  b.push({kText}).op(Op::MbStringLength).op(Op::Trace);
  EXPECT_EQ(run_traced(5, b), "9|9|6");
}

TEST(Strings, MalformedUtf8CountsEachStrayByteAsACharacter) {
  Assembler a;
  const std::string stray = "a\xC3" "b\xE2\x82";  // a cut sequence, then one cut at the end
  a.push({stray, "length"}).op(Op::GetMember).op(Op::Trace);
  // The length counts "a", the lone lead byte, "b" and each of the two cut bytes: 5. substr(1,1)
  // takes the lone byte, and CharToAscii gives its byte value 195.
  a.push({1, 1, stray, "substr"}).op(Op::CallMethod).op(Op::CharToAscii).op(Op::Trace);
  EXPECT_EQ(run_traced(7, a), "5|195");
}

struct ExtractCase {
  PushValue index, count;
  std::string expected;
};

class SubstringAction : public ::testing::TestWithParam<ExtractCase> {};

// substring(text, index, count) counts from 1 and reaches the last character.
TEST_P(SubstringAction, TakesItsRangeAsAPlayerDoes) {
  const ExtractCase& c = GetParam();
  Assembler a;
  // StringExtract pops count, then index, then the string, so they are pushed in that reverse
  // order.
  a.push({"abcde"}).push({c.index}).push({c.count}).op(Op::StringExtract).op(Op::Trace);
  EXPECT_EQ(run_traced(7, a), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Vm, SubstringAction,
    ::testing::Values(ExtractCase{5, 1, "e"}, ExtractCase{4, 2, "de"}, ExtractCase{0, 2, "ab"},
                      ExtractCase{-1, 2, "ab"}, ExtractCase{6, 1, ""}, ExtractCase{2, -1, "bcde"},
                      ExtractCase{4, 9, "de"}, ExtractCase{1.5, 2.0, "ab"}));

TEST(Strings, ADateFromUndefinedArgumentsIsNowOrEndsItsArgumentsThere) {
  auto clock = std::make_shared<FixedClock>();
  clock->now = 1.7e12;
  Assembler a;
  auto trace_time = [&](std::vector<PushValue> args) {
    a.push({0});
    for (auto it = args.rbegin(); it != args.rend(); ++it) a.push({*it});
    // The 0 pushed first becomes getTime's argument count. It waits under the Date arguments,
    // their count and the class name until NewObject leaves the new date on top of it.
    a.push({static_cast<int32_t>(args.size()), "Date"}).op(Op::NewObject).push({"getTime"}).op(Op::CallMethod).op(Op::Trace);
  };
  trace_time({Undefined{}});
  trace_time({Undefined{}, 5});
  trace_time({2020, Undefined{}});
  trace_time({1970, 1, Undefined{}});
  trace_time({clock_movie::Null{}});
  // A leading undefined gives the clock's now, even when followed by 5. Undefined after 2020 ends
  // the arguments, leaving 2020 read as a time value. Undefined after 1970, 1 ends them at the
  // day, which defaults to 1, giving month 1 of 1970: 31 × 86400000 = 2678400000 with a zero
  // offset. Null gives NaN.
  EXPECT_EQ(run_traced(7, a, clock), "1700000000000|1700000000000|2020|2678400000|NaN");
}

}  // namespace
