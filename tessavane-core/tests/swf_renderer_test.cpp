// The SWF clock renderer: start-up, its records and errors, frames, resizes and deadlines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assets.hpp"
#include "fake_time.hpp"
#include "headless_handle.hpp"
#include "platform/gpu/testing.hpp"
#include "platform/log/capture.hpp"
#include "renderer/swf/player.hpp"
#include "renderer/swf/renderer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessavane_core;
namespace gpu = platform::gpu;
namespace seam = platform::gpu::testing;
using platform::log::Level;
using platform::log::OwnedRecord;
using tessavane_test::HeadlessHandle;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each expectation below asks messages() for a single target, so it covers only that module's
// records and ignores the others.
constexpr std::string_view kRendererTarget = "tessavane_core::renderer::swf::renderer";
constexpr std::string_view kPlayerTarget = "tessavane_core::renderer::swf::player";
constexpr std::string_view kTimingTarget = "tessavane_core::timing";

// Leaves every option unset. start() uses it when a test passes no settings, and it produces a
// movie with no parameters (checked in the first test).
const ClockSettings kDefaults{.seconds = std::nullopt, .glass = std::nullopt, .background_color = std::nullopt};

class SwfRendererTest : public ::testing::Test {
 protected:
  // The log capture is shared, so clearing it keeps records from an earlier test out of this one's
  // expectations. Opening the filter to Trace keeps Debug records, such as the poisoned-lock
  // message.
  void SetUp() override {
    platform::log::capture().clear();
    platform::log::set_max_level(platform::log::LevelFilter::Trace);
  }

  std::vector<std::string> messages(std::string_view target) { return platform::log::capture().messages(target); }

  // Every renderer here is built from the embedded clock SWF bytes. The view is moved in, so
  // callers keep their own shared_ptr copy to inspect presented frames and handle calls
  // afterwards.
  SwfRenderer::Result start(std::shared_ptr<HeadlessHandle> view, const ClockSettings& settings = kDefaults) {
    return SwfRenderer::open_bytes(std::move(view), assets::clock_swf(), settings);
  }

  // Time only moves when a test calls advance. That is why start-up steps read 0ns and why the
  // frame arithmetic below is exact.
  tessavane_test::FakeTime clock;
};

// Start-up must log two player records, the byte count and then the movie summary. It must also
// log four timing records in the order parse, gpu init, player build, total.
TEST_F(SwfRendererTest, StartsUpWithItsRecordsInOrder) {
  auto view = std::make_shared<HeadlessHandle>(64, 48);
  auto renderer = start(view);
  ASSERT_TRUE(renderer) << renderer.error().message;

  EXPECT_EQ(messages(kPlayerTarget),
            (std::vector<std::string>{fmt::format("Loading embedded SWF: {} bytes", assets::clock_swf().size()),
                                      "SWF loaded: 550x400 at 50 fps, version 7"}));
  // The fake clock stands still, so every step takes no time.
  EXPECT_EQ(messages(kTimingTarget),
            (std::vector<std::string>{"Startup: swf parse took 0ns", "Startup: gpu init took 0ns",
                                      "Startup: player build took 0ns", "Startup: total 0ns"}));
  // On success the renderer's own target stays silent.
  EXPECT_EQ(messages(kRendererTarget), std::vector<std::string>{});

  // lock() yields something that tests false when the player is poisoned. Here it must succeed,
  // and the viewport must equal the view's 64x48 at scale 1.0.
  auto guard = (*renderer)->player()->lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ((*guard)->viewport_dimensions(), (platform::swf::ViewportDimensions{.width = 64, .height = 48, .scale_factor = 1.0}));
  EXPECT_TRUE((*guard)->movie().parameters().empty());
}

