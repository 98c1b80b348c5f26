#pragma once
// The Objective-C runtime binding: class and selector lookup by name, message sending (struct
// arguments and results included), sending to a superclass, building classes at run time, and
// retained object references.
//
// Message sending calls the method's implementation through a C++ function pointer of type
// R(Id, Sel, A...), built from the types of the arguments given. A method implemented in C++
// must therefore take exactly the types its senders pass: Id for objects, Sel, Bool for BOOL,
// Integer / UInteger for NSInteger / NSUInteger, double for CGFloat and NSTimeInterval, and the
// structs below for NSPoint, NSSize and NSRect. `nullptr` as an argument is sent as a nil Id,
// and `bool` as a Bool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The runtime's own opaque types; these names are the runtime's, so that its header can be
// included next to this one.
struct objc_object;
struct objc_class;
struct objc_selector;

namespace platform::objc {

using Id = objc_object*;
using Class = objc_class*;
using Sel = const objc_selector*;
using Imp = void (*)();  // a method implementation, cast to its real type when called

#if defined(__APPLE__) && defined(__x86_64__)
using Bool = signed char;
#else
using Bool = unsigned char;
#endif
inline constexpr Bool Yes = 1;
inline constexpr Bool No = 0;

using Integer = long;
using UInteger = unsigned long;

struct NSPoint {
  double x = 0, y = 0;
  bool operator==(const NSPoint&) const = default;
};
struct NSSize {
  double width = 0, height = 0;
  bool operator==(const NSSize&) const = default;
};
struct NSRect {
  NSPoint origin;
  NSSize size;
  bool operator==(const NSRect&) const = default;
};

// Type encodings of the common argument and result types, as the runtime writes them.
namespace encoding {
inline constexpr const char* point = "{CGPoint=dd}";
inline constexpr const char* size = "{CGSize=dd}";
inline constexpr const char* rect = "{CGRect={CGPoint=dd}{CGSize=dd}}";
}  // namespace encoding

// The class with this name, or nullptr when none is registered. Found classes are kept, so
// later lookups of the same name do not go to the runtime.
Class class_named(const char* name);
// The selector with this name, registered on first use and kept.
Sel selector(const char* name);

const char* class_name(Class cls);
const char* selector_name(Sel sel);
Class class_of(Id object);            // nullptr for nil
Class superclass_of(Class cls);
Class metaclass_of(Class cls);
bool is_kind_of(Id object, Class cls);  // the object's class is cls or a subclass of it
bool responds_to(Id object, Sel sel);

// The implementation that `receiver` runs for `sel`. Never null for a non-nil receiver: a
// selector that the receiver does not recognise gives an implementation that reports the class
// and selector and stops the process.
Imp lookup(Id receiver, Sel sel);
// The implementation that `super_class` (and its ancestors) have for `sel`.
Imp lookup_super(Id receiver, Class super_class, Sel sel);

namespace detail {
template <class T>
struct Sent {
  using type = T;
};
template <>
struct Sent<std::nullptr_t> {
  using type = Id;
};
template <>
struct Sent<bool> {
  using type = Bool;
};
template <class T>
using SentT = typename Sent<std::decay_t<T>>::type;

// What a message to nil gives: nothing, or a zero R.
template <class R>
R nil_result() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else {
    return R{};
  }
}

template <class R, class... A>
R call(Imp imp, Id receiver, Sel sel, A... args) {
  auto fn = reinterpret_cast<R (*)(Id, Sel, A...)>(imp);
  return fn(receiver, sel, args...);
}
}  // namespace detail

// Sends `sel` to `receiver`. A nil receiver does nothing and gives a zero R.
template <class R = Id, class... A>
R send(Id receiver, Sel sel, A&&... args) {
  if (receiver == nullptr) return detail::nil_result<R>();
  return detail::call<R, detail::SentT<A>...>(lookup(receiver, sel), receiver, sel,
                                               static_cast<detail::SentT<A>>(args)...);
}

