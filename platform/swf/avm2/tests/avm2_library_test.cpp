// The ActionScript 3 machine's core classes as clock movies use them: Date, the timeouts and
// intervals of flash.utils, and the conversions and methods of the top-level classes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/swf/avm2/tests/as3_movie.hpp"

namespace {

using namespace avm2_test;

using Build = std::function<void(abc::File&, abc::Code&)>;

// A script that leaves one value on the stack, traced.
std::vector<uint8_t> traced(const Build& value) {
  abc::File f;
  abc::Code c = method_code();
  value(f, c);
  trace_top(f, c);
  c.op(Op::ReturnVoid);
  uint32_t init = f.method({});
  // Four locals leave room for in_local, which keeps its value in local 1.
  f.body(init, c, {.max_stack = 16, .local_count = 4, .max_scope_depth = 8});
  f.script(init, {});
  return f.bytes();
}

// Pieces of code that push values.
Build num(double v) {
  return [v](abc::File& f, abc::Code& c) { c.op(Op::PushDouble, f.number(v)); };
}
Build str(std::string s) {
  return [s](abc::File& f, abc::Code& c) { c.op(Op::PushString, f.string(s)); };
}
// new Name(args...)
Build make(std::string name, std::vector<Build> args = {}) {
  // FindPropStrict pushes the object that defines name as the receiver; ConstructProp then pops it
  // along with exactly args.size() arguments pushed in order.
  return [=](abc::File& f, abc::Code& c) {
    c.op(Op::FindPropStrict, f.qname("", name));
    for (const auto& a : args) a(f, c);
    c.op(Op::ConstructProp, f.qname("", name), static_cast<uint32_t>(args.size()));
  };
}
// on.method(args...)
Build call(Build on, std::string method, std::vector<Build> args = {}) {
  // The receiver is built first and the arguments after it, matching the stack order CallProperty
  // pops.
  return [=](abc::File& f, abc::Code& c) {
    on(f, c);
    for (const auto& a : args) a(f, c);
    c.op(Op::CallProperty, f.qname("", method), static_cast<uint32_t>(args.size()));
  };
}
// on.property
Build get(Build on, std::string property) {
  return [=](abc::File& f, abc::Code& c) {
    on(f, c);
    c.op(Op::GetProperty, f.qname("", property));
  };
}
// A top-level name (Math, Date...).
Build lex(std::string name) {
  return [=](abc::File& f, abc::Code& c) { c.op(Op::GetLex, f.qname("", name)); };
}
// Runs `first` for its effect on local 1, which `then` can read.
Build in_local(Build value, std::vector<Build> effects, Build result) {
  // SetLocal1 consumes the value; each effect's return is popped so that only result's value is
  // left for trace_top.
  return [=](abc::File& f, abc::Code& c) {
    value(f, c);
    c.op(Op::SetLocal1);
    for (const auto& e : effects) {
      e(f, c);
      c.op(Op::Pop);
    }
    result(f, c);
  };
}
Build local1() {
  return [](abc::File&, abc::Code& c) { c.op(Op::GetLocal1); };
}
Build plus(Build a, std::string sep, Build b) {
  // Adding the string sep first makes both Adds concatenations, so 11 and 250 become "11:250"
  // rather than a sum.
  return [=](abc::File& f, abc::Code& c) {
    a(f, c);
    c.op(Op::PushString, f.string(sep)).op(Op::Add);
    b(f, c);
    c.op(Op::Add);
  };
}

// [a, b, ...]
Build arr(std::vector<Build> items) {
  return [=](abc::File& f, abc::Code& c) {
    for (const auto& i : items) i(f, c);
    c.op(Op::NewArray, static_cast<uint32_t>(items.size()));
  };
}
// function (a, b) { <body> }, whose body reads its arguments as locals 1 and 2.
Build fn(std::function<void(abc::File&, abc::Code&)> body) {
  // The body's value is left on the stack for ReturnValue; the body sees the callback's arguments
  // as locals 1 and 2 in a frame of four locals.
  return [=](abc::File& f, abc::Code& c) {
    abc::Code code;
    body(f, code);
    code.op(Op::ReturnValue);
    uint32_t m = f.method({.param_types = {0, 0}, .flags = 0x08, .optional = {abc::Constant{}, abc::Constant{}}});
    f.body(m, code, {.max_stack = 8, .local_count = 4, .max_scope_depth = 4});
    c.op(Op::NewFunction, m);
  };
}
Build sorted(Build array, std::vector<Build> args) {
  // Joining the returned array turns the sort's result into text for comparison.
  return call(call(array, "sort", std::move(args)), "join", {});
}
Build array_constant(const char* name) { return get(lex("Array"), name); }

struct Case {
  Build value;
  const char* expected;
};

void expect_all(const std::vector<Case>& cases, const std::function<void(TestClock&)>& set_clock = {}) {
  // Each case runs in a fresh Machine, so no case sees another's globals or output, and the clock
  // is set before the script loads.
  for (size_t n = 0; n < cases.size(); ++n) {
    Machine run;
    if (set_clock) set_clock(*run.clock);
    auto loaded = run.vm.load(traced(cases[n].value));
    ASSERT_TRUE(loaded) << "case " << n << ": " << loaded.error().message;
    EXPECT_THAT(run.lines, testing::ElementsAre(cases[n].expected)) << "case " << n;
  }
}

TEST(Avm2Library, DatesReadChangeAndWriteTheirLocalTime) {
  // 2026-12-16 16:03:17.250 UTC, a Wednesday; local time is five hours behind.
  auto clock = [](TestClock& c) {
    // The same instant as the comment above, in milliseconds since 1970; offset -300 makes local
    // time UTC minus five hours.
    c.now = 1797436997250.0;
    c.offset_minutes = -300;
  };
  // make("Date") with no arguments builds a new Date from the test clock in every case that uses
  // it.
  Build now = make("Date");
  // setHours(25) on Dec 16 rolls to Dec 17 at 1 AM ("17 1"); setMinutes(-5, 7) at 11:03 borrows an
  // hour, giving 10:55:07; month 13 of 2026 is February 2027.
  std::vector<Case> cases = {
      {call(now, "toString"), "Wed Dec 16 11:03:17 GMT-0500 2026"},
      {call(now, "toUTCString"), "Wed Dec 16 16:03:17 2026 UTC"},
      {call(now, "toLocaleTimeString"), "11:03:17 AM"},
      {call(make("Date", {num(2026), num(0), num(1), num(15)}), "toLocaleTimeString"), "15:00:00 PM"},
      {call(now, "toLocaleString"), "Wed Dec 16 2026 11:03:17 AM"},
      {plus(get(now, "hours"), ":", get(now, "milliseconds")), "11:250"},
      // Setters carry over into the next field and give the new time.
      {in_local(now, {call(local1(), "setHours", {num(25)})}, plus(get(local1(), "date"), " ", get(local1(), "hours"))),
       "17 1"},
      {in_local(now, {call(local1(), "setMinutes", {num(-5), num(7)})}, call(local1(), "toTimeString")),
       "10:55:07 GMT-0500"},
      {in_local(now, {call(local1(), "setUTCSeconds", {num(0)})}, get(local1(), "secondsUTC")), "0"},
      {in_local(now, {call(local1(), "setTime", {num(0)})}, call(local1(), "getUTCFullYear")), "1970"},
      {call(now, "setMonth", {num(NAN)}), "NaN"},
      {in_local(now, {call(local1(), "setDate", {str("x")})}, call(local1(), "toString")), "Invalid Date"},
      // Fields past their range roll over; years 0 to 99 are 1900 on.
      {call(make("Date", {num(2026), num(13), num(1)}), "toDateString"), "Mon Feb 1 2027"},
      {get(make("Date", {num(99), num(0)}), "fullYear"), "1999"},
      {call(lex("Date"), "UTC", {num(2026), num(0), num(1)}), "1767225600000"},
      // Text the player writes reads back.
      {call(make("Date", {str("Thu Dec 17 10:08:33 GMT+0100 2026")}), "getTime"), "1797498513000"},
      {call(lex("Date"), "parse", {str("12/17/2026 4:08:33 PM")}), "1797541713000"},
      {call(lex("Date"), "parse", {str("soon")}), "NaN"},
      {call(make("Date", {num(8.64e15 + 1)}), "getTime"), "NaN"},
  };
  expect_all(cases, clock);
}

// var d = new Dictionary(), a = {}, b = {}; d[a] = "A"; d[b] = "B"; d["a"] = "text";
// trace(d[a], d[b], d["a"], a in d, {} in d, getQualifiedClassName(d));
// var n = 0; for (var k in d) { n++; delete d[k]; } trace(n); n = 0; for (k in d) n++; trace(n)
TEST(Avm2Library, ADictionaryKeysObjectsByIdentityAndALoopMayDeleteAsItGoes) {
  abc::File f;
  abc::Code c = method_code();
  // A runtime multiname takes its name from the stack, so the object a itself, not its text, is
  // the key.
  const uint32_t dyn = f.multiname_l(f.ns_set({f.ns(abc::kPackageNs, "")}));
  // locals: 1 d, 2 a, 3 b, 4 n, 5 loop object, 6 loop index
  c.op(Op::FindPropStrict, f.qname("flash.utils", "Dictionary")).op(Op::ConstructProp, f.qname("flash.utils", "Dictionary"), 0);
  c.op(Op::SetLocal1).op(Op::NewObject, 0).op(Op::SetLocal2).op(Op::NewObject, 0).op(Op::SetLocal3);
  c.op(Op::GetLocal1).op(Op::GetLocal2).op(Op::PushString, f.string("A")).op(Op::SetProperty, dyn);
  c.op(Op::GetLocal1).op(Op::GetLocal3).op(Op::PushString, f.string("B")).op(Op::SetProperty, dyn);
  c.op(Op::GetLocal1).op(Op::PushString, f.string("a")).op(Op::PushString, f.string("text")).op(Op::SetProperty, dyn);
  c.op(Op::FindPropStrict, f.qname("", "trace"));
  c.op(Op::GetLocal1).op(Op::GetLocal2).op(Op::GetProperty, dyn);
  c.op(Op::GetLocal1).op(Op::GetLocal3).op(Op::GetProperty, dyn);
  c.op(Op::GetLocal1).op(Op::PushString, f.string("a")).op(Op::GetProperty, dyn);
  // a in d is true, while a fresh {} is false because keys match by identity, not by content.
  c.op(Op::GetLocal2).op(Op::GetLocal1).op(Op::In);
  c.op(Op::NewObject, 0).op(Op::GetLocal1).op(Op::In);
  c.op(Op::FindPropStrict, f.qname("flash.utils", "getQualifiedClassName")).op(Op::GetLocal1);
  c.op(Op::CallProperty, f.qname("flash.utils", "getQualifiedClassName"), 1);
  c.op(Op::CallPropVoid, f.qname("", "trace"), 6);
  for (bool deleting : {true, false}) {
    c.push_byte(0).op(Op::SetLocal, 4);
    auto loop = c.new_label(), test = c.new_label();
    // Local 5 starts as d and index 6 as 0, and control jumps to the test first so an empty
    // dictionary runs the body zero times.
    c.push_byte(0).op(Op::SetLocal, 6).op(Op::GetLocal1).op(Op::SetLocal, 5).jump(Op::Jump, test);
    c.bind(loop).op(Op::IncLocalI, 4);
    if (deleting) {
      // NextName reads the key at the current index and DeleteProperty removes it; its boolean
      // result is popped. All three keys are still counted, and the second pass counts 0.
      c.op(Op::GetLocal1).op(Op::GetLocal, 5).op(Op::GetLocal, 6).op(Op::NextName).op(Op::DeleteProperty, dyn).op(Op::Pop);
    }
    // HasNext2 advances both local 5 and local 6 and pushes whether another key exists.
    c.bind(test).op(Op::HasNext2, 5, 6).jump(Op::IfTrue, loop);
    c.op(Op::GetLocal, 4);
    trace_top(f, c);
  }
  c.op(Op::ReturnVoid);
  uint32_t init = f.method({});
  f.body(init, c, {.max_stack = 16, .local_count = 8, .max_scope_depth = 8});
  f.script(init, {});
  Machine run;
  auto loaded = run.vm.load(f.bytes());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_THAT(run.lines, testing::ElementsAre("A B text true false flash.utils::Dictionary", "3", "0"));
}

Build ints(std::vector<int> v) {
  std::vector<Build> items;
  for (int i : v) items.push_back(num(i));
  return arr(items);
}

TEST(Avm2Library, ArraysSortAndCallAFunctionForEachElement) {
  // Returns b - a, a positive value when the second is larger, so the order is descending.
  auto descending = fn([](abc::File&, abc::Code& c) { c.op(Op::GetLocal2).op(Op::GetLocal1).op(Op::Subtract); });
  auto always_after = fn([](abc::File&, abc::Code& c) { c.push_byte(1); });
  auto twice = fn([](abc::File&, abc::Code& c) { c.op(Op::GetLocal1).push_byte(2).op(Op::Multiply); });
  auto above_one = fn([](abc::File&, abc::Code& c) { c.op(Op::GetLocal1).push_byte(1).op(Op::GreaterThan); });
  // Array.NUMERIC and Array.DESCENDING are combined with BitOr into one options argument.
  auto numeric_descending = [&](abc::File& f, abc::Code& c) {
    array_constant("NUMERIC")(f, c);
    array_constant("DESCENDING")(f, c);
    c.op(Op::BitOr);
  };
  Build hours = [](abc::File& f, abc::Code& c) {
    // Pushes {h: 3}, {h: 1}, {h: 2}; sortOn("h", NUMERIC) then puts the object with h 1 first.
    for (int h : {3, 1, 2}) c.op(Op::PushString, f.string("h")).push_byte(static_cast<int8_t>(h)).op(Op::NewObject, 1);
    c.op(Op::NewArray, 3);
  };
  // RETURNINDEXEDARRAY on [30, 10, 20] gives the indices 1,2,0; UNIQUESORT on [1, 2, 1] finds a
  // duplicate and returns 0; indexOf(2, 1) on [2, 1, 2] is 2 and lastIndexOf(2, 1) is 0;
  // indexOf("2") is -1 because the match is strict.
  std::vector<Case> cases = {
      // By text unless asked otherwise; undefined goes last.
      {sorted(arr({num(10), lex("undefined"), num(9), num(1)}), {}), "1,10,9,"},
      {sorted(ints({10, 9, 1}), {array_constant("NUMERIC")}), "1,9,10"},
      {sorted(ints({10, 9, 1, 100}), {numeric_descending}), "100,10,9,1"},
      {sorted(arr({str("b"), str("A"), str("a")}), {array_constant("CASEINSENSITIVE")}), "A,a,b"},
      {call(ints({30, 10, 20}), "sort", {array_constant("RETURNINDEXEDARRAY")}), "1,2,0"},
      {call(ints({1, 2, 1}), "sort", {array_constant("UNIQUESORT")}), "0"},
      {sorted(ints({3, 1, 2}), {descending}), "3,2,1"},
      // A compare function that contradicts itself still leaves every element there.
      {get(call(ints({3, 1, 2, 5, 4}), "sort", {always_after}), "length"), "5"},
      {get(get(call(hours, "sortOn", {str("h"), array_constant("NUMERIC")}), "0"), "h"), "1"},
      {call(call(ints({1, 2, 3}), "map", {twice}), "join", {}), "2,4,6"},
      {call(call(ints({1, 2, 3}), "filter", {above_one}), "join", {}), "2,3"},
      {plus(call(ints({1, 2}), "some", {above_one}), " ", call(ints({1, 2}), "every", {above_one})), "true false"},
      {plus(call(ints({2, 1, 2}), "indexOf", {num(2), num(1)}), " ", call(ints({2, 1, 2}), "lastIndexOf", {num(2), num(1)})),
       "2 0"},
      {call(ints({2}), "indexOf", {str("2")}), "-1"},
  };
  expect_all(cases);
}

TEST(Avm2Library, StringsCountInUtf16UnitsAsScriptsDo) {
  Build accented = str("h\u00e9llo\u2192");  // héllo→
  Build emoji = str("a\U0001F600b");
  // "é" and "→" are one unit each, so length is 6; the emoji is a surrogate pair, making "a😀b"
  // four units long with 55357 as the high half.
  std::vector<Case> cases = {
      {get(accented, "length"), "6"},
      {call(accented, "charCodeAt", {num(1)}), "233"},
      {call(accented, "charAt", {num(5)}), "\u2192"},
      {plus(get(emoji, "length"), " ", call(emoji, "charCodeAt", {num(1)})), "4 55357"},
      {call(call(accented, "split", {str("")}), "join", {str(",")}), "h,\u00e9,l,l,o,\u2192"},
      {call(accented, "substring", {num(1), num(3)}), "\u00e9l"},
      {call(str("10:08:33"), "substr", {num(-2)}), "33"},
      {call(str("10:08:33"), "slice", {num(3), num(-3)}), "08"},
      {call(str("10:08:33"), "substring", {num(5), num(3)}), "08"},
      {call(str("10:08:33"), "substring", {num(NAN)}), "10:08:33"},
      {call(call(str("aXbXc"), "split", {str("X"), num(2)}), "join", {str("|")}), "a|b"},
      {call(str("abc"), "indexOf", {str("c"), num(-5)}), "2"},
      {call(str("abcabc"), "lastIndexOf", {str("b")}), "4"},
      {call(str("abcabc"), "lastIndexOf", {str("b"), num(3)}), "1"},
      {call(str("ten past ten"), "replace", {str("ten"), str("[$&]")}), "[ten] past ten"},
      {call(str("\u00c9T\u00c9"), "toLowerCase"), "\u00e9t\u00e9"},
      {call(str("stra\u00dfe"), "toUpperCase"), "STRA\u00dfE"},
      {call(lex("String"), "fromCharCode", {num(0xD83D), num(0xDE00), num(33)}), "\U0001F600!"},
      {call(str("b"), "localeCompare", {str("a")}), "1"},
      {call(str("a"), "concat", {num(1), lex("undefined")}), "a1undefined"},
  };
  expect_all(cases);
}

Build global(std::string name, std::vector<Build> args) {
  // Like make but with CallProperty, so int(3e9) is a conversion call: 3e9 - 2^32 = -1294967296.
  return [=](abc::File& f, abc::Code& c) {
    c.op(Op::FindPropStrict, f.qname("", name));
    for (const auto& a : args) a(f, c);
    c.op(Op::CallProperty, f.qname("", name), static_cast<uint32_t>(args.size()));
  };
}

TEST(Avm2Library, NumbersRoundAndWriteThemselvesAsTheLanguageSays) {
  std::vector<Case> cases = {
      // Ties round to even; large numbers are written in full.
      {call(num(2.5), "toFixed", {num(0)}), "2"},
      {call(num(-2.5), "toFixed", {num(0)}), "-2"},
      {call(num(1.005), "toFixed", {num(2)}), "1.00"},  // 1.00499999999999989...
      {call(num(1.25), "toFixed", {num(1)}), "1.2"},    // a tie
      {call(num(-0.0001), "toFixed", {num(2)}), "-0.00"},
      {call(num(99.996), "toFixed", {num(2)}), "100.00"},
      {call(num(1e21), "toFixed", {num(2)}), "1000000000000000000000.00"},
      {call(lex("Math"), "round", {num(0.49999999999999994)}), "0"},
      {call(lex("Math"), "round", {num(2.5)}), "3"},
      {call(num(255), "toString", {num(16)}), "ff"},
      {call(num(-255.9), "toString", {num(2)}), "-11111111"},
      {get(call(num(1e300), "toString", {num(36)}), "length"), "193"},
      {global("int", {num(3e9)}), "-1294967296"},
      {global("parseFloat", {str(" 3.5e2px")}), "350"},
      {global("parseFloat", {str("1.2.3")}), "1.2"},
      {global("parseFloat", {str("-.5")}), "-0.5"},
      {global("parseFloat", {str(".e1")}), "NaN"},
      {global("parseInt", {str("ff"), num(16)}), "255"},
  };
  expect_all(cases);
  // A radix or a number of digits out of range is an error a script can catch.
  for (const Build& wrong : {call(num(5), "toString", {num(NAN)}), call(num(5), "toFixed", {num(21)})}) {
    Machine run;
    auto loaded = run.vm.load(traced(wrong));
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error().message, testing::HasSubstr("RangeError"));
  }
}

