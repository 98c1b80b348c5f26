/*
 * Loads a screen-saver bundle, checks that its principal class is ScreenSaverView or descends from
 * it, and drives a view of that class as a saver host would, either animating it for one or more
 * cycles or opening its configure sheet and setting its controls. run chooses one Screen for the
 * whole run and builds a fresh Session for each cycle: open makes the window and view, animate
 * sends startAnimation, then animateOneFrame repeatedly, then stopAnimation, and close releases
 * both. SIGINT and SIGTERM set a process-wide flag, and the saver's terminate request sets a flag
 * local to run; either one ends the cycle loop. Afterwards the last frame shown can be saved as a
 * PNG.
 */
#include "platform/host/host.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/cocoa/cocoa.hpp"
#include "platform/cocoa/inspect.hpp"
#include "platform/host/bundle.hpp"
#include "platform/png/png.hpp"
#include "platform/host/process_stats.hpp"
#include "platform/host/x11_window.hpp"
#include "platform/objc/objc.hpp"

namespace platform::host {

namespace {

using objc::Id;
using Clock = std::chrono::steady_clock;

// Only the signal handler stores to this flag, and nothing clears it, so once a signal arrives
// every later animate returns at its first check.
std::atomic<bool> stop_signal{false};
// Declared extern "C" so it can be installed with sigaction. It only stores the flag and leaves
// all real work to the animate loop.
extern "C" void on_stop_signal(int) { stop_signal.store(true); }

// Flushes after each line so a parent reading through a pipe sees progress as it happens; the run
// tests send SIGTERM as soon as they see the "started" line.
template <typename... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stdout, "tessavane-host: {}\n", fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stdout);
}
// Always returns 1, so callers can write `return fail(...)` to exit with failure or assign the
// result to a status.
template <typename... Args>
int fail(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, "tessavane-host: {}\n", fmt::format(format, std::forward<Args>(args)...));
  return 1;
}

// Converts points to whole device pixels, rounded and never below 1, so a 0x0 --size still gets a
// 1x1 surface. For example, 40 points at scale 2 gives 80, and 0.3 points at scale 1 rounds to 0
// and becomes 1.
uint32_t pixels(double points, double scale) {
  return static_cast<uint32_t>(std::max(1.0, std::round(points * scale)));
}

// Where the view is shown: an X11 window or a headless view, for the whole run.
struct Screen {
  // run sets at most one of these before any Session exists; last_frame dereferences headless
  // whenever x11 is empty.
  std::unique_ptr<X11Window> x11;
  std::shared_ptr<window::HeadlessView> headless;

  cocoa::Backing backing() const {
    if (x11) return x11->backing();
    return headless;
  }
  // On a headless screen this gives an error until the view has presented at least one frame; on
  // an X11 window it grabs the window's current contents.
  std::expected<window::Frame, std::string> last_frame() const {
    if (x11) return x11->grab();
    if (headless->frames_presented() == 0) return std::unexpected(std::string("no frame was presented"));
    return headless->latest();
  }
};

// One view instance with its window, built once per cycle. It keeps references to run's options
// and screen, so it must not outlive them.
class Session {
 public:
  Session(const Options& options, objc::Class view_class, Screen& screen, objc::NSSize points)
      : options_(options), view_class_(view_class), screen_(screen), points_(points) {}

  // Makes the window and the view; false (with a message) when the view refuses to initialise.
  bool open() {
    cocoa::AutoreleasePool pool;
    window_ = cocoa::make_window({{0, 0}, points_}, options_.scale, screen_.backing());
    // alloc and init are sent separately because initWithFrame:isPreview: may return nil. In that
    // case open reports the class and returns false, and run exits with 1.
    Id allocated = objc::send(view_class_, objc::selector("alloc"));
    Id view = objc::send(allocated, objc::selector("initWithFrame:isPreview:"), objc::NSRect{{0, 0}, points_},
                         options_.preview);
    if (view == nullptr) {
      fail("{} refused to initialise", objc::class_name(view_class_));
      return false;
    }
    view_ = objc::Retained::adopt(view);
    objc::send<void>(window_.get(), objc::selector("setContentView:"), view_.get());
    return true;
  }

  void close() {
    cocoa::AutoreleasePool pool;
    // Both are released inside a pool so that objects autoreleased during teardown are drained
    // here, before report counts the live framework objects after a cycle.
    view_.reset();
    window_.reset();
  }

