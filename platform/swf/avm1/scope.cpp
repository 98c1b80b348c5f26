// Variables through the scope chain, target paths, and clips as scripts see them.
#include <array>
#include <cmath>

#include "platform/swf/avm1/convert.hpp"
#include "platform/swf/avm1/interpreter.hpp"

namespace platform::swf::avm1 {
namespace {

// The order must match Property: property_index's result is cast straight to Property in
// clip_property and set_clip_property, so index 0 is _x and index 21 is _ymouse.
constexpr std::array<std::string_view, property_count> property_names = {
    "_x", "_y", "_xscale", "_yscale", "_currentframe", "_totalframes", "_alpha", "_visible", "_width", "_height",
    "_rotation", "_target", "_framesloaded", "_name", "_droptarget", "_url", "_highquality", "_focusrect",
    "_soundbuftime", "_quality", "_xmouse", "_ymouse"};

// The display property a member name stands for (any case), or -1.
int property_index(std::string_view name) {
  // Any name shorter than two characters or not starting with '_' fails at once, before the
  // case-insensitive scan; e.g. "_X" gives 0, while "x" and "_" give -1.
  if (name.size() < 2 || name[0] != '_') return -1;
  for (std::size_t i = 0; i < property_names.size(); ++i)
    if (equal_ignoring_case(name, property_names[i])) return static_cast<int>(i);
  return -1;
}

// Caps the steps of every path walk in this file: names collected by clip_path, segments in
// resolve_target and member steps of a dotted variable name.
constexpr int max_path_segments = 256;

}  // namespace

// --- clips

Clip* Interpreter::current_target() const {
  // Frames are searched from the innermost outward, and the first one with a target set wins; if
  // no frame has one, the root is the target.
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
    if ((*it)->target != nullptr) return (*it)->target;
  return root_;
}

std::string Interpreter::clip_path(Clip* clip) const {
  // The loop stops at the clip with no parent, so the root's own name is never included; only the
  // 256 names nearest the clip are kept.
  std::vector<std::string> names;
  for (int i = 0; clip != nullptr && clip->parent() != nullptr && i < max_path_segments; ++i, clip = clip->parent())
    names.push_back(clip->name());
  // Example: clip "b" under "a" under the root collects {"b", "a"}, which reversed gives
  // "_level0.a.b"; the root itself gives just "_level0".
  std::string path = "_level0";
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "." + *it;
  return path;
}

Value Interpreter::clip_value(Clip* clip) const {
  return clip != nullptr ? Value::clip(clip_path(clip)) : Value{};
}

Clip* Interpreter::resolve_clip(const Value& v) {
  if (!v.is_clip() || root_ == nullptr) return nullptr;
  std::string_view path = v.clip_path();
  if (!path.starts_with("_level0")) return nullptr;
  // Drops the 7 characters of "_level0"; each pass then drops the leading '.', looks up the name
  // up to the next dot and keeps the rest from that dot, so ".a.b" looks up "a" and leaves ".b". A
  // missing child ends the walk with null.
  path.remove_prefix(7);
  Clip* clip = root_;
  while (!path.empty() && clip != nullptr) {
    path.remove_prefix(1);  // '.'
    const std::size_t dot = path.find('.');
    clip = clip->child_by_name(path.substr(0, dot));
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot);
  }
  return clip;
}

