#pragma once
// The clock view: the engine's entry point. A host describes its content, creates a view over
// its drawing area, calls animate_frame once per host frame and resize when the pixel size
// changes, and drops the view to stop the clock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "platform/window/window.hpp"
#include "settings.hpp"
#include "time_source.hpp"

namespace tessavane_core {

enum class ContentFormat { Svg = 0, Swf = 1, Lottie = 2, Native = 3 };

std::string_view display_name(ContentFormat format);

// The error of clock construction. Its text form is the message alone.
struct ClockError {
  enum class Kind { NoGpu, Failed };
  Kind kind;
  std::string message;

  static ClockError no_gpu(std::string message) { return {Kind::NoGpu, std::move(message)}; }
  static ClockError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  const std::string& text() const { return message; }
  bool operator==(const ClockError&) const = default;
};

// The time handed to a renderer for one frame, from the local time of day.
struct ClockTime {
  uint32_t hour = 0;    // 0-11
  uint32_t minute = 0;  // 0-59
  uint32_t second = 0;  // 0-59
  uint32_t ampm = 0;    // 0 before noon, 1 from noon

  static ClockTime from_seconds_of_day(uint32_t seconds);
  bool operator==(const ClockTime&) const = default;
};

struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The host's drawing area as the engine sees it. Shared, thread-safely, by the view, its
// renderers and the surfaces made on it.
class ViewHandle {
 public:
  virtual ~ViewHandle() = default;
  virtual std::expected<platform::window::WindowHandle, platform::window::HandleError> window_handle() const = 0;
  virtual std::expected<platform::window::DisplayHandle, platform::window::HandleError> display_handle() const = 0;
  virtual PixelSize size() const = 0;  // device pixels
  virtual double scale() const = 0;    // backing scale factor
};

class ClockRenderer {
 public:
  virtual ~ClockRenderer() = default;
  // Draws and presents one frame.
  virtual void render(const ClockTime& time) = 0;
  // Follows a new pixel size.
  virtual void resize(uint32_t width, uint32_t height) = 0;
  // The monotonic instant at which the renderer wants its next frame, or none.
  virtual std::optional<time::Instant> next_frame_deadline() const = 0;
};

using RendererResult = std::expected<std::unique_ptr<ClockRenderer>, ClockError>;
using RendererFactoryFn = std::function<RendererResult(std::shared_ptr<ViewHandle>, const ClockSettings&)>;
using RendererFactory = std::shared_ptr<RendererFactoryFn>;

namespace source {
struct File {
  std::filesystem::path path;
};
struct String {
  std::string text;
};
// Bytes that live as long as the program; never freed by the engine.
struct Bytes {
  std::span<const uint8_t> bytes;
};
struct Factory {
  RendererFactory factory;
};
}  // namespace source

using ContentSource = std::variant<source::File, source::String, source::Bytes, source::Factory>;

struct ClockContent {
  ContentSource source;
  ContentFormat format;

  // The movie compiled into the program, as SWF bytes.
  static std::expected<ClockContent, std::string> embedded(std::span<const uint8_t> bytes);
};

// One poll of a clock that is still being prepared.
namespace poll {
struct Pending {};
struct Failure {
  std::string text;
};
struct Complete {
  std::unique_ptr<ClockRenderer> renderer;
};
}  // namespace poll
using PollOutcome = std::variant<poll::Pending, poll::Failure, poll::Complete>;

// A clock being prepared in the background (the SVG clock's pending renderer).
class PendingPreparation {
 public:
  virtual ~PendingPreparation() = default;
  // Never blocks; may draw a loading frame.
  virtual PollOutcome poll() = 0;
};

namespace view_state {
struct Ready {};
struct Preparing {
  std::unique_ptr<PendingPreparation> pending;
};
}  // namespace view_state
using ViewState = std::variant<view_state::Ready, view_state::Preparing>;

class ClockView {
 public:
  // Blocks until the renderer is built or the preparation has been started.
  static std::expected<ClockView, ClockError> create(const ClockContent& content, std::shared_ptr<ViewHandle> view,
                                                     const ClockSettings& settings, uint64_t tick_period_ms);

  // Starts a view in `Preparing` over a preparation that is already running.
  static ClockView preparing(std::unique_ptr<PendingPreparation> pending, bool self_paced, uint64_t tick_period_ms);

  ClockView(ClockView&&) noexcept = default;
  ClockView& operator=(ClockView&&) noexcept = default;
  ~ClockView() = default;

  // Once per host frame.
  std::expected<void, std::string> animate_frame();
  // Only when the pixel size has changed.
  void resize(uint32_t width, uint32_t height);

  bool is_preparing() const { return std::holds_alternative<view_state::Preparing>(state_); }
  bool has_renderer() const { return renderer_ != nullptr; }
  // The renderer once it is built (for an SVG clock: once prepared). For tools and tests.
  ClockRenderer* renderer() { return renderer_.get(); }
  bool self_paced() const { return self_paced_; }
  bool first_frame_done() const { return first_frame_done_; }
  uint64_t tick_period_ms() const { return tick_period_ms_; }
  time::Instant next_tick() const { return next_tick_; }
  std::optional<PixelSize> pending_resize() const { return pending_resize_; }

 private:
  ClockView(std::unique_ptr<ClockRenderer> renderer, bool self_paced, uint64_t tick_period_ms);

  std::expected<void, std::string> render_frame();
  void draw_time();

  // Declared before the renderer so that the renderer is dropped first.
  ViewState state_;
  std::unique_ptr<ClockRenderer> renderer_;
  time::Instant next_tick_;
  time::Instant started_;
  uint64_t tick_period_ms_;
  std::optional<PixelSize> pending_resize_;
  bool self_paced_;
  bool first_frame_done_ = false;
};

}  // namespace tessavane_core

template <>
struct fmt::formatter<tessavane_core::ClockError> : fmt::formatter<std::string_view> {
  auto format(const tessavane_core::ClockError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message, ctx);
  }
};
