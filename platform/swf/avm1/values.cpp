// Conversions between value kinds, and members of objects, arrays and primitives.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/swf/avm1/convert.hpp"
#include "platform/swf/avm1/interpreter.hpp"

namespace platform::swf::avm1 {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Bounds each walk up a prototype chain: assigning __proto__ in set_member can make a chain that
// loops back on itself, and the walks stop after 256 steps instead of looping.
constexpr int max_proto_depth = 256;
// Bounds how many entries instance_of takes from its work list, however the interfaces and
// prototypes link up.
constexpr int max_instance_steps = 4096;

// The array index a name stands for ("0", "17"), or none.
std::optional<std::size_t> array_index(std::string_view name) {
  // Accepts at most 9 digits, so the value stays below 1,000,000,000 and fits any size_t. A
  // leading zero is refused unless the name is "0" itself: "07" is not an index and stays an
  // ordinary property name.
  if (name.empty() || name.size() > 9 || (name.size() > 1 && name[0] == '0')) return std::nullopt;
  std::size_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

// Below version 7 names are lowercased, so "Foo" and "foo" land on one slot; from version 7 on
// they are different slots.
std::string Interpreter::key(std::string_view name) const {
  std::string k(name);
  if (version < 7) std::ranges::transform(k, k.begin(), ascii_lower);
  return k;
}

bool Interpreter::names_equal(std::string_view a, std::string_view b) const {
  return version >= 7 ? a == b : equal_ignoring_case(a, b);
}

// Records a Heap failure through fail and returns true so the caller can cut the string. With the
// default limit of 1 << 20, a string of 1,048,577 bytes fails.
bool Interpreter::string_too_long(std::size_t length) {
  if (length <= limits.max_string_length) return false;
  fail(fmt::format("a string grew past {} bytes", limits.max_string_length), RunLimit::Heap);
  return true;
}

Value Interpreter::make_string(std::string s) {
  // The string is still cut to the limit after the failure is recorded, and what is kept is
  // charged with allocate.
  if (string_too_long(s.size())) s.resize(limits.max_string_length);
  allocate(s.size());
  return Value::string(std::move(s));
}

double Interpreter::random() {
  // splitmix64
  std::uint64_t z = (random_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits, scaled by 2^-53, give a value from 0 up to (2^53 - 1) / 2^53, so the result
  // is never 1.
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// --- conversions

bool Interpreter::to_boolean(const Value& v) const {
  switch (v.type()) {
    case Value::Type::Undefined:
    case Value::Type::Null:
      return false;
    case Value::Type::Boolean:
      return v.as_boolean();
    case Value::Type::Number:
      return v.as_number() != 0 && !std::isnan(v.as_number());
    case Value::Type::String: {
      if (version >= 7) return !v.as_string().empty();
      // Below version 7 a string counts by the number it converts to, so it is true only when that
      // number is neither 0 nor NaN.
      const double d = script::number_from_string_avm1(v.as_string(), version);
      return d != 0 && !std::isnan(d);
    }
    case Value::Type::Object:
    case Value::Type::Clip:
      return true;
  }
  return false;
}

// A clip turns into its path string, and other non-objects come back unchanged. An object tries
// valueOf then toString, in the opposite order for a String hint. A name that holds no function is
// skipped, and the first call that gives a non-object is the result. When neither call gives one,
// the fallback text says whether the object is a function.
Value Interpreter::to_primitive(const Value& value, Hint hint) {
  if (value.is_clip()) return Value::string(value.clip_path());
  if (!value.is_object()) return value;
  // `value` may stand in storage that the valueOf or toString called below changes: keep a copy.
  const Value v = value;
  Object* o = v.as_object();
  const char* order[2] = {"valueOf", "toString"};
  if (hint == Hint::String) std::swap(order[0], order[1]);
  for (const char* name : order) {
    const Value fn = get_member(v, name);
    if (!fn.is_object() || !fn.as_object()->is_function()) continue;
    Value r = call(fn, v, {});
    // Returning on failure keeps the second method from running once the script has been stopped.
    if (!r.is_object() || failed()) return r;
  }
  return Value::string(o->is_function() ? "[type Function]" : "[type Object]");
}

std::string Interpreter::to_string(const Value& v) {
  switch (v.type()) {
    case Value::Type::Undefined:
      return version >= 7 ? "undefined" : "";
    case Value::Type::Null:
      return "null";
    case Value::Type::Boolean:
      return v.as_boolean() ? "true" : "false";
    case Value::Type::Number:
      return format_number(v.as_number());
    case Value::Type::String:
      return v.as_string();
    case Value::Type::Clip:
      return v.clip_path();
    case Value::Type::Object: {
      const Value p = to_primitive(v, Hint::String);
      // to_primitive only gives back an object when a call failed, and then the text is "[type
      // Object]".
      return p.is_object() ? "[type Object]" : to_string(p);
    }
  }
  return {};
}

double Interpreter::to_number(const Value& v) {
  switch (v.type()) {
    case Value::Type::Undefined:
      // Undefined and null read as 0 before version 7 and as NaN from version 7 on.
      return version >= 7 ? nan : 0;
    case Value::Type::Null:
      return version >= 7 ? nan : 0;
    case Value::Type::Boolean:
      return v.as_boolean() ? 1 : 0;
    case Value::Type::Number:
      return v.as_number();
    case Value::Type::String:
      return script::number_from_string_avm1(v.as_string(), version);
    case Value::Type::Clip:
      return nan;
    case Value::Type::Object: {
      const Value p = to_primitive(v, Hint::Number);
      return p.is_object() ? nan : to_number(p);
    }
  }
  return nan;
}

// Each call makes a new wrapper object, with the prototype of its kind, around a boolean, a number
// or a string; a string's text is charged to the heap. Undefined, null and clips give nullptr.
Object* Interpreter::to_object(const Value& v) {
  switch (v.type()) {
    case Value::Type::Object:
      return v.as_object();
    case Value::Type::Boolean: {
      Object* o = heap.make(Object::Kind::Boolean, boolean_proto);
      o->number = v.as_boolean() ? 1 : 0;
      return o;
    }
    case Value::Type::Number: {
      Object* o = heap.make(Object::Kind::Number, number_proto);
      o->number = v.as_number();
      return o;
    }
    case Value::Type::String: {
      Object* o = heap.make(Object::Kind::String, string_proto);
      o->text = v.as_string();
      allocate(o->text.size());
      return o;
    }
    default:
      return nullptr;
  }
}

std::string Interpreter::type_of(const Value& v) {
  switch (v.type()) {
    case Value::Type::Undefined:
      return "undefined";
    case Value::Type::Null:
      return "null";
    case Value::Type::Boolean:
      return "boolean";
    case Value::Type::Number:
      return "number";
    case Value::Type::String:
      return "string";
    case Value::Type::Clip: {
      // Text fields and buttons are objects; a clip that is gone still reads as a movie clip.
      Clip* clip = resolve_clip(v);
      return clip != nullptr && (clip->text_field() != nullptr || clip->is_button()) ? "object" : "movieclip";
    }
    case Value::Type::Object:
      return v.as_object()->is_function() ? "function" : "object";
  }
  return "undefined";
}

bool Interpreter::strict_equals(const Value& a, const Value& b) const {
  if (a.type() != b.type()) return false;
  // Numbers compare by IEEE rules, so NaN never equals itself and 0 equals -0.
  if (a.is_number()) return a.as_number() == b.as_number();
  return a == b;
}

bool Interpreter::loose_equals(const Value& a, const Value& b) {
  const bool a_nothing = a.is_undefined() || a.is_null();
  const bool b_nothing = b.is_undefined() || b.is_null();
  // Undefined and null are equal to each other and to nothing else.
  if (a_nothing || b_nothing) return a_nothing && b_nothing;
  if (a.type() == b.type()) return strict_equals(a, b);
  // A boolean becomes 1 or 0 and the comparison starts over. For true == "1", that is 1 == "1",
  // and then 1 == to_number("1").
  if (a.is_boolean()) return loose_equals(Value::number(a.as_boolean() ? 1 : 0), b);
  if (b.is_boolean()) return loose_equals(a, Value::number(b.as_boolean() ? 1 : 0));
  if (a.is_number() && b.is_string()) return a.as_number() == to_number(b);
  if (a.is_string() && b.is_number()) return to_number(a) == b.as_number();
  // An object or clip is compared through its primitive under the Number hint. When the other side
  // is also an object or clip of another type, the result is false.
  if (a.is_object() || a.is_clip()) {
    const Value p = to_primitive(a, Hint::Number);
    return !p.is_object() && !p.is_clip() && !b.is_object() && !b.is_clip() && loose_equals(p, b);
  }
  if (b.is_object() || b.is_clip()) {
    const Value p = to_primitive(b, Hint::Number);
    return !p.is_object() && !p.is_clip() && loose_equals(a, p);
  }
  return false;
}

// --- objects and members

Object* Interpreter::new_array(std::vector<Value> elements) {
  Object* o = heap.make(Object::Kind::Array, array_proto);
  // The elements are charged before they move into the array.
  allocate_values(elements);
  o->elements = std::move(elements);
  return o;
}

Object* Interpreter::new_native(NativeFunction fn, NativeFunction construct) {
  Object* o = heap.make(Object::Kind::Function, function_proto);
  o->native = fn;
  o->native_construct = construct;
  return o;
}

void Interpreter::define(Object* o, std::string_view k, const Value& v, std::uint8_t flags) {
  // Writes straight into the object's own slots: setters, read_only and the prototype chain are
  // not consulted, and the flags are replaced. The first spelling stored for the slot is kept as
  // its name.
  Slot& slot = o->props[std::string(k)];
  if (slot.name.empty()) slot.name = std::string(k);
  slot.value = v;
  slot.flags = flags;
}

void Interpreter::define_native(Object* o, std::string_view name, NativeFunction fn, NativeFunction construct) {
  // The slot is named by the key form, so below version 7 enumeration shows the lowercased name;
  // dont_enum keeps it out of enumeration anyway.
  define(o, key(name), Value::object(new_native(fn, construct)), slot_flags::dont_enum);
}

void Interpreter::define_natives(Object* o, std::initializer_list<NativeMethod> methods) {
  for (const NativeMethod& m : methods) define_native(o, m.name, m.fn);
}

Object* Interpreter::define_constructor(std::string_view name, NativeFunction call_fn, NativeFunction construct_fn,
                                        Object* proto) {
  // The constructor's prototype slot cannot be enumerated, deleted or overwritten by scripts. The
  // back link from the prototype and the global name are dont_enum only.
  constexpr std::uint8_t fixed = slot_flags::dont_enum | slot_flags::dont_delete | slot_flags::read_only;
  Object* ctor = new_native(call_fn, construct_fn);
  define(ctor, key("prototype"), Value::object(proto), fixed);
  define(proto, key("constructor"), Value::object(ctor), slot_flags::dont_enum);
  define(global, key(name), Value::object(ctor), slot_flags::dont_enum);
  return ctor;
}

// Looks in the object's own slots first and then up the prototype chain, and the first match wins.
// It returns the owning object and the slot, or an empty result when nothing matches or the depth
// bound is reached.
Interpreter::ChainSlot Interpreter::slot_in_chain(Object* o, const std::string& k) {
  for (int depth = 0; o != nullptr && depth < max_proto_depth; ++depth, o = o->proto)
    if (auto it = o->props.find(k); it != o->props.end()) return {o, &it->second};
  return {};
}

// Gives the stored value without running a getter, for lookups such as "prototype" and
// "__constructor__".
bool Interpreter::find_slot(Object* o, const std::string& k, Value& out) {
  Slot* slot = slot_in_chain(o, k).slot;
  if (slot != nullptr) out = slot->value;
  return slot != nullptr;
}

Value Interpreter::slot_value(const Slot& slot, const Value& self, Clip* self_clip) {
  if (!slot.is_accessor()) return slot.value;
  // add_property never makes an accessor without a function getter. The getter runs with the clip,
  // when one is given, as this, and otherwise with self.
  return call(Value::object(slot.getter), self_clip ? clip_value(self_clip) : self, {});
}

// When no slot is found, out is left as the caller set it, which is undefined for get_member.
bool Interpreter::read_slot(Object* o, const std::string& k, const Value& self, Value& out, Clip* self_clip) {
  Slot* slot = slot_in_chain(o, k).slot;
  if (slot != nullptr) out = slot_value(*slot, self, self_clip);
  return slot != nullptr;
}

void Interpreter::write_slot(Object* o, std::string_view name, const Value& v, const Value& self, Clip* self_clip) {
  const std::string k = key(name);
  // The first slot of that name on the way up decides: a setter there runs; a plain slot on a
  // prototype is shadowed by a new one here. Until a script makes an accessor, only the object's
  // own slot can matter.
  ChainSlot found;
  if (any_accessor_) found = slot_in_chain(o, k);
  else if (auto it = o->props.find(k); it != o->props.end()) found = {o, &it->second};
  if (Slot* slot = found.slot) {
    if (slot->is_accessor()) {
      if (slot->setter != nullptr) {
        const Value arg[1] = {v};
        call(Value::object(slot->setter), self_clip ? clip_value(self_clip) : self, arg);
      }
      return;
    }
    // Only a plain slot owned by this object is changed in place; a read_only one keeps its value
    // without any error.
    if (found.owner == o) {
      if (!(slot->flags & slot_flags::read_only)) slot->value = v;
      return;
    }
  }
  // Each new own slot is charged 64 bytes plus twice the key length: the key "score" costs 74. The
  // key is lowercased below version 7, while the slot name keeps the caller's spelling.
  note_allocation(64 + 2 * k.size());
  o->props.emplace(k, Slot{std::string(name), v, 0});
}

Object* Interpreter::member_object(const Value& v) {
  if (v.is_object()) return v.as_object();
  // A live clip's members are read and written on its variables object; a clip that is gone has
  // none.
  if (Clip* clip = resolve_clip(v)) return clip_variables(*clip);
  return nullptr;
}

bool Interpreter::add_property(Object* o, std::string_view name, Object* getter, Object* setter) {
  // Refuses a null object, an empty name, a missing or non-function getter, or a setter that is
  // not a function. Nothing changes when it refuses.
  if (o == nullptr || name.empty() || getter == nullptr || !getter->is_function()) return false;
  if (setter != nullptr && !setter->is_function()) return false;
  const std::string k = key(name);
  // Set once and never cleared here: from then on every write_slot searches the whole chain for
  // setters.
  any_accessor_ = true;
  Slot& slot = o->props[k];
  if (slot.name.empty()) {
    slot.name = std::string(name);
    note_allocation(64 + 2 * k.size());
  }
  // An existing slot becomes an accessor in place, with its flags kept and its plain value
  // cleared. Only a new slot is charged.
  slot.value = Value{};
  slot.getter = getter;
  slot.setter = setter;
  return true;
}

Value Interpreter::get_method(const Value& object, std::string_view name, Object*& holder) {
  Value fn = get_member(object, name);
  // The search starts where get_member's lookup starts: the object itself, a clip's variables, or
  // a primitive's prototype. A super object starts at its prototype, and holder is the object that
  // owns the method, or nullptr when none does.
  Object* start = object.is_object() ? object.as_object() : object.is_clip() ? member_object(object) : proto_of(object);
  if (start != nullptr && start->kind == Object::Kind::Super) start = start->proto;
  holder = slot_in_chain(start, key(name)).owner;
  return fn;
}

Value Interpreter::make_super(Frame& frame) {
  Object* base = frame.base_proto != nullptr ? frame.base_proto : proto_of(frame.self);
  if (base == nullptr) return {};
  // The super object's prototype is the base's parent, so lookups through it skip the base's own
  // members. bound_this keeps the real this for getters and setters, which get_member and
  // set_member use.
  Object* s = heap.make(Object::Kind::Super, base->proto);
  s->bound_this = frame.self;
  Value constructor;
  // The constructor is looked up on the base's chain; when it is not a function, super_constructor
  // stays unset. Without a base the result is undefined.
  find_slot(base, key("__constructor__"), constructor);
  if (constructor.is_object() && constructor.as_object()->is_function()) s->super_constructor = constructor.as_object();
  return Value::object(s);
}

Object* Interpreter::proto_of(const Value& v) {
  switch (v.type()) {
    case Value::Type::Object:
      return v.as_object()->proto;
    case Value::Type::String:
      return string_proto;
    case Value::Type::Number:
      return number_proto;
    case Value::Type::Boolean:
      return boolean_proto;
    case Value::Type::Clip: {
      Clip* clip = resolve_clip(v);
      // A clip that is gone still reads through the movie clip prototype.
      return clip != nullptr ? clip_variables(*clip)->proto : movieclip_proto;
    }
    default:
      return nullptr;
  }
}

Value Interpreter::get_member(const Value& target, std::string_view name) {
  Value out;
  switch (target.type()) {
    case Value::Type::Undefined:
    case Value::Type::Null:
      return {};
    case Value::Type::Clip: {
      Clip* clip = resolve_clip(target);
      if (clip != nullptr) clip_get(*clip, name, out);
      return out;
    }
    case Value::Type::String:
      // A string's length is counted through Chars, with its flag set from version 6. The other
      // members of a primitive are read through its prototype with the primitive itself as this,
      // and no wrapper object is made.
      if (names_equal(name, "length")) return Value::number(static_cast<double>(Chars(target.as_string(), version >= 6).size()));
      [[fallthrough]];
    case Value::Type::Number:
    case Value::Type::Boolean:
      read_slot(proto_of(target), key(name), target, out);
      return out;
    case Value::Type::Object:
      break;
  }
  Object* o = target.as_object();
  // Compared exactly, so only the spelling "__proto__" reaches the prototype, in every version.
  if (name == "__proto__") return Value::object(o->proto);
  if (o->kind == Object::Kind::Array) {
    if (names_equal(name, "length")) return Value::number(static_cast<double>(o->elements.size()));
    // An index past the end reads undefined. A name such as "01" is not an index and falls through
    // to the ordinary slots.
    if (auto i = array_index(name)) return *i < o->elements.size() ? o->elements[*i] : Value{};
  }
  if (o->kind == Object::Kind::String && names_equal(name, "length"))
    return Value::number(static_cast<double>(Chars(o->text, version >= 6).size()));
  read_slot(o, key(name), o->kind == Object::Kind::Super ? o->bound_this : target, out);
  return out;
}

void Interpreter::set_member(const Value& target, std::string_view name, const Value& v) {
  if (target.is_clip()) {
    if (Clip* clip = resolve_clip(target)) clip_set(*clip, name, v);
    return;
  }
  if (!target.is_object()) return;
  Object* o = target.as_object();
  // The write is charged first; when the charge is refused, nothing is written, __proto__
  // included.
  if (!allocate(Heap::value_bytes(v) + name.size())) return;
  if (name == "__proto__") {
    // Only an object or null can become the prototype, and null clears it; any other value is
    // ignored.
    if (v.is_object() || v.is_null()) o->proto = v.is_object() ? v.as_object() : nullptr;
    return;
  }
  if (o->kind == Object::Kind::Array) {
    if (names_equal(name, "length")) {
      const double n = to_number(v);
      // NaN fails both comparisons and is ignored, and a fraction is cut toward zero: 2.7 gives
      // length 2. Growing charges for each new element and fills with undefined; shrinking drops
      // the tail.
      if (n >= 0 && n <= static_cast<double>(max_array_length)) {
        const auto size = static_cast<std::size_t>(n);
        if (size > o->elements.size()) {
          const std::size_t grown = size - o->elements.size();
          if (!charge(grown) || !allocate(grown * sizeof(Value))) return;
        }
        o->elements.resize(size);
      }
      return;
    }
    // Writing index 5 into a 3-element array charges and adds 3 elements, filling 3 and 4 with
    // undefined. An index of max_array_length or more is stored as an ordinary property.
    if (auto i = array_index(name); i && *i < max_array_length) {
      if (*i >= o->elements.size()) {
        const std::size_t grown = *i + 1 - o->elements.size();
        if (!charge(grown) || !allocate(grown * sizeof(Value))) return;
        o->elements.resize(*i + 1);
      }
      o->elements[*i] = v;
      return;
    }
  }
  write_slot(o, name, v, o->kind == Object::Kind::Super ? o->bound_this : target);
}

bool Interpreter::delete_member(const Value& target, std::string_view name) {
  if (target.is_clip()) {
    Clip* clip = resolve_clip(target);
    // A clip's members are deleted from its variables object; a clip that is gone deletes nothing.
    return clip != nullptr && delete_member(Value::object(clip_variables(*clip)), name);
  }
  if (!target.is_object()) return false;
  Object* o = target.as_object();
  if (o->kind == Object::Kind::Array)
    if (auto i = array_index(name); i && *i < o->elements.size()) {
      // A deleted element becomes undefined and the length stays the same.
      o->elements[*i] = Value{};
      return true;
    }
  auto it = o->props.find(key(name));
  // Only the object's own slots are searched, so an inherited member stays, and a dont_delete slot
  // refuses.
  if (it == o->props.end() || (it->second.flags & slot_flags::dont_delete)) return false;
  o->props.erase(it);
  return true;
}

std::vector<std::string> Interpreter::enumerate(const Value& target) {
  Value v = target;
  if (v.is_clip()) {
    Clip* clip = resolve_clip(v);
    if (clip == nullptr) return {};
    v = Value::object(clip_variables(*clip));
  }
  if (!v.is_object()) return {};
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  Object* o = v.as_object();
  // Array indices come first, in order, and then the slot names along the chain.
  for (std::size_t i = 0; o->kind == Object::Kind::Array && i < o->elements.size(); ++i) names.push_back(std::to_string(i));
  charge(names.size());
  for (int depth = 0; o != nullptr && depth < max_proto_depth; ++depth, o = o->proto) {
    charge(o->props.size() + 1);
    for (const auto& [k, slot] : o->props) {
      // The name is recorded as seen before its dont_enum flag is checked, so a hidden slot nearer
      // the object also hides an enumerable one of that name further up.
      if (!seen.insert(k).second || (slot.flags & slot_flags::dont_enum)) continue;
      names.push_back(slot.name);
    }
  }
  return names;
}

bool Interpreter::instance_of(const Value& v, const Value& constructor) {
  if (!constructor.is_object() || (!v.is_object() && !v.is_clip())) return false;
  Object* const c = constructor.as_object();
  Value proto;
  // When the constructor has no object prototype, only the interface test below can succeed.
  find_slot(c, key("prototype"), proto);
  // Up the prototype chain; at each prototype also through the interfaces its class implements
  // and the interfaces those extend.
  std::vector<Object*> pending{proto_of(v)};
  std::unordered_set<Object*> seen;
  for (int steps = 0; !pending.empty() && steps < max_instance_steps; ++steps) {
    Object* p = pending.back();
    pending.pop_back();
    // The seen set keeps a prototype that is reached twice, by a loop or through several
    // interfaces, from being searched again.
    if (p == nullptr || !seen.insert(p).second) continue;
    if (proto.is_object() && p == proto.as_object()) return true;
    for (Object* i : p->interfaces) {
      // A class that lists the constructor itself among its interfaces matches. Otherwise the
      // interface's prototype is queued, so interfaces that it extends are reached through that
      // prototype's own interface list.
      if (i == c) return true;
      Value interface_proto;
      if (find_slot(i, key("prototype"), interface_proto) && interface_proto.is_object())
        pending.push_back(interface_proto.as_object());
    }
    pending.push_back(p->proto);
  }
  return false;
}

}  // namespace platform::swf::avm1