// Target paths come in two syntaxes. Slash syntax ("/a/b", "../a", "a:b", ".."): a leading '/'
// starts at the root, '/' and ':' separate names, ".." is the parent, and one separator may
// close the path. Dot syntax ("a.b", "_parent._parent"): '.' separates names, and one may close
// the path. In both, "_parent" is the parent, "_root" and "_level0" the root, and any other name
// a child clip or a variable holding one. An empty name, a parent above the root or a name that
// is neither leaves the path naming no clip.
Clip* Interpreter::resolve_target(std::string_view path, Clip* base) {
  if (path.empty()) return base;
  // The syntax is chosen once for the whole path: any '/' or ':' anywhere, or exactly "..", means
  // slash syntax, and then '.' is an ordinary character in names. So "../a" is slash syntax and
  // "_parent.a" is dot syntax.
  const bool slash_syntax = path.find_first_of("/:") != std::string_view::npos || path == "..";
  const std::string_view separators = slash_syntax ? std::string_view("/:") : std::string_view(".");
  Clip* clip = base;
  // Only '/' jumps to the root; a leading ':' is dropped and the walk starts from base.
  if (slash_syntax && (path.front() == '/' || path.front() == ':')) {
    if (path.front() == '/') clip = root_;
    path.remove_prefix(1);
  }
  for (int i = 0; !path.empty() && clip != nullptr; ++i) {
    if (i >= max_path_segments) return nullptr;
    const std::size_t end = path.find_first_of(separators);
    const std::string_view name = path.substr(0, end);
    // A trailing separator leaves an empty remainder, which ends the loop, so "a/" resolves like
    // "a"; two separators in a row give an empty name, which returns null on the next line.
    path = end == std::string_view::npos ? std::string_view{} : path.substr(end + 1);
    if (name.empty()) return nullptr;
    if ((slash_syntax && name == "..") || names_equal(name, "_parent")) {
      // The root's parent is null, which ends the loop, so "_parent" above the root names no clip.
      clip = clip->parent();
    } else if (names_equal(name, "_root") || names_equal(name, "_level0")) {
      clip = root_;
    } else if (Clip* child = clip->child_by_name(name)) {
      clip = child;
    } else {
      // A variable of the clip that holds a clip ("ref.child" with ref = a clip).
      Object* vars = clip_variables(*clip);
      auto it = vars->props.find(key(name));
      clip = it != vars->props.end() ? resolve_clip(it->second.value) : nullptr;
    }
  }
  return clip;
}

Object* Interpreter::clip_variables(Clip& clip) {
  ObjectRoot& root = clip.variables();
  // The object is made when this heap does not hold the root or the root is empty. The prototype
  // is chosen in order: text field, then button, then movie clip.
  if (!heap.owns(root) || root.get() == nullptr) {
    Object* proto = clip.text_field() != nullptr ? textfield_proto : clip.is_button() ? button_proto : movieclip_proto;
    heap.attach(root, heap.make(Object::Kind::Plain, proto));
  }
  return root.get();
}

Value Interpreter::clip_property(Clip& clip, int index) {
  const auto p = static_cast<Property>(index);
  if (p == Property::Target) {
    // Example: "_level0.a.b" loses its 7-character prefix to become ".a.b" and then "/a/b"; for
    // the root the remainder is empty, which gives "/".
    const std::string dots = clip_path(&clip).substr(7);  // ".a.b"
    if (dots.empty()) return Value::string("/");
    std::string slashes = dots;
    for (char& c : slashes)
      if (c == '.') c = '/';
    return Value::string(slashes);
  }
  if (p == Property::Name) return Value::string(clip.name());
  return clip.get_property(p);
}

void Interpreter::set_clip_property(Clip& clip, int index, const Value& v) {
  const auto p = static_cast<Property>(index);
  // Writes are converted per property: _visible is stored as a boolean, _name and _quality as
  // strings, and every other writable property as a number. A value that converts to NaN is
  // dropped, so setting _x to "abc" leaves _x unchanged.
  switch (p) {
    case Property::Target:
    case Property::TotalFrames:
    case Property::CurrentFrame:
    case Property::FramesLoaded:
    case Property::DropTarget:
    case Property::Url:
    case Property::XMouse:
    case Property::YMouse:
      return;  // read-only
    case Property::Visible:
      clip.set_property(p, Value::boolean(to_boolean(v)));
      return;
    case Property::Name:
    case Property::Quality:
      clip.set_property(p, Value::string(to_string(v)));
      return;
    default: {
      const double d = to_number(v);
      if (!std::isnan(d)) clip.set_property(p, Value::number(d));
      return;
    }
  }
}

// Lookup order: display properties, text-field members, _parent/_root/_level0, __proto__, own
// variables, child clips, and last the prototype chain of the variable object. A variable
// therefore shadows a child clip of the same name.
bool Interpreter::clip_get(Clip& clip, std::string_view name, Value& out) {
  if (const int index = property_index(name); index >= 0) {
    out = clip_property(clip, index);
    return true;
  }
  if (TextField* field = clip.text_field(); field != nullptr && field_get(clip, *field, name, out)) return true;
  if (names_equal(name, "_parent")) {
    out = clip_value(clip.parent());
    // For the root, out is the default value and false is returned, so a scope-chain search goes
    // on to the next scope.
    return clip.parent() != nullptr;
  }
  if (names_equal(name, "_root") || names_equal(name, "_level0")) {
    out = clip_value(root_);
    return true;
  }
  Object* vars = clip_variables(clip);
  if (name == "__proto__") {
    out = Value::object(vars->proto);
    return true;
  }
  const std::string k = key(name);
  if (auto it = vars->props.find(k); it != vars->props.end()) {
    out = slot_value(it->second, Value{}, &clip);
    return true;
  }
  if (Clip* child = clip.child_by_name(name)) {
    out = clip_value(child);
    return true;
  }
  return read_slot(vars->proto, k, Value{}, out, &clip);
}

