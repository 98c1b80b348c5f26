// The root class NSObject: allocation with per-object C++ state, reference counting,
// autorelease, and the bookkeeping shared by all stand-ins.

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "platform/cocoa/internal.hpp"
#include "platform/log/log.hpp"

namespace platform::cocoa {

namespace detail {

namespace {

// factories maps a class to the maker of its state. live holds every allocated, not yet
// deallocated object. live_by_class counts objects by exact class name. The two offsets are filled
// in by register_root.
struct Bookkeeping {
  std::unordered_map<objc::Class, StateFactory> factories;
  std::unordered_set<Id> live;
  std::unordered_map<std::string, std::size_t> live_by_class;
  std::size_t kept_for_good = 0;  // shared instances, not counted as live
  std::ptrdiff_t refcount_offset = 0;
  std::ptrdiff_t state_offset = 0;
};

Bookkeeping& books() {
  static Bookkeeping* b = new Bookkeeping;  // lives as long as the classes it describes
  return *b;
}

// Valid only after register_root has stored the offsets, and only for instances of classes built
// on this root.
long& refcount(Id self) { return *static_cast<long*>(objc::ivar_address(self, books().refcount_offset)); }
ObjectState*& state_slot(Id self) {
  return *static_cast<ObjectState**>(objc::ivar_address(self, books().state_offset));
}

// Per thread, so a pool drains only objects autoreleased on its own thread.
thread_local std::vector<Id> autoreleased;

Id root_alloc(Id cls, Sel) { return alloc(reinterpret_cast<objc::Class>(cls)); }
Id root_alloc_with_zone(Id cls, Sel, void*) { return alloc(reinterpret_cast<objc::Class>(cls)); }
// new is alloc then init, returning whatever init returns.
Id root_new(Id cls, Sel) { return objc::send(alloc(reinterpret_cast<objc::Class>(cls)), objc::selector("init")); }
Id class_self(Id cls, Sel) { return cls; }
// Retain, release and autorelease sent to a class do nothing.
Id class_retain(Id cls, Sel) { return cls; }  // classes live for good
void class_release(Id, Sel) {}
Id class_superclass(Id cls, Sel) {
  return reinterpret_cast<Id>(objc::superclass_of(reinterpret_cast<objc::Class>(cls)));
}

Id init(Id self, Sel) { return self; }
Id retain_imp(Id self, Sel) {
  ++refcount(self);
  return self;
}
void release_imp(Id self, Sel) {
  // dealloc is sent as a message, so a subclass's override runs.
  if (--refcount(self) == 0) objc::send<void>(self, objc::selector("dealloc"));
}
Id autorelease_imp(Id self, Sel) {
  // Not retained here. The pool's later release consumes the caller's reference.
  autoreleased.push_back(self);
  return self;
}
objc::UInteger retain_count(Id self, Sel) { return static_cast<objc::UInteger>(refcount(self)); }
void dealloc(Id self, Sel) {
  // Registrations go first, so the center can never call an object that is being torn down.
  forget_observer(self);
  auto& b = books();
  // The state's destructor may release other objects; it runs while this one is still known.
  delete std::exchange(state_slot(self), nullptr);
  b.live.erase(self);
  if (auto it = b.live_by_class.find(objc::class_name(objc::class_of(self))); it != b.live_by_class.end()) {
    --it->second;
  }
  // Frees the memory, so the pointer must not be used after this.
  objc::dispose_instance(self);
}
Id class_of_instance(Id self, Sel) { return reinterpret_cast<Id>(objc::class_of(self)); }
Id superclass_of_instance(Id self, Sel) { return reinterpret_cast<Id>(objc::superclass_of(objc::class_of(self))); }
objc::Bool is_kind_of_class(Id self, Sel, Id cls) {
  return objc::is_kind_of(self, reinterpret_cast<objc::Class>(cls)) ? objc::Yes : objc::No;
}
objc::Bool is_member_of_class(Id self, Sel, Id cls) {
  return objc::class_of(self) == reinterpret_cast<objc::Class>(cls) ? objc::Yes : objc::No;
}
objc::Bool responds_to_selector(Id self, Sel, Sel sel) { return objc::responds_to(self, sel) ? objc::Yes : objc::No; }
objc::Bool is_equal(Id self, Sel, Id other) { return self == other ? objc::Yes : objc::No; }
objc::UInteger hash(Id self, Sel) { return reinterpret_cast<objc::UInteger>(self); }
// Like a real copy, the caller gets a +1 reference.
Id copy(Id self, Sel) { return retain(self); }  // the stand-ins that can be copied are immutable
Id description(Id self, Sel) { return autoreleased_string(objc::class_name(objc::class_of(self))); }

}  // namespace

std::expected<objc::Class, std::string> define_class(const char* name, const char* super_name,
                                                     std::initializer_list<MethodSpec> instance_methods,
                                                     std::initializer_list<MethodSpec> class_methods,
                                                     StateFactory factory) {
  objc::Class super = nullptr;
  // A null super_name makes a root class, which alone gets the three instance variables. A named
  // superclass must already be registered.
  if (super_name != nullptr) {
    super = objc::class_named(super_name);
    if (super == nullptr) return std::unexpected(std::string("no superclass ") + super_name + " for " + name);
  }
  auto builder = objc::ClassBuilder::create(super, name);
  if (!builder) return std::unexpected(builder.error());
  if (super == nullptr) {
    builder->add_ivar("isa", sizeof(void*), 3, "#");
    builder->add_ivar("_retain_count", sizeof(long), 3, "q");
    builder->add_ivar("_state", sizeof(void*), 3, "^v");
  }
  for (const auto& m : instance_methods) {
    if (!builder->add_method(objc::selector(m.selector), m.imp, m.types)) {
      return std::unexpected(std::string("cannot add ") + m.selector + " to " + name);
    }
  }
  for (const auto& m : class_methods) {
    if (!builder->add_class_method(objc::selector(m.selector), m.imp, m.types)) {
      return std::unexpected(std::string("cannot add +") + m.selector + " to " + name);
    }
  }
  objc::Class cls = builder->register_class();
  // Without a factory, instances use the nearest ancestor's factory, found by alloc's walk up the
  // superclass chain.
  if (factory != nullptr) books().factories[cls] = factory;
  return cls;
}

ObjectState* state_of(Id object) {
  // Checks the live set before reading any instance variable, so a freed pointer or a foreign
  // object gives nullptr.
  if (object == nullptr || !books().live.contains(object)) return nullptr;
  return state_slot(object);
}

bool is_live(Id object) { return object != nullptr && books().live.contains(object); }

Id alloc(objc::Class cls) {
  auto& b = books();
  Id self = objc::create_instance(cls);
  if (self == nullptr) return nullptr;
  // The caller owns the first reference. A class with no factory anywhere in its chain leaves the
  // state slot as created.
  refcount(self) = 1;
  for (objc::Class c = cls; c != nullptr; c = objc::superclass_of(c)) {
    if (auto it = b.factories.find(c); it != b.factories.end()) {
      state_slot(self) = it->second().release();
      break;
    }
  }
  b.live.insert(self);
  // Counted under the exact class, while a subclass found its factory on an ancestor.
  ++b.live_by_class[objc::class_name(cls)];
  return self;
}

Id keep_for_good(Id object) {
  auto& b = books();
  // The object stays in the live set, so state_of still works. It is only subtracted from both
  // counts.
  ++b.kept_for_good;
  if (auto it = b.live_by_class.find(objc::class_name(objc::class_of(object))); it != b.live_by_class.end()) {
    --it->second;
  }
  return object;
}

// These go through messaging so that overrides and the class-level no-ops apply.
Id autorelease(Id object) { return objc::send(object, objc::selector("autorelease")); }
Id retain(Id object) { return objc::send(object, objc::selector("retain")); }
void release(Id object) { objc::send<void>(object, objc::selector("release")); }

std::expected<void, std::string> register_root() {
  auto root = define_class(
      "NSObject", nullptr,
      {
          {"init", objc::imp(init), "@@:"},
          {"retain", objc::imp(retain_imp), "@@:"},
          {"release", objc::imp(release_imp), "v@:"},
          {"autorelease", objc::imp(autorelease_imp), "@@:"},
          {"retainCount", objc::imp(retain_count), "Q@:"},
          {"dealloc", objc::imp(dealloc), "v@:"},
          {"class", objc::imp(class_of_instance), "#@:"},
          {"superclass", objc::imp(superclass_of_instance), "#@:"},
          {"isKindOfClass:", objc::imp(is_kind_of_class), "c@:#"},
          {"isMemberOfClass:", objc::imp(is_member_of_class), "c@:#"},
          {"respondsToSelector:", objc::imp(responds_to_selector), "c@::"},
          {"isEqual:", objc::imp(is_equal), "c@:@"},
          {"hash", objc::imp(hash), "Q@:"},
          {"copy", objc::imp(copy), "@@:"},
          {"description", objc::imp(description), "@@:"},
      },
      {
          {"alloc", objc::imp(root_alloc), "@@:"},
          {"allocWithZone:", objc::imp(root_alloc_with_zone), "@@:^v"},
          {"new", objc::imp(root_new), "@@:"},
          {"class", objc::imp(class_self), "#@:"},
          {"superclass", objc::imp(class_superclass), "#@:"},
          {"retain", objc::imp(class_retain), "@@:"},
          {"release", objc::imp(class_release), "v@:"},
          {"autorelease", objc::imp(class_retain), "@@:"},
      },
      nullptr);
  if (!root) return std::unexpected(root.error());
  auto& b = books();
  // Read back after registration because the runtime places the instance variables. Every later
  // alloc depends on these offsets.
  auto refs = objc::ivar_offset(*root, "_retain_count");
  auto state = objc::ivar_offset(*root, "_state");
  if (!refs || !state) return std::unexpected(std::string("NSObject lost its instance variables"));
  b.refcount_offset = *refs;
  b.state_offset = *state;
  return {};
}

void warn(std::string text) {
  std::fprintf(stderr, "warning: %s\n", text.c_str());
  platform::log::warn("platform::cocoa", "{}", text);
  records().warnings.push_back(std::move(text));
}

Records& records() {
  static Records r;
  return r;
}

}  // namespace detail

// Remembers how deep the stack is. The destructor releases everything added after that mark,
// newest first.
AutoreleasePool::AutoreleasePool() : mark_(detail::autoreleased.size()) {}

AutoreleasePool::~AutoreleasePool() {
  // Releasing may autorelease more; those belong to this pool too.
  while (detail::autoreleased.size() > mark_) {
    objc::Id object = detail::autoreleased.back();
    detail::autoreleased.pop_back();
    detail::release(object);
  }
}

namespace inspect {

// Shared objects kept for good are left out of the count.
std::size_t live_objects() { return detail::books().live.size() - detail::books().kept_for_good; }

std::size_t live_objects(const char* class_name) {
  const auto& counts = detail::books().live_by_class;
  auto it = counts.find(class_name);
  return it != counts.end() ? it->second : 0;
}

std::vector<std::string> warnings() { return detail::records().warnings; }

// Resets only the records. Live objects, class counts and registrations are kept.
void clear_records() { detail::records() = {}; }

}  // namespace inspect

}  // namespace platform::cocoa