// Vector.<type>, applied as compilers write it.
Build vector_of(std::string type) {
  return [=](abc::File& f, abc::Code& c) {
    // ApplyType 1 turns Vector and one type into the specialised class Vector.<type>.
    c.op(Op::GetLex, f.qname("__AS3__.vec", "Vector")).op(Op::GetLex, f.qname("", type)).op(Op::ApplyType, 1);
  };
}
// Construct pops the class and args.size() arguments; Vector.<int>(3) is three zeros.
Build new_vector(std::string type, std::vector<Build> args = {}) {
  return [=](abc::File& f, abc::Code& c) {
    vector_of(type)(f, c);
    for (const auto& a : args) a(f, c);
    c.op(Op::Construct, static_cast<uint32_t>(args.size()));
  };
}
// on[index] = value, leaving on
Build put(Build on, double index, Build value) {
  // Dup keeps the vector under the index and value, so the whole piece still leaves it for join;
  // the index is a runtime name taken from the stack.
  return [=](abc::File& f, abc::Code& c) {
    on(f, c);
    c.op(Op::Dup).op(Op::PushDouble, f.number(index));
    value(f, c);
    c.op(Op::SetProperty, f.multiname_l(f.ns_set({f.ns(abc::kPackageNs, "")})));
  };
}
Build joined(Build on) { return call(on, "join", {}); }

