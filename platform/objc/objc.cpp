/*
 * Wraps the Objective-C runtime. It provides cached class and selector lookup, and message lookup
 * that turns an unrecognised selector into a named abort. It also builds and registers classes at
 * run time, lists methods and instance variables, and offers a Retained handle that pairs retain
 * with release. lookup and lookup_super install the forward hook before resolving, so a message
 * sent through them that nothing implements ends in unrecognised.
 */
#include "platform/objc/objc.hpp"

#include <objc/message.h>
#include <objc/runtime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace platform::objc {

namespace {

// Names looked up once and kept for the rest of the process.
template <class T>
class NameCache {
 public:
  // Reads under a shared lock and calls find with no lock held, so two threads may both resolve a
  // missing name. emplace keeps whichever entry is stored first. Null results are not cached, so a
  // class that appears later is still found on a later call.
  template <class Find>
  T get(const char* name, Find find) {
    {
      std::shared_lock lock(mutex_);
      if (auto it = map_.find(name); it != map_.end()) return it->second;
    }
    T found = find(name);
    if (found != nullptr) {
      std::unique_lock lock(mutex_);
      map_.emplace(name, found);
    }
    return found;
  }

 private:
  // A transparent hash together with std::equal_to<> lets find take a const char* without building
  // a std::string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::shared_mutex mutex_;
  std::unordered_map<std::string, T, Hash, std::equal_to<>> map_;
};

NameCache<Class>& classes() {
  static NameCache<Class> cache;
  return cache;
}
NameCache<Sel>& selectors() {
  static NameCache<Sel> cache;
  return cache;
}

// A message that nothing implements stops the process with the class and selector named,
// as the runtime of the platform does with its exception.
thread_local char unrecognised_text[256];

// Called through whatever function type the sender used, so it carries no type signature for
// the sanitizer's indirect-call check.
#if defined(__clang__)
#define TESSAVANE_ANY_CALLER __attribute__((no_sanitize("function")))
#else
#define TESSAVANE_ANY_CALLER
#endif
// Returned in place of a missing method, so it is called with the sender's arguments, which it
// ignores. It prints the text that forward_unrecognised wrote on this thread and aborts.
[[noreturn]] TESSAVANE_ANY_CALLER void unrecognised() {
  std::fprintf(stderr, "objc: %s\n", unrecognised_text);
  std::fflush(stderr);
  std::abort();
}

// Fills the thread's text and returns unrecognised as the method to call. For example, an instance
// of Foo sent bar gives "an instance of Foo does not recognise the selector bar". snprintf cuts
// the text at 255 characters.
IMP forward_unrecognised(id receiver, SEL sel) {
  // A receiver whose class is a metaclass is itself a class, so the message names it as one.
  const bool is_class = receiver != nil && class_isMetaClass(object_getClass(receiver));
  std::snprintf(unrecognised_text, sizeof unrecognised_text, "%s %s does not recognise the selector %s",
                is_class ? "class" : "an instance of",
                receiver != nil ? object_getClassName(receiver) : "nil", sel != nullptr ? sel_getName(sel) : "(null)");
  return reinterpret_cast<IMP>(&unrecognised);
}

// call_once sets the hook only once, even when several threads make their first lookups at the
// same time.
void install_forward_hook() {
  static std::once_flag once;
  std::call_once(once, [] { __objc_msg_forward2 = forward_unrecognised; });
}

}  // namespace

// A null name returns null without touching the cache.
Class class_named(const char* name) {
  if (name == nullptr) return nullptr;
  return classes().get(name, [](const char* n) { return objc_lookUpClass(n); });
}

Sel selector(const char* name) {
  if (name == nullptr) return nullptr;
  return selectors().get(name, [](const char* n) { return sel_registerName(n); });
}

const char* class_name(Class cls) { return class_getName(cls); }
const char* selector_name(Sel sel) { return sel_getName(sel); }
Class class_of(Id object) { return object != nullptr ? object_getClass(object) : nullptr; }
Class superclass_of(Class cls) { return cls != nullptr ? class_getSuperclass(cls) : nullptr; }
// The class of a class object is its metaclass, which holds the class methods.
Class metaclass_of(Class cls) { return cls != nullptr ? object_getClass(reinterpret_cast<id>(cls)) : nullptr; }

// Walks from the object's class up the superclass chain. A null object has no class, so the answer
// is false.
bool is_kind_of(Id object, Class cls) {
  for (Class c = class_of(object); c != nullptr; c = class_getSuperclass(c)) {
    if (c == cls) return true;
  }
  return false;
}

bool responds_to(Id object, Sel sel) {
  return object != nullptr && class_respondsToSelector(object_getClass(object), sel);
}

Imp lookup(Id receiver, Sel sel) {
  install_forward_hook();
  return reinterpret_cast<Imp>(objc_msg_lookup(receiver, sel));
}

Imp lookup_super(Id receiver, Class super_class, Sel sel) {
  install_forward_hook();
  objc_super super{receiver, super_class};
  return reinterpret_cast<Imp>(objc_msg_lookup_super(&super, sel));
}

// Rejects an empty name, or one already registered, before allocating a class pair. The builder
// owns the unregistered pair until register_class or its destructor.
std::expected<ClassBuilder, std::string> ClassBuilder::create(Class super_class, const char* name) {
  if (name == nullptr || *name == '\0') return std::unexpected(std::string("a class needs a name"));
  if (objc_lookUpClass(name) != nullptr) {
    return std::unexpected("a class named " + std::string(name) + " is already registered");
  }
  Class cls = objc_allocateClassPair(super_class, name, 0);
  if (cls == nullptr) return std::unexpected("the runtime refused the class " + std::string(name));
  return ClassBuilder(cls);
}

