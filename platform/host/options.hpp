#pragma once
// The host program's command line.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::host {

struct Options {
  bool preview = false;
  bool headless = false;  // even when a display is there
  std::optional<std::pair<double, double>> size;  // points
  double scale = 1.0;
  std::optional<double> seconds;
  std::optional<uint64_t> frames;
  uint64_t cycles = 1;
  std::optional<std::string> png;
  bool configure = false;  // open the configure sheet instead of running the saver
  std::vector<std::pair<std::string, std::string>> settings;  // control title (or "color") = value
  bool cancel = false;
  std::string bundle;
};

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);
std::string_view usage();

// "on", "off" and their kin as a check box state.
std::optional<bool> parse_switch(std::string_view text);
// "#rrggbb" (the "#" optional) as red, green and blue.
std::optional<std::array<uint8_t, 3>> parse_rgb(std::string_view text);

}  // namespace platform::host
