/*
 * Evaluates clock value expressions against a ClockTime and renders metadata values as debug
 * strings. ValueExpr::eval walks the expression variant and hands Formula nodes to
 * evaluate_formula. That function replaces time field names with decimal digits and then computes
 * one of a few fixed operator shapes. The debug_text overloads call each other recursively and
 * print absent values as None and present ones as Some(...).
 */
#include "metadata/element.hpp"

#include <fmt/format.h>

#include "metadata/syntax.hpp"
#include "numeric.hpp"

namespace tessavane_core::metadata {
namespace {

// Both operands go through saturating_u32, so the division is on whole unsigned numbers and
// truncates. A divisor that converts to 0 gives 0. For example, 17 / 5 gives 3.
float whole_quotient(float dividend, float divisor_value) {
  const uint32_t divisor = saturating_u32(divisor_value);
  return divisor == 0 ? 0.0f : static_cast<float>(saturating_u32(dividend) / divisor);
}

// Same conversion as whole_quotient, so 17 % 5 gives 2, and a divisor that converts to 0 gives 0.
float whole_remainder(float dividend, float divisor_value) {
  const uint32_t divisor = saturating_u32(divisor_value);
  return divisor == 0 ? 0.0f : static_cast<float>(saturating_u32(dividend) % divisor);
}

// The time fields put in, in one pass. It gives what replacing every "hour", then every
// "minute", then every "second", then every "ampm" would: the digits put in never form or break a
// name, and the only names that overlap are an "ampm" whose last letter begins a "minute", which
// the minutes take.
std::string substitute_time(std::string_view text, const ClockTime& time) {
  const std::string hour = std::to_string(time.hour);
  const std::string minute = std::to_string(time.minute);
  const std::string second = std::to_string(time.second);
  const std::string ampm = std::to_string(time.ampm);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("hour")) {
      out += hour;
      i += 4;
    } else if (rest.starts_with("minute")) {
      out += minute;
      i += 6;
    } else if (rest.starts_with("second")) {
      out += second;
      i += 6;
    } else if (rest.starts_with("ampm") && !rest.substr(3).starts_with("minute")) {
      out += ampm;
      i += 4;
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

// Empty pieces are kept, so n separators always give n + 1 pieces. "a//b" gives three, which makes
// the two-piece operator branches skip it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1) {
    pieces.push_back(text.substr(start, at - start));
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// An operand that is no number counts as 0 on the left (or as the whole text) and 1 on the right.
float left_operand(std::string_view piece) { return parse_f32(trim_white_space(piece)).value_or(0.0f); }
float right_operand(std::string_view piece) { return parse_f32(trim_white_space(piece)).value_or(1.0f); }

std::string optional_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_quoted(*text)) : "None";
}

std::string optional_point(const std::optional<Point>& point) {
  return point ? fmt::format("Some(({}, {}))", debug_float(point->first), debug_float(point->second)) : "None";
}

}  // namespace

// Divide and Modulo convert their child's value with saturating_u32 before whole-number
// arithmetic, and give 0 for a zero divisor. A field name other than the four known ones evaluates
// to 0.
float ValueExpr::eval(const ClockTime& time) const {
  return std::visit(
      [&](const auto& node) -> float {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, expr::Formula>) {
          return evaluate_formula(node.text, time);
        } else if constexpr (std::is_same_v<T, expr::TimeField>) {
          if (node.name == "hour") return static_cast<float>(time.hour);
          if (node.name == "minute") return static_cast<float>(time.minute);
          if (node.name == "second") return static_cast<float>(time.second);
          if (node.name == "ampm") return static_cast<float>(time.ampm);
          return 0.0f;
        } else if constexpr (std::is_same_v<T, expr::Divide>) {
          const uint32_t value = saturating_u32(node.child->eval(time));
          return node.divisor == 0 ? 0.0f : static_cast<float>(value / node.divisor);
        } else if constexpr (std::is_same_v<T, expr::Modulo>) {
          const uint32_t value = saturating_u32(node.child->eval(time));
          return node.divisor == 0 ? 0.0f : static_cast<float>(value % node.divisor);
        } else if constexpr (std::is_same_v<T, expr::Multiply>) {
          return node.child->eval(time) * node.factor;
        } else {
          return node.left->eval(time) + node.right->eval(time);
        }
      },
      value_);
}

