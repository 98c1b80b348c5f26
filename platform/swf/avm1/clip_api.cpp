// The movie-clip methods that make, remove and move clips, draw into them and measure them, the
// Color object and the Stage. The player does the work behind the Clip interface; this file turns script
// arguments into its calls and its answers into script values.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/swf/avm1/convert.hpp"
#include "platform/swf/avm1/interpreter.hpp"

namespace platform::swf::avm1 {
namespace {

using Args = std::span<const Value>;

// Missing arguments read as undefined, so callers can index past the end without checking the size
// first; arg(args, 3) on a two-argument call gives Value{}.
Value arg(Args args, std::size_t i) { return i < args.size() ? args[i] : Value{}; }

// A script depth from a number; none when it is not a number or out of range.
std::optional<std::int32_t> depth_arg(Interpreter& vm, const Value& v) {
  // Truncation comes before the range check, so 2.9 becomes depth 2 and -0.5 becomes 0.
  const double d = std::trunc(vm.to_number(v));
  // Written as a negated range test so that NaN, which fails every comparison, is rejected too, as
  // are infinities; a non-numeric string therefore gives no depth instead of a NaN cast to int32.
  if (!(d >= min_script_depth && d <= max_script_depth)) return std::nullopt;
  return static_cast<std::int32_t>(d);
}

// Both undefined and anything that converts to NaN give the fallback; "50" gives 50, "abc" gives
// the fallback.
double number_or(Interpreter& vm, const Value& v, double fallback) {
  if (v.is_undefined()) return fallback;
  const double d = vm.to_number(v);
  return std::isnan(d) ? fallback : d;
}

Value member(Interpreter& vm, const Value& o, std::string_view name) { return vm.get_member(o, name); }

// The clip a value names: a clip, or a target path from the clip scripts are running on.
Clip* clip_of(Interpreter& vm, const Value& v) {
  // Clip values are looked up by their path; strings are target paths resolved from the current
  // target; any other value, numbers and undefined included, names no clip.
  if (v.is_clip()) return vm.resolve_clip(v);
  if (v.is_string()) return vm.resolve_target(v.as_string(), vm.current_target());
  return nullptr;
}

// With a = d = 2 and tx = 10, the point (3, 4) maps to (16, 8).
ClipPoint apply(const ClipMatrix& m, ClipPoint p) { return {m.a * p.x + m.c * p.y + m.tx, m.b * p.x + m.d * p.y + m.ty}; }

std::optional<ClipMatrix> invert(const ClipMatrix& m) {
  // A determinant that is near zero (a clip scaled to 0) or not finite gives no inverse, so
  // callers give up instead of producing infinities.
  const double det = m.a * m.d - m.b * m.c;
  if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return std::nullopt;
  ClipMatrix r;
  r.a = m.d / det;
  r.b = -m.b / det;
  r.c = -m.c / det;
  r.d = m.a / det;
  // The inverse translation is the inverted linear part applied to minus the old translation: a =
  // d = 2, tx = 10 gives r.a = 0.5 and r.tx = -5, which takes 16 back to 3.
  r.tx = -(r.a * m.tx + r.c * m.ty);
  r.ty = -(r.b * m.tx + r.d * m.ty);
  return r;
}

// Applying the result equals applying `first`, then `second`: the linear part is second times
// first, and the translation is first's translation sent through second.
ClipMatrix then(const ClipMatrix& first, const ClipMatrix& second) {  // second after first
  return {second.a * first.a + second.c * first.b, second.b * first.a + second.d * first.b,
          second.a * first.c + second.c * first.d, second.b * first.c + second.d * first.d,
          second.a * first.tx + second.c * first.ty + second.tx, second.b * first.tx + second.d * first.ty + second.ty};
}

// The result is the axis-aligned box around the four mapped corners, so a rotated clip gets a
// larger box: the unit square turned 45 degrees spans about -0.707..0.707 in x and 0..1.414 in y.
ClipRect map_box(const ClipMatrix& m, const ClipRect& r) {
  const ClipPoint corners[] = {apply(m, {r.x_min, r.y_min}), apply(m, {r.x_max, r.y_min}),
                               apply(m, {r.x_min, r.y_max}), apply(m, {r.x_max, r.y_max})};
  // Seeding with a real corner, not with infinities, keeps the box valid even when all four
  // corners coincide.
  ClipRect out{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const ClipPoint& p : corners) {
    out.x_min = std::min(out.x_min, p.x);
    out.y_min = std::min(out.y_min, p.y);
    out.x_max = std::max(out.x_max, p.x);
    out.y_max = std::max(out.y_max, p.y);
  }
  return out;
}

// A clip's box in the root's pixels; none when it shows nothing.
std::optional<ClipRect> root_box(Clip& clip) {
  const std::optional<ClipRect> own = clip.bounds();
  if (!own) return std::nullopt;
  // Every box goes into the root's pixels, so boxes of unrelated clips can be compared directly,
  // as hitTest does.
  return map_box(clip.to_root(), *own);
}

// Copies the enumerable properties of `init` onto a new clip. Every clip scripts make from a
// symbol (attachMovie, duplicateMovieClip and the CloneSprite action) comes through here; the
// player gives it the class registered for its symbol as it places it (Vm::construct_clip).
Value made_from_symbol(Interpreter& vm, Clip* clip, const Value& init) {
  // A clip that could not be made gives undefined to the script, and `init` is not read.
  if (clip == nullptr) return {};
  const Value value = vm.clip_value(clip);
  // A non-object `init`, such as the undefined that CloneSprite passes, copies nothing; each name
  // that enumerate returns is read from `init` and set on the clip.
  if (init.is_object()) {
    for (const std::string& name : vm.enumerate(init)) vm.set_member(value, name, vm.get_member(init, name));
  }
  return value;
}

// --- making and removing clips

Value create_empty_movie_clip(Interpreter& vm, const Value& self, Args args) {
  Clip* clip = vm.resolve_clip(self);
  const auto depth = depth_arg(vm, arg(args, 1));
  // createEmptyMovieClip(name, depth): both arguments are needed, so a call with only a name, or
  // with a depth out of range, makes nothing and returns undefined.
  if (clip == nullptr || args.size() < 2 || !depth) return {};
  return vm.clip_value(clip->create_empty_child(vm.to_string(args[0]), *depth));
}

Value attach_movie(Interpreter& vm, const Value& self, Args args) {
  Clip* clip = vm.resolve_clip(self);
  const auto depth = depth_arg(vm, arg(args, 2));
  // attachMovie(symbol, name, depth, init): the depth is the third argument; `init` is optional.
  if (clip == nullptr || args.size() < 3 || !depth) return {};
  Clip* made = clip->attach_child(vm.to_string(args[0]), vm.to_string(args[1]), *depth);
  return made_from_symbol(vm, made, arg(args, 3));
}

Value duplicate_movie_clip(Interpreter& vm, const Value& self, Args args) {
  Clip* clip = vm.resolve_clip(self);
  const auto depth = depth_arg(vm, arg(args, 1));
  if (clip == nullptr || args.size() < 2 || !depth) return {};
  // duplicateMovieClip(name, depth, init) places the copy beside this clip, at a depth of its
  // parent.
  return made_from_symbol(vm, clip->duplicate(vm.to_string(args[0]), *depth), arg(args, 2));
}

Value remove_movie_clip(Interpreter& vm, const Value& self, Args) {
  // The player's answer is dropped; removeMovieClip returns undefined either way.
  if (Clip* clip = vm.resolve_clip(self)) clip->remove();
  return {};
}

Value get_depth(Interpreter& vm, const Value& self, Args) {
  Clip* clip = vm.resolve_clip(self);
  // Undefined when `self` names no clip, otherwise the depth as scripts number it.
  return clip != nullptr ? Value::number(clip->script_depth()) : Value{};
}

Value get_next_highest_depth(Interpreter& vm, const Value& self, Args) {
  Clip* clip = vm.resolve_clip(self);
  return clip != nullptr ? Value::number(clip->next_highest_depth()) : Value{};
}

Value swap_depths(Interpreter& vm, const Value& self, Args args) {
  Clip* clip = vm.resolve_clip(self);
  if (clip == nullptr || args.empty()) return {};
  // A clip value swaps with that clip, wherever it was reached from.
  if (args[0].is_clip()) {
    if (Clip* other = vm.resolve_clip(args[0])) clip->swap_with(*other);
  } else if (args[0].is_string() && std::isnan(vm.to_number(args[0]))) {
    if (Clip* other = clip_of(vm, args[0])) clip->swap_with(*other);
  } else if (const auto depth = depth_arg(vm, args[0])) {
    clip->swap_depth(*depth);
  }
  return {};
}

// --- geometry

Value get_bounds(Interpreter& vm, const Value& self, Args args) {
  Clip* clip = vm.resolve_clip(self);
  if (clip == nullptr) return {};
  Object* result = vm.new_object();
  const Value out = Value::object(result);
  // A clip that shows nothing skips the space mapping below, so it answers the same fixed box
  // whatever space is asked for.
  std::optional<ClipRect> box = clip->bounds();
  if (!box) {
    // A clip that shows nothing answers with the largest coordinate a player keeps, everywhere.
    constexpr double nothing = 0x7FFFFFF / 20.0;
    box = ClipRect{nothing, nothing, nothing, nothing};
  } else {
    // The argument is the space to measure in: omitted or undefined means the clip's own pixels,
    // and the box comes back as bounds() gave it.
    Clip* space = args.empty() || args[0].is_undefined() ? clip : clip_of(vm, args[0]);
    if (space == nullptr) return {};
    // For another clip's space, the box goes from this clip to the root and then back down through
    // the inverse of that clip's map; a space that cannot be resolved or inverted answers
    // undefined.
    if (space != clip) {
      const auto to_space = invert(space->to_root());
      if (!to_space) return {};
      box = map_box(then(clip->to_root(), *to_space), *box);
    }
  }
  vm.set_member(out, "xMin", Value::number(box->x_min));
  vm.set_member(out, "xMax", Value::number(box->x_max));
  vm.set_member(out, "yMin", Value::number(box->y_min));
  vm.set_member(out, "yMax", Value::number(box->y_max));
  return out;
}

// localToGlobal and globalToLocal: move the point object's x and y between the clip's pixels and
// the root's.
template <bool ToGlobal>
Value convert_point(Interpreter& vm, const Value& self, Args args) {
  Clip* clip = vm.resolve_clip(self);
  const Value point = arg(args, 0);
  // The point object is changed in place and the call returns undefined; a point that is not an
  // object is ignored.
  if (clip == nullptr || !point.is_object()) return {};
  const double x = vm.to_number(member(vm, point, "x"));
  const double y = vm.to_number(member(vm, point, "y"));
  // An x or y that is missing or not numeric leaves the point untouched.
  if (std::isnan(x) || std::isnan(y)) return {};
  std::optional<ClipMatrix> m = clip->to_root();
  // localToGlobal always has its matrix, so only globalToLocal's inverse can fail. A clip whose
  // to_root translates by (100, 50) maps (10, 10) to (110, 60), and back again.
  if (!ToGlobal) m = invert(*m);
  if (!m) return {};
  const ClipPoint p = apply(*m, {x, y});
  vm.set_member(point, "x", Value::number(p.x));
  vm.set_member(point, "y", Value::number(p.y));
  return {};
}

Value hit_test(Interpreter& vm, const Value& self, Args args) {
  Clip* clip = vm.resolve_clip(self);
  if (clip == nullptr || args.empty()) return Value::boolean(false);
  // hitTest(x, y, shapeFlag) takes the point in the root's pixels.
  if (args.size() >= 2) {
    const ClipPoint p{vm.to_number(args[0]), vm.to_number(args[1])};
    if (std::isnan(p.x) || std::isnan(p.y)) return Value::boolean(false);
    // A true shapeFlag asks the player whether the shapes cover the point; otherwise the box test
    // is used, edges included, and a clip that shows nothing never hits.
    if (vm.to_boolean(arg(args, 2))) return Value::boolean(clip->covers(p));
    const auto box = root_box(*clip);
    return Value::boolean(box && p.x >= box->x_min && p.x <= box->x_max && p.y >= box->y_min && p.y <= box->y_max);
  }
  // hitTest(target): the other clip, as a clip value or a path, hits when the two root boxes
  // overlap; boxes that only touch count, so x spans 0..10 and 10..20 hit.
  Clip* other = clip_of(vm, args[0]);
  if (other == nullptr) return Value::boolean(false);
  const auto a = root_box(*clip);
  const auto b = root_box(*other);
  return Value::boolean(a && b && a->x_min <= b->x_max && b->x_min <= a->x_max && a->y_min <= b->y_max &&
                        b->y_min <= a->y_max);
}

// --- the drawing API

std::uint32_t rgb_arg(Interpreter& vm, const Value& v) {
  // The mask keeps the low 24 bits, so 0x1FF0000 becomes 0xFF0000.
  return static_cast<std::uint32_t>(to_int32(vm.to_number(v))) & 0xFFFFFFu;
}

// Undefined or NaN gives 100 (opaque); other values are clamped, so 150 becomes 100 and -5 becomes
// 0.
double alpha_arg(Interpreter& vm, const Value& v) { return std::clamp(number_or(vm, v, 100), 0.0, 100.0); }

void draw(Interpreter& vm, const Value& self, const DrawCommand& command) {
  // A command sent to a value that names no clip is dropped without any answer.
  if (Clip* clip = vm.resolve_clip(self)) clip->draw(command);
}

Value line_style(Interpreter& vm, const Value& self, Args args) {
  DrawCommand c;
  const double thickness = vm.to_number(arg(args, 0));
  // A thickness that is missing, undefined or NaN turns the line off instead of drawing a
  // hairline; only a real 0 is a hairline.
  if (args.empty() || args[0].is_undefined() || std::isnan(thickness)) {
    c.kind = DrawCommand::Kind::NoLine;
  } else {
    c.kind = DrawCommand::Kind::LineStyle;
    // The thickness is clamped to 0..255, so 300 draws at 255.
    c.thickness = std::clamp(thickness, 0.0, 255.0);
    c.rgb = rgb_arg(vm, arg(args, 1));
    c.alpha = alpha_arg(vm, arg(args, 2));
    // The caps come from the sixth argument and the joints from the seventh; any other string
    // keeps Round.
    const std::string caps = args.size() > 5 ? vm.to_string(args[5]) : "";
    if (caps == "none") c.caps = DrawCommand::Cap::None;
    if (caps == "square") c.caps = DrawCommand::Cap::Square;
    const std::string joints = args.size() > 6 ? vm.to_string(args[6]) : "";
    if (joints == "bevel") c.joints = DrawCommand::Join::Bevel;
    if (joints == "miter") c.joints = DrawCommand::Join::Miter;
    // The miter limit defaults to 3 and is clamped to 1..255.
    c.miter_limit = std::clamp(number_or(vm, arg(args, 7), 3), 1.0, 255.0);
  }
  draw(vm, self, c);
  return {};
}

Value begin_fill(Interpreter& vm, const Value& self, Args args) {
  DrawCommand c;
  if (args.empty() || args[0].is_undefined()) {
    c.kind = DrawCommand::Kind::EndFill;  // no colour: the path that follows is not filled
  } else {
    c.kind = DrawCommand::Kind::BeginFill;
    // Colour and alpha are read as lineStyle reads them.
    c.rgb = rgb_arg(vm, args[0]);
    c.alpha = alpha_arg(vm, arg(args, 1));
  }
  draw(vm, self, c);
  return {};
}

// The gradient's matrix from its script forms: a box ({matrixType: "box", x, y, w, h, r}), a
// geometry matrix ({a, b, c, d, tx, ty}, over the 1638.4-pixel gradient box) or the older 3x3 one
// ({a, b, d, e, g, h}, over a gradient box of one pixel).
std::optional<ClipMatrix> gradient_matrix(Interpreter& vm, const Value& m) {
  // A non-object gives no matrix, and beginGradientFill then ends the fill.
  if (!m.is_object()) return std::nullopt;
  constexpr double box = 1638.4;
  auto n = [&](std::string_view name, double fallback) { return number_or(vm, member(vm, m, name), fallback); };
  ClipMatrix g;
  // Box form: w and h are scaled over the gradient box, rotated by r radians and centred in the
  // box; w = 200, h = 100, r = 0 at (0, 0) gives a ≈ 0.122, d ≈ 0.061, tx = 100, ty = 50.
  if (vm.to_string(member(vm, m, "matrixType")) == "box") {
    const double w = n("w", 0), h = n("h", 0), r = n("r", 0);
    g = {std::cos(r) * w / box, std::sin(r) * w / box, -std::sin(r) * h / box, std::cos(r) * h / box,
         n("x", 0) + w / 2, n("y", 0) + h / 2};
  } else if (!member(vm, m, "tx").is_undefined() || !member(vm, m, "ty").is_undefined()) {
    g = {n("a", 1), n("b", 0), n("c", 0), n("d", 1), n("tx", 0), n("ty", 0)};
  } else {
    // 3x3 form: its b, d and e fill the map's b, c and d, and g and h are the translation; the
    // defaults for missing members give the identity scale.
    g = {n("a", box) / box, n("b", 0) / box, n("d", 0) / box, n("e", box) / box, n("g", 0), n("h", 0)};
  }
  // number_or replaces only NaN, so an infinite member still gets here and rejects the whole
  // matrix.
  for (double v : {g.a, g.b, g.c, g.d, g.tx, g.ty})
    if (!std::isfinite(v)) return std::nullopt;
  return g;
}

Value begin_gradient_fill(Interpreter& vm, const Value& self, Args args) {
  DrawCommand c;
  // Starting as EndFill makes any rejected argument end the current fill instead of leaving it
  // open.
  c.kind = DrawCommand::Kind::EndFill;
  const std::string type = vm.to_string(arg(args, 0));
  Object* colors = arg(args, 1).is_object() ? arg(args, 1).as_object() : nullptr;
  Object* alphas = arg(args, 2).is_object() ? arg(args, 2).as_object() : nullptr;
  Object* ratios = arg(args, 3).is_object() ? arg(args, 3).as_object() : nullptr;
  const auto matrix = gradient_matrix(vm, arg(args, 4));
  if ((type == "linear" || type == "radial") && colors != nullptr && alphas != nullptr && ratios != nullptr &&
      matrix) {
    // The stop count is the shortest of the three arrays, capped at 15: 3 colours, 2 alphas and 5
    // ratios give 2 stops.
    const std::size_t count = std::min({colors->elements.size(), alphas->elements.size(), ratios->elements.size(),
                                        max_gradient_stops});
    for (std::size_t i = 0; i < count; ++i) {
      c.stops.push_back({rgb_arg(vm, colors->elements[i]), alpha_arg(vm, alphas->elements[i]),
                         std::clamp(number_or(vm, ratios->elements[i], 0), 0.0, 255.0)});
    }
    // If any of the arrays is empty there are no stops, and the EndFill set above is sent.
    if (!c.stops.empty()) {
      c.kind = DrawCommand::Kind::BeginGradientFill;
      c.radial = type == "radial";
      c.gradient = *matrix;
      const std::string spread = vm.to_string(arg(args, 5));
      // Any spread other than "reflect" or "repeat" pads.
      c.spread = spread == "reflect" ? 1 : spread == "repeat" ? 2 : 0;
      c.linear_rgb = vm.to_string(arg(args, 6)) == "linearRGB";
      c.focal = std::clamp(number_or(vm, arg(args, 7), 0), -1.0, 1.0);
    }
  }
  draw(vm, self, c);
  return {};
}

template <DrawCommand::Kind Kind>
Value simple_draw(Interpreter& vm, const Value& self, Args) {
  // endFill and clear take no arguments, and any that are given are ignored.
  DrawCommand c;
  c.kind = Kind;
  draw(vm, self, c);
  return {};
}

// moveTo(x, y), lineTo(x, y), curveTo(controlX, controlY, x, y); a call without its numbers draws
// nothing.
template <DrawCommand::Kind Kind>
Value pen_draw(Interpreter& vm, const Value& self, Args args) {
  // curveTo needs four numbers and moveTo and lineTo need two; extra arguments are ignored.
  constexpr std::size_t count = Kind == DrawCommand::Kind::CurveTo ? 4 : 2;
  if (args.size() < count) return {};
  double v[4] = {};
  for (std::size_t i = 0; i < count; ++i) {
    v[i] = vm.to_number(args[i]);
    // A single non-finite coordinate drops the whole call, so no command reaches the clip.
    if (!std::isfinite(v[i])) return {};
  }
  DrawCommand c;
  c.kind = Kind;
  if (Kind == DrawCommand::Kind::CurveTo) {
    // curveTo takes the control point first and the anchor second.
    c.control_x = v[0], c.control_y = v[1], c.x = v[2], c.y = v[3];
  } else {
    c.x = v[0], c.y = v[1];
  }
  draw(vm, self, c);
  return {};
}

// --- Color

// A Color keeps what it was made for (a clip or a target path) and finds the clip on each call.
constexpr std::string_view color_target_key = "__target";

Clip* color_clip(Interpreter& vm, const Value& self) {
  if (!self.is_object()) return nullptr;
  Value target;
  // The target is read from the object's own properties, not through its prototypes. A string
  // target is resolved on every call from the current target, so one Color can reach different
  // clips over time.
  auto it = self.as_object()->props.find(vm.key(color_target_key));
  if (it != self.as_object()->props.end()) target = it->second.value;
  return clip_of(vm, target);
}

Value color_call(Interpreter& vm, const Value& self, Args args) {
  // Used both for Color(...) called as a function and from the constructor; the first argument is
  // stored as the target, marked dont_enum.
  if (self.is_object()) vm.define(self.as_object(), vm.key(color_target_key), arg(args, 0), slot_flags::dont_enum);
  return {};
}

Value color_construct(Interpreter& vm, const Value&, Args args) {
  // The prototype is looked up on the global Color when the object is made; if scripts replaced it
  // with a non-object, the plain Object prototype is used.
  const Value proto = vm.get_member(vm.get_member(Value::object(vm.global), "Color"), "prototype");
  Object* o = vm.heap.make(Object::Kind::Plain, proto.is_object() ? proto.as_object() : vm.object_proto);
  const Value self = Value::object(o);
  color_call(vm, self, args);
  return self;
}

Value color_set_rgb(Interpreter& vm, const Value& self, Args args) {
  Clip* clip = color_clip(vm, self);
  if (clip == nullptr || args.empty()) return {};
  const std::uint32_t rgb = rgb_arg(vm, args[0]);
  ClipColor c = clip->color();
  // Zero multipliers with the offsets set to the colour show every pixel in that colour; alpha is
  // untouched. 0x336699 gives offsets 51, 102 and 153.
  c.r_mult = c.g_mult = c.b_mult = 0;
  c.r_add = (rgb >> 16) & 0xFF;
  c.g_add = (rgb >> 8) & 0xFF;
  c.b_add = rgb & 0xFF;
  clip->set_color(c);
  return {};
}

Value color_get_rgb(Interpreter& vm, const Value& self, Args) {
  Clip* clip = color_clip(vm, self);
  if (clip == nullptr) return {};
  const ClipColor c = clip->color();
  // Only the offsets are read, clamped to 0..255 and truncated, so an r_add of 300 reads as
  // 0xFF0000; the multipliers are ignored.
  auto channel = [](double add) { return static_cast<std::uint32_t>(std::clamp(add, 0.0, 255.0)); };
  return Value::number(channel(c.r_add) << 16 | channel(c.g_add) << 8 | channel(c.b_add));
}

struct TransformField {
  std::string_view name;
  double ClipColor::*field;
  // Multipliers are kept as fractions but scripts see per cent: an r_mult of 0.5 is shown as an ra
  // of 50.
  double scale;  // script value = field * scale
};
constexpr TransformField transform_fields[] = {
    {"ra", &ClipColor::r_mult, 100}, {"rb", &ClipColor::r_add, 1}, {"ga", &ClipColor::g_mult, 100},
    {"gb", &ClipColor::g_add, 1},    {"ba", &ClipColor::b_mult, 100}, {"bb", &ClipColor::b_add, 1},
    {"aa", &ClipColor::a_mult, 100}, {"ab", &ClipColor::a_add, 1}};

// setTransform({ra, rb, ga, gb, ba, bb, aa, ab}): per-cent multipliers and offsets; a field the
// object does not have stays as it is.
Value color_set_transform(Interpreter& vm, const Value& self, Args args) {
  Clip* clip = color_clip(vm, self);
  const Value t = arg(args, 0);
  if (clip == nullptr || !t.is_object()) return {};
  ClipColor c = clip->color();
  for (const TransformField& f : transform_fields) {
    const Value v = member(vm, t, f.name);
    // {ra: 50} changes only r_mult, to 0.5; a non-finite value is skipped like a missing one.
    if (v.is_undefined()) continue;
    const double d = vm.to_number(v);
    if (std::isfinite(d)) c.*f.field = d / f.scale;
  }
  clip->set_color(c);
  return {};
}

Value color_get_transform(Interpreter& vm, const Value& self, Args) {
  Clip* clip = color_clip(vm, self);
  if (clip == nullptr) return {};
  const ClipColor c = clip->color();
  const Value out = Value::object(vm.new_object());
  // All eight members are always set, in the table's order.
  for (const TransformField& f : transform_fields) vm.set_member(out, f.name, Value::number(c.*f.field * f.scale));
  return out;
}

// Both the Button call and the Button construct do nothing and answer undefined.
Value no_op(Interpreter&, const Value&, Args) { return {}; }

// Stage.addListener(listener): kept, though the stage never changes size under the "showAll" scale
// mode, so its listeners hear nothing.
Value stage_add_listener(Interpreter& vm, const Value& self, Args args) {
  // The list is found by member lookup on `self`, so a call on an object without a _listeners
  // object answers false.
  const Value listeners = member(vm, self, "_listeners");
  if (!listeners.is_object() || args.empty()) return Value::boolean(false);
  std::vector<Value>& list = listeners.as_object()->elements;
  // A listener already in the list is not added again, yet the call still answers true; the list
  // stops growing at max_array_length.
  if (std::ranges::find(list, args[0]) == list.end() && list.size() < max_array_length) {
    list.push_back(args[0]);
    vm.note_allocation(sizeof(Value));
  }
  return Value::boolean(true);
}

Value stage_remove_listener(Interpreter& vm, const Value& self, Args args) {
  const Value listeners = member(vm, self, "_listeners");
  if (!listeners.is_object() || args.empty()) return Value::boolean(false);
  std::vector<Value>& list = listeners.as_object()->elements;
  auto it = std::ranges::find(list, args[0]);
  // Only the first equal entry is removed; false when there is none.
  if (it == list.end()) return Value::boolean(false);
  list.erase(it);
  return Value::boolean(true);
}

}  // namespace

void Interpreter::set_stage_size(double width, double height) {
  // Width and height are read-only, hidden from enumeration and undeletable, so only this method
  // changes them, by defining them again.
  constexpr std::uint8_t fixed = slot_flags::dont_enum | slot_flags::dont_delete | slot_flags::read_only;
  define(stage, key("width"), Value::number(width), fixed);
  define(stage, key("height"), Value::number(height), fixed);
}

void Interpreter::clone_sprite(const Value& source, const Value& name, const Value& depth) {
  // The action's depth counts from the bottom of the timeline's depths, as the format stores them.
  const double d = std::trunc(to_number(depth)) - timeline_depth_offset;
  // The depth 16385 becomes script depth 1; a NaN depth fails the range check below and makes
  // nothing.
  Clip* clip = clip_of(*this, source);
  if (clip == nullptr || !(d >= min_script_depth && d <= max_script_depth)) return;
  // CloneSprite has no init object, so the copy takes only its class.
  made_from_symbol(*this, clip->duplicate(to_string(name), static_cast<std::int32_t>(d)), Value{});
}

void Interpreter::remove_sprite(const Value& target) {
  // The player's answer is dropped, as in removeMovieClip.
  if (Clip* clip = clip_of(*this, target)) clip->remove();
}

void Interpreter::install_clip_api() {
  // localToGlobal and globalToLocal are the same template, differing only in the direction of the
  // map.
  define_natives(movieclip_proto, {
      {"createEmptyMovieClip", create_empty_movie_clip}, {"attachMovie", attach_movie},
      {"duplicateMovieClip", duplicate_movie_clip}, {"removeMovieClip", remove_movie_clip},
      {"getDepth", get_depth}, {"getNextHighestDepth", get_next_highest_depth}, {"swapDepths", swap_depths},
      {"getBounds", get_bounds}, {"localToGlobal", convert_point<true>}, {"globalToLocal", convert_point<false>},
      {"hitTest", hit_test},
      {"lineStyle", line_style}, {"beginFill", begin_fill}, {"beginGradientFill", begin_gradient_fill},
      {"endFill", simple_draw<DrawCommand::Kind::EndFill>}, {"clear", simple_draw<DrawCommand::Kind::Clear>},
      {"moveTo", pen_draw<DrawCommand::Kind::MoveTo>}, {"lineTo", pen_draw<DrawCommand::Kind::LineTo>},
      {"curveTo", pen_draw<DrawCommand::Kind::CurveTo>}});

  button_proto = heap.make(Object::Kind::Plain, object_proto);
  // The Button constructor only provides a prototype; the prototype's only method is getDepth.
  define_constructor("Button", no_op, no_op, button_proto);
  define_natives(button_proto, {{"getDepth", get_depth}});

  Object* color_proto = heap.make(Object::Kind::Plain, object_proto);
  // color_call serves Color(...) called as a function and color_construct serves new Color(...).
  define_constructor("Color", color_call, color_construct, color_proto);
  define_natives(color_proto, {
      {"setRGB", color_set_rgb}, {"getRGB", color_get_rgb}, {"setTransform", color_set_transform},
      {"getTransform", color_get_transform}});

  // The stage as scripts see it: the movie's own size, shown whole ("showAll") in the middle.
  stage = new_object();
  // Stage is a global hidden from enumeration; its other members stay writable.
  define(global, key("Stage"), Value::object(stage), slot_flags::dont_enum);
  define(stage, key("scaleMode"), Value::string("showAll"), 0);
  define(stage, key("align"), Value::string(""), 0);
  define(stage, key("showMenu"), Value::boolean(true), 0);
  define(stage, key("_listeners"), Value::object(new_array()), slot_flags::dont_enum);
  define_natives(stage, {{"addListener", stage_add_listener}, {"removeListener", stage_remove_listener}});
  // The size starts at zero and must be defined after `stage` exists; the player later calls
  // set_stage_size with the movie's size.
  set_stage_size(0, 0);
}

}  // namespace platform::swf::avm1