  // One start, frames until a limit, a signal or terminate:, and one stop. Gives the frame count.
  // A run that ends at its limit is the saver being dismissed: with `post_at_limit` it is told
  // to stop as on Ctrl-C (cycles stop without it, since the notification ends a full-screen host).
  uint64_t animate(std::atomic<bool>& terminated, bool post_at_limit) {
    send("startAnimation");
    const auto started = Clock::now();
    // Without a limit: until told to stop in a window, five seconds headless.
    const bool timed = options_.seconds.has_value() || (!options_.frames && !screen_.x11);
    const double seconds = options_.seconds.value_or(5.0);
    uint64_t frames = 0;
    auto next = Clock::now();
    bool told_to_stop = false;
    // terminated and the signal are checked before each frame, and the limit after it. So --frames
    // N draws exactly N frames, and a timed run draws at least one.
    while (!terminated.load()) {
      if (stop_signal.load()) {
        told_to_stop = true;
        break;
      }
      send("animateOneFrame");
      ++frames;
      if ((options_.frames && frames >= *options_.frames) ||
          (timed && Clock::now() - started >= std::chrono::duration<double>(seconds))) {
        // Hitting the limit posts the stop notification only when the caller asked for it;
        // otherwise the loop just ends and no notification is sent.
        told_to_stop = post_at_limit;
        break;
      }
      // Window events are polled once per frame. A close request is handled like a stop signal.
      if (screen_.x11) {
        const auto events = screen_.x11->poll();
        if (events.close) {
          told_to_stop = true;
          break;
        }
        if (events.resized) {
          // The window reports pixels and the window wants points, so the size is divided by the
          // scale: 1600x1200 pixels at scale 2 becomes 800x600 points.
          cocoa::resize_window(window_.get(), {events.width / options_.scale, events.height / options_.scale});
        }
      }
      // The view's own interval, in real time; a late frame does not make the next ones hurry.
      double interval = objc::send<double>(view_.get(), objc::selector("animationTimeInterval"));
      // A NaN, infinite, zero or negative interval falls back to 30 frames a second. The clamp
      // then keeps the interval between 1 ms and 10 s, so 0.0001 becomes 0.001 and 60 becomes 10.
      if (!std::isfinite(interval) || interval <= 0) interval = 1.0 / 30.0;
      interval = std::clamp(interval, 0.001, 10.0);
      // Each deadline steps from the previous deadline rather than from now, so time spent drawing
      // is taken out of the wait.
      next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
      const auto now = Clock::now();
      if (next < now) next = now;
      // Sleeps in slices of at most 50 ms, so a signal or terminate ends even a 10 s wait within
      // about 50 ms.
      while (Clock::now() < next && !stop_signal.load() && !terminated.load()) {
        std::this_thread::sleep_until(std::min(next, Clock::now() + std::chrono::milliseconds(50)));
      }
    }
    if (told_to_stop) {
      say("told to stop; posting com.apple.screensaver.willstop");
      cocoa::AutoreleasePool pool;
      // Posted with a nil object. The saver's reaction, such as asking the application to
      // terminate, happens during this call and can set terminated through run's handler.
      Id center = objc::send(objc::class_named("NSDistributedNotificationCenter"), objc::selector("defaultCenter"));
      objc::Retained name = objc::make_string("com.apple.screensaver.willstop");
      objc::send<void>(center, objc::selector("postNotificationName:object:"), name.get(), nullptr);
      terminated.store(true);  // the host stops after the notification either way
    }
    // Sent on every exit path from the loop, so each startAnimation is paired with exactly one
    // stopAnimation.
    send("stopAnimation");
    return frames;
  }

  Id view() const { return view_.get(); }
  Id window() const { return window_.get(); }

 private:
  // Each message runs in its own pool, so objects autoreleased while drawing a frame are freed per
  // frame instead of piling up over a long run.
  void send(const char* selector) {
    cocoa::AutoreleasePool pool;
    objc::send<void>(view_.get(), objc::selector(selector));
  }

  const Options& options_;
  objc::Class view_class_;
  Screen& screen_;
  objc::NSSize points_;
  objc::Retained window_;
  objc::Retained view_;
};

// Called after the tenth cycle and after the last one, so growth in resident memory, threads or
// live objects between the two points to something kept per cycle.
void report(const char* when, uint64_t cycles) {
  const ProcessStats stats = process_stats();
  say("after {} {} cycles: resident memory {} kB, {} threads, {} framework objects alive", when, cycles,
      stats.resident_kb, stats.threads, cocoa::inspect::live_objects());
}

