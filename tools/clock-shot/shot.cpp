#include "tools/clock-shot/shot.hpp"

#include <png.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "assets.hpp"
#include "time_source.hpp"

namespace clock_shot {
namespace {

namespace time = tessavane_core::time;

constexpr int64_t kDayMs = 1'767'225'600'000;  // 2026-01-01 00:00 UTC

// The time seam held at one time of day (UTC, so the local offset is 0); the monotonic clock
// moves only when the shot moves it.
class FixedTime final : public time::Source {
 public:
  explicit FixedTime(uint32_t seconds_of_day) : seconds_of_day_(seconds_of_day) { time::set_source(this); }
  ~FixedTime() override { time::set_source(nullptr); }
  FixedTime(const FixedTime&) = delete;
  FixedTime& operator=(const FixedTime&) = delete;

  time::Instant now() const override { return time::Instant(time::nanoseconds(now_ns_.load())); }
  int64_t wall_clock_ms() const override { return kDayMs + int64_t{seconds_of_day_} * 1000; }
  uint32_t local_seconds_of_day() const override { return seconds_of_day_; }
  int32_t local_offset_minutes(int64_t) const override { return 0; }

  void advance(std::chrono::milliseconds d) { now_ns_ += std::chrono::nanoseconds(d).count(); }

 private:
  uint32_t seconds_of_day_;
  std::atomic<int64_t> now_ns_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

class HeadlessViewHandle final : public tessavane_core::ViewHandle {
 public:
  HeadlessViewHandle(uint32_t width, uint32_t height)
      : view_(std::make_shared<platform::window::HeadlessView>(width, height)) {}
  std::expected<platform::window::WindowHandle, platform::window::HandleError> window_handle() const override {
    return platform::window::HeadlessWindowHandle{view_};
  }
  std::expected<platform::window::DisplayHandle, platform::window::HandleError> display_handle() const override {
    return platform::window::HeadlessDisplayHandle{};
  }
  tessavane_core::PixelSize size() const override { return {view_->width(), view_->height()}; }
  double scale() const override { return 1.0; }
  const platform::window::HeadlessView& view() const { return *view_; }

 private:
  std::shared_ptr<platform::window::HeadlessView> view_;
};

tessavane_core::ClockContent content_for(const ShotRequest& request) {
  using namespace tessavane_core;
  if (!request.content) return ClockContent{source::Bytes{assets::clock_swf()}, ContentFormat::Swf};
  const bool svg = request.content->extension() == ".svg";
  return ClockContent{source::File{*request.content}, svg ? ContentFormat::Svg : ContentFormat::Swf};
}

}  // namespace

std::expected<platform::window::Frame, std::string> take_shot(const ShotRequest& request) {
  FixedTime clock(request.seconds_of_day);
  auto handle = std::make_shared<HeadlessViewHandle>(request.width, request.height);
  auto view = tessavane_core::ClockView::create(content_for(request), handle, request.settings, 1000);
  if (!view) return std::unexpected(view.error().message);

  // An SVG clock is prepared by worker threads: wait for it in real time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int drawn = 0;
  while (drawn < request.frames) {
    if (auto result = view->animate_frame(); !result) return std::unexpected(result.error());
    if (view->has_renderer()) {
      ++drawn;
      clock.advance(std::chrono::milliseconds(20));
    } else {
      if (std::chrono::steady_clock::now() > give_up) return std::unexpected("the clock was not ready within a minute");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (handle->view().frames_presented() == 0) return std::unexpected("the clock presented no frame");
  return handle->view().latest();
}

std::expected<void, std::string> write_png(const platform::window::Frame& frame, const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = frame.width;
  image.height = frame.height;
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, path.c_str(), 0, frame.rgba.data(), static_cast<png_int_32>(frame.width * 4),
                              nullptr) == 0) {
    std::string message = fmt::format("cannot write {}: {}", path.native(), image.message);
    png_image_free(&image);
    return std::unexpected(std::move(message));
  }
  return {};
}

std::optional<uint32_t> parse_time_of_day(std::string_view text) {
  uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    if (text.size() < 2) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + 2, parts[i]);
    if (error != std::errc{} || end != text.data() + 2) return std::nullopt;
    text.remove_prefix(2);
    if (i < 2) {
      if (text.empty() || text.front() != ':') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty() || parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

std::optional<std::pair<uint32_t, uint32_t>> parse_size(std::string_view text) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  uint32_t w = 0, h = 0;
  auto [we, werr] = std::from_chars(text.data(), text.data() + x, w);
  auto [he, herr] = std::from_chars(text.data() + x + 1, text.data() + text.size(), h);
  if (werr != std::errc{} || we != text.data() + x || herr != std::errc{} || he != text.data() + text.size()) {
    return std::nullopt;
  }
  if (w == 0 || h == 0 || w > 16384 || h > 16384) return std::nullopt;
  return std::pair{w, h};
}

}  // namespace clock_shot
