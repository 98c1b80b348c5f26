// A tiny screen saver for the host's tests: its library's initialiser builds HostTestSaver, a
// ScreenSaverView that fills its view through the CPU presenter (red when its "Red" setting is
// on, else blue), stops on the stop notification, and has a configure sheet with one check box.

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "platform/objc/objc.hpp"
#include "platform/present/present.hpp"

namespace {

namespace objc = platform::objc;
using objc::Id;
using objc::Sel;

// Module name under which ScreenSaverDefaults keeps this saver's settings. red_setting and
// save_settings both open the store by it, so the sheet and the drawing share one "Red" key.
constexpr const char* kModule = "com.example.host-test-saver";

// Per-view state kept outside the Objective-C object and keyed by the view's pointer. Each method
// reaches it through states()[self], which makes a default entry on first use; dealloc erases it.
struct State {
  // Set in init_view. will_stop ends the application only when this is false.
  bool preview = false;
  // Lets start add the stop observer only once and stop remove it only once, even when start runs
  // more than once.
  bool observing = false;
  // Empty until start succeeds. animate draws nothing while it is empty, and stop and will_stop
  // empty it.
  std::optional<platform::present::Surface> surface;
  // The configure sheet's window and its check box, held from configure_sheet until close_sheet.
  // Both are empty while no sheet is open.
  objc::Retained sheet;
  objc::Retained red_box;
};
// A function-local static, so the map is built on first use, whether that is a view method or the
// load-time registration.
std::map<Id, State>& states() {
  static std::map<Id, State> s;
  return s;
}

objc::Class super_class() { return objc::class_named("ScreenSaverView"); }
Id str(const char* s) { return objc::send(objc::class_named("NSString"), objc::selector("stringWithUTF8String:"), s); }
Id center() {
  return objc::send(objc::class_named("NSDistributedNotificationCenter"), objc::selector("defaultCenter"));
}
Id defaults() {
  return objc::send(objc::class_named("ScreenSaverDefaults"), objc::selector("defaultsForModuleWithName:"), str(kModule));
}
// Synchronizes first so that a value saved since the last read is seen. Any answer other than No
// counts as on.
bool red_setting() {
  Id store = defaults();
  objc::send<objc::Bool>(store, objc::selector("synchronize"));
  return objc::send<objc::Bool>(store, objc::selector("boolForKey:"), str("Red")) != objc::No;
}

// Runs the superclass initialiser first and records the preview flag only when it succeeds. It
// then asks for an interval of 1/30 s, about 0.033 s, between frames.
Id init_view(Id self, Sel sel, objc::NSRect frame, objc::Bool preview) {
  self = objc::send_super(self, super_class(), sel, frame, preview);
  if (self == nullptr) return nullptr;
  states()[self].preview = preview != objc::No;
  objc::send<void>(self, objc::selector("setAnimationTimeInterval:"), 1.0 / 30.0);
  return self;
}

// After the superclass starts, adds the stop observer once. It then builds a presenter context and
// a surface over this view. If either fails it returns with no surface, and animate stays idle.
void start(Id self, Sel sel) {
  objc::send_super<void>(self, super_class(), sel);
  State& s = states()[self];
  if (!s.observing) {
    s.observing = true;
    objc::send<void>(center(), objc::selector("addObserver:selector:name:object:"), self, objc::selector("willStop:"),
                     str("com.apple.screensaver.willstop"), nullptr);
  }
  auto context = platform::present::Context::create(platform::window::AppKitDisplayHandle{});
  if (!context) return;
  auto surface = platform::present::Surface::create(*context, platform::window::AppKitWindowHandle{self});
  if (!surface) {
    std::printf("test saver: no surface: %s\n", surface.error().c_str());
    return;
  }
  // Moving the surface into the state keeps it alive after this call, until stop, will_stop or
  // dealloc's erase drops it.
  s.surface.emplace(std::move(*surface));
  std::printf("test saver: started\n");
  // Flushes so the line reaches a piped stdout at once.
  std::fflush(stdout);
}

// Each frame sizes the surface to the view's bounds in backing pixels and fills it with one
// colour. The colour is read afresh from the settings every frame, so a saved change shows on the
// next frame.
void animate(Id self, Sel) {
  State& s = states()[self];
  if (!s.surface) return;
  Id window = objc::send(self, objc::selector("window"));
  const double scale = window != nullptr ? objc::send<double>(window, objc::selector("backingScaleFactor")) : 1.0;
  const objc::NSRect bounds = objc::send<objc::NSRect>(self, objc::selector("bounds"));
  // Rounds and then clamps to at least 1. For example, a width of 400.4 points at scale 2.0 gives
  // round(800.8) = 801 pixels, and a zero-width view still gets 1.
  const auto w = static_cast<uint32_t>(std::max(1.0, std::round(bounds.size.width * scale)));
  const auto h = static_cast<uint32_t>(std::max(1.0, std::round(bounds.size.height * scale)));
  // A failed resize skips the frame rather than presenting a buffer of the wrong size.
  if (!s.surface->resize(w, h)) return;
  // Holds w*h pixels, with the product taken in size_t.
  std::vector<uint32_t> pixels(std::size_t{w} * h, red_setting() ? 0x00ff0000u : 0x000000ffu);
  if (auto shown = s.surface->present(pixels); !shown) std::printf("test saver: %s\n", shown.error().c_str());
}

// Drops the surface, so a later animate draws nothing, and then removes the observer if start
// added it.
void stop(Id self, Sel sel) {
  objc::send_super<void>(self, super_class(), sel);
  State& s = states()[self];
  s.surface.reset();
  if (s.observing) {
    s.observing = false;
    objc::send<void>(center(), objc::selector("removeObserver:"), self);
  }
  std::printf("test saver: stopped\n");
}

// Drops the surface on the stop notification. A full-screen run also ends the application, while a
// preview keeps running in its host.
void will_stop(Id self, Sel, Id) {
  std::printf("test saver: told to stop\n");
  states()[self].surface.reset();
  if (!states()[self].preview) {
    objc::send<void>(objc::send(objc::class_named("NSApplication"), objc::selector("sharedApplication")),
                     objc::selector("terminate:"), nullptr);
  }
}

// Always answers Yes, so the host may ask for configureSheet.
objc::Bool has_sheet(Id, Sel) { return objc::Yes; }

// Creates a push button that sends action to target when clicked, sets its frame and adds it to
// content as a subview.
Id button(const char* title, Id target, const char* action, objc::NSRect frame, Id content) {
  Id b = objc::send(objc::class_named("NSButton"), objc::selector("buttonWithTitle:target:action:"), str(title), target,
                    objc::selector(action));
  objc::send<void>(b, objc::selector("setFrame:"), frame);
  objc::send<void>(content, objc::selector("addSubview:"), b);
  return b;
}

// Builds a 200 by 100 window holding a "Red" check box, preset from the stored setting, and Cancel
// and OK buttons aimed at this view. The window is kept in the state and also returned to the
// caller.
Id configure_sheet(Id self, Sel) {
  State& s = states()[self];
  Id window = objc::send(objc::send(objc::class_named("NSWindow"), objc::selector("alloc")),
                         objc::selector("initWithContentRect:styleMask:backing:defer:"), objc::NSRect{{0, 0}, {200, 100}},
                         objc::UInteger{1}, objc::UInteger{2}, false);
  // adopt keeps the reference that alloc/init gave, so resetting s.sheet releases the window.
  s.sheet = objc::Retained::adopt(window);
  Id content = objc::send(window, objc::selector("contentView"));
  // The check box has no target or action. Its state is read only when OK is pressed.
  Id box = objc::send(objc::class_named("NSButton"), objc::selector("checkboxWithTitle:target:action:"), str("Red"),
                      nullptr, Sel{nullptr});
  objc::send<void>(box, objc::selector("setState:"), objc::Integer{red_setting() ? 1 : 0});
  objc::send<void>(content, objc::selector("addSubview:"), box);
  // Uses retain, not adopt, because the factory's result is not owned here. The extra reference
  // keeps the box alive while red_box holds it.
  s.red_box = objc::Retained::retain(box);
  // Cancel starts at x 20 and OK at x 110. Each is 80 wide, which leaves a 10-point gap between
  // them inside the 200-point window.
  button("Cancel", self, "cancelSettings:", {{20, 20}, {80, 28}}, content);
  button("OK", self, "saveSettings:", {{110, 20}, {80, 28}}, content);
  return window;
}

// Ends the sheet through its parent window when it has one, otherwise through the application. It
// then hides the window and releases both held objects. With no sheet open it does nothing, so a
// second OK or Cancel is harmless.
void close_sheet(Id self) {
  State& s = states()[self];
  if (!s.sheet) return;
  Id parent = objc::send(s.sheet.get(), objc::selector("sheetParent"));
  Id ender = parent != nullptr ? parent : objc::send(objc::class_named("NSApplication"), objc::selector("sharedApplication"));
  objc::send<void>(ender, objc::selector("endSheet:"), s.sheet.get());
  objc::send<void>(s.sheet.get(), objc::selector("orderOut:"), nullptr);
  s.sheet.reset();
  s.red_box.reset();
}

// Writes only while a sheet is open. State 1 (checked) is stored as true and any other state as
// false. It then synchronizes so the next red_setting reads the new value.
void save_settings(Id self, Sel, Id) {
  State& s = states()[self];
  if (s.red_box) {
    Id store = defaults();
    const bool on = objc::send<objc::Integer>(s.red_box.get(), objc::selector("state")) == 1;
    objc::send<void>(store, objc::selector("setBool:forKey:"), on, str("Red"));
    objc::send<objc::Bool>(store, objc::selector("synchronize"));
    std::printf("test saver: saved Red=%s\n", on ? "on" : "off");
  }
  close_sheet(self);
}

void cancel_settings(Id self, Sel, Id) {
  std::printf("test saver: cancelled\n");
  close_sheet(self);
}

// Erases the state before the superclass runs, so the surface and the held sheet objects are
// released while the view still exists.
void dealloc(Id self, Sel sel) {
  states().erase(self);
  objc::send_super<void>(self, super_class(), sel);
}

// Runs when the library loads, before any view is created. If the name is taken or the runtime
// refuses the class, no methods are added and the error goes to stderr.
__attribute__((constructor)) void register_test_saver() {
  auto builder = objc::ClassBuilder::create(super_class(), "HostTestSaver");
  if (!builder) {
    std::fprintf(stderr, "test saver: %s\n", builder.error().c_str());
    return;
  }
  builder->add_method(objc::selector("dealloc"), objc::imp(dealloc), "v@:");
  // The type string gives an object result, the receiver, the selector, a rect of four doubles and
  // a char flag, matching init_view.
  builder->add_method(objc::selector("initWithFrame:isPreview:"), objc::imp(init_view), "@@:{CGRect={CGPoint=dd}{CGSize=dd}}c");
  builder->add_method(objc::selector("startAnimation"), objc::imp(start), "v@:");
  builder->add_method(objc::selector("stopAnimation"), objc::imp(stop), "v@:");
  builder->add_method(objc::selector("willStop:"), objc::imp(will_stop), "v@:@");
  builder->add_method(objc::selector("animateOneFrame"), objc::imp(animate), "v@:");
  builder->add_method(objc::selector("hasConfigureSheet"), objc::imp(has_sheet), "c@:");
  builder->add_method(objc::selector("configureSheet"), objc::imp(configure_sheet), "@@:");
  builder->add_method(objc::selector("saveSettings:"), objc::imp(save_settings), "v@:@");
  builder->add_method(objc::selector("cancelSettings:"), objc::imp(cancel_settings), "v@:@");
  // Registration makes the class findable by name. The builder gives up its pointer, so its
  // destructor does not dispose the class.
  builder->register_class();
}

}  // namespace
