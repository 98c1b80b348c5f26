/*
 * Registers, at load, an Objective-C subclass of ScreenSaverView whose methods drive a ClockView.
 * Each instance keeps a SaverState in a raw byte ivar, and a one-byte flag ivar says whether that
 * state is live; register_saver_class stores the superclass and both ivar offsets in globals that
 * every method uses. initWithFrame:isPreview: places the state. startAnimation and every
 * animateOneFrame try to build the clock once the view has a window, and animateOneFrame resizes
 * and draws it under an exclusive guard. stopAnimation, the will-stop notification and dealloc
 * drop it, and a start that failed is retried only after a stop.
 */
#include "saver.hpp"

#include <cmath>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "clock_movie.hpp"
#include "logger.hpp"
#include "platform/log/log.hpp"
#include "preferences.hpp"
#include "saver_state.hpp"
#include "sheet.hpp"
#include "view_handle.hpp"

namespace tessavane_saver::saver {
namespace {

constexpr std::string_view kTarget = "tessavane_saver::saver";

using platform::objc::Bool;
using platform::objc::Class;
using platform::objc::Id;
using platform::objc::NSRect;
using platform::objc::Sel;
using platform::objc::selector;
using platform::objc::send;
using platform::objc::send_super;

// The state sits in a byte array ivar added with alignment 2^3 = 8 bytes, so a SaverState needing
// more could not be placed there.
static_assert(alignof(SaverState) <= 8, "the ivars variable is aligned to 8 bytes");

// Kept for the rest of the process once the class is registered.
Class g_class = nullptr;
// Written only by a successful register_saver_class and read by every method; the offsets locate
// each instance's state and flag.
Class g_super = nullptr;
std::ptrdiff_t g_ivars_offset = 0;
std::ptrdiff_t g_drop_flag_offset = 0;

// A function-local static, so tests can replace the provider before any clock starts.
ContentProvider& content_provider() {
  static ContentProvider provider;
  return provider;
}

uint8_t& drop_flag(Id view) {
  return *static_cast<uint8_t*>(platform::objc::ivar_address(view, g_drop_flag_offset));
}

void* ivars(Id view) { return platform::objc::ivar_address(view, g_ivars_offset); }

// The state of an initialised view; nullptr for one that was never initialised.
SaverState* state_if_any(Id view) {
  // A zero flag means no live state: the view was never initialised, or dealloc already destroyed
  // it.
  if (view == nullptr || drop_flag(view) == 0) return nullptr;
  // launder because the storage was reused by placement new.
  return std::launder(static_cast<SaverState*>(ivars(view)));
}

void place_empty_state(Id view) {
  if (SaverState* old = state_if_any(view)) old->~SaverState();  // initialised twice: the old state goes
  new (ivars(view)) SaverState();
  // The flag is set only after construction, so a state is never seen half built.
  drop_flag(view) = kDropFlagSet;
}

Id notification_center() {
  return send(platform::objc::class_named("NSDistributedNotificationCenter"), selector("defaultCenter"));
}

void stop_observing(Id view, SaverState& state) {
  // exchange clears the flag and tells whether an observer is registered, so removeObserver: is
  // sent once per registration.
  if (!std::exchange(state.observing_will_stop, false)) return;
  send<void>(notification_center(), selector("removeObserver:"), view);
}

void drop_clock(SaverState& state) {
  // Exclusive, so no frame can be using the clock while it is destroyed.
  UseGuard::Exclusive use(state.clock_guard);
  state.clock.reset();
}

double backing_scale(Id window) {
  // A view without a window counts as scale 1.
  if (window == nullptr) return 1.0;
  return send<double>(window, selector("backingScaleFactor"));
}

void install_logger_once() {
  static std::once_flag once;
  std::call_once(once, [] { logger::init_file_logger(); });
}

std::expected<tessavane_core::ClockContent, std::string> describe_content() {
  // A provider that tests true, set through testing, takes the place of the embedded movie.
  if (const ContentProvider& provider = content_provider()) return provider();
  return tessavane_core::ClockContent::embedded(clock_movie());
}

void start_clock(Id self, SaverState& state) {
  {
    // Checked under a shared guard: a running clock is kept, and one that failed is not rebuilt
    // until a stop clears clock_failed.
    UseGuard::Shared use(state.clock_guard);
    if (state.clock || state.clock_failed) return;
  }
  const Id window = send(self, selector("window"));
  if (window == nullptr) return;  // not shown yet: the next frame tries again
  const double scale = backing_scale(window);
  const NSRect bounds = send<NSRect>(self, selector("bounds"));
  const tessavane_core::PixelSize size = pixel_size(bounds.size, scale);
  // The handle receives the pixel size and scale the view has at this moment.
  auto handle = std::make_shared<SaverViewHandle>(self, size.width, size.height, scale);
  // The log file is opened on the first clock start, not when the library loads.
  install_logger_once();

  auto content = describe_content();
  if (!content) {
    platform::log::error(kTarget, "Clock cannot start: {}", content.error());
    state.clock_failed = true;
    return;
  }
  const tessavane_core::ClockSettings settings = preferences::read_settings();
  platform::log::info(kTarget, "Screensaver starts with {}", tessavane_core::debug_text(settings));
  // The content descriptor goes as soon as the clock has been built from it.
  auto clock = [&, described = std::move(*content)] {
    return tessavane_core::ClockView::create(described, std::move(handle), settings, kTickPeriodMs);
  }();
  if (!clock) {
    platform::log::error(kTarget, "Clock cannot start: {}", clock.error().text());
    state.clock_failed = true;
    return;
  }
  platform::log::info(kTarget, "Clock started in a view of {}x{} pixels", size.width, size.height);
  // Only storing the clock takes the exclusive guard; building it runs without the guard.
  UseGuard::Exclusive use(state.clock_guard);
  state.clock.emplace(std::move(*clock));
  // Kept so that animateOneFrame resizes the renderer only when the pixel size changes.
  state.clock_size = size;
}

// The methods of the class, in the order they are added.

void dealloc(Id self, Sel cmd) {
  // Teardown runs only for a live state and clears the flag afterwards, so the state is not
  // destroyed twice.
  if (SaverState* state = state_if_any(self)) {
    // A view released while still registered must never receive the notification afterwards.
    stop_observing(self, *state);
    drop_clock(*state);
    {
      UseGuard::Exclusive use(state->sheet_guard);
      state->sheet.reset();  // released, not closed
    }
    // The storage belongs to the object, so only the destructor runs here.
    state->~SaverState();
    drop_flag(self) = 0;
  }
  send_super<void>(self, g_super, cmd);
}

Id init_with_frame(Id self, Sel cmd, NSRect frame, Bool is_preview) {
  // Placing the state first means any method the superclass init sends to self already finds a
  // live state.
  if (self != nullptr) place_empty_state(self);
  Id view = send_super(self, g_super, cmd, frame, is_preview);
  if (view == nullptr) return nullptr;
  // When super returned another object, or one without state, that object gets a fresh state of
  // its own.
  if (view != self || state_if_any(view) == nullptr) place_empty_state(view);
  state_of(view).is_preview = is_preview != 0;
  // kAnimationInterval sets how often the host calls animateOneFrame.
  send<void>(view, selector("setAnimationTimeInterval:"), kAnimationInterval);
  return view;
}

void start_animation(Id self, Sel cmd) {
  send_super<void>(self, g_super, cmd);
  SaverState* state = state_if_any(self);
  if (state == nullptr) return;
  start_clock(self, *state);
  // The observer is registered once; a repeated startAnimation skips this.
  if (state->observing_will_stop) return;
  state->observing_will_stop = true;
  const platform::objc::Retained name = platform::objc::make_string(kWillStopNotification);
  // The nil object means a notification of this name from any sender reaches willStop:.
  send<void>(notification_center(), selector("addObserver:selector:name:object:"), self, selector("willStop:"),
             name.get(), nullptr);
}

void stop_animation(Id self, Sel cmd) {
  send_super<void>(self, g_super, cmd);
  platform::log::info(kTarget, "Screensaver stopped");
  SaverState* state = state_if_any(self);
  if (state == nullptr) return;
  drop_clock(*state);
  // Clearing clock_failed lets the next start try to build the clock again.
  state->clock_failed = false;
  stop_observing(self, *state);
}

void will_stop(Id self, Sel, Id) {
  platform::log::info(kTarget, "Screensaver is told to stop");
  SaverState* state = state_if_any(self);
  if (state == nullptr) return;
  drop_clock(*state);
  state->clock_failed = false;
  // Outside a preview the whole host application is terminated after the clock is dropped.
  if (!state->is_preview) {
    const Id application = send(platform::objc::class_named("NSApplication"), selector("sharedApplication"));
    send<void>(application, selector("terminate:"), nullptr);
  }
}

void animate_one_frame(Id self, Sel) {
  SaverState* state = state_if_any(self);
  if (state == nullptr) return;
  // Tried again each frame until the view has a window.
  start_clock(self, *state);
  const double scale = backing_scale(send(self, selector("window")));
  const NSRect bounds = send<NSRect>(self, selector("bounds"));
  UseGuard::Exclusive use(state->clock_guard);
  if (!state->clock) return;
  const tessavane_core::PixelSize size = pixel_size(bounds.size, scale);
  // Points become pixels through the backing scale; for example, 800x600 points at scale 2 make
  // 1600x1200, and only a change reaches the renderer.
  if (size != state->clock_size) {
    state->clock_size = size;
    state->clock->resize(size.width, size.height);
  }
  if (auto frame = state->clock->animate_frame(); !frame) {
    platform::log::error(kTarget, "Clock stopped: {}", frame.error());
    // clock_failed only stops start_clock from building another clock; the existing clock stays in
    // place.
    state->clock_failed = true;
  }
}

#if defined(__APPLE__) && defined(__x86_64__)
// The BOOL type code used in the method encodings: 'c' on x86_64 macOS, 'C' on every other target.
#define TESSAVANE_BOOL_TYPE "c"
#else
#define TESSAVANE_BOOL_TYPE "C"
#endif

struct MethodEntry {
  const char* selector;
  platform::objc::Imp implementation;
  std::string types;
};

// Type strings put the return type first, then self (@) and the selector (:), then the arguments.
// For example, initWithFrame:isPreview: returns an object and takes a rect and a BOOL.
std::vector<MethodEntry> method_table() {
  const std::string rect = platform::objc::encoding::rect;
  return {
      {"dealloc", platform::objc::imp(&dealloc), "v@:"},
      {"initWithFrame:isPreview:", platform::objc::imp(&init_with_frame), "@@:" + rect + TESSAVANE_BOOL_TYPE},
      {"startAnimation", platform::objc::imp(&start_animation), "v@:"},
      {"stopAnimation", platform::objc::imp(&stop_animation), "v@:"},
      {"willStop:", platform::objc::imp(&will_stop), "v@:@"},
      {"animateOneFrame", platform::objc::imp(&animate_one_frame), "v@:"},
      {"hasConfigureSheet", platform::objc::imp(&sheet::has_configure_sheet), TESSAVANE_BOOL_TYPE "@:"},
      {"configureSheet", platform::objc::imp(&sheet::configure_sheet), "@@:"},
      {"saveSettings:", platform::objc::imp(&sheet::save_settings_action), "v@:@"},
      {"cancelSettings:", platform::objc::imp(&sheet::cancel_settings_action), "v@:@"},
  };
}

}  // namespace

SaverState& state_of(Id view) {
  SaverState* state = state_if_any(view);
  // Stops the process rather than hand out a reference to storage that holds no state.
  if (state == nullptr) {
    std::fprintf(stderr, "internal error: a saver view used before initWithFrame:isPreview:\n");
    std::abort();
  }
  return *state;
}

std::expected<Class, std::string> register_saver_class() {
  const Class super_class = platform::objc::class_named("ScreenSaverView");
  if (super_class == nullptr) return std::unexpected(std::string("class ScreenSaverView is not available"));
  auto builder = platform::objc::ClassBuilder::create(super_class, kClassName);
  if (!builder) return std::unexpected(builder.error());
  for (const MethodEntry& method : method_table()) {
    builder->add_method(selector(method.selector), method.implementation, method.types.c_str());
  }
  // The ivar's type is a char array the size of SaverState, for example [64C] for 64 bytes, so the
  // runtime sees only bytes.
  const std::string state_type = fmt::format("[{}C]", sizeof(SaverState));
  builder->add_ivar("ivars", sizeof(SaverState), 3, state_type.c_str());
  // One byte with alignment 2^0; a zero in it marks storage without a live state.
  builder->add_ivar("drop_flag", 1, 0, "C");
  const Class cls = builder->register_class();
  auto ivars_offset = platform::objc::ivar_offset(cls, "ivars");
  auto drop_flag_offset = platform::objc::ivar_offset(cls, "drop_flag");
  // Without both offsets no method could find its state, so registration aborts.
  if (!ivars_offset || !drop_flag_offset) {
    std::fprintf(stderr, "internal error: the saver class lost its instance variables\n");
    std::abort();
  }
  // The globals are written only after both offsets are known; a failed registration leaves all of
  // them unset.
  g_super = super_class;
  g_ivars_offset = *ivars_offset;
  g_drop_flag_offset = *drop_flag_offset;
  g_class = cls;
  return cls;
}

void init_saver_module() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A class of this name registered before (another copy of the plug-in) stays and serves.
    if (auto registered = register_saver_class(); !registered) {
      platform::log::warn(kTarget, "Class {} is not registered: {}", kClassName, registered.error());
    }
  });
}

// nullptr until register_saver_class has succeeded.
Class saver_class() { return g_class; }

tessavane_core::PixelSize pixel_size(platform::objc::NSSize points, double scale) {
  const auto side = [scale](double length) -> uint32_t {
    const double pixels = std::round(length * scale);  // halves away from zero
    if (!(pixels >= 1.0)) return 1;                     // also NaN
    // Clamps to the largest uint32_t before the conversion.
    if (pixels >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(pixels);
  };
  return {side(points.width), side(points.height)};
}

namespace testing {
// Replaces the provider for later clock starts; a provider that tests false brings back the
// embedded movie.
void set_content_provider(ContentProvider provider) { content_provider() = std::move(provider); }
}  // namespace testing

}  // namespace tessavane_saver::saver
