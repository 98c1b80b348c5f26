/*
 * Runs AVM2 bytecode: load parses an ABC file, gives each script a global object and runs the last
 * script's initialiser, while any other script's initialiser runs at most once, when a lookup
 * first reaches its global. execute builds a Frame of registers and arguments, and run_body
 * decodes instructions in a loop against that frame's operand and scope stacks. Property access
 * goes through trait bindings (slots, methods, accessors), then dynamic properties, array
 * elements, display children and the prototype chain. Objects live in heap_ and are charged to
 * heap_bytes_, which collect recounts after marking from the roots and the frames in frames_.
 * Passing a run limit raises ScriptStop, while script errors are ScriptThrow values that run_body
 * matches against each method's exception handlers.
 */
#include "platform/swf/avm2/interpreter.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace platform::swf::avm2 {

// ---- Object

const Value* Object::find_prop(std::string_view name) const {
  // prop_index maps a live name to its place in props; a deleted name is gone from the index, so
  // its leftover place is never found. The returned pointer points into props, which a later
  // set_prop may reallocate or compact.
  auto it = prop_index.find(name);
  return it == prop_index.end() ? nullptr : &props[it->second].second;
}

// An existing name is overwritten in its own place, keeping enumeration order; only a new name
// appends.
void Object::set_prop(std::string_view name, Value v) {
  auto it = prop_index.find(name);
  if (it != prop_index.end()) {
    props[it->second].second = std::move(v);
    return;
  }
  // Compaction runs only when a new name is added, more than 64 places exist and fewer than half
  // are live. For example, 100 places with 40 live names shrink to 40 before the append, and every
  // index is rebuilt because positions move.
  if (props.size() > 64 && prop_index.size() < props.size() / 2) {
    // Mostly places of deleted properties: close them up.
    std::vector<std::pair<std::string, Value>> live;
    for (std::size_t i = 0; i < props.size(); ++i) {
      if (prop_live(i)) live.push_back(std::move(props[i]));
    }
    props = std::move(live);
    for (std::size_t i = 0; i < props.size(); ++i) prop_index[props[i].first] = i;
  }
  prop_index.emplace(std::string(name), props.size());
  props.emplace_back(std::string(name), std::move(v));
}

// A place is live only if the index still maps its name back to this very position. After a delete
// the name is gone, and after deleting and re-adding a name the index points at the newer place,
// so the old one reads dead.
bool Object::prop_live(std::size_t i) const {
  auto it = prop_index.find(props[i].first);
  return it != prop_index.end() && it->second == i;
}

// The value is cleared but the place stays, so the positions of later properties, and enumeration
// indices held by running loops, do not shift; set_prop reclaims such places later.
bool Object::delete_prop(std::string_view name) {
  auto it = prop_index.find(name);
  if (it == prop_index.end()) return false;
  props[it->second].second = Value::undefined();
  prop_index.erase(it);
  return true;
}

// ---- Frames and code

struct Interpreter::Frame {
  // The ABC file and body the frame runs; operands such as pool indices are resolved against this
  // file.
  const AbcFile* abc = nullptr;
  const MethodBody* body = nullptr;
  // Register 0 holds this, registers 1 to n the declared parameters, and the one after them the
  // rest or arguments array.
  std::vector<Value> locals;
  std::vector<Value> stack;
  // Entries pushed by pushscope and pushwith; cleared when a handler catches an error.
  std::vector<Value> scopes;
  const std::vector<Value>* outer = nullptr;  // the scope chain the method closes over
  // The class whose code runs; getsuper, setsuper, callsuper and constructsuper look up its super,
  // and callstatic passes it on.
  ClassDef* owner = nullptr;
  // The offset of the next instruction; branches and exception handlers set it.
  std::size_t pc = 0;
};

namespace {

// What a frame that an error passes through is charged: about what a thrown and caught C++
// exception costs (a few microseconds), in instructions.
constexpr std::uint64_t kThrowInstructions = 1000;

// Running off the end of the code stops the script.
struct DamagedCode {
  // Used as CodeReader's failure handler, so a truncated operand ends the run as a ScriptStop,
  // which run_body's handlers do not catch, rather than as a catchable script error.
  [[noreturn]] void operator()() const { throw ScriptStop{"The code of a method runs past its end"}; }
};

// The fixed charge for one object, used both by make and by object_bytes, so the charge at
// allocation and the recount after a collection agree for an object with no contents.
constexpr std::size_t kObjectBytes = sizeof(Object) + 64;

}  // namespace

// ---- Set-up

Interpreter::Interpreter(std::shared_ptr<const DateClock> clock, Limits limits)
    : clock_(std::move(clock)), limits_(limits) {
  // The native classes are registered before any load, since loading and running look them up by
  // name.
  register_natives();
}

// Clears the script object on each node still attached, so a node that outlives the interpreter
// holds no pointer into the freed heap_.
Interpreter::~Interpreter() {
  // Display objects that outlive the machine no longer name its objects.
  for (const auto& o : heap_) {
    if (o->node != nullptr) o->node->set_script_object(nullptr);
  }
  // The strings still alive keep the account until they go.
  strings_->release();
}

// The charge comes before the allocation, so passing the heap limit stops the run before the
// object exists. A class gives the object its prototype and instance slots; without one, the
// prototype is object_prototype_ and there are no slots. Callers such as new_class and
// newactivation overwrite proto afterwards.
Object* Interpreter::make(Object::Kind kind, ClassDef* cls) {
  note_allocation(kObjectBytes);
  heap_.push_back(std::make_unique<Object>(kind));
  Object* o = heap_.back().get();
  o->cls = cls;
  if (cls != nullptr) {
    o->proto = cls->prototype;
    init_object(o, &cls->instance);
  } else {
    o->proto = object_prototype_;
  }
  return o;
}

// Each object gets its own copy of the slot defaults, so writes to one instance's slots do not
// reach others. It is also called on objects a native constructor made, replacing their slots.
void Interpreter::init_object(Object* o, const Traits* traits) {
  o->traits = traits;
  o->slots = traits->slot_defaults;
  note_allocation(o->slots.size() * sizeof(Value));
}

// The elements are charged on top of the array object itself.
Object* Interpreter::make_array(std::vector<Value> elements) {
  note_allocation(elements.size() * sizeof(Value));
  Object* a = make(Object::Kind::Array, native_class("Array"));
  a->elements = std::move(elements);
  return a;
}

Object* Interpreter::make_native_function(NativeFn fn) {
  Object* f = make(Object::Kind::Function, native_class("Function"));
  f->method.native = fn;
  return f;
}

// heap_bytes_ is a running estimate between collections; collect replaces it with a recount of the
// survivors.
void Interpreter::note_allocation(std::size_t bytes) {
  heap_bytes_ += bytes;
  check_heap();
}

void Interpreter::heap_limit_passed() {
  throw ScriptStop{fmt::format("The script used more than {} bytes of memory", limits_.max_heap_bytes), RunLimit::Heap};
}

void Interpreter::instruction_limit_passed() { stop("The script ran too many instructions", RunLimit::Instructions); }

void Interpreter::stop(std::string message, RunLimit limit) { throw ScriptStop{std::move(message), limit}; }

// An id of zero leaves the message bare; otherwise it is prefixed, so id 1009 gives "Error #1009:
// Cannot access ...". The result is a ScriptThrow, which script handlers can catch, unlike stop.
void Interpreter::throw_error(std::string_view class_name, std::string message, int id) {
  ClassDef* c = native_class(class_name);
  Object* e = make(Object::Kind::Error, c);
  e->set_prop("message", Value::string(id ? fmt::format("Error #{}: {}", id, message) : std::move(message)));
  e->set_prop("name", Value::string(std::string(class_name)));
  e->set_prop("errorID", Value::number(id));
  throw ScriptThrow{Value::object(e)};
}

// Returns the string unchanged when it is within the length limit.
std::string Interpreter::checked_string(std::string s) {
  if (s.size() > limits_.max_string_length) {
    stop(fmt::format("A string grew past {} bytes", limits_.max_string_length), RunLimit::Heap);
  }
  return s;
}

// A xorshift step with shifts 13, 7 and 17 on the state, whose high bits, after a right shift by
// 11, are scaled by a constant into a double.
double Interpreter::random() {
  random_state_ ^= random_state_ << 13;
  random_state_ ^= random_state_ >> 7;
  random_state_ ^= random_state_ << 17;
  return static_cast<double>(random_state_ >> 11) / 9007199254740992.0;
}

// nullptr when no native class of that name was registered.
ClassDef* Interpreter::native_class(std::string_view name) {
  auto it = native_classes_.find(name);
  return it == native_classes_.end() ? nullptr : it->second;
}

// ---- Loading

std::expected<void, Error> Interpreter::load(std::span<const std::uint8_t> bytes) {
  // A parse failure is passed on; a file with no scripts is accepted but not kept, since it has
  // nothing to run.
  auto parsed = parse_abc(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->scripts.empty()) return {};
  files_.push_back(std::make_unique<AbcFile>(std::move(*parsed)));
  const AbcFile& abc = *files_.back();
  // The file's strings as values that pushstring shares, counted with the file rather than the heap.
  std::vector<Value>& strings = pool_strings_[&abc];
  // Each pool string becomes a Value once, keyed by the AbcFile's address, which stays fixed
  // because files_ holds it through a unique_ptr.
  for (const std::string& text : abc.pool.strings) strings.push_back(Value::string(text));
  // Earlier files' scripts already occupy globals_, so this file's globals begin at this index.
  std::size_t first = globals_.size();
  auto counted = count_strings();
  try {
    for (std::size_t i = 0; i < abc.scripts.size(); ++i) {
      // A non-negative script index marks the initialiser as not yet run; ensure_script checks it.
      Object* global = make(Object::Kind::Global);
      global->class_def = nullptr;
      global->script = static_cast<int>(i);
      traits_store_.push_back(std::make_unique<Traits>(build_traits(abc, abc.scripts[i].traits, nullptr, nullptr)));
      init_object(global, traits_store_.back().get());
      global->method = Method{&abc, abc.scripts[i].init, nullptr};
      globals_.push_back(global);
    }
  } catch (const ScriptStop& s) {
    return std::unexpected(Error{s.message, s.limit});
  } catch (const ScriptThrow&) {
    return std::unexpected(Error{"A script could not be set up"});
  }
  // The last script is the entry point.
  Object* entry = globals_[first + abc.scripts.size() - 1];
  return run_guarded([&] { ensure_script(entry); });
}

Error Interpreter::uncaught(const ScriptThrow& t) {
  // Taking the site clears it, so the next uncaught error records its own place.
  std::string site = std::exchange(throw_site_, {});
  std::string what;
  // Converting the thrown value may call script toString or valueOf, which may throw or stop in
  // turn.
  try {
    what = to_string(t.value);
  } catch (...) {
    what = "[an error that cannot be shown]";
  }
  // Frames that an error unwinds subtract only their locals, not their operand stack values, so
  // both counters are zeroed here for the next run.
  depth_ = 0;
  stack_in_use_ = 0;
  return Error{fmt::format("Uncaught exception: {}{}", what, site.empty() ? "" : " (in " + site + ")")};
}

