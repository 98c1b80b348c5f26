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

// Quiet NaN, returned by charCodeAt out of range and by Math.min and Math.max on a NaN argument,
// and defined as the NaN constants.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Args = std::span<const Value>;

// A missing argument reads as undefined, so f() and f(undefined) behave alike.
Value arg(Args args, std::size_t i) { return i < args.size() ? args[i] : Value{}; }

// A missing or undefined argument yields the fallback unchanged. NaN becomes 0, and other values
// are truncated toward zero: -2.7 gives -2. Infinities pass through.
double integer_arg(Interpreter& vm, Args args, std::size_t i, double fallback) {
  if (i >= args.size() || args[i].is_undefined()) return fallback;
  const double d = vm.to_number(args[i]);
  return std::isnan(d) ? 0 : std::trunc(d);
}

// A small integer argument (radix, flags), clamped so that any number converts safely.
int small_int_arg(Interpreter& vm, Args args, std::size_t i, int fallback) {
  // Clamping to plus or minus 1e6 before the cast avoids converting an out-of-range double to int;
  // a radix of Infinity becomes 1000000.
  return static_cast<int>(std::clamp(integer_arg(vm, args, i, fallback), -1.0e6, 1.0e6));
}

// The receiver of a String method as a string; the methods read it whole at least once.
std::string this_string(Interpreter& vm, const Value& self) {
  // A String wrapper object gives its stored text directly; any other receiver goes through
  // to_string, which may run script code.
  std::string s = self.is_object() && self.as_object()->kind == Object::Kind::String ? self.as_object()->text
                                                                                      : vm.to_string(self);
  // The receiver's length is charged on every call of a String method that reads it.
  vm.charge_bytes(s.size());
  return s;
}

// Finds a text in others in time linear in both, whatever they hold: a plain search takes up to
// the product of the lengths on texts such as "aaa...ab" in "aaa...a". Short texts are found with
// the plain search, which costs at most their length times the other's.
class Search {
 public:
  explicit Search(std::string_view needle) : needle_(needle) {
    // Needles of at most 16 bytes build no table and use the plain search.
    if (needle.size() <= short_needle) return;
    // Knuth-Morris-Pratt: for each prefix, the length of its longest proper border.
    border_.assign(needle.size(), 0);
    // border_[i] is the length of the longest proper prefix of needle[0..i] that is also its
    // suffix; for "abab" the values are 0, 0, 1, 2.
    for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
      while (k > 0 && needle[i] != needle[k]) k = border_[k - 1];
      if (needle[i] == needle[k]) ++k;
      border_[i] = k;
    }
  }
  // The first place at or after `from` where the needle stands in `text`, or npos.
  std::size_t find(std::string_view text, std::size_t from) const {
    // Delegates short needles, whose plain search costs at most 16 times the text length.
    if (needle_.size() <= short_needle) return text.find(needle_, from);
    // k counts the needle bytes matched so far. On a mismatch it falls back through the border
    // table, and i never moves backward, so the work is linear.
    for (std::size_t i = from, k = 0; i < text.size(); ++i) {
      while (k > 0 && text[i] != needle_[k]) k = border_[k - 1];
      if (text[i] == needle_[k]) ++k;
      // A full match ends at i, so it starts at i + 1 - k.
      if (k == needle_.size()) return i + 1 - k;
    }
    return std::string_view::npos;
  }

 private:
  static constexpr std::size_t short_needle = 16;
  // Only a view is kept: the string given to the constructor must outlive the Search.
  std::string_view needle_;
  std::vector<std::size_t> border_;
};

// The last place at or before `from` where `needle` stands in `text`, or npos, as rfind but linear.
std::size_t find_last(std::string_view text, std::string_view needle, std::size_t from) {
  // Short needles use rfind directly, as the Search class does.
  if (needle.size() <= 16) return text.rfind(needle, from);
  // A needle longer than the text cannot occur.
  if (needle.size() > text.size()) return std::string_view::npos;
  // from is cut so that a match starting at from still fits in the text.
  from = std::min(from, text.size() - needle.size());
  // The last match starting at or before from is the first match in the reversed prefix of length
  // from + needle size.
  std::string reversed_text(text.substr(0, from + needle.size()));
  std::string reversed_needle(needle);
  std::ranges::reverse(reversed_text);
  std::ranges::reverse(reversed_needle);
  const std::size_t at = Search(reversed_needle).find(reversed_text, 0);
  // Maps back from the reversed text. With a 40-byte prefix, a 20-byte needle and a reversed match
  // at 5, the original match starts at 40 - 5 - 20 = 15.
  return at == std::string_view::npos ? at : reversed_text.size() - at - needle.size();
}

