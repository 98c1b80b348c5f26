#include "tools/clock-shot/shot.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "assets.hpp"
#include "platform/png/png.hpp"
#include "renderer/svg/renderer.hpp"
#include "time_source.hpp"

namespace clock_shot {
namespace {

namespace time = tessavane_core::time;

constexpr int64_t kDayMs = 1'767'225'600'000;  // 2026-01-01 00:00 UTC
constexpr uint32_t kSecondsPerDay = 86'400;

// The time seam of a shot. The time of day starts at the shot's time (UTC, so the local offset
// is 0); the wall clock, the time of day and the monotonic clock move together, and only when
// the shot moves them.
class ShotClock final : public time::Source {
 public:
  explicit ShotClock(uint32_t seconds_of_day) : seconds_of_day_(seconds_of_day) { time::set_source(this); }
  ~ShotClock() override { time::set_source(nullptr); }
  ShotClock(const ShotClock&) = delete;
  ShotClock& operator=(const ShotClock&) = delete;

  time::Instant now() const override { return kStart + elapsed(); }
  int64_t wall_clock_ms() const override {
    return kDayMs + int64_t{seconds_of_day_} * 1000 + std::chrono::duration_cast<time::milliseconds>(elapsed()).count();
  }
  uint32_t local_seconds_of_day() const override {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed()).count();
    return static_cast<uint32_t>((seconds_of_day_ + seconds) % kSecondsPerDay);
  }
  int32_t local_offset_minutes(int64_t) const override { return 0; }

  void set_elapsed(time::nanoseconds elapsed) { elapsed_ns_.store(elapsed.count()); }

 private:
  static constexpr time::Instant kStart{std::chrono::hours(1)};
  time::nanoseconds elapsed() const { return time::nanoseconds(elapsed_ns_.load()); }

  uint32_t seconds_of_day_;
  std::atomic<int64_t> elapsed_ns_{0};  // read by worker threads too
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

// Waits, in real time, until the view has its renderer (an SVG clock is prepared by worker
// threads) and, for an SVG clock, until its full-size background is drawn; the time of day
// stands still meanwhile. The view has then presented a frame at the shot's time.
std::expected<void, std::string> wait_until_ready(tessavane_core::ClockView& view, const ShotRequest& request) {
  using Clock = std::chrono::steady_clock;  // real time: the engine's seam is the shot's clock
  const auto give_up = Clock::now() + request.ready_timeout;
  const auto timeout_text = [&] { return fmt::format("{:.3g} s", std::chrono::duration<double>(request.ready_timeout).count()); };
  if (auto drawn = view.animate_frame(); !drawn) return std::unexpected(drawn.error());
  while (!view.has_renderer()) {
    if (Clock::now() >= give_up) return std::unexpected(fmt::format("the clock was not prepared within {}", timeout_text()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (auto drawn = view.animate_frame(); !drawn) return std::unexpected(drawn.error());
  }

  auto* svg = dynamic_cast<tessavane_core::renderer::svg::SvgRenderer*>(view.renderer());
  if (svg == nullptr) return {};
  // The view drew the first frame on the one-third preview and started the full-size worker;
  // frames drawn directly at the shot's time take its image as soon as it is there.
  const auto at = tessavane_core::ClockTime::from_seconds_of_day(request.seconds_of_day);
  while (!svg->full_size_background_ready()) {
    if (!svg->listening_for_full_size() && !svg->full_size_wanted()) {
      return std::unexpected("the SVG clock's full-size background could not be drawn");
    }
    if (Clock::now() >= give_up) {
      return std::unexpected(fmt::format("the SVG clock's full-size background was not ready within {}", timeout_text()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    svg->render(at);
  }
  svg->render(at);
  return {};
}

std::expected<platform::window::Frame, std::string> shoot(ShotClock& clock, const ShotRequest& request) {
  auto handle = std::make_shared<HeadlessViewHandle>(request.width, request.height);
  auto view = tessavane_core::ClockView::create(content_for(request), handle, request.settings, 1000);
  if (!view) return std::unexpected(view.error().message);
  if (auto ready = wait_until_ready(*view, request); !ready) return std::unexpected(ready.error());

  // Host frames 1/30 s apart on the shot's clock, frame k at exactly k/30 s.
  const int64_t frames = request.play.count() * kHostFramesPerSecond / 1000;
  for (int64_t k = 1; k <= frames; ++k) {
    clock.set_elapsed(time::nanoseconds(k * 1'000'000'000 / kHostFramesPerSecond));
    if (auto drawn = view->animate_frame(); !drawn) return std::unexpected(drawn.error());
  }
  if (handle->view().frames_presented() == 0) return std::unexpected("the clock presented no frame");
  return handle->view().latest();
}

}  // namespace

std::expected<platform::window::Frame, std::string> take_shot(const ShotRequest& request) {
  ShotClock clock(request.seconds_of_day);
  auto frame = shoot(clock, request);
  // Workers of an SVG clock that gave up may still run and read the clock: they end before it.
  (void)tessavane_core::renderer::svg::wait_for_workers(std::chrono::seconds(60));
  return frame;
}

std::expected<void, std::string> write_png(const platform::window::Frame& frame, const std::filesystem::path& path) {
  return platform::png::write_file(path, frame.width, frame.height, frame.rgba);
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

std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text) {
  double seconds = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty() || text.front() == '-') {
    return std::nullopt;
  }
  if (!(seconds >= 0.0 && seconds <= kSecondsPerDay)) return std::nullopt;
  return std::chrono::milliseconds(std::llround(seconds * 1000.0));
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