// Marking before running means that a lookup inside the initialiser that reaches this global does
// not run it again; an initialiser that throws is not retried.
void Interpreter::ensure_script(Object* global) {
  if (global->script < 0) return;
  global->script = -1;  // before running, so that the script can use its own names
  std::vector<Value> none;
  execute(global->method, Value::object(global), {}, none, nullptr);
}

std::expected<Value, Error> Interpreter::construct_by_name(std::string_view name) {
  std::string local(name);
  // Only the part after the last '.' and then after the last ':' is looked up, so "a.b::C" looks
  // up "C".
  if (auto dot = local.rfind('.'); dot != std::string::npos) local = local.substr(dot + 1);
  if (auto colon = local.rfind(':'); colon != std::string::npos) local = local.substr(colon + 1);
  bool is_class = false;
  Value made;
  auto result = run_guarded([&] {
    bool found = false;
    Value cls = lookup_global(local, &found);
    is_class = found && cls.is_object() && cls.as_object()->kind == Object::Kind::Class;
    if (!is_class) return;
    made = construct(cls, {});
    // The caller holds the instance outside the script heap, so it is kept as a collection root.
    if (made.is_object()) pinned_.push_back(made.as_object());
  });
  if (!result) return std::unexpected(result.error());
  // A lookup that finds nothing, or finds something other than a class object, ends here, after
  // the guarded run succeeded.
  if (!is_class) return std::unexpected(Error{fmt::format("No class named {}", name)});
  return made;
}

// ---- Names and traits

std::string Interpreter::local_name(const AbcFile& abc, std::uint32_t index) const {
  // A TypeName such as Vector.<int> takes the name of its base; after 8 steps a chain still on a
  // TypeName gives "*".
  const Multiname* m = &abc.pool.multinames[index];
  for (int guard = 0; m->kind == mn_kind::kTypeName && guard < 8; ++guard) m = &abc.pool.multinames[m->base];
  if (m->kind == mn_kind::kTypeName) return "*";
  return abc.string(m->name);
}

// Only the local name is compared, so a namespace does not matter; index 0, "*" and the five
// primitive names give their own kinds, and any other name is Object.
SlotType Interpreter::slot_type(const AbcFile& abc, std::uint32_t type_name) {
  if (type_name == 0) return SlotType::Any;
  std::string n = local_name(abc, type_name);
  if (n == "int") return SlotType::Int;
  if (n == "uint") return SlotType::UInt;
  if (n == "Number") return SlotType::Number;
  if (n == "Boolean") return SlotType::Boolean;
  if (n == "String") return SlotType::String;
  if (n == "*") return SlotType::Any;
  return SlotType::Object;
}

// true, false and null come back as they are, without coercion. A slot with no value takes its
// type's default: an int slot gets 0, a Number slot NaN, a String or class slot null.
Value Interpreter::default_value(const AbcFile& abc, const Constant& c, SlotType type) {
  switch (c.kind) {
    case value_kind::kInt: return coerce(Value::number(abc.pool.ints[c.index]), type);
    case value_kind::kUInt: return coerce(Value::number(abc.pool.uints[c.index]), type);
    case value_kind::kDouble: return coerce(Value::number(abc.pool.doubles[c.index]), type);
    case value_kind::kUtf8: return coerce(Value::string(abc.string(c.index)), type);
    case value_kind::kTrue: return Value::boolean(true);
    case value_kind::kFalse: return Value::boolean(false);
    case value_kind::kNull: return Value::null();
    case value_kind::kUndefined:
      switch (type) {
        case SlotType::Int: case SlotType::UInt: return Value::number(0);
        case SlotType::Number: return Value::number(NAN);
        case SlotType::Boolean: return Value::boolean(false);
        case SlotType::String: case SlotType::Object: return Value::null();
        case SlotType::Any: return Value::undefined();
      }
      return {};
    default:
      // Any other constant kind is read as a namespace and stands for that namespace's name as a
      // string.
      return Value::string(abc.string(abc.pool.namespaces[c.index].name));  // a namespace constant
  }
}

// Converts a value for a typed slot, parameter or coerce instruction: for an int slot, "3.9"
// becomes 3, and for a uint slot, -1 becomes 4294967295. String keeps null and undefined as null.
// Object turns only undefined into null and checks no class; the coerce instruction does that.
Value Interpreter::coerce(const Value& v, SlotType type) {
  switch (type) {
    case SlotType::Any: return v;
    case SlotType::Int: return Value::number(to_int32(to_number(v)));
    case SlotType::UInt: return Value::number(to_uint32(to_number(v)));
    case SlotType::Number: return Value::number(to_number(v));
    case SlotType::Boolean: {
      // The ECMAScript truth of a value.
      switch (v.type()) {
        case Value::Type::Undefined: case Value::Type::Null: return Value::boolean(false);
        case Value::Type::Boolean: return v;
        case Value::Type::Number: return Value::boolean(!(v.as_number() == 0 || std::isnan(v.as_number())));
        case Value::Type::String: return Value::boolean(!v.as_string().empty());
        case Value::Type::Object: return Value::boolean(true);
      }
      return v;
    }
    case SlotType::String: return v.is_nullish() ? Value::null() : Value::string(to_string(v));
    case SlotType::Object: return v.is_undefined() ? Value::null() : v;
  }
  return v;
}

Traits Interpreter::build_traits(const AbcFile& abc, const std::vector<Trait>& list, const Traits* base,
                                 ClassDef* owner) {
  // Starting from a copy of the base's traits keeps its slot numbers and bindings, and traits of
  // the same name here replace them.
  Traits t = base ? *base : Traits{};
  std::uint32_t next_slot = static_cast<std::uint32_t>(t.slot_defaults.size());
  // Slots with a number of their own take it; the others follow.
  for (const Trait& tr : list) {
    if ((tr.kind == TraitKind::Slot || tr.kind == TraitKind::Const || tr.kind == TraitKind::Class ||
         tr.kind == TraitKind::Function) && tr.slot_id != 0) {
      next_slot = std::max(next_slot, tr.slot_id);
    }
  }
  // Checked before any resize, so a huge slot_id stops the run instead of allocating.
  if (next_slot > 1u << 16) stop("An object has too many slots");
  for (const Trait& tr : list) {
    std::string name = local_name(abc, tr.name);
    Binding b;
    b.owner = owner;
    switch (tr.kind) {
      // Class and Function traits get an undefined slot that the running code fills later, for
      // example after newclass.
      case TraitKind::Slot: case TraitKind::Const: case TraitKind::Class: case TraitKind::Function: {
        std::uint32_t slot = tr.slot_id != 0 ? tr.slot_id - 1 : next_slot++;
        if (slot >= t.slot_defaults.size()) {
          t.slot_defaults.resize(slot + 1);
          t.slot_types.resize(slot + 1, SlotType::Any);
        }
        // A Const binding can be written only with init set, which initproperty passes.
        b.kind = tr.kind == TraitKind::Const ? Binding::Kind::Const : Binding::Kind::Slot;
        b.slot = slot;
        if (tr.kind == TraitKind::Slot || tr.kind == TraitKind::Const) {
          SlotType type = slot_type(abc, tr.type_name);
          t.slot_types[slot] = type;
          t.slot_defaults[slot] = default_value(abc, tr.value, type);
        } else {
          t.slot_defaults[slot] = Value::undefined();
        }
        t.bindings[name] = b;
        break;
      }
      case TraitKind::Method:
        b.kind = Binding::Kind::Method;
        b.method = Method{&abc, tr.index, nullptr};
        t.bindings[name] = b;
        break;
      // A getter and a setter of one name merge into one accessor. Because t starts as the base's
      // copy, a class overriding only the getter keeps the base's setter; a name that held
      // anything else becomes a fresh accessor.
      case TraitKind::Getter: case TraitKind::Setter: {
        auto it = t.bindings.find(name);
        Binding acc = (it != t.bindings.end() && it->second.kind == Binding::Kind::Accessor) ? it->second : Binding{};
        acc.kind = Binding::Kind::Accessor;
        acc.owner = owner;
        (tr.kind == TraitKind::Getter ? acc.getter : acc.setter) = Method{&abc, tr.index, nullptr};
        t.bindings[name] = acc;
        break;
      }
    }
  }
  // Traits live as long as the machine: what they take is counted at every collection too.
  std::size_t bytes = t.bindings.size() * 64 + t.slot_defaults.size() * sizeof(Value);
  permanent_bytes_ += bytes;
  note_allocation(bytes);
  return t;
}

ClassDef* Interpreter::resolve_class(const AbcFile& abc, std::uint32_t multiname) {
  // Index 0 means any type; callers read nullptr as no class.
  if (multiname == 0) return nullptr;
  if (const Multiname& m = abc.pool.multinames[multiname]; m.kind == mn_kind::kTypeName) {
    // Vector.<T>; a parameter that names no class is *.
    if (m.params.size() != 1 || resolve_class(abc, m.base) != vector_class(nullptr)->class_def) return nullptr;
    // For example, Vector.<int> gives Vector's specialisation for int, and a parameter that
    // resolves to no class gives the one vector_class makes for nullptr.
    return vector_class(resolve_class(abc, m.params[0]))->class_def;
  }
  bool found = false;
  // Anything not found, or found but not a class, gives nullptr: coerce then checks nothing, while
  // an exception handler with that type is skipped.
  Value v = lookup_global(local_name(abc, multiname), &found);
  if (found && v.is_object() && v.as_object()->kind == Object::Kind::Class) return v.as_object()->class_def;
  return nullptr;
}

Object* Interpreter::new_class(const AbcFile& abc, std::uint32_t index, Object* base, const std::vector<Value>& scope) {
  const InstanceInfo& info = abc.instances[index];
  // A ClassDef is never freed, so it is charged both now and in every recount.
  permanent_bytes_ += sizeof(ClassDef);
  note_allocation(sizeof(ClassDef));
  classes_.push_back(std::make_unique<ClassDef>());
  ClassDef* c = classes_.back().get();
  c->name = local_name(abc, info.name);
  if (const Multiname& m = abc.pool.multinames[info.name]; m.kind == mn_kind::kQName) {
    c->package = abc.string(abc.pool.namespaces[m.ns].name);
  }
  c->abc = &abc;
  c->index = index;
  c->is_interface = (info.flags & instance_flags::kInterface) != 0;
  c->super = base ? base->class_def : nullptr;
  // An interface may lack a base, but a class that names a base which newclass did not get as a
  // class object raises a VerifyError.
  if (info.super_name != 0 && c->super == nullptr && !c->is_interface) {
    throw_error("VerifyError", fmt::format("The base class of {} is not defined", c->name), 1014);
  }
  for (std::uint32_t i : info.interfaces) {
    // Interfaces that do not resolve are left out, so is_instance does not match them.
    if (ClassDef* iface = resolve_class(abc, i)) c->interfaces.push_back(iface);
  }
  c->init = Method{&abc, info.init, nullptr};
  c->instance = build_traits(abc, info.traits, c->super ? &c->super->instance : nullptr, c);
  // The native constructor is inherited, so a script class on a native base has its object made by
  // the base (see construct).
  if (c->super != nullptr) c->construct = c->super->construct;

  Object* cls = make(Object::Kind::Class, native_class("Class"));
  cls->class_def = c;
  c->class_object = cls;
  traits_store_.push_back(std::make_unique<Traits>(build_traits(abc, abc.classes[index].traits, nullptr, c)));
  init_object(cls, traits_store_.back().get());
  // The prototype chains to the base's prototype, or to object_prototype_ for a root class, and is
  // also reachable as the class's "prototype" property.
  c->prototype = make(Object::Kind::Plain);
  c->prototype->proto = c->super ? c->super->prototype : object_prototype_;
  cls->set_prop("prototype", Value::object(c->prototype));
  // The scope the class's methods and initialisers close over: the one at newclass, then the class.
  cls->scope = scope;
  cls->scope.push_back(Value::object(cls));
  // The static initialiser runs at once, with the class object innermost in its scope and the
  // class as owner.
  execute(Method{&abc, abc.classes[index].init, nullptr}, Value::object(cls), {}, cls->scope, c);
  return cls;
}

