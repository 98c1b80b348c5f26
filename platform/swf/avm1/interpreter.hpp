#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/swf/avm1/object.hpp"
#include "platform/swf/avm1/text_field.hpp"
#include "platform/swf/avm1/timers.hpp"
#include "platform/swf/avm1/vm.hpp"

namespace platform::swf::avm1 {

// One activation of an action list: a frame script at the top, or a function call.
struct Frame {
  std::span<const std::uint8_t> code;
  std::shared_ptr<const FunctionCode> function;  // keeps a function's body alive while it runs
  std::shared_ptr<const std::vector<std::string>> pool;
  std::vector<Value> registers;
  std::vector<Value> scope;  // outermost first: the timeline clip, enclosing activations, `with` objects
  // An open `with` or `try` block: [start, end) of the action list.
  struct Block {
    enum class Kind : std::uint8_t { With, Try, Catch };
    Block(Kind k, std::size_t s, std::size_t e, std::size_t scope) : kind(k), start(s), end(e), scope_size(scope) {}
    Kind kind;
    std::size_t start;
    std::size_t end;
    std::size_t scope_size;                 // the scope to return to
    std::size_t catch_size = 0;             // Try: the catch block that follows
    bool has_catch = false;
    bool catch_in_register = false;
    std::uint8_t catch_register = 0;
    std::string catch_name;
  };
  std::vector<Block> blocks;
  std::size_t pc = 0;
  Value self;                 // this
  Clip* target = nullptr;     // the clip frame actions address (SetTarget moves it)
  Clip* base = nullptr;       // the clip the frame started with
  Object* activation = nullptr;
  Object* callee = nullptr;
  Object* base_proto = nullptr;  // the prototype the running method was found on, for `super`
  std::size_t stack_base = 0;
};

class Interpreter {
 public:
  Interpreter(std::uint8_t version, std::shared_ptr<const DateClock> clock, Limits limits);

  // --- the VM's public operations
  std::expected<void, Error> run(std::span<const std::uint8_t> actions, Clip& root, Clip& target);
  std::expected<void, Error> call_handler(Clip& root, Clip& clip, std::string_view name);
  bool has_handler(Clip& clip, std::string_view name);
  void run_due_timers(Clip& root, const std::function<void(const Error&)>& stopped);
  std::expected<void, Error> construct_clip(Clip& root, Clip& clip, std::string_view symbol);
  bool running() const { return !frames_.empty(); }
  Value get_variable_at(Clip& root, Clip& scope, std::string_view path);
  void set_variable_at(Clip& root, Clip& scope, std::string_view path, const Value& v);
  void collect();  // between runs, or at a safe point of one
  // Conversions asked for between runs (they may call a script's toString or valueOf).
  std::string to_string_outside(const Value& v);
  double to_number_outside(const Value& v);

  // --- conversions
  std::string to_string(const Value& v);
  double to_number(const Value& v);
  bool to_boolean(const Value& v) const;
  enum class Hint { Number, String };
  Value to_primitive(const Value& v, Hint hint);
  Object* to_object(const Value& v);  // wraps primitives; nullptr for undefined and null
  std::string type_of(const Value& v);
  bool loose_equals(const Value& a, const Value& b);
  bool strict_equals(const Value& a, const Value& b) const;

  // --- objects and members, as builtins use them
  std::string key(std::string_view name) const;  // property key: folded to lower case below SWF 7
  Object* new_object() { return heap.make(Object::Kind::Plain, object_proto); }
  Object* new_array(std::vector<Value> elements = {});
  Object* new_native(NativeFunction fn, NativeFunction construct = nullptr);
  Value get_member(const Value& target, std::string_view name);
  void set_member(const Value& target, std::string_view name, const Value& v);
  bool delete_member(const Value& target, std::string_view name);
  static void define(Object* o, std::string_view key, const Value& v, std::uint8_t flags);
  void define_native(Object* o, std::string_view name, NativeFunction fn, NativeFunction construct = nullptr);
  struct NativeMethod {
    std::string_view name;
    NativeFunction fn;
  };
  void define_natives(Object* o, std::initializer_list<NativeMethod> methods);
  // A global constructor over `proto`: `name.prototype` and `proto.constructor` point at each other.
  Object* define_constructor(std::string_view name, NativeFunction call_fn, NativeFunction construct_fn, Object* proto);
  std::vector<std::string> enumerate(const Value& target);
  bool instance_of(const Value& v, const Value& constructor);
  // The object a value's members live on: an object itself, a clip's variables; else nullptr.
  Object* member_object(const Value& v);
  // addProperty: a getter (a function) and a setter (a function, or none for read-only).
  bool add_property(Object* o, std::string_view name, Object* getter, Object* setter);

