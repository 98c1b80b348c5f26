// flash.display on the player's display list: DisplayObject with its properties, the containers
// (DisplayObjectContainer, Sprite, MovieClip and the Stage), Shape and Graphics. Each display object
// of the player is a node; the script object that stands for it is made when a script first reaches
// it, as an instance of the class its symbol is tied to or else of the native class of its kind.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include <fmt/format.h>

#include "platform/swf/avm2/interpreter.hpp"

namespace platform::swf::avm2 {

// When a node goes, its script object loses its link, so node_of gives null for it afterwards and
// the accessors fall back to their defaults.
Node::~Node() {
  if (script_object_ != nullptr) script_object_->node = nullptr;
}

namespace {

using V = const Value&;
using A = std::span<const Value>;
using P = avm1::Property;

// Arguments past the end read as undefined, so optional arguments need no count check where they
// are used.
Value arg(A args, std::size_t i) { return i < args.size() ? args[i] : Value::undefined(); }

// The name under which the stage object is kept on the Stage class; no script can name it.
constexpr std::string_view kStageKey = " stage";

// Any receiver that is not an object, null and undefined among them, throws TypeError 1009 instead
// of being read.
Object* object_of(Interpreter& vm, V self) {
  if (!self.is_object()) vm.throw_error("TypeError", "Cannot access a property or method of a null object reference.", 1009);
  return self.as_object();
}

// The node a display object stands for; null once it is gone (the object then acts as an empty one).
Node* node_of(Interpreter& vm, V self) { return object_of(vm, self)->node; }

// The movie's loaderInfo: its URL, size, rate and parameters; one for the whole movie, made on first use.
Object* loader_info(Interpreter& vm) {
  // The object is kept under kStageKey on the LoaderInfo class object, so every call after the
  // first returns the same one with the values read then; later changes on the host do not show in
  // it.
  ClassDef* info = vm.native_class("LoaderInfo");
  if (const Value* v = info->class_object->find_prop(kStageKey); v && v->is_object()) return v->as_object();
  Object* o = vm.make(Object::Kind::Plain, info);
  info->class_object->set_prop(kStageKey, Value::object(o));
  // Each movie parameter becomes a string property of parameters under its own name.
  Object* parameters = vm.make(Object::Kind::Plain);
  DisplayHost* host = vm.display_host();
  if (host != nullptr) {
    for (const auto& [name, value] : host->movie_parameters()) parameters->set_prop(name, Value::string(value));
  }
  o->set_prop("parameters", Value::object(parameters));
  o->set_prop("url", Value::string(host ? host->movie_url() : ""));
  o->set_prop("loaderURL", Value::string(host ? host->movie_url() : ""));
  // With no host the sizes and the rate read 0 and the URLs are empty.
  o->set_prop("width", Value::number(host ? std::round(host->stage_width()) : 0));
  o->set_prop("height", Value::number(host ? std::round(host->stage_height()) : 0));
  o->set_prop("frameRate", Value::number(host ? host->frame_rate() : 0));
  o->set_prop("contentType", Value::string("application/x-shockwave-flash"));
  o->set_prop("actionScriptVersion", Value::number(3));
  // Both byte counts are 1, so the loaded share reads as complete.
  o->set_prop("bytesLoaded", Value::number(1));
  o->set_prop("bytesTotal", Value::number(1));
  return o;
}

// The one stage object, put under kStageKey by install; null when the Stage class or that entry is
// missing.
Object* stage_object(Interpreter& vm) {
  ClassDef* stage = vm.native_class("Stage");
  const Value* v = stage ? stage->class_object->find_prop(kStageKey) : nullptr;
  return v && v->is_object() ? v->as_object() : nullptr;
}

// The node whose children a container method works on: the stage's are the main timeline's.
Node* container_of(Interpreter& vm, V self) {
  // A display object works on its own node; the stage object, which has none, works on the host's
  // root node; anything else gives null.
  Object* o = object_of(vm, self);
  if (o->node != nullptr) return o->node;
  if (o == stage_object(vm) && vm.display_host() != nullptr) return &vm.display_host()->root_node();
  return nullptr;
}

Node* child_node(Interpreter& vm, V child) {
  // null or undefined throws 2007; an object with no node, or any other value, throws 2025.
  if (child.is_nullish()) vm.throw_error("TypeError", "Parameter child must be non-null.", 2007);
  Node* n = child.is_object() ? child.as_object()->node : nullptr;
  if (n == nullptr) vm.throw_error("ArgumentError", "The supplied DisplayObject must be a child of the caller.", 2025);
  return n;
}

// The child's position counted in for_each_child order, or SIZE_MAX when it is not a child of
// parent.
std::size_t index_of(Node& parent, Node& child) {
  std::size_t i = 0, found = SIZE_MAX;
  parent.for_each_child([&](Node& c) {
    if (&c == &child) found = i;
    ++i;
  });
  return found;
}

// NaN, negatives, fractions and values above limit throw RangeError 2006. The limit is inclusive:
// addChildAt passes child_count so a child can go at the end, the other methods the last index.
std::size_t checked_index(Interpreter& vm, V v, std::size_t limit) {
  double i = vm.to_number(v);
  if (!(i >= 0) || i > static_cast<double>(limit) || i != std::floor(i)) {
    vm.throw_error("RangeError", "The supplied index is out of bounds.", 2006);
  }
  return static_cast<std::size_t>(i);
}

// Values of the clip's properties that are not numbers read as 0.
double number_of(const avm1::Value& v) { return v.is_number() ? v.as_number() : 0; }

// A numeric property as the first machine keeps it; `Percent` ones are per cent there and 0-1 here.
template <P Prop, bool Percent>
Value number_get(Interpreter& vm, V self, A) {
  // A gone node reads as the defaults of a new object: 1 for the scales and alpha, 0 for the rest.
  Node* n = node_of(vm, self);
  if (n == nullptr) return Value::number(Prop == P::XScale || Prop == P::YScale || Prop == P::Alpha ? 1 : 0);
  // An XScale of 150 in the clip is returned by scaleX as 1.5.
  double d = number_of(n->clip().get_property(Prop));
  return Value::number(Percent ? d / 100 : d);
}

template <P Prop, bool Percent>
Value number_set(Interpreter& vm, V self, A args) {
  Node* n = node_of(vm, self);
  // The argument is converted even when the node is gone, so its valueOf still runs; only the
  // write is dropped.
  double d = vm.to_number(arg(args, 0));
  if (n != nullptr) n->clip().set_property(Prop, avm1::Value::number(Percent ? d * 100 : d));
  return {};
}

// Events about the display list reach the node's object and, for the stage events, those below it.
void notify(Interpreter& vm, Node& node, std::string_view type, bool descendants) {
  vm.dispatch_display_event(node, type, descendants);
}

// ---- Graphics: the drawing API on the object's node.

Node* graphics_node(Interpreter& vm, V self) {
  // A Graphics object keeps the display object it was made for in bound_this and reaches its node
  // anew on each call, so drawing after the node is gone does nothing.
  Object* g = object_of(vm, self);
  return g->bound_this.is_object() ? g->bound_this.as_object()->node : nullptr;
}

void draw(Interpreter& vm, V self, const avm1::DrawCommand& command) {
  if (Node* n = graphics_node(vm, self)) n->clip().draw(command);
}

// Only the low 24 bits count: 0xFF112233 draws as 0x112233.
std::uint32_t color_of(Interpreter& vm, V v) { return to_uint32(vm.to_number(v)) & 0xffffff; }

// An alpha of 0-1 (1 when not given) as the drawing API's 0-100.
double alpha_of(Interpreter& vm, A args, std::size_t i) {
  // 0.5 gives 50 and 2 gives 100; NaN, undefined or a missing argument give 100.
  if (i >= args.size() || args[i].is_undefined()) return 100;
  double a = vm.to_number(args[i]);
  return std::isnan(a) ? 100 : std::clamp(a, 0.0, 1.0) * 100;
}

// Only the kind and end point are set; the command's other fields keep their defaults.
avm1::DrawCommand point(avm1::DrawCommand::Kind kind, double x, double y) {
  avm1::DrawCommand c;
  c.kind = kind;
  c.x = x;
  c.y = y;
  return c;
}

void move_to(Interpreter& vm, V self, double x, double y) { draw(vm, self, point(avm1::DrawCommand::Kind::MoveTo, x, y)); }
void line_to(Interpreter& vm, V self, double x, double y) { draw(vm, self, point(avm1::DrawCommand::Kind::LineTo, x, y)); }
void curve_to(Interpreter& vm, V self, double cx, double cy, double x, double y) {
  avm1::DrawCommand c = point(avm1::DrawCommand::Kind::CurveTo, x, y);
  c.control_x = cx;
  c.control_y = cy;
  draw(vm, self, c);
}

// An ellipse in the box (x, y, w, h) as eight quadratic curves.
void ellipse(Interpreter& vm, V self, double x, double y, double w, double h) {
  // Each of the eight curves spans 45 degrees; its control point lies on the middle angle at
  // 1/cos(22.5°), about 1.082 times the radius, where the tangents at its two ends meet. The path
  // starts and ends at the rightmost point, (cx + rx, cy).
  double rx = w / 2, ry = h / 2, cx = x + rx, cy = y + ry;
  const double step = std::numbers::pi / 4;
  const double k = 1 / std::cos(step / 2);
  move_to(vm, self, cx + rx, cy);
  for (int i = 1; i <= 8; ++i) {
    double mid = (i - 0.5) * step, end = i * step;
    curve_to(vm, self, cx + rx * k * std::cos(mid), cy + ry * k * std::sin(mid), cx + rx * std::cos(end),
             cy + ry * std::sin(end));
  }
}

// Each read of graphics makes a new Graphics object bound to the receiver; any two of them draw on
// the same node.
Value graphics_for(Interpreter& vm, V self) {
  Object* g = vm.make(Object::Kind::Plain, vm.native_class("Graphics"));
  g->bound_this = Value::object(object_of(vm, self));
  return Value::object(g);
}

// ECMAScript truthiness: undefined, null, false, 0, NaN and "" are false, and every object is
// true.
bool truth(V v) {
  switch (v.type()) {
    case Value::Type::Undefined: case Value::Type::Null: return false;
    case Value::Type::Boolean: return v.as_boolean();
    case Value::Type::Number: return !(v.as_number() == 0 || std::isnan(v.as_number()));
    case Value::Type::String: return !v.as_string().empty();
    case Value::Type::Object: return true;
  }
  return false;
}

// Swaps the children at indices i and j.
void swap_at(Node& parent, std::size_t i, std::size_t j) {
  // Two moves with the node's add_child_at: with [a, L, b, H], i = 1 and j = 3, H to 1 gives [a,
  // H, L, b], then L to 3 gives [a, H, b, L]. An index with no child leaves the list as it was.
  if (i == j) return;
  if (i > j) std::swap(i, j);
  Node* low = parent.child_at(i);
  Node* high = parent.child_at(j);
  if (low == nullptr || high == nullptr) return;
  parent.add_child_at(*high, i);  // high now at i, low at i + 1
  parent.add_child_at(*low, j);
}

// A new Point object with x and y as plain properties.
Value point(Interpreter& vm, double x, double y) {
  Object* p = vm.make(Object::Kind::Plain, vm.native_class("Point"));
  p->set_prop("x", Value::number(x));
  p->set_prop("y", Value::number(y));
  return Value::object(p);
}

// Puts `child` at `index` of `self`'s children with the events a player sends: removed (from another
// parent), removedFromStage, added, addedToStage.
Value add_child_at(Interpreter& vm, V self, V child, std::size_t index) {
  // The ancestry walk starts at the new parent and goes up: meeting the child there means it would
  // become its own ancestor, 2024 when the parent is the child itself and 2150 when the child is
  // further up.
  Node* parent = container_of(vm, self);
  Node* c = child_node(vm, child);
  if (parent == nullptr) vm.throw_error("ArgumentError", "The supplied DisplayObject must be a child of the caller.", 2025);
  for (Node* p = parent; p != nullptr; p = p->node_parent()) {
    if (p != c) continue;
    if (c == parent) vm.throw_error("ArgumentError", "An object cannot be added as a child of itself.", 2024);
    vm.throw_error("ArgumentError",
                   "An object cannot be added as a child to one of it's children (or children's children, etc.).", 2150);
  }
  Node* old_parent = c->node_parent();
  bool was_on_stage = c->on_stage();
  // The removal events go out before the move, while the child still sits in its old place;
  // removedFromStage reaches the child's whole subtree, removed only the child.
  if (old_parent != nullptr && old_parent != parent) notify(vm, *c, "removed", false);
  if (was_on_stage && !parent->on_stage()) notify(vm, *c, "removedFromStage", true);
  // When listeners have moved the child, this call gives up and leaves it where they put it.
  if (c->node_parent() != old_parent) return child;  // a listener moved it meanwhile
  // The index is clamped to the end; when the node's add_child_at fails, no added events are sent.
  if (!parent->add_child_at(*c, std::min(index, parent->child_count()))) return child;
  // A move within one parent sends no added event, and addedToStage goes out only when the child
  // newly came onto the stage.
  if (old_parent != parent) notify(vm, *c, "added", false);
  if (!was_on_stage && c->on_stage()) notify(vm, *c, "addedToStage", true);
  return child;
}

void remove_child(Interpreter& vm, Node& parent, Node& child) {
  // The child gets a script object, if it had none, before any event goes out.
  Display::object_for(vm, &child);  // it lives on while scripts reach it
  notify(vm, child, "removed", false);
  if (child.on_stage()) notify(vm, child, "removedFromStage", true);
  // A listener may already have moved the child away; it is then left where the listener put it.
  if (child.node_parent() == &parent) parent.remove_child(child);
}

// A string frame that reads as a number, such as "3", is a frame number; any other string is a
// label, and a label the clip cannot find throws ArgumentError 2109.
void goto_frame(Interpreter& vm, V self, A args, bool play) {
  Node* n = node_of(vm, self);
  if (n == nullptr) return;
  Value frame = arg(args, 0);
  if (frame.is_string()) {
    double number = number_from_string_ecmascript(frame.as_string());
    if (std::isnan(number)) {
      if (!n->clip().goto_label(frame.as_string(), play)) {
        vm.throw_error("ArgumentError", fmt::format("Frame label {} not found in scene.", frame.as_string()), 2109);
      }
      return;
    }
    frame = Value::number(number);
  }
  double f = vm.to_number(frame);
  // Frames count from 1 here: NaN, 0 and negatives go to frame 1, fractions truncate and values
  // above 2^32 - 1 are capped before the 0-based index goes to the clip.
  if (!(f >= 1)) f = 1;
  n->clip().goto_frame(static_cast<std::uint32_t>(std::min(f, 4294967295.0)) - 1, play);
}

}  // namespace

// ---- The links between nodes and script objects

void Display::dispatch_stage(Interpreter& vm, std::string_view type) {
  Object* stage = stage_object(vm);
  if (stage == nullptr) return;
  // The event object is made only when the stage has a listener of that type.
  bool listens = std::any_of(stage->listeners.begin(), stage->listeners.end(), [&](const auto& l) { return l.type == type; });
  if (listens) vm.dispatch(stage, vm.make_event("Event", type));
}

void Display::attach_node(Interpreter& vm, Object* o, NodeKind kind, std::string_view class_name) {
  // A node handed over by construct_on comes first and is taken once, so a nested constructor
  // cannot take it too; otherwise the host makes a new node of the kind. A node already linked to
  // an object keeps its link, and o stays without a node.
  Node* n = std::exchange(vm.pending_node_, nullptr);
  if (n == nullptr && vm.display_host() != nullptr) n = vm.display_host()->make_node(kind, class_name);
  if (n != nullptr && n->script_object() == nullptr) {
    o->node = n;
    n->set_script_object(o);
  }
}

ClassDef* Display::native_class_of(Interpreter& vm, NodeKind kind) {
  switch (kind) {
    case NodeKind::Shape: return vm.native_class("Shape");
    case NodeKind::Sprite: return vm.native_class("Sprite");
    case NodeKind::MovieClip: return vm.native_class("MovieClip");
    case NodeKind::TextField: return vm.native_class("TextField");
    case NodeKind::Button: return vm.native_class("SimpleButton");
    case NodeKind::Other: return vm.native_class("DisplayObject");
  }
  return vm.native_class("DisplayObject");
}

Value Display::construct_on(Interpreter& vm, Node* node, const Value& cls) {
  // Only a display class takes the node; any other class is made as it is.
  ClassDef* c = cls.is_object() && cls.as_object()->kind == Object::Kind::Class ? cls.as_object()->class_def : nullptr;
  // The super chain is walked up to DisplayObject; a class outside that chain, or a value that is
  // not a class, returns null without being constructed.
  ClassDef* display = vm.native_class("DisplayObject");
  bool takes_node = false;
  for (ClassDef* k = c; k != nullptr && !takes_node; k = k->super) takes_node = k == display;
  if (!takes_node) return Value::null();
  // pending_node_ holds node while construct runs, for attach_node in the native constructor to
  // take; Restore puts the earlier value back on every exit, a throw too, so nested constructions
  // each see their own.
  Node* before = std::exchange(vm.pending_node_, node);
  struct Restore {
    Interpreter& vm;
    Node* before;
    ~Restore() { vm.pending_node_ = before; }
  } restore{vm, before};
  return vm.construct(cls, {});
}

// A symbol's class name, cut to the part after its last dot, is looked up and constructed on the
// node; when that leaves the node unlinked (no such global, no display class, or a constructor
// that did not take the node), a plain object of the kind's native class is linked instead, with
// no constructor run.
Value Display::object_for(Interpreter& vm, Node* node) {
  if (node == nullptr) return Value::null();
  if (Object* o = node->script_object()) return Value::object(o);
  std::string name = node->class_name();
  if (!name.empty()) {
    if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
    bool found = false;
    Value cls = vm.lookup_global(name, &found);
    if (found) construct_on(vm, node, cls);
    if (Object* o = node->script_object()) return Value::object(o);
  }
  Object* o = vm.make(Object::Kind::Plain, native_class_of(vm, node->node_kind()));
  o->node = node;
  node->set_script_object(o);
  return Value::object(o);
}

// The script object of the child named name under parent's node, made if needed; null when parent
// has no node or no such child.
Object* Display::child(Interpreter& vm, Object* parent, std::string_view name) {
  Node* n = parent->node;
  Node* c = n != nullptr ? n->child_named(name) : nullptr;
  if (c == nullptr) return nullptr;
  Value v = object_for(vm, c);
  return v.is_object() ? v.as_object() : nullptr;
}

void Display::fill_child_slots(Interpreter& vm, Object* o) {
  // Slot bindings of the object's traits that share a name with one of its children get that
  // child's object.
  if (o->node == nullptr || o->traits == nullptr) return;
  // The children are gathered first, since object_for may run constructors that change the
  // children during the walk.
  std::vector<Node*> named;
  o->node->for_each_child([&](Node& c) {
    std::string name = c.clip().name();
    auto it = o->traits->bindings.find(name);
    if (!name.empty() && it != o->traits->bindings.end() && it->second.kind == Binding::Kind::Slot) named.push_back(&c);
  });
  for (Node* c : named) {
    std::string name = c->clip().name();
    if (o->node == nullptr) return;  // a constructor took it away meanwhile
    auto it = o->traits->bindings.find(name);
    Value child = object_for(vm, c);
    // A slot index past the object's slots is skipped.
    if (it->second.slot < o->slots.size()) o->slots[it->second.slot] = child;
  }
}

// Marks the script object of each node in the tree under the root, walking with a list instead of
// recursion, so a deep tree does not grow the call stack.
void Display::mark_roots(Interpreter& vm) {
  if (vm.host_ == nullptr) return;
  std::vector<Node*> pending{&vm.host_->root_node()};
  while (!pending.empty()) {
    Node* n = pending.back();
    pending.pop_back();
    vm.mark(n->script_object());
    n->for_each_child([&](Node& c) { pending.push_back(&c); });
  }
}

// o must have a node.
void Display::mark_relatives(Interpreter& vm, Object* o) {
  // The nearest ancestor with an object carries on upwards when it is marked in turn; below, the
  // nearest objects likewise carry on downwards.
  for (Node* p = o->node->node_parent(); p != nullptr; p = p->node_parent()) {
    if (Object* po = p->script_object()) {
      vm.mark(po);
      break;
    }
  }
  std::vector<Node*> pending;
  o->node->for_each_child([&](Node& c) { pending.push_back(&c); });
  while (!pending.empty()) {
    Node* n = pending.back();
    pending.pop_back();
    if (Object* no = n->script_object()) {
      vm.mark(no);
      continue;
    }
    n->for_each_child([&](Node& c) { pending.push_back(&c); });
  }
}

// A listed node that still has a parent is skipped, and the root node never goes back.
void Display::release(Interpreter& vm, const std::vector<Node*>& nodes) {
  if (vm.host_ == nullptr) return;
  // Only the tops of what is off the list go back; what they hold goes with them.
  std::vector<Node*> tops;
  for (Node* n : nodes) {
    if (n != &vm.host_->root_node() && n->node_parent() == nullptr) tops.push_back(n);
  }
  for (Node* n : tops) vm.host_->release(*n);
}

// For the host: "a.b.C" and "a.b::C" both reduce to C. A script error caught by run_guarded is
// returned first; a name that is missing or not a class gives "No class named"; a node already
// linked is left as it is and succeeds.
std::expected<void, Error> Interpreter::construct_on_node(Node& node, std::string_view class_name) {
  std::string local(class_name);
  if (auto dot = local.rfind('.'); dot != std::string::npos) local = local.substr(dot + 1);
  if (auto colon = local.rfind(':'); colon != std::string::npos) local = local.substr(colon + 1);
  std::expected<void, Error> found_class;
  auto result = run_guarded([&] {
    if (node.script_object() != nullptr) return;
    bool found = false;
    Value cls = lookup_global(local, &found);
    if (!found || !cls.is_object() || cls.as_object()->kind != Object::Kind::Class) {
      found_class = std::unexpected(Error{fmt::format("No class named {}", class_name)});
      return;
    }
    Display::construct_on(*this, &node, cls);
  });
  if (!result) return result;
  return found_class;
}

// The targets are gathered first and dispatched after, so listeners that change the tree do not
// change who gets this event. Children are pushed in reverse so the walk pops them in order: a
// node, then its first child's subtree, then the next.
void Interpreter::dispatch_display_event(Node& node, std::string_view type, bool descendants) {
  std::vector<Object*> targets;
  std::vector<Node*> pending{&node};
  while (!pending.empty()) {
    Node* n = pending.back();
    pending.pop_back();
    if (Object* o = n->script_object()) {
      if (std::any_of(o->listeners.begin(), o->listeners.end(), [&](const auto& l) { return l.type == type; })) {
        targets.push_back(o);
      }
    }
    if (descendants) {
      std::vector<Node*> children;
      n->for_each_child([&](Node& c) { children.push_back(&c); });
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
  }
  // A listener may take later targets off the list or let them go: each is looked at again.
  for (Object* o : targets) {
    // keep and pinned_ hold the target while its listeners run; Unpin pops it on every exit, a
    // throw too.
    Value keep = Value::object(o);
    pinned_.push_back(o);
    struct Unpin {
      std::vector<Object*>& pinned;
      ~Unpin() { pinned.pop_back(); }
    } unpin{pinned_};
    dispatch(o, make_event("Event", type));
  }
}

// ---- The classes

void Display::install(Interpreter& vm) {
  ClassDef* dispatcher = vm.native_class("EventDispatcher");
  // The constructor of classes scripts may not make with new: it always throws ArgumentError 2012
  // naming the class.
  auto abstract = [](Interpreter& vm, V cls, A) -> Value {
    vm.throw_error("ArgumentError", fmt::format("{} class cannot be instantiated.", cls.as_object()->class_def->name), 2012);
  };

  // ---- DisplayObject
  ClassDef* display = vm.define_native("DisplayObject", dispatcher, abstract, nullptr);
  // Each numeric property maps to one property of the clip; scaleX, scaleY and alpha turn per cent
  // into fractions both ways.
  vm.add_getter(display, "x", number_get<P::X, false>, number_set<P::X, false>);
  vm.add_getter(display, "y", number_get<P::Y, false>, number_set<P::Y, false>);
  vm.add_getter(display, "rotation", number_get<P::Rotation, false>, number_set<P::Rotation, false>);
  vm.add_getter(display, "scaleX", number_get<P::XScale, true>, number_set<P::XScale, true>);
  vm.add_getter(display, "scaleY", number_get<P::YScale, true>, number_set<P::YScale, true>);
  vm.add_getter(display, "alpha", number_get<P::Alpha, true>, number_set<P::Alpha, true>);
  vm.add_getter(display, "width", number_get<P::Width, false>, number_set<P::Width, false>);
  vm.add_getter(display, "height", number_get<P::Height, false>, number_set<P::Height, false>);
  vm.add_getter(
      display, "visible",
      [](Interpreter& vm, V self, A) {
        // visible reads true for a gone node and for any stored value that is not a boolean.
        Node* n = node_of(vm, self);
        avm1::Value v = n ? n->clip().get_property(P::Visible) : avm1::Value::boolean(true);
        return Value::boolean(!v.is_boolean() || v.as_boolean());
      },
      [](Interpreter& vm, V self, A args) {
        // Set by truthiness, so visible = 0 or "" hides the object.
        bool visible = truth(arg(args, 0));
        if (Node* n = node_of(vm, self)) n->clip().set_property(P::Visible, avm1::Value::boolean(visible));
        return Value{};
      });
  vm.add_getter(
      display, "name",
      [](Interpreter& vm, V self, A) {
        Node* n = node_of(vm, self);
        return n ? Value::string(n->clip().name()) : Value::null();
      },
      [](Interpreter& vm, V self, A args) {
        std::string name = vm.to_string(arg(args, 0));
        if (Node* n = node_of(vm, self)) n->clip().set_property(P::Name, avm1::Value::string(std::move(name)));
        return Value{};
      });
  vm.add_getter(display, "parent", [](Interpreter& vm, V self, A) {
    Node* n = node_of(vm, self);
    if (n == nullptr) return Value::null();
    // The root node's parent is the stage object, though the root has no parent node.
    if (vm.display_host() != nullptr && n == &vm.display_host()->root_node()) return Value::object(stage_object(vm));
    return object_for(vm, n->node_parent());
  });
  vm.add_getter(display, "stage", [](Interpreter& vm, V self, A) {
    // The stage is its own stage; every other object has it only while on the stage.
    if (object_of(vm, self) == stage_object(vm)) return self;
    Node* n = node_of(vm, self);
    return n != nullptr && n->on_stage() ? Value::object(stage_object(vm)) : Value::null();
  });
  vm.add_getter(display, "root", [](Interpreter& vm, V self, A) {
    Node* n = node_of(vm, self);
    if (n == nullptr || vm.display_host() == nullptr) return Value::null();
    // For an object on the stage root is the main timeline; for one off it, the top of the tree it
    // is in, possibly itself.
    if (n->on_stage()) return object_for(vm, &vm.display_host()->root_node());
    while (n->node_parent() != nullptr) n = n->node_parent();
    return object_for(vm, n);
  });
  for (const char* name : {"mouseX", "mouseY"}) {
    // Both always read 0.
    vm.add_getter(display, name, [](Interpreter&, V, A) { return Value::number(0); });
  }
  // Points between the object's pixels and the stage's (the main timeline's).
  vm.add_method(display, "localToGlobal", [](Interpreter& vm, V self, A args) {
    // The argument's x and y are read as properties, so any object that has them works; a gone
    // node uses a default-constructed matrix.
    double x = vm.to_number(vm.get_property(arg(args, 0), "x")), y = vm.to_number(vm.get_property(arg(args, 0), "y"));
    avm1::ClipMatrix m = node_of(vm, self) ? node_of(vm, self)->clip().to_root() : avm1::ClipMatrix{};
    // The affine map x' = a x + c y + tx, y' = b x + d y + ty.
    return point(vm, m.a * x + m.c * y + m.tx, m.b * x + m.d * y + m.ty);
  });
  vm.add_method(display, "globalToLocal", [](Interpreter& vm, V self, A args) {
    double x = vm.to_number(vm.get_property(arg(args, 0), "x")), y = vm.to_number(vm.get_property(arg(args, 0), "y"));
    avm1::ClipMatrix m = node_of(vm, self) ? node_of(vm, self)->clip().to_root() : avm1::ClipMatrix{};
    // The inverse map: with a = d = 2, b = c = 0 and tx = ty = 10, the global point (30, 30) gives
    // local (10, 10). A matrix with no inverse gives (0, 0).
    double det = m.a * m.d - m.b * m.c;
    if (det == 0 || !std::isfinite(det)) return point(vm, 0, 0);
    x -= m.tx, y -= m.ty;
    return point(vm, (m.d * x - m.c * y) / det, (m.a * y - m.b * x) / det);
  });
  // Whether the object's shapes cover a stage point (with shapeFlag) or their box does.
  vm.add_method(display, "hitTestPoint", [](Interpreter& vm, V self, A args) {
    // A gone node, or one off the stage, hits no point.
    Node* n = node_of(vm, self);
    if (n == nullptr || !n->on_stage()) return Value::boolean(false);
    double x = vm.to_number(arg(args, 0)), y = vm.to_number(arg(args, 1));
    // With shapeFlag the clip's own shape test decides.
    if (args.size() > 2 && truth(args[2])) return Value::boolean(n->clip().covers({x, y}));
    std::optional<avm1::ClipRect> b = n->clip().bounds();
    if (!b) return Value::boolean(false);
    // Otherwise the four corners of the clip's bounds go to stage coordinates and the point is
    // tested against the upright box holding them all, so a rotated clip hits over more area than
    // it covers.
    avm1::ClipMatrix m = n->clip().to_root();
    double xs[] = {b->x_min, b->x_max}, ys[] = {b->y_min, b->y_max};
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (double bx : xs) {
      for (double by : ys) {
        double px = m.a * bx + m.c * by + m.tx, py = m.b * bx + m.d * by + m.ty;
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
      }
    }
    return Value::boolean(x >= x0 && x <= x1 && y >= y0 && y <= y1);
  });
  // Every display object gives the same loaderInfo, the movie's.
  vm.add_getter(display, "loaderInfo", [](Interpreter& vm, V, A) { return Value::object(loader_info(vm)); });
  vm.add_getter(
      display, "transform",
      [](Interpreter& vm, V self, A) {
        // Each read makes a new Transform bound to the display object.
        Object* t = vm.make(Object::Kind::Plain, vm.native_class("Transform"));
        t->bound_this = Value::object(object_of(vm, self));
        return Value::object(t);
      },
      [](Interpreter& vm, V self, A args) {
        // Assigning another object's transform takes its colour.
        Value from = arg(args, 0);
        // A value that is not a bound Transform is ignored; only the colour of the source clip is
        // copied.
        if (!from.is_object() || !from.as_object()->bound_this.is_object()) return Value{};
        Node* source = from.as_object()->bound_this.as_object()->node;
        if (Node* n = node_of(vm, self); n != nullptr && source != nullptr) n->clip().set_color(source->clip().color());
        return Value{};
      });

  // ---- InteractiveObject, DisplayObjectContainer
  ClassDef* interactive = vm.define_native("InteractiveObject", display, abstract, nullptr);
  ClassDef* container = vm.define_native("DisplayObjectContainer", interactive, abstract, nullptr);
  // For the stage this counts the main timeline's children.
  vm.add_getter(container, "numChildren", [](Interpreter& vm, V self, A) {
    Node* n = container_of(vm, self);
    return Value::number(n ? static_cast<double>(n->child_count()) : 0);
  });
  vm.add_method(container, "addChild", [](Interpreter& vm, V self, A args) {
    Node* parent = container_of(vm, self);
    // Appends at the end; add_child_at checks the child first, then throws 2025 when there is no
    // container.
    return add_child_at(vm, self, arg(args, 0), parent ? parent->child_count() : 0);
  });
  vm.add_method(container, "addChildAt", [](Interpreter& vm, V self, A args) {
    Node* parent = container_of(vm, self);
    // The child is checked before the index, so a null child throws 2007 even with a bad index.
    child_node(vm, arg(args, 0));
    return add_child_at(vm, self, arg(args, 0), checked_index(vm, arg(args, 1), parent ? parent->child_count() : 0));
  });
  vm.add_method(container, "removeChild", [](Interpreter& vm, V self, A args) {
    Node* parent = container_of(vm, self);
    Node* c = child_node(vm, arg(args, 0));
    // Only a direct child can be removed; the argument is returned as given.
    if (parent == nullptr || c->node_parent() != parent) {
      vm.throw_error("ArgumentError", "The supplied DisplayObject must be a child of the caller.", 2025);
    }
    remove_child(vm, *parent, *c);
    return arg(args, 0);
  });
  vm.add_method(container, "removeChildAt", [](Interpreter& vm, V self, A args) {
    Node* parent = container_of(vm, self);
    // An empty container throws for any index, before count - 1 could wrap.
    std::size_t count = parent ? parent->child_count() : 0;
    if (count == 0) vm.throw_error("RangeError", "The supplied index is out of bounds.", 2006);
    std::size_t i = checked_index(vm, arg(args, 0), count - 1);
    Node* c = parent->child_at(i);
    // The index's valueOf may have taken children away.
    if (c == nullptr) vm.throw_error("RangeError", "The supplied index is out of bounds.", 2006);
    // The object is made before the removal so the caller gets one whatever the listeners do.
    Value child = object_for(vm, c);
    remove_child(vm, *parent, *c);
    return child;
  });
  vm.add_method(container, "removeChildren", [](Interpreter& vm, V self, A args) {
    Node* parent = container_of(vm, self);
    // With no children it returns at once, before any argument is checked.
    if (parent == nullptr || parent->child_count() == 0) return Value{};
    std::size_t count = parent->child_count();
    // begin and end are inclusive, and an end at or past the last index, or none, means the last:
    // with 5 children (1, 3) removes indices 1 to 3 and (2) removes 2 to 4; an end below begin
    // removes nothing. The nodes are collected first, and each is removed only if no listener has
    // moved it.
    std::size_t begin = args.size() > 0 ? checked_index(vm, args[0], count - 1) : 0;
    double end_arg = args.size() > 1 ? vm.to_number(args[1]) : 2147483647.0;
    std::size_t end = end_arg >= static_cast<double>(count - 1) ? count - 1 : checked_index(vm, args[1], count - 1);
    std::vector<Node*> doomed;
    for (std::size_t i = begin; i <= end && i < count; ++i) doomed.push_back(parent->child_at(i));
    for (Node* c : doomed) {
      if (c != nullptr && c->node_parent() == parent) remove_child(vm, *parent, *c);
    }
    return Value{};
  });
  vm.add_method(container, "getChildAt", [](Interpreter& vm, V self, A args) {
    Node* parent = container_of(vm, self);
    std::size_t count = parent ? parent->child_count() : 0;
    if (count == 0) vm.throw_error("RangeError", "The supplied index is out of bounds.", 2006);
    // parent is non-null here, since count is above 0.
    return object_for(vm, parent->child_at(checked_index(vm, arg(args, 0), count - 1)));
  });
  vm.add_method(container, "getChildByName", [](Interpreter& vm, V self, A args) {
    Node* parent = container_of(vm, self);
    // A name with no child gives null through object_for.
    return parent ? object_for(vm, parent->child_named(vm.to_string(arg(args, 0)))) : Value::null();
  });
  vm.add_method(container, "getChildIndex", [](Interpreter& vm, V self, A args) {
    Node* parent = container_of(vm, self);
    Node* c = child_node(vm, arg(args, 0));
    std::size_t i = parent ? index_of(*parent, *c) : SIZE_MAX;
    if (i == SIZE_MAX) vm.throw_error("ArgumentError", "The supplied DisplayObject must be a child of the caller.", 2025);
    return Value::number(static_cast<double>(i));
  });
  vm.add_method(container, "setChildIndex", [](Interpreter& vm, V self, A args) {
    Node* parent = container_of(vm, self);
    Node* c = child_node(vm, arg(args, 0));
    if (parent == nullptr || c->node_parent() != parent) {
      vm.throw_error("ArgumentError", "The supplied DisplayObject must be a child of the caller.", 2025);
    }
    // The node's add_child_at moves it with no added or removed events; the limit is the last
    // index because the child is already counted.
    parent->add_child_at(*c, checked_index(vm, arg(args, 1), parent->child_count() - 1));
    return Value{};
  });
  vm.add_method(container, "swapChildren", [](Interpreter& vm, V self, A args) {
    Node* parent = container_of(vm, self);
    Node* a = child_node(vm, arg(args, 0));
    Node* b = child_node(vm, arg(args, 1));
    // Both must be children of the receiver; swapping a child with itself changes nothing.
    std::size_t i = parent ? index_of(*parent, *a) : SIZE_MAX, j = parent ? index_of(*parent, *b) : SIZE_MAX;
    if (i == SIZE_MAX || j == SIZE_MAX) {
      vm.throw_error("ArgumentError", "The supplied DisplayObject must be a child of the caller.", 2025);
    }
    swap_at(*parent, i, j);
    return Value{};
  });
  vm.add_method(container, "swapChildrenAt", [](Interpreter& vm, V self, A args) {
    Node* parent = container_of(vm, self);
    std::size_t count = parent ? parent->child_count() : 0;
    if (count == 0) vm.throw_error("RangeError", "The supplied index is out of bounds.", 2006);
    // Both indices are checked before any change.
    swap_at(*parent, checked_index(vm, arg(args, 0), count - 1), checked_index(vm, arg(args, 1), count - 1));
    return Value{};
  });
  vm.add_method(container, "contains", [](Interpreter& vm, V self, A args) {
    // True for the receiver itself and anything under it, false for a value with no node; for the
    // stage it asks about the main timeline's tree.
    Node* parent = container_of(vm, self);
    Value child = arg(args, 0);
    Node* c = child.is_object() ? child.as_object()->node : nullptr;
    for (; c != nullptr; c = c->node_parent()) {
      if (c == parent) return Value::boolean(true);
    }
    return Value::boolean(false);
  });

  // ---- Sprite, MovieClip, Shape
  ClassDef* sprite = vm.define_native(
      "Sprite", container,
      [](Interpreter& vm, V cls, A) {
        ClassDef* c = cls.as_object()->class_def;
        Object* o = vm.make(Object::Kind::Plain, c);
        // A class tied to a symbol makes the symbol; the others an empty sprite.
        ClassDef* clip = vm.native_class("MovieClip");
        // Subclasses of MovieClip get a MovieClip node and the others a Sprite node, each made
        // with the class name.
        bool movie_clip = false;
        for (ClassDef* k = c; k != nullptr && !movie_clip; k = k->super) movie_clip = k == clip;
        attach_node(vm, o, movie_clip ? NodeKind::MovieClip : NodeKind::Sprite, c->name);
        return Value::object(o);
      },
      nullptr);
  vm.add_getter(sprite, "graphics", [](Interpreter& vm, V self, A) { return graphics_for(vm, self); });
  // buttonMode always reads false and ignores writes.
  vm.add_getter(sprite, "buttonMode", [](Interpreter&, V, A) { return Value::boolean(false); },
                [](Interpreter&, V, A) { return Value{}; });

  // MovieClip shares Sprite's constructor, which picks the node kind from the class.
  ClassDef* movie_clip = vm.define_native("MovieClip", sprite, sprite->construct, nullptr);
  vm.add_method(movie_clip, "play", [](Interpreter& vm, V self, A) {
    if (Node* n = node_of(vm, self)) n->clip().play();
    return Value{};
  });
  vm.add_method(movie_clip, "stop", [](Interpreter& vm, V self, A) {
    if (Node* n = node_of(vm, self)) n->clip().stop();
    return Value{};
  });
  vm.add_method(movie_clip, "gotoAndStop", [](Interpreter& vm, V self, A args) {
    goto_frame(vm, self, args, false);
    return Value{};
  });
  vm.add_method(movie_clip, "gotoAndPlay", [](Interpreter& vm, V self, A args) {
    goto_frame(vm, self, args, true);
    return Value{};
  });
  vm.add_method(movie_clip, "nextFrame", [](Interpreter& vm, V self, A) {
    if (Node* n = node_of(vm, self)) n->clip().next_frame();
    return Value{};
  });
  vm.add_method(movie_clip, "prevFrame", [](Interpreter& vm, V self, A) {
    if (Node* n = node_of(vm, self)) n->clip().previous_frame();
    return Value{};
  });
  vm.add_getter(movie_clip, "currentFrame", [](Interpreter& vm, V self, A) {
    Node* n = node_of(vm, self);
    // A gone node reads as frame 1 of 1.
    return Value::number(n ? number_of(n->clip().get_property(P::CurrentFrame)) : 1);
  });
  // framesLoaded is the same number as totalFrames, the clip's frame count.
  for (const char* name : {"totalFrames", "framesLoaded"}) {
    vm.add_getter(movie_clip, name, [](Interpreter& vm, V self, A) {
      Node* n = node_of(vm, self);
      return Value::number(n ? number_of(n->clip().get_property(P::TotalFrames)) : 1);
    });
  }
  vm.add_method(movie_clip, "addFrameScript", [](Interpreter& vm, V self, A args) {
    // Pairs of a 0-based frame and a function (null takes the frame's script away).
    Object* o = object_of(vm, self);
    // Pairs are read from the start and an odd last argument is ignored; NaN and frames outside 0
    // to 65535 are skipped. A frame given again replaces its earlier script, and a value that is
    // not an object takes it away.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      double frame = vm.to_number(args[i]);
      if (!(frame >= 0) || frame > 65535) continue;
      auto f = static_cast<std::uint32_t>(frame);
      std::erase_if(o->frame_scripts, [&](const auto& s) { return s.first == f; });
      if (args[i + 1].is_object()) {
        // Past 65536 scripts on one clip the machine stops; the memory of each added script is
        // counted.
        if (o->frame_scripts.size() >= 65536) vm.stop("A clip has too many frame scripts");
        vm.note_allocation(sizeof(Value) + 8);
        o->frame_scripts.emplace_back(f, args[i + 1]);
      }
    }
    return Value{};
  });

  ClassDef* shape = vm.define_native(
      "Shape", display,
      [](Interpreter& vm, V cls, A) {
        // Shape gets a Shape node the same way Sprite gets its node.
        Object* o = vm.make(Object::Kind::Plain, cls.as_object()->class_def);
        attach_node(vm, o, NodeKind::Shape, cls.as_object()->class_def->name);
        return Value::object(o);
      },
      nullptr);
  vm.add_getter(shape, "graphics", [](Interpreter& vm, V self, A) { return graphics_for(vm, self); });

  // These classes exist but throw on new.
  vm.define_native("SimpleButton", interactive, abstract, nullptr);
  vm.define_native("Bitmap", display, abstract, nullptr);
  vm.define_native("MorphShape", display, abstract, nullptr);
  vm.define_native("StaticText", display, abstract, nullptr);

  // ---- Stage: the main timeline's container, with the movie's size and rate.
  ClassDef* stage = vm.define_native("Stage", container, abstract, nullptr);
  // Sizes round to whole pixels and read 0 with no host.
  vm.add_getter(stage, "stageWidth", [](Interpreter& vm, V, A) {
    return Value::number(vm.display_host() ? std::round(vm.display_host()->stage_width()) : 0);
  });
  vm.add_getter(stage, "stageHeight", [](Interpreter& vm, V, A) {
    return Value::number(vm.display_host() ? std::round(vm.display_host()->stage_height()) : 0);
  });
  // Writes to frameRate are ignored.
  vm.add_getter(
      stage, "frameRate",
      [](Interpreter& vm, V, A) { return Value::number(vm.display_host() ? vm.display_host()->frame_rate() : 0); },
      [](Interpreter&, V, A) { return Value{}; });
  // The single stage object, later found by stage_object through kStageKey; quality and
  // displayState are plain values that scripts may overwrite, with no effect on the host.
  Object* the_stage = vm.make(Object::Kind::Plain, stage);
  stage->class_object->set_prop(kStageKey, Value::object(the_stage));
  for (auto [name, value] : {std::pair{"quality", "HIGH"}, {"displayState", "normal"}}) {
    the_stage->set_prop(name, Value::string(value));
  }
  // scaleMode and align pass through to the host, reading "showAll" and "" when there is none.
  vm.add_getter(
      stage, "scaleMode",
      [](Interpreter& vm, V, A) { return Value::string(vm.display_host() ? vm.display_host()->scale_mode() : "showAll"); },
      [](Interpreter& vm, V, A args) {
        if (vm.display_host()) vm.display_host()->set_scale_mode(vm.to_string(arg(args, 0)));
        return Value{};
      });
  vm.add_getter(
      stage, "align", [](Interpreter& vm, V, A) { return Value::string(vm.display_host() ? vm.display_host()->stage_align() : ""); },
      [](Interpreter& vm, V, A args) {
        if (vm.display_host()) vm.display_host()->set_stage_align(vm.to_string(arg(args, 0)));
        return Value{};
      });
  ClassDef* object = vm.native_class("Object");
  // Classes of string constants; scripts cannot make them.
  for (auto [cls, names] : {std::pair{"StageScaleMode", std::vector<std::pair<const char*, const char*>>{
                                                           {"SHOW_ALL", "showAll"}, {"EXACT_FIT", "exactFit"},
                                                           {"NO_BORDER", "noBorder"}, {"NO_SCALE", "noScale"}}},
                            {"StageAlign", {{"TOP", "T"}, {"BOTTOM", "B"}, {"LEFT", "L"}, {"RIGHT", "R"},
                                            {"TOP_LEFT", "TL"}, {"TOP_RIGHT", "TR"}, {"BOTTOM_LEFT", "BL"},
                                            {"BOTTOM_RIGHT", "BR"}}},
                            {"StageQuality", {{"LOW", "low"}, {"MEDIUM", "medium"}, {"HIGH", "high"}, {"BEST", "best"}}}}) {
    ClassDef* c = vm.define_native(cls, object, abstract, nullptr);
    for (auto [name, value] : names) vm.add_constant(c, name, Value::string(value));
  }

  // ---- Graphics
  ClassDef* graphics = vm.define_native("Graphics", object, abstract, nullptr);
  vm.add_method(graphics, "clear", [](Interpreter& vm, V self, A) {
    draw(vm, self, avm1::DrawCommand{.kind = avm1::DrawCommand::Kind::Clear});
    return Value{};
  });
  vm.add_method(graphics, "lineStyle", [](Interpreter& vm, V self, A args) {
    avm1::DrawCommand c;
    // A missing, undefined or NaN thickness turns the line off; otherwise the thickness is clamped
    // to 0 to 255.
    double thickness = args.empty() || args[0].is_undefined() ? NAN : vm.to_number(args[0]);
    if (std::isnan(thickness)) {
      c.kind = avm1::DrawCommand::Kind::NoLine;
    } else {
      c.kind = avm1::DrawCommand::Kind::LineStyle;
      c.thickness = std::clamp(thickness, 0.0, 255.0);
      c.rgb = color_of(vm, arg(args, 1));
      c.alpha = alpha_of(vm, args, 2);
      // Arguments 5 and 6 give caps and joints; null, undefined or an unknown word means round.
      std::string caps = args.size() > 5 && !args[5].is_nullish() ? vm.to_string(args[5]) : "round";
      std::string joints = args.size() > 6 && !args[6].is_nullish() ? vm.to_string(args[6]) : "round";
      c.caps = caps == "none" ? avm1::DrawCommand::Cap::None
               : caps == "square" ? avm1::DrawCommand::Cap::Square
                                  : avm1::DrawCommand::Cap::Round;
      c.joints = joints == "bevel" ? avm1::DrawCommand::Join::Bevel
                 : joints == "miter" ? avm1::DrawCommand::Join::Miter
                                     : avm1::DrawCommand::Join::Round;
      // Argument 7 is the miter limit: 3 when missing or NaN, otherwise clamped to 1 to 255.
      double miter = args.size() > 7 ? vm.to_number(args[7]) : 3;
      c.miter_limit = std::isnan(miter) ? 3 : std::clamp(miter, 1.0, 255.0);
    }
    draw(vm, self, c);
    return Value{};
  });
  vm.add_method(graphics, "beginFill", [](Interpreter& vm, V self, A args) {
    avm1::DrawCommand c{.kind = avm1::DrawCommand::Kind::BeginFill};
    c.rgb = color_of(vm, arg(args, 0));
    c.alpha = alpha_of(vm, args, 1);
    draw(vm, self, c);
    return Value{};
  });
  vm.add_method(graphics, "beginGradientFill", [](Interpreter& vm, V self, A args) {
    avm1::DrawCommand c{.kind = avm1::DrawCommand::Kind::BeginGradientFill};
    // Any type but "radial" is linear.
    c.radial = vm.to_string(arg(args, 0)) == "radial";
    Value colors = arg(args, 1), alphas = arg(args, 2), ratios = arg(args, 3);
    auto element = [&](V list, std::size_t i) {
      return list.is_object() && i < list.as_object()->elements.size() ? list.as_object()->elements[i] : Value{};
    };
    // The stop count comes from colors, capped at max_gradient_stops; a missing alpha counts as 1
    // and a missing ratio becomes NaN and then 0, with ratios clamped to 0 to 255.
    std::size_t count = colors.is_object() ? colors.as_object()->elements.size() : 0;
    for (std::size_t i = 0; i < count && i < avm1::max_gradient_stops; ++i) {
      Value alpha = element(alphas, i);
      double a = alpha.is_undefined() ? 1 : vm.to_number(alpha);
      double ratio = vm.to_number(element(ratios, i));
      c.stops.push_back({color_of(vm, element(colors, i)), std::isnan(a) ? 100 : std::clamp(a, 0.0, 1.0) * 100,
                         std::isnan(ratio) ? 0 : std::clamp(ratio, 0.0, 255.0)});
    }
    Value m = arg(args, 4);
    if (m.is_object()) {
      // Matrix fields that are missing or not finite take the identity's values.
      auto get = [&](const char* name, double fallback) {
        double v = vm.to_number(vm.get_property(m, name));
        return std::isfinite(v) ? v : fallback;
      };
      // The gradient box spans 1638.4 units at scale 1, so the default scale of 100 / 1638.4 with
      // an offset of 50 sets it at 0 to 100 on both axes.
      c.gradient = {get("a", 1), get("b", 0), get("c", 0), get("d", 1), get("tx", 0), get("ty", 0)};
    } else {
      // Without a matrix the gradient spans a 100-pixel box from the origin.
      c.gradient = {100 / 1638.4, 0, 0, 100 / 1638.4, 50, 50};
    }
    std::string spread = args.size() > 5 && !args[5].is_nullish() ? vm.to_string(args[5]) : "pad";
    // "reflect" is 1 and "repeat" 2; "pad" and any other word are 0.
    c.spread = spread == "reflect" ? 1 : spread == "repeat" ? 2 : 0;
    // Only the exact word "linearRGB" picks linear interpolation.
    c.linear_rgb = args.size() > 6 && vm.to_string(args[6]) == "linearRGB";
    double focal = args.size() > 7 ? vm.to_number(args[7]) : 0;
    // The focal point is clamped to -1 to 1, and is 0 when missing or NaN.
    c.focal = std::isnan(focal) ? 0 : std::clamp(focal, -1.0, 1.0);
    draw(vm, self, c);
    return Value{};
  });
  vm.add_method(graphics, "endFill", [](Interpreter& vm, V self, A) {
    draw(vm, self, avm1::DrawCommand{.kind = avm1::DrawCommand::Kind::EndFill});
    return Value{};
  });
  vm.add_method(graphics, "moveTo", [](Interpreter& vm, V self, A args) {
    move_to(vm, self, vm.to_number(arg(args, 0)), vm.to_number(arg(args, 1)));
    return Value{};
  });
  vm.add_method(graphics, "lineTo", [](Interpreter& vm, V self, A args) {
    line_to(vm, self, vm.to_number(arg(args, 0)), vm.to_number(arg(args, 1)));
    return Value{};
  });
  vm.add_method(graphics, "curveTo", [](Interpreter& vm, V self, A args) {
    curve_to(vm, self, vm.to_number(arg(args, 0)), vm.to_number(arg(args, 1)), vm.to_number(arg(args, 2)),
             vm.to_number(arg(args, 3)));
    return Value{};
  });
  vm.add_method(graphics, "drawRect", [](Interpreter& vm, V self, A args) {
    // Four sides ending back at (x, y), so the outline closes; negative sizes draw the other way
    // from the corner.
    double x = vm.to_number(arg(args, 0)), y = vm.to_number(arg(args, 1));
    double w = vm.to_number(arg(args, 2)), h = vm.to_number(arg(args, 3));
    move_to(vm, self, x, y);
    line_to(vm, self, x + w, y);
    line_to(vm, self, x + w, y + h);
    line_to(vm, self, x, y + h);
    line_to(vm, self, x, y);
    return Value{};
  });
  vm.add_method(graphics, "drawRoundRect", [](Interpreter& vm, V self, A args) {
    double x = vm.to_number(arg(args, 0)), y = vm.to_number(arg(args, 1));
    double w = vm.to_number(arg(args, 2)), h = vm.to_number(arg(args, 3));
    double ew = vm.to_number(arg(args, 4));
    double eh = args.size() > 5 && !args[5].is_undefined() ? vm.to_number(args[5]) : ew;
    // The ellipse sizes are full diameters: the radii are half of them, clamped to half the
    // rectangle's size, with the height taking the width when not given. A zero or NaN radius
    // draws a plain rectangle.
    double rx = std::clamp(std::isnan(ew) ? 0 : ew / 2, 0.0, std::fabs(w) / 2);
    double ry = std::clamp(std::isnan(eh) ? 0 : eh / 2, 0.0, std::fabs(h) / 2);
    if (rx == 0 || ry == 0) {
      move_to(vm, self, x, y);
      line_to(vm, self, x + w, y);
      line_to(vm, self, x + w, y + h);
      line_to(vm, self, x, y + h);
      line_to(vm, self, x, y);
      return Value{};
    }
    // Straight sides with a quarter ellipse (two curves) at each corner.
    const double k = 1 - std::numbers::sqrt2 / 2;  // where the middle of a quarter lies, inward
    const double c = std::numbers::sqrt2 - 1;      // its control points, inward
    // The outline starts on the right side just above the bottom-right corner and passes the
    // bottom-right, bottom-left, top-left and top-right corners, ending where it began.
    double r = x + w, b = y + h;
    move_to(vm, self, r, b - ry);
    curve_to(vm, self, r, b - ry * c, r - rx * k, b - ry * k);
    curve_to(vm, self, r - rx * c, b, r - rx, b);
    line_to(vm, self, x + rx, b);
    curve_to(vm, self, x + rx * c, b, x + rx * k, b - ry * k);
    curve_to(vm, self, x, b - ry * c, x, b - ry);
    line_to(vm, self, x, y + ry);
    curve_to(vm, self, x, y + ry * c, x + rx * k, y + ry * k);
    curve_to(vm, self, x + rx * c, y, x + rx, y);
    line_to(vm, self, r - rx, y);
    curve_to(vm, self, r - rx * c, y, r - rx * k, y + ry * k);
    curve_to(vm, self, r, y + ry * c, r, y + ry);
    line_to(vm, self, r, b - ry);
    return Value{};
  });
  vm.add_method(graphics, "drawCircle", [](Interpreter& vm, V self, A args) {
    double x = vm.to_number(arg(args, 0)), y = vm.to_number(arg(args, 1)), r = vm.to_number(arg(args, 2));
    ellipse(vm, self, x - r, y - r, 2 * r, 2 * r);
    return Value{};
  });
  vm.add_method(graphics, "drawEllipse", [](Interpreter& vm, V self, A args) {
    ellipse(vm, self, vm.to_number(arg(args, 0)), vm.to_number(arg(args, 1)), vm.to_number(arg(args, 2)),
            vm.to_number(arg(args, 3)));
    return Value{};
  });

  // The geometry, text and net classes are installed before the packages below are set, since
  // those loops name their classes.
  install_geom(vm);
  install_text(vm);
  install_net(vm);
  for (const char* name : {"DisplayObject", "InteractiveObject", "DisplayObjectContainer", "Sprite", "MovieClip", "Shape",
                           "Stage", "Graphics", "SimpleButton", "Bitmap", "MorphShape", "LoaderInfo", "Loader",
                           "StageScaleMode", "StageAlign", "StageQuality"}) {
    // Only names that have a class get a package; any other name is passed over.
    if (ClassDef* c = vm.native_class(name)) c->package = "flash.display";
  }
  for (const char* name : {"TextField", "TextFormat", "TextFieldAutoSize", "TextFormatAlign", "TextFieldType",
                           "AntiAliasType", "Font", "StaticText"}) {
    if (ClassDef* c = vm.native_class(name)) c->package = "flash.text";
  }
  for (const char* name : {"URLRequest", "URLLoader", "URLVariables"}) {
    if (ClassDef* c = vm.native_class(name)) c->package = "flash.net";
  }
  for (const char* name : {"ColorTransform", "Transform", "Point", "Rectangle", "Matrix"}) {
    if (ClassDef* c = vm.native_class(name)) c->package = "flash.geom";
  }
  for (const char* name : {"IOErrorEvent", "SecurityErrorEvent"}) {
    if (ClassDef* c = vm.native_class(name)) c->package = "flash.events";
  }
  for (const char* name : {"ContextMenu", "ContextMenuItem"}) {
    if (ClassDef* c = vm.native_class(name)) c->package = "flash.ui";
  }
}

}  // namespace platform::swf::avm2