// The scope is a snapshot from full_scope: later pushscope in the frame that made the function
// does not reach it, though changes to the objects in it do. Each function gets a fresh prototype
// object, which construct gives to instances made with new.
Object* Interpreter::new_function(const AbcFile& abc, std::uint32_t method, std::vector<Value> scope) {
  Object* f = make(Object::Kind::Function, native_class("Function"));
  f->method = Method{&abc, method, nullptr};
  note_allocation(scope.size() * sizeof(Value));
  f->scope = std::move(scope);
  Object* proto = make(Object::Kind::Plain);
  f->set_prop("prototype", Value::object(proto));
  return f;
}

// ---- Properties

const Traits* Interpreter::traits_of(const Value& v) {
  if (v.is_object()) return v.as_object()->traits;
  ClassDef* c = class_of_value(v);
  return c ? &c->instance : nullptr;
}

ClassDef* Interpreter::class_of_value(const Value& v) {
  switch (v.type()) {
    case Value::Type::String: return native_class("String");
    case Value::Type::Number: return native_class("Number");
    case Value::Type::Boolean: return native_class("Boolean");
    case Value::Type::Object: return v.as_object()->cls;
    default: return nullptr;
  }
}

// A Method binding makes a new closure on every read, bound to self and given the class's scope;
// strict_equals therefore treats two closures of one method on one object as equal. A slot read on
// a non-object or a missing slot gives undefined.
Value Interpreter::get_binding(const Value& self, const Binding& b, std::string_view) {
  switch (b.kind) {
    case Binding::Kind::Slot:
    case Binding::Kind::Const:
      if (!self.is_object()) return {};
      if (b.slot < self.as_object()->slots.size()) return self.as_object()->slots[b.slot];
      return {};
    case Binding::Kind::Method: {
      Object* f = make(Object::Kind::Function, native_class("Function"));
      f->method = b.method;
      f->bound_this = self;
      f->method_owner = b.owner;
      if (b.owner && b.owner->class_object) f->scope = b.owner->class_object->scope;
      return Value::object(f);
    }
    case Binding::Kind::Accessor: {
      if (!b.getter) throw_error("ReferenceError", "Illegal read of write-only property", 1077);
      const std::vector<Value> none;
      // An accessor runs with the scope of the class object that owns it, or an empty one when
      // there is none.
      const std::vector<Value>& scope = b.owner && b.owner->class_object ? b.owner->class_object->scope : none;
      return execute(b.getter, self, {}, scope, b.owner);
    }
  }
  return {};
}

// A slot write is coerced to the slot's declared type; a write to a non-object is dropped. A
// setter gets the value as its only argument.
void Interpreter::set_binding(const Value& self, const Binding& b, const Value& v, bool init, std::string_view name) {
  switch (b.kind) {
    case Binding::Kind::Const:
      if (!init) throw_error("ReferenceError", fmt::format("Illegal write to read-only property {}", name), 1074);
      [[fallthrough]];
    case Binding::Kind::Slot: {
      if (!self.is_object()) return;
      Object* o = self.as_object();
      if (b.slot < o->slots.size()) {
        SlotType type = o->traits && b.slot < o->traits->slot_types.size() ? o->traits->slot_types[b.slot] : SlotType::Any;
        o->slots[b.slot] = coerce(v, type);
      }
      return;
    }
    case Binding::Kind::Method:
      throw_error("ReferenceError", fmt::format("Cannot assign to a method {}", name), 1037);
    case Binding::Kind::Accessor: {
      if (!b.setter) throw_error("ReferenceError", fmt::format("Illegal write to read-only property {}", name), 1074);
      const std::vector<Value> none;
      const std::vector<Value>& scope = b.owner && b.owner->class_object ? b.owner->class_object->scope : none;
      Value arg = v;
      execute(b.setter, self, std::span(&arg, 1), scope, b.owner);
      return;
    }
  }
}

namespace {
// Accepts only plain decimal text of 1 to 9 digits without a leading zero: "0" and "42" pass,
// while "007", "-1", "1e3" and "" do not. Nine digits keep the value below 10^9, so it cannot
// overflow, and longer numbers are treated as plain names.
bool array_index(std::string_view name, std::size_t* index) {
  if (name.empty() || name.size() > 9) return false;
  if (name.size() > 1 && name[0] == '0') return false;
  std::size_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::size_t>(c - '0');
  }
  *index = v;
  return true;
}
}  // namespace

// Lookup order: trait binding, then for objects array elements, own properties, display children
// by name and the prototype chain. A primitive with no binding gives undefined without a prototype
// lookup.
Value Interpreter::get_property(const Value& obj, std::string_view name) {
  if (obj.is_nullish()) {
    throw_error("TypeError", "Cannot access a property or method of a null object reference.", 1009);
  }
  if (const Traits* t = traits_of(obj)) {
    auto it = t->bindings.find(name);
    if (it != t->bindings.end()) return get_binding(obj, it->second, name);
  }
  if (!obj.is_object()) return {};
  Object* o = obj.as_object();
  // A global's script runs before its properties are read, so its definitions exist.
  if (o->kind == Object::Kind::Global) ensure_script(o);
  std::size_t index = 0;
  if (o->kind == Object::Kind::Array && array_index(name, &index)) {
    if (index < o->elements.size()) return o->elements[index];
    // Outside the elements, a Vector raises a RangeError, while an Array gives undefined.
    if (o->cls && o->cls->vector) {
      throw_error("RangeError", fmt::format("The index {} is out of range {}.", index, o->elements.size()), 1125);
    }
    return {};
  }
  if (const Value* v = o->find_prop(name)) return *v;
  if (o->node != nullptr) {
    if (Object* child = Display::child(*this, o, name)) return Value::object(child);
  }
  for (Object* p = o->proto; p != nullptr; p = p->proto) {
    if (const Value* v = p->find_prop(name)) return *v;
  }
  return {};
}

// A write to a primitive is dropped. A trait binding takes precedence over any dynamic property of
// the same name.
void Interpreter::set_property(const Value& obj, std::string_view name, const Value& v, bool init) {
  if (obj.is_nullish()) {
    throw_error("TypeError", "Cannot access a property or method of a null object reference.", 1009);
  }
  if (!obj.is_object()) return;
  Object* o = obj.as_object();
  if (const Traits* t = o->traits) {
    auto it = t->bindings.find(name);
    if (it != t->bindings.end()) return set_binding(obj, it->second, v, init, name);
  }
  std::size_t index = 0;
  if (o->kind == Object::Kind::Array && array_index(name, &index)) {
    // A Vector converts the value through vector_element. A write past the end grows the elements,
    // so an empty array written at index 3 grows to 4 and is charged 4 values.
    Value value = o->cls && o->cls->vector ? vector_element(o, index, v) : v;
    if (index >= o->elements.size()) {
      note_allocation((index + 1 - o->elements.size()) * sizeof(Value));
      o->elements.resize(index + 1);
    }
    o->elements[index] = std::move(value);
    return;
  }
  // Only a new name is charged; overwriting costs nothing.
  if (o->find_prop(name) == nullptr) note_allocation(name.size() + sizeof(Value) + 48);
  o->set_prop(name, v);
}

// Unlike get_property, this does not run a global's script, and the search starts at the object
// itself, then its prototypes.
bool Interpreter::has_property(const Value& obj, std::string_view name) {
  if (obj.is_nullish()) return false;
  if (const Traits* t = traits_of(obj)) {
    if (t->bindings.contains(name)) return true;
  }
  if (!obj.is_object()) return false;
  Object* o = obj.as_object();
  std::size_t index = 0;
  if (o->kind == Object::Kind::Array && array_index(name, &index)) return index < o->elements.size();
  if (o->node != nullptr && Display::child(*this, o, name) != nullptr) return true;
  for (Object* p = o; p != nullptr; p = p->proto) {
    if (p->find_prop(name)) return true;
  }
  return false;
}

// Positions count the elements first, then every place in props, dead or live, then the keyed
// entries, and the result is one past the found position, so 0 means the end. For example, with 2
// elements and 3 places whose middle one is deleted, index 2 returns 3, then index 3 skips place
// 1, returns 5 and charges one skipped place.
std::size_t Interpreter::next_enumerable(Object* o, std::size_t index) {
  const std::size_t elements = o->elements.size(), named = elements + o->props.size();
  for (std::size_t k = index; k < named + o->keyed.size(); ++k) {
    if (k < elements || (k < named && o->prop_live(k - elements)) || (k >= named && !o->keyed[k - named].first.is_undefined())) {
      charge_elements(k - std::min(k, index));  // the places of deleted names passed over
      return k + 1;
    }
  }
  charge_elements(named + o->keyed.size() - std::min(named + o->keyed.size(), index));
  return 0;
}

// Takes the position next_enumerable returned, which is one past the entry. The name of an element
// is its index as text, and the name of a keyed entry is its key object itself.
Value Interpreter::enumerated(Object* o, std::size_t position, bool value) {
  std::size_t k = position - 1;
  if (k < o->elements.size()) return value ? o->elements[k] : Value::string(std::to_string(k));
  k -= o->elements.size();
  if (k < o->props.size()) return value ? o->props[k].second : Value::string(o->props[k].first);
  k -= o->props.size();
  if (k < o->keyed.size()) return value ? o->keyed[k].second : o->keyed[k].first;
  return Value::undefined();
}

// Keyed by object identity; nullptr when no entry exists.
Value* Interpreter::dictionary_entry(Object* dictionary, Object* key) {
  auto it = dictionary->keyed_index.find(key);
  return it == dictionary->keyed_index.end() ? nullptr : &dictionary->keyed[it->second].second;
}

// Globals are searched in load order and the first that binds the name wins, after its script
// runs; natives_ comes last. found tells an absent name from one whose value is undefined.
Value Interpreter::lookup_global(std::string_view name, bool* found) {
  for (Object* g : globals_) {
    auto it = g->traits->bindings.find(name);
    if (it != g->traits->bindings.end()) {
      ensure_script(g);
      *found = true;
      return get_binding(Value::object(g), it->second, name);
    }
  }
  if (const Value* v = natives_->find_prop(name)) {
    *found = true;
    return *v;
  }
  *found = false;
  return {};
}

