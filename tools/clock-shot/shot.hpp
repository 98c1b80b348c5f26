#pragma once
// Renders clock content headless, through a clock view, at a fixed time of day: the engine's
// time seam is held at that time while the view draws its first frames.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/window/headless.hpp"
#include "settings.hpp"
#include "view.hpp"

namespace clock_shot {

struct ShotRequest {
  // The embedded movie when none; an .svg file is an SVG clock, anything else an SWF movie.
  std::optional<std::filesystem::path> content{};
  uint32_t seconds_of_day = 10 * 3600 + 10 * 60 + 30;  // local time of day shown
  uint32_t width = 550;
  uint32_t height = 400;
  tessavane_core::ClockSettings settings{.seconds = std::nullopt, .glass = std::nullopt, .background_color = std::nullopt};
  int frames = 10;  // host frames, 20 ms apart, before the shot is taken
};

// The last frame the view presented.
std::expected<platform::window::Frame, std::string> take_shot(const ShotRequest& request);

// Writes RGBA pixels as a PNG file.
std::expected<void, std::string> write_png(const platform::window::Frame& frame, const std::filesystem::path& path);

// "HH:MM:SS" to seconds since midnight.
std::optional<uint32_t> parse_time_of_day(std::string_view text);
// "WxH" with both sides at least 1.
std::optional<std::pair<uint32_t, uint32_t>> parse_size(std::string_view text);

}  // namespace clock_shot
