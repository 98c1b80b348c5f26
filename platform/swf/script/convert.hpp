#pragma once
// The conversions both script languages share, and the string-to-number rules where they part:
// each rule is named after the language whose rule it is. None depends on the C locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::swf::script {

// The 32-bit integer of a number (wrapping; NaN and the infinities are 0), and its unsigned twin.
std::int32_t to_int32(double d);
std::uint32_t to_uint32(double d);

// Text to number in ActionScript 1/2: white space around ignored; a decimal number with optional
// fraction and exponent; "0x" hexadecimal, a sign allowed before it; "Infinity" with a sign or none.
// Anything else is NaN, and so is empty text from SWF 5 on (0 before).
double number_from_string_avm1(std::string_view text, std::uint8_t swf_version);

// Text to number in ECMAScript (ActionScript 3): as above, but empty text is 0 and a hexadecimal
// number takes no sign.
double number_from_string_ecmascript(std::string_view text);

// parseInt: the longest run of digits in `radix` after white space, a sign and, when radix is 0
// or 16, a "0x" prefix; radix 0 is 10 unless that prefix stands. NaN when there are no digits or
// the radix is outside 2 to 36.
double parse_int(std::string_view text, std::int32_t radix);

// parseFloat: the longest decimal number after white space, or "Infinity" with a sign; else NaN.
double parse_float(std::string_view text);

// UTF-8: appends a code point (beyond U+10FFFF, U+10FFFF; a lone surrogate as its three bytes),
// and the length of the well-formed sequence at the start of `s` (0 for none: a stray byte,
// an overlong form, a surrogate, past U+10FFFF or cut short).
void append_utf8(std::string& out, std::uint32_t code);
std::size_t utf8_sequence_length(std::string_view s);

}  // namespace platform::swf::script
