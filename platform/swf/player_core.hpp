#pragma once
// The player's insides: the movie, its display list and timelines, frame timing, and the
// back ends.

#include <memory>
#include <optional>
#include <string>

#include "platform/swf/player.hpp"

namespace platform::swf::detail {

struct PlayerParts {
  PlayerBuilder::Settings settings{};
  Movie movie{};
  std::unique_ptr<RenderBackend> renderer{};
  std::unique_ptr<StorageBackend> storage{};
  std::unique_ptr<NavigatorBackend> navigator{};
  std::unique_ptr<UiBackend> ui{};
  std::unique_ptr<AudioBackend> audio{};
  std::unique_ptr<FsCommandProvider> fs_commands{};
  std::shared_ptr<const avm1::DateClock> date_clock{};
};

class PlayerCore {
 public:
  explicit PlayerCore(PlayerParts parts);
  ~PlayerCore();

  void advance(double ms);
  std::chrono::nanoseconds time_til_next_frame() const;
  bool needs_render() const;
  void render();
  ViewportDimensions viewport() const { return viewport_; }
  void set_viewport(ViewportDimensions dimensions);
  void set_background_color(std::optional<Color> color);
  Color background_color() const;
  const Movie& movie() const { return parts_.movie; }
  bool is_playing() const;
  uint16_t current_frame() const;
  std::optional<std::string> variable(std::string_view path);
  const std::optional<std::string>& last_script_error() const { return last_script_error_; }
  double total_advanced_ms() const { return total_advanced_ms_; }
  uint64_t frames_rendered() const { return frames_rendered_; }

 private:
  double frame_interval_ms() const;
  void run_frame();

  PlayerParts parts_;
  ViewportDimensions viewport_{};
  std::optional<Color> host_background_{};
  Color movie_background_{255, 255, 255, 255};
  bool started_ = false;
  double accumulator_ms_ = 0;
  double total_advanced_ms_ = 0;
  uint64_t frames_rendered_ = 0;
  bool dirty_ = true;
  std::optional<std::string> last_script_error_{};
};

}  // namespace platform::swf::detail
