/*
 * Tests ClockView with fakes around it. A FakeRenderer writes its frames, resizes and its own
 * destruction into a Journal that the fixture keeps after the view owns the renderer. A
 * FakePreparation pops scripted poll outcomes from a deque owned by the caller. The fixture builds
 * views through factory content that counts calls and keeps the last settings. It moves now(), the
 * wall clock and the local time through FakeTime, and reads log records from the global capture,
 * which SetUp clears with the level opened to Trace. Tests step the clock, call animate_frame and
 * check frames, next_tick, resizes and log lines.
 */
#include <gtest/gtest.h>

#include <deque>

#include "fake_time.hpp"
#include "platform/log/capture.hpp"
#include "view.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessavane_core;
using platform::log::Level;
using platform::log::OwnedRecord;

// Log target of the view; captured records and messages are matched against it.
constexpr const char* kTarget = "tessavane_core::view";

// What a renderer saw, kept outside it so that tests can read it after the view took it over.
struct Journal {
  std::vector<ClockTime> frames;
  std::vector<PixelSize> resizes;
  std::vector<std::size_t> resizes_before_frame;  // per frame: the resizes seen before it
  // Returned as is by next_frame_deadline, so a test can set or change it after the view took the
  // renderer over.
  std::optional<time::Instant> deadline;
  // Raised by the renderer's destructor, so a test can tell when and how often the view released
  // it.
  int dropped = 0;
};

// Forwards every call into the shared Journal and keeps no state besides the pointer.
class FakeRenderer final : public ClockRenderer {
 public:
  explicit FakeRenderer(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  ~FakeRenderer() override { ++journal_->dropped; }
  void render(const ClockTime& t) override {
    journal_->frames.push_back(t);
    // Taken per frame, so a test can check that a resize reached the renderer before its first
    // render.
    journal_->resizes_before_frame.push_back(journal_->resizes.size());
  }
  void resize(uint32_t w, uint32_t h) override { journal_->resizes.push_back({w, h}); }
  std::optional<time::Instant> next_frame_deadline() const override { return journal_->deadline; }

 private:
  std::shared_ptr<Journal> journal_;
};

class FakePreparation final : public PendingPreparation {
 public:
  // The deque is borrowed and must outlive the preparation; tests push more outcomes into it while
  // the view keeps polling.
  explicit FakePreparation(std::deque<PollOutcome>* outcomes) : outcomes_(outcomes) {}
  PollOutcome poll() override {
    ++polls;
    // An exhausted script keeps answering Pending, so a test queues only the outcomes it cares
    // about.
    if (outcomes_->empty()) return poll::Pending{};
    PollOutcome next = std::move(outcomes_->front());
    outcomes_->pop_front();
    return next;
  }
  // Counts every call, including those that found the deque empty; read through a raw pointer once
  // the view owns the object.
  int polls = 0;

 private:
  std::deque<PollOutcome>* outcomes_;
};

class ClockViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::log::capture().clear();
    // Trace lets the Debug time lines that each frame logs reach the capture.
    platform::log::set_max_level(platform::log::LevelFilter::Trace);
  }

  // The factory counts its calls and keeps the settings it was given. It then either returns a
  // FakeRenderer on the shared journal or, when result holds an error, returns that error; the
  // default empty expected means success.
  ClockContent factory_content(ContentFormat format, std::expected<void, ClockError> result = {}) {
    auto factory = std::make_shared<RendererFactoryFn>(
        [this, result](std::shared_ptr<ViewHandle>, const ClockSettings& settings) -> RendererResult {
          // The lambda captures this, so the factory only works while the fixture lives.
          ++factory_calls;
          seen_settings = settings;
          if (!result) return std::unexpected(result.error());
          return std::make_unique<FakeRenderer>(journal);
        });
    return ClockContent{source::Factory{factory}, format};
  }

  ClockView make_view(ContentFormat format, uint64_t period_ms = 1000) {
    // No view handle and default settings: enough for tests that only need a ready renderer and a
    // period.
    auto view = ClockView::create(factory_content(format), nullptr, {}, period_ms);
    EXPECT_TRUE(view.has_value());
    return std::move(*view);
  }

  std::size_t frames() const { return journal->frames.size(); }

  // Tests move now(), the wall clock and the local time of day through this object, and compare
  // next_tick with its now().
  tessavane_test::FakeTime clock;
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  int factory_calls = 0;
  ClockSettings seen_settings;
};

