#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/swf/script/convert.hpp"

namespace platform::swf::avm1 {

using script::to_int32;

// A script string seen as characters: from SWF 6 on strings are UTF-8 and text functions count
// characters; before, each byte is a character. A byte that starts no well-formed UTF-8 sequence
// is a character of its own, with its byte value as its code.
class Chars {
 public:
  Chars(std::string_view text, bool utf8);

  std::size_t size() const { return starts_.empty() ? text_.size() : starts_.size() - 1; }
  // Byte offset of character `i`; size() and past it give the end of the text.
  std::size_t offset(std::size_t i) const;
  // The character index at a byte offset (the one that byte belongs to).
  std::size_t index_at(std::size_t byte) const;
  std::uint32_t code(std::size_t i) const;
  // `count` characters from `from`, both cut to the text.
  std::string_view sub(std::size_t from, std::size_t count) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;  // byte offset of each character and of the end; empty when bytes are characters
};

// Appends one character: UTF-8 for SWF 6 on, else its low byte.
void append_char(std::string& out, std::uint32_t code, bool utf8);

// ASCII case folding, as names compare below SWF 7; other bytes stay as they are.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The format's number-to-text rule: 15 significant digits, trailing zeros dropped, exponent form
// ("1e+21", "1.5e-7") outside 1e-5 .. 1e15, "NaN", "Infinity", "-Infinity", and "0" for -0.
std::string format_number(double d);

// The 0-based index Clip::goto_frame takes for a script's 1-based frame number: fractions dropped,
// anything below 1 (NaN too) the first frame, past 65536 the last a movie can have.
std::uint32_t frame_index(double frame_number);

}  // namespace platform::swf::avm1