  // Classes for library symbols (Object.registerClass), by linkage name.
  bool register_class(std::string_view symbol, const Value& constructor);
  // Gives a clip made from `symbol` its registered class: the class's prototype, then the
  // constructor run on the clip. Nothing when no class is registered.
  void construct_clip_now(Clip& clip, std::string_view symbol);

  // Calls a function value from native code (conversions, builtins). Not a function: undefined.
  Value call(const Value& fn, const Value& self, std::span<const Value> args);
  Value construct(const Value& constructor, std::span<const Value> args);

  // A string result, truncated and reported when it passes the limit.
  Value make_string(std::string s);
  bool string_too_long(std::size_t length);
  void note_allocation(std::size_t bytes) { heap.note_allocation(bytes); }
  // Notes `bytes` about to be made in one go (a copy, a new array, a value on the stack); false,
  // with the run stopped at the heap limit, when more than the whole limit has been made since
  // the last collection. Code that cannot collect (natives, one action) grows by at most that.
  bool allocate(std::size_t bytes);
  bool allocate_values(std::span<const Value> values);
  // Charges work that grows with its input (elements moved or compared, bytes scanned or made)
  // to the run's action budget, so that a run ends at its limit in bounded time whatever natives
  // it calls: one action for each element and for each `bytes_per_action` bytes. An action of
  // the interpreter costs about that much. False, with the run stopped, past the budget.
  static constexpr std::size_t bytes_per_action = 32;
  bool charge(std::uint64_t actions);
  bool charge_bytes(std::size_t bytes) { return charge(bytes / bytes_per_action); }
  void fail(std::string message, RunLimit limit = RunLimit::None);
  bool failed() const { return error_.has_value(); }

  double random();  // [0, 1)
  double now_ms() const { return clock_->now_ms(); }
  std::int32_t local_offset_minutes(double utc_ms) const { return clock_->local_offset_minutes(utc_ms); }

  // --- clips
  Clip* resolve_clip(const Value& v);                   // a clip value, or nullptr
  Value clip_value(Clip* clip) const;                   // a clip as a value
  std::string clip_path(Clip* clip) const;              // "_level0.a.b"
  Clip* resolve_target(std::string_view path, Clip* base);  // "/a/b", "_root.a", "../b", "a.b"
  // Where a frame's variable names and paths start: its target, or the root while a SetTarget
  // path names no clip.
  Clip* variable_base(const Frame& frame) const { return frame.target != nullptr ? frame.target : root_; }
  // The clip a GetProperty or SetProperty path names: "" is the target (none while it is unset);
  // other paths start from the target, or from the frame's own clip while it is unset.
  Clip* property_target(Frame& frame, std::string_view path) {
    if (path.empty()) return frame.target;
    return resolve_target(path, frame.target != nullptr ? frame.target : frame.base);
  }
  Object* clip_variables(Clip& clip);
  Clip* root() const { return root_; }
  Clip* current_target() const;
  // The CloneSprite and RemoveSprite actions.
  void clone_sprite(const Value& source, const Value& name, const Value& depth);
  void remove_sprite(const Value& target);

  Heap heap;
  std::uint8_t version;
  Limits limits;
  std::function<void(std::string_view)> trace_sink;
  std::uint64_t random_state = 0x9E3779B97F4A7C15ull;

  Object* global = nullptr;
  Object* object_proto = nullptr;
  Object* function_proto = nullptr;
  Object* array_proto = nullptr;
  Object* string_proto = nullptr;
  Object* number_proto = nullptr;
  Object* boolean_proto = nullptr;
  Object* date_proto = nullptr;
  Object* movieclip_proto = nullptr;
  Object* button_proto = nullptr;
  Object* textfield_proto = nullptr;
  Object* textformat_proto = nullptr;
  Object* stage = nullptr;
  // Stage.width and Stage.height, in pixels.
  void set_stage_size(double width, double height);

  // --- text fields
  TextFormat text_format_of(const Value& v);  // the set entries of a TextFormat object
  Value text_format_object(const TextFormat& format);

  Timers timers;

 private:
  friend struct Actions;

  void install_builtins();
  void install_date();
  void install_text_field();
  void install_clip_api();  // the movie-clip methods and Color
  void install_timers();

  // A run from outside the VM (an action list, a handler, a timer): set up, and the outcome.
  bool begin_run(Clip& root);  // false inside another run
  std::expected<void, Error> end_run();