// Searches from the innermost scope outwards: the frame's own scopes, then the scope the method
// closes over, then the script globals and natives_.
Value Interpreter::find_property(Frame& f, std::string_view name, bool strict) {
  for (auto it = f.scopes.rbegin(); it != f.scopes.rend(); ++it) {
    if (has_property(*it, name)) return *it;
  }
  if (f.outer) {
    for (auto it = f.outer->rbegin(); it != f.outer->rend(); ++it) {
      if (has_property(*it, name)) return *it;
    }
  }
  for (Object* g : globals_) {
    if (g->traits->bindings.contains(name)) {
      ensure_script(g);
      return Value::object(g);
    }
  }
  if (natives_->find_prop(name)) return Value::object(natives_);
  if (strict) throw_error("ReferenceError", fmt::format("Variable {} is not defined.", name), 1065);
  // The innermost global: the script of the running code, else the first one.
  if (!f.scopes.empty()) return f.scopes.front();
  if (f.outer && !f.outer->empty()) return f.outer->front();
  return globals_.empty() ? Value::undefined() : Value::object(globals_.front());
}

}  // namespace platform::swf::avm2

namespace platform::swf::avm2 {

// ---- Calls

Value Interpreter::call_method(const Value& self, const Binding& b, std::span<const Value> args) {
  // A method runs with its class object's scope, so it sees the class and whatever enclosed its
  // newclass.
  const std::vector<Value> none;
  const std::vector<Value>& scope = b.owner && b.owner->class_object ? b.owner->class_object->scope : none;
  return execute(b.method, self, args, scope, b.owner);
}

Value Interpreter::call_property(const Value& self, std::string_view name, std::span<const Value> args, bool lex) {
  // A method of the object's class is called without making a closure for it.
  if (const Traits* t = self.is_nullish() ? nullptr : traits_of(self)) {
    auto it = t->bindings.find(name);
    if (it != t->bindings.end() && it->second.kind == Binding::Kind::Method) return call_method(self, it->second, args);
  }
  Value fn = get_property(self, name);
  if (!fn.is_object()) throw_error("TypeError", fmt::format("{} is not a function.", name), 1006);
  // callproplex passes null as the receiver, though a bound closure still uses its own bound_this
  // in call.
  return call(fn, lex ? Value::null() : self, args);
}

// Calling a class uses its native call hook if it has one; otherwise it converts, and arguments
// after the first are ignored.
Value Interpreter::call(const Value& fn, const Value& self, std::span<const Value> args) {
  if (!fn.is_object()) throw_error("TypeError", "Value is not a function.", 1006);
  Object* f = fn.as_object();
  if (f->kind == Object::Kind::Class) {
    ClassDef* c = f->class_def;
    if (c && c->call) return c->call(*this, fn, args);
    // Calling a class of ours converts: the value itself when it is one.
    if (args.empty()) throw_error("ArgumentError", "Argument count mismatch.", 1063);
    if (args[0].is_nullish() || is_instance(args[0], c)) return args[0];
    throw_error("TypeError", fmt::format("Type Coercion failed: cannot convert to {}.", c ? c->name : "?"), 1034);
  }
  if (f->kind != Object::Kind::Function) throw_error("TypeError", "Value is not a function.", 1006);
  // A closure made from a method binding keeps its bound object whatever receiver the call gives.
  Value receiver = f->bound_this.is_undefined() ? self : f->bound_this;
  return execute(f->method, receiver, args, f->scope, f->method_owner);
}

Value Interpreter::construct(const Value& target, std::span<const Value> args) {
  if (!target.is_object()) throw_error("TypeError", "Instantiation attempted on a non-constructor.", 1007);
  Object* t = target.as_object();
  // new on a function makes a plain object with the function's prototype and returns the call's
  // result when it is an object, else the new object.
  if (t->kind == Object::Kind::Function) {
    Object* o = make(Object::Kind::Plain);
    Value proto = get_property(target, "prototype");
    if (proto.is_object()) o->proto = proto.as_object();
    Value result = call(target, Value::object(o), args);
    return result.is_object() ? result : Value::object(o);
  }
  if (t->kind != Object::Kind::Class || t->class_def == nullptr || t->class_def->is_interface) {
    throw_error("TypeError", "Instantiation attempted on a non-constructor.", 1007);
  }
  ClassDef* c = t->class_def;
  // A native class has no ABC code, so its construct hook alone makes the instance.
  if (c->abc == nullptr) {
    if (c->construct == nullptr) throw_error("TypeError", fmt::format("{} is not a constructor.", c->name), 1115);
    return c->construct(*this, Value::object(t), args);
  }
  Object* o = nullptr;
  if (c->construct) {
    // A class of ours on a native base: the base makes the object, then our traits are laid over it.
    Value base = c->construct(*this, Value::object(t), {});
    if (base.is_object()) {
      o = base.as_object();
      o->cls = c;
      o->proto = c->prototype;
      init_object(o, &c->instance);
    } else {
      o = make(Object::Kind::Plain, c);  // a base whose values are primitives (String, Number)
    }
  } else {
    o = make(Object::Kind::Plain, c);
  }
  Value self = Value::object(o);
  // The initialiser's return value is ignored; the object itself is the result.
  execute(c->init, self, args, c->class_object->scope, c);
  return self;
}

bool Interpreter::is_instance(const Value& v, ClassDef* cls) {
  if (cls == nullptr) return false;
  // int and uint test the value, not its type: 3.0 is an int and 3.5 is not, -1 is not a uint, and
  // -0 is neither.
  if (v.is_number()) {
    double d = v.as_number();
    if (cls->name == "int") return d == to_int32(d) && !(d == 0 && std::signbit(d));
    if (cls->name == "uint") return d == to_uint32(d) && !(d == 0 && std::signbit(d));
  }
  // Every value except null and undefined is an Object.
  if (cls->name == "Object") return !v.is_nullish();
  // A depth-first walk over each base and interface; the guard bounds the walk if the interface
  // graph loops.
  std::vector<ClassDef*> pending{class_of_value(v)};
  for (int guard = 0; !pending.empty() && guard < 4096; ++guard) {
    ClassDef* c = pending.back();
    pending.pop_back();
    if (c == nullptr) continue;
    if (c == cls) return true;
    pending.push_back(c->super);
    pending.insert(pending.end(), c->interfaces.begin(), c->interfaces.end());
  }
  return false;
}

Value Interpreter::execute(const Method& m, const Value& self, std::span<const Value> args,
                           const std::vector<Value>& outer, ClassDef* owner) {
  // Native functions count too: they call back into scripts (toString, valueOf, Function.call).
  if (depth_ >= static_cast<int>(limits_.max_call_depth)) {
    stop(fmt::format("The script called more than {} functions deep", limits_.max_call_depth), RunLimit::Recursion);
  }
  if (m.native) {
    ++depth_;
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    // Leave restores the depth on return and when the native throws.
    return m.native(*this, self, args);
  }
  // A method with neither native code nor ABC code gives undefined.
  if (m.abc == nullptr) return {};
  const AbcFile& abc = *m.abc;
  const MethodInfo& info = abc.methods[m.index];
  if (!info.body) throw_error("VerifyError", "A method without a body was called", 1001);
  const MethodBody& body = abc.bodies[*info.body];
  Frame f;
  f.abc = &abc;
  f.body = &body;
  f.outer = &outer;
  f.owner = owner;
  std::size_t params = info.param_types.size();
  // At least one register for this, one per parameter and one for the rest or arguments array: 2
  // parameters and a local_count of 1 give 4 registers.
  std::size_t locals = std::max<std::size_t>(body.local_count, params + 2);
  // A single method's registers may not pass the limit on their own.
  if (locals > limits_.max_stack) stop("A method has too many locals");
  stack_in_use_ += locals;
  if (stack_in_use_ > limits_.max_stack) {
    stack_in_use_ -= locals;
    stop(fmt::format("The script used more than {} stack values", limits_.max_stack), RunLimit::Recursion);
  }
  f.locals.resize(locals);
  f.locals[0] = self;
  // For example, with 3 parameters of which 1 is optional, parameter 2 takes its default when
  // missing, while a missing parameter 1 raises an ArgumentError, unless the method takes rest or
  // arguments, when it stays empty.
  std::size_t first_optional = params - info.optional.size();
  for (std::size_t i = 0; i < params; ++i) {
    Value v;
    if (i < args.size()) {
      v = args[i];
    } else if (i >= first_optional) {
      v = default_value(abc, info.optional[i - first_optional], SlotType::Any);
    } else if (!(info.flags & (method_flags::kNeedRest | method_flags::kNeedArguments))) {
      // Leave is not set up yet, so the registers' charge is returned here before throwing.
      stack_in_use_ -= locals;
      throw_error("ArgumentError", fmt::format("Argument count mismatch. Expected {}, got {}.", params, args.size()), 1063);
    }
    // Each parameter is coerced to its declared type, so an int parameter given "7" gets 7.
    f.locals[i + 1] = coerce(v, slot_type(abc, info.param_types[i]));
  }
  // The rest array holds only the arguments past the declared ones; the arguments array holds all
  // of them. When both flags are set, rest wins.
  if (info.flags & method_flags::kNeedRest) {
    std::vector<Value> rest;
    for (std::size_t i = params; i < args.size(); ++i) rest.push_back(args[i]);
    f.locals[params + 1] = Value::object(make_array(std::move(rest)));
  } else if (info.flags & method_flags::kNeedArguments) {
    f.locals[params + 1] = Value::object(make_array(std::vector<Value>(args.begin(), args.end())));
  }
  ++depth_;
  frames_.push_back(&f);
  struct Leave {
    Interpreter& vm;
    std::size_t locals;
    ~Leave() {
      --vm.depth_;
      vm.frames_.pop_back();
      vm.stack_in_use_ -= locals;
    }
  } leave{*this, locals};
  return run_body(f);
}

// ---- The loop

Value Interpreter::run_body(Frame& f) {
  const MethodBody& body = *f.body;
  const AbcFile& abc = *f.abc;
  const auto& code = body.code;
  // The values built for pushstring in load, shared rather than copied.
  const std::vector<Value>& strings = pool_strings_.at(&abc);
  CodeReader<DamagedCode> r{code, f.pc};
  // Two caps apply: this frame may exceed its declared max_stack by 16, and all frames together
  // may not pass max_stack values.
  auto push = [&](Value v) {
    if (f.stack.size() >= body.max_stack + 16 || ++stack_in_use_ > limits_.max_stack) {
      stop(fmt::format("The script used more than {} stack values", limits_.max_stack), RunLimit::Recursion);
    }
    f.stack.push_back(std::move(v));
  };
  auto pop = [&]() -> Value {
    if (f.stack.empty()) stop("The code of a method takes more values than its stack holds");
    --stack_in_use_;
    Value v = std::move(f.stack.back());
    f.stack.pop_back();
    return v;
  };
  auto top = [&]() -> Value& {
    if (f.stack.empty()) stop("The code of a method takes more values than its stack holds");
    return f.stack.back();
  };
  auto local = [&](std::uint32_t i) -> Value& {
    if (i >= f.locals.size()) stop("The code of a method uses a register it does not have");
    return f.locals[i];
  };
  auto multiname = [&](std::uint32_t i) -> const Multiname& {
    if (i >= abc.pool.multinames.size()) stop("The code of a method names a multiname out of range");
    return abc.pool.multinames[i];
  };
  // The name of a multiname operand, taking a run-time name (and namespace) from the stack.
  auto name_of = [&](std::uint32_t i) -> std::string {
    const Multiname& m = multiname(i);
    std::string n = m.runtime_name() ? to_string(pop()) : local_name(abc, i);
    if (m.runtime_namespace()) (void)pop();
    return n;
  };
  // A property's name where a Dictionary may take an object for it: the object itself, else the text.
  struct Key {
    Value object;
    std::string name;
  };
  auto key_of = [&](std::uint32_t i) -> Key {
    const Multiname& m = multiname(i);
    Key k;
    // An object used as a runtime name stays an object so that a Dictionary can key on it.
    if (m.runtime_name()) {
      Value v = pop();
      if (v.is_object()) k.object = std::move(v); else k.name = to_string(v);
    } else {
      k.name = local_name(abc, i);
    }
    if (m.runtime_namespace()) (void)pop();
    return k;
  };
  // The Dictionary entry a key names when `obj` is a Dictionary and the key an object; else the key
  // becomes its text.
  auto dictionary_key = [&](const Value& obj, Key& k) -> Object* {
    if (!k.object.is_object()) return nullptr;
    if (obj.is_object() && obj.as_object()->kind == Object::Kind::Dictionary) return obj.as_object();
    k.name = to_string(k.object);
    return nullptr;
  };
  // Arguments keep their push order: a stack of [f, this, 1, 2] with count 2 gives {1, 2} and
  // leaves [f, this].
  auto args_of = [&](std::uint32_t count) {
    if (count > f.stack.size()) stop("The code of a method takes more values than its stack holds");
    std::vector<Value> a(f.stack.end() - count, f.stack.end());
    f.stack.resize(f.stack.size() - count);
    stack_in_use_ -= count;
    return a;
  };
  // The offset counts from the end of the instruction's operands. A target of code.size() passes,
  // and the next read then stops through DamagedCode.
  auto branch = [&](bool taken, std::int32_t offset) {
    if (!taken) return;
    std::int64_t target = static_cast<std::int64_t>(f.pc) + offset;
    if (target < 0 || target > static_cast<std::int64_t>(code.size())) stop("A branch leaves the code of its method");
    f.pc = static_cast<std::size_t>(target);
  };
  auto truth = [&](const Value& v) { return coerce(v, SlotType::Boolean).as_boolean(); };
  // The bottom of the scope chain: the frame's own first scope, else the first scope it closes
  // over.
  auto scope_base = [&]() -> Value {
    if (!f.scopes.empty()) return f.scopes.front();
    if (f.outer && !f.outer->empty()) return f.outer->front();
    return Value::undefined();
  };
  // The scope a new function or class closes over: the outer scopes first, then this frame's,
  // innermost last.
  auto full_scope = [&]() {
    std::vector<Value> s = *f.outer;
    s.insert(s.end(), f.scopes.begin(), f.scopes.end());
    return s;
  };
  // Looks in the direct base's instance traits, which include what it inherits. nullptr sends
  // callers to a plain property lookup on the object.
  auto super_binding = [&](const std::string& name) -> const Binding* {
    if (f.owner == nullptr || f.owner->super == nullptr) {
      throw_error("ReferenceError", fmt::format("Property {} not found on the base class", name), 1069);
    }
    auto it = f.owner->super->instance.bindings.find(name);
    return it == f.owner->super->instance.bindings.end() ? nullptr : &it->second;
  };

  // The count at entry, registers included; a return resets to it, giving back whatever this frame
  // left on its stack.
  const std::size_t stack_base = stack_in_use_;
  for (;;) {
    // The clock is read once per 1024 instructions, while the instruction count and heap are
    // checked at every one.
    if ((++instructions_ & 1023) == 0) {
      if (clock_->monotonic_ms() - run_started_ms_ > static_cast<double>(limits_.max_duration.count())) {
        stop(fmt::format("The script ran longer than {} seconds", limits_.max_duration.count() / 1000.0), RunLimit::Time);
      }
    }
    if (instructions_ > limits_.max_instructions) instruction_limit_passed();
    check_heap();
    // The offset of the instruction being run: handler ranges, lookupswitch targets and the
    // recorded throw site all use it.
    std::size_t start = f.pc;
    try {
      std::uint8_t op = r.u8();
      switch (op) {
        case 0x01: case 0x02: case 0x09: case 0xF3: break;  // bkpt, nop, label, timestamp
        case 0xEF: r.u8(); r.u30(); r.u8(); r.u30(); break;  // debug
        case 0xF0: case 0xF1: case 0xF2: r.u30(); break;      // debugline, debugfile, bkptline
        // The popped value becomes the ScriptThrow caught below, so a handler in this very method
        // can catch it.
        case 0x03: throw ScriptThrow{pop()};
        case 0x04: {  // getsuper
          std::string n = name_of(r.u30());
          // The name is taken before the object because runtime name parts sit above it on the
          // stack.
          Value self = pop();
          const Binding* b = super_binding(n);
          push(b ? get_binding(self, *b, n) : get_property(self, n));
          break;
        }
        case 0x05: {  // setsuper
          Value v = pop();
          std::string n = name_of(r.u30());
          Value self = pop();
          const Binding* b = super_binding(n);
          if (b) set_binding(self, *b, v, false, n); else set_property(self, n, v);
          break;
        }
        case 0x06: r.u30(); break;  // dxns
        case 0x07: pop(); break;    // dxnslate
        case 0x08: local(r.u30()) = Value::undefined(); break;  // kill
        case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x15: case 0x16: case 0x17: case 0x18: {
          std::int32_t off = r.s24();
          Value b = pop(), a = pop();
          int lt;
          bool result = false;
          switch (op) {
            // less_than gives 1 for true, 0 for false and -1 when NaN makes the comparison
            // undefined. The negated forms branch on -1 and the plain ones do not: with a NaN
            // operand, ifnlt jumps and iflt falls through.
            case 0x0C: lt = less_than(a, b); result = lt != 1; break;   // ifnlt
            case 0x0D: lt = less_than(b, a); result = lt != 0; break;   // ifnle: !(a <= b)
            case 0x0E: lt = less_than(b, a); result = lt != 1; break;   // ifngt
            case 0x0F: lt = less_than(a, b); result = lt != 0; break;   // ifnge: !(a >= b)
            case 0x15: result = less_than(a, b) == 1; break;            // iflt
            case 0x16: result = less_than(b, a) == 0; break;            // ifle
            case 0x17: result = less_than(b, a) == 1; break;            // ifgt
            case 0x18: result = less_than(a, b) == 0; break;            // ifge
          }
          branch(result, off);
          break;
        }
        // Each branch reads its offset before popping its condition, so the operand is consumed
        // whether or not it branches.
        case 0x10: branch(true, r.s24()); break;
        case 0x11: { auto off = r.s24(); branch(truth(pop()), off); break; }
        case 0x12: { auto off = r.s24(); branch(!truth(pop()), off); break; }
        case 0x13: case 0x14: case 0x19: case 0x1A: {
          std::int32_t off = r.s24();
          Value b = pop(), a = pop();
          // The first two use loose equality and the last two strict; 0x13 and 0x19 branch on
          // equal, the others on unequal.
          bool eq = (op == 0x13 || op == 0x14) ? equals(a, b) : strict_equals(a, b);
          branch((op == 0x13 || op == 0x19) ? eq : !eq, off);
          break;
        }
        case 0x1B: {  // lookupswitch
          // Unlike other branches, these offsets count from the start of the instruction itself.
          std::int32_t def = r.s24();
          std::uint32_t count = r.u30();
          // Bounds the case table before it is allocated, since each case takes at least one byte
          // of code.
          if (count >= code.size()) stop("A lookupswitch has more cases than its code holds");
          std::vector<std::int32_t> cases(count + 1);
          for (auto& c : cases) c = r.s24();
          double index = to_number(pop());
          std::int32_t off = def;
          // Only a whole number from 0 to count picks a case: with count 2, index 1.0 takes
          // cases[1], while 3, 1.5 or NaN take the default.
          if (index >= 0 && index <= count && index == std::trunc(index)) off = cases[static_cast<std::size_t>(index)];
          std::int64_t target = static_cast<std::int64_t>(start) + off;
          if (target < 0 || target > static_cast<std::int64_t>(code.size())) stop("A branch leaves the code of its method");
          f.pc = static_cast<std::size_t>(target);
          break;
        }
        case 0x1C: case 0x30: {  // pushwith, pushscope
          Value v = pop();
          if (v.is_nullish()) throw_error("TypeError", "Cannot access a property or method of a null object reference.", 1009);
          // The scope stack may exceed its declared depth by 16 before the run stops.
          if (f.scopes.size() >= body.max_scope_depth + 16) stop("The scope stack of a method overflows");
          f.scopes.push_back(v);
          break;
        }
        case 0x1D:
          if (f.scopes.empty()) stop("The code of a method pops a scope it does not have");
          f.scopes.pop_back();
          break;
        case 0x1E: case 0x23: {  // nextname, nextvalue
          Value index = pop();
          Value obj = pop();
          double i = to_number(index);
          // Positions come from hasnext, starting at 1; anything outside 1 to 10^9, or a
          // non-object, gives undefined.
          bool in_range = obj.is_object() && i >= 1 && i <= 1e9;
          push(in_range ? enumerated(obj.as_object(), static_cast<std::size_t>(i), op == 0x23) : Value::undefined());
          break;
        }
        case 0x1F: {  // hasnext
          Value index = pop();
          Value obj = pop();
          double i = to_number(index);
          bool in_range = obj.is_object() && i >= 0 && i <= 1e9;
          push(Value::number(in_range ? static_cast<double>(next_enumerable(obj.as_object(), static_cast<std::size_t>(i))) : 0));
          break;
        }
        case 0x32: {  // hasnext2
          // Updates both registers in place; at the end the object register becomes null and the
          // index 0.
          std::uint32_t obj_reg = r.u30(), index_reg = r.u30();
          Value& obj = local(obj_reg);
          Value& index = local(index_reg);
          double i = to_number(index);
          std::size_t next = obj.is_object() && i >= 0 && i <= 1e9 ? next_enumerable(obj.as_object(), static_cast<std::size_t>(i)) : 0;
          index = Value::number(static_cast<double>(next));
          if (next == 0) obj = Value::null();
          push(Value::boolean(next != 0));
          break;
        }
        case 0x20: push(Value::null()); break;
        case 0x21: push(Value::undefined()); break;
        // The byte is sign-extended, so 0xFF pushes -1.
        case 0x24: push(Value::number(static_cast<std::int8_t>(r.u8()))); break;
        // The operand is cut to 16 bits and read signed, so 65535 pushes -1.
        case 0x25: push(Value::number(static_cast<std::int16_t>(r.u30()))); break;
        case 0x26: push(Value::boolean(true)); break;
        case 0x27: push(Value::boolean(false)); break;
        case 0x28: push(Value::number(NAN)); break;
        case 0x29: pop(); break;
        // The top value is copied, not moved.
        case 0x2A: push(Value(top())); break;
        case 0x2B: {
          Value b = pop(), a = pop();
          push(b);
          push(a);
          break;
        }
        case 0x2C: {
          std::uint32_t i = r.u30();
          if (i >= strings.size()) stop("The code of a method names a string out of range");
          push(strings[i]);
          break;
        }
        case 0x2D: {
          std::uint32_t i = r.u30();
          if (i >= abc.pool.ints.size()) stop("The code of a method names an integer out of range");
          push(Value::number(abc.pool.ints[i]));
          break;
        }
        case 0x2E: {
          std::uint32_t i = r.u30();
          if (i >= abc.pool.uints.size()) stop("The code of a method names an integer out of range");
          push(Value::number(abc.pool.uints[i]));
          break;
        }
        case 0x2F: {
          std::uint32_t i = r.u30();
          if (i >= abc.pool.doubles.size()) stop("The code of a method names a number out of range");
          push(Value::number(abc.pool.doubles[i]));
          break;
        }
        case 0x31: {
          std::uint32_t i = r.u30();
          if (i >= abc.pool.namespaces.size()) stop("The code of a method names a namespace out of range");
          // A namespace is pushed as its name string, as namespace constants are in default_value.
          push(Value::string(abc.string(abc.pool.namespaces[i].name)));
          break;
        }
        case 0x40: {  // newfunction
          std::uint32_t i = r.u30();
          if (i >= abc.methods.size()) stop("The code of a method names a method out of range");
          // The new function closes over a copy of the whole current scope chain.
          push(Value::object(new_function(abc, i, full_scope())));
          break;
        }
        // The stack holds the function, then the receiver, then the arguments.
        case 0x41: {  // call
          auto args = args_of(r.u30());
          Value self = pop();
          Value fn = pop();
          push(call(fn, self, args));
          break;
        }
        case 0x42: {  // construct
          auto args = args_of(r.u30());
          Value target = pop();
          push(construct(target, args));
          break;
        }
        case 0x43: case 0x44: {  // callmethod, callstatic: by dispatch id or method index
          std::uint32_t index = r.u30();
          auto args = args_of(r.u30());
          Value self = pop();
          // Calls by dispatch id stop the run; callstatic runs the method by index with this
          // frame's outer scope and owner.
          if (op == 0x43 || index >= abc.methods.size()) stop("The code of a method calls by dispatch id");
          push(execute(Method{&abc, index, nullptr}, self, args, *f.outer, f.owner));
          break;
        }
        case 0x45: case 0x4E: {  // callsuper, callsupervoid
          std::uint32_t mn = r.u30();
          auto args = args_of(r.u30());
          std::string n = name_of(mn);
          Value self = pop();
          const Binding* b = super_binding(n);
          // A base method is called directly on self; any other base binding, or none, is read and
          // then called.
          Value result = b && b->kind == Binding::Kind::Method ? call_method(self, *b, args)
                                                                : call(b ? get_binding(self, *b, n) : get_property(self, n), self, args);
          if (op == 0x45) push(result);
          break;
        }
        case 0x46: case 0x4C: case 0x4F: {  // callproperty, callproplex, callpropvoid
          std::uint32_t mn = r.u30();
          auto args = args_of(r.u30());
          std::string n = name_of(mn);
          Value self = pop();
          Value result = call_property(self, n, args, op == 0x4C);
          if (op != 0x4F) push(result);
          break;
        }
        // Clearing the operand stack and resetting the count gives back whatever this frame still
        // held.
        case 0x47: f.stack.clear(); stack_in_use_ = stack_base; return Value::undefined();
        case 0x48: {
          Value v = pop();
          f.stack.clear();
          stack_in_use_ = stack_base;
          return v;
        }
        case 0x49: {  // constructsuper
          auto args = args_of(r.u30());
          Value self = pop();
          // A script base runs its own instance initialiser on self. For a native base, construct
          // already made the object, so only a display object has its child slots filled.
          if (f.owner && f.owner->super && f.owner->super->abc) {
            ClassDef* s = f.owner->super;
            execute(s->init, self, args, s->class_object->scope, s);
          } else if (self.is_object() && self.as_object()->node != nullptr) {
            Display::fill_child_slots(*this, self.as_object());
          }
          break;
        }
        case 0x4A: {  // constructprop
          std::uint32_t mn = r.u30();
          auto args = args_of(r.u30());
          std::string n = name_of(mn);
          // The object sits below the name parts and arguments.
          Value obj = pop();
          push(construct(get_property(obj, n), args));
          break;
        }
        case 0x53: {  // applytype: Vector.<T>
          auto args = args_of(r.u30());
          Value base = pop();
          ClassDef* generic = vector_class(nullptr)->class_def;
          // Only the generic Vector class takes a parameter, and only one; a parameter that is not
          // a class gives the Vector for nullptr.
          bool is_vector = base.is_object() && base.as_object()->class_def == generic && args.size() == 1;
          if (!is_vector) throw_error("TypeError", "Only Vector takes a type parameter.", 1127);
          const Value& t = args[0];
          push(Value::object(vector_class(t.is_object() && t.as_object()->kind == Object::Kind::Class ? t.as_object()->class_def : nullptr)));
          break;
        }
        case 0x55: {  // newobject
          std::uint32_t count = r.u30();
          // Each entry takes a name and a value; a doubled count that overflows becomes
          // UINT32_MAX, so args_of stops the run. A later duplicate name overwrites an earlier
          // one.
          auto pairs = args_of(count * 2 < count ? UINT32_MAX : count * 2);
          Object* o = make(Object::Kind::Plain);
          for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) set_property(Value::object(o), to_string(pairs[i]), pairs[i + 1]);
          push(Value::object(o));
          break;
        }
        case 0x56: push(Value::object(make_array(args_of(r.u30())))); break;
        case 0x57: {  // newactivation
          // Activation traits are built once per method body and cached; each call still gets a
          // fresh activation object with no prototype.
          Traits*& t = traits_cache_[&body];
          if (t == nullptr) {
            traits_store_.push_back(std::make_unique<Traits>(build_traits(abc, body.traits, nullptr, nullptr)));
            t = traits_store_.back().get();
          }
          Object* a = make(Object::Kind::Activation);
          init_object(a, t);
          a->proto = nullptr;
          push(Value::object(a));
          break;
        }
        case 0x58: {  // newclass
          std::uint32_t i = r.u30();
          if (i >= abc.instances.size()) stop("The code of a method names a class out of range");
          Value base = pop();
          Object* b = base.is_object() && base.as_object()->kind == Object::Kind::Class ? base.as_object() : nullptr;
          push(Value::object(new_class(abc, i, b, full_scope())));
          break;
        }
        case 0x59: name_of(r.u30()); pop(); push(Value::undefined()); break;  // getdescendants: no XML
        case 0x5A: {  // newcatch
          std::uint32_t i = r.u30();
          if (i >= body.exceptions.size()) stop("The code of a method names an exception handler out of range");
          const ExceptionInfo& e = body.exceptions[i];
          // Each handler gets one cached traits; a named catch variable becomes slot 0, and a
          // handler with no name leaves them empty.
          Traits*& cached = traits_cache_[&e];
          if (cached == nullptr) {
            traits_store_.push_back(std::make_unique<Traits>());
            cached = traits_store_.back().get();
          }
          Traits& t = *cached;
          if (e.var_name != 0 && t.slot_defaults.empty()) {
            t.bindings[local_name(abc, e.var_name)] = Binding{.kind = Binding::Kind::Slot, .slot = 0};
            t.slot_defaults.push_back(Value::undefined());
            t.slot_types.push_back(SlotType::Any);
          }
          Object* c = make(Object::Kind::Activation);
          init_object(c, &t);
          c->proto = nullptr;
          push(Value::object(c));
          break;
        }
        case 0x5D: case 0x5E: {  // findpropstrict, findproperty
          std::string n = name_of(r.u30());
          push(find_property(f, n, op == 0x5D));
          break;
        }
        case 0x5F: {  // finddef
          std::string n = name_of(r.u30());
          bool found = false;
          (void)lookup_global(n, &found);
          push(find_property(f, n, true));
          break;
        }
        case 0x60: {  // getlex
          std::uint32_t mn = r.u30();
          // An out-of-range multiname is read as index 0; the lookup is strict, so an unknown name
          // raises a ReferenceError.
          std::string n = local_name(abc, mn < abc.pool.multinames.size() ? mn : 0);
          Value scope = find_property(f, n, true);
          push(get_property(scope, n));
          break;
        }
        case 0x61: case 0x68: {  // setproperty, initproperty
          Value v = pop();
          Key k = key_of(r.u30());
          Value obj = pop();
          // Only a Dictionary with an object key stores by identity; on any other object the key
          // becomes its text. initproperty passes init, which allows writes to constants.
          if (Object* d = dictionary_key(obj, k)) {
            if (Value* entry = dictionary_entry(d, k.object.as_object())) {
              *entry = std::move(v);
            } else {
              // The same compaction rule as set_prop: more than 64 places, fewer than half live;
              // deleted places hold an undefined key.
              if (d->keyed.size() > 64 && d->keyed_index.size() < d->keyed.size() / 2) {
                // Mostly places of deleted entries: close them up.
                std::erase_if(d->keyed, [](const auto& e) { return e.first.is_undefined(); });
                for (std::size_t i = 0; i < d->keyed.size(); ++i) d->keyed_index[d->keyed[i].first.as_object()] = i;
              }
              // A Dictionary may hold at most 2^20 places.
              if (d->keyed.size() >= (1u << 20)) stop("A Dictionary grew past a million keys");
              note_allocation(2 * sizeof(Value) + 32);
              d->keyed_index.emplace(k.object.as_object(), d->keyed.size());
              d->keyed.emplace_back(k.object, std::move(v));
            }
          } else {
            set_property(obj, k.name, v, op == 0x68);
          }
          break;
        }
        case 0x62: push(local(r.u30())); break;
        case 0x63: { Value v = pop(); local(r.u30()) = std::move(v); break; }
        case 0x64: push(scope_base()); break;
        // The index counts from the bottom of this frame's own scopes; the outer scopes cannot be
        // reached this way.
        case 0x65: {
          std::uint8_t i = r.u8();
          if (i >= f.scopes.size()) stop("The code of a method reads a scope it does not have");
          push(f.scopes[i]);
          break;
        }
        case 0x66: {
          Key k = key_of(r.u30());
          Value obj = pop();
          if (Object* d = dictionary_key(obj, k)) {
            Value* entry = dictionary_entry(d, k.object.as_object());
            push(entry ? *entry : Value::undefined());
          } else {
            push(get_property(obj, k.name));
          }
          break;
        }
        case 0x6A: {
          Key k = key_of(r.u30());
          Value obj = pop();
          const std::string& n = k.name;
          bool deleted = false;
          // For a Dictionary the result is true whether or not the key was present.
          if (Object* d = dictionary_key(obj, k)) {
            if (auto it = d->keyed_index.find(k.object.as_object()); it != d->keyed_index.end()) {
              d->keyed[it->second] = {Value::undefined(), Value::undefined()};
              d->keyed_index.erase(it);
            }
            if (d->keyed_index.empty()) d->keyed.clear();  // once no entry is left, the places of deleted ones go too
            deleted = true;
          } else if (obj.is_object()) {
            Object* o = obj.as_object();
            std::size_t idx;
            // An array element becomes undefined but the length stays, and the result is true even
            // past the end. On other objects only dynamic properties can be deleted, so a trait
            // binding gives false.
            if (o->kind == Object::Kind::Array && array_index(n, &idx)) {
              if (idx < o->elements.size()) o->elements[idx] = Value::undefined();
              deleted = true;
            } else {
              deleted = o->delete_prop(n);
            }
          }
          push(Value::boolean(deleted));
          break;
        }
        case 0x6C: case 0x6D: {  // getslot, setslot
          std::uint32_t slot = r.u30();
          Value v = op == 0x6D ? pop() : Value{};
          Value obj = pop();
          if (!obj.is_object()) throw_error("TypeError", "Cannot access a property or method of a null object reference.", 1009);
          Object* o = obj.as_object();
          // Slot numbers start at 1; 0 or one past the object's slots stops the run.
          if (slot == 0 || slot > o->slots.size()) stop("The code of a method names a slot its object does not have");
          if (op == 0x6C) {
            push(o->slots[slot - 1]);
          } else {
            SlotType t = o->traits && slot - 1 < o->traits->slot_types.size() ? o->traits->slot_types[slot - 1] : SlotType::Any;
            // setslot coerces to the slot's declared type, as set_binding does.
            o->slots[slot - 1] = coerce(v, t);
          }
          break;
        }
        case 0x6E: case 0x6F: {  // getglobalslot, setglobalslot
          std::uint32_t slot = r.u30();
          Value g = scope_base();
          Value v = op == 0x6F ? pop() : Value{};
          // Global slots live on the bottom scope; unlike setslot, setglobalslot stores without
          // coercion.
          if (!g.is_object() || slot == 0 || slot > g.as_object()->slots.size()) stop("A global slot is out of range");
          if (op == 0x6E) push(g.as_object()->slots[slot - 1]); else g.as_object()->slots[slot - 1] = v;
          break;
        }
        // 0x85 keeps null and undefined as null; 0x70 turns them into "null" and "undefined".
        case 0x70: case 0x85: { Value v = pop(); push(op == 0x85 && v.is_nullish() ? Value::null() : Value::string(to_string(v))); break; }
        case 0x73: case 0x83: { Value v = pop(); push(Value::number(to_int32(to_number(v)))); break; }
        case 0x74: case 0x88: { Value v = pop(); push(Value::number(to_uint32(to_number(v)))); break; }
        case 0x75: case 0x84: { Value v = pop(); push(Value::number(to_number(v))); break; }
        case 0x76: case 0x81: { Value v = pop(); push(Value::boolean(truth(v))); break; }
        // Checks the top without popping it.
        case 0x77: {
          if (top().is_nullish()) throw_error("TypeError", "Cannot access a property or method of a null object reference.", 1009);
          break;
        }
        case 0x78: case 0x82: case 0x89: break;  // checkfilter, coerce_a, coerce_o
        case 0x71: case 0x72: { Value v = pop(); push(Value::string(to_string(v))); break; }  // esc_xelem, esc_xattr
        // A primitive type converts the value; a class type checks it and raises a TypeError on
        // mismatch, while a class that does not resolve lets the value through.
        case 0x80: {  // coerce
          std::uint32_t mn = r.u30();
          if (mn >= abc.pool.multinames.size()) mn = 0;
          Value v = pop();
          SlotType t = slot_type(abc, mn);
          if (t != SlotType::Object) {
            push(coerce(v, t));
          } else if (v.is_nullish()) {
            push(Value::null());
          } else {
            ClassDef* c = resolve_class(abc, mn);
            if (c != nullptr && !is_instance(v, c)) {
              throw_error("TypeError",
                          fmt::format("Type Coercion failed: cannot convert {} to {}.", to_string(v), local_name(abc, mn)), 1034);
            }
            push(v);
          }
          break;
        }
        case 0x86: case 0xB2: {  // astype, istype
          std::uint32_t mn = r.u30();
          Value v = pop();
          // A type that does not resolve matches nothing, so istype gives false and astype null.
          ClassDef* c = resolve_class(abc, mn < abc.pool.multinames.size() ? mn : 0);
          bool is = is_instance(v, c);
          push(op == 0xB2 ? Value::boolean(is) : is ? v : Value::null());
          break;
        }
        case 0x87: case 0xB3: {  // astypelate, istypelate
          Value t = pop();
          Value v = pop();
          // The late forms take the class from the stack and raise a TypeError when it is not a
          // class.
          ClassDef* c = t.is_object() && t.as_object()->kind == Object::Kind::Class ? t.as_object()->class_def : nullptr;
          if (c == nullptr) throw_error("TypeError", "The right-hand side of is or as must be a class.", 1041);
          bool is = is_instance(v, c);
          push(op == 0xB3 ? Value::boolean(is) : is ? v : Value::null());
          break;
        }
        case 0xB1: {  // instanceof
          Value t = pop();
          Value v = pop();
          bool result = false;
          if (t.is_object()) {
            Value proto = get_property(t, "prototype");
            if (v.is_object() && proto.is_object()) {
              // The walk starts at v's prototype, so an object is not an instance of itself; a
              // primitive gives false.
              for (Object* p = v.as_object()->proto; p && !result; p = p->proto) result = p == proto.as_object();
            }
          }
          push(Value::boolean(result));
          break;
        }
        case 0xB4: {  // in
          Value obj = pop();
          Value name = pop();
          // An object key tests a Dictionary entry by identity; otherwise the name is converted to
          // text.
          if (name.is_object() && obj.is_object() && obj.as_object()->kind == Object::Kind::Dictionary) {
            push(Value::boolean(dictionary_entry(obj.as_object(), name.as_object()) != nullptr));
          } else {
            push(Value::boolean(has_property(obj, to_string(name))));
          }
          break;
        }
        case 0x90: { Value v = pop(); push(Value::number(-to_number(v))); break; }
        case 0x91: { Value v = pop(); push(Value::number(to_number(v) + 1)); break; }
        case 0x93: { Value v = pop(); push(Value::number(to_number(v) - 1)); break; }
        case 0x92: { Value& l = local(r.u30()); l = Value::number(to_number(l) + 1); break; }
        case 0x94: { Value& l = local(r.u30()); l = Value::number(to_number(l) - 1); break; }
        // The value is made an int first and the result wraps: 2147483647 plus 1 gives
        // -2147483648.
        case 0xC0: { Value v = pop(); push(Value::number(to_int32(static_cast<double>(to_int32(to_number(v))) + 1))); break; }
        case 0xC1: { Value v = pop(); push(Value::number(to_int32(static_cast<double>(to_int32(to_number(v))) - 1))); break; }
        case 0xC2: { Value& l = local(r.u30()); l = Value::number(to_int32(static_cast<double>(to_int32(to_number(l))) + 1)); break; }
        case 0xC3: { Value& l = local(r.u30()); l = Value::number(to_int32(static_cast<double>(to_int32(to_number(l))) - 1)); break; }
        case 0xC4: { Value v = pop(); push(Value::number(to_int32(-static_cast<double>(to_int32(to_number(v)))))); break; }
        case 0x95: { Value v = pop(); push(Value::string(type_of(v))); break; }
        case 0x96: { Value v = pop(); push(Value::boolean(!truth(v))); break; }
        case 0x97: { Value v = pop(); push(Value::number(~to_int32(to_number(v)))); break; }
        case 0xA0: { Value b = pop(), a = pop(); push(add(a, b)); break; }
        case 0xA1: case 0xA2: case 0xA3: case 0xA4: {
          Value b = pop(), a = pop();
          double x = to_number(a), y = to_number(b);
          // fmod keeps the sign of the dividend: -7 % 3 gives -1.
          push(Value::number(op == 0xA1 ? x - y : op == 0xA2 ? x * y : op == 0xA3 ? x / y : std::fmod(x, y)));
          break;
        }
        case 0xA5: case 0xA6: case 0xA7: case 0xA8: case 0xA9: case 0xAA: {
          Value b = pop(), a = pop();
          std::int32_t x = to_int32(to_number(a));
          // Only the low 5 bits of the shift count are used, so 1 << 33 gives 2; the unsigned
          // shift reads x as uint, so -1 >>> 0 gives 4294967295.
          std::uint32_t shift = to_uint32(to_number(b)) & 31;
          std::int32_t y = to_int32(to_number(b));
          double out = 0;
          switch (op) {
            case 0xA5: out = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << shift); break;
            case 0xA6: out = x >> shift; break;
            case 0xA7: out = static_cast<std::uint32_t>(x) >> shift; break;
            case 0xA8: out = x & y; break;
            case 0xA9: out = x | y; break;
            case 0xAA: out = x ^ y; break;
          }
          push(Value::number(out));
          break;
        }
        case 0xC5: case 0xC6: case 0xC7: {
          Value b = pop(), a = pop();
          double x = to_int32(to_number(a)), y = to_int32(to_number(b));
          // The int forms wrap their result to 32 bits: 2147483647 plus 1 gives -2147483648.
          push(Value::number(to_int32(op == 0xC5 ? x + y : op == 0xC6 ? x - y : x * y)));
          break;
        }
        case 0xAB: { Value b = pop(), a = pop(); push(Value::boolean(equals(a, b))); break; }
        case 0xAC: { Value b = pop(), a = pop(); push(Value::boolean(strict_equals(a, b))); break; }
        // A NaN comparison (-1) gives false for all four; <= and >= are built as the negation of
        // the reversed <, so NaN <= 1 is false.
        case 0xAD: { Value b = pop(), a = pop(); push(Value::boolean(less_than(a, b) == 1)); break; }
        case 0xAE: { Value b = pop(), a = pop(); push(Value::boolean(less_than(b, a) == 0)); break; }
        case 0xAF: { Value b = pop(), a = pop(); push(Value::boolean(less_than(b, a) == 1)); break; }
        case 0xB0: { Value b = pop(), a = pop(); push(Value::boolean(less_than(a, b) == 0)); break; }
        // The register number is the opcode's distance from 0xD0 (or 0xD4 for the stores).
        case 0xD0: case 0xD1: case 0xD2: case 0xD3: push(local(op - 0xD0u)); break;
        case 0xD4: case 0xD5: case 0xD6: case 0xD7: { Value v = pop(); local(op - 0xD4u) = std::move(v); break; }
        default:
          stop(fmt::format("The code of a method has the unknown instruction {:#04x}", op));
      }
    } catch (ScriptThrow& thrown) {
      // Throwing and unwinding cost far more than an instruction: each frame an error passes
      // through is charged as many instructions as take as long.
      charge(kThrowInstructions);
      // The innermost handler whose range holds the throwing instruction and whose type matches.
      const ExceptionInfo* handler = nullptr;
      for (const ExceptionInfo& e : body.exceptions) {
        // The range covers from up to but not including to, measured at the throwing instruction;
        // an error thrown inside a called method reaches this point through the call.
        if (start < e.from || start >= e.to) continue;
        if (e.type != 0) {
          ClassDef* c = resolve_class(abc, e.type);
          if (c == nullptr || !is_instance(thrown.value, c)) continue;
        }
        handler = &e;
        break;
      }
      if (handler == nullptr) {
        // Only the first frame without a handler records the site, so it names where the error
        // left script code uncaught; the error then goes on to the caller's frame.
        if (throw_site_.empty()) {
          // A method without a name is named by its index, as abc-dump lists it.
          const std::string& name = abc.string(abc.methods[body.method].name);
          throw_site_ = fmt::format("{} at {}", name.empty() ? fmt::format("method {}", body.method) : name, start);
        }
        throw;
      }
      // A catch empties the operand and scope stacks, pushes the thrown value and jumps to the
      // handler.
      throw_site_.clear();
      stack_in_use_ -= f.stack.size();
      f.stack.clear();
      f.scopes.clear();
      push(std::move(thrown.value));
      f.pc = handler->target;
    }
  }
}

