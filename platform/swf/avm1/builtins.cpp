// The global objects scripts find: Object, Function, Array, String, Number, Boolean, Math,
// MovieClip and the global functions. Date lives in date.cpp.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "platform/swf/avm1/convert.hpp"
#include "platform/swf/avm1/interpreter.hpp"

namespace platform::swf::avm1 {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t max_array_length = 1u << 20;

using Args = std::span<const Value>;

Value arg(Args args, std::size_t i) { return i < args.size() ? args[i] : Value{}; }

double integer_arg(Interpreter& vm, Args args, std::size_t i, double fallback) {
  if (i >= args.size() || args[i].is_undefined()) return fallback;
  const double d = vm.to_number(args[i]);
  return std::isnan(d) ? 0 : std::trunc(d);
}

std::string this_string(Interpreter& vm, const Value& self) {
  if (self.is_object() && self.as_object()->kind == Object::Kind::String) return self.as_object()->text;
  return vm.to_string(self);
}

Object* this_array(const Value& self) {
  return self.is_object() && self.as_object()->kind == Object::Kind::Array ? self.as_object() : nullptr;
}

// --- Object and Function

Value object_call(Interpreter& vm, const Value&, Args args) {
  const Value v = arg(args, 0);
  Object* o = vm.to_object(v);
  return Value::object(o != nullptr ? o : vm.new_object());
}
Value object_to_string(Interpreter& vm, const Value& self, Args) {
  if (self.is_object() && self.as_object()->is_function()) return Value::string("[type Function]");
  (void)vm;
  return Value::string("[object Object]");
}
Value object_value_of(Interpreter&, const Value& self, Args) { return self; }
Value object_has_own_property(Interpreter& vm, const Value& self, Args args) {
  if (!self.is_object()) return Value::boolean(false);
  const std::string name = vm.to_string(arg(args, 0));
  Object* o = self.as_object();
  if (o->kind == Object::Kind::Array) {
    const double d = parse_number(name, vm.version);
    if (d >= 0 && d < static_cast<double>(o->elements.size()) && std::trunc(d) == d) return Value::boolean(true);
  }
  return Value::boolean(o->props.contains(vm.key(name)));
}
Value function_call(Interpreter& vm, const Value& self, Args args) {
  return vm.call(self, arg(args, 0), args.size() > 1 ? args.subspan(1) : Args{});
}
Value function_apply(Interpreter& vm, const Value& self, Args args) {
  std::vector<Value> list;
  if (Object* a = this_array(arg(args, 1))) list = a->elements;
  return vm.call(self, arg(args, 0), list);
}
Value function_constructor(Interpreter& vm, const Value&, Args) { return Value::object(vm.new_native(object_value_of)); }

// --- Array

Value array_construct(Interpreter& vm, const Value&, Args args) {
  if (args.size() == 1 && args[0].is_number()) {
    const double n = args[0].as_number();
    std::vector<Value> elements;
    if (n >= 0 && n <= static_cast<double>(max_array_length)) elements.resize(static_cast<std::size_t>(n));
    return Value::object(vm.new_array(std::move(elements)));
  }
  return Value::object(vm.new_array(std::vector<Value>(args.begin(), args.end())));
}
Value array_push(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  if (a == nullptr) return {};
  for (const Value& v : args)
    if (a->elements.size() < max_array_length) a->elements.push_back(v);
  vm.note_allocation(args.size() * sizeof(Value));
  return Value::number(static_cast<double>(a->elements.size()));
}
Value array_pop(Interpreter&, const Value& self, Args) {
  Object* a = this_array(self);
  if (a == nullptr || a->elements.empty()) return {};
  Value v = std::move(a->elements.back());
  a->elements.pop_back();
  return v;
}
Value array_shift(Interpreter&, const Value& self, Args) {
  Object* a = this_array(self);
  if (a == nullptr || a->elements.empty()) return {};
  Value v = std::move(a->elements.front());
  a->elements.erase(a->elements.begin());
  return v;
}
Value array_unshift(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  if (a == nullptr) return {};
  if (a->elements.size() + args.size() <= max_array_length) a->elements.insert(a->elements.begin(), args.begin(), args.end());
  vm.note_allocation(args.size() * sizeof(Value));
  return Value::number(static_cast<double>(a->elements.size()));
}
Value array_join(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  if (a == nullptr) return Value::string("");
  const std::string separator = args.empty() || args[0].is_undefined() ? "," : vm.to_string(args[0]);
  std::string out;
  const std::vector<Value> elements = a->elements;  // a toString below may change the array
  for (std::size_t i = 0; i < elements.size() && !vm.failed(); ++i) {
    if (i > 0) out += separator;
    if (!elements[i].is_undefined() && !elements[i].is_null()) out += vm.to_string(elements[i]);
    if (vm.string_too_long(out.size())) return Value::string("");
  }
  return vm.make_string(std::move(out));
}
Value array_to_string(Interpreter& vm, const Value& self, Args) { return array_join(vm, self, {}); }
Value array_reverse(Interpreter&, const Value& self, Args) {
  if (Object* a = this_array(self)) std::reverse(a->elements.begin(), a->elements.end());
  return self;
}
Value array_concat(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  std::vector<Value> out = a != nullptr ? a->elements : std::vector<Value>{};
  for (const Value& v : args) {
    if (Object* b = this_array(v)) out.insert(out.end(), b->elements.begin(), b->elements.end());
    else out.push_back(v);
    if (out.size() > max_array_length) out.resize(max_array_length);
  }
  return Value::object(vm.new_array(std::move(out)));
}
// Start and end of a slice, JavaScript style: negative counts from the end.
std::pair<std::size_t, std::size_t> slice_range(Interpreter& vm, Args args, std::size_t size) {
  auto clamp = [size](double d) -> std::size_t {
    const double n = static_cast<double>(size);
    if (d < 0) d = std::max(0.0, n + d);
    return static_cast<std::size_t>(std::min(d, n));
  };
  const std::size_t from = clamp(integer_arg(vm, args, 0, 0));
  const std::size_t to = clamp(integer_arg(vm, args, 1, static_cast<double>(size)));
  return {from, std::max(from, to)};
}
Value array_slice(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  if (a == nullptr) return {};
  auto [from, to] = slice_range(vm, args, a->elements.size());
  return Value::object(vm.new_array(std::vector<Value>(a->elements.begin() + static_cast<std::ptrdiff_t>(from),
                                                       a->elements.begin() + static_cast<std::ptrdiff_t>(to))));
}
Value array_splice(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  if (a == nullptr || args.empty()) return {};
  const double size = static_cast<double>(a->elements.size());
  double start = integer_arg(vm, args, 0, 0);
  start = start < 0 ? std::max(0.0, size + start) : std::min(start, size);
  double count = integer_arg(vm, args, 1, size - start);
  count = std::clamp(count, 0.0, size - start);
  const auto from = a->elements.begin() + static_cast<std::ptrdiff_t>(start);
  const auto to = from + static_cast<std::ptrdiff_t>(count);
  std::vector<Value> removed(from, to);
  a->elements.erase(from, to);
  if (args.size() > 2 && a->elements.size() + args.size() <= max_array_length)
    a->elements.insert(a->elements.begin() + static_cast<std::ptrdiff_t>(start), args.begin() + 2, args.end());
  return Value::object(vm.new_array(std::move(removed)));
}
// A merge sort, safe with any comparator a script gives (no ordering is assumed).
Value array_sort(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  if (a == nullptr) return {};
  const Value compare = arg(args, 0);
  const bool by_function = compare.is_object() && compare.as_object()->is_function();
  const int flags = by_function ? static_cast<int>(integer_arg(vm, args, 1, 0)) : static_cast<int>(integer_arg(vm, args, 0, 0));
  const bool descending = flags & 2, numeric = flags & 16;
  auto less = [&](const Value& x, const Value& y) {
    if (vm.failed()) return false;
    bool r;
    if (by_function) {
      const Value pair[2] = {x, y};
      r = vm.to_number(vm.call(compare, Value{}, pair)) < 0;
    } else if (numeric) {
      r = vm.to_number(x) < vm.to_number(y);
    } else {
      r = vm.to_string(x) < vm.to_string(y);
    }
    return r;
  };
  auto ordered = [&](const Value& x, const Value& y) { return descending ? less(y, x) : less(x, y); };
  std::vector<Value> v = a->elements, scratch(v.size());
  for (std::size_t width = 1; width < v.size(); width *= 2) {
    for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) scratch[k++] = ordered(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) scratch[k++] = v[i++];
      while (j < hi) scratch[k++] = v[j++];
    }
    std::swap(v, scratch);
  }
  a->elements = std::move(v);
  return self;
}

