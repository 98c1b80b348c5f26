/*
 * Runs AVM1 action lists for clips. run, call_handler and construct_clip start a run (begin_run
 * resets the counters and records the root), build a Frame and pass it to execute, which calls
 * step until the list ends, returns or fails; end_run then turns an uncaught throw or the kept
 * failure into the returned Error. step decodes one action, charges it against the action, time
 * and heap budgets, and works on one shared operand stack, of which each frame sees only the part
 * above its stack_base. Script calls go through call_function, which builds a nested Frame with an
 * activation object and registers and reenters execute. frames_ lists the live frames so
 * mark_roots can find every value a collection must keep, and the first failure, kept in error_,
 * makes step, charge and call_function stop.
 */
#include "platform/swf/avm1/interpreter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/swf/avm1/convert.hpp"
#include "platform/swf/avm1/reader.hpp"

namespace platform::swf::avm1 {
namespace {


// Action codes of the format.
enum Op : std::uint8_t {
  // Codes of 0x80 and above carry a record: a 16-bit little-endian length and that many bytes,
  // which step reads and charges before the switch.
  End = 0x00, NextFrame = 0x04, PrevFrame = 0x05, Play = 0x06, Stop = 0x07, ToggleQuality = 0x08,
  StopSounds = 0x09, Add = 0x0A, Subtract = 0x0B, Multiply = 0x0C, Divide = 0x0D, Equals = 0x0E,
  Less = 0x0F, And = 0x10, Or = 0x11, Not = 0x12, StringEquals = 0x13, StringLength = 0x14,
  StringExtract = 0x15, Pop = 0x17, ToInteger = 0x18, GetVariable = 0x1C, SetVariable = 0x1D,
  SetTarget2 = 0x20, StringAdd = 0x21, GetProperty = 0x22, SetProperty = 0x23, CloneSprite = 0x24,
  RemoveSprite = 0x25, Trace = 0x26, StartDrag = 0x27, EndDrag = 0x28, StringLess = 0x29, Throw = 0x2A,
  CastOp = 0x2B, ImplementsOp = 0x2C, RandomNumber = 0x30, MBStringLength = 0x31, CharToAscii = 0x32,
  AsciiToChar = 0x33, GetTime = 0x34, MBStringExtract = 0x35, MBCharToAscii = 0x36, MBAsciiToChar = 0x37,
  Delete = 0x3A, Delete2 = 0x3B, DefineLocal = 0x3C, CallFunction = 0x3D, Return = 0x3E, Modulo = 0x3F,
  NewObject = 0x40, DefineLocal2 = 0x41, InitArray = 0x42, InitObject = 0x43, TypeOf = 0x44,
  TargetPath = 0x45, Enumerate = 0x46, Add2 = 0x47, Less2 = 0x48, Equals2 = 0x49, ToNumber = 0x4A,
  ToString = 0x4B, PushDuplicate = 0x4C, StackSwap = 0x4D, GetMember = 0x4E, SetMember = 0x4F,
  Increment = 0x50, Decrement = 0x51, CallMethod = 0x52, NewMethod = 0x53, InstanceOf = 0x54,
  Enumerate2 = 0x55, BitAnd = 0x60, BitOr = 0x61, BitXor = 0x62, BitLShift = 0x63, BitRShift = 0x64,
  BitURShift = 0x65, StrictEquals = 0x66, Greater = 0x67, StringGreater = 0x68, Extends = 0x69,
  GotoFrame = 0x81, GetURL = 0x83, StoreRegister = 0x87, ConstantPool = 0x88, WaitForFrame = 0x8A,
  SetTarget = 0x8B, GoToLabel = 0x8C, WaitForFrame2 = 0x8D, DefineFunction2 = 0x8E, Try = 0x8F,
  With = 0x94, Push = 0x96, Jump = 0x99, GetURL2 = 0x9A, DefineFunction = 0x9B, If = 0x9D, Call = 0x9E,
  GotoFrame2 = 0x9F,
};

// Object.registerClass keeps at most this many classes.
constexpr std::size_t max_classes = 65536;

// The `super` object a value is, or nullptr.
Object* super_of(const Value& v) {
  // Only objects of Kind::Super count; clips, strings and other objects give nullptr, so callers
  // can test the result directly.
  return v.is_object() && v.as_object()->kind == Object::Kind::Super ? v.as_object() : nullptr;
}

// DefineFunction2 flags.
constexpr std::uint16_t preload_this = 1 << 0, preload_arguments = 1 << 2,
                        suppress_arguments = 1 << 3, preload_super = 1 << 4, preload_root = 1 << 6,
                        preload_parent = 1 << 7, preload_global = 1 << 8;

}  // namespace

Interpreter::Interpreter(std::uint8_t v, std::shared_ptr<const DateClock> clock, Limits l)
    : version(v), limits(l), clock_(std::move(clock)) {
  // GetTime measures from this point, so that action reports milliseconds since this interpreter
  // was made, not since the current run began.
  created_ms_ = clock_->monotonic_ms();
  install_builtins();
}

void Interpreter::fail(std::string message, RunLimit limit) {
  // Only the first failure is kept: later calls, often made while code unwinds after it, leave the
  // message and its limit kind unchanged.
  if (!error_) error_ = Error{"script stopped: " + std::move(message), limit};
}

bool Interpreter::enter_call() {
  // Each true return must be matched by one leave_call; on false the depth is unchanged and the
  // run has failed with RunLimit::Recursion.
  if (call_depth_ >= limits.max_call_depth) {
    fail(fmt::format("calls nested deeper than {}", limits.max_call_depth), RunLimit::Recursion);
    return false;
  }
  ++call_depth_;
  return true;
}

// --- the operand stack

void Interpreter::push(Value v) {
  // When the stack is full the value is dropped and the run fails, so callers need not check; step
  // sees failed() once the action ends.
  if (stack_.size() >= limits.max_stack) {
    fail(fmt::format("more than {} values on the stack", limits.max_stack), RunLimit::Recursion);
    return;
  }
  // Only strings and clip values are charged to the heap here; other values are pushed without
  // touching the heap budget.
  if ((v.is_string() || v.is_clip()) && !allocate(Heap::value_bytes(v))) return;
  stack_.push_back(std::move(v));
}

Value Interpreter::pop(Frame& frame) {
  // A frame cannot pop below its stack_base: an empty frame stack yields undefined instead of
  // taking a caller's value.
  if (stack_.size() <= frame.stack_base) return {};
  Value v = std::move(stack_.back());
  stack_.pop_back();
  // Whatever the action does with a string, it reads or copies it once at least.
  if (v.is_string()) charge_bytes(v.as_string().size());
  return v;
}

std::size_t Interpreter::pop_count(Frame& frame, std::size_t per_item) {
  const double n = to_number(pop(frame));
  // The count is capped to what the frame holds. Example: with 5 values left above the base and
  // per_item 2, available is 2, so a count of 7 gives 2 and 1.9 gives 1.
  const std::size_t available = (stack_.size() - frame.stack_base) / per_item;
  // The negated test also catches NaN, so NaN, 0 and -3 all give 0.
  if (!(n > 0)) return 0;
  const std::size_t count = n >= static_cast<double>(available) ? available : static_cast<std::size_t>(n);
  // The count is charged as actions, so a large count costs the work it causes.
  charge(count);
  return count;
}

std::vector<Value> Interpreter::pop_args(Frame& frame) {
  const std::size_t n = pop_count(frame, 1);
  std::vector<Value> args;
  args.reserve(n);
  // args[0] is the value that was on top of the stack just below the count.
  for (std::size_t i = 0; i < n; ++i) args.push_back(pop(frame));
  return args;
}

// --- limits and collection

bool Interpreter::charge(std::uint64_t actions) {
  // Once the run has failed, each charge returns false without counting, so a caller's loop stops
  // at its next check.
  if (failed()) return false;
  actions_ += actions;
  // Reaching max_actions exactly still succeeds; only passing it fails.
  if (actions_ > limits.max_actions) {
    fail(fmt::format("it ran more than {} actions", limits.max_actions), RunLimit::Instructions);
    return false;
  }
  return true;
}

bool Interpreter::check_budget() {
  if (!charge(1)) return false;
  // The clock is read once per 1024 actions; next_time_check_ starts at 0, so the first action of
  // a run reads it. Example: a run begun at 1000 ms with a 500 ms limit fails at the first check
  // where the clock passes 1500.
  if (actions_ >= next_time_check_) {
    next_time_check_ = actions_ + 1024;
    if (clock_->monotonic_ms() - run_started_ms_ > static_cast<double>(limits.max_duration.count())) {
      fail(fmt::format("it ran longer than the execution limit of {} ms", limits.max_duration.count()), RunLimit::Time);
      return false;
    }
  }
  return true;
}

void Interpreter::fail_heap() { fail(fmt::format("it used more than {} bytes", limits.max_heap_bytes), RunLimit::Heap); }

bool Interpreter::allocate(std::size_t bytes) {
  // Compares the bytes allocated since the last sweep, not the live bytes, with max_heap_bytes;
  // the bytes stay counted even when this fails.
  note_allocation(bytes);
  if (heap.allocated_since_sweep <= limits.max_heap_bytes) return true;
  fail_heap();
  return false;
}

bool Interpreter::allocate_values(std::span<const Value> values) {
  std::size_t bytes = 0;
  // The sizes are summed first so the whole list is charged, and can fail, as one allocation.
  for (const Value& v : values) bytes += Heap::value_bytes(v);
  return allocate(bytes);
}

void Interpreter::mark_roots() {
  // A value held only in a native local is not found from these roots, which is why no_collect_
  // blocks collection while native code runs.
  heap.mark(global);
  // Scripts may delete or replace the globals these hang from; the VM still gives them out.
  for (Object* o : {object_proto, function_proto, array_proto, string_proto, number_proto, boolean_proto,
                    date_proto, movieclip_proto, button_proto, textfield_proto, textformat_proto, stage})
    heap.mark(o);
  for (const Value& v : stack_) heap.mark(v);
  for (const Frame* f : frames_) {
    for (const Value& v : f->registers) heap.mark(v);
    for (const Value& v : f->scope) heap.mark(v);
    heap.mark(f->self);
    heap.mark(f->activation);
    heap.mark(f->callee);
    heap.mark(f->base_proto);
  }
  for (const auto& [symbol, constructor] : classes_) heap.mark(constructor);
  if (thrown_) heap.mark(*thrown_);
  auto mark_timer = [this](const Timer& t) {
    heap.mark(t.target);
    for (const Value& v : t.args) heap.mark(v);
  };
  timers.for_each(mark_timer);
  // The running timer is marked here as well as those for_each visits, since its target and
  // arguments are still in use.
  if (timers.running) mark_timer(*timers.running);
}

void Interpreter::maybe_collect() {
  // Collection starts once allocation since the last sweep reaches the larger of 4 MiB and the
  // previous live size, capped just over half the heap limit. Example: live 10 MiB with a 64 MiB
  // limit gives 10 MiB; a 4 MiB limit gives 2 MiB plus one byte.
  const std::size_t threshold = std::min<std::size_t>(std::max<std::size_t>(4u << 20, live_bytes_), limits.max_heap_bytes / 2 + 1);
  if (heap.allocated_since_sweep < threshold) return;
  if (no_collect_ > 0) {
    // Native code holds values the roots do not show; collecting now could free them. Allow the
    // whole budget before giving up.
    if (heap.allocated_since_sweep > limits.max_heap_bytes) fail_heap();
    return;
  }
  collect_now();
  // live_bytes_ is what survived; if that alone passes the limit, collecting cannot help and the
  // run fails.
  if (live_bytes_ > limits.max_heap_bytes) fail_heap();
}

void Interpreter::collect() {
  // Collects only between runs, with no frame live and no outside conversion in progress;
  // otherwise it does nothing.
  if (frames_.empty() && no_collect_ == 0) collect_now();
}

void Interpreter::begin_outside_run() {
  // Gives a host conversion outside any run a fresh error state and action and time budget, and
  // blocks collection until end_outside_run, which must follow.
  error_.reset();
  actions_ = 0;
  next_time_check_ = 0;
  run_started_ms_ = clock_->monotonic_ms();
  ++no_collect_;
}

void Interpreter::end_outside_run() {
  --no_collect_;
  // Any failure or exception the conversion caused is dropped; the host gets only the converted
  // value.
  error_.reset();
  thrown_.reset();
}

std::string Interpreter::to_string_outside(const Value& v) {
  // Inside a run the budgets and error must not be reset, so only a value that already is a string
  // comes back; anything else gives an empty string unconverted.
  if (!frames_.empty()) return v.is_string() ? v.as_string() : std::string();
  begin_outside_run();
  std::string s = to_string(v);
  end_outside_run();
  return s;
}

double Interpreter::to_number_outside(const Value& v) {
  // Likewise inside a run only a number comes back as is; any other value gives 0.
  if (!frames_.empty()) return v.is_number() ? v.as_number() : 0;
  begin_outside_run();
  const double d = to_number(v);
  end_outside_run();
  return d;
}

void Interpreter::collect_now() {
  // live is the swept heap plus what the VM holds outside it: stack, register and scope vectors by
  // capacity, each value's bytes beyond its slot, and the timers. Example: a stack of capacity 8
  // with one string adds 8 slots plus that string's extra bytes.
  mark_roots();
  std::size_t live = heap.sweep();
  auto values = [&live](const std::vector<Value>& list) {
    live += list.capacity() * sizeof(Value);
    for (const Value& v : list) live += Heap::value_bytes(v) - sizeof(Value);
  };
  values(stack_);
  for (const Frame* f : frames_) {
    values(f->registers);
    values(f->scope);
  }
  auto timer = [&](const Timer& t) {
    live += sizeof(Timer) + t.method.size() + Heap::value_bytes(t.target);
    values(t.args);
  };
  timers.for_each(timer);
  if (timers.running) timer(*timers.running);
  live_bytes_ = live;
}

// --- running

bool Interpreter::begin_run(Clip& root) {
  // Returns false while any frame is live, so runs do not nest through this path; otherwise every
  // per-run counter, call depth and the collection block are reset and root_ is recorded.
  if (!frames_.empty()) return false;
  error_.reset();
  thrown_.reset();
  actions_ = 0;
  next_time_check_ = 0;
  call_depth_ = 0;
  no_collect_ = 0;
  run_started_ms_ = clock_->monotonic_ms();
  root_ = &root;
  return true;
}

std::expected<void, Error> Interpreter::end_run() {
  stack_.clear();
  // An uncaught throw becomes the run's error unless a failure is already kept.
  if (thrown_ && !error_) fail("an exception was not caught: " + to_string(*thrown_));
  thrown_.reset();
  root_ = nullptr;
  // Between runs the roots are only globals, classes and timers, so a large collection is done
  // here once more than 4 MiB was allocated since the last sweep.
  if (heap.allocated_since_sweep > (4u << 20)) collect_now();
  if (error_) {
    Error e = std::move(*error_);
    // The error is moved out and reset, so the next run does not start failed.
    error_.reset();
    return std::unexpected(std::move(e));
  }
  return {};
}

static Error inside_another() { return Error{"script stopped: a script cannot start inside another"}; }

std::expected<void, Error> Interpreter::run(std::span<const std::uint8_t> actions, Clip& root, Clip& target) {
  // At top level the list starts and ends its own run; nested, it runs as a call inside the
  // current run, sharing its budgets and depth.
  const bool nested = !frames_.empty();
  if (nested) {
    // The player was called from a running script (a goto reached init actions): the list runs
    // inside it, as a call, under the same limits.
    if (&root != root_) return std::unexpected(inside_another());
    if (!enter_call()) return std::unexpected(*error_);
  } else {
    begin_run(root);
  }
  Frame frame = frame_on(target);
  frame.code = actions;
  // A fresh list has an empty constant pool until its ConstantPool action, four registers, and its
  // stack base at the current top.
  frame.pool = std::make_shared<const std::vector<std::string>>();
  frame.registers.resize(4);
  frame.stack_base = stack_.size();
  execute(frame);
  if (!nested) return end_run();
  leave_call();
  thrown_.reset();  // an exception the inner list did not catch ends there
  // error_ is not reset here, so a failure inside also stops the outer run.
  if (error_) return std::unexpected(*error_);
  return {};
}

std::expected<void, Error> Interpreter::construct_clip(Clip& root, Clip& clip, std::string_view symbol) {
  if (!frames_.empty()) {
    // Inside a run for another root nothing is constructed and no error is returned.
    if (&root != root_) return {};
    construct_clip_now(clip, symbol);
    if (error_) return std::unexpected(*error_);
    return {};
  }
  begin_run(root);
  construct_clip_now(clip, symbol);
  return end_run();
}

bool Interpreter::register_class(std::string_view symbol, const Value& constructor) {
  // A function constructor replaces or adds the entry for key(symbol); null or undefined removes
  // it; an empty symbol, a full table or any other value gives false. Lookup is a linear scan of
  // the entries.
  if (symbol.empty()) return false;
  const std::string k = key(symbol);
  auto it = std::ranges::find_if(classes_, [&](const auto& c) { return c.first == k; });
  if (constructor.is_object() && constructor.as_object()->is_function()) {
    if (it != classes_.end()) {
      it->second = constructor.as_object();
    } else {
      if (classes_.size() >= max_classes) return false;
      note_allocation(64 + k.size());
      classes_.emplace_back(k, constructor.as_object());
    }
    return true;
  }
  if (constructor.is_null() || constructor.is_undefined()) {
    if (it != classes_.end()) classes_.erase(it);
    return true;
  }
  return false;
}

void Interpreter::construct_clip_now(Clip& clip, std::string_view symbol) {
  // Gives the clip's variable object the class prototype and a hidden __constructor__, then calls
  // the constructor with the clip as this and that prototype as the frame's base_proto. An
  // unregistered symbol or a failed run does nothing.
  const std::string k = key(symbol);
  auto it = std::ranges::find_if(classes_, [&](const auto& c) { return c.first == k; });
  if (it == classes_.end() || failed()) return;
  Object* constructor = it->second;
  Object* vars = clip_variables(clip);
  Value proto;
  find_slot(constructor, key("prototype"), proto);
  // A prototype that is not an object leaves the clip's existing proto in place.
  if (proto.is_object()) vars->proto = proto.as_object();
  define(vars, key("__constructor__"), Value::object(constructor), slot_flags::dont_enum);
  call_function(constructor, clip_value(&clip), {}, vars->proto);
}

bool Interpreter::has_handler(Clip& clip, std::string_view name) {
  Value fn;
  clip_get(clip, name, fn);
  // True only when the member is a function; a missing member or any other value gives false.
  return fn.is_object() && fn.as_object()->is_function();
}

std::expected<void, Error> Interpreter::call_handler(Clip& root, Clip& clip, std::string_view name) {
  // Handlers start their own run; asked inside a running script this returns an error without
  // calling anything.
  if (!begin_run(root)) return std::unexpected(inside_another());
  Value fn;
  clip_get(clip, name, fn);
  // The function is the callee of the frame it runs in, so a collection meanwhile keeps it.
  if (fn.is_object() && fn.as_object()->is_function()) call_function(fn.as_object(), clip_value(&clip), {});
  return end_run();
}

Value Interpreter::execute(Frame& frame) {
  // frames_ holds a pointer to the caller's Frame only while it runs, so that Frame must outlive
  // this call.
  frames_.push_back(&frame);
  Value result;
  while (step(frame, result)) {
  }
  frames_.pop_back();
  // Whatever the frame left above its base is dropped, so an unbalanced body cannot pass values to
  // its caller.
  if (stack_.size() > frame.stack_base) stack_.resize(frame.stack_base);
  return result;
}

Value Interpreter::call(const Value& fn, const Value& self, std::span<const Value> args) {
  // Entry for native code calling back into script: collection stays blocked for the whole call,
  // since the caller may hold values the roots do not show. Non-functions and a failed run give
  // undefined.
  if (!fn.is_object() || !fn.as_object()->is_function() || failed()) return {};
  ++no_collect_;
  Value r = call_function(fn.as_object(), self, args);
  --no_collect_;
  return r;
}

Value Interpreter::call_function(Object* fn, const Value& self, std::span<const Value> args, Object* base_proto) {
  if (fn == nullptr || !fn->is_function() || failed()) return {};
  if (!enter_call()) return {};
  // Natives run with collection blocked for the same reason as call; script functions get a new
  // Frame below.
  if (fn->native != nullptr) {
    ++no_collect_;
    Value r = fn->native(*this, self, args);
    --no_collect_;
    leave_call();
    return r;
  }
  const FunctionCode& code = *fn->code;
  Frame frame;
  frame.code = code.bytes;
  frame.function = fn->code;
  frame.pool = code.pool;
  frame.scope = fn->scope;
  frame.self = self;
  frame.callee = fn;
  frame.base_proto = base_proto;
  // front() is the outermost closure scope entry; when it resolves to no clip the function runs on
  // whatever target is current.
  frame.target = frame.base = frame.scope.empty() ? nullptr : resolve_clip(frame.scope.front());
  if (frame.target == nullptr) frame.target = frame.base = current_target();
  // The activation is appended last, so it is the innermost scope and holds the function's locals.
  frame.activation = heap.make(Object::Kind::Plain, nullptr);
  frame.scope.push_back(Value::object(frame.activation));
  // The arguments are copied into the activation (and its `arguments` array).
  if (!allocate_values(args) || !allocate_values(frame.scope)) {
    // This leave_call pairs the enter_call above, since the frame never runs.
    leave_call();
    return {};
  }
  frame.stack_base = stack_.size();

  Object* arguments = nullptr;
  // Built on first use and shared, so a preload register and the activation's `arguments` refer to
  // one array, with a hidden callee.
  auto make_arguments = [&] {
    if (arguments == nullptr) {
      arguments = new_array(std::vector<Value>(args.begin(), args.end()));
      define(arguments, key("callee"), Value::object(fn), slot_flags::dont_enum);
    }
    return Value::object(arguments);
  };
  if (!code.v2) {
    // DefineFunction code gets four registers and names every parameter, and `arguments`, in the
    // activation.
    frame.registers.resize(4);
    for (std::size_t i = 0; i < code.params.size(); ++i)
      define(frame.activation, key(code.params[i]), i < args.size() ? args[i] : Value{}, 0);
    define(frame.activation, key("arguments"), make_arguments(), slot_flags::dont_enum);
  } else {
    frame.registers.resize(code.register_count);
    // Preloads fill registers from 1 upward in this fixed order, skipping clear flags. Example:
    // this and global with register_count 3 put self in 1 and global in 2; with register_count 2
    // global is dropped, since r reaches the size.
    std::size_t r = 1;
    auto preload = [&](const Value& v) {
      if (r < frame.registers.size()) frame.registers[r] = v;
      ++r;
    };
    if (code.flags & preload_this) preload(self);
    if (code.flags & preload_arguments) preload(make_arguments());
    if (code.flags & preload_super) preload(make_super(frame));
    if (code.flags & preload_root) preload(clip_value(root_));
    if (code.flags & preload_parent) preload(frame.target && frame.target->parent() ? clip_value(frame.target->parent()) : Value{});
    if (code.flags & preload_global) preload(Value::object(global));
    if (!(code.flags & suppress_arguments)) define(frame.activation, key("arguments"), make_arguments(), slot_flags::dont_enum);
    for (std::size_t i = 0; i < code.params.size(); ++i) {
      const Value arg = i < args.size() ? args[i] : Value{};
      const std::uint8_t reg = code.param_registers[i];
      // Register 0 means the parameter is a named local; a register past the count drops the
      // argument.
      if (reg != 0) {
        if (reg < frame.registers.size()) frame.registers[reg] = arg;
      } else {
        define(frame.activation, key(code.params[i]), arg, 0);
      }
    }
  }
  Value r = execute(frame);
  leave_call();
  return r;
}

Value Interpreter::construct(const Value& constructor, std::span<const Value> args) {
  // A native_construct builds its own object and gets undefined as this. Otherwise a plain object
  // inheriting from the constructor's prototype, or object_proto, gets a hidden __constructor__
  // (and constructor before version 6), the constructor runs on it, and that object is returned
  // whatever the constructor returns.
  if (!constructor.is_object() || !constructor.as_object()->is_function()) return {};
  Object* ctor = constructor.as_object();
  if (ctor->native_construct != nullptr) {
    if (!enter_call()) return {};
    ++no_collect_;
    Value r = ctor->native_construct(*this, Value{}, args);
    --no_collect_;
    leave_call();
    return r;
  }
  const Value proto = get_member(constructor, "prototype");
  Object* o = heap.make(Object::Kind::Plain, proto.is_object() ? proto.as_object() : object_proto);
  define(o, key("__constructor__"), constructor, slot_flags::dont_enum);
  if (version < 6) define(o, key("constructor"), constructor, slot_flags::dont_enum);
  const Value self = Value::object(o);
  call_function(ctor, self, args, o->proto);
  return self;
}

// --- blocks, branches and exceptions

bool Interpreter::branch(Frame& frame, std::size_t next, std::int16_t offset) {
  // Offsets count from the end of the branching action. Example: with next 20, offset -20 goes to
  // 0 and +5 to 25; a target equal to the list size is allowed and ends the list at the next step.
  const auto to = static_cast<std::int64_t>(next) + offset;
  if (to < 0 || to > static_cast<std::int64_t>(frame.code.size())) {
    fail(fmt::format("a branch at offset {} leads outside its action list", next));
    return false;
  }
  frame.pc = static_cast<std::size_t>(to);
  return true;
}

bool Interpreter::open_block(Frame& frame, Frame::Block block) {
  // Try and With blocks nest per frame; the cap fails the run before the block list grows deeper.
  if (frame.blocks.size() >= limits.max_scope_depth) {
    fail(fmt::format("blocks nested deeper than {}", limits.max_scope_depth), RunLimit::Recursion);
    return false;
  }
  frame.blocks.push_back(std::move(block));
  return true;
}

bool Interpreter::catch_thrown(Frame& frame) {
  // Unwinds this frame's blocks innermost first: With blocks restore their scope, Catch blocks and
  // catchless Try blocks are dropped. Returning false leaves thrown_ set, so the step of the
  // calling frame tries next.
  while (!frame.blocks.empty()) {
    Frame::Block block = std::move(frame.blocks.back());
    frame.blocks.pop_back();
    if (block.kind == Frame::Block::Kind::With) {
      frame.scope.resize(block.scope_size);
      continue;
    }
    if (block.kind != Frame::Block::Kind::Try || !block.has_catch) continue;
    Value thrown = std::move(*thrown_);
    thrown_.reset();
    // The first Try with a catch takes the value, restores scope, empties the frame's stack and
    // jumps to the catch body.
    frame.scope.resize(block.scope_size);
    if (block.catch_in_register) {
      if (block.catch_register < frame.registers.size()) frame.registers[block.catch_register] = thrown;
    } else if (frame.activation != nullptr) {
      define(frame.activation, key(block.catch_name), thrown, 0);
    } else {
      set_variable(frame, block.catch_name, thrown);
    }
    if (stack_.size() > frame.stack_base) stack_.resize(frame.stack_base);
    frame.pc = block.end;
    // The catch body is tracked as its own block, from the try's end to catch_size bytes further.
    frame.blocks.push_back(Frame::Block{Frame::Block::Kind::Catch, block.end, block.end + block.catch_size, block.scope_size});
    return true;
  }
  return false;
}

bool Interpreter::define_function(Frame& frame, std::span<const std::uint8_t> record, std::size_t next, bool v2) {
  // Reads the name, parameter count, for DefineFunction2 a register count and flags, each
  // parameter (v2 with its register), then the body size; the body is the size bytes after this
  // record.
  ActionReader in(record);
  auto code = std::make_shared<FunctionCode>();
  code->v2 = v2;
  code->name = std::string(in.string());
  const std::uint16_t count = in.u16();
  if (v2) {
    code->register_count = in.u8();
    code->flags = in.u16();
  }
  // Stops at the first read past the record; the in.ok() check after the loop reports it.
  for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
    if (v2) code->param_registers.push_back(in.u8());
    code->params.emplace_back(in.string());
  }
  const std::uint16_t size = in.u16();
  if (!in.ok() || next + size > frame.code.size()) {
    fail(fmt::format("a function defined at offset {} runs past the end of its action list", next));
    return false;
  }
  code->bytes.assign(frame.code.begin() + static_cast<std::ptrdiff_t>(next),
                     frame.code.begin() + static_cast<std::ptrdiff_t>(next + size));
  // The closure shares the frame's current constant pool and copies its scope.
  code->pool = frame.pool;
  // The closure keeps its body and the scope it was defined in.
  std::size_t scope_bytes = 0;
  for (const Value& v : frame.scope) scope_bytes += Heap::value_bytes(v);
  // The charge counts the body, the copied scope and a fixed 256 bytes per function.
  if (!allocate(size + 256 + scope_bytes)) return false;