ClassBuilder::ClassBuilder(ClassBuilder&& other) noexcept : class_(std::exchange(other.class_, nullptr)) {}

// Disposes this builder's own unregistered class before taking the other one, so no pair is left
// unowned.
ClassBuilder& ClassBuilder::operator=(ClassBuilder&& other) noexcept {
  if (this != &other) {
    if (class_ != nullptr) objc_disposeClassPair(class_);
    class_ = std::exchange(other.class_, nullptr);
  }
  return *this;
}

ClassBuilder::~ClassBuilder() {
  if (class_ != nullptr) objc_disposeClassPair(class_);
}

// Works only before register_class, which leaves class_ null so that this returns false. The
// runtime also refuses a selector the class already defines.
bool ClassBuilder::add_method(Sel sel, Imp implementation, const char* types) {
  if (class_ == nullptr || sel == nullptr || implementation == nullptr) return false;
  return class_addMethod(class_, sel, reinterpret_cast<IMP>(implementation), types) != NO;
}

bool ClassBuilder::add_class_method(Sel sel, Imp implementation, const char* types) {
  if (class_ == nullptr || sel == nullptr || implementation == nullptr) return false;
  return class_addMethod(object_getClass(reinterpret_cast<id>(class_)), sel, reinterpret_cast<IMP>(implementation),
                         types) != NO;
}

// log2_align is the alignment as a power of two, for example 3 for 8 bytes. Instance variables can
// be added only before registration.
bool ClassBuilder::add_ivar(const char* name, std::size_t size, uint8_t log2_align, const char* types) {
  if (class_ == nullptr || name == nullptr) return false;
  return class_addIvar(class_, name, size, log2_align, types) != NO;
}

// Hands the class to the runtime and clears class_, so a second call returns null and the
// destructor disposes nothing.
Class ClassBuilder::register_class() {
  Class cls = std::exchange(class_, nullptr);
  if (cls == nullptr) return nullptr;
  objc_registerClassPair(cls);
  return cls;
}

std::expected<std::ptrdiff_t, std::string> ivar_offset(Class cls, const char* name) {
  if (cls == nullptr || name == nullptr) return std::unexpected(std::string("no class to look in"));
  Ivar ivar = class_getInstanceVariable(cls, name);
  if (ivar == nullptr) {
    return std::unexpected("the class " + std::string(class_getName(cls)) + " has no instance variable " + name);
  }
  return ivar_getOffset(ivar);
}

// class_copyMethodList returns an allocated array that the caller must free with free.
std::vector<MethodInfo> methods_of(Class cls) {
  std::vector<MethodInfo> out;
  if (cls == nullptr) return out;
  unsigned count = 0;
  Method* list = class_copyMethodList(cls, &count);
  for (unsigned i = 0; i < count; ++i) {
    const char* types = method_getTypeEncoding(list[i]);
    out.push_back({sel_getName(method_getName(list[i])), types != nullptr ? types : "",
                   reinterpret_cast<Imp>(method_getImplementation(list[i]))});
  }
  std::free(list);
  // This runtime lists the newest method first.
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<IvarInfo> ivars_of(Class cls) {
  std::vector<IvarInfo> out;
  if (cls == nullptr) return out;
  unsigned count = 0;
  Ivar* list = class_copyIvarList(cls, &count);
  for (unsigned i = 0; i < count; ++i) {
    const char* types = ivar_getTypeEncoding(list[i]);
    out.push_back({ivar_getName(list[i]), types != nullptr ? types : "", ivar_getOffset(list[i])});
  }
  std::free(list);
  return out;
}

std::size_t instance_size(Class cls) { return cls != nullptr ? class_getInstanceSize(cls) : 0; }

Id create_instance(Class cls) { return cls != nullptr ? class_createInstance(cls, 0) : nullptr; }

void dispose_instance(Id object) {
  if (object != nullptr) object_dispose(object);
}

// Sends one retain, which the handle's reset later balances with a release.
Retained Retained::retain(Id object) {
  if (object != nullptr) send<Id>(object, selector("retain"));
  return Retained(object);
}

Retained::Retained(const Retained& other) : object_(other.object_) {
  if (object_ != nullptr) send<Id>(object_, selector("retain"));
}

// Copy and swap: the copy retains the new object, and after the swap its destructor releases the
// old one.
Retained& Retained::operator=(const Retained& other) {
  if (this != &other) {
    Retained copy(other);
    std::swap(object_, copy.object_);
  }
  return *this;
}

Retained& Retained::operator=(Retained&& other) noexcept {
  if (this != &other) {
    reset();
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

Retained::~Retained() { reset(); }

// Clears the pointer before sending release, so anything reached during the release finds this
// handle empty.
void Retained::reset() {
  if (Id object = std::exchange(object_, nullptr); object != nullptr) send<void>(object, selector("release"));
}

// Passes the length explicitly, so a string_view with no terminating NUL, or with an embedded NUL,
// is copied whole. The init result is adopted, not retained again. Returns an empty handle when
// NSString cannot be found.
Retained make_string(std::string_view utf8) {
  Class ns_string = class_named("NSString");
  if (ns_string == nullptr) return {};
  constexpr UInteger utf8_encoding = 4;
  Id allocated = send<Id>(ns_string, selector("alloc"));
  return Retained::adopt(send<Id>(allocated, selector("initWithBytes:length:encoding:"),
                                  static_cast<const void*>(utf8.data()), static_cast<UInteger>(utf8.size()),
                                  utf8_encoding));
}

// A null UTF8String result gives an empty string.
std::string to_string(Id ns_string) {
  const char* text = send<const char*>(ns_string, selector("UTF8String"));
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace platform::objc
