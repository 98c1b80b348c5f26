#pragma once
// The small text rules that the clock metadata and its formulas share: Unicode white space,
// the number syntaxes, and the debug forms of texts and floats.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace tessavane_core::metadata {

using text::split_white_space;
using text::trim_white_space;

// A decimal float: optional sign, digits with at most one point (at least one digit), optional
// exponent; or inf, infinity, nan in any case with an optional sign. Nothing else, blanks
// included. Rounded to the nearest float (overflow gives infinity, underflow zero).
std::optional<float> parse_f32(std::string_view text);

// An optional "+" and one or more decimal digits, within the type's range.
std::optional<uint32_t> parse_u32(std::string_view text);
std::optional<uint64_t> parse_u64(std::string_view text);

// The shortest decimal that reads back to the same float, with at least one digit after the
// point (30.0, 0.5); exponent form (1e16, 1e-5) at magnitudes of 1e16 or more or below 1e-4.
std::string debug_float(float value);

// The text in double quotes with \" \\ \0 \t \r \n escaped and \u{..} for other control and
// invisible characters.
std::string debug_quoted(std::string_view text);

}  // namespace tessavane_core::metadata