// Sends `sel` to a class object.
template <class R = Id, class... A>
R send(Class receiver, Sel sel, A&&... args) {
  return send<R>(reinterpret_cast<Id>(receiver), sel, std::forward<A>(args)...);
}

// Sends `sel` to `receiver` as an instance of `super_class`: the method found from that class
// upward runs, with `receiver` as self. For a method of class C, `super_class` is C's
// superclass.
template <class R = Id, class... A>
R send_super(Id receiver, Class super_class, Sel sel, A&&... args) {
  if (receiver == nullptr) return detail::nil_result<R>();
  return detail::call<R, detail::SentT<A>...>(lookup_super(receiver, super_class, sel), receiver, sel,
                                               static_cast<detail::SentT<A>>(args)...);
}

// Any function pointer as a method implementation for `ClassBuilder`.
template <class F>
Imp imp(F* fn) {
  return reinterpret_cast<Imp>(fn);
}

// A class under construction: methods and instance variables are added, then it is registered.
// A builder dropped before `register_class` disposes of the unfinished class.
class ClassBuilder {
 public:
  // Fails when a class with this name is already registered or the superclass is missing
  // (pass nullptr for `super_class` to build a root class).
  static std::expected<ClassBuilder, std::string> create(Class super_class, const char* name);

  ClassBuilder(ClassBuilder&& other) noexcept;
  ClassBuilder& operator=(ClassBuilder&& other) noexcept;
  ClassBuilder(const ClassBuilder&) = delete;
  ClassBuilder& operator=(const ClassBuilder&) = delete;
  ~ClassBuilder();

  // Instance method; false when the class already has a method with this selector.
  bool add_method(Sel sel, Imp implementation, const char* types);
  // Class method (a method of the metaclass).
  bool add_class_method(Sel sel, Imp implementation, const char* types);
  // Instance variable of `size` bytes aligned to 2^log2_align bytes.
  bool add_ivar(const char* name, std::size_t size, uint8_t log2_align, const char* types);

  // Registers the class with the runtime and gives it. The builder is empty afterwards.
  Class register_class();

  Class get() const { return class_; }

 private:
  explicit ClassBuilder(Class cls) : class_(cls) {}
  Class class_ = nullptr;
};

// Instance variables, found by name once the class is registered.
std::expected<std::ptrdiff_t, std::string> ivar_offset(Class cls, const char* name);
inline void* ivar_address(Id object, std::ptrdiff_t offset) {
  return reinterpret_cast<char*>(object) + offset;
}

struct MethodInfo {
  std::string name;
  std::string types;
  Imp implementation = nullptr;
};
struct IvarInfo {
  std::string name;
  std::string types;
  std::ptrdiff_t offset = 0;
};
// A class's own methods and instance variables (not its superclasses'), in the order they
// were added.
std::vector<MethodInfo> methods_of(Class cls);
std::vector<IvarInfo> ivars_of(Class cls);
std::size_t instance_size(Class cls);

// Raw instances, for root classes that implement alloc and dealloc themselves: zeroed memory of
// the class's instance size with the class set, and its release.
Id create_instance(Class cls);
void dispose_instance(Id object);

// A strong reference: holds one `retain` on its object and sends `release` when dropped.
class Retained {
 public:
  Retained() = default;
  // Takes over a reference the caller already owns (from alloc/init, new, copy, or retain).
  static Retained adopt(Id object) { return Retained(object); }
  // Retains an object the caller does not own (such as an autoreleased result).
  static Retained retain(Id object);

  Retained(const Retained& other);
  Retained& operator=(const Retained& other);
  Retained(Retained&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Retained& operator=(Retained&& other) noexcept;
  ~Retained();

  Id get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives up the reference without releasing it.
  Id leak() { return std::exchange(object_, nullptr); }
  void reset();

 private:
  explicit Retained(Id object) : object_(object) {}
  Id object_ = nullptr;
};

// NSString conversion, through the NSString class registered in the runtime: nil when the
// runtime has none. `to_string` of nil is empty.
Retained make_string(std::string_view utf8);
std::string to_string(Id ns_string);

}  // namespace platform::objc
