/*
 * Tests the metadata value expressions. parse_value_expr turns text into a tree of Divide, Modulo,
 * Multiply, Add, TimeField and Formula nodes, shown through debug_text, and eval computes a float
 * at a ClockTime. Text that no rule turns into a tree stays a Formula and is computed by
 * evaluate_formula. Its handling of field names is checked against a reference that replaces each
 * name in turn, over fixed and seeded random texts. debug_float and the strict number readers
 * parse_u32, parse_u64 and parse_f32 are covered too.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metadata/element.hpp"
#include "metadata/parser.hpp"
#include "metadata/syntax.hpp"

namespace {

using namespace tessavane_core::metadata;
using tessavane_core::ClockTime;

// Takes a 24-hour time. The hour is kept modulo 12, and ampm is 1 from noon on, so at(14, 0) gives
// hour 2 with ampm 1.
ClockTime at(uint32_t hour24, uint32_t minute, uint32_t second = 0) {
  return ClockTime{hour24 % 12, minute, second, hour24 >= 12 ? 1u : 0u};
}

TEST(ValueExpr, ParsesIntoTheExpectedTree) {
  struct Case {
    const char* text;
    const char* tree;
  };
  // Only exact lowercase field names become TimeField; "Hour" and anything unreadable fall back to
  // Formula, and surrounding whitespace, including the multi-byte sequences in the opening cases,
  // is trimmed. Divide and Modulo need exactly one space around the operator and a whole-number
  // divisor up to 4294967295; a sign, a fraction or extra spaces keep the text a Formula. Multiply
  // takes any float parse_f32 reads, stored as float, so 123456789 prints as 123456790.0, 1e99 as
  // inf and 1e-99 as 0.0. Formula debug text escapes quotes, backslashes, control and format
  // characters.
  const Case cases[] = {
      {"", "Formula(\"\")"},
      {" \t\n\xC2\xA0", "Formula(\"\")"},
      {"minute", "TimeField(\"minute\")"},
      {"\t minute\xE3\x80\x80 ", "TimeField(\"minute\")"},
      {"ampm", "TimeField(\"ampm\")"},
      {"Hour", "Formula(\"Hour\")"},
      {"minute / 10", "Divide(TimeField(\"minute\"), 10)"},
      {"minute % 10", "Modulo(TimeField(\"minute\"), 10)"},
      {"minute / +010", "Divide(TimeField(\"minute\"), 10)"},
      {"second / 4294967295", "Divide(TimeField(\"second\"), 4294967295)"},
      {"second / 4294967296", "Formula(\"second / 4294967296\")"},
      {"minute / -1", "Formula(\"minute / -1\")"},
      {"minute /  10", "Formula(\"minute /  10\")"},
      {"minute / 2.5", "Formula(\"minute / 2.5\")"},
      {"minute/2", "Formula(\"minute/2\")"},
      {"hour * 30", "Multiply(TimeField(\"hour\"), 30.0)"},
      {"second * 0.5", "Multiply(TimeField(\"second\"), 0.5)"},
      {"second * -1e-5", "Multiply(TimeField(\"second\"), -1e-5)"},
      {"second * 1e16", "Multiply(TimeField(\"second\"), 1e16)"},
      {"second * 123456789", "Multiply(TimeField(\"second\"), 123456790.0)"},
      {"second * .5", "Multiply(TimeField(\"second\"), 0.5)"},
      {"second * 2.", "Multiply(TimeField(\"second\"), 2.0)"},
      {"second * INF", "Multiply(TimeField(\"second\"), inf)"},
      {"second * -Infinity", "Multiply(TimeField(\"second\"), -inf)"},
      {"second * nan", "Multiply(TimeField(\"second\"), NaN)"},
      {"second * 1e99", "Multiply(TimeField(\"second\"), inf)"},
      {"second * 1e-99", "Multiply(TimeField(\"second\"), 0.0)"},
      {"second * .", "Formula(\"second * .\")"},
      {"second * 1e", "Formula(\"second * 1e\")"},
      {"second * 0x10", "Formula(\"second * 0x10\")"},
      {"minute % 10 * 2", "Multiply(Modulo(TimeField(\"minute\"), 10), 2.0)"},
      {"hour * 30 + minute / 2", "Divide(Formula(\"hour * 30 + minute\"), 2)"},
      {"hour * 30 + minute * 0.5", "Formula(\"hour * 30 + minute * 0.5\")"},
      {"a / b / c", "Formula(\"a / b / c\")"},
      // A failed step hands the whole text on to the next operator.
      {"minute / 10 % 6", "Modulo(Divide(TimeField(\"minute\"), 10), 6)"},
      {"hour * 5 / 2 % 3", "Modulo(Divide(Multiply(TimeField(\"hour\"), 5.0), 2), 3)"},
      {"minute % 6 / 10", "Divide(Modulo(TimeField(\"minute\"), 6), 10)"},
      {"x \"q\\\" \x01\xC2\xAD", "Formula(\"x \\\"q\\\\\\\" \\u{1}\\u{ad}\")"},
      // Rarer format characters are invisible too.
      {"\xE0\xA3\xA2\xF0\x91\x82\xBD\xF0\x93\x90\xB0\xF0\x9B\xB2\xA0\xF0\x9D\x85\xB3",
       "Formula(\"\\u{8e2}\\u{110bd}\\u{13430}\\u{1bca0}\\u{1d173}\")"},
  };
  // The input text is printed on failure to identify the row.
  for (const Case& c : cases) {
    EXPECT_EQ(debug_text(parse_value_expr(c.text)), c.tree) << c.text;
  }
}

TEST(ValueExpr, EvaluatesAtATimeOfDay) {
  struct Case {
    const char* text;
    ClockTime time;
    float value;
  };
  // Each row pins the exact value eval returns. Divide and Modulo work on whole numbers: 47 / 10
  // is 4, 47 % 10 is 7, and a divisor of 0 gives 0. Trace for "hour * 30 + minute / 2" at 3:20:
  // the Formula computes 90 + 20 = 110, then Divide gives 110 / 2 = 55. An unknown name such as
  // "hours" gives 0.
  const Case cases[] = {
      {"", at(3, 47), 0.0f},
      {"Hour", at(3, 0), 0.0f},
      {"minute / 10", at(3, 47), 4.0f},
      {"minute % 10", at(3, 47), 7.0f},
      {"minute / 2.5", at(3, 47), 23.0f},
      {"hour * 30", at(3, 0), 90.0f},
      {"hour * 30 + minute * 0.5", at(3, 25), 102.5f},
      {"hour + 1", at(3, 0), 0.0f},
      {"minute/2", at(3, 47), 23.0f},
      {"minute % 10 * 2", at(3, 47), 14.0f},
      {"hour * 30 + minute / 2", at(3, 20), 55.0f},
      {"abc / 2", at(5, 5), 0.0f},
      {"5 / abc", at(5, 5), 5.0f},
      {"5 * abc", at(5, 5), 5.0f},
      {"2 * 3 * 4 + 1", at(5, 5), 1.0f},
      {"2 * 3 * 4", at(5, 5), 0.0f},
      {"2 * abc + 1 + ", at(5, 5), 3.0f},
      {"-3/2", at(5, 5), 0.0f},
      {"7.9/2", at(5, 5), 3.0f},
      {"7.9%2", at(5, 5), 1.0f},
      {"1e10/1", at(5, 5), 4294967295.0f},
      {"ampm", at(14, 0), 1.0f},
      {"ampm", at(11, 59), 0.0f},
      {"hour", at(14, 0), 2.0f},
      {"hours", at(3, 0), 0.0f},  // "3s" is no number
      {"second", at(3, 0, 59), 59.0f},
      {" 2.5 ", at(3, 0), 2.5f},
      {"a / b / c", at(3, 0), 0.0f},
      {"8 / 2 / 2 % 3", at(3, 0), 0.0f},
      {"10 % 4", at(3, 0), 2.0f},
      // Division and remainder by 0 (or anything that converts to 0) give 0.
      {"minute / 0", at(3, 47), 0.0f},
      {"minute % 0", at(3, 47), 0.0f},
      {"5/0.5", at(3, 0), 0.0f},
      {"5%-2", at(3, 0), 0.0f},
      {"5/nan", at(3, 0), 0.0f},
      {"5/", at(3, 0), 5.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_value_expr(c.text).eval(c.time), c.value) << c.text;
  }
}

TEST(ValueExpr, ConvertsWithSaturationBeforeWholeNumberDivision) {
  const ClockTime t = at(3, 47);
  EXPECT_EQ(ValueExpr(expr::Divide{Box<ValueExpr>(expr::Formula{"-5"}), 2}).eval(t), 0.0f);
  EXPECT_EQ(ValueExpr(expr::Divide{Box<ValueExpr>(expr::Formula{"nan"}), 2}).eval(t), 0.0f);
  EXPECT_EQ(ValueExpr(expr::Divide{Box<ValueExpr>(expr::Formula{"inf"}), 1}).eval(t), 4294967295.0f);
  EXPECT_EQ(ValueExpr(expr::Modulo{Box<ValueExpr>(expr::Formula{"4294967296"}), 10}).eval(t), 5.0f);
  EXPECT_EQ(ValueExpr(expr::Divide{Box<ValueExpr>(expr::Formula{"7.9"}), 1}).eval(t), 7.0f);
  EXPECT_EQ(ValueExpr(expr::TimeField{"hours"}).eval(t), 0.0f);
}

TEST(ValueExpr, AddSumsItsChildren) {
  // Add is built by hand here: 3 + 25 * 0.5 = 15.5.
  const ValueExpr sum(expr::Add{Box<ValueExpr>(expr::TimeField{"hour"}),
                                Box<ValueExpr>(expr::Multiply{Box<ValueExpr>(expr::TimeField{"minute"}), 0.5f})});
  EXPECT_EQ(sum.eval(at(3, 25)), 15.5f);
  EXPECT_EQ(debug_text(sum), "Add(TimeField(\"hour\"), Multiply(TimeField(\"minute\"), 0.5))");
}

TEST(ValueExpr, DeepCopyIsIndependentOfTheOriginal) {
  // The copy must compare equal, and after the original is destroyed it must still evaluate and
  // print the same tree. So nothing in it may depend on the original's storage.
  std::optional<ValueExpr> original = parse_value_expr("minute % 10 * 2");
  const ValueExpr copy = *original;
  EXPECT_EQ(copy, *original);
  original.reset();
  EXPECT_EQ(copy.eval(at(3, 47)), 14.0f);
  EXPECT_EQ(debug_text(copy), "Multiply(Modulo(TimeField(\"minute\"), 10), 2.0)");
}

TEST(DebugFloat, PrintsTheShortestRoundTripForm) {
  struct Case {
    float value;
    const char* text;
  };
  // Output is the shortest text that reads back as the same float. Whole numbers in plain notation
  // keep ".0", and exponent form is used below 1e-4 and from 1e16 up, with a bare lowercase e.
  const Case cases[] = {
      {30.0f, "30.0"},       {0.5f, "0.5"},         {-0.0f, "-0.0"},       {0.0f, "0.0"},
      {0.1f, "0.1"},         {1e-4f, "0.0001"},     {9.9e-5f, "9.9e-5"},   {1e-5f, "1e-5"},
      {1e15f, "1000000000000000.0"},                {1e16f, "1e16"},       {2.5e20f, "2.5e20"},
      {123.456f, "123.456"}, {16777216.0f, "16777216.0"},                  {1.17549435e-38f, "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},                 {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_float(c.value), c.text) << c.text;
}

TEST(Syntax, ReadsWholeNumbersAndFloatsStrictly) {
  // The whole-number readers take decimal digits only, with leading zeros allowed. A sign, spaces,
  // a fraction or any value above the type's maximum gives nullopt.
  EXPECT_EQ(parse_u32("0004294967295"), 4294967295u);
  for (const char* text : {"", "+", "-1", " 1", "1 ", "1.0", "4294967296", "++1"}) {
    EXPECT_EQ(parse_u32(text), std::nullopt) << text;
  }
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
  // parse_f32 allows a sign, a missing integer or fraction part, exponents, and nan or inf in any
  // case. An exponent too large to hold still reads for a zero mantissa. Hex, commas, units,
  // partial words and nan payloads are refused.
  for (const char* text : {"1.", ".5", "+2.25", "-1E+3", "nAn", "-INFINITY", "0e999999999999"}) {
    EXPECT_TRUE(parse_f32(text).has_value()) << text;
  }
  for (const char* text : {"", ".", "+", "1..2", "1e", "1e+", " 1", "1 ", "150px", "in", "infinit", "nan(1)", "0x1",
                           "1,5", "e5"}) {
    EXPECT_EQ(parse_f32(text), std::nullopt) << text;
  }
  // 16777217 has no exact float and reads as the nearest one, 16777216.
  EXPECT_EQ(parse_f32("16777217"), 16777216.0f);
}

}  // namespace

namespace {

// Replacing every name in turn, as the calculator is defined.
std::string substituted_in_turn(std::string text, const tessavane_core::ClockTime& t) {
  // Fields are replaced in this order, which decides overlaps: in "ampminute" minute goes first,
  // leaving "amp42", and no ampm remains to replace.
  const std::pair<std::string_view, uint32_t> fields[] = {{"hour", t.hour}, {"minute", t.minute}, {"second", t.second},
                                                           {"ampm", t.ampm}};
  for (const auto& [word, value] : fields) {
    const std::string digits = std::to_string(value);
    // The scan resumes after the inserted digits, so one word's replacement is never matched again
    // by the same pass.
    for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += digits.size()) {
      text.replace(at, word.size(), digits);
    }
  }
  return text;
}

// The calculator's result for a text is that of the text with the fields put in by hand.
TEST(FormulaCalculator, SubstitutesLikeReplacingEachNameInTurn) {
  // Field values are fixed so each text has a single known substituted form.
  const tessavane_core::ClockTime t{.hour = 3, .minute = 42, .second = 7, .ampm = 1};
  for (const char* text : {"ampminute", "ampmampminute", "hours * 2", "secondhour / 2", "minute%second",
                           "ampm + hour * 30", "aampmm", "minminuteute", "hhourour + 1", "second * 6.5"}) {
    EXPECT_EQ(tessavane_core::metadata::evaluate_formula(text, t),
              tessavane_core::metadata::evaluate_formula(substituted_in_turn(text, t), t))
        << text;
  }
  EXPECT_EQ(tessavane_core::metadata::evaluate_formula("ampminute", t), 0.0f);  // "amp42" is no number
  EXPECT_EQ(tessavane_core::metadata::evaluate_formula("ampm", t), 1.0f);
  // Texts built from pieces of the names, checked against the reference.
  const std::vector<std::string> pieces = {"h", "our", "hour", "min", "ute", "minute", "sec", "ond", "second",
                                           "am", "pm", "ampm", "m", "1", "+", "*", "/", "%", " "};
  // A fixed seed makes the 2000 random texts the same on every run.
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 8) + 1;
    for (int i = 0; i < n; ++i) text += pieces[random() % pieces.size()];
    const float got = tessavane_core::metadata::evaluate_formula(text, t);
    const float want = tessavane_core::metadata::evaluate_formula(substituted_in_turn(text, t), t);
    // NaN never equals itself, so a NaN reference is matched with isnan instead of EXPECT_EQ.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << text;
    } else {
      EXPECT_EQ(got, want) << text;
    }
  }
}

}  // namespace