  // Runs a frame until it returns or stops; the function's result.
  Value execute(Frame& frame);
  // Runs the action at frame.pc and moves pc on; false when the frame is done (end, Return, error).
  bool step(Frame& frame, Value& result);
  bool branch(Frame& frame, std::size_t next, std::int16_t offset);
  bool define_function(Frame& frame, std::span<const std::uint8_t> record, std::size_t next, bool v2);
  bool catch_thrown(Frame& frame);
  // Enters a `with` or `try` block; false, with the run failed, past the nesting limit.
  bool open_block(Frame& frame, Frame::Block block);
  void goto_frame2(Frame& frame, const Value& frame_value, bool play, std::uint16_t bias);
  std::vector<Value> pop_args(Frame& frame);
  std::size_t pop_count(Frame& frame, std::size_t per_item);
  Value call_function(Object* fn, const Value& self, std::span<const Value> args, Object* base_proto = nullptr);
  // `super` in the running method.
  Value make_super(Frame& frame);
  // A method by name with the prototype it was found on; `holder` is null when none was.
  Value get_method(const Value& object, std::string_view name, Object*& holder);
  // CallFunction: the function a name stands for, and the scope value it was found on.
  Value find_function(Frame& frame, std::string_view name, Value& owner);
  bool enter_call();
  void leave_call() { --call_depth_; }

  // --- variables through the scope chain
  Value get_variable(Frame& frame, std::string_view name);
  void set_variable(Frame& frame, std::string_view name, const Value& v);
  bool lookup_in_scope(const Value& scope, std::string_view name, Value& out);
  bool has_in_scope(const Value& scope, std::string_view name);
  Value& timeline_scope(Frame& frame);
  Value get_special(Frame& frame, std::string_view name, bool& found);
  bool split_var_path(std::string_view path, std::string_view& clip, std::string_view& var) const;

  // --- clip members
  bool clip_get(Clip& clip, std::string_view name, Value& out);
  void clip_set(Clip& clip, std::string_view name, const Value& v);
  // A text field's own properties; false for other names.
  bool field_get(Clip& clip, TextField& field, std::string_view name, Value& out);
  bool field_set(Clip& clip, TextField& field, std::string_view name, const Value& v);
  // Shows the value of the variable a field is bound to, so that what scripts read is current.
  void sync_field_variable(Clip& clip, TextField& field);
  // A frame with `clip` as `this`, scope and target, and no code yet.
  Frame frame_on(Clip& clip);
  // A variable by path as seen from `scope`, inside or outside a run.
  Value get_variable_in(Clip& scope, std::string_view path);
  void set_variable_in(Clip& scope, std::string_view path, const Value& v);
  Value clip_property(Clip& clip, int index);
  void set_clip_property(Clip& clip, int index, const Value& v);
  bool names_equal(std::string_view a, std::string_view b) const;

  // --- object members
  // The first slot named `k` on `o` or up its prototypes, and the object holding it; none: nulls.
  struct ChainSlot {
    Object* owner = nullptr;
    Slot* slot = nullptr;
  };
  static ChainSlot slot_in_chain(Object* o, const std::string& k);
  bool find_slot(Object* o, const std::string& k, Value& out);
  // What reading a slot gives: its value, or what its getter returns on `self` (`self_clip`).
  Value slot_value(const Slot& slot, const Value& self, Clip* self_clip = nullptr);
  // As find_slot, but a getter on the way runs on `self` (or on `self_clip` when given).
  bool read_slot(Object* o, const std::string& k, const Value& self, Value& out, Clip* self_clip = nullptr);
  // A named member of an object written as scripts write it: a setter on the object or its
  // prototypes runs on `self` (or `self_clip`), a read-only slot stays.
  void write_slot(Object* o, std::string_view name, const Value& v, const Value& self, Clip* self_clip = nullptr);
  Object* proto_of(const Value& v);

  // --- the stack
  void push(Value v);
  Value pop(Frame& frame);

  // --- execution limits and collection
  bool check_budget();
  void fail_heap();  // the heap limit's error, wherever it is found
  void maybe_collect();
  void mark_roots();
  void collect_now();
  void begin_outside_run();
  void end_outside_run();
  // Runs `body` on a frame of `scope` with `root` as the root, between runs only.
  template <class Body>
  void outside_frame(Clip& root, Clip& scope, Body&& body);

  std::shared_ptr<const DateClock> clock_;
  std::optional<Error> error_;
  std::optional<Value> thrown_;  // an exception on its way to a catch block
  std::vector<Value> stack_;
  std::vector<Frame*> frames_;
  Clip* root_ = nullptr;
  std::vector<std::pair<std::string, Object*>> classes_;  // registerClass: linkage name key, constructor
  bool any_accessor_ = false;  // addProperty has made a getter somewhere: writes look up the prototypes
  std::uint32_t call_depth_ = 0;
  std::uint32_t no_collect_ = 0;  // > 0 while native code holds values the roots do not show
  std::uint64_t actions_ = 0;
  std::uint64_t next_time_check_ = 0;  // actions_ at which the run's time is looked at next
  double run_started_ms_ = 0;
  double created_ms_ = 0;
  std::size_t live_bytes_ = 0;
};

}  // namespace platform::swf::avm1