// --- String

Value string_call(Interpreter& vm, const Value&, Args args) {
  return args.empty() ? Value::string("") : vm.make_string(vm.to_string(args[0]));
}
Value string_construct(Interpreter& vm, const Value& self, Args args) {
  return Value::object(vm.to_object(string_call(vm, self, args)));
}
Value string_value_of(Interpreter& vm, const Value& self, Args) { return Value::string(this_string(vm, self)); }
Value string_char_at(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const double i = integer_arg(vm, args, 0, 0);
  return Value::string(i >= 0 && i < static_cast<double>(s.size()) ? s.substr(static_cast<std::size_t>(i), 1) : "");
}
Value string_char_code_at(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const double i = integer_arg(vm, args, 0, 0);
  return Value::number(i >= 0 && i < static_cast<double>(s.size()) ? static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) : nan);
}
Value string_substr(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const double size = static_cast<double>(s.size());
  double from = integer_arg(vm, args, 0, 0);
  if (from < 0) from = std::max(0.0, size + from);
  from = std::min(from, size);
  const double count = std::clamp(integer_arg(vm, args, 1, size - from), 0.0, size - from);
  return Value::string(s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(count)));
}
Value string_substring(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const double size = static_cast<double>(s.size());
  double from = std::clamp(integer_arg(vm, args, 0, 0), 0.0, size);
  double to = std::clamp(integer_arg(vm, args, 1, size), 0.0, size);
  if (from > to) std::swap(from, to);
  return Value::string(s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}
Value string_slice(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  auto [from, to] = slice_range(vm, args, s.size());
  return Value::string(s.substr(from, to - from));
}
Value string_index_of(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const std::string needle = vm.to_string(arg(args, 0));
  const double from = std::clamp(integer_arg(vm, args, 1, 0), 0.0, static_cast<double>(s.size()));
  const std::size_t at = s.find(needle, static_cast<std::size_t>(from));
  return Value::number(at == std::string::npos ? -1 : static_cast<double>(at));
}
Value string_last_index_of(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const std::string needle = vm.to_string(arg(args, 0));
  const double from = std::clamp(integer_arg(vm, args, 1, static_cast<double>(s.size())), 0.0, static_cast<double>(s.size()));
  const std::size_t at = s.rfind(needle, static_cast<std::size_t>(from));
  return Value::number(at == std::string::npos ? -1 : static_cast<double>(at));
}
Value string_to_upper(Interpreter& vm, const Value& self, Args) {
  std::string s = this_string(vm, self);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return Value::string(std::move(s));
}
Value string_to_lower(Interpreter& vm, const Value& self, Args) {
  std::string s = this_string(vm, self);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return Value::string(std::move(s));
}
Value string_concat(Interpreter& vm, const Value& self, Args args) {
  std::string s = this_string(vm, self);
  for (const Value& v : args) {
    s += vm.to_string(v);
    if (vm.string_too_long(s.size())) return Value::string("");
  }
  return vm.make_string(std::move(s));
}
Value string_split(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  std::vector<Value> parts;
  if (args.empty() || args[0].is_undefined()) {
    parts.push_back(Value::string(s));
  } else {
    const std::string separator = vm.to_string(args[0]);
    if (separator.empty()) {
      for (char c : s) parts.push_back(Value::string(std::string(1, c)));
    } else {
      std::size_t from = 0;
      for (std::size_t at; (at = s.find(separator, from)) != std::string::npos; from = at + separator.size())
        parts.push_back(Value::string(s.substr(from, at - from)));
      parts.push_back(Value::string(s.substr(from)));
    }
  }
  const double limit = integer_arg(vm, args, 1, static_cast<double>(parts.size()));
  if (limit >= 0 && limit < static_cast<double>(parts.size())) parts.resize(static_cast<std::size_t>(limit));
  if (parts.size() > max_array_length) parts.resize(max_array_length);
  return Value::object(vm.new_array(std::move(parts)));
}
Value string_from_char_code(Interpreter& vm, const Value&, Args args) {
  std::string s;
  for (const Value& v : args) s.push_back(static_cast<char>(to_int32(vm.to_number(v)) & 0xFF));
  return Value::string(std::move(s));
}

// --- Number and Boolean

double this_number(Interpreter& vm, const Value& self) {
  if (self.is_object() && self.as_object()->kind == Object::Kind::Number) return self.as_object()->number;
  return vm.to_number(self);
}
Value number_call(Interpreter& vm, const Value&, Args args) { return Value::number(args.empty() ? 0 : vm.to_number(args[0])); }
Value number_construct(Interpreter& vm, const Value& self, Args args) {
  return Value::object(vm.to_object(number_call(vm, self, args)));
}
Value number_value_of(Interpreter& vm, const Value& self, Args) { return Value::number(this_number(vm, self)); }
Value number_to_string(Interpreter& vm, const Value& self, Args args) {
  const double d = this_number(vm, self);
  const double radix = integer_arg(vm, args, 0, 10);
  if (radix == 10 || radix < 2 || radix > 36 || !std::isfinite(d)) return Value::string(format_number(d));
  // Whole part only in other radixes, as clocks use them (hex colours, padding).
  std::int64_t n = static_cast<std::int64_t>(std::clamp(std::trunc(d), -9.0e15, 9.0e15));
  const bool negative = n < 0;
  if (negative) n = -n;
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % static_cast<std::int64_t>(radix)]);
    n /= static_cast<std::int64_t>(radix);
  } while (n > 0);
  return Value::string((negative ? "-" : "") + digits);
}
bool this_boolean(Interpreter& vm, const Value& self) {
  if (self.is_object() && self.as_object()->kind == Object::Kind::Boolean) return self.as_object()->number != 0;
  return vm.to_boolean(self);
}
Value boolean_call(Interpreter& vm, const Value&, Args args) { return Value::boolean(vm.to_boolean(arg(args, 0))); }
Value boolean_construct(Interpreter& vm, const Value& self, Args args) {
  return Value::object(vm.to_object(boolean_call(vm, self, args)));
}
Value boolean_value_of(Interpreter& vm, const Value& self, Args) { return Value::boolean(this_boolean(vm, self)); }
Value boolean_to_string(Interpreter& vm, const Value& self, Args) {
  return Value::string(this_boolean(vm, self) ? "true" : "false");
}

