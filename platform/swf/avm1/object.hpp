#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/swf/avm1/object_root.hpp"
#include "platform/swf/avm1/value.hpp"

namespace platform::swf::avm1 {

class Interpreter;
struct Error;

// A native function: `self` is the receiver (`this`), the result goes back to the script.
using NativeFunction = Value (*)(Interpreter& vm, const Value& self, std::span<const Value> args);

// The body of a script function, kept apart from the action list it was defined in.
struct FunctionCode {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<const std::vector<std::string>> pool;  // the constant pool in force at definition
  std::string name;
  std::vector<std::string> params;
  std::vector<std::uint8_t> param_registers;  // DefineFunction2: 0 = the parameter is a variable
  bool v2 = false;
  std::uint8_t register_count = 4;
  std::uint16_t flags = 0;  // DefineFunction2 flags
};

// The most elements an array holds; scripts that grow one past it leave it at this length.
inline constexpr std::size_t max_array_length = 1u << 20;

namespace slot_flags {
inline constexpr std::uint8_t dont_enum = 1;
inline constexpr std::uint8_t dont_delete = 2;
inline constexpr std::uint8_t read_only = 4;
}  // namespace slot_flags

struct Slot {
  std::string name;  // as first written (keys may be folded to lower case below SWF 7)
  Value value;
  std::uint8_t flags = 0;
  // A property made by addProperty: reads call the getter, writes the setter (none: read-only).
  Object* getter = nullptr;
  Object* setter = nullptr;
  bool is_accessor() const { return getter != nullptr; }
};

// A property bag with a prototype. Arrays keep their elements densely beside the named properties;
// functions, dates and the primitive wrappers keep their data in the fields below.
class Object {
 public:
  enum class Kind : std::uint8_t { Plain, Array, Function, Date, Boolean, Number, String, Super };

  explicit Object(Kind k) : kind(k) {}

  Kind kind;
  Object* proto = nullptr;
  std::unordered_map<std::string, Slot> props;  // by key (see Interpreter::key)

  std::vector<Value> elements;                 // Array
  double number = 0;                           // Date time value, Number and Boolean primitive
  std::string text;                            // String primitive
  std::shared_ptr<const FunctionCode> code;    // script function
  std::vector<Value> scope;                    // script function: the scope chain it closes over
  NativeFunction native = nullptr;             // native function
  NativeFunction native_construct = nullptr;   // native constructor, when `new` differs from a call
  std::vector<Object*> interfaces;             // a class prototype: the interfaces it implements
  // Super: `super` in a method. Members are looked up from `proto` (the prototype above the
  // method's own) and called on `bound_this`; calling it runs the constructor of that class.
  Value bound_this;
  Object* super_constructor = nullptr;

  bool marked = false;
  bool is_function() const { return kind == Kind::Function; }
};

// Owns every object of one VM. Collection marks from the roots the interpreter names plus every
// ObjectRoot, and frees the rest; nothing is reference counted, so cycles cost nothing.
class Heap {
 public:
  Heap() = default;
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  Object* make(Object::Kind kind, Object* proto);
  void attach(ObjectRoot& root, Object* object);  // makes `root` keep `object`
  bool owns(const ObjectRoot& root) const { return root.heap_ == this; }

  // Collection in two steps: the caller marks its roots through mark(), then sweep() frees the rest
  // and returns an estimate of the bytes still in use.
  void mark(const Value& v);
  void mark(Object* o);
  std::size_t sweep();

  std::size_t size() const { return objects_.size(); }
  // What a value takes beyond nothing: its slot, and the bytes of its string or clip path.
  static std::size_t value_bytes(const Value& v) {
    return sizeof(Value) + (v.is_string() ? v.as_string().size() : v.is_clip() ? v.clip_path().size() : 0);
  }
  // Allocation since the last sweep, an estimate in bytes; the interpreter collects when it grows.
  std::size_t allocated_since_sweep = 0;
  void note_allocation(std::size_t bytes) { allocated_since_sweep += bytes; }

 private:
  friend class ObjectRoot;
  void trace();
  static std::size_t footprint(const Object& o);

  std::vector<std::unique_ptr<Object>> objects_;
  std::vector<Object*> gray_;
  ObjectRoot* roots_ = nullptr;
};

}  // namespace platform::swf::avm1
