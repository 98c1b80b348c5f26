/*
 * Converts between text and numbers for both script languages, and encodes and checks UTF-8. The
 * string-to-number functions trim white space, take a sign and try hexadecimal or "Infinity".
 * Otherwise decimal_prefix must cover the whole text before decimal_value parses it with
 * std::from_chars. parse_int and parse_float accept a leading part instead. A decimal too large or
 * too small for a double goes through beyond_range and becomes infinity or zero instead of
 * failing.
 */
#include "platform/swf/script/convert.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace platform::swf::script {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A digit's value in any radix up to 36; 99 for what is no digit.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above every radix up to 36, so digits_in_radix stops at any such character.
  return 99;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Takes a leading '+' or '-' off `s`; whether it was '-'.
bool take_sign(std::string_view& s) {
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return false;
  const bool negative = s.front() == '-';
  s.remove_prefix(1);
  return negative;
}

bool starts_hex(std::string_view s) { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// Length of the decimal number at the start of `s` ([sign] digits [. digits] [e [sign] digits],
// with a digit before or after the point), 0 when there is none.
std::size_t decimal_prefix(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < s.size() && is_digit(s[j])) ++j, ++exp_digits;
    // An 'e' without exponent digits is not taken: "1e" and "1e+" have length 1, so the whole-text
    // checks reject them while parse_float keeps the 1.
    if (exp_digits > 0) i = j;
  }
  return i;
}

// An unsigned decimal number too large or too small for a double: infinity or zero, by where its
// first significant digit stands.
double beyond_range(std::string_view s) {
  // Example "0.001e-400": the integer zero adds nothing, the two fraction zeros take magnitude to
  // -2, and with exponent -400 the sum is negative, so 0. "12e400" gives 2 + 400 > 0, so infinity.
  long long magnitude = 0;  // the value is about 10^(magnitude - 1 + exponent)
  bool significant = false;
  std::size_t i = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    significant = significant || s[i] != '0';
    if (significant) ++magnitude;
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && is_digit(s[i]) && !significant; ++i) {
      if (s[i] == '0') --magnitude;
      else significant = true;
    }
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::string_view e = s.substr(i + 1);
    const bool negative = take_sign(e);
    // Capping at 1e9 keeps a long exponent string from overflowing the long long.
    for (char c : e) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0 ? kInfinity : 0.0;
}

// The value of text that decimal_prefix reads whole, rounded to the nearest double.
double decimal_value(std::string_view s) {
  // The sign comes off first because std::from_chars rejects a leading '+', and because
  // beyond_range expects an unsigned number.
  const bool negative = take_sign(s);
  double v = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (error == std::errc::result_out_of_range) v = beyond_range(s);
  else if (error != std::errc() || end != s.data() + s.size()) return kNaN;
  return negative ? -v : v;
}

// Digits in `radix` from the start of `s`, all of them when `whole`; NaN when there are none.
double digits_in_radix(std::string_view s, int radix, bool whole) {
  double value = 0;
  std::size_t n = 0;
  for (char c : s) {
    const int d = digit_value(c);
    if (d >= radix) {
      if (whole) return kNaN;
      break;
    }
    // Accumulates in a double, so a long run of digits loses precision past 2^53 but does not
    // overflow.
    value = value * radix + d;
    ++n;
  }
  return n == 0 ? kNaN : value;
}

}  // namespace

std::int32_t to_int32(double d) {
  if (!std::isfinite(d)) return 0;
  // Wraps modulo 2^32: 4294967297.5 truncates to 4294967297 and gives 1, while -1 becomes
  // 4294967295 and converts back to -1.
  double m = std::fmod(std::trunc(d), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
}

std::uint32_t to_uint32(double d) { return static_cast<std::uint32_t>(to_int32(d)); }

double number_from_string_avm1(std::string_view text, std::uint8_t swf_version) {
  const std::string_view s = trim(text);
  if (s.empty()) return swf_version >= 5 ? kNaN : 0;
  std::string_view body = s;
  const bool negative = take_sign(body);
  // Needs more than "0x", so a bare "0x" goes to the decimal path and becomes NaN. Every character
  // after the prefix must be a hex digit, and "-0x10" gives -16.
  if (body.size() > 2 && starts_hex(body)) {
    const double v = digits_in_radix(body.substr(2), 16, true);
    return negative ? -v : v;
  }
  if (body == "Infinity") return negative ? -kInfinity : kInfinity;
  // The check uses `s`, which still has its sign, because decimal_value handles the sign itself.
  return decimal_prefix(s) == s.size() ? decimal_value(s) : kNaN;
}

double number_from_string_ecmascript(std::string_view text) {
  const std::string_view s = trim(text);
  if (s.empty()) return 0;
  // Hex is checked before any sign, so "-0x10" goes on to the decimal check, which covers only
  // "-0", and becomes NaN.
  if (s.size() > 2 && starts_hex(s)) return digits_in_radix(s.substr(2), 16, true);
  std::string_view body = s;
  const bool negative = take_sign(body);
  if (body == "Infinity") return negative ? -kInfinity : kInfinity;
  return decimal_prefix(s) == s.size() ? decimal_value(s) : kNaN;
}

double parse_int(std::string_view text, std::int32_t radix) {
  std::string_view s = trim(text);
  const bool negative = take_sign(s);
  // parse_int("0x1A", 0) gives 26. With radix 10 the prefix stays, so digits stop at 'x' and the
  // result is 0. A sign may come before the prefix.
  if ((radix == 0 || radix == 16) && starts_hex(s)) {
    s.remove_prefix(2);
    radix = 16;
  }
  if (radix == 0) radix = 10;
  if (radix < 2 || radix > 36) return kNaN;
  const double v = digits_in_radix(s, radix, false);
  return negative ? -v : v;
}

double parse_float(std::string_view text) {
  const std::string_view s = trim(text);
  // A decimal prefix wins over "Infinity": "3.5abc" gives 3.5. starts_with lets "Infinityx" give
  // infinity.
  if (const std::size_t n = decimal_prefix(s); n > 0) return decimal_value(s.substr(0, n));
  std::string_view body = s;
  const bool negative = take_sign(body);
  if (body.starts_with("Infinity")) return negative ? -kInfinity : kInfinity;
  return kNaN;
}

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Above U+10FFFF the code point is clamped. Surrogates are not rejected, so they come out as
    // three bytes.
    c = std::min<std::uint32_t>(c, 0x10FFFF);
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  // Lead bytes C0, C1 and F5 up only begin overlong or out-of-range forms, and 80 to BF are
  // continuation bytes, so all of these give 0.
  const std::size_t n = b0 < 0x80 ? 1 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : b0 >= 0xE0 && b0 < 0xF0 ? 3 : b0 >= 0xF0 && b0 < 0xF5 ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  // Examples: ED A0 80 (U+D800) gives 0, and E0 80 80, an overlong zero, gives 0.
  const auto b1 = static_cast<unsigned char>(n > 1 ? s[1] : 0);
  if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 >= 0xA0) || (b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 >= 0x90))
    return 0;  // overlong forms, surrogates, past U+10FFFF
  return n;
}

}  // namespace platform::swf::script