// Factory content builds a renderer at once whatever the format; only Swf and Native report
// self_paced, and before any frame the next tick is now.
TEST_F(ClockViewTest, FactoryBuildsTheRendererWhateverTheFormat) {
  const ClockSettings settings{true, false, Rgb{1, 2, 3}};
  for (ContentFormat format : {ContentFormat::Svg, ContentFormat::Swf, ContentFormat::Lottie, ContentFormat::Native}) {
    auto view = ClockView::create(factory_content(format), nullptr, settings, 1000);
    ASSERT_TRUE(view.has_value());
    EXPECT_TRUE(view->has_renderer());
    EXPECT_FALSE(view->is_preparing());
    EXPECT_EQ(view->self_paced(), format == ContentFormat::Swf || format == ContentFormat::Native);
    EXPECT_EQ(view->next_tick(), clock.now());
  }
  // One factory call per format in the loop gives 4, and the last settings seen are the ones
  // passed in.
  EXPECT_EQ(factory_calls, 4);
  EXPECT_EQ(seen_settings, settings);
}

TEST_F(ClockViewTest, TicksFallFiveMillisecondsAfterEachWholePeriod) {
  clock.set_wall_ms(1'700'000'000'300);
  ClockView view = make_view(ContentFormat::Svg);
  ASSERT_TRUE(view.animate_frame());  // the first frame always draws
  EXPECT_EQ(frames(), 1u);
  // The wall clock ends in 300 ms and the period is 1000, so the tick is 1000 - 300 + 5 = 705 ms
  // ahead.
  EXPECT_EQ(view.next_tick(), clock.now() + 705ms);

  // One millisecond short of the tick, animate_frame succeeds but draws nothing.
  clock.advance(704ms);
  ASSERT_TRUE(view.animate_frame());
  EXPECT_EQ(frames(), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(view.animate_frame());
  EXPECT_EQ(frames(), 2u);
  // Now at ...1005 ms: the next tick is at ...2005 ms.
  EXPECT_EQ(view.next_tick(), clock.now() + 1000ms);
}

// Each case expects period - (wall mod period) + 5 ms to the tick. For example, wall ...999 with
// period 1000 gives 1000 - 999 + 5 = 6 ms, and an exact multiple gives 1000 - 0 + 5 = 1005 ms.
TEST_F(ClockViewTest, TickPhaseEdgeCases) {
  struct Case {
    int64_t wall_ms;
    uint64_t period;
    std::chrono::milliseconds ahead;
  };
  const Case cases[] = {
      {1'700'000'000'000, 1000, 1005ms},  // an exact multiple: a whole period ahead
      {1'700'000'000'999, 1000, 6ms},
      {-42, 1000, 1005ms},                // before the epoch the phase counts from 0
      {1'700'000'000'123, 0, 6ms},        // period 0 counts as 1 ms
      {1'700'000'000'123, 1, 6ms},
      {std::numeric_limits<int64_t>::max(), 7, std::chrono::milliseconds(7 - std::numeric_limits<int64_t>::max() % 7 + 5)},
  };
  for (const Case& c : cases) {
    clock.set_wall_ms(c.wall_ms);
    ClockView view = make_view(ContentFormat::Svg, c.period);
    ASSERT_TRUE(view.animate_frame());
    // The stream arguments name the failing case in the test output.
    EXPECT_EQ(view.next_tick(), clock.now() + c.ahead) << c.wall_ms << " " << c.period;
  }
}

// now plus a period of the uint64 maximum does not fit, so next_tick pins at Instant::max and no
// later frame draws, even a day on.
TEST_F(ClockViewTest, HugePeriodsSaturateInsteadOfOverflowing) {
  ClockView view = make_view(ContentFormat::Svg, std::numeric_limits<uint64_t>::max());
  ASSERT_TRUE(view.animate_frame());
  EXPECT_EQ(view.next_tick(), time::Instant::max());
  clock.advance(24h);
  ASSERT_TRUE(view.animate_frame());
  EXPECT_EQ(frames(), 1u);
}

TEST_F(ClockViewTest, APeriodNearTheTopOfTheRangeSaturatesAtAnyWallClock) {
  for (uint64_t period : {std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max() - 2}) {
    clock.set_wall_ms(0);  // a remainder of 0: the period plus 5 ms would wrap
    // The journal is shared by both iterations, so frames are reset for each new view.
    journal->frames.clear();
    ClockView view = make_view(ContentFormat::Svg, period);
    ASSERT_TRUE(view.animate_frame());
    EXPECT_EQ(view.next_tick(), time::Instant::max()) << period;
    clock.advance(10ms);
    ASSERT_TRUE(view.animate_frame());
    EXPECT_EQ(frames(), 1u) << period;
  }
}

// Period 0 counts as 1 ms, so with 33 ms between host frames each call is past its tick and all 10
// draw.
TEST_F(ClockViewTest, PeriodZeroDrawsOnNearlyEveryHostFrame) {
  ClockView view = make_view(ContentFormat::Svg, 0);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(view.animate_frame());
    clock.advance(33ms);
  }
  EXPECT_EQ(frames(), 10u);
}

