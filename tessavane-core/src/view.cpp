/*
 * Drives one clock renderer for a host. create picks the renderer from the content source and
 * format: a factory, the SWF renderer for file or byte content, or else an SVG preparation started
 * in the background. When there is no GPU, it shows a message page instead. animate_frame runs
 * once per host frame and decides whether a frame is due. render_frame polls a preparation until
 * it hands over a renderer, then applies any size held back. draw_time moves the next tick from
 * the wall clock and passes the local time of day to the renderer.
 */
#include "view.hpp"

#include <limits>

#include "platform/log/log.hpp"
#include "renderer/message.hpp"
#include "renderer/svg/renderer.hpp"
#include "renderer/swf/renderer.hpp"
#include "timer.hpp"

namespace tessavane_core {
namespace {

constexpr std::string_view kTarget = "tessavane_core::view";

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// now + ms, or the latest representable instant when that lies beyond it.
time::Instant add_saturating(time::Instant now, uint64_t ms) {
  // Counts how many whole milliseconds fit between now and the latest representable instant.
  const auto room = std::chrono::duration_cast<time::milliseconds>(time::Instant::max() - now).count();
  // A request of exactly the room left also saturates, so the addition below cannot overflow.
  if (ms >= static_cast<uint64_t>(room)) return time::Instant::max();
  return now + time::milliseconds(static_cast<int64_t>(ms));
}

// These formats are drawn on every host frame rather than on the tick.
bool is_self_paced(ContentFormat format) { return format == ContentFormat::Swf || format == ContentFormat::Native; }

}  // namespace

std::string_view display_name(ContentFormat format) {
  switch (format) {
    case ContentFormat::Svg: return "SVG clock";
    case ContentFormat::Swf: return "SWF animation";
    case ContentFormat::Lottie: return "Lottie animation";
    case ContentFormat::Native: return "native clock face";
  }
  return "unknown";
}

// The input is taken as seconds since local midnight. For example, 49'530 s gives hour 13 % 12 =
// 1, minute 825 % 60 = 45, second 30, and ampm 49'530 / 43'200 = 1.
ClockTime ClockTime::from_seconds_of_day(uint32_t s) {
  return ClockTime{.hour = (s / 3600) % 12, .minute = (s / 60) % 60, .second = s % 60, .ampm = s / 43200};
}

// Never fails. The content refers to the caller's bytes through a span and is always tagged as
// SWF.
std::expected<ClockContent, std::string> ClockContent::embedded(std::span<const uint8_t> bytes) {
  platform::log::info(kTarget, "Detected format: {}", display_name(ContentFormat::Swf));
  platform::log::info(kTarget, "Embedded SWF: {} bytes", bytes.size());
  return ClockContent{source::Bytes{bytes}, ContentFormat::Swf};
}

// next_tick_ starts at the construction instant, so the first tick is due at once. started_ shares
// that instant, which makes the first-frame log line measure from construction.
ClockView::ClockView(std::unique_ptr<ClockRenderer> renderer, bool self_paced, uint64_t tick_period_ms)
    : state_(view_state::Ready{}),
      renderer_(std::move(renderer)),
      next_tick_(time::now()),
      started_(next_tick_),
      tick_period_ms_(tick_period_ms),
      self_paced_(self_paced) {}

ClockView ClockView::preparing(std::unique_ptr<PendingPreparation> pending, bool self_paced, uint64_t tick_period_ms) {
  // The view starts without a renderer; it gets one when a poll completes in render_frame.
  ClockView view(nullptr, self_paced, tick_period_ms);
  view.state_ = view_state::Preparing{std::move(pending)};
  return view;
}

std::expected<ClockView, ClockError> ClockView::create(const ClockContent& content, std::shared_ptr<ViewHandle> view,
                                                       const ClockSettings& settings, uint64_t tick_period_ms) {
  // The renderer starts null. It is filled by a factory or SWF branch, or the state is switched to
  // Preparing for SVG and other formats.
  ClockView clock(nullptr, is_self_paced(content.format), tick_period_ms);

  std::expected<void, ClockError> built = std::visit(
      Overloaded{
          [&](const source::Factory& s) -> std::expected<void, ClockError> {
            // A factory is used whatever the declared format is.
            auto renderer = (*s.factory)(view, settings);
            if (!renderer) return std::unexpected(std::move(renderer.error()));
            clock.renderer_ = std::move(*renderer);
            return {};
          },
          [&](const auto& s) -> std::expected<void, ClockError> {
            if (content.format == ContentFormat::Swf) {
              using S = std::decay_t<decltype(s)>;
              RendererResult renderer;
              if constexpr (std::is_same_v<S, source::File>) {
                renderer = SwfRenderer::from_file(view, s.path, settings);
              } else if constexpr (std::is_same_v<S, source::Bytes>) {
                renderer = SwfRenderer::from_bytes(view, s.bytes, settings);
              } else {
                // SWF can only be loaded from a file path or from bytes; text content is refused.
                return std::unexpected(ClockError::failed("SWF content cannot be loaded from a string"));
              }
              if (!renderer) return std::unexpected(std::move(renderer.error()));
              clock.renderer_ = std::move(*renderer);
              return {};
            }
            // Every format other than SWF goes to the SVG renderer, which receives the whole
            // source and the format. The view gets no renderer until the preparation completes.
            auto pending = renderer::svg::SvgRenderer::start(content.source, content.format, view, settings);
            if (!pending) return std::unexpected(std::move(pending.error()));
            clock.state_ = view_state::Preparing{std::move(*pending)};
            return {};
          },
      },
      content.source);

  if (built) return clock;
  // Only a missing GPU is recovered from; every other construction error is returned as it is.
  if (built.error().kind != ClockError::Kind::NoGpu) return std::unexpected(std::move(built.error()));

  platform::log::error(kTarget, "No GPU, showing a message instead of the clock: {}", built.error().message);
  auto message = MessageRenderer::create(std::move(view), NO_GPU_PAGE);
  if (!message) return std::unexpected(std::move(message.error()));
  // The message view is paced by the tick, not self-paced, and draws at once because its renderer
  // is ready.
  return ClockView(std::move(*message), /*self_paced=*/false, tick_period_ms);
}

std::expected<void, std::string> ClockView::animate_frame() {
  // Frames are gated only once a renderer exists and has drawn its first frame. While preparing,
  // every host frame polls. The first frame is always attempted.
  if (!is_preparing() && renderer_ && first_frame_done_) {
    const std::optional<time::Instant> deadline = renderer_->next_frame_deadline();
    if (deadline) {
      // A renderer deadline takes the place of the tick check here; draw_time checks the tick
      // again.
      if (time::now() < *deadline) return {};
    } else if (!self_paced_ && time::now() < next_tick_) {
      return {};
    }
  }
  return render_frame();
}

std::expected<void, std::string> ClockView::render_frame() {
  auto* preparing = std::get_if<view_state::Preparing>(&state_);
  if (preparing == nullptr) {
    draw_time();
    return {};
  }
  // poll does not block. While the result is Pending, the host frame ends without drawing.
  PollOutcome outcome = preparing->pending->poll();
  if (std::holds_alternative<poll::Pending>(outcome)) return {};
  if (auto* failure = std::get_if<poll::Failure>(&outcome)) {
    // On failure the preparation is dropped and the view stays Ready with no renderer. The error
    // is returned once, and later frames draw nothing because draw_time returns early on a null
    // renderer.
    state_ = view_state::Ready{};
    platform::log::error(kTarget, "Renderer preparation failed: {}", failure->text);
    return std::unexpected(std::move(failure->text));
  }
  state_ = view_state::Ready{};
  renderer_ = std::move(std::get<poll::Complete>(outcome).renderer);
  // A size that resize held back while there was no renderer is applied before the first draw.
  if (pending_resize_) {
    const PixelSize size = *std::exchange(pending_resize_, std::nullopt);
    renderer_->resize(size.width, size.height);
  }
  draw_time();
  return {};
}

void ClockView::draw_time() {
  if (!renderer_) return;
  const time::Instant now = time::now();
  const bool due = now >= next_tick_;
  const bool first = !first_frame_done_;
  const std::optional<time::Instant> deadline = renderer_->next_frame_deadline();

  bool move_tick = false;
  // Self-paced views draw on every call and always move the tick. With a deadline, a frame is
  // drawn when the deadline has passed, the tick is due, or it is the first frame. The tick moves
  // only in the last two cases, so frames drawn for the deadline leave it in place. Without a
  // deadline, only a due tick or the first frame draws.
  if (self_paced_) {
    move_tick = true;
  } else if (deadline) {
    if (!(now >= *deadline || due || first)) return;
    move_tick = due || first;
  } else {
    if (!(due || first)) return;
    move_tick = true;
  }

  if (move_tick) {
    // The next tick lands 5 ms after the next multiple of the period on the wall clock. For
    // example, wall 10'250 ms with period 1000 gives 250 past the boundary, 750 to the boundary,
    // and a next tick 755 ms after now. A wall time before the epoch counts as 0, and a period of
    // 0 is treated as 1 ms.
    const int64_t wall = time::wall_clock_ms();
    const uint64_t ms = wall > 0 ? static_cast<uint64_t>(wall) : 0;
    const uint64_t period = tick_period_ms_ == 0 ? 1 : tick_period_ms_;
    // The sum saturates: a period near the top of the range must not wrap to a few ms.
    const uint64_t to_boundary = period - ms % period;
    const uint64_t ahead = to_boundary > std::numeric_limits<uint64_t>::max() - 5 ? std::numeric_limits<uint64_t>::max()
                                                                                   : to_boundary + 5;
    next_tick_ = add_saturating(now, ahead);
  }

  // The hands come from the local time of day, not from the wall clock used for pacing.
  const ClockTime clock_time = ClockTime::from_seconds_of_day(time::local_seconds_of_day());
  platform::log::debug(kTarget, "Time: {:02}:{:02}:{:02}", clock_time.hour, clock_time.minute, clock_time.second);
  renderer_->render(clock_time);

  // Marks the first frame once, on the first successful render; the gating in animate_frame
  // depends on this flag.
  if (first) {
    first_frame_done_ = true;
    platform::log::info(kTarget, "First frame rendered {} after start", format_duration(time::now() - started_));
  }
}

void ClockView::resize(uint32_t width, uint32_t height) {
  if (renderer_) {
    renderer_->resize(width, height);
  } else {
    // Only the latest size is kept while there is no renderer; render_frame applies it when the
    // preparation completes.
    pending_resize_ = PixelSize{width, height};
  }
}

}  // namespace tessavane_core