// ---- Conversions and operators

std::string Interpreter::to_string_outside(const Value& v) {
  // For callers outside a run: an error or a run limit gives "[error]" instead of propagating.
  auto counted = count_strings();
  if (!running()) instructions_ = 0;  // a budget of its own, not what the last run left
  try {
    return to_string(v);
  } catch (const ScriptThrow&) {
    return "[error]";
  } catch (const ScriptStop&) {
    return "[error]";
  }
}

// A string is charged for its bytes; an object is converted with toString tried first.
std::string Interpreter::to_string(const Value& v) {
  switch (v.type()) {
    case Value::Type::Undefined: return "undefined";
    case Value::Type::Null: return "null";
    case Value::Type::Boolean: return v.as_boolean() ? "true" : "false";
    case Value::Type::Number: return number_to_string(v.as_number());
    case Value::Type::String:
      charge_bytes(v.as_string().size());
      return v.as_string();
    case Value::Type::Object: {
      Value p = to_primitive(v, true);
      if (p.is_object()) return "[object Object]";
      return to_string(p);
    }
  }
  return {};
}

// null gives 0, undefined NaN; an object tries valueOf first.
double Interpreter::to_number(const Value& v) {
  switch (v.type()) {
    case Value::Type::Undefined: return NAN;
    case Value::Type::Null: return 0;
    case Value::Type::Boolean: return v.as_boolean() ? 1 : 0;
    case Value::Type::Number: return v.as_number();
    case Value::Type::String: return number_from_string_ecmascript(v.as_string());
    case Value::Type::Object: {
      Value p = to_primitive(v, false);
      return p.is_object() ? NAN : to_number(p);
    }
  }
  return NAN;
}

