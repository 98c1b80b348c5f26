/*
 * Tests the number and text conversions shared by both script languages: string-to-number under
 * the AVM1 and ECMAScript rules, parseInt and parseFloat, wrapping to 32-bit integers, and UTF-8
 * encoding and measuring. Each test runs a table of inputs through the functions of convert.hpp
 * and compares each result with `same` or EXPECT_EQ. A failure prints the input that produced it,
 * so one bad row can be found without a debugger.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/swf/script/convert.hpp"

namespace {

namespace script = platform::swf::script;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal as numbers, with NaN equal to NaN and -0 told from +0.
bool same(double a, double b) {
  // NaN never compares equal to itself, so a NaN is matched only by another NaN.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // Because -0.0 == 0.0 holds, signbit is what tells "-0" apart from "0".
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(ScriptConvert, StringToNumberByEachLanguagesRule) {
  struct Case {
    const char* text;
    double avm1;  // from SWF 5 on
    // Expected when number_from_string_avm1 is given version 4; the avm1 column is checked with
    // version 6.
    double avm1_swf4;
    double ecmascript;
  };
  // In the 9007199254740993 row, 2^53 + 1 has no double of its own and rounds to 2^53, the even
  // neighbour, under all three rules.
  const Case cases[] = {
      // Where the rules part: empty text, and a sign before hexadecimal digits.
      {"", kNaN, 0, 0},
      {" \t\n\r\v\f", kNaN, 0, 0},
      {"-0x10", -16, -16, kNaN},
      {"+0x10", 16, 16, kNaN},
      // Where they agree.
      {"  12.5  ", 12.5, 12.5, 12.5},
      {"0x1A", 26, 26, 26},
      {"0X1a", 26, 26, 26},
      {"0x", kNaN, kNaN, kNaN},
      {"0x1G", kNaN, kNaN, kNaN},
      {"1e3", 1000, 1000, 1000},
      {"-2.5E-1", -0.25, -0.25, -0.25},
      {"1e", kNaN, kNaN, kNaN},
      {"5.", 5, 5, 5},
      {".5", 0.5, 0.5, 0.5},
      {".", kNaN, kNaN, kNaN},
      {"-0", -0.0, -0.0, -0.0},
      {"--5", kNaN, kNaN, kNaN},
      {"+-5", kNaN, kNaN, kNaN},
      {"12abc", kNaN, kNaN, kNaN},
      {"1 2", kNaN, kNaN, kNaN},
      {"Infinity", kInf, kInf, kInf},
      {" -Infinity ", -kInf, -kInf, -kInf},
      {"Infinityx", kNaN, kNaN, kNaN},
      {"inf", kNaN, kNaN, kNaN},
      {"nan", kNaN, kNaN, kNaN},
      {"0.1", 0.1, 0.1, 0.1},
      {"9007199254740993", 9007199254740992, 9007199254740992, 9007199254740992},
      // Beyond a double's range: an infinity or a zero, never NaN.
      {"1e400", kInf, kInf, kInf},
      {"-1e400", -kInf, -kInf, -kInf},
      {"123456e-400", 0, 0, 0},
      {"-0.0001e-330", -0.0, -0.0, -0.0},
      {"4.9e-324", 4.9e-324, 4.9e-324, 4.9e-324},
  };
  for (const Case& c : cases) {
    // Version 6 stands for any version from SWF 5 on.
    EXPECT_TRUE(same(script::number_from_string_avm1(c.text, 6), c.avm1)) << '"' << c.text << '"';
    EXPECT_TRUE(same(script::number_from_string_avm1(c.text, 4), c.avm1_swf4)) << '"' << c.text << '"';
    EXPECT_TRUE(same(script::number_from_string_ecmascript(c.text), c.ecmascript)) << '"' << c.text << '"';
  }
}

// Radix 0 lets the text choose: a 0x prefix reads hexadecimal, anything else decimal, so "077" is
// 77. Radix 1 and 37 lie outside 2 to 36 and give NaN. Reading stops at the first character that
// is not a digit, so "1e3" gives 1 and "  -12px" gives -12.
TEST(ScriptConvert, ParseIntAndParseFloatReadTheLongestNumber) {
  struct IntCase {
    const char* text;
    int radix;
    double expected;
  };
  for (const IntCase& c : {IntCase{"0x1A", 0, 26}, {"0x1A", 16, 26}, {"0x1A", 10, 0}, {"1A", 16, 26}, {"  -12px", 0, -12},
                           {"-0x10", 0, -16}, {"\r\v\f7", 0, 7}, {"077", 0, 77}, {"1e3", 0, 1}, {"z", 36, 35},
                           {"12", 1, kNaN}, {"12", 37, kNaN}, {"", 0, kNaN}, {"px", 0, kNaN}, {"-", 0, kNaN},
                           {"-0", 0, -0.0}, {"0x", 16, kNaN}}) {
    EXPECT_TRUE(same(script::parse_int(c.text, c.radix), c.expected)) << '"' << c.text << "\" radix " << c.radix;
  }
  struct FloatCase {
    const char* text;
    double expected;
  };
  // parseFloat keeps the longest prefix that reads as a number: "1e" and "1e+" stop before the
  // incomplete exponent and give 1, and "0x10" reads only "0".
  for (const FloatCase& c : {FloatCase{"3.14abc", 3.14}, {"-.5e1x", -5}, {"1e", 1}, {"1e+", 1}, {"5.e2", 500},
                             {"  +2", 2}, {"Infinityxyz", kInf}, {"-Infinity", -kInf}, {"abc", kNaN}, {".", kNaN},
                             {"", kNaN}, {"1e400", kInf}, {"0x10", 0}, {"--1", kNaN}}) {
    EXPECT_TRUE(same(script::parse_float(c.text), c.expected)) << '"' << c.text << '"';
  }
}

TEST(ScriptConvert, Int32Wraps) {
  // Wrapping is modulo 2^32: 2147483648 becomes INT32_MIN, 4294967297 becomes 1, and 1e20 leaves
  // 1661992960. Fractions are cut toward zero (-2.7 gives -2), and NaN and the infinities give 0.
  for (auto [d, expected] : {std::pair{2147483648.0, INT32_MIN}, {-1.0, -1}, {4294967297.0, 1}, {-2.7, -2},
                             {1e20, 1661992960}, {kNaN, 0}, {kInf, 0}, {-kInf, 0}}) {
    EXPECT_EQ(script::to_int32(d), expected) << d;
  }
  // -1 wraps to 2^32 - 1.
  EXPECT_EQ(script::to_uint32(-1), 4294967295u);
}

TEST(ScriptConvert, Utf8EncodesAndMeasuresSequences) {
  // Each output starts as "x", so append_utf8 must add to the text rather than replace it.
  // 0x110000 yields the four bytes of U+10FFFF, and the surrogate 0xD800 is encoded as it stands.
  for (auto [code, bytes] : {std::pair<uint32_t, std::string>{0x41, "A"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"},
                             {0x1F600, "\xF0\x9F\x98\x80"}, {0x110000, "\xF4\x8F\xBF\xBF"}, {0xD800, "\xED\xA0\x80"}}) {
    std::string out = "x";
    script::append_utf8(out, code);
    EXPECT_EQ(out, "x" + bytes) << std::hex << code;
  }
  // Only the first sequence is measured ("\xC3\xA9!" gives 2). Each 0 marks a rejected sequence:
  // overlong forms, an encoded surrogate, a value above U+10FFFF, a cut-short sequence, a stray
  // continuation byte, a lead byte followed by ASCII, and empty text.
  for (auto [text, length] : {std::pair<std::string_view, std::size_t>{"A", 1}, {"\xC3\xA9!", 2}, {"\xE2\x82\xAC", 3},
                              {"\xF0\x9F\x98\x80", 4}, {"\xC0\x80", 0}, {"\xE0\x80\x80", 0}, {"\xED\xA0\x80", 0},
                              {"\xF4\x90\x80\x80", 0}, {"\xE2\x82", 0}, {"\x80", 0}, {"\xC3" "A", 0}, {"", 0}}) {
    EXPECT_EQ(script::utf8_sequence_length(text), length) << testing::PrintToString(text);
  }
}

}  // namespace
