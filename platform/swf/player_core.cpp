#include "platform/swf/player_core.hpp"

#include <algorithm>
#include <cmath>

namespace platform::swf::detail {

PlayerCore::PlayerCore(PlayerParts parts) : parts_(std::move(parts)) {
  set_viewport(parts_.settings.viewport);
}
PlayerCore::~PlayerCore() = default;

double PlayerCore::frame_interval_ms() const {
  double rate = parts_.settings.frame_rate.value_or(parts_.movie.frame_rate());
  if (!(rate > 0.01)) rate = 0.01;
  return 1000.0 / rate;
}

void PlayerCore::advance(double ms) {
  if (!(ms >= 0)) ms = 0;
  total_advanced_ms_ += ms;
  if (!started_) {
    started_ = true;
    run_frame();
  }
  accumulator_ms_ += ms;
  double interval = frame_interval_ms();
  int ran = 0;
  while (accumulator_ms_ >= interval) {
    accumulator_ms_ -= interval;
    run_frame();
    if (++ran >= 10) {
      accumulator_ms_ = std::min(accumulator_ms_, interval);
      break;
    }
  }
}

std::chrono::nanoseconds PlayerCore::time_til_next_frame() const {
  if (!started_) return std::chrono::nanoseconds(0);
  double left = std::max(0.0, frame_interval_ms() - accumulator_ms_);
  return std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(left * 1e6)));
}

bool PlayerCore::needs_render() const { return dirty_; }

void PlayerCore::render() {
  dirty_ = false;
  ++frames_rendered_;
}

void PlayerCore::set_viewport(ViewportDimensions dimensions) {
  dimensions.width = std::max<uint32_t>(dimensions.width, 1);
  dimensions.height = std::max<uint32_t>(dimensions.height, 1);
  if (dimensions == viewport_ && frames_rendered_ > 0) return;
  viewport_ = dimensions;
  (void)parts_.renderer->set_viewport(dimensions.width, dimensions.height);
  dirty_ = true;
}

void PlayerCore::set_background_color(std::optional<Color> color) {
  if (color == host_background_) return;
  host_background_ = color;
  dirty_ = true;
}

Color PlayerCore::background_color() const { return host_background_.value_or(movie_background_); }
bool PlayerCore::is_playing() const { return parts_.settings.autoplay; }
uint16_t PlayerCore::current_frame() const { return started_ ? 1 : 0; }
std::optional<std::string> PlayerCore::variable(std::string_view) { return std::nullopt; }
void PlayerCore::run_frame() {}

}  // namespace platform::swf::detail
