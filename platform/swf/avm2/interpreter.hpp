#pragma once
// The machine's insides: objects and their traits, classes, the heap, and the interpreter that
// runs method bodies.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/swf/script/convert.hpp"
#include "platform/swf/avm2/abc.hpp"
#include "platform/swf/avm2/node.hpp"
#include "platform/swf/avm2/value.hpp"
#include "platform/swf/avm2/vm.hpp"

namespace platform::swf::avm2 {

class Interpreter;
using NativeFn = Value (*)(Interpreter& vm, const Value& self, std::span<const Value> args);

// A map keyed by names that is searched with a string_view, without copying the name.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class T>
using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

// Something that can be called: a method of an ABC file or a native function.
struct Method {
  const AbcFile* abc = nullptr;
  std::uint32_t index = 0;
  NativeFn native = nullptr;
  explicit operator bool() const { return abc != nullptr || native != nullptr; }
};

// The declared type of a slot, for the coercion on assignment.
enum class SlotType : std::uint8_t { Any, Int, UInt, Number, Boolean, String, Object };

// What a name means on an object of a class: a slot, a method or an accessor pair.
struct Binding {
  enum class Kind : std::uint8_t { Slot, Const, Method, Accessor };
  Kind kind = Kind::Slot;
  std::uint32_t slot = 0;  // Slot, Const: index into Object::slots
  Method method{};         // Method
  Method getter{}, setter{};
  struct ClassDef* owner = nullptr;  // the class that declared it (for super)
};

// The names of one kind of object (instances of a class, a class's statics, a script's globals, an
// activation), inherited ones included, and the starting values of their slots.
struct Traits {
  NameMap<Binding> bindings;
  std::vector<Value> slot_defaults;
  std::vector<SlotType> slot_types;
};

struct ClassDef {
  std::string name;     // local name
  std::string package;  // "flash.utils", "" for the top level
  ClassDef* super = nullptr;
  const AbcFile* abc = nullptr;  // null for native classes
  std::uint32_t index = 0;
  bool is_interface = false;
  std::vector<ClassDef*> interfaces;
  Traits instance;
  Method init{};               // the instance initialiser
  NativeFn call = nullptr;     // what calling the class as a function does (a conversion); gets the class as `self`
  NativeFn construct = nullptr;  // native classes: makes the instance (no iinit then)
  struct Object* class_object = nullptr;
  struct Object* prototype = nullptr;
  // Vector.<T>: an array whose elements are coerced to T (the class, null for *) and start as T's
  // default.
  bool vector = false;
  SlotType element = SlotType::Any;
};

struct Object {
  enum class Kind : std::uint8_t { Plain, Array, Function, Class, Activation, Global, Error, Date, Dictionary };
  explicit Object(Kind k) : kind(k) {}

  Kind kind;
  ClassDef* cls = nullptr;         // the class of an instance
  const Traits* traits = nullptr;  // the named slots, methods and accessors it has
  Object* proto = nullptr;         // where dynamic names are looked up next
  std::vector<Value> slots;
  // Dynamic properties in the order they were made. A deleted one keeps its place, left out of
  // `prop_index`, so that a for-in loop that deletes goes on where it was.
  std::vector<std::pair<std::string, Value>> props;
  NameMap<std::size_t> prop_index;
  std::vector<Value> elements;  // Array
  // Dictionary: the values of object keys, by the key's identity, in the order they were made; a
  // deleted entry keeps its place with an undefined key, so that a for-in loop that deletes goes on
  // where it was.
  std::vector<std::pair<Value, Value>> keyed;
  std::unordered_map<const Object*, std::size_t> keyed_index;  // live keys' places in `keyed`

  // Function: the method, the scope chain it closes over, and the `this` of a method closure.
  Method method{};
  std::vector<Value> scope;
  Value bound_this{};
  ClassDef* method_owner = nullptr;  // for super inside a method
  ClassDef* class_def = nullptr;     // Class: the class it stands for; Global: none
  double number = 0;                 // Date: ms since the epoch
  int script = -1;                   // Global: its script, run on first use

  // EventDispatcher: the listeners by event type, in the order they were added.
  struct Listener {
    std::string type;
    Value function;
    double priority = 0;
  };
  std::vector<Listener> listeners;
  // Timer: the interval, the next firing on the monotonic clock, the count so far and the limit.
  double timer_delay = 0, timer_next = 0;
  double timer_count = 0, timer_repeat = 0;
  bool timer_running = false;
  // A display object: the player's node it stands for (null once the node is gone), and the
  // functions addFrameScript gave for frames of its timeline (0-based).
  Node* node = nullptr;
  std::vector<std::pair<std::uint32_t, Value>> frame_scripts;

