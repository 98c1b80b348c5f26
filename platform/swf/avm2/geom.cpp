// flash.geom as display objects use it: ColorTransform and a display object's Transform (its
// colour), and Point, Rectangle and Matrix as plain values (Matrix with what gradients need).
#include <algorithm>
#include <cmath>

#include "platform/swf/avm2/interpreter.hpp"

namespace platform::swf::avm2 {
namespace {

using V = const Value&;
using A = std::span<const Value>;

// An index past the end gives undefined, so a native can read an optional argument without
// checking the count.
Value arg(A args, std::size_t i) { return i < args.size() ? args[i] : Value::undefined(); }

// A missing argument and an explicit undefined both take the fallback; anything else is converted,
// so null gives 0. new Point(undefined, 5) gives x 0, y 5.
double number_or(Interpreter& vm, A args, std::size_t i, double fallback) {
  if (i >= args.size() || args[i].is_undefined()) return fallback;
  return vm.to_number(args[i]);
}

// One order for both directions: color_transform reads ClipColor's fields in this order, and
// clip_color builds a ClipColor from its eight values in this order.
constexpr const char* kColorFields[] = {"redMultiplier", "greenMultiplier", "blueMultiplier", "alphaMultiplier",
                                        "redOffset",     "greenOffset",     "blueOffset",     "alphaOffset"};

// Each call makes a new ColorTransform, so changing it does not reach the clip until it is
// assigned back through Transform's colorTransform setter.
Value color_transform(Interpreter& vm, const avm1::ClipColor& c) {
  Object* o = vm.make(Object::Kind::Plain, vm.native_class("ColorTransform"));
  const double values[] = {c.r_mult, c.g_mult, c.b_mult, c.a_mult, c.r_add, c.g_add, c.b_add, c.a_add};
  for (std::size_t i = 0; i < 8; ++i) o->set_prop(kColorFields[i], Value::number(values[i]));
  return Value::object(o);
}

avm1::ClipColor clip_color(Interpreter& vm, V v) {
  // Starts from identity, multipliers 1 and offsets 0; a non-object gives identity, and a field
  // that converts to NaN or an infinity keeps its default, so redMultiplier "abc" stays 1.
  double values[8] = {1, 1, 1, 1, 0, 0, 0, 0};
  if (v.is_object()) {
    for (std::size_t i = 0; i < 8; ++i) {
      double d = vm.to_number(vm.get_property(v, kColorFields[i]));
      if (std::isfinite(d)) values[i] = d;
    }
  }
  return {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
}

Node* transform_node(Interpreter& vm, V self) {
  // The Transform's bound_this holds its display object: a null Transform throws 1009, while one
  // whose bound_this is not an object gives nullptr, which the callers treat as having no node.
  if (!self.is_object()) vm.throw_error("TypeError", "Cannot access a property or method of a null object reference.", 1009);
  const Value& owner = self.as_object()->bound_this;
  return owner.is_object() ? owner.as_object()->node : nullptr;
}

// Fields take the arguments in order, so the list order fixes the constructor's parameter order.
Value make_with(Interpreter& vm, V cls, A args, std::initializer_list<std::pair<const char*, double>> fields) {
  Object* o = vm.make(Object::Kind::Plain, cls.as_object()->class_def);
  std::size_t i = 0;
  for (auto [name, fallback] : fields) o->set_prop(name, Value::number(number_or(vm, args, i++, fallback)));
  return Value::object(o);
}

}  // namespace

void Display::install_geom(Interpreter& vm) {
  ClassDef* object = vm.native_class("Object");
  ClassDef* color = vm.define_native(
      "ColorTransform", object,
      [](Interpreter& vm, V cls, A args) {
        // Arguments follow the field order: four multipliers, then four offsets.
        return make_with(vm, cls, args,
                         {{"redMultiplier", 1}, {"greenMultiplier", 1}, {"blueMultiplier", 1}, {"alphaMultiplier", 1},
                          {"redOffset", 0}, {"greenOffset", 0}, {"blueOffset", 0}, {"alphaOffset", 0}});
      },
      nullptr);
  // `color` reads the offsets as 0xRRGGBB; setting it tints wholly: offsets from the colour, no multipliers.
  vm.add_getter(
      color, "color",
      [](Interpreter& vm, V self, A) {
        avm1::ClipColor c = clip_color(vm, self);
        // Each offset is cut to 0..255 and truncated: offsets 300, -5 and 12.7 give 0xFF000C.
        auto channel = [](double d) { return static_cast<std::uint32_t>(std::clamp(d, 0.0, 255.0)); };
        return Value::number((channel(c.r_add) << 16) | (channel(c.g_add) << 8) | channel(c.b_add));
      },
      [](Interpreter& vm, V self, A args) {
        // Only the low 24 bits count: 0x12345678 gives red offset 0x34, green 0x56 and blue 0x78,
        // with the three multipliers set to 0; the alpha fields stay as they were.
        std::uint32_t rgb = to_uint32(vm.to_number(arg(args, 0))) & 0xffffff;
        Value s = self;
        for (const char* m : {"redMultiplier", "greenMultiplier", "blueMultiplier"}) vm.set_property(s, m, Value::number(0));
        vm.set_property(s, "redOffset", Value::number(rgb >> 16));
        vm.set_property(s, "greenOffset", Value::number((rgb >> 8) & 0xff));
        vm.set_property(s, "blueOffset", Value::number(rgb & 0xff));
        return Value{};
      });

  ClassDef* transform = vm.define_native("Transform", object, nullptr, nullptr);
  vm.add_getter(
      transform, "colorTransform",
      [](Interpreter& vm, V self, A) {
        Node* n = transform_node(vm, self);
        // With no display node the getter reports a default ClipColor.
        return color_transform(vm, n ? n->clip().color() : avm1::ClipColor{});
      },
      [](Interpreter& vm, V self, A args) {
        // null and undefined are refused before anything is read; with no display node the value
        // is read but dropped.
        if (arg(args, 0).is_nullish()) vm.throw_error("TypeError", "Parameter colorTransform must be non-null.", 2007);
        avm1::ClipColor c = clip_color(vm, arg(args, 0));
        if (Node* n = transform_node(vm, self)) n->clip().set_color(c);
        return Value{};
      });

  vm.define_native(
      "Point", object, [](Interpreter& vm, V cls, A args) { return make_with(vm, cls, args, {{"x", 0}, {"y", 0}}); },
      nullptr);
  vm.define_native(
      "Rectangle", object,
      [](Interpreter& vm, V cls, A args) {
        return make_with(vm, cls, args, {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}});
      },
      nullptr);
  ClassDef* matrix = vm.define_native(
      "Matrix", object,
      [](Interpreter& vm, V cls, A args) {
        return make_with(vm, cls, args, {{"a", 1}, {"b", 0}, {"c", 0}, {"d", 1}, {"tx", 0}, {"ty", 0}});
      },
      nullptr);
  // The box of a gradient: its 1638.4-pixel square scaled to width x height, turned, and centred on
  // the box.
  vm.add_method(matrix, "createGradientBox", [](Interpreter& vm, V self, A args) {
    // Width and height have no fallback, so a missing one gives NaN; rotation and offset default
    // to 0. For w 200, h 100, r 0, x 10, y 20: a ≈ 0.1221, d ≈ 0.0610, b = c = 0, tx 110, ty 70.
    double w = vm.to_number(arg(args, 0)), h = vm.to_number(arg(args, 1));
    double r = number_or(vm, args, 2, 0), x = number_or(vm, args, 3, 0), y = number_or(vm, args, 4, 0);
    double sx = w / 1638.4, sy = h / 1638.4;
    Value s = self;
    vm.set_property(s, "a", Value::number(sx * std::cos(r)));
    vm.set_property(s, "b", Value::number(sy * std::sin(r)));
    vm.set_property(s, "c", Value::number(-sx * std::sin(r)));
    vm.set_property(s, "d", Value::number(sy * std::cos(r)));
    vm.set_property(s, "tx", Value::number(x + w / 2));
    vm.set_property(s, "ty", Value::number(y + h / 2));
    return Value{};
  });
  // Resets all six fields to the identity matrix, whatever they held.
  vm.add_method(matrix, "identity", [](Interpreter& vm, V self, A) {
    Value s = self;
    for (auto [name, value] : {std::pair{"a", 1.0}, {"b", 0.0}, {"c", 0.0}, {"d", 1.0}, {"tx", 0.0}, {"ty", 0.0}}) {
      vm.set_property(s, name, Value::number(value));
    }
    return Value{};
  });
}

}  // namespace platform::swf::avm2
