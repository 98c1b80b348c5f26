// The Array methods that order elements or call a script's function for each: sort and sortOn with
// their options, forEach, map, filter, some, every, and the searches from a position.
#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "platform/swf/avm2/interpreter.hpp"

namespace platform::swf::avm2 {
namespace {

using V = const Value&;
using A = std::span<const Value>;

Value arg(A args, std::size_t i) { return i < args.size() ? args[i] : Value::undefined(); }

Object* array_of(Interpreter& vm, V self) {
  if (!self.is_object() || self.as_object()->kind != Object::Kind::Array) {
    vm.throw_error("TypeError", "The receiver is not an Array.", 1034);
  }
  return self.as_object();
}

// Array's sort options.
constexpr int kCaseInsensitive = 1, kDescending = 2, kUniqueSort = 4, kReturnIndexedArray = 8, kNumeric = 16;

// A merge sort that stays within its ranges whatever the comparison answers (a script's compare
// function may be inconsistent or throw), and keeps equal elements in their order. It sorts
// positions into a snapshot of the values, so that a compare function that changes the array
// changes nothing the sort holds.
template <class Less>
void merge_sort(std::vector<std::size_t>& order, Less less) {
  std::vector<std::size_t> buffer(order.size());
  for (std::size_t width = 1; width < order.size(); width *= 2) {
    for (std::size_t lo = 0; lo < order.size(); lo += 2 * width) {
      std::size_t mid = std::min(lo + width, order.size()), hi = std::min(lo + 2 * width, order.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = less(order[j], order[i]) ? order[j++] : order[i++];
      while (i < mid) buffer[k++] = order[i++];
      while (j < hi) buffer[k++] = order[j++];
    }
    order.swap(buffer);
  }
}

// A UTF-8 string's order by UTF-16 code units, as the player compares strings, optionally ignoring
// the case of ASCII letters.
int compare_text(Interpreter& vm, const std::string& a, const std::string& b, bool fold) {
  std::size_t n = std::min(a.size(), b.size());
  vm.charge_bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (fold) {
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Orders `values` as sort and sortOn do: by a script's compare function, or by number or text with
// the options; undefined last. Gives the positions in their new order, or nothing when the options
// ask for unique values and two are equal.
std::optional<std::vector<std::size_t>> sorted_order(Interpreter& vm, const std::vector<std::vector<Value>>& keys,
                                                     const Value& compare, const std::vector<int>& options) {
  const std::size_t n = keys.empty() ? 0 : keys.front().size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Texts and numbers of the keys, worked out once.
  std::vector<std::vector<std::string>> texts(keys.size());
  std::vector<std::vector<double>> numbers(keys.size());
  if (!compare.is_object()) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      for (const Value& v : keys[k]) {
        if (options[k] & kNumeric) numbers[k].push_back(vm.to_number(v));
        else texts[k].push_back(v.is_undefined() ? std::string() : vm.to_string(v));
      }
    }
  }
  bool equal_pair = false;
  auto cmp = [&](std::size_t a, std::size_t b) -> int {
    vm.charge(1);
    if (compare.is_object()) {
      Value pair[2] = {keys[0][a], keys[0][b]};
      double r = vm.to_number(vm.call(compare, Value::null(), pair));
      return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    for (std::size_t k = 0; k < keys.size(); ++k) {
      bool ua = keys[k][a].is_undefined(), ub = keys[k][b].is_undefined();
      int c = 0;
      if (ua || ub) {
        c = ua == ub ? 0 : ua ? 1 : -1;  // undefined goes last whichever the direction
        if (c != 0) return c;
        continue;
      }
      if (options[k] & kNumeric) {
        double x = numbers[k][a], y = numbers[k][b];
        c = x < y ? -1 : x > y ? 1 : 0;
      } else {
        c = compare_text(vm, texts[k][a], texts[k][b], options[k] & kCaseInsensitive);
      }
      if (options[k] & kDescending) c = -c;
      if (c != 0) return c;
    }
    return 0;
  };
  merge_sort(order, [&](std::size_t a, std::size_t b) {
    int c = cmp(a, b);
    if (c == 0) equal_pair = true;
    return c < 0;
  });
  if ((options.front() & kUniqueSort) && equal_pair) return std::nullopt;
  return order;
}

// The sorted snapshot `values` becomes the array's elements, whatever the array held after the
// compare functions and conversions ran; or the positions in their order become a new array.
Value finish_sort(Interpreter& vm, Object* a, const std::vector<Value>& values,
                  const std::optional<std::vector<std::size_t>>& order, int options) {
  if (!order) return Value::number(0);
  vm.charge_elements(order->size());
  if (options & kReturnIndexedArray) {
    std::vector<Value> indices;
    for (std::size_t i : *order) indices.push_back(Value::number(static_cast<double>(i)));
    return Value::object(vm.make_array(std::move(indices)));
  }
  std::vector<Value> out;
  out.reserve(order->size());
  for (std::size_t i : *order) out.push_back(values[i]);
  if (out.size() > a->elements.size()) vm.note_allocation((out.size() - a->elements.size()) * sizeof(Value));
  a->elements = std::move(out);
  return Value::object(a);
}

// forEach, map, filter, some, every: f(element, index, array) on `this_arg`, over the elements
// there were when the call began.
enum class Each { ForEach, Map, Filter, Some, Every };

template <Each kind>
Value each(Interpreter& vm, V self, A args) {
  Object* a = array_of(vm, self);
  Value fn = arg(args, 0);
  if (!fn.is_object()) return kind == Each::Map || kind == Each::Filter ? Value::object(vm.make_array({})) : Value{};
  const std::size_t n = a->elements.size();
  std::vector<Value> out;
  for (std::size_t i = 0; i < n && i < a->elements.size(); ++i) {
    vm.charge(1);
    Value element = a->elements[i];
    Value call_args[3] = {element, Value::number(static_cast<double>(i)), self};
    Value r = vm.call(fn, arg(args, 1), call_args);
    bool truth = !r.is_nullish() && !(r.is_boolean() && !r.as_boolean()) &&
                 !(r.is_number() && (r.as_number() == 0 || std::isnan(r.as_number()))) && !(r.is_string() && r.as_string().empty());
    if constexpr (kind == Each::Map) out.push_back(r);
    if constexpr (kind == Each::Filter) {
      if (truth) out.push_back(element);
    }
    if constexpr (kind == Each::Some) {
      if (truth) return Value::boolean(true);
    }
    if constexpr (kind == Each::Every) {
      if (!truth) return Value::boolean(false);
    }
  }
  if constexpr (kind == Each::Map || kind == Each::Filter) {
    vm.note_allocation(out.size() * sizeof(Value));
    return Value::object(vm.make_array(std::move(out)));
  }
  if constexpr (kind == Each::Some) return Value::boolean(false);
  if constexpr (kind == Each::Every) return Value::boolean(true);
  return Value{};
}

bool strictly_equal(Interpreter& vm, const Value& v, const Value& needle) {
  if (v.type() != needle.type()) return false;
  switch (v.type()) {
    case Value::Type::Undefined: case Value::Type::Null: return true;
    case Value::Type::Boolean: return v.as_boolean() == needle.as_boolean();
    case Value::Type::Number: return v.as_number() == needle.as_number();
    case Value::Type::String:
      if (v.shared_string().same(needle.shared_string())) return true;
      if (v.as_string().size() == needle.as_string().size()) vm.charge_bytes(v.as_string().size());
      return v.as_string() == needle.as_string();
    case Value::Type::Object: return v.as_object() == needle.as_object();
  }
  return false;
}

// A copy of an array's elements, for a native that calls scripts while it works through them.
std::vector<Value> snapshot(Interpreter& vm, const Object* a) {
  vm.charge_elements(a->elements.size());
  return a->elements;
}

}  // namespace

struct ArrayLibrary {
  static void install(Interpreter& vm);
};

void ArrayLibrary::install(Interpreter& vm) {
  ClassDef* array = vm.native_class("Array");
  for (auto [name, value] : {std::pair{"CASEINSENSITIVE", kCaseInsensitive}, {"DESCENDING", kDescending},
                             {"UNIQUESORT", kUniqueSort}, {"RETURNINDEXEDARRAY", kReturnIndexedArray},
                             {"NUMERIC", kNumeric}}) {
    vm.add_constant(array, name, Value::number(value));
  }
  // sort(), sort(options), sort(compare), sort(compare, options)
  vm.add_method(array, "sort", [](Interpreter& vm, V self, A args) {
    Object* a = array_of(vm, self);
    Value compare = arg(args, 0);
    int options = 0;
    if (compare.is_object() && compare.as_object()->kind == Object::Kind::Function) {
      options = args.size() > 1 ? to_int32(vm.to_number(args[1])) : 0;
    } else {
      options = compare.is_undefined() ? 0 : to_int32(vm.to_number(compare));
      compare = Value::undefined();
    }
    std::vector<std::vector<Value>> keys{snapshot(vm, a)};
    auto order = sorted_order(vm, keys, compare, {options});
    return finish_sort(vm, a, keys.front(), order, options);
  });
  // sortOn("name") or sortOn(["a", "b"], [options for each] or options for all)
  vm.add_method(array, "sortOn", [](Interpreter& vm, V self, A args) {
    Object* a = array_of(vm, self);
    std::vector<std::string> names;
    Value fields = arg(args, 0);
    if (fields.is_object() && fields.as_object()->kind == Object::Kind::Array) {
      for (const Value& v : snapshot(vm, fields.as_object())) names.push_back(vm.to_string(v));
    } else {
      names.push_back(vm.to_string(fields));
    }
    if (names.empty()) return self;
    std::vector<int> options(names.size(), 0);
    Value o = arg(args, 1);
    if (o.is_object() && o.as_object()->kind == Object::Kind::Array) {
      std::vector<Value> given = snapshot(vm, o.as_object());
      for (std::size_t i = 0; i < names.size() && i < given.size(); ++i) options[i] = to_int32(vm.to_number(given[i]));
    } else if (!o.is_undefined()) {
      std::fill(options.begin(), options.end(), to_int32(vm.to_number(o)));
    }
    // The keys are read from a snapshot: a getter may change the array.
    const std::vector<Value> values = snapshot(vm, a);
    std::vector<std::vector<Value>> keys(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
      for (const Value& e : values) keys[k].push_back(e.is_nullish() ? Value::undefined() : vm.get_property(e, names[k]));
    }
    auto order = sorted_order(vm, keys, Value::undefined(), options);
    return finish_sort(vm, a, values, order, options.front());
  });
  vm.add_method(array, "forEach", each<Each::ForEach>);
  vm.add_method(array, "map", each<Each::Map>);
  vm.add_method(array, "filter", each<Each::Filter>);
  vm.add_method(array, "some", each<Each::Some>);
  vm.add_method(array, "every", each<Each::Every>);
  // indexOf(v, from) and lastIndexOf(v, from): strict equality; a negative start counts from the end.
  // The start is converted before the length is read: its valueOf may change the array.
  vm.add_method(array, "indexOf", [](Interpreter& vm, V self, A args) {
    Object* a = array_of(vm, self);
    double from = args.size() > 1 ? std::trunc(vm.to_number(args[1])) : 0;
    double n = static_cast<double>(a->elements.size());
    if (std::isnan(from)) from = 0;
    if (from < 0) from = std::max(0.0, n + from);
    for (double i = from; i < n; ++i) {
      vm.charge(1);
      if (strictly_equal(vm, a->elements[static_cast<std::size_t>(i)], arg(args, 0))) return Value::number(i);
    }
    return Value::number(-1);
  });
  vm.add_method(array, "lastIndexOf", [](Interpreter& vm, V self, A args) {
    Object* a = array_of(vm, self);
    std::optional<double> given;
    if (args.size() > 1) given = std::trunc(vm.to_number(args[1]));
    double n = static_cast<double>(a->elements.size());
    double from = given.value_or(n - 1);
    if (std::isnan(from)) from = 0;
    if (from < 0) from = n + from;
    for (double i = std::min(from, n - 1); i >= 0; --i) {
      vm.charge(1);
      if (strictly_equal(vm, a->elements[static_cast<std::size_t>(i)], arg(args, 0))) return Value::number(i);
    }
    return Value::number(-1);
  });
}

void install_array(Interpreter& vm) { ArrayLibrary::install(vm); }

// ---- Vector.<T>

Object* Interpreter::vector_class(ClassDef* element) {
  if (auto it = vectors_.find(element); it != vectors_.end()) return it->second->class_object;
  ClassDef* array = native_class("Array");
  classes_.push_back(std::make_unique<ClassDef>());
  ClassDef* c = classes_.back().get();
  c->name = "Vector.<" + (element ? (element->package.empty() ? "" : element->package + "::") + element->name : "*") + ">";
  c->package = "__AS3__.vec";
  c->super = native_class("Object");
  c->instance = array->instance;  // the Array methods, which serve a Vector as they are
  c->vector = true;
  const std::string& t = element ? element->name : "";
  c->element = !element ? SlotType::Any
               : t == "int" ? SlotType::Int
               : t == "uint" ? SlotType::UInt
               : t == "Number" ? SlotType::Number
               : t == "Boolean" ? SlotType::Boolean
               : t == "String" ? SlotType::String
                               : SlotType::Object;
  // new Vector.<T>(length = 0, fixed = false)
  c->construct = [](Interpreter& vm, V cls, A args) {
    ClassDef* c = cls.as_object()->class_def;
    double n = args.empty() ? 0 : vm.to_number(args[0]);
    if (!(n >= 0) || n != std::floor(n) || n > 1e7) vm.throw_error("RangeError", "A Vector's length is not a whole number from 0.", 1005);
    vm.note_allocation(static_cast<std::size_t>(n) * sizeof(Value));
    vm.charge_elements(static_cast<std::size_t>(n));
    Object* v = vm.make(Object::Kind::Array, c);
    v->elements.assign(static_cast<std::size_t>(n), vm.vector_default(c));
    return Value::object(v);
  };
  // Vector.<T>(array): a new Vector of the array's elements, each coerced.
  c->call = [](Interpreter& vm, V cls, A args) {
    ClassDef* c = cls.is_object() ? cls.as_object()->class_def : nullptr;
    Value from = arg(args, 0);
    if (c == nullptr || !from.is_object() || from.as_object()->kind != Object::Kind::Array) {
      vm.throw_error("TypeError", "Type Coercion failed: the value is not an Array or a Vector.", 1034);
    }
    Object* v = vm.make(Object::Kind::Array, c);
    std::vector<Value> items = snapshot(vm, from.as_object());
    vm.note_allocation(items.size() * sizeof(Value));
    for (const Value& e : items) v->elements.push_back(vm.vector_element(v, v->elements.size(), e));
    return Value::object(v);
  };
  add_class_object(c, object_prototype_);
  vectors_[element] = c;
  return c->class_object;
}

Value Interpreter::vector_default(const ClassDef* vector) {
  switch (vector->element) {
    case SlotType::Int: case SlotType::UInt: case SlotType::Number: return Value::number(0);
    case SlotType::Boolean: return Value::boolean(false);
    case SlotType::String: case SlotType::Object: return Value::null();
    case SlotType::Any: return Value::undefined();
  }
  return {};
}

Value Interpreter::vector_element(Object* vector, std::size_t index, const Value& v) {
  if (index > vector->elements.size()) {
    throw_error("RangeError", fmt::format("The index {} is out of range {}.", index, vector->elements.size()), 1125);
  }
  return coerce(v, vector->cls->element);
}

}  // namespace platform::swf::avm2