// --- Math

template <double (*F)(double)>
Value math1(Interpreter& vm, const Value&, Args args) {
  return Value::number(F(vm.to_number(arg(args, 0))));
}
double round_half_up(double d) { return std::floor(d + 0.5); }
double m_abs(double d) { return std::fabs(d); }
double m_acos(double d) { return std::acos(d); }
double m_asin(double d) { return std::asin(d); }
double m_atan(double d) { return std::atan(d); }
double m_ceil(double d) { return std::ceil(d); }
double m_cos(double d) { return std::cos(d); }
double m_exp(double d) { return std::exp(d); }
double m_floor(double d) { return std::floor(d); }
double m_log(double d) { return std::log(d); }
double m_sin(double d) { return std::sin(d); }
double m_sqrt(double d) { return std::sqrt(d); }
double m_tan(double d) { return std::tan(d); }
Value math_atan2(Interpreter& vm, const Value&, Args args) {
  return Value::number(std::atan2(vm.to_number(arg(args, 0)), vm.to_number(arg(args, 1))));
}
Value math_pow(Interpreter& vm, const Value&, Args args) {
  return Value::number(std::pow(vm.to_number(arg(args, 0)), vm.to_number(arg(args, 1))));
}
Value math_min(Interpreter& vm, const Value&, Args args) {
  double r = std::numeric_limits<double>::infinity();
  for (const Value& v : args) {
    const double d = vm.to_number(v);
    if (std::isnan(d)) return Value::number(nan);
    r = std::min(r, d);
  }
  return Value::number(r);
}
Value math_max(Interpreter& vm, const Value&, Args args) {
  double r = -std::numeric_limits<double>::infinity();
  for (const Value& v : args) {
    const double d = vm.to_number(v);
    if (std::isnan(d)) return Value::number(nan);
    r = std::max(r, d);
  }
  return Value::number(r);
}
Value math_random(Interpreter& vm, const Value&, Args) { return Value::number(vm.random()); }

