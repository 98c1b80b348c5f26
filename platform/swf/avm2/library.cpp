// The native classes and functions of the top level: Object, Class, Function, Array, String,
// Number, int, uint, Boolean, Math, Date, the Error classes, trace, getTimer and the global
// conversion functions.
#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "platform/swf/avm2/interpreter.hpp"

namespace platform::swf::avm2 {
namespace {

// Reads an optional argument: an index past the end of args gives undefined, so natives can read
// parameters the caller left out without checking the count.
Value arg(std::span<const Value> args, std::size_t i) { return i < args.size() ? args[i] : Value::undefined(); }

// Array natives use this on their receiver. Anything that is not an object of kind Array makes
// throw_error raise TypeError 1034; the return below is reached only for an Array object.
Object* array_of(Interpreter& vm, const Value& self) {
  if (!self.is_object() || self.as_object()->kind != Object::Kind::Array) {
    vm.throw_error("TypeError", "The receiver is not an Array.", 1034);
  }
  return self.as_object();
}

// Turns a slice or splice position into a place within [0, length], counting negative positions
// from the end. With length 5: -2 gives 3, -10 gives 0, 7 gives 5, NaN gives 0. Fractions are not
// removed here.
double clamp_index(double i, double length) {
  if (std::isnan(i)) return 0;
  if (i < 0) return std::max(0.0, length + i);
  return std::min(i, length);
}

// Builds the text of Array join and toString. Each element costs one instruction and each
// separator costs its byte count. Null and undefined elements add nothing, so [1, null, 2] with
// "," gives "1,,2".
std::string join(Interpreter& vm, Object* a, const std::string& sep) {
  std::string out;
  // The size is read again on each pass, so an element's toString that shortens the array ends the
  // loop early instead of reading past the end.
  for (std::size_t i = 0; i < a->elements.size(); ++i) {
    vm.charge(1);
    if (i) {
      out += sep;
      vm.charge_bytes(sep.size());
    }
    // A copy: its toString may change the array.
    const Value v = a->elements[i];
    if (!v.is_nullish()) out += vm.to_string(v);
    // Once the text passes 1 << 20 bytes (1048576), the run is stopped under the heap limit
    // instead of letting the string grow.
    if (out.size() > (1u << 20)) vm.stop("A string grew too long", RunLimit::Heap);
  }
  return out;
}


}  // namespace

struct Library {
  static void install(Interpreter& vm);
};

// Creates the object that holds every global name and the shared root prototype, then installs the
// classes. natives_ and object_prototype_ must exist first, because define_native stores each
// class object in natives_ and chains prototypes to object_prototype_.
void Interpreter::register_natives() {
  natives_ = nullptr;
  heap_.push_back(std::make_unique<Object>(Object::Kind::Plain));
  natives_ = heap_.back().get();
  heap_.push_back(std::make_unique<Object>(Object::Kind::Plain));
  object_prototype_ = heap_.back().get();
  Library::install(*this);
  install_events(*this);
  Display::install(*this);
  // The packages of the native classes that are not at the top level, for getQualifiedClassName.
  for (auto [name, package] : {std::pair{"Dictionary", "flash.utils"}, {"Timer", "flash.utils"},
                                {"EventDispatcher", "flash.events"}, {"Event", "flash.events"},
                                {"TimerEvent", "flash.events"}, {"MouseEvent", "flash.events"},
                                {"KeyboardEvent", "flash.events"}, {"FocusEvent", "flash.events"},
                                {"ExternalInterface", "flash.external"}}) {
    // native_class gives null for a name not yet defined, so a name in the list above with no
    // class is skipped. This loop runs after the installs so that the classes it names already
    // exist.
    if (ClassDef* c = native_class(name)) c->package = package;
  }
}

// Registers a native class by name, where construct answers new and call answers a call without
// new. super's instance bindings are copied at this point, so the copy does not hold bindings
// added to super later.
ClassDef* Interpreter::define_native(std::string name, ClassDef* super, NativeFn construct, NativeFn call) {
  classes_.push_back(std::make_unique<ClassDef>());
  ClassDef* c = classes_.back().get();
  c->name = name;
  c->super = super;
  c->construct = construct;
  c->call = call;
  if (super) c->instance = super->instance;
  native_classes_[name] = c;
  // Object passes no prototype parent, so its prototype is object_prototype_ itself. A subclass's
  // prototype is chained to its super's prototype, and a class without a super is chained to
  // object_prototype_.
  add_class_object(c, name == "Object" ? nullptr : super ? super->prototype : object_prototype_);
  natives_->set_prop(name, Value::object(c->class_object));
  return c;
}

// Every class object is of kind Class, points back to its ClassDef, has its own Traits for static
// bindings, and inherits from object_prototype_. With a null prototype_parent the class reuses
// object_prototype_ as its prototype instead of making a new one.
void Interpreter::add_class_object(ClassDef* c, Object* prototype_parent) {
  heap_.push_back(std::make_unique<Object>(Object::Kind::Class));
  Object* cls = heap_.back().get();
  cls->class_def = c;
  traits_store_.push_back(std::make_unique<Traits>());
  cls->traits = traits_store_.back().get();
  cls->proto = object_prototype_;
  c->class_object = cls;
  if (prototype_parent == nullptr) {
    c->prototype = object_prototype_;
  } else {
    heap_.push_back(std::make_unique<Object>(Object::Kind::Plain));
    c->prototype = heap_.back().get();
    c->prototype->proto = prototype_parent;
  }
  cls->set_prop("prototype", Value::object(c->prototype));
}

// A static method is bound in the class object's traits, and an instance method in the ClassDef's
// instance traits. The class object's traits pointer is to const, which is why const_cast is
// needed before writing to it.
void Interpreter::add_method(ClassDef* c, std::string name, NativeFn fn, bool is_static) {
  Binding b{.kind = Binding::Kind::Method, .method = Method{nullptr, 0, fn}};
  if (is_static) {
    const_cast<Traits*>(c->class_object->traits)->bindings[name] = b;
  } else {
    c->instance.bindings[name] = b;
  }
}

// Same static and instance split as add_method. The getter and setter go into one Accessor
// binding, and a null setter is stored as given.
void Interpreter::add_getter(ClassDef* c, std::string name, NativeFn get, NativeFn set, bool is_static) {
  Binding b{.kind = Binding::Kind::Accessor, .getter = Method{nullptr, 0, get}, .setter = Method{nullptr, 0, set}};
  if (is_static) {
    const_cast<Traits*>(c->class_object->traits)->bindings[name] = b;
  } else {
    c->instance.bindings[name] = b;
  }
}

// A constant is a plain property set on the class object, not a binding in its traits.
void Interpreter::add_constant(ClassDef* c, std::string name, Value v) { c->class_object->set_prop(name, std::move(v)); }

// A global function is a bare Function object with no ClassDef, stored under its name among the
// globals.
void Interpreter::add_global_function(std::string name, NativeFn fn) {
  heap_.push_back(std::make_unique<Object>(Object::Kind::Function));
  Object* f = heap_.back().get();
  f->method.native = fn;
  f->proto = object_prototype_;
  natives_->set_prop(name, Value::object(f));
}

void Library::install(Interpreter& vm) {
  using V = const Value&;
  using A = std::span<const Value>;
  // Object with new always makes an empty plain object. Called without new, null or undefined also
  // gives a new object, and any other value comes back unchanged.
  ClassDef* object = vm.define_native(
      "Object", nullptr, [](Interpreter& vm, V, A) { return Value::object(vm.make(Object::Kind::Plain)); },
      [](Interpreter& vm, V, A args) {
        Value v = arg(args, 0);
        return v.is_nullish() ? Value::object(vm.make(Object::Kind::Plain)) : v;
      });
  vm.add_method(object, "hasOwnProperty", [](Interpreter& vm, V self, A args) {
    std::string n = vm.to_string(arg(args, 0));
    if (!self.is_object()) return Value::boolean(false);
    Object* o = self.as_object();
    // Counts both dynamic properties and the bindings in the object's own traits. A primitive
    // receiver always gives false, but its argument is still converted to a string first.
    bool has = o->find_prop(n) != nullptr || (o->traits && o->traits->bindings.contains(n));
    return Value::boolean(has);
  });
  vm.add_method(object, "toString", [](Interpreter& vm, V self, A) {
    if (self.is_object() && self.as_object()->kind == Object::Kind::Error) {
      // For an Error, an empty message gives just the name; otherwise the text is name, colon,
      // message, as in "RangeError: bad index".
      return Value::string(vm.to_string(vm.get_property(self, "message")).empty()
                               ? vm.to_string(vm.get_property(self, "name"))
                               : vm.to_string(vm.get_property(self, "name")) + ": " +
                                     vm.to_string(vm.get_property(self, "message")));
    }
    // Other objects show their class name, as in "[object Array]". Objects without a class and all
    // primitives give "[object Object]".
    ClassDef* c = self.is_object() ? self.as_object()->cls : nullptr;
    return Value::string(c ? "[object " + c->name + "]" : "[object Object]");
  });
  vm.add_method(object, "valueOf", [](Interpreter&, V self, A) { return self; });
  vm.define_native("Class", object, nullptr, nullptr);
  ClassDef* function = vm.define_native("Function", object, nullptr, nullptr);
  vm.add_method(function, "call", [](Interpreter& vm, V self, A args) {
    // The first argument becomes this, and all the others are passed on as the arguments.
    return vm.call(self, arg(args, 0), args.size() > 1 ? args.subspan(1) : A{});
  });
  vm.add_method(function, "apply", [](Interpreter& vm, V self, A args) {
    Value list = arg(args, 1);
    std::vector<Value> a;
    if (list.is_object()) {
      // The elements of any object given as the second argument are copied and charged before the
      // call. A value that is not an object gives an empty argument list.
      vm.charge_elements(list.as_object()->elements.size());
      a = list.as_object()->elements;
    }
    return vm.call(self, arg(args, 0), a);
  });

  // ---- Errors
  auto error_construct = [](Interpreter& vm, V cls, A args) {
    // cls is the class object that new was applied to, so a subclass such as TypeError gets its
    // own name. errorID is 0 when no second argument is given.
    Object* e = vm.make(Object::Kind::Error, cls.as_object()->class_def);
    e->set_prop("message", Value::string(args.empty() ? "" : vm.to_string(args[0])));
    e->set_prop("name", Value::string(cls.as_object()->class_def->name));
    e->set_prop("errorID", Value::number(args.size() > 1 ? vm.to_number(args[1]) : 0));
    return Value::object(e);
  };
  ClassDef* error = vm.define_native("Error", object, error_construct, nullptr);
  // Each of these error classes shares the Error constructor, and its super is Error.
  for (const char* n : {"TypeError", "ReferenceError", "RangeError", "ArgumentError", "VerifyError", "SecurityError",
                        "EvalError", "SyntaxError", "URIError", "IOError"}) {
    vm.define_native(n, error, error_construct, nullptr);
  }
  vm.add_method(error, "getStackTrace", [](Interpreter&, V, A) { return Value::null(); });

  // ---- Array
  ClassDef* array = vm.define_native(
      "Array", object,
      [](Interpreter& vm, V, A args) {
        // Only a single numeric argument sets a length: new Array(3) holds three undefined values,
        // while new Array("3") holds the string "3". A negative, fractional or over-1e7 length,
        // such as 2.5, raises RangeError 1005.
        if (args.size() == 1 && args[0].is_number()) {
          double n = args[0].as_number();
          if (n < 0 || n != std::floor(n) || n > 1e7) vm.throw_error("RangeError", "Array index is not a positive integer", 1005);
          vm.note_allocation(static_cast<std::size_t>(n) * sizeof(Value));
          vm.charge_elements(static_cast<std::size_t>(n));
          return Value::object(vm.make_array(std::vector<Value>(static_cast<std::size_t>(n))));
        }
        return Value::object(vm.make_array(std::vector<Value>(args.begin(), args.end())));
      },
      nullptr);
  vm.add_getter(
      array, "length", [](Interpreter& vm, V self, A) { return Value::number(static_cast<double>(array_of(vm, self)->elements.size())); },
      [](Interpreter& vm, V self, A args) {
        // Growing charges and notes the new slots. Shrinking charges only the number of elements
        // dropped.
        double n = vm.to_number(arg(args, 0));
        if (n < 0 || n != std::floor(n) || n > 1e7) vm.throw_error("RangeError", "Array index is not a positive integer", 1005);
        Object* a = array_of(vm, self);
        const auto length = static_cast<std::size_t>(n);
        if (length > a->elements.size()) vm.note_allocation((length - a->elements.size()) * sizeof(Value));
        vm.charge_elements(length > a->elements.size() ? length - a->elements.size() : a->elements.size() - length);
        // A Vector's new elements start as its type's default, an Array's as undefined.
        a->elements.resize(static_cast<std::size_t>(n), a->cls && a->cls->vector ? vm.vector_default(a->cls) : Value{});
        return Value{};
      });
  // The natives below charge each element they move, copy or visit as an instruction.
  vm.add_method(array, "push", [](Interpreter& vm, V self, A args) {
    Object* a = array_of(vm, self);
    vm.note_allocation(args.size() * sizeof(Value));
    vm.charge_elements(args.size());
    // For a Vector, vector_element gets each value together with its index, so the index counts
    // values already appended in this same call.
    for (const Value& v : args) a->elements.push_back(a->cls && a->cls->vector ? vm.vector_element(a, a->elements.size(), v) : v);
    return Value::number(static_cast<double>(a->elements.size()));
  });
  // Removing the last element moves nothing else, so pop charges nothing. An empty array gives
  // undefined.
  vm.add_method(array, "pop", [](Interpreter& vm, V self, A) {
    Object* a = array_of(vm, self);
    if (a->elements.empty()) return Value{};
    Value v = a->elements.back();
    a->elements.pop_back();
    return v;
  });
  vm.add_method(array, "shift", [](Interpreter& vm, V self, A) {
    Object* a = array_of(vm, self);
    if (a->elements.empty()) return Value{};
    // Erasing the front shifts every remaining element, so shift charges for the whole length.
    vm.charge_elements(a->elements.size());
    Value v = a->elements.front();
    a->elements.erase(a->elements.begin());
    return v;
  });
  vm.add_method(array, "unshift", [](Interpreter& vm, V self, A args) {
    Object* a = array_of(vm, self);
    vm.note_allocation(args.size() * sizeof(Value));
    // Every existing element shifts up, and every new one is copied in.
    vm.charge_elements(a->elements.size() + args.size());
    a->elements.insert(a->elements.begin(), args.begin(), args.end());
    return Value::number(static_cast<double>(a->elements.size()));
  });
  vm.add_method(array, "join", [](Interpreter& vm, V self, A args) {
    // Only an omitted or undefined separator is ",". Any other value, null included, is converted
    // with to_string.
    std::string sep = arg(args, 0).is_undefined() ? "," : vm.to_string(args[0]);
    return Value::string(join(vm, array_of(vm, self), sep));
  });
  vm.add_method(array, "toString", [](Interpreter& vm, V self, A) { return Value::string(join(vm, array_of(vm, self), ",")); });
  // slice and splice convert their arguments before they read the length: a valueOf may change the
  // array.
  vm.add_method(array, "slice", [](Interpreter& vm, V self, A args) {
    Object* a = array_of(vm, self);
    std::optional<double> from_arg, to_arg;
    if (!arg(args, 0).is_undefined()) from_arg = vm.to_number(args[0]);
    if (!arg(args, 1).is_undefined()) to_arg = vm.to_number(args[1]);
    double n = static_cast<double>(a->elements.size());
    // An omitted start is 0 and an omitted end is the length. With 5 elements, slice(-2) copies
    // indexes 3 and 4, and an end at or before the start gives an empty array.
    double from = clamp_index(from_arg.value_or(0), n);
    double to = clamp_index(to_arg.value_or(n), n);
    std::vector<Value> out;
    if (to > from) {
      vm.charge_elements(static_cast<std::size_t>(to - from));
      out.assign(a->elements.begin() + static_cast<std::ptrdiff_t>(from), a->elements.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return Value::object(vm.make_array(std::move(out)));
  });
  vm.add_method(array, "splice", [](Interpreter& vm, V self, A args) {
    Object* a = array_of(vm, self);
    // A missing start converts from undefined, just as an explicit one would. A missing count
    // removes everything from the start onward.
    double start = vm.to_number(arg(args, 0));
    std::optional<double> count_arg;
    if (args.size() >= 2) count_arg = vm.to_number(args[1]);
    double n = static_cast<double>(a->elements.size());
    double from = clamp_index(start, n);
    double count = count_arg ? std::clamp(*count_arg, 0.0, n - from) : n - from;
    // std::clamp returns a NaN count unchanged, so it is set to 0 here and nothing is removed.
    if (std::isnan(count)) count = 0;
    // What is removed and what moves up behind it, then what moves down for the inserted ones.
    vm.charge_elements(a->elements.size() - static_cast<std::size_t>(from) + (args.size() > 2 ? args.size() - 2 : 0));
    auto begin = a->elements.begin() + static_cast<std::ptrdiff_t>(from);
    std::vector<Value> removed(begin, begin + static_cast<std::ptrdiff_t>(count));
    a->elements.erase(begin, begin + static_cast<std::ptrdiff_t>(count));
    if (args.size() > 2) {
      vm.note_allocation((args.size() - 2) * sizeof(Value));
      vm.charge_elements(a->elements.size() - static_cast<std::size_t>(from));
      a->elements.insert(a->elements.begin() + static_cast<std::ptrdiff_t>(from), args.begin() + 2, args.end());
    }
    return Value::object(vm.make_array(std::move(removed)));
  });
  vm.add_method(array, "concat", [](Interpreter& vm, V self, A args) {
    // Starts from a copy, so the receiver is never changed. Array arguments are spread one level,
    // and every other value, including nested arrays inside them, is added as one element.
    std::vector<Value> out = array_of(vm, self)->elements;
    vm.charge_elements(out.size());
    for (const Value& v : args) {
      if (v.is_object() && v.as_object()->kind == Object::Kind::Array) {
        const std::vector<Value>& more = v.as_object()->elements;
        vm.charge_elements(more.size());
        vm.note_allocation(more.size() * sizeof(Value));
        out.insert(out.end(), more.begin(), more.end());
      } else {
        out.push_back(v);
      }
    }
    return Value::object(vm.make_array(std::move(out)));
  });
  vm.add_method(array, "reverse", [](Interpreter& vm, V self, A) {
    Object* a = array_of(vm, self);
    vm.charge_elements(a->elements.size());
    std::reverse(a->elements.begin(), a->elements.end());
    // Reverses in place and returns the receiver itself, not a new array.
    return self;
  });

  // ---- Conversions
  ClassDef* number = vm.define_native(
      "Number", object, [](Interpreter& vm, V, A args) { return Value::number(args.empty() ? 0 : vm.to_number(args[0])); },
      [](Interpreter& vm, V, A args) { return Value::number(args.empty() ? 0 : vm.to_number(args[0])); });
  vm.add_method(number, "toString", [](Interpreter& vm, V self, A args) {
    double d = vm.to_number(self);
    // A NaN radix fails the range test, as do 1 and 37, and they raise RangeError 1003. Fractional
    // radixes are truncated first, so 16.9 becomes 16.
    double radix = arg(args, 0).is_undefined() ? 10 : std::trunc(vm.to_number(args[0]));
    if (!(radix >= 2 && radix <= 36)) {
      vm.throw_error("RangeError", fmt::format("The radix argument must be between 2 and 36; got {}.", number_to_string(radix)), 1003);
    }
    if (radix == 10 || !std::isfinite(d)) return Value::string(number_to_string(d));
    // The whole part in the radix; what follows the point is left out.
    double n = std::trunc(std::fabs(d));
    std::string out;
    do {
      double q = std::floor(n / radix);
      // Far above 2^53 the remainder is not exact; it stays a digit.
      auto digit = static_cast<int>(std::clamp(n - q * radix, 0.0, radix - 1));
      out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[digit]);
      n = q;
    } while (n > 0);
    // A negative value whose whole part is zero, such as -0.5 or -0, gives "0" without a sign.
    return Value::string((d < 0 && out != "0" ? "-" : "") + out);
  });
  vm.add_method(number, "toFixed", [](Interpreter& vm, V self, A args) {
    // A missing or NaN digit count means 0 digits. Fractions are truncated before the 0..20 check,
    // so 20.7 passes as 20.
    double digits = std::trunc(vm.to_number(arg(args, 0)));
    if (std::isnan(digits)) digits = 0;
    if (digits < 0 || digits > 20) vm.throw_error("RangeError", "Number.toFixed has a range of 0 to 20.", 1002);
    return Value::string(to_fixed(vm.to_number(self), static_cast<int>(digits)));
  });
  vm.add_method(number, "valueOf", [](Interpreter& vm, V self, A) { return Value::number(vm.to_number(self)); });
  for (const char* n : {"MAX_VALUE", "MIN_VALUE", "NaN", "POSITIVE_INFINITY", "NEGATIVE_INFINITY"}) {
    std::string s = n;
    // Chooses each constant's value by its name. MIN_VALUE is the smallest positive double, not
    // the most negative one.
    double v = s == "MAX_VALUE" ? 1.7976931348623157e308 : s == "MIN_VALUE" ? 5e-324 : s == "NaN" ? NAN : s == "POSITIVE_INFINITY" ? INFINITY : -INFINITY;
    vm.add_constant(number, s, Value::number(v));
  }
  // int and uint are subclasses of Number, so their instances also reach Number's toString,
  // toFixed and valueOf.
  ClassDef* int_class = vm.define_native(
      "int", number, [](Interpreter& vm, V, A args) { return Value::number(to_int32(vm.to_number(arg(args, 0)))); },
      [](Interpreter& vm, V, A args) { return Value::number(to_int32(vm.to_number(arg(args, 0)))); });
  vm.add_constant(int_class, "MAX_VALUE", Value::number(2147483647));
  vm.add_constant(int_class, "MIN_VALUE", Value::number(-2147483648.0));
  ClassDef* uint_class = vm.define_native(
      "uint", number, [](Interpreter& vm, V, A args) { return Value::number(to_uint32(vm.to_number(arg(args, 0)))); },
      [](Interpreter& vm, V, A args) { return Value::number(to_uint32(vm.to_number(arg(args, 0)))); });
  vm.add_constant(uint_class, "MAX_VALUE", Value::number(4294967295.0));
  // Shared by new Boolean and a Boolean call. Zero, NaN, the empty string, undefined and null are
  // false. Every other string is true, "false" included, and so is every object.
  NativeFn to_boolean = [](Interpreter&, V, A args) {
    Value v = arg(args, 0);
    bool b = v.is_boolean() ? v.as_boolean()
             : v.is_number() ? !(v.as_number() == 0 || std::isnan(v.as_number()))
             : v.is_string() ? !v.as_string().empty()
                             : v.is_object();
    return Value::boolean(b);
  };
  vm.define_native("Boolean", object, to_boolean, to_boolean);

  install_string(vm);

  // ---- Math
  ClassDef* math = vm.define_native("Math", object, nullptr, nullptr);
  for (auto [n, v] : {std::pair{"PI", 3.141592653589793}, {"E", 2.718281828459045}, {"LN2", 0.6931471805599453},
                      {"LN10", 2.302585092994046}, {"LOG2E", 1.4426950408889634}, {"LOG10E", 0.4342944819032518},
                      {"SQRT2", 1.4142135623730951}, {"SQRT1_2", 0.7071067811865476}}) {
    vm.add_constant(math, n, Value::number(v));
  }
// Defines a static Math function of one argument. x is the first argument converted to a number,
// so a missing argument is converted from undefined.
#define MATH1(name, expr)                                                               \
  vm.add_method(math, name, [](Interpreter& vm, V, A args) {                            \
    double x = vm.to_number(arg(args, 0));                                              \
    return Value::number(expr);                                                         \
  }, true);
  MATH1("abs", std::fabs(x))
  MATH1("floor", std::floor(x))
  MATH1("ceil", std::ceil(x))
  MATH1("round", round_half_up(x))
  MATH1("sin", std::sin(x))
  MATH1("cos", std::cos(x))
  MATH1("tan", std::tan(x))
  MATH1("asin", std::asin(x))
  MATH1("acos", std::acos(x))
  MATH1("atan", std::atan(x))
  MATH1("sqrt", std::sqrt(x))
  MATH1("log", std::log(x))
  MATH1("exp", std::exp(x))
#undef MATH1
  vm.add_method(math, "atan2", [](Interpreter& vm, V, A args) {
    return Value::number(std::atan2(vm.to_number(arg(args, 0)), vm.to_number(arg(args, 1))));
  }, true);
  vm.add_method(math, "pow", [](Interpreter& vm, V, A args) {
    return Value::number(std::pow(vm.to_number(arg(args, 0)), vm.to_number(arg(args, 1))));
  }, true);
  vm.add_method(math, "min", [](Interpreter& vm, V, A args) {
    // With no arguments min gives Infinity and max gives -Infinity. The first NaN returns at once,
    // and any later arguments are not converted.
    double m = INFINITY;
    for (const Value& v : args) {
      double d = vm.to_number(v);
      if (std::isnan(d)) return Value::number(NAN);
      m = std::min(m, d);
    }
    return Value::number(m);
  }, true);
  vm.add_method(math, "max", [](Interpreter& vm, V, A args) {
    double m = -INFINITY;
    for (const Value& v : args) {
      double d = vm.to_number(v);
      if (std::isnan(d)) return Value::number(NAN);
      m = std::max(m, d);
    }
    return Value::number(m);
  }, true);
  vm.add_method(math, "random", [](Interpreter& vm, V, A) { return Value::number(vm.random()); }, true);

  install_date(vm);
  install_array(vm);
  // Vector is stored among the globals as the class object that vector_class gives for a null
  // element type, not through define_native.
  vm.natives_->set_prop("Vector", Value::object(vm.vector_class(nullptr)));

  // ---- flash.external.ExternalInterface: a screen saver has no page around it, so there is no
  // container to call or be called from. Calls give null and callbacks are never called, as an
  // unavailable container quietly does, so that a clock that offers them goes on.
  ClassDef* external = vm.define_native("ExternalInterface", object, nullptr, nullptr);
  // These statics are Accessor and Method bindings on the class object's traits, while
  // marshallExceptions below is a plain property.
  vm.add_getter(external, "available", [](Interpreter&, V, A) { return Value::boolean(false); }, nullptr, true);
  vm.add_getter(external, "objectID", [](Interpreter&, V, A) { return Value::null(); }, nullptr, true);
  vm.add_method(external, "call", [](Interpreter&, V, A) { return Value::null(); }, true);
  vm.add_method(external, "addCallback", [](Interpreter&, V, A) { return Value{}; }, true);
  vm.add_constant(external, "marshallExceptions", Value::boolean(false));

  // ---- flash.utils.Dictionary: dynamic properties whose names may be objects, kept by identity.
  vm.define_native(
      "Dictionary", object,
      [](Interpreter& vm, V cls, A) { return Value::object(vm.make(Object::Kind::Dictionary, cls.as_object()->class_def)); },
      nullptr);

  // ---- Functions of the top level and flash.utils
  vm.add_global_function("trace", [](Interpreter& vm, V, A args) {
    std::string line;
    // Arguments are converted one by one and joined with single spaces, so trace(1, "a") writes "1
    // a".
    for (std::size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + vm.to_string(args[i]);
    vm.trace(line);
    return Value{};
  });
  vm.add_global_function("getQualifiedClassName", [](Interpreter&, V, A args) {
    Value v = arg(args, 0);
    switch (v.type()) {
      case Value::Type::Undefined: return Value::string("void");
      case Value::Type::Null: return Value::string("null");
      case Value::Type::Boolean: return Value::string("Boolean");
      case Value::Type::String: return Value::string("String");
      case Value::Type::Number: {
        double d = v.as_number();
        // A number that survives to_int32 unchanged and is not negative zero is reported as int.
        // So 3 gives "int", while 3.5 and -0 give "Number".
        return Value::string(d == to_int32(d) && !(d == 0 && std::signbit(d)) ? "int" : "Number");
      }
      case Value::Type::Object: break;
    }
    Object* o = v.as_object();
    // For a class object the name is that of the class it stands for, not Class. Objects without a
    // class report Function or Object by their kind.
    ClassDef* c = o->kind == Object::Kind::Class ? o->class_def : o->cls;
    if (c == nullptr) return Value::string(o->kind == Object::Kind::Function ? "Function" : "Object");
    // Classes given a package in register_natives are written as package::name, as in
    // "flash.utils::Timer". All the others are written as the bare name.
    return Value::string(c->package.empty() ? c->name : c->package + "::" + c->name);
  });
  // Whole milliseconds from the interpreter's monotonic clock, rounded down.
  vm.add_global_function("getTimer", [](Interpreter& vm, V, A) { return Value::number(std::floor(vm.clock().monotonic_ms())); });
  vm.add_global_function("isNaN", [](Interpreter& vm, V, A args) { return Value::boolean(std::isnan(vm.to_number(arg(args, 0)))); });
  vm.add_global_function("isFinite", [](Interpreter& vm, V, A args) { return Value::boolean(std::isfinite(vm.to_number(arg(args, 0)))); });
  vm.add_global_function("parseFloat", [](Interpreter& vm, V, A args) {
    return Value::number(script::parse_float(vm.to_string(arg(args, 0))));
  });
  vm.add_global_function("parseInt", [](Interpreter& vm, V, A args) {
    // An undefined radix is 0: decimal, or hexadecimal after "0x".
    const std::int32_t radix = arg(args, 1).is_undefined() ? 0 : to_int32(vm.to_number(args[1]));
    return Value::number(script::parse_int(vm.to_string(arg(args, 0)), radix));
  });
  // These global values are plain properties of the globals object, set last.
  vm.natives_->set_prop("NaN", Value::number(NAN));
  vm.natives_->set_prop("Infinity", Value::number(INFINITY));
  vm.natives_->set_prop("undefined", Value::undefined());
}

}  // namespace platform::swf::avm2