  bool marked = false;

  const Value* find_prop(std::string_view name) const;
  void set_prop(std::string_view name, Value v);
  bool delete_prop(std::string_view name);
  bool prop_live(std::size_t i) const;  // props[i] is not a deleted one
};

// A value thrown by a script, travelling up through the interpreter.
struct ScriptThrow {
  Value value;
};
// A limit was passed or the code is damaged: the run stops and no script can catch it.
struct ScriptStop {
  std::string message;
  RunLimit limit = RunLimit::None;
};

class Interpreter {
 public:
  Interpreter(std::shared_ptr<const DateClock> clock, Limits limits);
  ~Interpreter();

  std::expected<void, Error> load(std::span<const std::uint8_t> abc);
  std::expected<Value, Error> construct_by_name(std::string_view name);
  void collect();
  std::size_t live_objects() const { return heap_.size(); }
  void set_trace_sink(std::function<void(std::string_view)> sink) { trace_ = std::move(sink); }

  // ---- used by the native library
  Object* make(Object::Kind kind, ClassDef* cls = nullptr);
  Object* make_array(std::vector<Value> elements);
  Object* make_native_function(NativeFn fn);
  [[noreturn]] void throw_error(std::string_view class_name, std::string message, int id = 0);
  [[noreturn]] void stop(std::string message, RunLimit limit = RunLimit::None);
  Value call(const Value& fn, const Value& self, std::span<const Value> args);
  Value construct(const Value& cls, std::span<const Value> args);
  // obj.name(args), calling a method of the object's class directly.
  Value call_property(const Value& self, std::string_view name, std::span<const Value> args, bool lex = false);
  Value call_method(const Value& self, const Binding& b, std::span<const Value> args);
  Value get_property(const Value& obj, std::string_view name);
  void set_property(const Value& obj, std::string_view name, const Value& v, bool init = false);
  std::string to_string(const Value& v);
  // Vm::to_string: a conversion the player asks for between runs.
  std::string to_string_outside(const Value& v);
  double to_number(const Value& v);
  Value to_primitive(const Value& v, bool prefer_string);
  std::string checked_string(std::string s);
  void trace(std::string_view text) {
    if (trace_) trace_(text);
  }
  const DateClock& clock() const { return *clock_; }
  ClassDef* native_class(std::string_view name);
  // The class Vector.<element> (element null for Vector.<*>), made on first use; and the value its
  // new elements start as.
  Object* vector_class(ClassDef* element);
  Value vector_default(const ClassDef* vector);
  // An element written to a Vector at `index`: past its end it is a RangeError; the value is coerced.
  Value vector_element(Object* vector, std::size_t index, const Value& v);
  // Counts `bytes` the script made against the heap limit; past it the run stops.
  void note_allocation(std::size_t bytes);
  // Charges work a native does in proportion to its input (elements moved or compared, bytes copied
  // or scanned) to the run's instruction budget; past it the run stops.
  void charge(std::uint64_t instructions) {
    instructions_ += instructions;
    if (instructions_ > limits_.max_instructions) instruction_limit_passed();
  }
  void charge_bytes(std::size_t bytes) { charge(bytes / kBytesPerInstruction); }
  void charge_elements(std::size_t elements) { charge(elements); }
  // Bytes of string work that cost about one instruction: copying, comparing or scanning them, or
  // turning them from UTF-8 to UTF-16 and back, takes about as long as running one instruction does.
  static constexpr std::size_t kBytesPerInstruction = 16;
  double random();

 private:
  struct Frame;
  friend struct Library;
  friend struct Events;
  friend struct DateLibrary;
  friend struct Display;
  friend struct ArrayLibrary;
  friend struct StringLibrary;

 public:
  // Events: a dispatch to one target, a broadcast to every listener of a frame event
  // ("enterFrame", "exitFrame"), and the timers that are due.
  void dispatch(Object* target, const Value& event);
  void broadcast(std::string_view type);
  void run_timers();
  Value make_event(std::string_view class_name, std::string_view type);
  void note_listener(Object* target, std::string_view type);
  void start_timer(Object* timer);
  std::expected<void, Error> run_guarded(const std::function<void()>& body);
  // "Uncaught exception: TypeError: ... (in Main/init at 12)": the error that stopped a run, the
  // method it left and the offset of the instruction there.
  Error uncaught(const ScriptThrow& t);

