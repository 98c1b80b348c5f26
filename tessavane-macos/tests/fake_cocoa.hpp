/*
 * Each fake object is a zeroed block whose first word is its class, plus one reference-count
 * variable. Everything else an object holds lives in a process-wide Props table keyed by its
 * address, and everything observable goes into one Journal. install must run before any fake is
 * messaged, because refcount reads an offset it sets. Tests then stage inputs with props,
 * set_window and set_bounds, flip the Journal switches, and use drain and post_will_stop to
 * deliver what the host would.
 */
#pragma once
// Small fakes of the framework classes the plug-in talks to, registered in the Objective-C
// runtime by the test itself, so that every message can be counted and every value the plug-in
// sets can be read back: NSObject (reference counting and an autorelease list), NSString,
// ScreenSaverView, NSWindow, NSView, NSButton, NSColorWell, NSColor, NSColorSpace,
// NSDistributedNotificationCenter, NSApplication and ScreenSaverDefaults (in memory). A message
// that no fake implements stops the test with the class and selector named.

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/objc/objc.hpp"

namespace fake_cocoa {

namespace objc = platform::objc;
using objc::Id;
using objc::Integer;
using objc::NSRect;
using objc::Sel;

// One addObserver:selector:name:object: registration. post_will_stop matches on `name` and sends
// `selector` to `observer`.
struct Observer {
  Id observer;
  Sel selector;
  std::string name;
  Id object;
};

// Everything a fake object holds besides its reference count.
struct Props {
  // For a defaults object this holds its module name, which store_of uses as the key.
  std::string text;  // NSString; a button's title; a key equivalent in `key`
  std::string key;
  NSRect frame{};
  Id window = nullptr;        // a view's window (retained)
  double scale = 1.0;         // a window's backing scale
  Id content_view = nullptr;  // a window's (retained)
  Id sheet_parent = nullptr;  // a window's (retained)
  std::vector<Id> subviews;   // retained
  bool checkbox = false;
  Integer state = 0;
  Id target = nullptr;
  Sel action = nullptr;
  // Left empty until the initialiser or setter runs, so a test can tell "never set" from 0 or
  // false.
  std::optional<objc::UInteger> style, backing;
  std::optional<bool> defer, released_when_closed;
  Id color = nullptr;                      // a colour well's (retained)
  double rgb[3] = {0, 0, 0};               // a colour's sRGB components
  // False makes colorUsingColorSpace: answer nil.
  bool converts = true;                    // a colour converts to sRGB
};

using Value = std::variant<bool, std::string>;

// What the plug-in did to the framework, and switches that change how the fakes answer.
struct Journal {
  std::vector<std::string> calls;  // super calls and framework messages, in order
  std::vector<Observer> observers;
  // Counts every removeObserver: call, including calls for observers never added.
  int removed_observers = 0;
  int terminates = 0;
  double animation_interval = 0;
  // Goes up in object_alloc and down in object_dealloc. Objects made through `lasting` are
  // subtracted, so a test that releases all it made returns to its starting count.
  int live_objects = 0;
  // The objects sent autorelease since the last drain. Their count is unchanged until drain
  // releases each entry once, so an object listed twice is released twice.
  std::vector<Id> autoreleased;
  // Makes the fake super initialiser release the view and return nil.
  bool super_init_gives_nil = false;
  // Makes defaultsForModuleWithName: answer nil; the request is still recorded in modules_asked.
  bool no_defaults_for_module = false;
  std::map<std::string, std::map<std::string, Value>> defaults;  // module, key
  std::vector<std::string> modules_asked;
  int synchronizes = 0;
};

// A function-local static in an inline function, so there is one Journal for the whole test
// process.
inline Journal& journal() {
  static Journal j;
  return j;
}

namespace detail {

// Filled in by install once NSObject is registered; before that, refcount would read the wrong
// place.
inline std::ptrdiff_t refcount_offset = 0;
// operator[] creates an empty entry for an unknown address. object_dealloc erases the entry.
inline std::unordered_map<Id, Props>& props_table() {
  static std::unordered_map<Id, Props> table;
  return table;
}
inline objc::Class as_class(Id cls) { return reinterpret_cast<objc::Class>(cls); }
inline int& refcount(Id self) { return *static_cast<int*>(objc::ivar_address(self, refcount_offset)); }
inline Sel sel(const char* name) { return objc::selector(name); }
inline void release(Id object) { objc::send<void>(object, sel("release")); }
inline Id retain(Id object) { return objc::send(object, sel("retain")); }

// calloc zeroes every instance variable. The first word is set to the class so that messages to
// the block dispatch, the count starts at 1 (owned by the caller), and an empty Props entry is
// made.
inline Id object_alloc(Id cls, Sel) {
  void* memory = std::calloc(1, objc::instance_size(as_class(cls)));
  *static_cast<objc::Class*>(memory) = as_class(cls);
  Id self = static_cast<Id>(memory);
  refcount(self) = 1;
  props_table()[self];
  ++journal().live_objects;
  return self;
}
inline Id object_init(Id self, Sel) { return self; }
inline Id object_retain(Id self, Sel) {
  ++refcount(self);
  return self;
}
// dealloc is sent as a message, so a subclass's dealloc such as ScreenSaverView's runs and then
// chains to object_dealloc.
inline void object_release(Id self, Sel) {
  if (--refcount(self) == 0) objc::send<void>(self, sel("dealloc"));
}
inline Id object_autorelease(Id self, Sel) {
  journal().autoreleased.push_back(self);
  return self;
}
// Each retained object held in Props loses the one reference taken in window_init, set_window,
// view_add_subview or well_set_color, which may free it in turn.
inline void object_dealloc(Id self, Sel) {
  Props props = std::move(props_table()[self]);
  props_table().erase(self);
  for (Id held : {props.window, props.content_view, props.sheet_parent, props.color}) {
    if (held != nullptr) release(held);
  }
  for (Id view : props.subviews) release(view);
  --journal().live_objects;
  std::free(self);
}

// A new object of a class, owned by the caller.
inline Id make(const char* class_name) {
  return objc::send(objc::send(objc::class_named(class_name), sel("alloc")), sel("init"));
}
// A new object handed out at +0: it waits in the autorelease list until the test drains it.
inline Id make_autoreleased(const char* class_name) { return objc::send(make(class_name), sel("autorelease")); }

// An object that lives for the process, one for each key: made on first use and not counted
// among the live objects.
inline Id lasting(const std::string& key, const char* class_name) {
  // The map and its objects outlive static destruction. Example: the first
  // shared_object("NSApplication") makes one object and leaves live_objects unchanged; later calls
  // return that same object.
  static auto* kept = new std::map<std::string, Id>;  // never destroyed, like the objects
  auto [it, inserted] = kept->try_emplace(key, nullptr);
  if (inserted) {
    it->second = make(class_name);
    --journal().live_objects;
  }
  return it->second;
}
inline Id shared_object(const char* class_name) { return lasting(class_name, class_name); }

// Copies exactly `length` bytes; the encoding argument is ignored.
inline Id string_init(Id self, Sel, const void* bytes, objc::UInteger length, objc::UInteger) {
  props_table()[self].text.assign(static_cast<const char*>(bytes), length);
  return self;
}
// Points into the Props text, so it stays valid only while the string is neither freed nor
// changed.
inline const char* string_utf8(Id self, Sel) { return props_table()[self].text.c_str(); }

inline Id view_init_with_frame(Id self, Sel, NSRect frame) {
  props_table()[self].frame = frame;
  return self;
}
inline void view_set_frame(Id self, Sel, NSRect frame) { props_table()[self].frame = frame; }
// The subview is retained and stays in the list until the parent is freed.
inline void view_add_subview(Id self, Sel, Id view) { props_table()[self].subviews.push_back(retain(view)); }

// Records which flag was passed. With super_init_gives_nil, the release drops the count from 1 to
// 0, so dealloc runs and "super dealloc" is recorded before nil comes back.
inline Id saver_view_init(Id self, Sel, NSRect frame, objc::Bool preview) {
  journal().calls.push_back(std::string("super initWithFrame:isPreview: ") + (preview ? "YES" : "NO"));
  if (journal().super_init_gives_nil) {
    release(self);
    return nullptr;
  }
  props_table()[self].frame = frame;
  return self;
}
inline void saver_view_start(Id, Sel) { journal().calls.push_back("super startAnimation"); }
inline void saver_view_stop(Id, Sel) { journal().calls.push_back("super stopAnimation"); }
inline void saver_view_set_interval(Id, Sel, double interval) {
  journal().calls.push_back("setAnimationTimeInterval:");
  journal().animation_interval = interval;
}
inline Id saver_view_window(Id self, Sel) { return props_table()[self].window; }
// The origin is always zero; set_bounds changes only the size kept in the frame.
inline NSRect saver_view_bounds(Id self, Sel) { return NSRect{{0, 0}, props_table()[self].frame.size}; }
// Records the call and then runs NSObject's dealloc, which releases what the Props hold and frees
// the block.
inline void saver_view_dealloc(Id self, Sel cmd) {
  journal().calls.push_back("super dealloc");
  objc::send_super<void>(self, objc::class_named("NSObject"), cmd);
}

inline double window_scale(Id self, Sel) { return props_table()[self].scale; }
// The window owns a new content view at count 1, released in object_dealloc. Its frame is the
// content size at origin zero: a 340 by 190 rect gives a 0, 0, 340, 190 content view.
inline Id window_init(Id self, Sel, NSRect rect, objc::UInteger style, objc::UInteger backing, objc::Bool defer) {
  Props& p = props_table()[self];
  p.frame = rect;
  p.style = style;
  p.backing = backing;
  p.defer = defer != 0;
  p.content_view = make("NSView");
  props_table()[p.content_view].frame = NSRect{{0, 0}, rect.size};
  return self;
}
inline void window_set_released_when_closed(Id self, Sel, objc::Bool flag) {
  props_table()[self].released_when_closed = flag != 0;
}
inline Id window_content_view(Id self, Sel) { return props_table()[self].content_view; }
inline Id window_sheet_parent(Id self, Sel) { return props_table()[self].sheet_parent; }
// Only records the call; the window's Props, including its sheet parent, stay as they were.
inline void window_order_out(Id, Sel, Id) { journal().calls.push_back("orderOut:"); }
inline void window_end_sheet(Id, Sel, Id) { journal().calls.push_back("endSheet: on the parent window"); }

// Hands the button out at +0 through the autorelease list, so the caller must retain it to keep it
// past the next drain. The target is stored without being retained.
inline Id button_make(Id, Sel, Id title, Id target, Sel action, bool checkbox) {
  Id button = make_autoreleased("NSButton");
  Props& p = props_table()[button];
  p.text = objc::to_string(title);
  p.target = target;
  p.action = action;
  p.checkbox = checkbox;
  return button;
}
inline Id button_checkbox(Id cls, Sel cmd, Id title, Id target, Sel action) {
  return button_make(cls, cmd, title, target, action, true);
}
inline Id button_push(Id cls, Sel cmd, Id title, Id target, Sel action) {
  return button_make(cls, cmd, title, target, action, false);
}
inline void button_set_state(Id self, Sel, Integer state) { props_table()[self].state = state; }
inline Integer button_state(Id self, Sel) { return props_table()[self].state; }
inline void button_set_key(Id self, Sel, Id key) { props_table()[self].key = objc::to_string(key); }

// The new colour is retained before the old one is released, so setting the same colour again
// never frees it in between.
inline void well_set_color(Id self, Sel, Id color) {
  Props& p = props_table()[self];
  retain(color);
  if (p.color != nullptr) release(p.color);
  p.color = color;
}
inline Id well_color(Id self, Sel) { return props_table()[self].color; }

// Alpha is ignored; the colour is handed out at +0.
inline Id color_srgb(Id, Sel, double r, double g, double b, double) {
  Id color = make_autoreleased("NSColor");
  Props& p = props_table()[color];
  p.rgb[0] = r;
  p.rgb[1] = g;
  p.rgb[2] = b;
  return color;
}
// Only the shared sRGB space object converts, and it answers with the receiver itself, not
// retained. Any other space, or converts set to false, gives nil.
inline Id color_using_space(Id self, Sel, Id space) {
  if (space != shared_object("NSColorSpace") || !props_table()[self].converts) return nullptr;
  return self;
}
inline double color_red(Id self, Sel) { return props_table()[self].rgb[0]; }
inline double color_green(Id self, Sel) { return props_table()[self].rgb[1]; }
inline double color_blue(Id self, Sel) { return props_table()[self].rgb[2]; }
inline Id color_space_srgb(Id, Sel) { return shared_object("NSColorSpace"); }

inline Id center_default(Id, Sel) { return shared_object("NSDistributedNotificationCenter"); }
inline void center_add(Id, Sel, Id observer, Sel selector, Id name, Id object) {
  journal().calls.push_back("addObserver:selector:name:object:");
  // The observer is kept without being retained, together with the notification name as text.
  journal().observers.push_back({observer, selector, objc::to_string(name), object});
}
inline void center_remove(Id, Sel, Id observer) {
  journal().calls.push_back("removeObserver:");
  ++journal().removed_observers;
  // Removes every registration of this observer, whatever its name.
  std::erase_if(journal().observers, [observer](const Observer& o) { return o.observer == observer; });
}
inline Id app_shared(Id, Sel) { return shared_object("NSApplication"); }
inline void app_terminate(Id, Sel, Id) {
  journal().calls.push_back("terminate:");
  ++journal().terminates;
}
inline void app_end_sheet(Id, Sel, Id) { journal().calls.push_back("endSheet: on the application"); }

// Defaults: one shared object per module; its text names the module.
inline std::map<std::string, Value>& store_of(Id self) {
  // Keyed by the module name kept in the object's text; the first use creates an empty store.
  return journal().defaults[props_table()[self].text];
}
// Each module name maps to one lasting object, so asking for the same module again returns the
// same object.
inline Id defaults_for_module(Id, Sel, Id name) {
  const std::string module = objc::to_string(name);
  journal().modules_asked.push_back(module);
  if (journal().no_defaults_for_module) return nullptr;
  const Id defaults = lasting("ScreenSaverDefaults " + module, "ScreenSaverDefaults");
  props_table()[defaults].text = module;
  return defaults;
}
inline objc::Bool defaults_synchronize(Id, Sel) {
  ++journal().synchronizes;
  return objc::Yes;
}
inline Id defaults_object(Id self, Sel, Id key) {
  const auto& store = store_of(self);
  // Any object will do: the plug-in only asks whether there is one.
  return store.contains(objc::to_string(key)) ? self : nullptr;
}
// A missing key gives NO. A stored bool is answered as it is. Of strings, only "YES", "true" and
// "1" give YES, so "tru" gives NO.
inline objc::Bool defaults_bool(Id self, Sel, Id key) {
  const auto& store = store_of(self);
  const auto it = store.find(objc::to_string(key));
  if (it == store.end()) return objc::No;
  if (const bool* flag = std::get_if<bool>(&it->second)) return *flag;
  const std::string& text = std::get<std::string>(it->second);
  return text == "YES" || text == "true" || text == "1";
}
// Only a stored string gives an object, at +0; a stored bool gives nil.
inline Id defaults_string(Id self, Sel, Id key) {
  const auto& store = store_of(self);
  const auto it = store.find(objc::to_string(key));
  if (it == store.end() || !std::holds_alternative<std::string>(it->second)) return nullptr;
  Id text = make_autoreleased("NSString");
  props_table()[text].text = std::get<std::string>(it->second);
  return text;
}
inline void defaults_set_bool(Id self, Sel, objc::Bool value, Id key) {
  store_of(self)[objc::to_string(key)] = value != 0;
}
// Whatever object is passed is stored as its text, so a later boolForKey: goes through the string
// rules above.
inline void defaults_set_object(Id self, Sel, Id value, Id key) {
  store_of(self)[objc::to_string(key)] = objc::to_string(value);
}
inline void defaults_remove(Id self, Sel, Id key) { store_of(self).erase(objc::to_string(key)); }

struct Method {
  const char* selector;
  objc::Imp imp;
  std::string types;
};

// Builds and registers a class; a root class gets the isa and reference count variables.
inline objc::Class define(objc::Class super, const char* name, std::initializer_list<Method> methods,
                          std::initializer_list<Method> class_methods = {}) {
  // Creation fails when the name is already registered, and the test stops.
  auto builder = objc::ClassBuilder::create(super, name);
  if (!builder) std::abort();
  for (const Method& m : methods) builder->add_method(sel(m.selector), m.imp, m.types.c_str());
  for (const Method& m : class_methods) builder->add_class_method(sel(m.selector), m.imp, m.types.c_str());
  // Only a root class needs these variables; subclasses inherit them, and refcount_offset points
  // at them.
  if (super == nullptr) {
    builder->add_ivar("isa", sizeof(void*), 3, "#");
    builder->add_ivar("refcount", sizeof(int), 2, "i");
  }
  return builder->register_class();
}

}  // namespace detail

// Registers the fakes, once per process. `with_defaults` false leaves ScreenSaverDefaults out
// until a later call with true.
inline void install(bool with_defaults = true) {
  using namespace detail;
  using objc::imp;
  // The lambda runs once per process; later calls can only add ScreenSaverDefaults.
  static const bool installed = [] {
    const std::string rect = objc::encoding::rect;
    const objc::Class object = define(nullptr, "NSObject",
                                      {{"init", imp(object_init), "@@:"},
                                       {"retain", imp(object_retain), "@@:"},
                                       {"release", imp(object_release), "v@:"},
                                       {"autorelease", imp(object_autorelease), "@@:"},
                                       {"dealloc", imp(object_dealloc), "v@:"}},
                                      {{"alloc", imp(object_alloc), "@@:"}});
    // Read right after NSObject is registered and before any fake is allocated.
    refcount_offset = *objc::ivar_offset(object, "refcount");
    define(object, "NSString",
           {{"initWithBytes:length:encoding:", imp(string_init), "@@:r^vQQ"},
            {"UTF8String", imp(string_utf8), "r*@:"}});
    // Defined under NSObject rather than NSView, so its window and bounds come from Props through
    // the methods listed here.
    define(object, "ScreenSaverView",
           {{"initWithFrame:isPreview:", imp(saver_view_init), "@@:" + rect + "C"},
            {"startAnimation", imp(saver_view_start), "v@:"},
            {"stopAnimation", imp(saver_view_stop), "v@:"},
            {"setAnimationTimeInterval:", imp(saver_view_set_interval), "v@:d"},
            {"window", imp(saver_view_window), "@@:"},
            {"bounds", imp(saver_view_bounds), rect + "@:"},
            {"dealloc", imp(saver_view_dealloc), "v@:"}});
    define(object, "NSWindow",
           {{"backingScaleFactor", imp(window_scale), "d@:"},
            {"initWithContentRect:styleMask:backing:defer:", imp(window_init), "@@:" + rect + "QQC"},
            {"setReleasedWhenClosed:", imp(window_set_released_when_closed), "v@:C"},
            {"contentView", imp(window_content_view), "@@:"},
            {"sheetParent", imp(window_sheet_parent), "@@:"},
            {"orderOut:", imp(window_order_out), "v@:@"},
            {"endSheet:", imp(window_end_sheet), "v@:@"}});
    // NSButton and NSColorWell derive from NSView, so setFrame: and addSubview: reach them as
    // well.
    const objc::Class view = define(object, "NSView",
                                    {{"initWithFrame:", imp(view_init_with_frame), "@@:" + rect},
                                     {"setFrame:", imp(view_set_frame), "v@:" + rect},
                                     {"addSubview:", imp(view_add_subview), "v@:@"}});
    define(view, "NSButton",
           {{"setState:", imp(button_set_state), "v@:q"},
            {"state", imp(button_state), "q@:"},
            {"setKeyEquivalent:", imp(button_set_key), "v@:@"}},
           {{"checkboxWithTitle:target:action:", imp(button_checkbox), "@@:@@:"},
            {"buttonWithTitle:target:action:", imp(button_push), "@@:@@:"}});
    define(view, "NSColorWell", {{"setColor:", imp(well_set_color), "v@:@"}, {"color", imp(well_color), "@@:"}});
    define(object, "NSColor",
           {{"colorUsingColorSpace:", imp(color_using_space), "@@:@"},
            {"redComponent", imp(color_red), "d@:"},
            {"greenComponent", imp(color_green), "d@:"},
            {"blueComponent", imp(color_blue), "d@:"}},
           {{"colorWithSRGBRed:green:blue:alpha:", imp(color_srgb), "@@:dddd"}});
    define(object, "NSColorSpace", {}, {{"sRGBColorSpace", imp(color_space_srgb), "@@:"}});
    define(object, "NSDistributedNotificationCenter",
           {{"addObserver:selector:name:object:", imp(center_add), "v@:@:@@"},
            {"removeObserver:", imp(center_remove), "v@:@"}},
           {{"defaultCenter", imp(center_default), "@@:"}});
    define(object, "NSApplication",
           {{"terminate:", imp(app_terminate), "v@:@"}, {"endSheet:", imp(app_end_sheet), "v@:@"}},
           {{"sharedApplication", imp(app_shared), "@@:"}});
    return true;
  }();
  (void)installed;
  // The name check skips the class once it exists, because a second registration would stop the
  // test in define.
  if (with_defaults && objc::class_named("ScreenSaverDefaults") == nullptr) {
    define(objc::class_named("NSObject"), "ScreenSaverDefaults",
           {{"synchronize", imp(defaults_synchronize), "C@:"},
            {"objectForKey:", imp(defaults_object), "@@:@"},
            {"boolForKey:", imp(defaults_bool), "C@:@"},
            {"stringForKey:", imp(defaults_string), "@@:@"},
            {"setBool:forKey:", imp(defaults_set_bool), "v@:C@"},
            {"setObject:forKey:", imp(defaults_set_object), "v@:@@"},
            {"removeObjectForKey:", imp(defaults_remove), "v@:@"}},
           {{"defaultsForModuleWithName:", imp(defaults_for_module), "@@:@"}});
  }
}

// Creates an empty entry for an address that has none.
inline Props& props(Id object) { return detail::props_table()[object]; }

// Releases what was handed out at +0 since the last drain.
inline void drain() {
  // The list is emptied before anything is released, so objects autoreleased during these releases
  // wait for the next drain.
  auto pending = std::move(journal().autoreleased);
  journal().autoreleased.clear();
  for (Id object : pending) detail::release(object);
}

// Puts a view into a new window of this backing scale (no window for scale 0).
inline void set_window(Id view, double scale) {
  Props& p = props(view);
  if (p.window != nullptr) detail::release(p.window);
  p.window = nullptr;
  if (scale == 0) return;
  Id window = detail::make("NSWindow");
  props(window).scale = scale;
  props(view).window = window;
}
// The bounds of a view, in points.
inline void set_bounds(Id view, double width, double height) { props(view).frame.size = {width, height}; }

// Delivers the stop notification to every observer of it.
inline void post_will_stop() {
  // Works on a copy, because a handler may add or remove observers while the notification is
  // delivered. Each matching handler receives nil as its argument.
  const auto observers = journal().observers;
  for (const Observer& o : observers) {
    if (o.name == "com.apple.screensaver.willstop") objc::send<void>(o.observer, o.selector, nullptr);
  }
}

}  // namespace fake_cocoa