TEST_F(ClockViewTest, DeadlineAloneDrawsWithoutMovingTheTick) {
  clock.set_wall_ms(1'700'000'000'000);
  ClockView view = make_view(ContentFormat::Svg);
  ASSERT_TRUE(view.animate_frame());
  const time::Instant tick = view.next_tick();
  EXPECT_EQ(tick, clock.now() + 1005ms);
  // The wall clock is set forward: a tick computed afresh would now fall elsewhere.
  clock.advance_wall(300ms);

  // A deadline 16 ms out: at 15 ms nothing draws, and 1 ms later a frame draws while next_tick
  // stays where the first frame put it.
  journal->deadline = clock.now() + 16ms;
  clock.advance(15ms);
  ASSERT_TRUE(view.animate_frame());
  EXPECT_EQ(frames(), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(view.animate_frame());
  EXPECT_EQ(frames(), 2u);
  // The periodic tick is untouched by a deadline frame, even though the wall clock moved by 300
  // ms.
  EXPECT_EQ(view.next_tick(), tick);

  // A deadline far ahead does not hold back the first frame or a due tick.
  journal->deadline = clock.now() + 1h;
  // 15 + 1 + 989 = 1005 ms after the first frame, the same instant as the stored tick.
  clock.advance(989ms);  // exactly the tick
  ASSERT_TRUE(view.animate_frame());
  EXPECT_EQ(frames(), 2u);  // animate_frame waits for the deadline while one is named
}

// The first frame draws even with a deadline an hour away, and then reports first_frame_done.
TEST_F(ClockViewTest, FirstFrameDrawsWhateverTheDeadline) {
  journal->deadline = clock.now() + 1h;
  ClockView view = make_view(ContentFormat::Svg);
  ASSERT_TRUE(view.animate_frame());
  EXPECT_EQ(frames(), 1u);
  EXPECT_TRUE(view.first_frame_done());
}

TEST_F(ClockViewTest, SelfPacedContentFollowsItsDeadlineOrDrawsEveryFrame) {
  clock.set_wall_ms(1'700'000'000'500);
  ClockView view = make_view(ContentFormat::Swf);
  ASSERT_TRUE(view.animate_frame());
  // Swf is self-paced; the wall clock ends in 500, so the first tick is 1000 - 500 + 5 = 505 ms
  // ahead.
  EXPECT_EQ(view.next_tick(), clock.now() + 505ms);

  // No deadline: every host frame draws, and each moves the tick.
  for (int i = 0; i < 3; ++i) {
    clock.advance(33ms);
    ASSERT_TRUE(view.animate_frame());
  }
  EXPECT_EQ(frames(), 4u);
  // Each drawn frame sets the tick afresh from the wall clock. After 3 × 33 = 99 ms the wall ends
  // in 599, giving 1000 - 599 + 5 = 406 ms.
  EXPECT_EQ(view.next_tick(), clock.now() + 406ms);

  // A deadline: drawn once it has passed, at most once per call.
  journal->deadline = clock.now() + 20ms;
  // Halfway to the 20 ms deadline nothing draws; 10 ms later, at the deadline, exactly one frame
  // draws.
  clock.advance(10ms);
  ASSERT_TRUE(view.animate_frame());
  EXPECT_EQ(frames(), 4u);
  clock.advance(10ms);
  ASSERT_TRUE(view.animate_frame());
  EXPECT_EQ(frames(), 5u);
}

// Local seconds map to 12-hour hours, minutes, seconds and a last field that is 1 from noon on.
// For example, 13:05:09 gives 1, 5, 9, 1 and noon gives 0, 0, 0, 1, while the logged text shows
// the 12-hour time.
TEST_F(ClockViewTest, ClockTimeComesFromTheLocalTimeOfDay) {
  struct Case {
    uint32_t seconds;
    ClockTime time;
    const char* record;
  };
  const Case cases[] = {
      {13 * 3600 + 5 * 60 + 9, {1, 5, 9, 1}, "Time: 01:05:09"},
      {0, {0, 0, 0, 0}, "Time: 00:00:00"},
      {12 * 3600, {0, 0, 0, 1}, "Time: 00:00:00"},
      {86399, {11, 59, 59, 1}, "Time: 11:59:59"},
      {11 * 3600 + 59 * 60 + 59, {11, 59, 59, 0}, "Time: 11:59:59"},
  };
  for (const Case& c : cases) {
    journal->frames.clear();
    clock.set_local(c.seconds);
    ClockView view = make_view(ContentFormat::Svg);
    // Creating the view may log, so the capture is cleared and the first record afterwards is the
    // frame's Debug time line.
    platform::log::capture().clear();
    ASSERT_TRUE(view.animate_frame());
    ASSERT_EQ(frames(), 1u);
    EXPECT_EQ(journal->frames[0], c.time) << c.seconds;
    EXPECT_EQ(platform::log::capture().take().at(0), (OwnedRecord{Level::Debug, kTarget, c.record}));
  }
}

TEST_F(ClockViewTest, FirstFrameIsLoggedOnceWithItsTimeSinceStart) {
  ClockView view = make_view(ContentFormat::Swf);
  // 16250 µs is printed as 16.25ms in the first-frame line.
  clock.advance(16250us);
  ASSERT_TRUE(view.animate_frame());
  clock.advance(40ms);
  ASSERT_TRUE(view.animate_frame());
  // The first-frame line appears once, after the first time line; the second frame logs only its
  // time.
  EXPECT_EQ(platform::log::capture().messages(kTarget),
            (std::vector<std::string>{"Time: 00:00:00", "First frame rendered 16.25ms after start", "Time: 00:00:00"}));
}

// With a renderer in place, each resize is forwarded, even when only one side changed, and nothing
// stays pending.
TEST_F(ClockViewTest, ResizeGoesStraightToAnExistingRenderer) {
  ClockView view = make_view(ContentFormat::Svg);
  view.resize(800, 600);
  view.resize(800, 601);
  EXPECT_EQ(journal->resizes, (std::vector<PixelSize>{{800, 600}, {800, 601}}));
  EXPECT_EQ(view.pending_resize(), std::nullopt);
}

// While preparing, a resize is only stored, the latest replacing earlier ones, and each
// animate_frame polls once whatever the tick. On Complete the stored size reaches the renderer
// before its first render and is then cleared.
TEST_F(ClockViewTest, PreparingPollsEveryFrameAndAppliesOnlyTheLastResizeOnce) {
  std::deque<PollOutcome> outcomes;
  outcomes.emplace_back(poll::Pending{});
  auto preparation = std::make_unique<FakePreparation>(&outcomes);
  // Kept to read polls after the view owns the preparation.
  FakePreparation* raw = preparation.get();
  ClockView view = ClockView::preparing(std::move(preparation), false, 1000);
  view.resize(100, 100);
  view.resize(200, 150);
  EXPECT_EQ(view.pending_resize(), (PixelSize{200, 150}));

  ASSERT_TRUE(view.animate_frame());
  ASSERT_TRUE(view.animate_frame());  // polled again at once, not held back by the tick
  EXPECT_EQ(raw->polls, 2);
  EXPECT_EQ(frames(), 0u);

  // Queued after two Pending polls, so the third poll hands over a renderer on the shared journal.
  outcomes.emplace_back(poll::Complete{std::make_unique<FakeRenderer>(journal)});
  ASSERT_TRUE(view.animate_frame());
  EXPECT_FALSE(view.is_preparing());
  EXPECT_EQ(journal->resizes, (std::vector<PixelSize>{{200, 150}}));
  EXPECT_EQ(frames(), 1u);
  EXPECT_EQ(journal->resizes_before_frame, std::vector<std::size_t>{1});  // the size came first
  EXPECT_EQ(view.pending_resize(), std::nullopt);
  // A later frame does not apply the size again.
  ASSERT_TRUE(view.animate_frame());
  EXPECT_EQ(journal->resizes.size(), 1u);
}

// The failure comes back once as animate_frame's error with one Error record. After that the view
// holds neither preparation nor renderer, frames succeed silently and a resize only stays pending.
TEST_F(ClockViewTest, FailedPreparationIsReportedOnceThenTheViewDrawsNothing) {
  std::deque<PollOutcome> outcomes;
  outcomes.emplace_back(poll::Failure{"Invalid SVG: no root"});
  ClockView view = ClockView::preparing(std::make_unique<FakePreparation>(&outcomes), false, 1000);

  auto first = view.animate_frame();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "Invalid SVG: no root");
  EXPECT_EQ(platform::log::capture().take(),
            (std::vector<OwnedRecord>{{Level::Error, kTarget, "Renderer preparation failed: Invalid SVG: no root"}}));
  EXPECT_FALSE(view.is_preparing());
  EXPECT_FALSE(view.has_renderer());

  for (int i = 0; i < 3; ++i) {
    clock.advance(2s);
    EXPECT_TRUE(view.animate_frame().has_value());
  }
  view.resize(10, 20);
  EXPECT_EQ(view.pending_resize(), (PixelSize{10, 20}));
  EXPECT_TRUE(platform::log::capture().take().empty());
}