// Array methods called on anything else get nullptr and do nothing.
Object* this_array(const Value& self) {
  return self.is_object() && self.as_object()->kind == Object::Kind::Array ? self.as_object() : nullptr;
}

// --- Object and Function

Value object_call(Interpreter& vm, const Value&, Args args) {
  const Value v = arg(args, 0);
  // When to_object gives null, Object(v) returns a fresh empty object.
  Object* o = vm.to_object(v);
  return Value::object(o != nullptr ? o : vm.new_object());
}
Value object_to_string(Interpreter&, const Value& self, Args) {
  // Function objects report "[type Function]"; every other receiver reports "[object Object]".
  if (self.is_object() && self.as_object()->is_function()) return Value::string("[type Function]");
  return Value::string("[object Object]");
}
Value object_value_of(Interpreter&, const Value& self, Args) { return self; }
Value object_has_own_property(Interpreter& vm, const Value& self, Args args) {
  if (!self.is_object()) return Value::boolean(false);
  const std::string name = vm.to_string(arg(args, 0));
  Object* o = self.as_object();
  if (o->kind == Object::Kind::Array) {
    // Array elements are not kept in props: a name that parses to a whole number below the length
    // counts as an own property.
    const double d = script::number_from_string_avm1(name, vm.version);
    if (d >= 0 && d < static_cast<double>(o->elements.size()) && std::trunc(d) == d) return Value::boolean(true);
  }
  return Value::boolean(o->props.contains(vm.key(name)));
}
Value object_add_property(Interpreter& vm, const Value& self, Args args) {
  const Value getter = arg(args, 1), setter = arg(args, 2);
  // The getter must be an object, and the setter an object, null or undefined; anything else
  // returns false without defining anything.
  if (!getter.is_object() || !(setter.is_object() || setter.is_null() || setter.is_undefined())) return Value::boolean(false);
  return Value::boolean(vm.add_property(vm.member_object(self), vm.to_string(arg(args, 0)), getter.as_object(),
                                        setter.is_object() ? setter.as_object() : nullptr));
}
Value object_register_class(Interpreter& vm, const Value&, Args args) {
  return Value::boolean(vm.register_class(vm.to_string(arg(args, 0)), arg(args, 1)));
}
// ASSetPropFlags(object, names, set, clear): names is null for every property of the object, a
// comma-separated list, or an array of names.
Value global_set_prop_flags(Interpreter& vm, const Value&, Args args) {
  // A first argument with no member object makes the call do nothing.
  Object* o = vm.member_object(arg(args, 0));
  if (o == nullptr) return {};
  // Only these three flag bits can be set or cleared; other bits in the arguments are dropped.
  constexpr int known = slot_flags::dont_enum | slot_flags::dont_delete | slot_flags::read_only;
  const auto set = static_cast<std::uint8_t>(small_int_arg(vm, args, 2, 0) & known);
  const auto clear = static_cast<std::uint8_t>(small_int_arg(vm, args, 3, 0) & known);
  // Clear runs before set, so a bit named in both ends up set.
  auto apply = [&](Slot& slot) { slot.flags = static_cast<std::uint8_t>((slot.flags & ~clear) | set); };
  const Value names = arg(args, 1);
  // Null or undefined names apply the flags to every own property.
  if (names.is_null() || names.is_undefined()) {
    for (auto& [k, slot] : o->props) apply(slot);
    return {};
  }
  std::vector<std::string> list;
  if (names.is_object() && names.as_object()->kind == Object::Kind::Array) {
    // The elements are copied first, since to_string may run script code that changes the array.
    const std::vector<Value> elements = names.as_object()->elements;
    for (const Value& v : elements) list.push_back(vm.to_string(v));
  } else {
    const std::string text = vm.to_string(names);
    std::size_t from = 0;
    // Splits on commas without trimming: "a,b," gives "a", "b" and "".
    for (std::size_t at; (at = text.find(',', from)) != std::string::npos; from = at + 1) list.push_back(text.substr(from, at - from));
    list.push_back(text.substr(from));
  }
  for (const std::string& name : list)
    if (auto it = o->props.find(vm.key(name)); it != o->props.end()) apply(it->second);
  return {};
}
Value function_call(Interpreter& vm, const Value& self, Args args) {
  // The first argument becomes `this`, and the rest become the arguments.
  return vm.call(self, arg(args, 0), args.size() > 1 ? args.subspan(1) : Args{});
}
Value function_apply(Interpreter& vm, const Value& self, Args args) {
  std::vector<Value> list;
  if (Object* a = this_array(arg(args, 1))) {
    // Only an array second argument supplies arguments; it is charged and allocated before
    // copying, and any other value means none.
    if (!vm.charge(a->elements.size()) || !vm.allocate_values(a->elements)) return {};
    list = a->elements;
  }
  return vm.call(self, arg(args, 0), list);
}
// Arguments are ignored; the result is a new native function running object_value_of, which
// returns its receiver.
Value function_constructor(Interpreter& vm, const Value&, Args) { return Value::object(vm.new_native(object_value_of)); }

