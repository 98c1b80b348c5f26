// Foundation stand-ins: NSString, NSNumber, NSNotification and NSDistributedNotificationCenter.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "platform/cocoa/internal.hpp"

namespace platform::cocoa {

namespace detail {

namespace {

// Holds the text as UTF-8 bytes. initWithBytes copies by length, so embedded NUL bytes are kept,
// though UTF8String then stops at the first one.
struct StringState : ObjectState {
  std::string utf8;
};

struct NumberState : ObjectState {
  // Remembers which kind the number was made from, so number_value can hand back that same
  // alternative.
  std::variant<bool, long long, double> value = false;
};

struct NotificationState : ObjectState {
  // Both are retained for as long as the notification lives.
  objc::Retained name;
  objc::Retained object;
};

// The observer is held unretained. forget_observer drops its registrations when it is deallocated.
// An empty name means every name, and an empty object means every object.
struct Registration {
  Id observer;
  Sel selector;
  std::optional<std::string> name;
  objc::Retained object;
};

struct CenterState : ObjectState {
  std::vector<Registration> registrations;
};

// Created lazily by center_default and never released.
Id the_center = nullptr;

constexpr objc::UInteger kAsciiEncoding = 1;
constexpr objc::UInteger kUtf8Encoding = 4;

// NSString

Id string_init_with_bytes(Id self, Sel, const void* bytes, objc::UInteger length, objc::UInteger encoding) {
  // Only these two encodings are accepted. The bytes are stored as given, without any check or
  // conversion. On failure the half-built object from alloc is released so that returning nil does
  // not leak it.
  if (encoding != kUtf8Encoding && encoding != kAsciiEncoding) {
    warn(fmt::format("NSString: text encoding {} is not supported", encoding));
    release(self);
    return nullptr;
  }
  // A null pointer is allowed only with length zero, which gives an empty string.
  if (length > 0 && bytes == nullptr) {
    release(self);
    return nullptr;
  }
  state<StringState>(self).utf8.assign(static_cast<const char*>(bytes), length);
  return self;
}
Id string_init_with_utf8(Id self, Sel, const char* text) {
  if (text == nullptr) {
    release(self);
    return nullptr;
  }
  state<StringState>(self).utf8 = text;
  return self;
}
// Returns nil for a null pointer instead of creating an object.
Id string_with_utf8(Id, Sel, const char* text) {
  if (text == nullptr) return nullptr;
  return autoreleased_string(text);
}
Id string_empty(Id, Sel) { return autoreleased_string(""); }
const char* string_utf8(Id self, Sel) { return state<StringState>(self).utf8.c_str(); }
objc::UInteger string_length(Id self, Sel) {
  // In UTF-16 code units, as the framework counts.
  objc::UInteger units = 0;
  // Each byte that is not a continuation byte (10xxxxxx) starts a code point. A lead byte of 0xf0
  // or more starts a four-byte sequence, which counts as two units. For example, "é" plus a
  // four-byte emoji gives 1 + 2 = 3.
  for (unsigned char c : state<StringState>(self).utf8) {
    if ((c & 0xc0) != 0x80) units += (c >= 0xf0) ? 2 : 1;
  }
  return units;
}
objc::Bool string_equal(Id self, Sel, Id other) {
  // Compares by text, and anything that is not one of these strings is unequal. The same function
  // also answers isEqual:.
  auto text = string_value(other);
  return text && *text == state<StringState>(self).utf8 ? objc::Yes : objc::No;
}
objc::UInteger string_hash(Id self, Sel) { return std::hash<std::string>{}(state<StringState>(self).utf8); }
objc::Bool string_bool(Id self, Sel) {
  // Leading blanks and zeros skipped; Y, y, T, t or a digit 1-9 mean yes.
  const std::string& s = state<StringState>(self).utf8;
  // Signs are skipped along with blanks. An all-blank string gives npos, which fails the bounds
  // check and yields No. " -007" skips to '7' and gives Yes, while "00" gives No.
  std::size_t i = s.find_first_not_of(" \t\n\r+-");
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return objc::No;
  const char c = s[i];
  return (c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9')) ? objc::Yes : objc::No;
}
// Returns the string itself, neither copied nor retained.
Id string_description(Id self, Sel) { return self; }

// NSNumber

Id number_with_bool(Id, Sel, objc::Bool value) { return autorelease(new_number(value != objc::No)); }
Id number_with_integer(Id, Sel, objc::Integer value) { return autorelease(new_number(static_cast<long long>(value))); }
Id number_with_double(Id, Sel, double value) { return autorelease(new_number(value)); }
double number_double(Id self, Sel) {
  // A bool converts to 0.0 or 1.0.
  return std::visit([](auto v) { return static_cast<double>(v); }, state<NumberState>(self).value);
}
objc::Integer number_integer(Id self, Sel) {
  return std::visit(
      [](auto v) -> objc::Integer {
        if constexpr (std::is_same_v<decltype(v), double>) {
          // A non-finite double gives 0. Any other is clamped to ±9.2e18, inside the 64-bit range,
          // before the cast. The fraction is truncated toward zero, so -2.7 gives -2.
          if (!std::isfinite(v)) return 0;
          return static_cast<objc::Integer>(std::clamp(v, -9.2e18, 9.2e18));
        } else {
          return static_cast<objc::Integer>(v);
        }
      },
      state<NumberState>(self).value);
}
// Goes through the double, so 0.5 counts as Yes.
objc::Bool number_bool(Id self, Sel) { return number_double(self, nullptr) != 0.0 ? objc::Yes : objc::No; }
std::string number_text(const std::variant<bool, long long, double>& value) {
  return std::visit(
      [](auto v) -> std::string {
        if constexpr (std::is_same_v<decltype(v), bool>) {
          // A bool prints as "1" or "0", not as "true" or "false".
          return v ? "1" : "0";
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}
Id number_string(Id self, Sel) { return autoreleased_string(number_text(state<NumberState>(self).value)); }
objc::Bool number_equal(Id self, Sel, Id other) {
  auto* o = state_as<NumberState>(other);
  // Compares as doubles across kinds, so a number made from YES equals one made from the integer
  // 1. A non-number is never equal.
  return o != nullptr && number_double(self, nullptr) == number_double(other, nullptr) ? objc::Yes : objc::No;
}

// NSNotification

Id notification_with_name(Id, Sel, Id name, Id object) {
  // alloc gives a +1 reference that the autorelease below balances.
  Id self = alloc(objc::class_named("NSNotification"));
  auto& s = state<NotificationState>(self);
  s.name = objc::Retained::retain(name);
  s.object = objc::Retained::retain(object);
  return autorelease(self);
}
Id notification_name(Id self, Sel) { return state<NotificationState>(self).name.get(); }
Id notification_object(Id self, Sel) { return state<NotificationState>(self).object.get(); }
// No user info is kept, so this is always nil.
Id notification_user_info(Id, Sel) { return nullptr; }

// NSDistributedNotificationCenter

Id center_default(Id cls, Sel) {
  // The first call allocates with the receiving class. Every later call returns that same object,
  // even when sent to another class.
  if (the_center == nullptr) the_center = keep_for_good(alloc(reinterpret_cast<objc::Class>(cls)));  // kept for good
  return the_center;
}
void center_add(Id self, Sel, Id observer, Sel selector, Id name, Id object) {
  // Counted even when the call is refused below.
  ++records().center_calls.add;
  if (observer == nullptr || selector == nullptr) {
    warn("NSDistributedNotificationCenter: addObserver needs an observer and a selector");
    return;
  }
  // A nil or non-string name becomes nullopt, which matches every name. Adding the same observer
  // twice keeps two registrations, and a post then calls it twice.
  state<CenterState>(self).registrations.push_back(
      {observer, selector, string_value(name), objc::Retained::retain(object)});
}
bool object_matches(const objc::Retained& wanted, Id object) {
  // A registration without an object accepts any posted object. Otherwise the registered object's
  // isEqual: decides.
  if (!wanted) return true;
  return objc::send<objc::Bool>(wanted.get(), objc::selector("isEqual:"), object) != objc::No;
}
// A nil name or nil object widens the match, and other observers' registrations are never touched.
// When an object is given, registrations made without an object are kept.
void center_remove_matching(Id self, Id observer, Id name, Id object) {
  const auto wanted_name = string_value(name);
  std::erase_if(state<CenterState>(self).registrations, [&](const Registration& r) {
    if (r.observer != observer) return false;
    if (wanted_name && r.name != wanted_name) return false;
    if (object != nullptr && !(r.object && objc::send<objc::Bool>(r.object.get(), objc::selector("isEqual:"), object)))
      return false;
    return true;
  });
}
void center_remove(Id self, Sel, Id observer) {
  ++records().center_calls.remove;
  // Nil name and nil object remove every registration of the observer.
  center_remove_matching(self, observer, nullptr, nullptr);
}
void center_remove_named(Id self, Sel, Id observer, Id name, Id object) {
  ++records().center_calls.remove;
  center_remove_matching(self, observer, name, object);
}
void center_deliver(Id self, Id notification) {
  // A nil or non-string name gives nullopt, which matches only registrations made without a name.
  const auto name = string_value(objc::send(notification, objc::selector("name")));
  Id object = objc::send(notification, objc::selector("object"));
  // Observers may come and go while one is told: each registration is looked up again before
  // its delivery, and only those present at the post are told.
  struct Pending {
    Id observer;
    Sel selector;
  };
  // Observer and selector are copied out, because a callback may add or remove registrations and
  // reallocate the vector being read.
  std::vector<Pending> pending;
  for (const auto& r : state<CenterState>(self).registrations) {
    if (r.name && r.name != name) continue;
    if (!object_matches(r.object, object)) continue;
    pending.push_back({r.observer, r.selector});
  }
  for (const auto& p : pending) {
    const auto& regs = state<CenterState>(self).registrations;
    // Re-checking the pair means an observer removed mid-post, for example by its dealloc through
    // forget_observer, is not called.
    const bool still = std::any_of(regs.begin(), regs.end(), [&](const Registration& r) {
      return r.observer == p.observer && r.selector == p.selector;
    });
    if (!still) continue;
    objc::send<void>(p.observer, p.selector, notification);
  }
}
void center_post(Id self, Sel, Id name, Id object) {
  ++records().center_calls.post;
  // The notification built here, and whatever observers autorelease while handling it, are
  // released when post returns, after every delivery.
  AutoreleasePool pool;
  Id notification = objc::send(objc::class_named("NSNotification"), objc::selector("notificationWithName:object:"),
                               name, object);
  center_deliver(self, notification);
}
// The user info and the immediacy flag are ignored, and the call is counted once, through
// center_post.
void center_post_full(Id self, Sel, Id name, Id object, Id, objc::Bool) { center_post(self, nullptr, name, object); }
void center_post_notification(Id self, Sel, Id notification) {
  // No pool here. The notification belongs to the caller.
  ++records().center_calls.post;
  center_deliver(self, notification);
}

}  // namespace

// Returns a +1 reference that the caller owns.
Id new_string(std::string_view utf8) {
  Id self = alloc(objc::class_named("NSString"));
  state<StringState>(self).utf8.assign(utf8);
  return self;
}

Id autoreleased_string(std::string_view utf8) { return autorelease(new_string(utf8)); }

bool is_string(Id object) { return state_as<StringState>(object) != nullptr; }

std::optional<std::string> string_value(Id object) {
  if (auto* s = state_as<StringState>(object)) return s->utf8;
  return std::nullopt;
}

Id new_number(inspect::DefaultsValue value) {
  // A string yields an NSString rather than an NSNumber. For the other kinds, exactly one get_if
  // matches.
  if (auto* text = std::get_if<std::string>(&value)) return new_string(*text);
  Id self = alloc(objc::class_named("NSNumber"));
  auto& s = state<NumberState>(self);
  if (auto* b = std::get_if<bool>(&value)) s.value = *b;
  if (auto* i = std::get_if<long long>(&value)) s.value = *i;
  if (auto* d = std::get_if<double>(&value)) s.value = *d;
  return self;
}

std::optional<inspect::DefaultsValue> number_value(Id object) {
  auto* s = state_as<NumberState>(object);
  if (s == nullptr) return std::nullopt;
  return std::visit([](auto v) -> inspect::DefaultsValue { return v; }, s->value);
}

void forget_observer(Id observer) {
  // Called from every dealloc. Nothing happens if the center was never created, and the center's
  // own dealloc is skipped.
  if (the_center == nullptr || observer == the_center) return;
  if (auto* center = state_as<CenterState>(the_center)) {
    std::erase_if(center->registrations, [&](const Registration& r) { return r.observer == observer; });
  }
}

// Each class needs NSObject registered first, and center_post later finds NSNotification by name.
// The first failure stops the remaining registrations.
std::expected<void, std::string> register_foundation() {
  auto string = define_class(
      "NSString", "NSObject",
      {
          {"initWithBytes:length:encoding:", objc::imp(string_init_with_bytes), "@@:r^vQQ"},
          {"initWithUTF8String:", objc::imp(string_init_with_utf8), "@@:r*"},
          {"UTF8String", objc::imp(string_utf8), "r*@:"},
          {"length", objc::imp(string_length), "Q@:"},
          {"isEqualToString:", objc::imp(string_equal), "c@:@"},
          {"isEqual:", objc::imp(string_equal), "c@:@"},
          {"hash", objc::imp(string_hash), "Q@:"},
          {"boolValue", objc::imp(string_bool), "c@:"},
          {"description", objc::imp(string_description), "@@:"},
      },
      {
          {"stringWithUTF8String:", objc::imp(string_with_utf8), "@@:r*"},
          {"string", objc::imp(string_empty), "@@:"},
      },
      make_state<StringState>);
  if (!string) return std::unexpected(string.error());
  auto number = define_class("NSNumber", "NSObject",
                             {
                                 {"boolValue", objc::imp(number_bool), "c@:"},
                                 {"integerValue", objc::imp(number_integer), "q@:"},
                                 {"doubleValue", objc::imp(number_double), "d@:"},
                                 {"stringValue", objc::imp(number_string), "@@:"},
                                 {"isEqual:", objc::imp(number_equal), "c@:@"},
                                 {"description", objc::imp(number_string), "@@:"},
                             },
                             {
                                 {"numberWithBool:", objc::imp(number_with_bool), "@@:c"},
                                 {"numberWithInteger:", objc::imp(number_with_integer), "@@:q"},
                                 {"numberWithDouble:", objc::imp(number_with_double), "@@:d"},
                             },
                             make_state<NumberState>);
  if (!number) return std::unexpected(number.error());
  auto notification = define_class("NSNotification", "NSObject",
                                   {
                                       {"name", objc::imp(notification_name), "@@:"},
                                       {"object", objc::imp(notification_object), "@@:"},
                                       {"userInfo", objc::imp(notification_user_info), "@@:"},
                                   },
                                   {
                                       {"notificationWithName:object:", objc::imp(notification_with_name), "@@:@@"},
                                   },
                                   make_state<NotificationState>);
  if (!notification) return std::unexpected(notification.error());
  auto center = define_class(
      "NSDistributedNotificationCenter", "NSObject",
      {
          {"addObserver:selector:name:object:", objc::imp(center_add), "v@:@:@@"},
          {"removeObserver:", objc::imp(center_remove), "v@:@"},
          {"removeObserver:name:object:", objc::imp(center_remove_named), "v@:@@@"},
          {"postNotificationName:object:", objc::imp(center_post), "v@:@@"},
          {"postNotificationName:object:userInfo:deliverImmediately:", objc::imp(center_post_full), "v@:@@@c"},
          {"postNotification:", objc::imp(center_post_notification), "v@:@"},
      },
      {
          {"defaultCenter", objc::imp(center_default), "@@:"},
      },
      make_state<CenterState>);
  if (!center) return std::unexpected(center.error());
  return {};
}

}  // namespace detail

namespace inspect {

// A copied snapshot. It is empty if no center was ever created.
std::vector<Observer> observers() {
  std::vector<Observer> out;
  if (auto* center = detail::state_as<detail::CenterState>(detail::the_center)) {
    for (const auto& r : center->registrations) {
      out.push_back({r.observer, objc::selector_name(r.selector), r.name, r.object.get()});
    }
  }
  return out;
}

// Returns a copy, so later calls do not change it.
CenterCalls center_calls() { return detail::records().center_calls; }

}  // namespace inspect

}  // namespace platform::cocoa
