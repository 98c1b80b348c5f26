// Display objects as the ActionScript 3 machine sees them: children by index and by name, objects
// that scripts make, move between parents and take off the list.
#include <algorithm>
#include <cmath>

#include "platform/swf/display.hpp"

namespace platform::swf::detail {
namespace {

// What an empty sprite or shape that a script makes is made of: a sprite without frames, which holds
// children and what is drawn into it.
const Character kScriptSprite{Sprite{}};

// A script field's box until the script sizes it: 100 x 100 pixels.
constexpr int32_t kScriptFieldSize = 2000;

}  // namespace

// A kind given when a script made the object wins over its character; any object with a text field
// is a TextField whatever its character, and one with no character counts as a MovieClip.
avm2::NodeKind DisplayObject::node_kind() const {
  if (script_kind_) return *script_kind_;
  if (field_) return avm2::NodeKind::TextField;
  if (character_ == nullptr || std::holds_alternative<Sprite>(*character_)) return avm2::NodeKind::MovieClip;
  if (std::holds_alternative<Shape>(*character_)) return avm2::NodeKind::Shape;
  if (std::holds_alternative<Button>(*character_)) return avm2::NodeKind::Button;
  return avm2::NodeKind::Other;
}

// Objects that carry a script kind report no class. The others take the class name of the first
// symbol-class link whose character id matches theirs, or an empty name when none does.
std::string DisplayObject::class_name() const {
  if (script_kind_) return {};
  for (const SymbolClass& link : stage_.movie().symbol_classes) {
    if (link.character == character_id_) return link.class_name;
  }
  return {};
}

// Climbs parents to the top object. The object counts as on the stage only when neither it nor
// that top is removed and the top is not detached, so every child of a detached object is off the
// stage too.
bool DisplayObject::on_stage() {
  if (removed_) return false;
  const DisplayObject* top = this;
  while (top->parent_ != nullptr) top = top->parent_;
  return !top->detached_ && !top->removed_;
}

// Children are kept ordered by depth, so the index counts up from the lowest depth: index 0 is the
// bottom child.
avm2::Node* DisplayObject::child_at(std::size_t index) {
  if (index >= children_.size()) return nullptr;
  auto it = children_.map().begin();
  std::advance(it, static_cast<std::ptrdiff_t>(index));
  return it->second.get();
}

avm2::Node* DisplayObject::child_named(std::string_view name) { return children_.first_exact(name); }

void DisplayObject::for_each_child(const std::function<void(avm2::Node&)>& fn) {
  for (const auto& [depth, child] : children_.map()) fn(*child);
}

bool DisplayObject::add_child_at(avm2::Node& node, std::size_t index) {
  auto* child = dynamic_cast<DisplayObject*>(&node);
  // Refuses nodes that are not display objects, objects of another stage and removed objects, as
  // well as any call on an object with no timeline to hold children.
  if (child == nullptr || &child->stage_ != &stage_ || timeline_ == nullptr || child->removed_) return false;
  // Putting the object itself or one of this object's ancestors below this one would make a loop
  // of parents.
  for (DisplayObject* p = this; p != nullptr; p = p->parent_) {
    if (p == child) return false;
  }
  if (child->parent_ == nullptr && !child->detached_) return false;  // the root stays where it is
  // The child's subtree must fit below this object's nesting.
  uint32_t height = 0;
  // A depth-first walk that finds the deepest level below the child, with the child itself at
  // level 0. Example: a child with one grandchild gives height 1, so this object at nesting 5
  // needs 5 + 1 + 1 to be at most kMaxClipNesting.
  std::vector<std::pair<const DisplayObject*, uint32_t>> pending{{child, 0}};
  while (!pending.empty()) {
    auto [o, level] = pending.back();
    pending.pop_back();
    height = std::max(height, level);
    for (const auto& [depth, c] : o->children_.map()) pending.emplace_back(c.get(), level + 1);
  }
  if (nesting_ + 1 + height > kMaxClipNesting) {
    stage_.limit_reached(Limit::ClipNesting);
    return false;
  }
  // With a child already at INT32_MAX there is no free depth above it, so an object from another
  // parent is refused; a child moving within this list is let through.
  if (child->parent_ != this && !children_.empty() && children_.map().rbegin()->first == INT32_MAX) return false;

  std::unique_ptr<DisplayObject> owned;
  if (child->parent_ != nullptr) {
    ChildList& siblings = child->parent_->children_;
    // The old parent must hold this very object at its recorded depth. Taking it out of that list
    // hands its ownership here.
    if (siblings.at(child->depth_) != child) return false;
    owned = siblings.take(child->depth_);
  } else {
    // A parentless object is held by the stage among the detached ones, and is refused when the
    // stage does not hold it.
    owned = stage_.take_detached(*child);
    if (!owned) return false;
  }

  // The depth: above the child below the place, moving those above up by one when no depth is free.
  std::vector<int32_t> depths;
  depths.reserve(children_.size());
  for (const auto& [depth, c] : children_.map()) depths.push_back(depth);
  // An index past the end appends the child.
  index = std::min(index, depths.size());
  int32_t depth = 0;
  // Examples with depths {1, 5}: index 2 gives 6, index 1 gives 2 because 2 lies below 5, and
  // index 0 gives 0. With {1, 2}, index 1 has no free depth, so the child at 2 moves to 3 and the
  // new child takes 2.
  if (index == depths.size()) {
    depth = depths.empty() ? 1 : depths.back() + 1;
  } else if (index > 0 && depths[index - 1] + 1 < depths[index]) {
    depth = depths[index - 1] + 1;
  } else if (index == 0 && depths[0] > INT32_MIN + 1) {
    depth = depths[0] - 1;
  } else {
    if (depths.back() == INT32_MAX) {
      // No room above: the list is numbered again from 1.
      int32_t next = 1;
      for (auto& c : children_.take_all()) {
        c->depth_ = next++;
        children_.put(std::move(c));
      }
      depths.clear();
      for (const auto& [d, c] : children_.map()) depths.push_back(d);
    }
    // Shifts from the top down, so each child moves into a depth its upper neighbour has already
    // left and no two children ever share a depth.
    for (std::size_t i = depths.size(); i-- > index;) {
      std::unique_ptr<DisplayObject> moved = children_.take(depths[i]);
      moved->depth_ = depths[i] + 1;
      children_.put(std::move(moved));
    }
    depth = depths[index];
  }

  child->parent_ = this;
  child->depth_ = depth;
  child->detached_ = false;
  // The child's nesting and its whole subtree's are set again from this object's nesting, which
  // the height check above kept within the limit.
  std::vector<DisplayObject*> renest{child};
  child->nesting_ = nesting_ + 1;
  while (!renest.empty()) {
    DisplayObject* o = renest.back();
    renest.pop_back();
    for (const auto& [d, c] : o->children_.map()) {
      c->nesting_ = o->nesting_ + 1;
      renest.push_back(c.get());
    }
  }
  // The child goes in last, into the depth the shifts left free for it.
  children_.put(std::move(owned));
  return true;
}

// Only a child held by this object at its recorded depth is removed. Ownership passes to the
// stage's detached set, so the object lives on and can be added again.
bool DisplayObject::remove_child(avm2::Node& node) {
  auto* child = dynamic_cast<DisplayObject*>(&node);
  if (child == nullptr || child->parent_ != this) return false;
  if (children_.at(child->depth_) != child) return false;
  std::unique_ptr<DisplayObject> owned = children_.take(child->depth_);
  child->parent_ = nullptr;
  child->detached_ = true;
  stage_.keep_detached(std::move(owned));
  return true;
}

// Only objects with a text field are sized. A width or height that is missing or not finite is
// passed on as none, and each of the others is turned into twips.
void DisplayObject::set_field_size(std::optional<double> width, std::optional<double> height) {
  if (!field_) return;
  std::optional<int32_t> w, h;
  if (width && std::isfinite(*width)) w = twips(*width);
  if (height && std::isfinite(*height)) h = twips(*height);
  field_->set_size(w, h);
}

std::unique_ptr<DisplayObject> DisplayObject::make_for_script(Stage& stage, DisplayObject& root, avm2::NodeKind kind,
                                                              std::optional<uint16_t> symbol) {
  const Character* character = nullptr;
  uint16_t id = 0;
  // A symbol is used only when the movie defines it as a sprite; any other symbol is dropped and
  // the object is made as if none was given.
  if (symbol) {
    character = stage.movie().character(*symbol);
    if (character != nullptr && std::holds_alternative<Sprite>(*character)) id = *symbol;
    else character = nullptr;
  }
  std::unique_ptr<Character> own;
  // A text field without a symbol gets its own editable-text character, owned by the object, with
  // a 100 x 100 pixel box. Every other kind shares the one empty script sprite.
  if (character == nullptr && kind == avm2::NodeKind::TextField) {
    EditText definition;
    definition.bounds = {0, kScriptFieldSize, 0, kScriptFieldSize};
    own = std::make_unique<Character>(std::move(definition));
    character = own.get();
  } else if (character == nullptr) {
    character = &kScriptSprite;
  }
  auto object = DisplayObject::create(stage, root, id, character, 0);
  if (object == nullptr) return nullptr;
  object->own_character_ = std::move(own);
  // Only objects made without a symbol carry the script's kind; one made from a symbol takes its
  // kind from its sprite and keeps its linked class name.
  if (id == 0) object->script_kind_ = kind;
  // Made with no parent and held as detached, the object is off the stage until a parent adds it.
  object->parent_ = nullptr;
  object->detached_ = true;
  // Names follow the object's unique id: uid 7 gives instance7.
  object->name_ = "instance" + std::to_string(object->uid_);
  stage.placed(*object);
  object->enter_first_frame();
  return object;
}

}  // namespace platform::swf::detail