TEST_F(SwfRendererTest, FramesAdvanceByTheFractionalTimeBetweenRenders) {
  auto renderer = start(std::make_shared<HeadlessHandle>(64, 48), {.seconds = false, .glass = true, .background_color = std::nullopt});
  ASSERT_TRUE(renderer) << renderer.error().message;
  SwfRenderer& swf = **renderer;
  // Nothing has been rendered yet, so there is no deadline.
  EXPECT_EQ(swf.next_frame_deadline(), std::nullopt);
  {
    auto guard = swf.player()->lock();
    EXPECT_EQ((*guard)->movie().parameters(),
              (MovieParameters{{"seconds_visible", "false"}, {"glass_visible", "true"}}));
  }

  // The first frame advances by the time since the start-up finished.
  clock.advance(16500us);
  // Read before render because the deadline is measured from the render instant. The fake clock
  // does not move during render, so later tests can use time::now() afterwards instead.
  const time::Instant first = time::now();
  swf.render(ClockTime{});
  {
    auto guard = swf.player()->lock();
    // The player advances by the real 16.5 ms, not by a whole 20 ms frame at 50 fps.
    EXPECT_DOUBLE_EQ((*guard)->total_advanced_ms(), 16.5);
    EXPECT_EQ(swf.next_frame_deadline(), first + (*guard)->time_til_next_frame());
  }
  clock.advance(16500us);
  swf.render(ClockTime{});
  {
    auto guard = swf.player()->lock();
    // 16.5 + 16.5 = 33.0.
    EXPECT_DOUBLE_EQ((*guard)->total_advanced_ms(), 33.0);
    EXPECT_EQ(swf.next_frame_deadline(), time::now() + (*guard)->time_til_next_frame());
  }
  // A clock that went back advances by nothing.
  clock.advance(-5ms);
  swf.render(ClockTime{});
  auto guard = swf.player()->lock();
  EXPECT_DOUBLE_EQ((*guard)->total_advanced_ms(), 33.0);
}

TEST_F(SwfRendererTest, APoisonedPlayerIsNeitherAdvancedNorDrawnNorResized) {
  auto view = std::make_shared<HeadlessHandle>(64, 48);
  auto renderer = start(view);
  ASSERT_TRUE(renderer) << renderer.error().message;
  SwfRenderer& swf = **renderer;
  // One normal render first, so there is a deadline and a presented-frame count to compare
  // against.
  clock.advance(20ms);
  swf.render(ClockTime{});
  const auto deadline = swf.next_frame_deadline();
  const uint64_t presented = view->view()->frames_presented();
  // After this clear, the single expected record can only come from the calls made on the poisoned
  // player.
  platform::log::capture().clear();

  // After poisoning, neither render nor resize may change the deadline or present a frame. Across
  // both calls, exactly one Debug record carrying the poison reason must appear.
  swf.player()->poison_for_testing("a script stopped halfway");
  clock.advance(20ms);
  swf.render(ClockTime{});
  swf.resize(100, 100);
  EXPECT_EQ(swf.next_frame_deadline(), deadline);
  EXPECT_EQ(view->view()->frames_presented(), presented);
  EXPECT_EQ(platform::log::capture().take(),
            (std::vector<OwnedRecord>{
                {Level::Debug, std::string(kRendererTarget), "Player lock poisoned: a script stopped halfway"}}));
}

TEST_F(SwfRendererTest, ResizeKeepsTheScaleAndIgnoresAZeroSide) {
  auto renderer = start(std::make_shared<HeadlessHandle>(64, 48));
  ASSERT_TRUE(renderer) << renderer.error().message;
  SwfRenderer& swf = **renderer;
  // Takes a fresh lock on every call.
  auto viewport = [&] { return (*swf.player()->lock())->viewport_dimensions(); };
  // A zero side is ignored outright, not clamped. Both calls leave 64x48, and the other, non-zero
  // side is not applied either.
  swf.resize(0, 300);
  swf.resize(300, 0);
  EXPECT_EQ(viewport(), (platform::swf::ViewportDimensions{.width = 64, .height = 48, .scale_factor = 1.0}));
  // A valid size replaces both sides, while scale_factor stays at 1.0.
  swf.resize(300, 200);
  EXPECT_EQ(viewport(), (platform::swf::ViewportDimensions{.width = 300, .height = 200, .scale_factor = 1.0}));
}

TEST_F(SwfRendererTest, AViewOfNoSizeStartsAtOnePixel) {
  // At start-up a 0x0 view is raised to 1x1, whereas resize ignores zero sides.
  auto renderer = start(std::make_shared<HeadlessHandle>(0, 0));
  ASSERT_TRUE(renderer) << renderer.error().message;
  EXPECT_EQ((*(*renderer)->player()->lock())->viewport_dimensions(),
            (platform::swf::ViewportDimensions{.width = 1, .height = 1, .scale_factor = 1.0}));
}