// --- Array

Value array_construct(Interpreter& vm, const Value&, Args args) {
  // A single number is a length: new Array(3) gives three undefined elements. A fraction is
  // truncated by the cast (2.5 gives 2), and a negative or oversized length gives an empty array.
  if (args.size() == 1 && args[0].is_number()) {
    const double n = args[0].as_number();
    std::vector<Value> elements;
    if (n >= 0 && n <= static_cast<double>(max_array_length)) {
      const auto size = static_cast<std::size_t>(n);
      if (!vm.charge(size) || !vm.allocate(size * sizeof(Value))) return {};
      elements.resize(size);
    }
    return Value::object(vm.new_array(std::move(elements)));
  }
  // Otherwise the arguments are the elements: new Array("3") is ["3"].
  return Value::object(vm.new_array(std::vector<Value>(args.begin(), args.end())));
}
Value array_push(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  // Values are allocated before pushing; pushes past max_array_length are dropped without notice,
  // and the new length is returned.
  if (a == nullptr || !vm.allocate_values(args)) return {};
  for (const Value& v : args)
    if (a->elements.size() < max_array_length) a->elements.push_back(v);
  return Value::number(static_cast<double>(a->elements.size()));
}
Value array_pop(Interpreter&, const Value& self, Args) {
  Object* a = this_array(self);
  if (a == nullptr || a->elements.empty()) return {};
  Value v = std::move(a->elements.back());
  a->elements.pop_back();
  return v;
}
Value array_shift(Interpreter& vm, const Value& self, Args) {
  Object* a = this_array(self);
  // shift moves every remaining element, so the whole length is charged.
  if (a == nullptr || a->elements.empty() || !vm.charge(a->elements.size())) return {};
  Value v = std::move(a->elements.front());
  a->elements.erase(a->elements.begin());
  return v;
}
Value array_unshift(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  if (a == nullptr || !vm.charge(a->elements.size() + args.size()) || !vm.allocate_values(args)) return {};
  // The insert is all or nothing: if the result would pass max_array_length, the array stays as it
  // was.
  if (a->elements.size() + args.size() <= max_array_length) a->elements.insert(a->elements.begin(), args.begin(), args.end());
  return Value::number(static_cast<double>(a->elements.size()));
}
Value array_join(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  if (a == nullptr) return Value::string("");
  // The separator defaults to ",".
  const std::string separator = args.empty() || args[0].is_undefined() ? "," : vm.to_string(args[0]);
  std::string out;
  // A toString below may change the array: the elements are read from a copy.
  if (!vm.charge(a->elements.size()) || !vm.allocate_values(a->elements)) return {};
  const std::vector<Value> elements = a->elements;
  // The loop stops when the VM has failed. Null and undefined join as empty text, so [1, null, 2]
  // gives "1,,2".
  for (std::size_t i = 0; i < elements.size() && !vm.failed(); ++i) {
    if (i > 0) out += separator;
    if (!elements[i].is_undefined() && !elements[i].is_null()) out += vm.to_string(elements[i]);
    // A result that grows too long yields the empty string.
    if (vm.string_too_long(out.size())) return Value::string("");
  }
  vm.charge_bytes(out.size());
  return vm.make_string(std::move(out));
}
Value array_to_string(Interpreter& vm, const Value& self, Args) { return array_join(vm, self, {}); }
Value array_reverse(Interpreter& vm, const Value& self, Args) {
  // The receiver is returned as it is, array or not.
  if (Object* a = this_array(self); a != nullptr && vm.charge(a->elements.size()))
    std::reverse(a->elements.begin(), a->elements.end());
  return self;
}
Value array_concat(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  std::vector<Value> out;
  // Each piece is counted as it is copied, so that copies of copies stop at the heap limit.
  auto append = [&](std::span<const Value> piece) {
    // Each piece is cut to the room left under max_array_length.
    piece = piece.first(std::min(piece.size(), max_array_length - out.size()));
    if (!vm.charge(piece.size()) || !vm.allocate_values(piece)) return false;
    out.insert(out.end(), piece.begin(), piece.end());
    return true;
  };
  if (a != nullptr && !append(a->elements)) return {};
  for (const Value& v : args) {
    Object* b = this_array(v);
    // Array arguments are spread one level deep; any other value is appended as one element.
    if (!append(b != nullptr ? std::span<const Value>(b->elements) : std::span<const Value>(&v, 1))) return {};
  }
  return Value::object(vm.new_array(std::move(out)));
}
// A position in a sequence of `size`, JavaScript style: negative counts from the end; cut to [0, size].
double position(double d, double size) { return d < 0 ? std::max(0.0, size + d) : std::min(d, size); }
// Start and end of a slice (arguments start, end).
std::pair<std::size_t, std::size_t> slice_range(Interpreter& vm, Args args, std::size_t size) {
  const double n = static_cast<double>(size);
  const auto from = static_cast<std::size_t>(position(integer_arg(vm, args, 0, 0), n));
  const auto to = static_cast<std::size_t>(position(integer_arg(vm, args, 1, n), n));
  // An end before the start makes an empty range: slice(3, 1) gives (3, 3).
  return {from, std::max(from, to)};
}
// Start and length of a run (arguments start, count): the count, all that follows by default, is
// cut to what is there.
std::pair<std::size_t, std::size_t> start_and_count(Interpreter& vm, Args args, std::size_t size) {
  const double n = static_cast<double>(size);
  const double start = position(integer_arg(vm, args, 0, 0), n);
  // For size 10, start 8 and count 5, the count is cut to 2; a negative count becomes 0.
  const double count = std::clamp(integer_arg(vm, args, 1, n - start), 0.0, n - start);
  return {static_cast<std::size_t>(start), static_cast<std::size_t>(count)};
}
Value array_slice(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  if (a == nullptr) return {};
  auto [from, to] = slice_range(vm, args, a->elements.size());
  // Converting the arguments may have run a script that shortened the array.
  to = std::min(to, a->elements.size());
  from = std::min(from, to);
  // Charged for the number of elements copied.
  if (!vm.charge(to - from)) return {};
  return Value::object(vm.new_array(std::vector<Value>(a->elements.begin() + static_cast<std::ptrdiff_t>(from),
                                                       a->elements.begin() + static_cast<std::ptrdiff_t>(to))));
}
Value array_splice(Interpreter& vm, const Value& self, Args args) {
  Object* a = this_array(self);
  // splice with no arguments changes nothing and returns undefined.
  if (a == nullptr || args.empty()) return {};
  auto [start, count] = start_and_count(vm, args, a->elements.size());
  // Converting the arguments may have run a script that shortened the array.
  start = std::min(start, a->elements.size());
  count = std::min(count, a->elements.size() - start);
  // Charges for the tail that moves plus the arguments, and allocates only the values to insert,
  // which start at the third argument.
  if (!vm.charge(a->elements.size() - start + args.size()) || !vm.allocate_values(args.size() > 2 ? args.subspan(2) : Args{}))
    return {};
  const auto from = a->elements.begin() + static_cast<std::ptrdiff_t>(start);
  const auto to = from + static_cast<std::ptrdiff_t>(count);
  std::vector<Value> removed(from, to);
  a->elements.erase(from, to);
  // When the inserted values would pass max_array_length, the removal still happens but nothing is
  // inserted.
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
  // The flags are the second argument when a compare function comes first, and otherwise the
  // first.
  const int flags = small_int_arg(vm, args, by_function ? 1 : 0, 0);
  // Flag bit 2 reverses the order and bit 16 compares as numbers; any other bits are ignored here.
  const bool descending = flags & 2, numeric = flags & 16;
  // Each comparison is charged, with the strings it reads.
  auto less = [&](const Value& x, const Value& y) {
    // Once the budget runs out, every comparison answers "not less", so the merge keeps the
    // current order and still finishes.
    if (!vm.charge(1)) return false;
    bool r;
    if (by_function) {
      const Value pair[2] = {x, y};
      // A negative result from the script's function puts x before y.
      r = vm.to_number(vm.call(compare, Value{}, pair)) < 0;
    } else if (numeric) {
      r = vm.to_number(x) < vm.to_number(y);
    } else {
      const std::string sx = vm.to_string(x), sy = vm.to_string(y);
      vm.charge_bytes(sx.size() + sy.size());
      r = sx < sy;
    }
    return r;
  };
  // Descending order swaps the arguments instead of negating the result, so an inconsistent
  // comparator still gives an answer.
  auto ordered = [&](const Value& x, const Value& y) { return descending ? less(y, x) : less(x, y); };
  // The compare function may change the array as it likes: the sort works on a copy and puts the
  // result in the array as the array is once it is done.
  if (!vm.allocate(2 * a->elements.size() * sizeof(Value)) || !vm.allocate_values(a->elements)) return {};
  // Twice the array is allocated, for the copy and for the scratch buffer.
  std::vector<Value> v = a->elements, scratch(v.size());
  // A bottom-up merge: each pass merges neighbouring runs [lo, mid) and [mid, hi) of `width`
  // elements, and width doubles per pass; sizes 0 and 1 skip the loop.
  for (std::size_t width = 1; width < v.size(); width *= 2) {
    for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) scratch[k++] = ordered(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) scratch[k++] = v[i++];
      while (j < hi) scratch[k++] = v[j++];
    }
    // scratch now holds the merged pass. A right element is taken only when it is strictly before
    // the left one, so equal elements keep their order.
    std::swap(v, scratch);
  }
  // Any changes the compare function made to the array are overwritten by the sorted copy.
  a->elements = std::move(v);
  return self;
}