  Object* fn = heap.make(Object::Kind::Function, function_proto);
  fn->code = code;
  fn->scope = frame.scope;
  Object* prototype = new_object();
  define(prototype, key("constructor"), Value::object(fn), slot_flags::dont_enum);
  define(fn, key("prototype"), Value::object(prototype), slot_flags::dont_enum);
  const Value value = Value::object(fn);
  // An anonymous function is pushed; a named one becomes a local in a function or a member of the
  // timeline.
  if (code->name.empty()) {
    push(value);
  } else if (frame.activation != nullptr) {
    define(frame.activation, key(code->name), value, 0);
  } else {
    Value& timeline = timeline_scope(frame);
    set_member(timeline, code->name, value);
  }
  // Execution skips the body, which runs only when the function is called.
  frame.pc = next + size;
  return true;
}

void Interpreter::goto_frame2(Frame& frame, const Value& frame_value, bool play, std::uint16_t bias) {
  Clip* clip = frame.target;
  Value v = frame_value;
  // A string may name a clip path and a frame, split by split_var_path; an unresolved clip ends
  // the action.
  if (v.is_string()) {
    std::string_view text = v.as_string();
    std::string_view clip_part, frame_part = text;
    if (split_var_path(text, clip_part, frame_part)) clip = resolve_target(clip_part, frame.target);
    if (clip == nullptr) return;
    const double n = script::number_from_string_avm1(frame_part, version);
    if (std::isnan(n)) {
      // A frame part that is not a number is taken as a label, and the bias does not apply.
      clip->goto_label(frame_part, play);
      return;
    }
    v = Value::number(n);
  }
  if (clip == nullptr) return;
  // Numbers are truncated and the bias added before frame_index maps them.
  clip->goto_frame(frame_index(std::trunc(to_number(v)) + bias), play);
}

