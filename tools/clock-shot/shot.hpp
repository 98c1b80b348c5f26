#pragma once
// Renders clock content headless, through a clock view, at a given time of day. The engine's
// time seam stands at that time while the clock is prepared (an SVG clock: until its full-size
// background is drawn); then the content may play for a while on that fake clock, at the host's
// frame rate, before the picture is taken.

#include <chrono>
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
  // How long the content plays from the first frame on, in host frames 1/30 s apart, before the
  // picture is taken; the time of day moves with it.
  std::chrono::milliseconds play{0};
  // How long, in real time, the clock may take to be prepared and, for an SVG clock, to draw its
  // full-size background.
  std::chrono::milliseconds ready_timeout{std::chrono::seconds(60)};
};

// The host's frame rate: the screen-saver host animates a view 30 times a second.
inline constexpr int kHostFramesPerSecond = 30;

// The last frame the view presented.
std::expected<platform::window::Frame, std::string> take_shot(const ShotRequest& request);

// Writes RGBA pixels as a PNG file.
std::expected<void, std::string> write_png(const platform::window::Frame& frame, const std::filesystem::path& path);

// "HH:MM:SS" to seconds since midnight.
std::optional<uint32_t> parse_time_of_day(std::string_view text);
// Seconds as a decimal number ("3", "0.5"), 0 to a day, to whole milliseconds.
std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text);
// "WxH" with both sides at least 1.
std::optional<std::pair<uint32_t, uint32_t>> parse_size(std::string_view text);

}  // namespace clock_shot
