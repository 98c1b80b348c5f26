/*
 * Tests the ScreenSaverView subclass that tessavane_saver::saver registers: its Objective-C
 * methods and ivars, init and dealloc, starting and stopping the clock, frames, resizes, failures
 * and the will-stop notification, plus the pixel_size and UseGuard helpers. The suite points HOME
 * at an empty temp folder, installs fake_cocoa and registers the class once. Each test resets the
 * journal and log, then installs a content provider whose renderer factory reports into the
 * fixture's Engine. Views are made the way the host makes them, alloc then
 * initWithFrame:isPreview:, and a clock is built only after fake_cocoa gives the view a window.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_cocoa.hpp"
#include "platform/log/capture.hpp"
#include "saver.hpp"
#include "saver_state.hpp"
#include "temp_dir.hpp"

namespace {

namespace objc = platform::objc;
using objc::Id;
using objc::NSRect;
using tessavane_core::ClockError;
using tessavane_core::PixelSize;
using namespace tessavane_saver::saver;

constexpr const char* kTarget = "tessavane_saver::saver";
// The first record of every clock start when the store is empty; a failure in content fetching
// comes before it and so does not log it.
constexpr const char* kUnsetSettings =
    "Screensaver starts with ClockSettings { seconds: None, glass: None, background_color: None }";

// What the engine saw of the clocks the view started.
struct Engine {
  // Counts every start attempt that reaches the engine, whether it fails or not.
  int factory_calls = 0;
  int frames = 0;
  // Raised by each FakeRenderer destructor, so it counts the clocks the view let go of.
  int dropped = 0;
  std::vector<PixelSize> resizes;
  // The handle passed on the last factory call; the tests read the view's size, scale and native
  // handles from it.
  std::shared_ptr<tessavane_core::ViewHandle> handle;
  std::optional<ClockError> fail_with;  // the next clocks fail to start with this
};

// Does no drawing; it only counts frames and records resizes.
class FakeRenderer final : public tessavane_core::ClockRenderer {
 public:
  explicit FakeRenderer(Engine& engine) : engine_(engine) {}
  ~FakeRenderer() override { ++engine_.dropped; }
  void render(const tessavane_core::ClockTime&) override { ++engine_.frames; }
  void resize(uint32_t w, uint32_t h) override { engine_.resizes.push_back({w, h}); }
  // No deadline means the view's own animation timer sets the pace.
  std::optional<tessavane_core::time::Instant> next_frame_deadline() const override { return std::nullopt; }

 private:
  Engine& engine_;
};

class SaverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so the folder outlives every test in the suite while HOME still points at it.
    static tessavane_saver_test::TempDir home;  // without Library/Logs: no log file
    ::setenv("HOME", home.path().c_str(), 1);
    platform::log::capture();
    fake_cocoa::install();
    // Registration happens once per process; a second attempt fails, as the registration test
    // shows.
    init_saver_module();
    ASSERT_NE(saver_class(), nullptr);
  }

  void SetUp() override {
    platform::log::capture().clear();
    fake_cocoa::journal() = {};
    // The lambda captures this and reads content_error and engine when it is called, so a test can
    // change them after SetUp.
    tessavane_saver::saver::testing::set_content_provider([this]() -> std::expected<tessavane_core::ClockContent, std::string> {
      if (content_error) return std::unexpected(*content_error);
      auto factory = std::make_shared<tessavane_core::RendererFactoryFn>(
          [this](std::shared_ptr<tessavane_core::ViewHandle> handle,
                 const tessavane_core::ClockSettings&) -> tessavane_core::RendererResult {
            ++engine.factory_calls;
            engine.handle = handle;
            // A failing factory returns no renderer, so failed attempts never raise dropped.
            if (engine.fail_with) return std::unexpected(*engine.fail_with);
            return std::make_unique<FakeRenderer>(engine);
          });
      return tessavane_core::ClockContent{tessavane_core::source::Factory{factory}, tessavane_core::ContentFormat::Swf};
    });
  }

  void TearDown() override {
    // Cleared so no provider keeps a pointer to a fixture that is about to be destroyed.
    tessavane_saver::saver::testing::set_content_provider({});
    // The view may still hold the handle; resetting it here keeps it from reaching the next test.
    engine.handle.reset();
  }

  // A view as the host makes it: allocated, then initialised.
  Id make_view(bool preview, double width = 400, double height = 300) {
    Id allocated = objc::send(saver_class(), objc::selector("alloc"));
    // Gives nil when the superclass init gives nil, in which case the object is already freed.
    return objc::send(allocated, objc::selector("initWithFrame:isPreview:"), NSRect{{0, 0}, {width, height}}, preview);
  }
  static void call(Id view, const char* sel) { objc::send<void>(view, objc::selector(sel)); }
  static void release(Id view) { objc::send<void>(view, objc::selector("release")); }

  // records() reads without removing, while take_records() empties the capture, so repeated checks
  // see only new lines.
  std::vector<std::string> records() { return platform::log::capture().messages(kTarget); }
  std::vector<std::string> take_records() {
    std::vector<std::string> out;
    for (auto& r : platform::log::capture().take()) {
      if (r.target == kTarget) out.push_back(r.message);
    }
    return out;
  }

  Engine engine;
  std::optional<std::string> content_error;
};

TEST_F(SaverTest, ClassIsBuiltOnScreenSaverViewWithItsMethodsAndVariables) {
  const objc::Class cls = objc::class_named(kClassName);
  ASSERT_EQ(cls, saver_class());
  EXPECT_EQ(objc::superclass_of(cls), objc::class_named("ScreenSaverView"));

  // The Objective-C type encoding of NSRect, needed to spell the signature of
  // initWithFrame:isPreview:.
  const char* rect = "{CGRect={CGPoint=dd}{CGSize=dd}}";
  // Compared as a vector, so methods_of must report the methods in this order.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"dealloc", "v@:"},
      {"initWithFrame:isPreview:", std::string("@@:") + rect + "C"},
      {"startAnimation", "v@:"},
      {"stopAnimation", "v@:"},
      {"willStop:", "v@:@"},
      {"animateOneFrame", "v@:"},
      {"hasConfigureSheet", "C@:"},
      {"configureSheet", "@@:"},
      {"saveSettings:", "v@:@"},
      {"cancelSettings:", "v@:@"},
  };
  std::vector<std::pair<std::string, std::string>> methods;
  for (const auto& m : objc::methods_of(cls)) methods.emplace_back(m.name, m.types);
  EXPECT_EQ(methods, expected);

  const auto ivars = objc::ivars_of(cls);
  ASSERT_EQ(ivars.size(), 2u);
  EXPECT_EQ(ivars[0].name, "ivars");
  // SaverState lives inside the object as a byte array of its exact size at an 8-aligned offset,
  // and drop_flag comes after it without overlapping.
  EXPECT_EQ(ivars[0].types, "[" + std::to_string(sizeof(SaverState)) + "C]");
  EXPECT_EQ(ivars[0].offset % 8, 0);
  EXPECT_EQ(ivars[1].name, "drop_flag");
  EXPECT_EQ(ivars[1].types, "C");
  EXPECT_GE(ivars[1].offset, ivars[0].offset + static_cast<std::ptrdiff_t>(sizeof(SaverState)));
}

TEST_F(SaverTest, ASecondRegistrationLeavesTheFirstClassInPlace) {
  const auto methods_before = objc::methods_of(saver_class());
  // The second attempt fails with a message and neither replaces the class nor adds methods to it.
  auto again = register_saver_class();
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("already registered"), std::string::npos) << again.error();
  EXPECT_EQ(objc::class_named(kClassName), saver_class());
  EXPECT_EQ(objc::methods_of(saver_class()).size(), methods_before.size());
  Id view = make_view(false);  // the class still works
  ASSERT_NE(view, nullptr);
  release(view);
}

TEST_F(SaverTest, InitPlacesEmptyStateAndAsksForThirtyFramesASecond) {
  Id view = make_view(true);
  ASSERT_NE(view, nullptr);
  const auto drop_flag = *objc::ivar_offset(saver_class(), "drop_flag");
  EXPECT_EQ(*static_cast<uint8_t*>(objc::ivar_address(view, drop_flag)), 15);
  // Super init is called first, and the animation interval is set only after it succeeds.
  EXPECT_EQ(fake_cocoa::journal().calls,
            (std::vector<std::string>{"super initWithFrame:isPreview: YES", "setAnimationTimeInterval:"}));
  // 1/30 as a double, thirty frames a second.
  EXPECT_EQ(fake_cocoa::journal().animation_interval, 0.03333333333333333);
  const SaverState& state = state_of(view);
  EXPECT_TRUE(state.is_preview);
  // A fresh state holds no clock and no sheet, has no failure and observes nothing.
  EXPECT_FALSE(state.clock || state.sheet || state.clock_failed || state.observing_will_stop);
  EXPECT_TRUE(state.clock_guard.free() && state.sheet_guard.free());
  release(view);
  // Releasing the view frees everything init made.
  EXPECT_EQ(fake_cocoa::journal().live_objects, 0);
}

TEST_F(SaverTest, InitGivesNilWhenTheSuperclassDoes) {
  fake_cocoa::journal().super_init_gives_nil = true;
  // When super init gives nil, the view calls super dealloc itself and leaves nothing behind.
  EXPECT_EQ(make_view(false), nullptr);
  EXPECT_EQ(fake_cocoa::journal().calls,
            (std::vector<std::string>{"super initWithFrame:isPreview: NO", "super dealloc"}));
  EXPECT_EQ(fake_cocoa::journal().live_objects, 0);
}

TEST_F(SaverTest, DeallocOfAnUninitialisedViewOnlyCallsTheSuperclass) {
  Id allocated = objc::send(saver_class(), objc::selector("alloc"));
  release(allocated);
  // An allocated but uninitialised view has no SaverState to tear down, so dealloc only forwards
  // to the superclass.
  EXPECT_EQ(fake_cocoa::journal().calls, (std::vector<std::string>{"super dealloc"}));
  EXPECT_EQ(fake_cocoa::journal().live_objects, 0);
}

TEST_F(SaverTest, ClockStartsOnceTheViewIsInAWindow) {
  Id view = make_view(false);
  // Without a window, neither startAnimation nor a frame builds a clock or logs anything.
  call(view, "startAnimation");
  EXPECT_EQ(engine.factory_calls, 0);
  EXPECT_TRUE(records().empty());
  call(view, "animateOneFrame");
  EXPECT_EQ(engine.factory_calls, 0);

  fake_cocoa::set_window(view, 2.0);
  call(view, "animateOneFrame");
  // The first frame with a window builds the clock and renders in the same call.
  EXPECT_EQ(engine.factory_calls, 1);
  EXPECT_EQ(records(), (std::vector<std::string>{kUnsetSettings, "Clock started in a view of 800x600 pixels"}));
  ASSERT_TRUE(engine.handle);
  // 400 by 300 points at scale 2 gives 800 by 600 pixels.
  EXPECT_EQ(engine.handle->size(), (PixelSize{800, 600}));
  EXPECT_EQ(engine.handle->scale(), 2.0);
  const auto handle = engine.handle->window_handle();
  ASSERT_TRUE(handle && std::holds_alternative<platform::window::AppKitWindowHandle>(*handle));
  // The window handle names the saver view itself as the NSView to draw into.
  EXPECT_EQ(std::get<platform::window::AppKitWindowHandle>(*handle).ns_view, static_cast<void*>(view));
  const auto display = engine.handle->display_handle();
  EXPECT_TRUE(display && std::holds_alternative<platform::window::AppKitDisplayHandle>(*display));
  EXPECT_EQ(engine.frames, 1);
  // The clock is built at the current size, so that first frame needs no resize.
  EXPECT_TRUE(engine.resizes.empty());

  call(view, "animateOneFrame");
  // Later frames reuse the clock.
  EXPECT_EQ(engine.factory_calls, 1);
  EXPECT_EQ(engine.frames, 2);
  call(view, "stopAnimation");
  release(view);
}

TEST_F(SaverTest, ACheckedFailureIsNotRetriedUntilStopped) {
  struct Case {
    const char* name;
    std::optional<std::string> content_error;
    std::optional<ClockError> clock_error;
    std::vector<std::string> records;
  };
  // When content fails, only the failure is logged, since the settings are never reached.
  const Case cases[] = {
      {"clock view fails", std::nullopt, ClockError::failed("no device"),
       {kUnsetSettings, "Clock cannot start: no device"}},
      // No GPU gives the message page, which cannot present on a view without a backing either.
      {"message page fails too", std::nullopt, ClockError::no_gpu("no adapter"),
       {kUnsetSettings, "Clock cannot start: "}},
      {"content fails", "SWF content is broken", std::nullopt, {"Clock cannot start: SWF content is broken"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh engine and log per case; each case makes and releases its own view.
    engine = {};
    content_error = c.content_error;
    engine.fail_with = c.clock_error;
    platform::log::capture().clear();
    Id view = make_view(false);
    fake_cocoa::set_window(view, 1.0);
    call(view, "startAnimation");
    const auto seen = take_records();
    ASSERT_EQ(seen.size(), c.records.size());
    // Prefix match, because failure messages may carry more detail after the expected text.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i].starts_with(c.records[i])) << seen[i];
    EXPECT_TRUE(state_of(view).clock_failed);
    const int calls = engine.factory_calls;
    // While clock_failed is set, frames neither retry the factory nor log anything.
    for (int i = 0; i < 3; ++i) call(view, "animateOneFrame");
    EXPECT_EQ(engine.factory_calls, calls);
    EXPECT_TRUE(take_records().empty());

    // Stopping clears the failure, so the next start may try again.
    call(view, "stopAnimation");
    EXPECT_EQ(take_records(), (std::vector<std::string>{"Screensaver stopped"}));
    EXPECT_FALSE(state_of(view).clock_failed);
    content_error.reset();
    engine.fail_with.reset();
    call(view, "startAnimation");
    EXPECT_TRUE(state_of(view).clock);
    call(view, "stopAnimation");
    // Only the clock that started counts; failed attempts made no renderer.
    EXPECT_EQ(engine.dropped, 1);
    release(view);
  }
}

TEST_F(SaverTest, StopDropsTheClockAndUnregistersOnce) {
  Id view = make_view(false);
  fake_cocoa::set_window(view, 1.0);
  call(view, "startAnimation");
  // A second start neither registers a second observer nor builds a second clock.
  call(view, "startAnimation");
  ASSERT_EQ(fake_cocoa::journal().observers.size(), 1u);
  const fake_cocoa::Observer& o = fake_cocoa::journal().observers[0];
  EXPECT_EQ(o.observer, view);
  EXPECT_STREQ(objc::selector_name(o.selector), "willStop:");
  // A nil object means the observer gets this notification from any sender.
  EXPECT_EQ(o.name, "com.apple.screensaver.willstop");
  EXPECT_EQ(o.object, nullptr);
  EXPECT_EQ(engine.factory_calls, 1);

  platform::log::capture().clear();
  call(view, "stopAnimation");
  EXPECT_EQ(records(), (std::vector<std::string>{"Screensaver stopped"}));
  EXPECT_EQ(engine.dropped, 1);
  // Stopping removes the observer once; a second stop, or stopping a view that never started,
  // removes nothing.
  EXPECT_EQ(fake_cocoa::journal().removed_observers, 1);
  EXPECT_TRUE(fake_cocoa::journal().observers.empty());
  call(view, "stopAnimation");
  EXPECT_EQ(fake_cocoa::journal().removed_observers, 1);
  release(view);

  Id never_started = make_view(false);
  call(never_started, "stopAnimation");
  EXPECT_EQ(fake_cocoa::journal().removed_observers, 1);
  release(never_started);
}

TEST_F(SaverTest, WillStopEndsTheHostOutsideThePreviewOnly) {
  for (bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "full screen");
    engine = {};
    fake_cocoa::journal() = {};
    platform::log::capture().clear();
    Id view = make_view(preview);
    fake_cocoa::set_window(view, 1.0);
    call(view, "startAnimation");
    state_of(view).clock_failed = false;
    // The notification drops the clock, and only a full-screen view also terminates the host.
    fake_cocoa::post_will_stop();
    EXPECT_EQ(take_records().back(), "Screensaver is told to stop");
    EXPECT_EQ(engine.dropped, 1);
    EXPECT_FALSE(state_of(view).clock);
    EXPECT_EQ(fake_cocoa::journal().terminates, preview ? 0 : 1);
    EXPECT_EQ(fake_cocoa::journal().observers.size(), 1u);  // the registration stays

    call(view, "animateOneFrame");  // the next frame builds a new clock
    // The second factory call comes from the frame after the notification.
    EXPECT_EQ(engine.factory_calls, 2);
    call(view, "stopAnimation");
    release(view);
  }
}

TEST_F(SaverTest, WillStopClearsAFailure) {
  engine.fail_with = ClockError::failed("no device");
  Id view = make_view(true);
  fake_cocoa::set_window(view, 1.0);
  call(view, "startAnimation");
  ASSERT_TRUE(state_of(view).clock_failed);
  engine.fail_with.reset();
  // Sent directly with a nil notification; that alone clears the failure, so the next frame builds
  // a clock.
  objc::send<void>(view, objc::selector("willStop:"), nullptr);
  EXPECT_FALSE(state_of(view).clock_failed);
  call(view, "animateOneFrame");
  EXPECT_TRUE(state_of(view).clock);
  call(view, "stopAnimation");
  release(view);
}

TEST_F(SaverTest, DeallocUnregistersAViewThatWasNeverStopped) {
  Id view = make_view(false);
  fake_cocoa::set_window(view, 1.0);
  call(view, "startAnimation");
  // Releasing a view still running drops its clock and removes its observer, so a later
  // notification reaches nobody.
  release(view);
  EXPECT_EQ(engine.dropped, 1);
  EXPECT_EQ(fake_cocoa::journal().removed_observers, 1);
  EXPECT_TRUE(fake_cocoa::journal().observers.empty());
  fake_cocoa::post_will_stop();  // reaches nobody
  EXPECT_EQ(fake_cocoa::journal().terminates, 0);
  EXPECT_EQ(fake_cocoa::journal().live_objects, 0);
}

TEST_F(SaverTest, ResizesOnlyWhenThePixelSizeChanges) {
  Id view = make_view(false, 400, 300);
  fake_cocoa::set_window(view, 2.0);
  call(view, "startAnimation");
  call(view, "animateOneFrame");
  call(view, "animateOneFrame");
  EXPECT_TRUE(engine.resizes.empty());
  // 410 by 300 at scale 2 gives 820 by 600; only the first frame at the new size resizes, the
  // second sees no change.
  fake_cocoa::set_bounds(view, 410, 300);
  call(view, "animateOneFrame");
  call(view, "animateOneFrame");
  EXPECT_EQ(engine.resizes, (std::vector<PixelSize>{{820, 600}}));
  fake_cocoa::set_window(view, 1.0);  // another screen
  call(view, "animateOneFrame");
  // Moving to scale 1 gives 410 by 300 pixels, another change.
  EXPECT_EQ(engine.resizes, (std::vector<PixelSize>{{820, 600}, {410, 300}}));
  // A scale of 0 is taken as 1, so the size stays 410 by 300 and no third resize happens, while
  // clock_size still records it.
  fake_cocoa::set_window(view, 0);  // window gone: scale 1
  call(view, "animateOneFrame");
  EXPECT_EQ(engine.resizes.size(), 2u);
  EXPECT_EQ(state_of(view).clock_size, (PixelSize{410, 300}));
  call(view, "stopAnimation");
  release(view);
}

// Each side is points times scale, rounded half away from zero and held between 1 and the uint32
// maximum, with NaN giving 1. For example 184.25 × 2 = 368.5 rounds to 369, 99.49 to 99, -20 to 1,
// and 5e9 to 4294967295.
TEST(PixelSize, RoundsHalvesAwayFromZeroAndKeepsAtLeastOnePixel) {
  struct Case {
    double width, height, scale;
    PixelSize expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {400, 300, 2, {800, 600}},
      {296.5, 184.25, 2, {593, 369}},
      {0, 0, 2, {1, 1}},
      {0.25, 0.75, 1, {1, 1}},
      {100.5, 99.49, 1, {101, 99}},
      {-20, 30, 1, {1, 30}},
      {nan, 10, 1, {1, 10}},
      {10, 10, nan, {1, 1}},
      {5e9, 1e300, 1, {4294967295u, 4294967295u}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pixel_size({c.width, c.height}, c.scale), c.expected) << c.width << " x " << c.height << " at " << c.scale;
  }
}

// Any number of Shared holders may coexist; Shared and Exclusive together abort with "internal
// error", whichever comes first.
TEST(UseGuardDeathTest, AConflictingUseStopsTheProcess) {
  UseGuard guard;
  {
    UseGuard::Shared a(guard);
    UseGuard::Shared b(guard);
    EXPECT_FALSE(guard.free());
  }
  // The guard is free again once both Shared holders leave scope.
  EXPECT_TRUE(guard.free());
  EXPECT_DEATH(
      {
        UseGuard::Shared a(guard);
        UseGuard::Exclusive b(guard);
      },
      "internal error");
  EXPECT_DEATH(
      {
        UseGuard::Exclusive a(guard);
        UseGuard::Shared b(guard);
      },
      "internal error");
}

}  // namespace
