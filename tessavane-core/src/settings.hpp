#pragma once
// The user's three choices as they reach a clock, and the colour text of the settings store.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessavane_core {

using Rgb = std::array<uint8_t, 3>;  // red, green, blue

struct ClockSettings {
  std::optional<bool> seconds;           // show the seconds
  std::optional<bool> glass;             // show the glass effect
  std::optional<Rgb> background_color;   // an own background colour

  bool operator==(const ClockSettings&) const = default;
};

// "ClockSettings { seconds: Some(true), glass: None, background_color: Some((255, 128, 0)) }"
std::string debug_text(const ClockSettings& settings);

// Reads "#rrggbb" (trimmed, any number of leading "#", either case); anything else is unset.
std::optional<Rgb> parse_hex_color(std::string_view text);

// Writes "#rrggbb" in lower case.
std::string format_hex_color(uint8_t red, uint8_t green, uint8_t blue);

}  // namespace tessavane_core