// Depth-first and in subview order, with each parent ahead of its descendants. It collects
// anything that has a button kind, plus colour wells, and recurses into every child whether or not
// the child is collected.
std::vector<Id> buttons_under(Id view) {
  std::vector<Id> out;
  for (Id child : cocoa::inspect::subviews(view)) {
    if (cocoa::inspect::button_kind(child) || objc::is_kind_of(child, objc::class_named("NSColorWell"))) {
      out.push_back(child);
    }
    auto more = buttons_under(child);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// Requires hasConfigureSheet. It retains the sheet, begins it on the session's window with no
// completion handler, collects the controls once, prints them, applies the settings, presses
// OK/Save or Cancel, then prints them again. Returns 1 if any setting or the button press failed.
int configure(const Options& options, Session& session) {
  cocoa::AutoreleasePool pool;
  Id view = session.view();
  if (objc::send<objc::Bool>(view, objc::selector("hasConfigureSheet")) == objc::No) {
    return fail("the saver has no configure sheet");
  }
  objc::Retained sheet = objc::Retained::retain(objc::send(view, objc::selector("configureSheet")));
  if (!sheet) return fail("configureSheet gave no window");
  objc::send<void>(session.window(), objc::selector("beginSheet:completionHandler:"), sheet.get(), nullptr);
  const std::vector<Id> controls = buttons_under(cocoa::inspect::content_view(sheet.get()));
  // Of the collected controls, only colour wells have no button kind, so this prints check boxes
  // and colour wells and skips other buttons.
  auto describe = [&] {
    for (Id c : controls) {
      if (cocoa::inspect::button_kind(c) == cocoa::inspect::ButtonKind::Checkbox) {
        say("  check box \"{}\": {}", cocoa::inspect::title(c), cocoa::inspect::state(c) == 1 ? "on" : "off");
      } else if (!cocoa::inspect::button_kind(c)) {
        auto rgb = cocoa::inspect::srgb(objc::send(c, objc::selector("color")));
        if (rgb) {
          say("  colour well: {:.3f} {:.3f} {:.3f}", rgb->red, rgb->green, rgb->blue);
        } else {
          say("  colour well: not an sRGB colour");
        }
      }
    }
  };
  say("configure sheet opened:");
  describe();
  int status = 0;
  // Settings are applied in command-line order. The key "color" always means the colour well, and
  // any other key is an exact check-box title, so a check box titled "color" cannot be set.
  for (const auto& [key, value] : options.settings) {
    if (key == "color") {
      auto rgb = parse_rgb(value);
      Id well = nullptr;
      for (Id c : controls) {
        // With several colour wells, the last one in traversal order receives the colour.
        if (!cocoa::inspect::button_kind(c)) well = c;
      }
      if (!rgb || well == nullptr) {
        // A bad setting is reported and sets status to 1, but the loop goes on, so every bad
        // setting is reported in one run.
        status = !rgb ? fail("color takes #rrggbb, not {}", value) : fail("the sheet has no colour well");
        continue;
      }
      // Example: #ff8000 gives the components 1.0, about 0.502 and 0.0, with alpha 1.
      Id color = objc::send(objc::class_named("NSColor"), objc::selector("colorWithSRGBRed:green:blue:alpha:"),
                            (*rgb)[0] / 255.0, (*rgb)[1] / 255.0, (*rgb)[2] / 255.0, 1.0);
      objc::send<void>(well, objc::selector("setColor:"), color);
      continue;
    }
    auto on = parse_switch(value);
    Id box = nullptr;
    for (Id c : controls) {
      // When several check boxes share a title, the last one in traversal order is set.
      if (cocoa::inspect::button_kind(c) == cocoa::inspect::ButtonKind::Checkbox && cocoa::inspect::title(c) == key) box = c;
    }
    if (!on || box == nullptr) {
      status = !on ? fail("{} takes on or off, not {}", key, value)
                   : fail("the sheet has no check box titled \"{}\"", key);
      continue;
    }
    objc::send<void>(box, objc::selector("setState:"), objc::Integer{*on ? 1 : 0});
  }
  // A bad setting is not saved: the sheet is cancelled instead.
  const bool cancel = options.cancel || status != 0;
  const char* pressed = nullptr;
  // A button is pressed by title first, with OK tried before Save. Only if no such button exists
  // does it fall back to the sheet's Escape or Return key equivalent.
  const std::vector<const char*> titles = cancel ? std::vector<const char*>{"Cancel"} : std::vector<const char*>{"OK", "Save"};
  for (const char* title : titles) {
    if (cocoa::press_button_titled(sheet.get(), title)) {
      pressed = title;
      break;
    }
  }
  if (pressed == nullptr && cocoa::press_key_equivalent(sheet.get(), cancel ? "\x1b" : "\r")) {
    pressed = cancel ? "the Escape button" : "the Return button";
  }
  if (pressed == nullptr) return fail("the sheet has no {} button", cancel ? "Cancel" : "OK");
  say("pressed {}; the sheet now shows:", pressed);
  describe();
  // A sheet still attached after the press only produces a warning; it does not change the exit
  // status.
  if (cocoa::inspect::attached_sheet(session.window()) != nullptr) say("warning: the sheet was not ended");
  return status;
}

}  // namespace

int run(const Options& options) {
  // The framework classes are registered before the bundle's library is loaded, and loading that
  // library registers the saver class.
  if (auto registered = cocoa::register_stand_ins(); !registered) {
    return fail("cannot register the framework classes: {}", registered.error());
  }
  auto bundle = find_bundle(options.bundle);
  if (!bundle) return fail("{}", bundle.error());
  if (auto loaded = load_library(bundle->library); !loaded) return fail("{}", loaded.error());
  objc::Class view_class = objc::class_named(bundle->principal_class.c_str());
  if (view_class == nullptr) return fail("loading {} registered no class {}", bundle->library, bundle->principal_class);
  bool is_saver = false;
  // The walk starts at the class itself, so ScreenSaverView itself also passes.
  for (objc::Class c = view_class; c != nullptr; c = objc::superclass_of(c)) {
    if (c == objc::class_named("ScreenSaverView")) is_saver = true;
  }
  if (!is_saver) return fail("{} is not a ScreenSaverView", bundle->principal_class);

  Screen screen;
  const char* display = std::getenv("DISPLAY");
  // A window is used only when --headless is absent and DISPLAY is non-empty. If the window cannot
  // be opened, the run continues headless with a message instead of failing.
  if (!options.headless && display != nullptr && *display != '\0') {
    auto x11 = X11Window::open(bundle->principal_class.c_str());
    if (x11) {
      screen.x11 = std::move(*x11);
    } else {
      say("{}; running headless", x11.error());
    }
  }
  // --size wins, and --preview already set 296x184 during parsing. Otherwise the X11 screen size
  // in points is used, else 800x600. Example: a 2560x1440 screen at scale 2 gives 1280x720 points.
  objc::NSSize points{800, 600};
  if (options.size) {
    points = {options.size->first, options.size->second};
  } else if (screen.x11) {
    points = {screen.x11->screen_width() / options.scale, screen.x11->screen_height() / options.scale};
  }
  const uint32_t width = pixels(points.width, options.scale);
  const uint32_t height = pixels(points.height, options.scale);
  if (screen.x11) {
    // The third argument asks for full screen only when no size was given.
    if (auto shown = screen.x11->show(width, height, !options.size); !shown) return fail("{}", shown.error());
  } else {
    screen.headless = std::make_shared<window::HeadlessView>(width, height);
  }
  say("{} from {}: {} at {}x{} points, scale {} ({}x{} pixels){}", bundle->principal_class, options.bundle,
      screen.x11 ? "X11 window" : "headless", points.width, points.height, options.scale, width, height,
      options.preview ? ", preview" : "");

  std::atomic<bool> terminated{false};
  // The handler captures the local flag by reference, so it is removed again before the normal
  // return.
  cocoa::set_terminate_handler([&] {
    say("the saver asked the application to terminate");
    terminated.store(true);
  });
  // Only the handler is set; the flags and the signal mask are left zeroed.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  int status = 0;
  if (options.configure) {
    Session session(options, view_class, screen, points);
    if (!session.open()) return 1;
    status = configure(options, session);
    session.close();
  } else {
    uint64_t total_frames = 0;
    uint64_t cycle = 0;
    while (cycle < options.cycles && !terminated.load()) {
      Session session(options, view_class, screen, points);
      if (!session.open()) return 1;
      // Only a single-cycle run posts the stop notification at its limit. Example: --cycles 12
      // --frames 2 draws 24 frames and reports after cycle 10 and cycle 12; with --cycles 10, the
      // single report at cycle 10 is labelled "the first".
      total_frames += session.animate(terminated, options.cycles == 1);
      session.close();
      ++cycle;
      if (options.cycles > 1 && (cycle == 10 || cycle == options.cycles)) report(cycle == 10 ? "the first" : "all", cycle);
    }
    say("{} frames in {} cycle{}", total_frames, cycle, cycle == 1 ? "" : "s");
  }
  // This also runs after --configure, so the saved frame is then whatever the screen last showed.
  if (options.png) {
    auto frame = screen.last_frame();
    if (!frame) return fail("no PNG written: {}", frame.error());
    if (auto written = png::write_file(*options.png, frame->width, frame->height, frame->rgba); !written) return fail("{}", written.error());
    say("last frame saved to {}", *options.png);
  }
  cocoa::set_terminate_handler(nullptr);
  return status;
}

}  // namespace platform::host
