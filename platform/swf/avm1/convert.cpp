#include "platform/swf/avm1/convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform::swf::avm1 {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Length of the decimal number at the start of `s` ([sign] digits [. digits] [e [sign] digits]),
// 0 when there is none.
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
    if (exp_digits > 0) i = j;
  }
  return i;
}

double to_double(std::string_view s) {
  const std::string copy(s);
  return std::strtod(copy.c_str(), nullptr);
}

// Digits in `radix` from the start of `s`; NaN when there are none.
double digits_in_radix(std::string_view s, int radix, bool whole) {
  double value = 0;
  std::size_t n = 0;
  for (char c : s) {
    const int d = hex_value(c);
    if (d >= radix) {
      if (whole) return nan;
      break;
    }
    value = value * radix + d;
    ++n;
  }
  return n == 0 ? nan : value;
}

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = b0 < 0x80 ? 1 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : b0 >= 0xE0 && b0 < 0xF0 ? 3 : b0 >= 0xF0 && b0 < 0xF5 ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  const auto b1 = static_cast<unsigned char>(n > 1 ? s[1] : 0);
  if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 >= 0xA0) || (b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 >= 0x90))
    return 0;  // overlong forms, surrogates, past U+10FFFF
  return n;
}

}  // namespace

Chars::Chars(std::string_view text, bool utf8) : text_(text) {
  if (!utf8 || std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
  starts_.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    starts_.push_back(i);
    const std::size_t n = utf8_sequence(text.substr(i));
    i += n == 0 ? 1 : n;
  }
  starts_.push_back(text.size());
}

std::size_t Chars::offset(std::size_t i) const {
  if (starts_.empty()) return std::min(i, text_.size());
  return i < starts_.size() ? starts_[i] : text_.size();
}

std::size_t Chars::index_at(std::size_t byte) const {
  if (starts_.empty()) return std::min(byte, text_.size());
  auto it = std::upper_bound(starts_.begin(), starts_.end(), byte);
  return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

std::uint32_t Chars::code(std::size_t i) const {
  const std::size_t at = offset(i);
  if (at >= text_.size()) return 0;
  const std::string_view rest = text_.substr(at);
  const auto b0 = static_cast<unsigned char>(rest[0]);
  const std::size_t n = starts_.empty() ? 1 : utf8_sequence(rest);
  if (n <= 1) return b0;
  std::uint32_t c = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(rest[k]) & 0x3F);
  return c;
}

std::string_view Chars::sub(std::size_t from, std::size_t count) const {
  const std::size_t begin = offset(from);
  const std::size_t end = count >= size() ? text_.size() : offset(from + count);
  return text_.substr(begin, end > begin ? end - begin : 0);
}

void append_char(std::string& out, std::uint32_t c, bool utf8) {
  if (!utf8 || c < 0x80) {
    out.push_back(static_cast<char>(c & 0xFF));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    c = std::min<std::uint32_t>(c, 0x10FFFF);
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string format_number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (d == 0) return "0";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.14e", d);
  // buffer: [-]D.DDDDDDDDDDDDDDe[+-]XX
  std::string_view text(buffer);
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at))
    if (is_digit(c)) digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exponent > 0 ? "e+" : "e-";
    out += std::to_string(exponent > 0 ? exponent : -exponent);
  } else if (exponent >= 0) {
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out += digits.substr(0, whole);
      out += '.';
      out += digits.substr(whole);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

double parse_number(std::string_view text, std::uint8_t swf_version) {
  std::string_view s = trim(text);
  if (s.empty()) return swf_version >= 5 ? nan : 0;
  bool negative = false;
  std::string_view body = s;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    const double v = digits_in_radix(body.substr(2), 16, true);
    return negative ? -v : v;
  }
  if (body == "Infinity") return negative ? -inf : inf;
  if (decimal_prefix(s) != s.size()) return nan;
  return to_double(s);
}

std::int32_t to_int32(double d) {
  if (!std::isfinite(d)) return 0;
  double m = std::fmod(std::trunc(d), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  const auto u = static_cast<std::uint32_t>(m);
  return static_cast<std::int32_t>(u);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::uint32_t frame_index(double frame_number) {
  const double n = std::trunc(frame_number);
  if (!(n >= 1)) return 0;
  return n > 65536.0 ? 65535u : static_cast<std::uint32_t>(n) - 1;
}

double parse_int(std::string_view text, int radix) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if ((radix == 0 || radix == 16) && s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  }
  if (radix == 0) radix = 10;
  if (radix < 2 || radix > 36) return nan;
  const double v = digits_in_radix(s, radix, false);
  return negative ? -v : v;
}

double parse_float(std::string_view text) {
  std::string_view s = trim(text);
  const std::size_t n = decimal_prefix(s);
  if (n == 0) {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
      negative = body.front() == '-';
      body.remove_prefix(1);
    }
    if (body.starts_with("Infinity")) return negative ? -inf : inf;
    return nan;
  }
  return to_double(s.substr(0, n));
}

}  // namespace platform::swf::avm1