TEST_F(SwfRendererTest, AViewLargerThanTheDeviceAllowsFails) {
  // A separate 8x8 connection is used only to read the device's largest 2D texture size. Each
  // failing view is then one pixel over that limit.
  auto connection = connect_gpu(std::make_shared<HeadlessHandle>(8, 8));
  ASSERT_TRUE(connection);
  const uint32_t limit = connection->device.limits().max_texture_dimension_2d;

  // The width over the limit, then the height over the limit. Both give the same message, naming
  // the limit and the requested width x height.
  for (const auto& [w, h] : {std::pair{limit + 1, 8u}, std::pair{8u, limit + 1}}) {
    auto view = std::make_shared<HeadlessHandle>(w, h);
    auto renderer = start(view);
    ASSERT_FALSE(renderer);
    EXPECT_EQ(renderer.error(),
              ClockError::failed(fmt::format("Failed to create the SWF player's renderer: Render target texture cannot be "
                                             "larger than {}px on either dimension (requested {} x {})",
                                             limit, w, h)));
    // A failure of the clock, not a missing GPU: the view does not show the message page.
    auto clock_view = ClockView::create(ClockContent{source::Bytes{assets::clock_swf()}, ContentFormat::Swf}, view,
                                        kDefaults, 1000);
    ASSERT_FALSE(clock_view);
    EXPECT_EQ(clock_view.error().kind, ClockError::Kind::Failed);
  }
}

TEST_F(SwfRendererTest, NoGpuAfterTheMovieIsLoaded) {
  // An empty set of adapter backends makes adapter lookup fail for as long as faults lives.
  seam::ScopedFaults faults({.adapter_backends = gpu::Backends{}});
  auto view = std::make_shared<HeadlessHandle>(64, 48);
  auto renderer = start(view);
  ASSERT_FALSE(renderer);
  EXPECT_EQ(renderer.error().kind, ClockError::Kind::NoGpu);
  EXPECT_THAT(renderer.error().message, StartsWith("Failed to find adapter: "));
  // The SWF is parsed before the GPU is sought, so the movie summary and the parse timing appear
  // but no later timing steps. The window handle is never requested.
  EXPECT_THAT(messages(kPlayerTarget), ::testing::Contains("SWF loaded: 550x400 at 50 fps, version 7"));
  EXPECT_EQ(messages(kTimingTarget), std::vector<std::string>{"Startup: swf parse took 0ns"});
  EXPECT_EQ(view->window_handle_calls(), 0);

  // The clock view shows the message page instead.
  auto clock_view =
      ClockView::create(ClockContent{source::Bytes{assets::clock_swf()}, ContentFormat::Swf}, view, kDefaults, 1000);
  // A NoGpu error makes the view succeed with a renderer that is the message page, and that
  // renderer is not self-paced.
  ASSERT_TRUE(clock_view) << clock_view.error().message;
  EXPECT_TRUE(clock_view->has_renderer());
  EXPECT_FALSE(clock_view->self_paced());
}

TEST_F(SwfRendererTest, ContentErrorsReachTheViewUnchanged) {
  auto view = std::make_shared<HeadlessHandle>(64, 48);
  auto missing = ClockView::create(ClockContent{source::File{"/nonexistent/clock.swf"}, ContentFormat::Swf}, view,
                                   kDefaults, 1000);
  ASSERT_FALSE(missing);
  // A missing file fails with the system's error text after the prefix.
  EXPECT_EQ(missing.error(), ClockError::failed("Failed to read SWF: No such file or directory"));

  static const uint8_t kNotSwf[] = "<svg/>";
  auto junk = ClockView::create(ClockContent{source::Bytes{kNotSwf}, ContentFormat::Swf}, view, kDefaults, 1000);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().kind, ClockError::Kind::Failed);
  EXPECT_THAT(junk.error().message, StartsWith("Failed to load embedded SWF: "));
  // Nothing was made on the view.
  EXPECT_EQ(view->window_handle_calls(), 0);
  EXPECT_EQ(messages(kTimingTarget), std::vector<std::string>{});
}

}  // namespace