  // The player's display list, for the display classes.
  void set_display_host(DisplayHost* host) { host_ = host; }
  DisplayHost* display_host() const { return host_; }
  std::expected<void, Error> construct_on_node(Node& node, std::string_view class_name);
  // Dispatches an event to the node's script object (and those below it) if they listen for it.
  void dispatch_display_event(Node& node, std::string_view type, bool descendants);
  bool running() const { return depth_ > 0; }

 private:
  std::vector<Object*> broadcasters_;  // dispatchers listening for frame events
  std::vector<Object*> timers_;        // running timers
  std::string throw_site_;             // the method an uncaught error left, named for the message
  std::vector<Object*> intervals_;     // setTimeout and setInterval calls not yet done or cleared
  std::unordered_map<const ClassDef*, ClassDef*> vectors_;  // Vector.<T> by T
  double next_interval_id_ = 1;
  std::vector<Object*> pinned_;        // objects made for the player (the document class's instance)

  void register_natives();
  ClassDef* define_native(std::string name, ClassDef* super, NativeFn construct, NativeFn call);
  // The class object of a built-in class and a prototype for it inheriting from `prototype_parent`;
  // with none, the class takes the root prototype as its own (the Object class).
  void add_class_object(ClassDef* c, Object* prototype_parent);
  void add_method(ClassDef* c, std::string name, NativeFn fn, bool is_static = false);
  void add_getter(ClassDef* c, std::string name, NativeFn get, NativeFn set = nullptr, bool is_static = false);
  void add_constant(ClassDef* c, std::string name, Value v);
  void add_global_function(std::string name, NativeFn fn);

  Value execute(const Method& m, const Value& self, std::span<const Value> args, const std::vector<Value>& outer,
                ClassDef* owner);
  Value run_body(Frame& f);

  // Names
  std::string local_name(const AbcFile& abc, std::uint32_t multiname) const;
  Traits build_traits(const AbcFile& abc, const std::vector<Trait>& traits, const Traits* base, ClassDef* owner);
  Value default_value(const AbcFile& abc, const Constant& c, SlotType type);
  SlotType slot_type(const AbcFile& abc, std::uint32_t type_name);
  Value coerce(const Value& v, SlotType type);
  Object* new_class(const AbcFile& abc, std::uint32_t index, Object* base, const std::vector<Value>& scope);
  Object* new_function(const AbcFile& abc, std::uint32_t method, std::vector<Value> scope);
  void init_object(Object* o, const Traits* traits);

  bool has_property(const Value& obj, std::string_view name);
  // For-in: the position after `index` of the next name the loop visits (from 1), or 0 at the end;
  // and the name or value at a position.
  std::size_t next_enumerable(Object* o, std::size_t index);
  Value enumerated(Object* o, std::size_t position, bool value);
  Value* dictionary_entry(Object* dictionary, Object* key);
  Value find_property(Frame& f, std::string_view name, bool strict);
  Value lookup_global(std::string_view name, bool* found);
  void ensure_script(Object* global);
  Value get_binding(const Value& self, const Binding& b, std::string_view name);
  void set_binding(const Value& self, const Binding& b, const Value& v, bool init, std::string_view name);
  const Traits* traits_of(const Value& v);
  bool is_instance(const Value& v, ClassDef* cls);
  ClassDef* class_of_value(const Value& v);
  ClassDef* resolve_class(const AbcFile& abc, std::uint32_t multiname);

  bool equals(const Value& a, const Value& b);
  bool strict_equals(const Value& a, const Value& b);
  // -1: undefined (NaN), 0 false, 1 true: a < b
  int less_than(const Value& a, const Value& b);
  Value add(const Value& a, const Value& b);
  std::string type_of(const Value& v);

  void mark(const Value& v);
  void mark(Object* o);
  // The bytes an object holds besides its strings, as the collector counts them.
  static std::size_t object_bytes(const Object& o);
  // The limits a run passed: each stops the run with its own message.
  [[noreturn]] void instruction_limit_passed();
  [[noreturn]] void heap_limit_passed();
  void check_heap() {
    if (heap_bytes_ + strings_->bytes() > limits_.max_heap_bytes) heap_limit_passed();
  }
  // Strings made while the scope lives count against this machine's heap.
  StringAccount::Scope count_strings() { return StringAccount::Scope(strings_); }

