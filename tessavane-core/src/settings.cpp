/*
 * Builds the debug text for clock settings and converts a background colour between "#rrggbb" text
 * and a byte triple. parse_hex_color trims with the shared Unicode white-space rules, drops
 * leading hashes, then reads three digit pairs through hex_digit. format_hex_color writes the
 * reverse form in lower case.
 */
#include "settings.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace tessavane_core {
namespace {

std::string optional_flag(const std::optional<bool>& flag) {
  if (!flag) return "None";
  return *flag ? "Some(true)" : "Some(false)";
}

// Returns -1 for any character that is not a hex digit, so the caller can reject the whole colour.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string debug_text(const ClockSettings& settings) {
  std::string color = "None";
  if (settings.background_color) {
    const auto& [r, g, b] = *settings.background_color;
    color = fmt::format("Some(({}, {}, {}))", r, g, b);
  }
  return fmt::format("ClockSettings {{ seconds: {}, glass: {}, background_color: {} }}",
                     optional_flag(settings.seconds), optional_flag(settings.glass), color);
}

std::optional<Rgb> parse_hex_color(std::string_view text) {
  text = text::trim_white_space(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Exactly six characters must remain after trimming and stripping, so "##FF8000" reads, while
  // "#fff" and "#ff8000aa" do not.
  if (text.size() != 6) return std::nullopt;
  Rgb rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Example: "ff8000" gives 15*16+15 = 255, 8*16+0 = 128 and 0.
    rgb[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return rgb;
}

std::string format_hex_color(uint8_t red, uint8_t green, uint8_t blue) {
  return fmt::format("#{:02x}{:02x}{:02x}", red, green, blue);
}

}  // namespace tessavane_core