// --- String

Value string_call(Interpreter& vm, const Value&, Args args) {
  // String() with no argument gives the empty string.
  return args.empty() ? Value::string("") : vm.make_string(vm.to_string(args[0]));
}
Value string_construct(Interpreter& vm, const Value& self, Args args) {
  return Value::object(vm.to_object(string_call(vm, self, args)));
}
Value string_value_of(Interpreter& vm, const Value& self, Args) { return Value::string(this_string(vm, self)); }
// Positions and lengths below count characters (see Chars).
Chars chars_of(Interpreter& vm, const std::string& s) { return Chars(s, vm.version >= 6); }
Value string_char_at(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const Chars chars = chars_of(vm, s);
  const double i = integer_arg(vm, args, 0, 0);
  // An index outside the string gives the empty string.
  return Value::string(i >= 0 && i < static_cast<double>(chars.size()) ? std::string(chars.sub(static_cast<std::size_t>(i), 1)) : "");
}
Value string_char_code_at(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const Chars chars = chars_of(vm, s);
  const double i = integer_arg(vm, args, 0, 0);
  // An index outside the string gives NaN.
  return Value::number(i >= 0 && i < static_cast<double>(chars.size()) ? chars.code(static_cast<std::size_t>(i)) : nan);
}
Value string_substr(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const Chars chars = chars_of(vm, s);
  const auto [from, count] = start_and_count(vm, args, chars.size());
  return Value::string(std::string(chars.sub(from, count)));
}
Value string_substring(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const Chars chars = chars_of(vm, s);
  const double size = static_cast<double>(chars.size());
  // Both ends are clamped into [0, size] and swapped if reversed: "hello".substring(4, 1) gives
  // "ell".
  double from = std::clamp(integer_arg(vm, args, 0, 0), 0.0, size);
  double to = std::clamp(integer_arg(vm, args, 1, size), 0.0, size);
  if (from > to) std::swap(from, to);
  return Value::string(std::string(chars.sub(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from))));
}
Value string_slice(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const Chars chars = chars_of(vm, s);
  // Negative positions count from the end, as in Array slice.
  auto [from, to] = slice_range(vm, args, chars.size());
  return Value::string(std::string(chars.sub(from, to - from)));
}
Value string_index_of(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const std::string needle = vm.to_string(arg(args, 0));
  const Chars chars = chars_of(vm, s);
  // The character position is turned into a byte offset for the search, and the match is turned
  // back into a character index.
  const double from = std::clamp(integer_arg(vm, args, 1, 0), 0.0, static_cast<double>(chars.size()));
  const std::size_t at = Search(needle).find(s, chars.offset(static_cast<std::size_t>(from)));
  return Value::number(at == std::string::npos ? -1 : static_cast<double>(chars.index_at(at)));
}
Value string_last_index_of(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  const std::string needle = vm.to_string(arg(args, 0));
  const Chars chars = chars_of(vm, s);
  const double size = static_cast<double>(chars.size());
  // The start defaults to the end of the string, so the whole string is searched backward.
  const double from = std::clamp(integer_arg(vm, args, 1, size), 0.0, size);
  const std::size_t at = find_last(s, needle, chars.offset(static_cast<std::size_t>(from)));
  return Value::number(at == std::string::npos ? -1 : static_cast<double>(chars.index_at(at)));
}
Value string_to_upper(Interpreter& vm, const Value& self, Args) {
  std::string s = this_string(vm, self);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return Value::string(std::move(s));
}
Value string_to_lower(Interpreter& vm, const Value& self, Args) {
  std::string s = this_string(vm, self);
  std::ranges::transform(s, s.begin(), ascii_lower);
  return Value::string(std::move(s));
}
Value string_concat(Interpreter& vm, const Value& self, Args args) {
  std::string s = this_string(vm, self);
  for (const Value& v : args) {
    s += vm.to_string(v);
    if (vm.string_too_long(s.size())) return Value::string("");
  }
  vm.charge_bytes(s.size());
  return vm.make_string(std::move(s));
}
Value string_split(Interpreter& vm, const Value& self, Args args) {
  const std::string s = this_string(vm, self);
  std::vector<Value> parts;
  if (args.empty() || args[0].is_undefined()) {
    // Without a separator, the result is one element holding the whole string.
    parts.push_back(Value::string(s));
  } else {
    const std::string separator = vm.to_string(args[0]);
    if (separator.empty()) {
      const Chars chars = chars_of(vm, s);
      // An empty separator gives one element per character, at most max_array_length of them.
      for (std::size_t i = 0; i < chars.size() && i < max_array_length; ++i) parts.push_back(Value::string(std::string(chars.sub(i, 1))));
    } else {
      const Search search(separator);
      std::size_t from = 0;
      // Each separator ends a part, so "a,,b" split on "," gives "a", "" and "b"; the text after
      // the last separator becomes the final part.
      for (std::size_t at; parts.size() < max_array_length && (at = search.find(s, from)) != std::string::npos;
           from = at + separator.size())
        parts.push_back(Value::string(s.substr(from, at - from)));
      parts.push_back(Value::string(s.substr(from)));
    }
  }
  if (!vm.charge(parts.size())) return {};
  // The limit only shortens: a negative limit or one at or above the count is ignored.
  const double limit = integer_arg(vm, args, 1, static_cast<double>(parts.size()));
  if (limit >= 0 && limit < static_cast<double>(parts.size())) parts.resize(static_cast<std::size_t>(limit));
  if (parts.size() > max_array_length) parts.resize(max_array_length);
  return Value::object(vm.new_array(std::move(parts)));
}
Value string_from_char_code(Interpreter& vm, const Value&, Args args) {
  std::string s;
  // Each code goes through to_int32 and keeps its low 16 bits: 65601 gives 65.
  for (const Value& v : args) append_char(s, static_cast<std::uint32_t>(to_int32(vm.to_number(v))) & 0xFFFF, vm.version >= 6);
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
  // Radix 10, a radix outside 2 to 36, or a number that is not finite uses the decimal format.
  if (radix == 10 || radix < 2 || radix > 36 || !std::isfinite(d)) return Value::string(format_number(d));
  // Whole part only in other radixes, as clocks use them (hex colours, padding).
  std::int64_t n = static_cast<std::int64_t>(std::clamp(std::trunc(d), -9.0e15, 9.0e15));
  // The clamp to plus or minus 9e15 keeps the magnitude within int64, so negating it is exact.
  const bool negative = n < 0;
  if (negative) n = -n;
  std::string digits;
  do {
    // Digits are prepended, least significant first: 255 in radix 16 gives "ff", and -10 in radix
    // 2 gives "-1010".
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
// Halves round up: 2.5 gives 3 and -2.5 gives -2.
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
  // No arguments give Infinity; any NaN argument ends the loop with NaN.
  double r = std::numeric_limits<double>::infinity();
  for (const Value& v : args) {
    const double d = vm.to_number(v);
    if (std::isnan(d)) return Value::number(nan);
    r = std::min(r, d);
  }
  return Value::number(r);
}
Value math_max(Interpreter& vm, const Value&, Args args) {
  // No arguments give -Infinity; any NaN argument ends the loop with NaN.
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
  // A missing radix reads as 0, which script::parse_int receives as it is.
  return Value::number(script::parse_int(vm.to_string(arg(args, 0)), small_int_arg(vm, args, 1, 0)));
}
Value global_parse_float(Interpreter& vm, const Value&, Args args) {
  return Value::number(script::parse_float(vm.to_string(arg(args, 0))));
}
Value global_is_nan(Interpreter& vm, const Value&, Args args) { return Value::boolean(std::isnan(vm.to_number(arg(args, 0)))); }
Value global_is_finite(Interpreter& vm, const Value&, Args args) {
  return Value::boolean(std::isfinite(vm.to_number(arg(args, 0))));
}

// --- MovieClip

// gotoAndPlay, gotoAndStop: a frame number (1-based) or a label.
template <bool Play>
Value clip_goto(Interpreter& vm, const Value& self, Args args) {
  Clip* clip = vm.resolve_clip(self);
  if (clip == nullptr || args.empty()) return {};
  const Value& where = args[0];
  const double n = vm.to_number(where);
  // Only a string that is not numeric names a label; "3" and 3 both go to a frame.
  if (where.is_string() && std::isnan(n)) {
    clip->goto_label(where.as_string(), Play);
    return {};
  }
  // frame_index converts the 1-based frame number given by the script.
  clip->goto_frame(frame_index(n), Play);
  return {};
}
// play, stop, nextFrame, prevFrame: one clip call without arguments.
template <void (Clip::*Action)()>
Value clip_action(Interpreter& vm, const Value& self, Args) {
  // A receiver that resolves to no clip makes the call do nothing.
  if (Clip* c = vm.resolve_clip(self)) (c->*Action)();
  return {};
}
Value clip_to_string(Interpreter& vm, const Value& self, Args) { return Value::string(vm.to_string(self)); }
Value no_op(Interpreter&, const Value&, Args) { return {}; }

}  // namespace

