#pragma once
// Shared machinery of the stand-in classes: the root class's per-object C++ state, class
// definition, autorelease, strings, warnings and the records that the inspection API reads.

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cocoa/cocoa.hpp"
#include "platform/cocoa/inspect.hpp"
#include "platform/objc/objc.hpp"

namespace platform::cocoa::detail {

using objc::Id;
using objc::Sel;

// The C++ side of one stand-in object, owned by it and destroyed in its dealloc.
struct ObjectState {
  virtual ~ObjectState() = default;
};
using StateFactory = std::unique_ptr<ObjectState> (*)();

struct MethodSpec {
  const char* selector;
  objc::Imp imp;
  const char* types;
};

// Builds and registers one class. Instances of it (and of subclasses without a factory of their
// own) get their state from `factory`.
std::expected<objc::Class, std::string> define_class(const char* name, const char* super_name,
                                                     std::initializer_list<MethodSpec> instance_methods,
                                                     std::initializer_list<MethodSpec> class_methods,
                                                     StateFactory factory);

template <class S>
std::unique_ptr<ObjectState> make_state() {
  return std::make_unique<S>();
}

ObjectState* state_of(Id object);  // nullptr for nil or an object that is not one of ours
template <class S>
S* state_as(Id object) {
  return dynamic_cast<S*>(state_of(object));
}
template <class S>
S& state(Id object) {
  return dynamic_cast<S&>(*state_of(object));
}

bool is_live(Id object);  // a stand-in object that has not been deallocated
Id alloc(objc::Class cls);
// A shared instance that lives for the rest of the process; not counted among the live objects.
Id keep_for_good(Id object);
Id autorelease(Id object);
Id retain(Id object);
void release(Id object);

// Registration order matters: each group registers after the classes it builds on.
std::expected<void, std::string> register_root();
std::expected<void, std::string> register_foundation();
std::expected<void, std::string> register_views();
std::expected<void, std::string> register_controls();
std::expected<void, std::string> register_application();
std::expected<void, std::string> register_saver_view();
std::expected<void, std::string> register_defaults();
void install_resolver();

// Strings and numbers.
Id new_string(std::string_view utf8);         // owned
Id autoreleased_string(std::string_view utf8);
std::optional<std::string> string_value(Id object);  // nullopt when not an NSString
bool is_string(Id object);
Id new_number(inspect::DefaultsValue value);   // owned NSNumber (or NSString for a string)
std::optional<inspect::DefaultsValue> number_value(Id object);  // nullopt when not an NSNumber

// An owned NSColor; without components it is a pattern colour.
Id new_color(std::optional<std::array<double, 4>> srgb);

// Observers are forgotten when they are deallocated.
void forget_observer(Id observer);
// The window that holds a view (through its superviews), or nil.
Id window_of_view(Id view);

// Warnings: written to standard error and the log, and kept for inspection.
void warn(std::string text);

// Records read by the inspection API.
struct Records {
  int terminate_calls = 0;
  Id terminate_sender = nullptr;
  std::vector<inspect::SheetEnd> sheet_ends;
  inspect::CenterCalls center_calls;
  std::vector<std::string> warnings;
};
Records& records();

}  // namespace platform::cocoa::detail
