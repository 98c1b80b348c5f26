/*
 * Decodes UTF-8 and tests for Unicode white space, which trimming and splitting build on.
 * leading_space decodes one character at the front. trailing_space finds one at the end by trying
 * suffixes of one to three bytes; every listed space code point fits in three bytes. Invalid bytes
 * decode to U+FFFD of length 1 and never count as space, so malformed text is stepped over one
 * byte at a time.
 */
#include "text.hpp"

namespace tessavane_core::text {
namespace {

// Length of the white-space character that starts `text`, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const Decoded d = decode_utf8(text);
  return (d.code != 0xFFFD && is_white_space(d.code)) ? d.length : 0;
}

// Length of the white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  // A suffix counts only when it decodes to exactly n bytes. Example: for U+3000 (three bytes),
  // the 1- and 2-byte suffixes start with continuation bytes and read as U+FFFD, so n = 3 matches.
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (leading_space(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

Decoded decode_utf8(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  // ASCII bytes are their own code point, one byte long.
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence cut short by the end of the text is invalid.
  if (text.size() < length) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Every following byte must be a continuation byte (10xxxxxx).
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    code = (code << 6) | (b & 0x3F);
  }
  // Overlong forms (below min), values past U+10FFFF and surrogates are all rejected.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0xFFFD, 1};
  return {code, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whole characters are removed, one at a time, from the front and then the back.
std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (const std::size_t n = leading_space(text.substr(at))) {
      if (at > start) pieces.push_back(text.substr(start, at - start));
      at += n;
      start = at;
    } else {
      // A non-space byte only advances by one. Continuation bytes never decode as space, so
      // multibyte characters stay inside their piece.
      ++at;
    }
  }
  if (at > start) pieces.push_back(text.substr(start, at - start));
  return pieces;
}

}  // namespace tessavane_core::text
