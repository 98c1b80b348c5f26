#include "settings.hpp"

#include <fmt/format.h>

namespace tessavane_core {
namespace {

std::string optional_flag(const std::optional<bool>& flag) {
  if (!flag) return "None";
  return *flag ? "Some(true)" : "Some(false)";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length in bytes of the Unicode white-space character that starts `text`, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = static_cast<unsigned char>(text[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  auto starts = [&](std::string_view seq) { return text.substr(0, seq.size()) == seq; };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;  // U+0085, U+00A0
  if (starts("\xE1\x9A\x80")) return 3;                     // U+1680
  if (text.size() >= 3 && b == 0xE2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  }
  if (starts("\xE3\x80\x80")) return 3;  // U+3000
  return 0;
}

// Length in bytes of the Unicode white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (leading_space(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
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
  text = trim_unicode(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  Rgb rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    rgb[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return rgb;
}

std::string format_hex_color(uint8_t red, uint8_t green, uint8_t blue) {
  return fmt::format("#{:02x}{:02x}{:02x}", red, green, blue);
}

}  // namespace tessavane_core
