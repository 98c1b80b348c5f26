#pragma once
// The saver view class that the screen-saver host drives: built and registered when the library
// loads, it starts the clock once the view is in a window, hands it size changes and one frame
// call per host frame, and stops it when the host stops the animation or announces the end.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/objc/objc.hpp"
#include "view.hpp"

namespace tessavane_saver::saver {

inline constexpr const char* kClassName = "TessavaneSaver_quintara";
inline constexpr const char* kWillStopNotification = "com.apple.screensaver.willstop";
inline constexpr double kAnimationInterval = 1.0 / 30.0;
inline constexpr uint64_t kTickPeriodMs = 1000;
inline constexpr uint8_t kDropFlagSet = 15;

// Builds and registers the view class, once per process. A class of that name registered
// before is left in place.
void init_saver_module();

// Builds and registers the view class and keeps it with its instance variables for the rest of
// the process. Fails, leaving whatever is registered in place, when the runtime has no
// ScreenSaverView or already has a class of this name.
std::expected<platform::objc::Class, std::string> register_saver_class();

// The registered view class, or nullptr when it could not be registered.
platform::objc::Class saver_class();

// The drawing area in device pixels: each side times the scale, rounded half away from zero,
// at least 1 and at most 4294967295.
tessavane_core::PixelSize pixel_size(platform::objc::NSSize points, double scale);

// The content every clock start describes: the movie compiled into the library.
using ContentProvider = std::function<std::expected<tessavane_core::ClockContent, std::string>()>;

namespace testing {
// Replaces the embedded movie as the content of later clock starts; an empty provider restores it.
void set_content_provider(ContentProvider provider);
}  // namespace testing

}  // namespace tessavane_saver::saver