// The first operator found decides the shape, checked in the order '/', '%', then '*'. '/' and '%'
// apply only with exactly one occurrence. Otherwise the check falls through to the next shape and
// finally to reading the whole text as one number.
float evaluate_formula(std::string_view text, const ClockTime& time) {
  const std::string s = substitute_time(text, time);

  // With minute 17, "minute/5" becomes "17/5", which evaluates to 3.
  if (s.find('/') != std::string::npos) {
    if (const auto pieces = split(s, '/'); pieces.size() == 2) {
      return whole_quotient(left_operand(pieces[0]), right_operand(pieces[1]));
    }
  }
  if (s.find('%') != std::string::npos) {
    if (const auto pieces = split(s, '%'); pieces.size() == 2) {
      return whole_remainder(left_operand(pieces[0]), right_operand(pieces[1]));
    }
  }
  if (s.find('*') != std::string::npos) {
    // With hour 3 and minute 20, "hour*30+minute*0.5" becomes "3*30+20*0.5", which sums to 90 + 10
    // = 100. A term with more than one '*' adds 0.
    if (s.find('+') != std::string::npos) {
      float sum = 0.0f;
      for (std::string_view term : split(s, '+')) {
        if (term.find('*') != std::string_view::npos) {
          const auto factors = split(term, '*');
          sum += factors.size() == 2 ? left_operand(factors[0]) * right_operand(factors[1]) : 0.0f;
        } else {
          sum += left_operand(term);
        }
      }
      return sum;
    }
    if (const auto factors = split(s, '*'); factors.size() == 2) {
      return left_operand(factors[0]) * right_operand(factors[1]);
    }
  }
  // Text that is not a number gives 0, by left_operand's rule.
  return left_operand(s);
}

std::string debug_text(const ValueExpr& expression) {
  return std::visit(
      [](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, expr::Formula>) {
          return fmt::format("Formula({})", debug_quoted(node.text));
        } else if constexpr (std::is_same_v<T, expr::TimeField>) {
          return fmt::format("TimeField({})", debug_quoted(node.name));
        } else if constexpr (std::is_same_v<T, expr::Divide>) {
          return fmt::format("Divide({}, {})", debug_text(*node.child), node.divisor);
        } else if constexpr (std::is_same_v<T, expr::Modulo>) {
          return fmt::format("Modulo({}, {})", debug_text(*node.child), node.divisor);
        } else if constexpr (std::is_same_v<T, expr::Multiply>) {
          return fmt::format("Multiply({}, {})", debug_text(*node.child), debug_float(node.factor));
        } else {
          return fmt::format("Add({}, {})", debug_text(*node.left), debug_text(*node.right));
        }
      },
      expression.variant());
}

// The count is read as milliseconds. 0 gives "0ns" and 250 gives "250ms". 1500 gives "1.5s", 2000
// gives "2s", and 2050 gives "2.05s", because the zero-padded "050" loses only its trailing zero.
std::string debug_text(FadeDuration duration) {
  const uint64_t ms = duration.count();
  if (ms == 0) return "0ns";
  if (ms < 1000) return fmt::format("{}ms", ms);
  std::string out = std::to_string(ms / 1000);
  if (const uint64_t rest = ms % 1000; rest != 0) {
    std::string fraction = fmt::format("{:03}", rest);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out + "s";
}

std::string debug_text(const GlyphPlacement& placement) {
  // The doubled braces are fmt's escape for literal "{" and "}" in the output.
  return fmt::format("GlyphPlacement {{ prefix: {}, marker: {}, position: {}, fade: {} }}",
                     debug_quoted(placement.prefix), debug_quoted(placement.marker), optional_point(placement.position),
                     placement.fade ? fmt::format("Some({})", debug_text(*placement.fade)) : "None");
}

std::string debug_text(const ElementTransform& transform) {
  // Each transform prints as its variant name followed by its fields in braces. Nested expressions
  // and optional parts use the same debug_text and Some/None forms.
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, transform::Rotate>) {
          return fmt::format("Rotate {{ angle_expr: {}, center: {}, pivot: {} }}", debug_text(t.angle_expr),
                             optional_point(t.center), optional_text(t.pivot));
        } else if constexpr (std::is_same_v<T, transform::Text>) {
          return fmt::format("Text {{ value_expr: {} }}", debug_text(t.value_expr));
        } else if constexpr (std::is_same_v<T, transform::Sprite>) {
          return fmt::format("Sprite {{ value_expr: {}, glyphs: {} }}", debug_text(t.value_expr),
                             t.glyphs ? fmt::format("Some({})", debug_text(*t.glyphs)) : "None");
        } else {
          return fmt::format("Visibility {{ condition_expr: {} }}", debug_text(t.condition_expr));
        }
      },
      transform);
}

}  // namespace tessavane_core::metadata
