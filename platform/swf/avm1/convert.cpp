/*
 * Treats script strings as sequences of characters, turns numbers into their script text, compares
 * names without regard to ASCII case and maps 1-based frame numbers to 0-based indexes. Chars
 * keeps a view of the text plus a table with the byte offset where each character starts. It fills
 * that table only for UTF-8 text that holds a non-ASCII byte. Otherwise the table stays empty, and
 * offset, index_at, code and sub all treat each byte as one character. The view is not owned, so
 * the text must outlive the Chars.
 */
#include "platform/swf/avm1/convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform::swf::avm1 {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Chars::Chars(std::string_view text, bool utf8) : text_(text) {
  // Pure-ASCII UTF-8 has one byte per character, so leaving starts_ empty gives the same indexes
  // without building a table.
  if (!utf8 || std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
  starts_.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    starts_.push_back(i);
    const std::size_t n = script::utf8_sequence_length(text.substr(i));
    // A length of 0 marks a byte that starts no well-formed sequence; stepping one byte makes it a
    // character of its own and keeps the loop moving.
    i += n == 0 ? 1 : n;
  }
  // The end sentinel makes size() equal starts_.size() - 1 and lets offset(size()) return the
  // text's end.
  starts_.push_back(text.size());
}

std::size_t Chars::offset(std::size_t i) const {
  if (starts_.empty()) return std::min(i, text_.size());
  return i < starts_.size() ? starts_[i] : text_.size();
}

std::size_t Chars::index_at(std::size_t byte) const {
  if (starts_.empty()) return std::min(byte, text_.size());
  // upper_bound finds the first start past `byte`, and the character before it holds that byte:
  // for starts {0,1,3,4}, byte 2 gives position 2, minus 1, so character 1.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), byte);
  return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

std::uint32_t Chars::code(std::size_t i) const {
  const std::size_t at = offset(i);
  if (at >= text_.size()) return 0;
  const std::string_view rest = text_.substr(at);
  const auto b0 = static_cast<unsigned char>(rest[0]);
  // In byte mode every byte is its own code; in UTF-8 mode a malformed byte (length 0) also falls
  // through to its raw value.
  const std::size_t n = starts_.empty() ? 1 : script::utf8_sequence_length(rest);
  if (n <= 1) return b0;
  // The mask keeps the lead byte's payload bits. For "é" (C3 A9), n=2 gives mask 0x1F: C3&0x1F =
  // 3, then (3<<6)|0x29 = 0xE9.
  std::uint32_t c = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(rest[k]) & 0x3F);
  return c;
}

std::string_view Chars::sub(std::size_t from, std::size_t count) const {
  const std::size_t begin = offset(from);
  // Checking count against size() first keeps from + count from overflowing when count is huge.
  const std::size_t end = count >= size() ? text_.size() : offset(from + count);
  // A start past the end gives an empty view, not an underflowed length.
  return text_.substr(begin, end > begin ? end - begin : 0);
}

void append_char(std::string& out, std::uint32_t c, bool utf8) {
  if (utf8) script::append_utf8(out, c);
  else out.push_back(static_cast<char>(c & 0xFF));
}

std::string format_number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Also true for -0, so "-0" is never produced.
  if (d == 0) return "0";
  char buffer[40];
  // One digit before the point and 14 after give 15 significant digits.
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
  // Example 1.5e-7: the digits become "15" and the exponent is -7, so the text is "1.5e-7".
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exponent > 0 ? "e+" : "e-";
    out += std::to_string(exponent > 0 ? exponent : -exponent);
  } else if (exponent >= 0) {
    // Example 123.45: the digits are "12345" and the exponent is 2, so whole = 3 and the text is
    // "123.45". For 1000 the digits are "1", so three zeros are padded on.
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
    // Example 0.00123: the exponent is -3, so "0." is followed by 2 zeros and then "123".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::uint32_t frame_index(double frame_number) {
  const double n = std::trunc(frame_number);
  // Written as a negation so that NaN, which fails every comparison, also maps to 0.
  if (!(n >= 1)) return 0;
  // Every result lies in 0..65535.
  return n > 65536.0 ? 65535u : static_cast<std::uint32_t>(n) - 1;
}

}  // namespace platform::swf::avm1