  std::shared_ptr<const DateClock> clock_;
  Limits limits_;
  std::function<void(std::string_view)> trace_;
  std::vector<std::unique_ptr<AbcFile>> files_;
  std::unordered_map<const AbcFile*, std::vector<Value>> pool_strings_;
  std::vector<std::unique_ptr<ClassDef>> classes_;
  std::vector<std::unique_ptr<Traits>> traits_store_;
  std::unordered_map<const void*, Traits*> traits_cache_;  // activation and catch scopes by body / handler
  std::vector<std::unique_ptr<Object>> heap_;
  std::vector<Object*> globals_;                      // one per script, in load order
  Object* natives_ = nullptr;                         // the native library's names
  NameMap<ClassDef*> native_classes_;
  std::vector<Frame*> frames_;
  std::vector<Object*> gray_;
  std::size_t heap_bytes_ = 0;       // objects and what they hold besides strings
  std::size_t permanent_bytes_ = 0;  // classes and traits, which live as long as the machine
  StringAccount* strings_ = StringAccount::open();
  std::size_t stack_in_use_ = 0;
  std::uint64_t instructions_ = 0;
  double run_started_ms_ = 0;
  int depth_ = 0;
  std::uint64_t random_state_ = 0x9e3779b97f4a7c15ull;
  Object* object_prototype_ = nullptr;
  DisplayHost* host_ = nullptr;
  Node* pending_node_ = nullptr;  // the node the display object under construction stands for
};

// flash.display, flash.text and flash.net on the player's display list (display.cpp, text.cpp,
// net.cpp), and what the collector and property lookup ask of display objects.
struct Display {
  static void install(Interpreter& vm);
  // Keeps the script objects of what is on the display list.
  static void mark_roots(Interpreter& vm);
  // Keeps the script objects of the nodes around a live one's node: its ancestors and descendants.
  static void mark_relatives(Interpreter& vm, Object* o);
  // Nodes whose script objects the collector freed: those off the list go back to the player.
  static void release(Interpreter& vm, const std::vector<Node*>& nodes);
  // A child of a display object by instance name, as a property of its parent; null when none.
  static Object* child(Interpreter& vm, Object* parent, std::string_view name);
  // At super() in the constructor of a display class: its declared instance-name slots take the
  // children of that name.
  static void fill_child_slots(Interpreter& vm, Object* o);
  // The script object for a node, made (and its class constructed) on first use.
  static Value object_for(Interpreter& vm, Node* node);
  // Constructs class `cls` on `node`, which the new object stands for.
  static Value construct_on(Interpreter& vm, Node* node, const Value& cls);
  // Dispatches an event to the stage's listeners.
  static void dispatch_stage(Interpreter& vm, std::string_view type);
  // For the native constructors: ties `o` to the node waiting for its object, else to a new node of
  // `kind` when there is a player.
  static void attach_node(Interpreter& vm, Object* o, NodeKind kind, std::string_view class_name);
  static ClassDef* native_class_of(Interpreter& vm, NodeKind kind);
  // flash.text (TextField, TextFormat and their constants; text.cpp) and flash.net (URLRequest,
  // URLLoader, Loader, whose loads fail quietly; net.cpp).
  static void install_text(Interpreter& vm);
  // flash.geom: ColorTransform, Transform (a display object's colour), Point, Rectangle, Matrix (geom.cpp).
  static void install_geom(Interpreter& vm);
  static void install_net(Interpreter& vm);
};

// Adds flash.events and flash.utils.Timer to the native library.
void install_events(Interpreter& vm);
// Adds Date to the native library.
void install_date(Interpreter& vm);
// Adds Array's sorting and the methods that call a function for each element.
void install_array(Interpreter& vm);
// Adds String.
void install_string(Interpreter& vm);

// ECMAScript conversions; those both machines share come from the script library.
using script::number_from_string_ecmascript;
using script::to_int32;
using script::to_uint32;
// Strings are UTF-8; scripts count them in UTF-16 units. Bytes that are not UTF-8 read as U+FFFD.
std::u16string utf16(std::string_view s);
std::string utf8(std::u16string_view s);
std::string number_to_string(double d);
// Number.toFixed: `digits` (0 to 20) after the point, from the exact value, a tie to even.
std::string to_fixed(double x, int digits);
// Math.round: to the nearest integer, a tie up; -0 and (-0.5, 0) give -0.
double round_half_up(double x);

}  // namespace platform::swf::avm2