// --- global functions

Value global_parse_int(Interpreter& vm, const Value&, Args args) {
  return Value::number(parse_int(vm.to_string(arg(args, 0)), static_cast<int>(integer_arg(vm, args, 1, 0))));
}
Value global_parse_float(Interpreter& vm, const Value&, Args args) {
  return Value::number(parse_float(vm.to_string(arg(args, 0))));
}
Value global_is_nan(Interpreter& vm, const Value&, Args args) { return Value::boolean(std::isnan(vm.to_number(arg(args, 0)))); }
Value global_is_finite(Interpreter& vm, const Value&, Args args) {
  return Value::boolean(std::isfinite(vm.to_number(arg(args, 0))));
}

// --- MovieClip

void clip_goto(Interpreter& vm, const Value& self, Args args, bool play) {
  Clip* clip = vm.resolve_clip(self);
  if (clip == nullptr || args.empty()) return;
  const Value& where = args[0];
  double n = vm.to_number(where);
  if (where.is_string() && std::isnan(n)) {
    clip->goto_label(where.as_string(), play);
    return;
  }
  n = std::trunc(n);
  if (!(n >= 1)) n = 1;
  clip->goto_frame(n > 65536.0 ? 65535u : static_cast<std::uint32_t>(n) - 1, play);
}
Value clip_play(Interpreter& vm, const Value& self, Args) {
  if (Clip* c = vm.resolve_clip(self)) c->play();
  return {};
}
Value clip_stop(Interpreter& vm, const Value& self, Args) {
  if (Clip* c = vm.resolve_clip(self)) c->stop();
  return {};
}
Value clip_next_frame(Interpreter& vm, const Value& self, Args) {
  if (Clip* c = vm.resolve_clip(self)) c->next_frame();
  return {};
}
Value clip_prev_frame(Interpreter& vm, const Value& self, Args) {
  if (Clip* c = vm.resolve_clip(self)) c->previous_frame();
  return {};
}
Value clip_goto_and_play(Interpreter& vm, const Value& self, Args args) {
  clip_goto(vm, self, args, true);
  return {};
}
Value clip_goto_and_stop(Interpreter& vm, const Value& self, Args args) {
  clip_goto(vm, self, args, false);
  return {};
}
Value clip_to_string(Interpreter& vm, const Value& self, Args) { return Value::string(vm.to_string(self)); }
Value no_op(Interpreter&, const Value&, Args) { return {}; }

}  // namespace