void Interpreter::install_builtins() {
  // The prototypes are made before any constructor or native is attached to them; every one except
  // object_proto is made with object_proto as its second argument.
  object_proto = heap.make(Object::Kind::Plain, nullptr);
  function_proto = heap.make(Object::Kind::Plain, object_proto);
  array_proto = heap.make(Object::Kind::Array, object_proto);
  string_proto = heap.make(Object::Kind::String, object_proto);
  number_proto = heap.make(Object::Kind::Number, object_proto);
  boolean_proto = heap.make(Object::Kind::Boolean, object_proto);
  date_proto = heap.make(Object::Kind::Plain, object_proto);
  movieclip_proto = heap.make(Object::Kind::Plain, object_proto);
  global = heap.make(Object::Kind::Plain, object_proto);

  // Constants defined with these flags cannot be enumerated, deleted or overwritten.
  constexpr std::uint8_t fixed = slot_flags::dont_enum | slot_flags::dont_delete | slot_flags::read_only;
  Object* object_ctor = define_constructor("Object", object_call, object_call, object_proto);
  define_natives(object_proto, {
      {"toString", object_to_string}, {"valueOf", object_value_of}, {"hasOwnProperty", object_has_own_property},
      {"addProperty", object_add_property}});
  define_native(global, "ASSetPropFlags", global_set_prop_flags);
  define_native(object_ctor, "registerClass", object_register_class);

  define_constructor("Function", function_constructor, function_constructor, function_proto);
  define_natives(function_proto, {{"call", function_call}, {"apply", function_apply}});

  define_constructor("Array", array_construct, array_construct, array_proto);
  define_natives(array_proto, {
      {"push", array_push}, {"pop", array_pop}, {"shift", array_shift}, {"unshift", array_unshift},
      {"join", array_join}, {"toString", array_to_string}, {"reverse", array_reverse}, {"concat", array_concat},
      {"slice", array_slice}, {"splice", array_splice}, {"sort", array_sort}});

  Object* string_ctor = define_constructor("String", string_call, string_construct, string_proto);
  define_native(string_ctor, "fromCharCode", string_from_char_code);
  define_natives(string_proto, {
      {"toString", string_value_of}, {"valueOf", string_value_of}, {"charAt", string_char_at},
      {"charCodeAt", string_char_code_at}, {"substr", string_substr}, {"substring", string_substring},
      {"slice", string_slice}, {"indexOf", string_index_of}, {"lastIndexOf", string_last_index_of},
      {"toUpperCase", string_to_upper}, {"toLowerCase", string_to_lower}, {"concat", string_concat},
      {"split", string_split}});

  Object* number_ctor = define_constructor("Number", number_call, number_construct, number_proto);
  // MIN_VALUE is the smallest positive denormal, not the smallest normal double.
  define(number_ctor, key("MAX_VALUE"), Value::number(std::numeric_limits<double>::max()), fixed);
  define(number_ctor, key("MIN_VALUE"), Value::number(std::numeric_limits<double>::denorm_min()), fixed);
  define(number_ctor, key("NaN"), Value::number(nan), fixed);
  define(number_ctor, key("POSITIVE_INFINITY"), Value::number(std::numeric_limits<double>::infinity()), fixed);
  define(number_ctor, key("NEGATIVE_INFINITY"), Value::number(-std::numeric_limits<double>::infinity()), fixed);
  define_natives(number_proto, {{"toString", number_to_string}, {"valueOf", number_value_of}});

  define_constructor("Boolean", boolean_call, boolean_construct, boolean_proto);
  define_natives(boolean_proto, {{"toString", boolean_to_string}, {"valueOf", boolean_value_of}});

  Object* math = new_object();
  // Math is a plain object held on the global object as a non-enumerable property.
  define(global, key("Math"), Value::object(math), slot_flags::dont_enum);
  define_natives(math, {
      {"abs", math1<m_abs>}, {"acos", math1<m_acos>}, {"asin", math1<m_asin>}, {"atan", math1<m_atan>},
      {"ceil", math1<m_ceil>}, {"cos", math1<m_cos>}, {"exp", math1<m_exp>}, {"floor", math1<m_floor>},
      {"log", math1<m_log>}, {"round", math1<round_half_up>}, {"sin", math1<m_sin>}, {"sqrt", math1<m_sqrt>},
      {"tan", math1<m_tan>}, {"atan2", math_atan2}, {"pow", math_pow}, {"min", math_min}, {"max", math_max},
      {"random", math_random}});
  const std::pair<const char*, double> constants[] = {
      {"E", std::numbers::e},          {"LN10", std::numbers::ln10},     {"LN2", std::numbers::ln2},
      {"LOG10E", std::numbers::log10e}, {"LOG2E", std::numbers::log2e},   {"PI", std::numbers::pi},
      {"SQRT1_2", 1 / std::numbers::sqrt2}, {"SQRT2", std::numbers::sqrt2}};
  for (const auto& [name, value] : constants) define(math, key(name), Value::number(value), fixed);

  define_natives(global, {
      {"parseInt", global_parse_int}, {"parseFloat", global_parse_float}, {"isNaN", global_is_nan},
      {"isFinite", global_is_finite}});
  define(global, key("NaN"), Value::number(nan), fixed);
  define(global, key("Infinity"), Value::number(std::numeric_limits<double>::infinity()), fixed);

  define_constructor("MovieClip", no_op, object_call, movieclip_proto);
  define_natives(movieclip_proto, {
      {"play", clip_action<&Clip::play>}, {"stop", clip_action<&Clip::stop>},
      {"nextFrame", clip_action<&Clip::next_frame>}, {"prevFrame", clip_action<&Clip::previous_frame>},
      {"gotoAndPlay", clip_goto<true>}, {"gotoAndStop", clip_goto<false>}, {"toString", clip_to_string}});

  // These installers run last, once every core prototype and the global object exist.
  install_date();
  install_text_field();
  install_clip_api();
  install_timers();
}

}  // namespace platform::swf::avm1