// The first method that is a function and returns a non-object wins; otherwise a class gives
// "[class Name]", a function its fixed text and any other object "[object Name]".
Value Interpreter::to_primitive(const Value& value, bool prefer_string) {
  if (!value.is_object()) return value;
  // A copy: `value` may stand in storage that the methods called here change.
  const Value v = value;
  Object* o = v.as_object();
  if (o->kind == Object::Kind::Date) prefer_string = true;
  const char* order[2] = {prefer_string ? "toString" : "valueOf", prefer_string ? "valueOf" : "toString"};
  for (const char* name : order) {
    Value fn = get_property(v, name);
    if (fn.is_object() && (fn.as_object()->kind == Object::Kind::Function)) {
      Value r = call(fn, v, {});
      if (!r.is_object()) return r;
    }
  }
  if (o->kind == Object::Kind::Class) return Value::string("[class " + (o->class_def ? o->class_def->name : "") + "]");
  if (o->kind == Object::Kind::Function) return Value::string("function Function() {}");
  return Value::string(o->cls ? "[object " + o->cls->name + "]" : "[object Object]");
}

// Concatenates when either primitive is a string, otherwise adds numbers: 1 + "2" gives "12", 1 +
// true gives 2. The length is checked before the string is built.
Value Interpreter::add(const Value& a, const Value& b) {
  Value pa = to_primitive(a, false), pb = to_primitive(b, false);
  if (pa.is_string() || pb.is_string()) {
    std::string s = to_string(pa);
    std::string t = to_string(pb);
    if (s.size() + t.size() > limits_.max_string_length) {
      stop(fmt::format("A string grew past {} bytes", limits_.max_string_length), RunLimit::Heap);
    }
    charge_bytes(s.size() + t.size());
    return Value::string(s + t);
  }
  return Value::number(to_number(pa) + to_number(pb));
}

