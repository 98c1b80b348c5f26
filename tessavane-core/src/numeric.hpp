#pragma once
// Whole numbers taken from 32-bit floats saturate: NaN and negatives give 0, values of 2^32 or
// more give 4294967295, everything else is truncated toward zero.

#include <cmath>
#include <cstdint>

namespace tessavane_core {

constexpr uint32_t saturating_u32(float value) {
  if (!(value > 0.0f)) return 0;  // NaN, zero and negatives
  if (value >= 4294967296.0f) return 4294967295u;
  return static_cast<uint32_t>(value);
}

// The same after rounding half away from zero, for the places that round.
inline uint32_t saturating_u32_rounded(float value) { return saturating_u32(std::round(value)); }

}  // namespace tessavane_core