// --- one action

bool Interpreter::step(Frame& frame, Value& result) {
  // Returns true to go on, and false when the frame ends: End, Return, the end of the code, a
  // failure or an uncaught throw.
  if (failed()) return false;
  if (thrown_ && !catch_thrown(frame)) return false;
  // Leave the blocks that pc is no longer in; the end of a try block skips its catch block.
  while (!frame.blocks.empty()) {
    Frame::Block& b = frame.blocks.back();
    if (frame.pc >= b.start && frame.pc < b.end) break;
    if (b.kind == Frame::Block::Kind::With) frame.scope.resize(b.scope_size);
    // Example: a try block from 10 to 30 with a 12-byte catch; reaching 30 without a throw jumps
    // to 42, past the catch.
    const bool skip_catch = b.kind == Frame::Block::Kind::Try && frame.pc == b.end;
    const std::size_t after_catch = b.end + b.catch_size;
    frame.blocks.pop_back();
    if (skip_catch) frame.pc = after_catch;
  }
  if (frame.pc >= frame.code.size()) return false;
  if (!check_budget()) return false;
  // A collection happens only between actions, when every value the frame uses is reachable from
  // the roots.
  maybe_collect();
  if (failed()) return false;

  const std::size_t at = frame.pc;
  const std::uint8_t op = frame.code[at];
  std::span<const std::uint8_t> record;
  std::size_t next = at + 1;
  // Example: bytes 0x96 0x05 0x00 start a five-byte record after those three, so next is at plus
  // 8.
  if (op >= 0x80) {
    if (at + 3 > frame.code.size()) {
      fail(fmt::format("action {:#04x} at offset {} is cut short", op, at));
      return false;
    }
    const std::size_t length = frame.code[at + 1] | (frame.code[at + 2] << 8);
    if (at + 3 + length > frame.code.size()) {
      fail(fmt::format("action {:#04x} at offset {} runs past the end of its action list", op, at));
      return false;
    }
    record = frame.code.subspan(at + 3, length);
    next = at + 3 + length;
    // A record is read, and often copied (a pool, a function's body, pushed strings), whole.
    if (!charge_bytes(length)) return false;
  }
  // pc moves past the action before it runs, so branches measure from next and a thrown value
  // leaves pc after the action.
  frame.pc = next;
  ActionReader in(record);
  auto malformed = [&] {
    fail(fmt::format("action {:#04x} at offset {} is malformed", op, at));
    return false;
  };
  // Before version 5 comparisons and logic push 1 or 0 instead of booleans.
  auto push_bool = [&](bool b) { push(version < 5 ? Value::number(b ? 1 : 0) : Value::boolean(b)); };
  auto binary_number = [&](auto f) {
    // b is popped first because it was pushed last: Subtract gives the lower value minus the top
    // one.
    const double b = to_number(pop(frame));
    const double a = to_number(pop(frame));
    push(Value::number(f(a, b)));
  };
  auto binary_int = [&](auto f) {
    // Both operands pass through to_int32; shift counts use only their low five bits.
    const std::int32_t b = to_int32(to_number(pop(frame)));
    const std::int32_t a = to_int32(to_number(pop(frame)));
    push(Value::number(f(a, b)));
  };
  Clip* target = frame.target;

  switch (op) {
    case End:
      // End also moves pc past the end of the list.
      frame.pc = frame.code.size();
      return false;
    case NextFrame:
      if (target) target->next_frame();
      break;
    case PrevFrame:
      if (target) target->previous_frame();
      break;
    case Play:
      if (target) target->play();
      break;
    case Stop:
      if (target) target->stop();
      break;
    case ToggleQuality:
    // These actions do nothing here and pop nothing.
    case StopSounds:
    case EndDrag:
      break;
    case Add:
      binary_number([](double a, double b) { return a + b; });
      break;
    case Subtract:
      binary_number([](double a, double b) { return a - b; });
      break;
    case Multiply:
      binary_number([](double a, double b) { return a * b; });
      break;
    case Divide:
      binary_number([](double a, double b) { return a / b; });
      break;
    case Modulo:
      binary_number([](double a, double b) { return std::fmod(a, b); });
      break;
    case Equals: {
      const double b = to_number(pop(frame));
      const double a = to_number(pop(frame));
      push_bool(a == b);
      break;
    }
    case Less: {
      const double b = to_number(pop(frame));
      const double a = to_number(pop(frame));
      push_bool(a < b);
      break;
    }
    case And: {
      const bool b = to_boolean(pop(frame));
      const bool a = to_boolean(pop(frame));
      push_bool(a && b);
      break;
    }
    case Or: {
      const bool b = to_boolean(pop(frame));
      const bool a = to_boolean(pop(frame));
      push_bool(a || b);
      break;
    }
    case Not:
      push_bool(!to_boolean(pop(frame)));
      break;
    case StringEquals:
    case StringLess:
    case StringGreater: {
      const std::string b = to_string(pop(frame));
      const std::string a = to_string(pop(frame));
      push_bool(op == StringEquals ? a == b : op == StringLess ? a < b : a > b);
      break;
    }
    case StringLength:
    case MBStringLength:
      // The MB form and every action from version 6 build Chars with the flag set, so from version
      // 6 both forms give the same length.
      push(Value::number(static_cast<double>(Chars(to_string(pop(frame)), op == MBStringLength || version >= 6).size())));
      break;
    case StringExtract:
    case MBStringExtract: {
      // substring(text, index, count): index counts from 1; a negative count takes the rest.
      const double count = to_number(pop(frame));
      const double index = to_number(pop(frame));
      const std::string s = to_string(pop(frame));
      const Chars chars(s, op == MBStringExtract || version >= 6);
      const double size = static_cast<double>(chars.size());
      // Example: "hello", index 2, count 3: from is 1 and n is 3, giving "ell"; index 0 or NaN
      // clamps to 0, and count 10 or -1 takes the 4 left, "ello".
      const double from = std::isnan(index) ? 0 : std::clamp(std::trunc(index) - 1, 0.0, size);
      double n = std::isnan(count) ? 0 : std::trunc(count);
      if (n < 0 || n > size - from) n = size - from;
      push(Value::string(std::string(chars.sub(static_cast<std::size_t>(from), static_cast<std::size_t>(n)))));
      break;
    }
    case StringAdd: {
      const std::string b = to_string(pop(frame));
      std::string a = to_string(pop(frame));
      // string_too_long fails the run before the joined string is built.
      if (string_too_long(a.size() + b.size())) return false;
      push(Value::string(std::move(a) + b));
      break;
    }
    case CharToAscii:
    case MBCharToAscii: {
      const std::string s = to_string(pop(frame));
      push(Value::number(Chars(s, op == MBCharToAscii || version >= 6).code(0)));
      break;
    }
    case AsciiToChar:
    case MBAsciiToChar: {
      const bool utf8 = op == MBAsciiToChar || version >= 6;
      // Codes are masked to 16 bits with the flag set and to 8 bits without; code 0 gives an empty
      // string.
      const auto c = static_cast<std::uint32_t>(to_int32(to_number(pop(frame)))) & (utf8 ? 0xFFFFu : 0xFFu);
      std::string s;
      if (c != 0) append_char(s, c, utf8);
      push(Value::string(std::move(s)));
      break;
    }
    case Pop:
      pop(frame);
      break;
    case ToInteger: {
      const double d = to_number(pop(frame));
      // Adding 0.0 turns the -0 that trunc gives for small negatives into +0.
      push(Value::number(std::isnan(d) ? 0 : std::trunc(d) + 0.0));
      break;
    }
    case GetVariable: {
      const std::string name = to_string(pop(frame));
      push(get_variable(frame, name));
      break;
    }
    case SetVariable: {
      Value v = pop(frame);
      const std::string name = to_string(pop(frame));
      set_variable(frame, name, v);
      break;
    }
    case SetTarget:
    case SetTarget2: {
      // Names resolve against frame.base, the clip the frame began on, not the current target, and
      // an empty name returns to that base.
      Clip* to = frame.base;
      if (op == SetTarget) {
        const std::string_view name = in.string();
        if (!in.ok()) return malformed();
        if (!name.empty()) to = resolve_target(name, frame.base);
      } else {
        const Value v = pop(frame);
        if (v.is_clip()) to = resolve_clip(v);
        else if (const std::string name = to_string(v); !name.empty()) to = resolve_target(name, frame.base);
      }
      // A path that names no clip leaves the target unset: frame actions and properties of ""
      // address nothing, and variables are the root's.
      frame.target = to;
      // The timeline scope entry is replaced so variable lookups follow the new target.
      timeline_scope(frame) = clip_value(variable_base(frame));
      break;
    }
    case GetProperty: {
      const double index = to_number(pop(frame));
      const Value where = pop(frame);
      Clip* clip = where.is_clip() ? resolve_clip(where) : property_target(frame, to_string(where));
      // Indices outside 0 to property_count, and NaN, push undefined.
      push(clip != nullptr && index >= 0 && index < property_count ? clip_property(*clip, static_cast<int>(index)) : Value{});
      break;
    }
    case SetProperty: {
      const Value v = pop(frame);
      const double index = to_number(pop(frame));
      const Value where = pop(frame);
      Clip* clip = where.is_clip() ? resolve_clip(where) : property_target(frame, to_string(where));
      if (clip != nullptr && index >= 0 && index < property_count) set_clip_property(*clip, static_cast<int>(index), v);
      break;
    }
    case CloneSprite: {
      const Value depth = pop(frame);
      const Value name = pop(frame);
      const Value source = pop(frame);
      clone_sprite(source, name, depth);
      break;
    }
    case RemoveSprite:
      remove_sprite(pop(frame));
      break;
    case Call:
      // Call pops one value and does nothing more.
      pop(frame);
      break;
    case StartDrag: {
      // Pops two values, then a flag, and four more when the flag is true; nothing else happens.
      pop(frame), pop(frame);
      if (to_boolean(pop(frame)))
        for (int i = 0; i < 4; ++i) pop(frame);
      break;
    }
    case Trace: {
      const Value v = pop(frame);
      const std::string text = v.is_undefined() ? "undefined" : to_string(v);
      if (trace_sink) trace_sink(text);
      break;
    }
    case Throw:
      // Setting thrown_ is the whole throw: the next step unwinds to a catch or ends the frame.
      thrown_ = pop(frame);
      break;
    case CastOp: {
      const Value o = pop(frame);
      const Value ctor = pop(frame);
      // Gives the object when it is an instance of the constructor and null otherwise.
      push(instance_of(o, ctor) ? o : Value::null());
      break;
    }
    case ImplementsOp: {
      const Value constructor = pop(frame);
      // The list replaces any the prototype had; values that are not functions are dropped.
      const std::size_t n = pop_count(frame, 1);
      std::vector<Object*> interfaces;
      for (std::size_t i = 0; i < n; ++i) {
        const Value v = pop(frame);
        if (v.is_object() && v.as_object()->is_function()) interfaces.push_back(v.as_object());
      }
      Value proto;
      if (constructor.is_object() && find_slot(constructor.as_object(), key("prototype"), proto) && proto.is_object()) {
        note_allocation(interfaces.size() * sizeof(Object*));
        proto.as_object()->interfaces = std::move(interfaces);
      }
      break;
    }
    case RandomNumber: {
      const double max = std::trunc(to_number(pop(frame)));
      // Example: max 10.9 truncates to 10, so a draw of 0.37 gives 3; a max of 0, negative or NaN
      // gives 0.
      push(Value::number(max > 0 ? std::floor(random() * max) : 0));
      break;
    }
    case GetTime:
      push(Value::number(std::floor(clock_->monotonic_ms() - created_ms_)));
      break;
    case Delete: {
      const std::string name = to_string(pop(frame));
      const Value o = pop(frame);
      push_bool(delete_member(o, name));
      break;
    }
    case Delete2: {
      const std::string name = to_string(pop(frame));
      bool deleted = false;
      // Searches scopes innermost first and deletes only from the first that has the name; a clip
      // scope deletes from the clip's variable object.
      for (std::size_t i = frame.scope.size(); i-- > 0;) {
        if (has_in_scope(frame.scope[i], name)) {
          Value s = frame.scope[i];
          if (s.is_clip()) {
            Clip* c = resolve_clip(s);
            s = c ? Value::object(clip_variables(*c)) : Value{};
          }
          deleted = delete_member(s, name);
          break;
        }
      }
      push_bool(deleted);
      break;
    }
    case DefineLocal:
    case DefineLocal2: {
      // DefineLocal2 declares without a value and keeps an existing local or member.
      const Value v = op == DefineLocal ? pop(frame) : Value{};
      const std::string name = to_string(pop(frame));
      if (frame.activation != nullptr) {
        if (op == DefineLocal || !frame.activation->props.contains(key(name))) define(frame.activation, key(name), v, 0);
      } else {
        // Outside functions a local becomes a member of the timeline scope.
        Value& timeline = timeline_scope(frame);
        if (op == DefineLocal || !has_in_scope(timeline, name)) set_member(timeline, name, v);
      }
      break;
    }
    case CallFunction: {
      const std::string name = to_string(pop(frame));
      const std::vector<Value> args = pop_args(frame);
      // A function runs on the scope it was found in: the clip or object of a `with` block, the
      // timeline, an enclosing activation.
      Value self;
      Value fn = find_function(frame, name, self);
      Object* base_proto = nullptr;
      if (Object* super = super_of(fn)) {  // super(...)
        // super(...) calls the constructor of the class above on the same this, with super's proto
        // as base_proto.
        fn = Value::object(super->super_constructor);
        self = super->bound_this;
        base_proto = super->proto;
      }
      push(fn.is_object() ? call_function(fn.as_object(), self, args, base_proto) : Value{});
      break;
    }
    case CallMethod:
    case NewMethod: {
      const Value name = pop(frame);
      const Value object = pop(frame);
      const std::vector<Value> args = pop_args(frame);
      // An undefined or empty method name means the object itself is the function to call.
      const bool bare = name.is_undefined() || (name.is_string() && name.as_string().empty());
      Object* super = super_of(object);
      Object* holder = nullptr;
      Value self = bare ? Value{} : object;
      Value fn;
      if (bare && super != nullptr) {  // super(...): the constructor of the class above
        fn = Value::object(super->super_constructor);
        self = super->bound_this;
        holder = super->proto;
      } else if (bare) {
        fn = object;
      } else {
        fn = get_method(object, to_string(name), holder);
        if (super != nullptr) self = super->bound_this;  // super.method(...) runs on this
      }
      // NewMethod constructs with the found function and ignores self and holder.
      if (op == NewMethod) push(construct(fn, args));
      else push(fn.is_object() ? call_function(fn.as_object(), self, args, holder) : Value{});
      break;
    }
    case Return:
      // An empty frame stack returns undefined.
      result = pop(frame);
      return false;
    case NewObject: {
      const std::string name = to_string(pop(frame));
      const std::vector<Value> args = pop_args(frame);
      push(construct(get_variable(frame, name), args));
      break;
    }
    case InitArray: {
      std::vector<Value> elements = pop_args(frame);
      push(Value::object(new_array(std::move(elements))));
      break;
    }
    case InitObject: {
      // Pairs are popped value then name; the count is capped at half the values available.
      const std::size_t n = pop_count(frame, 2);
      Object* o = new_object();
      for (std::size_t i = 0; i < n; ++i) {
        const Value v = pop(frame);
        set_member(Value::object(o), to_string(pop(frame)), v);
      }
      push(Value::object(o));
      break;
    }
    case TypeOf:
      push(Value::string(type_of(pop(frame))));
      break;
    case TargetPath: {
      const Value v = pop(frame);
      Clip* c = v.is_clip() ? resolve_clip(v) : nullptr;
      push(c != nullptr ? Value::string(clip_path(c)) : Value{});
      break;
    }
    case Enumerate:
    case Enumerate2: {
      const Value v = pop(frame);
      const Value object = op == Enumerate ? get_variable(frame, to_string(v)) : v;
      // undefined marks the end of the names pushed above it, so a loop pops names until it meets
      // it.
      push(Value{});
      for (std::string& name : enumerate(object)) push(Value::string(std::move(name)));
      break;
    }
    case Add2: {
      // Both sides become primitives first; one string side makes this a concatenation. Example: 1
      // and "2" give "12"; 1 and true give 2.
      const Value b = to_primitive(pop(frame), Hint::Number);
      const Value a = to_primitive(pop(frame), Hint::Number);
      if (a.is_string() || b.is_string()) {
        std::string s = to_string(a);
        const std::string t = to_string(b);
        if (string_too_long(s.size() + t.size())) return false;
        push(Value::string(std::move(s) + t));
      } else {
        push(Value::number(to_number(a) + to_number(b)));
      }
      break;
    }
    case Less2:
    case Greater: {
      Value b = to_primitive(pop(frame), Hint::Number);
      Value a = to_primitive(pop(frame), Hint::Number);
      // Greater swaps the operands so one less-than serves both; a NaN side pushes undefined.
      if (op == Greater) std::swap(a, b);
      if (a.is_string() && b.is_string()) {
        push(Value::boolean(a.as_string() < b.as_string()));
      } else {
        const double x = to_number(a), y = to_number(b);
        push(std::isnan(x) || std::isnan(y) ? Value{} : Value::boolean(x < y));
      }
      break;
    }
    case Equals2: {
      const Value b = pop(frame);
      const Value a = pop(frame);
      push(Value::boolean(loose_equals(a, b)));
      break;
    }
    case StrictEquals: {
      const Value b = pop(frame);
      const Value a = pop(frame);
      push(Value::boolean(strict_equals(a, b)));
      break;
    }
    case ToNumber:
      push(Value::number(to_number(pop(frame))));
      break;
    case ToString:
      push(make_string(to_string(pop(frame))));
      break;
    case PushDuplicate: {
      // Duplicating on an empty frame stack pushes undefined.
      Value v = stack_.size() > frame.stack_base ? stack_.back() : Value{};
      push(std::move(v));
      break;
    }
    case StackSwap: {
      // Pops the top, then the next, and pushes them back in that order, so the two change places.
      Value a = pop(frame);
      Value b = pop(frame);
      push(std::move(a));
      push(std::move(b));
      break;
    }
    case GetMember: {
      const std::string name = to_string(pop(frame));
      const Value o = pop(frame);
      push(get_member(o, name));
      break;
    }
    case SetMember: {
      const Value v = pop(frame);
      const std::string name = to_string(pop(frame));
      const Value o = pop(frame);
      set_member(o, name, v);
      break;
    }
    case Increment:
      push(Value::number(to_number(pop(frame)) + 1));
      break;
    case Decrement:
      push(Value::number(to_number(pop(frame)) - 1));
      break;
    case InstanceOf: {
      const Value ctor = pop(frame);
      const Value o = pop(frame);
      push(Value::boolean(instance_of(o, ctor)));
      break;
    }
    case BitAnd:
      binary_int([](std::int32_t a, std::int32_t b) { return static_cast<double>(a & b); });
      break;
    case BitOr:
      binary_int([](std::int32_t a, std::int32_t b) { return static_cast<double>(a | b); });
      break;
    case BitXor:
      binary_int([](std::int32_t a, std::int32_t b) { return static_cast<double>(a ^ b); });
      break;
    case BitLShift:
      binary_int([](std::int32_t a, std::int32_t b) {
        // The shift is done on the unsigned value and read back as int32. Example: 1 shifted by 31
        // gives -2147483648.
        return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << (b & 31)));
      });
      break;
    case BitRShift:
      binary_int([](std::int32_t a, std::int32_t b) { return static_cast<double>(a >> (b & 31)); });
      break;
    case BitURShift:
      // Example: -1 shifted by 0 gives 4294967295, since the value is read as unsigned.
      binary_int([](std::int32_t a, std::int32_t b) { return static_cast<double>(static_cast<std::uint32_t>(a) >> (b & 31)); });
      break;
    case Extends: {
      const Value super_class = pop(frame);
      const Value sub_class = pop(frame);
      if (!sub_class.is_object() || !super_class.is_object()) break;
      const Value super_proto = get_member(super_class, "prototype");
      // The subclass gets a fresh prototype inheriting from the superclass prototype, with hidden
      // __constructor__ and constructor; the superclass itself is not called.
      Object* proto = heap.make(Object::Kind::Plain, super_proto.is_object() ? super_proto.as_object() : object_proto);
      define(proto, key("__constructor__"), super_class, slot_flags::dont_enum);
      define(proto, key("constructor"), sub_class, slot_flags::dont_enum);
      set_member(sub_class, "prototype", Value::object(proto));
      break;
    }

    // --- actions with a record
    case GotoFrame: {
      const std::uint16_t n = in.u16();
      if (!in.ok()) return malformed();
      // The frame number is used as read, without bias.
      if (target) target->goto_frame(n, false);
      break;
    }
    case GetURL:
      break;
    case GetURL2:
      pop(frame), pop(frame);
      break;
    case StoreRegister: {
      const std::uint8_t r = in.u8();
      if (!in.ok()) return malformed();
      if (r < frame.registers.size()) {
        // Copies the top without popping it; an empty frame stack stores undefined and a register
        // past the count is ignored.
        frame.registers[r] = stack_.size() > frame.stack_base ? stack_.back() : Value{};
        if (!allocate(Heap::value_bytes(frame.registers[r]))) return false;
      }
      break;
    }
    case ConstantPool: {
      const std::uint16_t count = in.u16();
      auto pool = std::make_shared<std::vector<std::string>>();
      // The reserve is capped at the record size, so a large count in a short record reserves no
      // more than that.
      pool->reserve(std::min<std::size_t>(count, record.size()));
      for (std::uint16_t i = 0; i < count && in.ok(); ++i) pool->emplace_back(in.string());
      if (!in.ok()) return malformed();
      note_allocation(record.size());
      // Later actions in this frame, and functions defined after them, use this pool; functions
      // defined earlier keep theirs.
      frame.pool = std::move(pool);
      break;
    }
    case WaitForFrame:
      in.u16(), in.u8();
      if (!in.ok()) return malformed();
      break;  // every frame is loaded: nothing to skip
    case WaitForFrame2:
      in.u8();
      if (!in.ok()) return malformed();
      pop(frame);
      break;
    case GoToLabel: {
      const std::string_view label = in.string();
      if (!in.ok()) return malformed();
      if (target) target->goto_label(label, false);
      break;
    }
    case DefineFunction:
    case DefineFunction2:
      return define_function(frame, record, next, op == DefineFunction2);
    case Try: {
      // The block starts at next; its end and catch fields are set below once the record is read.
      Frame::Block block{Frame::Block::Kind::Try, next, 0, frame.scope.size()};
      const std::uint8_t flags = in.u8();
      const std::uint16_t try_size = in.u16();
      const std::uint16_t catch_size = in.u16();
      in.u16();  // the finally block follows the catch block and runs in line
      block.has_catch = (flags & 1) != 0;
      // Flag value 1 means a catch block follows; value 4 means the caught value goes to a
      // register instead of a named variable.
      block.catch_in_register = (flags & 4) != 0;
      if (block.catch_in_register) block.catch_register = in.u8();
      else block.catch_name = std::string(in.string());
      if (!in.ok() || next + try_size + catch_size > frame.code.size()) return malformed();
      block.end = next + try_size;
      block.catch_size = catch_size;
      if (!open_block(frame, std::move(block))) return false;
      break;
    }
    case With: {
      const std::uint16_t size = in.u16();
      if (!in.ok() || next + size > frame.code.size()) return malformed();
      const Value o = pop(frame);
      if (!open_block(frame, Frame::Block{Frame::Block::Kind::With, next, next + size, frame.scope.size()})) return false;
      // Any other value still opens the block, so its end is tracked, but adds no scope.
      if (o.is_object() || o.is_clip()) frame.scope.push_back(o);
      break;
    }
    case Push:
      // The record holds any number of typed values, pushed in order until it ends or the run
      // fails.
      while (!in.at_end() && !failed()) {
        switch (in.u8()) {
          case 0: {
            const std::string_view s = in.string();
            if (in.ok()) push(Value::string(std::string(s)));
            break;
          }
          case 1:
            push(Value::number(in.f32()));
            break;
          case 2:
            push(Value::null());
            break;
          case 3:
            push(Value{});
            break;
          case 4: {
            const std::uint8_t r = in.u8();
            push(r < frame.registers.size() ? frame.registers[r] : Value{});
            break;
          }
          case 5:
            push(Value::boolean(in.u8() != 0));
            break;
          case 6:
            push(Value::number(in.f64()));
            break;
          case 7:
            push(Value::number(static_cast<std::int32_t>(in.u32())));
            break;
          case 8:
          case 9: {
            // The type byte just read picks an 8-bit or 16-bit pool index; an index past the pool
            // pushes undefined.
            const std::size_t i = record[in.position() - 1] == 8 ? in.u8() : in.u16();
            push(i < frame.pool->size() ? Value::string((*frame.pool)[i]) : Value{});
            break;
          }
          default:
            return malformed();
        }
        if (!in.ok()) return malformed();
      }
      break;
    case Jump: {
      const auto offset = static_cast<std::int16_t>(in.u16());
      if (!in.ok()) return malformed();
      return branch(frame, next, offset);
    }
    case If: {
      const auto offset = static_cast<std::int16_t>(in.u16());
      if (!in.ok()) return malformed();
      if (to_boolean(pop(frame))) return branch(frame, next, offset);
      break;
    }
    case GotoFrame2: {
      const std::uint8_t flags = in.u8();
      // Flag value 2 adds a 16-bit bias to the frame number, and flag value 1 plays after the
      // goto.
      const std::uint16_t bias = (flags & 2) ? in.u16() : 0;
      if (!in.ok()) return malformed();
      goto_frame2(frame, pop(frame), (flags & 1) != 0, bias);
      break;
    }
    default:
      break;  // actions this player does not know are skipped, as players do
  }
  // A push or call in this action may have failed the run; returning false then ends the frame.
  return !failed();
}

}  // namespace platform::swf::avm1