void Interpreter::clip_set(Clip& clip, std::string_view name, const Value& v) {
  if (const int index = property_index(name); index >= 0) {
    set_clip_property(clip, index, v);
    return;
  }
  if (TextField* field = clip.text_field(); field != nullptr && field_set(clip, *field, name, v)) return;
  Object* vars = clip_variables(clip);
  if (name == "__proto__") {
    set_member(Value::object(vars), name, v);
    return;
  }
  // The value's size plus the name's length is charged to the heap before the write; if the charge
  // is refused, nothing is written.
  if (!allocate(Heap::value_bytes(v) + name.size())) return;
  write_slot(vars, name, v, Value{}, &clip);
}

// --- variables

Value& Interpreter::timeline_scope(Frame& frame) {
  // The timeline scope is created lazily as scope[0], holding the frame's base clip.
  if (frame.scope.empty()) frame.scope.push_back(clip_value(frame.base));
  return frame.scope.front();
}

bool Interpreter::lookup_in_scope(const Value& scope, std::string_view name, Value& out) {
  if (scope.is_object()) return read_slot(scope.as_object(), key(name), scope, out);
  if (scope.is_clip()) {
    Clip* clip = resolve_clip(scope);
    return clip != nullptr && clip_get(*clip, name, out);
  }
  return false;
}

// For a clip, only display properties and the variable object count; child clips and text-field
// members do not. set_variable relies on this to pick the scope it writes to.
bool Interpreter::has_in_scope(const Value& scope, std::string_view name) {
  Value ignored;
  if (scope.is_object()) return find_slot(scope.as_object(), key(name), ignored);
  if (scope.is_clip()) {
    Clip* clip = resolve_clip(scope);
    if (clip == nullptr) return false;
    if (property_index(name) >= 0) return true;
    return find_slot(clip_variables(*clip), key(name), ignored);
  }
  return false;
}

// Splits at the last ':', so "/a/b:c" gives clip "/a/b" and var "c"; ":c" gives an empty clip
// part, which resolve_target treats as the base.
bool Interpreter::split_var_path(std::string_view path, std::string_view& clip, std::string_view& var) const {
  const std::size_t colon = path.rfind(':');
  if (colon == std::string_view::npos) return false;
  clip = path.substr(0, colon);
  var = path.substr(colon + 1);
  return true;
}

Value Interpreter::get_special(Frame& frame, std::string_view name, bool& found) {
  found = true;
  if (names_equal(name, "this")) return frame.self;
  if (names_equal(name, "_root") || names_equal(name, "_level0")) return clip_value(root_);
  // Below version 6, _global and super are not special, so they fall through to ordinary scope
  // lookup.
  if (version >= 6 && names_equal(name, "_global")) return Value::object(global);
  if (version >= 6 && names_equal(name, "super")) return make_super(frame);
  if (names_equal(name, "_parent")) {
    Clip* base = variable_base(frame);
    return base != nullptr ? clip_value(base->parent()) : Value{};
  }
  found = false;
  return {};
}

