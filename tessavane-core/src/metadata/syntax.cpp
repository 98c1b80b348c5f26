/*
 * Implements the number and debug-text rules of the metadata syntax by hand, on top of the
 * standard conversions. parse_f32 strips the sign, matches inf and nan by name, checks the decimal
 * syntax with check_decimal, and only then calls std::from_chars; check_decimal's answer about
 * magnitude picks infinity or zero when from_chars reports a value out of range. The whole-number
 * parsers share one template with an overflow check on each digit. debug_float builds a fixed or
 * exponent form from the shortest scientific digits, and debug_quoted walks the UTF-8 text one
 * decoded code point at a time.
 */
#include "metadata/syntax.hpp"

#include "text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tessavane_core::metadata {
namespace {

// Only A to Z in text are folded, so the second argument must already be lowercase.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal float syntax; on success tells whether the value's magnitude is at least 1
// (for values that overflow or underflow the float range).
std::optional<bool> check_decimal(std::string_view t) {
  // Reads digits with at most one point; a second point or any other character ends the mantissa.
  std::size_t i = 0;
  std::size_t digits = 0;
  std::size_t first_nonzero = std::string_view::npos;  // index among the mantissa digits
  std::size_t point = std::string_view::npos;          // digits before the point
  for (; i < t.size(); ++i) {
    if (is_digit(t[i])) {
      // first_nonzero counts mantissa digits and ignores the point, so for "0.05" it is 2 while
      // point is 1.
      if (t[i] != '0' && first_nonzero == std::string_view::npos) first_nonzero = digits;
      ++digits;
    } else if (t[i] == '.' && point == std::string_view::npos) {
      point = digits;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  if (point == std::string_view::npos) point = digits;
  long long exponent = 0;
  if (i < t.size()) {
    // Only an exponent may follow the mantissa: "1.5x", a lone "e" and "1e+" all fail.
    if (t[i] != 'e' && t[i] != 'E') return std::nullopt;
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return std::nullopt;
    for (; i < t.size(); ++i) {
      if (!is_digit(t[i])) return std::nullopt;
      // The exponent stops growing past a billion so that it cannot overflow; such values lie far
      // outside the float range either way.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // A mantissa with no nonzero digit is zero whatever the exponent, so it is reported as below 1.
  if (first_nonzero == std::string_view::npos) return false;
  // Decimal exponent of the leading significant digit.
  const long long magnitude = static_cast<long long>(point) - static_cast<long long>(first_nonzero) - 1 + exponent;
  // For "0.05e2": point 1, first_nonzero 2 and exponent 2 give 1 - 2 - 1 + 2 = 0, so the value 5
  // counts as at least 1; "1e-50" gives -50 and is below 1.
  return magnitude >= 0;
}

template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
  // One leading plus is allowed; "+" alone becomes empty and is rejected, and "-" fails as a
  // non-digit.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    // The check fails before the multiply could wrap. For uint32, "4294967295" passes because
    // 429496729 is not above (4294967295 - 5) / 10, while "4294967296" fails at its last digit.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_invisible(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;                      // controls
  if (text::is_white_space(c) && c != 0x20) return true;                             // separators
  if (c == 0xAD || c == 0x034F || c == 0x061C || c == 0x180E) return true;     // format
  if ((c >= 0x0600 && c <= 0x0605) || c == 0x06DD || c == 0x070F) return true;
  if (c == 0x0890 || c == 0x0891 || c == 0x08E2 || c == 0x110BD || c == 0x110CD) return true;
  if ((c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A)) return true;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)) return true;
  if ((c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFB)) return true;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return true;               // private use
  if (c >= 0xE0000 && c <= 0xE0FFF) return true;                               // tags
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;     // noncharacters
  return false;
}

}  // namespace


std::optional<float> parse_f32(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  // The sign is removed first because std::from_chars takes no leading plus, and so that "-inf"
  // and "-nan" can be matched by name.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) {
    return negative ? -std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::quiet_NaN();
  }
  // This runs before from_chars so that forms it would still read, such as a second sign in "--5"
  // or "nan(x)", are refused.
  const std::optional<bool> large = check_decimal(body);
  if (!large) return std::nullopt;
  float value = 0.0f;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  // On this error from_chars leaves value unchanged, so check_decimal's answer picks infinity for
  // "1e40" and zero for "1e-50".
  if (error == std::errc::result_out_of_range) {
    value = *large ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<uint32_t> parse_u32(std::string_view text) { return parse_unsigned<uint32_t>(text); }
std::optional<uint64_t> parse_u64(std::string_view text) { return parse_unsigned<uint64_t>(text); }

std::string debug_float(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const std::string sign = std::signbit(value) ? "-" : "";
  const float magnitude = std::fabs(value);
  // signbit keeps the sign of negative zero, so -0.0 gives "-0.0".
  if (magnitude == 0.0f) return sign + "0.0";
  // Shortest round-trip digits and the decimal exponent of the first one.
  char buffer[64];
  // Scientific format with no precision gives the shortest digits that read back to the same
  // float, such as "3e+01" for 30.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // The exponent text may carry a sign and leading zeros, which stoi accepts: "+01" gives 1.
  const int exponent = std::stoi(std::string(scientific.substr(e + 1)));
  // The exponent form writes the digits with a point after the first one: 1e16 gives "1e16", and
  // 1.5e-5 gives "1.5e-5".
  if (magnitude >= 1e16f || magnitude < 1e-4f) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(exponent);
  }
  std::string whole;
  std::string fraction;
  // For 30, the digits are "3" and the exponent is 1, so the whole part is padded to "30" and the
  // empty fraction becomes "0", giving "30.0".
  if (exponent >= 0) {
    const auto split = static_cast<std::size_t>(exponent) + 1;
    whole = digits.substr(0, std::min(split, digits.size()));
    if (digits.size() < split) whole.append(split - digits.size(), '0');
    fraction = digits.size() > split ? digits.substr(split) : "";
  } else {
    whole = "0";
    // Zeros go between the point and the first digit: 0.001 has exponent -3 and gets two zeros,
    // giving "0.001"; 0.5 gets none, giving "0.5".
    fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  if (fraction.empty()) fraction = "0";
  return sign + whole + "." + fraction;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    // Escapes are chosen per decoded code point, while other characters are copied as their
    // original bytes, not re-encoded.
    const text::Decoded d = text::decode_utf8(text.substr(at));
    switch (d.code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (is_invisible(d.code)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(d.code));
        } else if (d.code == 0xFFFD && d.length == 1) {
          out += "\xEF\xBF\xBD";
        } else {
          out.append(text.substr(at, d.length));
        }
    }
    at += d.length;
  }
  return out + "\"";
}

}  // namespace tessavane_core::metadata
