#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::swf::avm1 {

// ASCII case folding, as names compare below SWF 7; other bytes stay as they are.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The format's number-to-text rule: 15 significant digits, trailing zeros dropped, exponent form
// ("1e+21", "1.5e-7") outside 1e-5 .. 1e15, "NaN", "Infinity", "-Infinity", and "0" for -0.
std::string format_number(double d);

// Text to number: surrounding white space ignored, decimal with optional fraction and exponent,
// "0x" hexadecimal, "Infinity"; anything else is NaN. Empty text is NaN from SWF 5 and 0 before.
double parse_number(std::string_view text, std::uint8_t swf_version);

// The 32-bit integer of a number for the bit operators (wrapping; NaN and the infinities are 0).
std::int32_t to_int32(double d);

// parseInt and parseFloat: the longest leading number; NaN when there is none.
double parse_int(std::string_view text, int radix);  // radix 0: decimal, or hex after "0x"
double parse_float(std::string_view text);

// The 0-based index Clip::goto_frame takes for a script's 1-based frame number: fractions dropped,
// anything below 1 (NaN too) the first frame, past 65536 the last a movie can have.
std::uint32_t frame_index(double frame_number);

}  // namespace platform::swf::avm1