TEST_F(ClockViewTest, RefusedContentComesBackAsFailed) {
  static const uint8_t bytes[] = {1, 2, 3};
  // Each pairing of source and format that the view refuses returns ClockError::failed with its
  // message, formatting the error reproduces the message, and nothing is logged.
  const std::pair<ClockContent, const char*> cases[] = {
      {{source::String{"CWS"}, ContentFormat::Swf}, "SWF content cannot be loaded from a string"},
      {{source::String{"{}"}, ContentFormat::Lottie}, "Lottie format not yet implemented"},
      {{source::Bytes{bytes}, ContentFormat::Lottie}, "Lottie format not yet implemented"},
      {{source::File{"face.svg"}, ContentFormat::Native}, "A native face is created before this point"},
      {{source::Bytes{bytes}, ContentFormat::Svg}, "SVG content cannot be loaded from raw bytes"},
  };
  for (const auto& [content, message] : cases) {
    auto view = ClockView::create(content, nullptr, {}, 1000);
    ASSERT_FALSE(view.has_value()) << message;
    EXPECT_EQ(view.error(), ClockError::failed(message));
    EXPECT_EQ(fmt::format("{}", view.error()), message);
  }
  EXPECT_TRUE(platform::log::capture().take().empty());
}

TEST_F(ClockViewTest, FactoryFailureIsReturnedUnchangedAndNotLogged) {
  // The factory's error is returned as it is, with no log record of its own.
  auto view = ClockView::create(
      factory_content(ContentFormat::Swf, std::unexpected(ClockError::failed("Failed to create device: lost"))),
      nullptr, {}, 1000);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error(), ClockError::failed("Failed to create device: lost"));
  EXPECT_TRUE(platform::log::capture().take().empty());
}