void Interpreter::install_builtins() {
  object_proto = heap.make(Object::Kind::Plain, nullptr);
  function_proto = heap.make(Object::Kind::Plain, object_proto);
  array_proto = heap.make(Object::Kind::Array, object_proto);
  string_proto = heap.make(Object::Kind::String, object_proto);
  number_proto = heap.make(Object::Kind::Number, object_proto);
  boolean_proto = heap.make(Object::Kind::Boolean, object_proto);
  date_proto = heap.make(Object::Kind::Plain, object_proto);
  movieclip_proto = heap.make(Object::Kind::Plain, object_proto);
  global = heap.make(Object::Kind::Plain, object_proto);

  constexpr std::uint8_t fixed = slot_flags::dont_enum | slot_flags::dont_delete | slot_flags::read_only;
  auto constructor = [&](std::string_view name, NativeFunction call_fn, NativeFunction construct_fn, Object* proto) {
    Object* ctor = new_native(call_fn, construct_fn);
    define(ctor, key("prototype"), Value::object(proto), fixed);
    define(proto, key("constructor"), Value::object(ctor), slot_flags::dont_enum);
    define(global, key(name), Value::object(ctor), slot_flags::dont_enum);
    return ctor;
  };

  constructor("Object", object_call, object_call, object_proto);
  define_native(object_proto, "toString", object_to_string);
  define_native(object_proto, "valueOf", object_value_of);
  define_native(object_proto, "hasOwnProperty", object_has_own_property);
  define_native(global, "ASSetPropFlags", no_op);

  constructor("Function", function_constructor, function_constructor, function_proto);
  define_native(function_proto, "call", function_call);
  define_native(function_proto, "apply", function_apply);

  constructor("Array", array_construct, array_construct, array_proto);
  define_native(array_proto, "push", array_push);
  define_native(array_proto, "pop", array_pop);
  define_native(array_proto, "shift", array_shift);
  define_native(array_proto, "unshift", array_unshift);
  define_native(array_proto, "join", array_join);
  define_native(array_proto, "toString", array_to_string);
  define_native(array_proto, "reverse", array_reverse);
  define_native(array_proto, "concat", array_concat);
  define_native(array_proto, "slice", array_slice);
  define_native(array_proto, "splice", array_splice);
  define_native(array_proto, "sort", array_sort);

  Object* string_ctor = constructor("String", string_call, string_construct, string_proto);
  define_native(string_ctor, "fromCharCode", string_from_char_code);
  define_native(string_proto, "toString", string_value_of);
  define_native(string_proto, "valueOf", string_value_of);
  define_native(string_proto, "charAt", string_char_at);
  define_native(string_proto, "charCodeAt", string_char_code_at);
  define_native(string_proto, "substr", string_substr);
  define_native(string_proto, "substring", string_substring);
  define_native(string_proto, "slice", string_slice);
  define_native(string_proto, "indexOf", string_index_of);
  define_native(string_proto, "lastIndexOf", string_last_index_of);
  define_native(string_proto, "toUpperCase", string_to_upper);
  define_native(string_proto, "toLowerCase", string_to_lower);
  define_native(string_proto, "concat", string_concat);
  define_native(string_proto, "split", string_split);

  Object* number_ctor = constructor("Number", number_call, number_construct, number_proto);
  define(number_ctor, key("MAX_VALUE"), Value::number(std::numeric_limits<double>::max()), fixed);
  define(number_ctor, key("MIN_VALUE"), Value::number(std::numeric_limits<double>::denorm_min()), fixed);
  define(number_ctor, key("NaN"), Value::number(nan), fixed);
  define(number_ctor, key("POSITIVE_INFINITY"), Value::number(std::numeric_limits<double>::infinity()), fixed);
  define(number_ctor, key("NEGATIVE_INFINITY"), Value::number(-std::numeric_limits<double>::infinity()), fixed);
  define_native(number_proto, "toString", number_to_string);
  define_native(number_proto, "valueOf", number_value_of);

  constructor("Boolean", boolean_call, boolean_construct, boolean_proto);
  define_native(boolean_proto, "toString", boolean_to_string);
  define_native(boolean_proto, "valueOf", boolean_value_of);

  Object* math = new_object();
  define(global, key("Math"), Value::object(math), slot_flags::dont_enum);
  define_native(math, "abs", math1<m_abs>);
  define_native(math, "acos", math1<m_acos>);
  define_native(math, "asin", math1<m_asin>);
  define_native(math, "atan", math1<m_atan>);
  define_native(math, "ceil", math1<m_ceil>);
  define_native(math, "cos", math1<m_cos>);
  define_native(math, "exp", math1<m_exp>);
  define_native(math, "floor", math1<m_floor>);
  define_native(math, "log", math1<m_log>);
  define_native(math, "round", math1<round_half_up>);
  define_native(math, "sin", math1<m_sin>);
  define_native(math, "sqrt", math1<m_sqrt>);
  define_native(math, "tan", math1<m_tan>);
  define_native(math, "atan2", math_atan2);
  define_native(math, "pow", math_pow);
  define_native(math, "min", math_min);
  define_native(math, "max", math_max);
  define_native(math, "random", math_random);
  const std::pair<const char*, double> constants[] = {
      {"E", std::numbers::e},          {"LN10", std::numbers::ln10},     {"LN2", std::numbers::ln2},
      {"LOG10E", std::numbers::log10e}, {"LOG2E", std::numbers::log2e},   {"PI", std::numbers::pi},
      {"SQRT1_2", 1 / std::numbers::sqrt2}, {"SQRT2", std::numbers::sqrt2}};
  for (const auto& [name, value] : constants) define(math, key(name), Value::number(value), fixed);

  define_native(global, "parseInt", global_parse_int);
  define_native(global, "parseFloat", global_parse_float);
  define_native(global, "isNaN", global_is_nan);
  define_native(global, "isFinite", global_is_finite);
  define(global, key("NaN"), Value::number(nan), fixed);
  define(global, key("Infinity"), Value::number(std::numeric_limits<double>::infinity()), fixed);

  constructor("MovieClip", no_op, object_call, movieclip_proto);
  define_native(movieclip_proto, "play", clip_play);
  define_native(movieclip_proto, "stop", clip_stop);
  define_native(movieclip_proto, "nextFrame", clip_next_frame);
  define_native(movieclip_proto, "prevFrame", clip_prev_frame);
  define_native(movieclip_proto, "gotoAndPlay", clip_goto_and_play);
  define_native(movieclip_proto, "gotoAndStop", clip_goto_and_stop);
  define_native(movieclip_proto, "toString", clip_to_string);

  install_date();
}

}  // namespace platform::swf::avm1