TEST(Avm2Library, VectorsHoldElementsOfTheirType) {
  Build as_string_vector = [](abc::File& f, abc::Code& c) {
    vector_of("String")(f, c);
    // Calling Vector.<String> as a function converts the array, so the number 1 becomes "1".
    c.op(Op::PushNull);  // the receiver
    arr({str("a"), num(1)})(f, c);
    c.op(Op::Call, 1);
  };
  Build grown = [](abc::File& f, abc::Code& c) {
    new_vector("Boolean", {num(1)})(f, c);
    // Growing a Boolean vector to length 3 fills the new places with false.
    c.op(Op::Dup).push_byte(3).op(Op::SetProperty, f.qname("", "length"));
  };
  Build typed_check = [](abc::File& f, abc::Code& c) {
    new_vector("int")(f, c);
    // The Vector.<int> instance is of type Vector.<int>; the Number vector checked after it is
    // not.
    c.op(Op::IsType, f.type_name(f.qname("__AS3__.vec", "Vector"), {f.qname("", "int")}));
    c.op(Op::PushString, f.string(" ")).op(Op::Add);
    new_vector("Number")(f, c);
    c.op(Op::IsType, f.type_name(f.qname("__AS3__.vec", "Vector"), {f.qname("", "int")}));
    c.op(Op::Add);
  };
  // Index 1 on an int vector of length 2 holds "x" as 0, while index 1 on a Number vector of
  // length 1 is the length itself and appends 2.5.
  std::vector<Case> cases = {
      {joined(new_vector("int", {num(3)})), "0,0,0"},
      {[](abc::File& f, abc::Code& c) {
         new_vector("int")(f, c);
         // push(1.7, "2") on a Vector.<int> converts each value, 1.7 to 1 and "2" to 2.
         c.op(Op::Dup).op(Op::PushDouble, f.number(1.7)).op(Op::PushString, f.string("2"));
         c.op(Op::CallPropVoid, f.qname("", "push"), 2);
         c.op(Op::CallProperty, f.qname("", "join"), 0);
       }, "1,2"},
      {joined(put(new_vector("int", {num(2)}), 1, str("x"))), "0,0"},
      {joined(put(new_vector("Number", {num(1)}), 1, num(2.5))), "0,2.5"},
      {call(as_string_vector, "join", {str("|")}), "a|1"},
      {joined(grown), "false,false,false"},
      {global("getQualifiedClassName", {new_vector("Number")}), "__AS3__.vec::Vector.<Number>"},
      {typed_check, "true false"},
  };
  expect_all(cases);
  // Past the end is a RangeError, reading or writing.
  for (const Build& wrong : {put(new_vector("int", {num(2)}), 3, num(1)), get(new_vector("int", {num(2)}), "2")}) {
    Machine run;
    auto loaded = run.vm.load(traced(wrong));
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error().message, testing::HasSubstr("RangeError: Error #1125"));
  }
}

}  // namespace