bool Interpreter::strict_equals(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::Undefined: case Value::Type::Null: return true;
    case Value::Type::Boolean: return a.as_boolean() == b.as_boolean();
    // NaN is unequal to itself here, as the comparison of doubles gives.
    case Value::Type::Number: return a.as_number() == b.as_number();
    case Value::Type::String:
      // Strings that share storage are equal at once; otherwise equal-length strings are charged
      // for the compare.
      if (a.shared_string().same(b.shared_string())) return true;
      if (a.as_string().size() == b.as_string().size()) charge_bytes(a.as_string().size());
      return a.as_string() == b.as_string();
    case Value::Type::Object: {
      Object *x = a.as_object(), *y = b.as_object();
      if (x == y) return true;
      // Two closures of one method on one object are the same function.
      return x->kind == Object::Kind::Function && y->kind == Object::Kind::Function && x->method.abc &&
             x->method.abc == y->method.abc && x->method.index == y->method.index && x->bound_this.is_object() &&
             strict_equals(x->bound_this, y->bound_this);
    }
  }
  return false;
}

// Values of one type compare strictly; null equals undefined; two different objects are unequal;
// an object meets a primitive through valueOf. Mixed primitives compare as numbers, so "1" == true
// and "" == 0 are both true.
bool Interpreter::equals(const Value& a, const Value& b) {
  if (a.type() == b.type()) return strict_equals(a, b);
  if (a.is_nullish() && b.is_nullish()) return true;
  if (a.is_nullish() || b.is_nullish()) return false;
  if (a.is_object() && b.is_object()) return false;
  if (a.is_object()) return equals(to_primitive(a, false), b);
  if (b.is_object()) return equals(a, to_primitive(b, false));
  return to_number(a) == to_number(b);
}

