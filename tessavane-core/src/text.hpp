#pragma once
// Unicode text rules shared by the settings and the clock metadata: UTF-8 decoding and the
// characters with the White_Space property.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tessavane_core::text {

struct Decoded {
  char32_t code;
  std::size_t length;
};

// Decodes the UTF-8 character that starts the non-empty `text`; an invalid byte reads as U+FFFD
// of length 1.
Decoded decode_utf8(std::string_view text);

bool is_white_space(char32_t code);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);

// The pieces between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace tessavane_core::text
