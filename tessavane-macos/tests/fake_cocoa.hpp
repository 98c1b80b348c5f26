#pragma once
// Small fakes of the framework classes the saver view talks to, registered in the Objective-C
// runtime by the test itself, so that every message the view sends can be counted: NSObject
// (reference counting), NSString, ScreenSaverView, NSWindow (the backing scale only),
// NSDistributedNotificationCenter and NSApplication. A message that no fake implements stops
// the test with the class and selector named.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/objc/objc.hpp"

namespace fake_cocoa {

namespace objc = platform::objc;
using objc::Id;
using objc::NSRect;
using objc::Sel;

struct Observer {
  Id observer;
  Sel selector;
  std::string name;
  Id object;
};

// What the view did to the framework.
struct Journal {
  std::vector<std::string> calls;  // super calls and framework messages, in order
  std::vector<Observer> observers;
  int removed_observers = 0;
  int terminates = 0;
  double animation_interval = 0;
  bool super_init_gives_nil = false;
  int live_objects = 0;
};

inline Journal& journal() {
  static Journal j;
  return j;
}

namespace detail {

inline std::ptrdiff_t refcount_offset, frame_offset, window_offset, scale_offset, text_offset;

template <class T>
T& ivar(Id self, std::ptrdiff_t offset) {
  return *static_cast<T*>(objc::ivar_address(self, offset));
}
inline objc::Class as_class(Id cls) { return reinterpret_cast<objc::Class>(cls); }

inline Id object_alloc(Id cls, Sel) {
  void* memory = std::calloc(1, objc::instance_size(as_class(cls)));
  *static_cast<objc::Class*>(memory) = as_class(cls);
  Id self = static_cast<Id>(memory);
  ivar<int>(self, refcount_offset) = 1;
  ++journal().live_objects;
  return self;
}
inline Id object_init(Id self, Sel) { return self; }
inline Id object_retain(Id self, Sel) {
  ++ivar<int>(self, refcount_offset);
  return self;
}
inline void object_release(Id self, Sel) {
  if (--ivar<int>(self, refcount_offset) == 0) objc::send<void>(self, objc::selector("dealloc"));
}
inline void object_dealloc(Id self, Sel) {
  --journal().live_objects;
  std::free(self);
}

inline Id string_init(Id self, Sel, const void* bytes, objc::UInteger length, objc::UInteger) {
  char* text = static_cast<char*>(std::calloc(length + 1, 1));
  std::memcpy(text, bytes, length);
  ivar<char*>(self, text_offset) = text;
  return self;
}
inline const char* string_utf8(Id self, Sel) { return ivar<char*>(self, text_offset); }
inline void string_dealloc(Id self, Sel cmd) {
  std::free(ivar<char*>(self, text_offset));
  objc::send_super<void>(self, objc::class_named("NSObject"), cmd);
}

inline Id view_init(Id self, Sel, NSRect frame, objc::Bool preview) {
  journal().calls.push_back(std::string("super initWithFrame:isPreview: ") + (preview ? "YES" : "NO"));
  if (journal().super_init_gives_nil) {
    objc::send<void>(self, objc::selector("release"));
    return nullptr;
  }
  ivar<NSRect>(self, frame_offset) = frame;
  return self;
}
inline void view_start(Id, Sel) { journal().calls.push_back("super startAnimation"); }
inline void view_stop(Id, Sel) { journal().calls.push_back("super stopAnimation"); }
inline void view_set_interval(Id, Sel, double interval) {
  journal().calls.push_back("setAnimationTimeInterval:");
  journal().animation_interval = interval;
}
inline Id view_window(Id self, Sel) { return ivar<Id>(self, window_offset); }
inline NSRect view_bounds(Id self, Sel) { return NSRect{{0, 0}, ivar<NSRect>(self, frame_offset).size}; }
inline void view_dealloc(Id self, Sel cmd) {
  journal().calls.push_back("super dealloc");
  if (Id window = ivar<Id>(self, window_offset)) objc::send<void>(window, objc::selector("release"));
  objc::send_super<void>(self, objc::class_named("NSObject"), cmd);
}

inline double window_scale(Id self, Sel) { return ivar<double>(self, scale_offset); }

inline Id shared_object(const char* class_name) {
  static std::vector<std::pair<std::string, Id>> shared;
  for (auto& [name, object] : shared) {
    if (name == class_name) return object;
  }
  Id object = objc::send(objc::send(objc::class_named(class_name), objc::selector("alloc")), objc::selector("init"));
  --journal().live_objects;  // lives for the process
  shared.emplace_back(class_name, object);
  return object;
}
inline Id center_default(Id, Sel) { return shared_object("NSDistributedNotificationCenter"); }
inline void center_add(Id, Sel, Id observer, Sel sel, Id name, Id object) {
  journal().calls.push_back("addObserver:selector:name:object:");
  journal().observers.push_back({observer, sel, objc::to_string(name), object});
}
inline void center_remove(Id, Sel, Id observer) {
  journal().calls.push_back("removeObserver:");
  ++journal().removed_observers;
  std::erase_if(journal().observers, [observer](const Observer& o) { return o.observer == observer; });
}
inline Id app_shared(Id, Sel) { return shared_object("NSApplication"); }
inline void app_terminate(Id, Sel, Id) {
  journal().calls.push_back("terminate:");
  ++journal().terminates;
}

inline objc::Class build(objc::Class super, const char* name, auto add) {
  auto builder = objc::ClassBuilder::create(super, name);
  if (!builder) std::abort();
  add(*builder);
  return builder->register_class();
}

}  // namespace detail

// Registers the fakes once per process.
inline void install() {
  static const bool installed = [] {
    using namespace detail;
    const objc::Class object = build(nullptr, "NSObject", [](objc::ClassBuilder& b) {
      b.add_class_method(objc::selector("alloc"), objc::imp(&object_alloc), "@@:");
      b.add_method(objc::selector("init"), objc::imp(&object_init), "@@:");
      b.add_method(objc::selector("retain"), objc::imp(&object_retain), "@@:");
      b.add_method(objc::selector("release"), objc::imp(&object_release), "v@:");
      b.add_method(objc::selector("dealloc"), objc::imp(&object_dealloc), "v@:");
      b.add_ivar("isa", sizeof(void*), 3, "#");
      b.add_ivar("refcount", sizeof(int), 2, "i");
    });
    refcount_offset = *objc::ivar_offset(object, "refcount");
    const objc::Class string = build(object, "NSString", [](objc::ClassBuilder& b) {
      b.add_method(objc::selector("initWithBytes:length:encoding:"), objc::imp(&string_init), "@@:r^vQQ");
      b.add_method(objc::selector("UTF8String"), objc::imp(&string_utf8), "r*@:");
      b.add_method(objc::selector("dealloc"), objc::imp(&string_dealloc), "v@:");
      b.add_ivar("text", sizeof(char*), 3, "*");
    });
    text_offset = *objc::ivar_offset(string, "text");
    const objc::Class view = build(object, "ScreenSaverView", [](objc::ClassBuilder& b) {
      b.add_method(objc::selector("initWithFrame:isPreview:"), objc::imp(&view_init), "@@:{CGRect={CGPoint=dd}{CGSize=dd}}C");
      b.add_method(objc::selector("startAnimation"), objc::imp(&view_start), "v@:");
      b.add_method(objc::selector("stopAnimation"), objc::imp(&view_stop), "v@:");
      b.add_method(objc::selector("setAnimationTimeInterval:"), objc::imp(&view_set_interval), "v@:d");
      b.add_method(objc::selector("window"), objc::imp(&view_window), "@@:");
      b.add_method(objc::selector("bounds"), objc::imp(&view_bounds), "{CGRect={CGPoint=dd}{CGSize=dd}}@:");
      b.add_method(objc::selector("dealloc"), objc::imp(&view_dealloc), "v@:");
      b.add_ivar("frame", sizeof(NSRect), 3, "{CGRect={CGPoint=dd}{CGSize=dd}}");
      b.add_ivar("window", sizeof(Id), 3, "@");
    });
    frame_offset = *objc::ivar_offset(view, "frame");
    window_offset = *objc::ivar_offset(view, "window");
    const objc::Class window = build(object, "NSWindow", [](objc::ClassBuilder& b) {
      b.add_method(objc::selector("backingScaleFactor"), objc::imp(&window_scale), "d@:");
      b.add_ivar("scale", sizeof(double), 3, "d");
    });
    scale_offset = *objc::ivar_offset(window, "scale");
    build(object, "NSDistributedNotificationCenter", [](objc::ClassBuilder& b) {
      b.add_class_method(objc::selector("defaultCenter"), objc::imp(&center_default), "@@:");
      b.add_method(objc::selector("addObserver:selector:name:object:"), objc::imp(&center_add), "v@:@:@@");
      b.add_method(objc::selector("removeObserver:"), objc::imp(&center_remove), "v@:@");
    });
    build(object, "NSApplication", [](objc::ClassBuilder& b) {
      b.add_class_method(objc::selector("sharedApplication"), objc::imp(&app_shared), "@@:");
      b.add_method(objc::selector("terminate:"), objc::imp(&app_terminate), "v@:@");
    });
    return true;
  }();
  (void)installed;
}

// Puts a view into a new window of this backing scale (nil window for scale 0), or sets the
// bounds of the view (its frame's size, in points).
inline void set_window(Id view, double scale) {
  Id& slot = detail::ivar<Id>(view, detail::window_offset);
  if (slot != nullptr) objc::send<void>(slot, objc::selector("release"));
  slot = nullptr;
  if (scale == 0) return;
  slot = objc::send(objc::send(objc::class_named("NSWindow"), objc::selector("alloc")), objc::selector("init"));
  detail::ivar<double>(slot, detail::scale_offset) = scale;
}
inline void set_bounds(Id view, double width, double height) {
  detail::ivar<NSRect>(view, detail::frame_offset).size = {width, height};
}

// Delivers the stop notification to every observer of it.
inline void post_will_stop() {
  const auto observers = journal().observers;
  for (const Observer& o : observers) {
    if (o.name == "com.apple.screensaver.willstop") objc::send<void>(o.observer, o.selector, nullptr);
  }
}

}  // namespace fake_cocoa