// Order: "clip:var" paths, then slash paths (which name a clip, not a variable), then dotted
// names, then special names, then the scope chain from the innermost scope, and last _global.
Value Interpreter::get_variable(Frame& frame, std::string_view name) {
  std::string_view clip_part, var;
  if (split_var_path(name, clip_part, var)) {
    Clip* clip = resolve_target(clip_part, variable_base(frame));
    Value out;
    if (clip != nullptr) clip_get(*clip, var, out);
    return out;
  }
  if (name.find('/') != std::string_view::npos) {
    return clip_value(resolve_target(name, variable_base(frame)));
  }
  // dot > 0 keeps a name with a leading '.' out of this branch. "a.b.c" reads a by full lookup,
  // then takes members b and c in turn, for at most 256 steps.
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos && dot > 0) {
    Value v = get_variable(frame, name.substr(0, dot));
    std::string_view rest = name.substr(dot + 1);
    for (int i = 0; i < max_path_segments; ++i) {
      const std::size_t end = rest.find('.');
      v = get_member(v, rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest = rest.substr(end + 1);
    }
    return v;
  }
  bool found = false;
  Value special = get_special(frame, name, found);
  if (found) return special;
  Value out;
  for (std::size_t i = frame.scope.size(); i-- > 0;)
    if (lookup_in_scope(frame.scope[i], name, out)) return out;
  read_slot(global, key(name), Value::object(global), out);
  return out;
}

Value Interpreter::find_function(Frame& frame, std::string_view name, Value& owner) {
  // owner starts as the timeline scope; it changes only when the name is found in a scope entry.
  // That is how a function found on a with object runs on that object. Path names keep the
  // timeline owner.
  owner = frame.scope.empty() ? Value{} : frame.scope.front();
  if (name.find_first_of(":/.") != std::string_view::npos) return get_variable(frame, name);
  bool found = false;
  Value special = get_special(frame, name, found);
  if (found) return special;
  Value out;
  for (std::size_t i = frame.scope.size(); i-- > 0;) {
    if (lookup_in_scope(frame.scope[i], name, out)) {
      owner = frame.scope[i];
      return out;
    }
  }
  read_slot(global, key(name), Value::object(global), out);
  return out;
}

void Interpreter::set_variable(Frame& frame, std::string_view name, const Value& v) {
  std::string_view clip_part, var;
  if (split_var_path(name, clip_part, var)) {
    Clip* clip = resolve_target(clip_part, variable_base(frame));
    if (clip != nullptr) clip_set(*clip, var, v);
    return;
  }
  // A slash path with no ':' names a clip rather than a variable, so assigning to it does nothing.
  if (name.find('/') != std::string_view::npos) return;
  // Splits at the last dot: "a.b.c" reads "a.b" and sets member "c" on it.
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    const Value owner = get_variable(frame, name.substr(0, dot));
    set_member(owner, name.substr(dot + 1), v);
    return;
  }
  bool special = false;
  get_special(frame, name, special);
  if (special) return;
  // The loop stops before index 0, so the timeline is never probed; a name found in no inner scope
  // is written to the timeline. A new name therefore never lands on a with object.
  for (std::size_t i = frame.scope.size(); i-- > 1;) {
    if (has_in_scope(frame.scope[i], name)) {
      set_member(frame.scope[i], name, v);
      return;
    }
  }
  set_member(timeline_scope(frame), name, v);
}

// self, scope[0], target and base are all the same clip.
Frame Interpreter::frame_on(Clip& clip) {
  Frame frame;
  frame.self = clip_value(&clip);
  frame.scope.push_back(frame.self);
  frame.target = frame.base = &clip;
  return frame;
}

Value Interpreter::get_variable_in(Clip& scope, std::string_view path) {
  Frame frame = frame_on(scope);
  return get_variable(frame, path);
}

void Interpreter::set_variable_in(Clip& scope, std::string_view path, const Value& v) {
  Frame frame = frame_on(scope);
  set_variable(frame, path, v);
}

template <class Body>
void Interpreter::outside_frame(Clip& root, Clip& scope, Body&& body) {
  // Does nothing while a script frame is running, so host reads and writes run only between
  // scripts; get_variable_at then returns the default value. root_ is set only for the body, and
  // the stack frame is popped before it goes out of scope.
  if (!frames_.empty()) return;
  root_ = &root;
  Frame frame = frame_on(scope);
  frames_.push_back(&frame);
  begin_outside_run();
  body(frame);
  end_outside_run();
  frames_.pop_back();
  root_ = nullptr;
}

Value Interpreter::get_variable_at(Clip& root, Clip& scope, std::string_view path) {
  Value v;
  outside_frame(root, scope, [&](Frame& frame) { v = get_variable(frame, path); });
  return v;
}

void Interpreter::set_variable_at(Clip& root, Clip& scope, std::string_view path, const Value& v) {
  outside_frame(root, scope, [&](Frame& frame) { set_variable(frame, path, v); });
}

}  // namespace platform::swf::avm1
