#pragma once
// The engine's side of the SWF player engine: loading a movie (compiled in, or from a file),
// handing the clock settings to it, and building the player the SWF clock is shown with.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/swf/avm1/date_clock.hpp"
#include "platform/swf/player.hpp"
#include "settings.hpp"
#include "view.hpp"

namespace tessavane_core {

using MovieParameters = std::vector<std::pair<std::string, std::string>>;

// The movie compiled into the program; its URL is "file:///embedded.swf".
std::expected<platform::swf::Movie, ClockError> load_embedded_swf(std::span<const uint8_t> bytes);

// A movie file; its URL is the file URL of the resolved path.
std::expected<platform::swf::Movie, ClockError> load_swf_file(const std::filesystem::path& path);

// The URL a movie file is given: the file URL of its canonical absolute path (percent-encoded),
// or "file:///" followed by the path as given when it cannot be resolved or expressed.
std::string swf_file_url(const std::filesystem::path& path);

// Logs the "SWF loaded" record and appends the settings' parameters to the movie's own.
void prepare_movie(platform::swf::Movie& movie, const ClockSettings& settings);

// "seconds_visible" then "glass_visible", "true" or "false", for the settings that are set.
MovieParameters movie_parameters(const ClockSettings& settings);

struct PlayerViewport {
  double scale_factor = 1.0;
  uint32_t width = 1;   // device pixels
  uint32_t height = 1;  // device pixels
};

// The builder with every setting and back end the SWF clock is shown with; build_player builds
// it. Exposed so that tests can look at the settings.
platform::swf::PlayerBuilder player_builder(platform::swf::Movie movie,
                                            std::unique_ptr<platform::swf::RenderBackend> renderer,
                                            PlayerViewport viewport);

// Builds the player and sets the settings' background colour, if any, before the first frame.
std::shared_ptr<platform::swf::LockedPlayer> build_player(platform::swf::Movie movie,
                                                          std::unique_ptr<platform::swf::RenderBackend> renderer,
                                                          const ClockSettings& settings, PlayerViewport viewport);

// Where the movie's scripts read the time: the engine's time seam (wall clock, local offset,
// monotonic clock).
std::shared_ptr<const platform::swf::avm1::DateClock> engine_date_clock();

}  // namespace tessavane_core