// Returns 1 for true, 0 for false and -1 when either side is NaN; two strings compare bytewise and
// are charged for the shorter one.
int Interpreter::less_than(const Value& a, const Value& b) {
  Value pa = to_primitive(a, false), pb = to_primitive(b, false);
  if (pa.is_string() && pb.is_string()) {
    charge_bytes(std::min(pa.as_string().size(), pb.as_string().size()));
    return pa.as_string() < pb.as_string() ? 1 : 0;
  }
  double x = to_number(pa), y = to_number(pb);
  if (std::isnan(x) || std::isnan(y)) return -1;
  return x < y ? 1 : 0;
}

std::string Interpreter::type_of(const Value& v) {
  switch (v.type()) {
    case Value::Type::Undefined: return "undefined";
    case Value::Type::Null: return "object";
    case Value::Type::Boolean: return "boolean";
    case Value::Type::Number: return "number";
    case Value::Type::String: return "string";
    case Value::Type::Object: return v.as_object()->kind == Object::Kind::Function ? "function" : "object";
  }
  return "object";
}

// ---- The heap

std::size_t Interpreter::object_bytes(const Object& o) {
  std::size_t bytes = kObjectBytes + (o.slots.size() + o.elements.size() + o.scope.size()) * sizeof(Value) +
                      (o.props.size() + o.keyed.size()) * 2 * sizeof(Value) +
                      o.frame_scripts.size() * (sizeof(Value) + 8);
  for (const auto& [name, value] : o.props) bytes += name.size();
  for (const auto& l : o.listeners) bytes += l.type.size() + 64;
  return bytes;
}

void Interpreter::mark(const Value& v) {
  if (v.is_object()) mark(v.as_object());
}

// Marked objects wait on gray_ instead of being traced recursively, so a long chain of objects
// does not deepen the native stack.
void Interpreter::mark(Object* o) {
  if (o == nullptr || o->marked) return;
  o->marked = true;
  gray_.push_back(o);
}

// The roots are the display tree, globals, natives, class objects and prototypes, slot defaults,
// broadcasters, pinned objects, timers, intervals and the frames in frames_.
void Interpreter::collect() {
  Display::mark_roots(*this);
  for (Object* g : globals_) mark(g);
  mark(natives_);
  mark(object_prototype_);
  for (const auto& c : classes_) {
    mark(c->class_object);
    mark(c->prototype);
    for (const Value& v : c->instance.slot_defaults) mark(v);
  }
  for (const auto& t : traits_store_) {
    for (const Value& v : t->slot_defaults) mark(v);
  }
  for (Object* o : broadcasters_) mark(o);
  for (Object* o : pinned_) mark(o);
  for (Object* o : timers_) mark(o);
  for (Object* o : intervals_) mark(o);
  for (Frame* f : frames_) {
    for (const Value& v : f->locals) mark(v);
    for (const Value& v : f->stack) mark(v);
    for (const Value& v : f->scopes) mark(v);
    if (f->outer) for (const Value& v : *f->outer) mark(v);
  }
  // Traces everything a marked object holds: prototype, slots, properties, elements, Dictionary
  // keys and values, captured scope, bound object, listeners and frame scripts.
  while (!gray_.empty()) {
    Object* o = gray_.back();
    gray_.pop_back();
    mark(o->proto);
    for (const Value& v : o->slots) mark(v);
    for (const auto& p : o->props) mark(p.second);
    for (const Value& v : o->elements) mark(v);
    for (const auto& [k, v] : o->keyed) {
      mark(k);
      mark(v);
    }
    for (const Value& v : o->scope) mark(v);
    mark(o->bound_this);
    for (const auto& l : o->listeners) mark(l.function);
    for (const auto& s : o->frame_scripts) mark(s.second);
    if (o->node != nullptr) Display::mark_relatives(*this, o);
  }
  // The recount starts from what never goes (traits and ClassDefs) and adds each survivor, whose
  // mark is cleared for the next collection.
  std::size_t bytes = permanent_bytes_;
  std::vector<Node*> unreached;
  std::erase_if(heap_, [&](const std::unique_ptr<Object>& o) {
    if (!o->marked) {
      // A swept object's node loses its script object and is handed to Display once the sweep is
      // done.
      if (o->node != nullptr) {
        o->node->set_script_object(nullptr);
        unreached.push_back(o->node);
      }
      return true;
    }
    o->marked = false;
    bytes += object_bytes(*o);
    return false;
  });
  heap_bytes_ = bytes;
  if (!unreached.empty()) Display::release(*this, unreached);
}

}  // namespace platform::swf::avm2