TEST_F(ClockViewTest, DroppingTheViewDropsTheRenderer) {
  {
    ClockView view = make_view(ContentFormat::Svg);
    // Moving hands the renderer to the new view, so it is dropped once, when the scope ends.
    ClockView moved = std::move(view);
    EXPECT_EQ(journal->dropped, 0);
  }
  EXPECT_EQ(journal->dropped, 1);
}

// Runs outside the fixture, so it clears the global capture itself.
TEST(ClockContentTest, EmbeddedDescribesSwfBytesAndLogsThem) {
  platform::log::capture().clear();
  static const uint8_t movie[] = {'C', 'W', 'S', 7, 0, 0, 0, 0};
  auto content = ClockContent::embedded(movie);
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(content->format, ContentFormat::Swf);
  ASSERT_TRUE(std::holds_alternative<source::Bytes>(content->source));
  // Equal data pointers show that the Bytes source refers to the caller's array rather than a
  // copy; the second log line counts its 8 bytes.
  EXPECT_EQ(std::get<source::Bytes>(content->source).bytes.data(), movie);
  EXPECT_EQ(platform::log::capture().take(),
            (std::vector<OwnedRecord>{
                {Level::Info, kTarget, fmt::format("Detected format: {}", display_name(ContentFormat::Swf))},
                {Level::Info, kTarget, "Embedded SWF: 8 bytes"},
            }));
}

}  // namespace
