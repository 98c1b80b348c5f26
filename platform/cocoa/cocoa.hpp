#pragma once
// Stand-ins for the framework classes that the screen-saver plug-in talks to (Foundation, AppKit
// and ScreenSaver), registered in the Objective-C runtime before the plug-in loads. They follow
// the frameworks' reference-counting rules: alloc/init, new and copy give an owned reference,
// everything else gives a borrowed one (autoreleased where the frameworks autorelease), and an
// `AutoreleasePool` releases what was autoreleased while it lived. All of it is used from the
// main thread only.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/objc/objc.hpp"
#include "platform/window/headless.hpp"

namespace platform::cocoa {

// Registers every stand-in class once per process; later calls do nothing. Fails when the
// runtime already has a class of one of the stand-ins' names from elsewhere. Also installs the
// resolver that turns an AppKit view handle into the backing of the view's window.
std::expected<void, std::string> register_stand_ins();

// Objects autoreleased while a pool lives are released when it ends (pools nest).
class AutoreleasePool {
 public:
  AutoreleasePool();
  ~AutoreleasePool();
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  std::size_t mark_;
};

// What a window shows its pixels on: nothing (a window the plug-in makes, such as a sheet), an
// X11 window owned by the caller, or a headless view.
struct X11Backing {
  void* display = nullptr;  // Display*
  int screen = 0;
  unsigned long window = 0;
  unsigned long visual_id = 0;
};
using Backing = std::variant<std::monostate, X11Backing, std::shared_ptr<window::HeadlessView>>;

// A borderless NSWindow with a content view of `content` size, for the host to put a view in.
// `scale` is its backing scale factor.
objc::Retained make_window(objc::NSRect content, double scale, Backing backing);
void set_backing_scale(objc::Id window, double scale);
// The window's content area changed size (in points); its content view follows.
void resize_window(objc::Id window, objc::NSSize content);

// Called when NSApplication is sent terminate: (after it is recorded).
void set_terminate_handler(std::function<void()> handler);

// A colour without sRGB components (a pattern colour), which no colour space conversion takes.
objc::Retained make_pattern_color();

// Presses the first enabled button under the window's content view whose title (or key
// equivalent) is `text`: it performs a click, as the user would. False when there is none.
bool press_button_titled(objc::Id window, std::string_view title);
bool press_key_equivalent(objc::Id window, std::string_view key);

// Module name check shared with the defaults store: a file name without separators.
bool valid_module_name(std::string_view module);

}  // namespace platform::cocoa
