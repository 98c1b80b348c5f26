/*
 * Builds and runs the display tree of a playing movie. Each DisplayObject holds its character,
 * transform, script-visible properties and a ChildList of children keyed by stored depth, with
 * name indexes for script lookup. apply_frame works through a frame's PlaceObject, RemoveObject
 * and action tags and starts newly placed sprites on their first frame without recursion. Objects
 * leaving the tree are handed to the stage to retire, and every new object is checked against the
 * nesting limit and the movie's memory budget. The avm1::Clip methods give scripts properties,
 * gotos, depth changes, duplication and drawing.
 */
#include "platform/swf/display.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/swf/script/convert.hpp"

namespace platform::swf::detail {
namespace {

// Names of different lengths are unequal at once. Otherwise characters are compared one by one,
// both folded with tolower when case does not matter.
bool equal_names(std::string_view a, std::string_view b, bool case_sensitive) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (!case_sensitive) {
      x = static_cast<char>(std::tolower(static_cast<unsigned char>(x)));
      y = static_cast<char>(std::tolower(static_cast<unsigned char>(y)));
    }
    if (x != y) return false;
  }
  return true;
}

// Booleans give 1 or 0 and strings follow the AVM1 conversion. Anything else gives NaN, which
// set_property then ignores.
double number_of(const avm1::Value& v) {
  if (v.is_number()) return v.as_number();
  if (v.is_boolean()) return v.as_boolean() ? 1 : 0;
  // Text comes from ActionScript 1/2 scripts, so theirs is the rule (empty text is NaN, as from SWF 5).
  if (v.is_string()) return script::number_from_string_avm1(v.as_string(), 5);
  return std::nan("");
}

// Zero and NaN are false. Any non-empty string is true whatever its text, so "0" is true. Other
// kinds of value are false.
bool boolean_of(const avm1::Value& v) {
  if (v.is_boolean()) return v.as_boolean();
  if (v.is_number()) return v.as_number() != 0 && !std::isnan(v.as_number());
  if (v.is_string()) return !v.as_string().empty();
  return false;
}

// A rectangle is skipped only when it is empty on both axes, so a union started from {0,0,0,0}
// with {10,20,10,20} gives {10,20,10,20}.
Rectangle union_rect(const Rectangle& a, const Rectangle& b) {
  if (a.x_min >= a.x_max && a.y_min >= a.y_max) return b;
  if (b.x_min >= b.x_max && b.y_min >= b.y_max) return a;
  return {std::min(a.x_min, b.x_min), std::max(a.x_max, b.x_max), std::min(a.y_min, b.y_min),
          std::max(a.y_max, b.y_max)};
}

// The extent from `from` to `to`, which may be more than an int32_t holds.
double span_of(int32_t from, int32_t to) { return static_cast<double>(to) - static_cast<double>(from); }

// A property set by a script, kept to what the file format itself can hold: twips as 32-bit
// numbers, colour multipliers as 8.8 fixed point, scales as 16.16 fixed point.
double saturate_twips(double twips) { return std::clamp(twips, -2147483648.0, 2147483647.0); }
// The 8.8 fixed-point range: -128 up to 32767/256, about 127.996.
double saturate_multiplier(double mult) { return std::clamp(mult, -128.0, 32767.0 / 256.0); }
double saturate_scale(double scale) { return std::clamp(scale, -32768.0, 32767.0); }

// The rectangle is mapped through m and rounded outwards to whole twips. NaN becomes 0 and other
// values are clamped to ±2e9 so the int32_t conversion cannot overflow.
Rectangle transform_rect(const Matrix& m, const Rectangle& r) {
  Extents e = mapped_extents(m, r);
  auto clampi = [](double v) { return std::isnan(v) ? 0 : static_cast<int32_t>(std::clamp(v, -2e9, 2e9)); };
  return {clampi(std::floor(e.x_min)), clampi(std::ceil(e.x_max)), clampi(std::floor(e.y_min)),
          clampi(std::ceil(e.y_max))};
}

}  // namespace

// Bitmaps span 20 twips per pixel from the origin: 100 x 50 pixels gives 0..2000 by 0..1000. Morph
// shapes take the union of both end states' bounds. Sprites, buttons, fonts and other kinds give
// an empty rectangle.
Rectangle character_bounds(const Character& character) {
  if (auto* shape = std::get_if<Shape>(&character)) return shape->bounds;
  // A static text's bounds already lie where its text matrix puts the glyphs.
  if (auto* text = std::get_if<Text>(&character)) return text->bounds;
  if (auto* edit = std::get_if<EditText>(&character)) return edit->bounds;
  if (auto* morph = std::get_if<MorphShape>(&character)) return union_rect(morph->start_bounds, morph->end_bounds);
  if (auto* bitmap = std::get_if<Bitmap>(&character)) {
    return {0, static_cast<int32_t>(bitmap->width * 20), 0, static_cast<int32_t>(bitmap->height * 20)};
  }
  return {};
}

// Nesting is one more than the parent's, 0 for the root. Names among the children are
// case-sensitive from version 7. A sprite's timeline points into its character, and an edit text
// gets its own FieldState.
DisplayObject::DisplayObject(Stage& stage, DisplayObject* parent, uint16_t character_id, const Character* character,
                             int32_t depth)
    : stage_(stage), parent_(parent), uid_(stage.next_uid()), character_id_(character_id), character_(character),
      depth_(depth), nesting_(parent != nullptr ? parent->nesting_ + 1 : 0), children_(stage.movie().version >= 7) {
  if (character_ != nullptr) {
    if (auto* sprite = std::get_if<Sprite>(character_)) timeline_ = &sprite->timeline;
    if (auto* edit = std::get_if<EditText>(character_)) field_ = std::make_unique<FieldState>(*edit, stage.movie());
  }
}

// Pixels become twips, clamped to ±1e9 before rounding so lround stays in range: 12.34 pixels
// gives 246.8, which rounds to 247.
int32_t twips(double pixels) { return static_cast<int32_t>(std::lround(std::clamp(pixels * 20, -1e9, 1e9))); }

// Refuses a child when the parent already sits at the nesting limit or the budget cannot take
// kDisplayObjectCost. The stage is told which limit was met, and callers must treat nullptr as
// nothing placed. counted_ remembers what the destructor gives back.
std::unique_ptr<DisplayObject> DisplayObject::create(Stage& stage, DisplayObject& parent, uint16_t character_id,
                                                     const Character* character, int32_t depth) {
  if (parent.nesting_ >= kMaxClipNesting) {
    stage.limit_reached(Limit::ClipNesting);
    return nullptr;
  }
  if (!stage.budget().take(kDisplayObjectCost)) {
    stage.limit_reached(Limit::Memory);
    return nullptr;
  }
  auto object = std::make_unique<DisplayObject>(stage, &parent, character_id, character, depth);
  object->counted_ = kDisplayObjectCost;
  return object;
}

DisplayObject::~DisplayObject() {
  // Children are taken out of their parents before they go, so no destructor runs another
  // one below it.
  std::vector<std::unique_ptr<DisplayObject>> doomed = children_.take_all();
  // Each object taken off the vector has its children moved onto it first, so it is destroyed
  // childless. The tree's depth therefore never reaches the call stack.
  while (!doomed.empty()) {
    std::unique_ptr<DisplayObject> object = std::move(doomed.back());
    doomed.pop_back();
    for (auto& child : object->children_.take_all()) doomed.push_back(std::move(child));
  }
  // Leaving the execution list keeps it from holding a pointer to a destroyed clip.
  if (execution_list_ != nullptr) execution_list_->remove(*this);
  stage_.budget().give_back(counted_);
}

// Recursion here is bounded by the nesting limit that create enforces.
void DisplayObject::mark_removed() {
  removed_ = true;
  for (const auto& [depth, child] : children_.map()) child->mark_removed();
}

// Unlinks every clip, so none keeps pointing at a destroyed list.
ExecutionList::~ExecutionList() {
  while (first_ != nullptr) remove(*first_);
}

// Does nothing if the clip is already in any execution list; otherwise it is pushed at the front.
void ExecutionList::add(DisplayObject& clip) {
  if (clip.execution_list_ != nullptr) return;
  clip.execution_list_ = this;
  clip.execution_prev_ = nullptr;
  clip.execution_next_ = first_;
  if (first_ != nullptr) first_->execution_prev_ = &clip;
  first_ = &clip;
}

// Does nothing unless the clip is in this list. Unlinking uses the clip's own links, so it takes
// constant time.
void ExecutionList::remove(DisplayObject& clip) {
  if (clip.execution_list_ != this) return;
  if (clip.execution_prev_ != nullptr) clip.execution_prev_->execution_next_ = clip.execution_next_;
  else first_ = clip.execution_next_;
  if (clip.execution_next_ != nullptr) clip.execution_next_->execution_prev_ = clip.execution_prev_;
  clip.execution_list_ = nullptr;
  clip.execution_prev_ = clip.execution_next_ = nullptr;
}

// ---- ChildList

ChildList::~ChildList() = default;

DisplayObject* ChildList::at(int32_t depth) const {
  auto it = map_.find(depth);
  return it != map_.end() ? it->second.get() : nullptr;
}

// When case does not matter the key is lowercased, so "Foo" and "foo" share one entry.
std::string ChildList::script_key(std::string_view name) const {
  std::string key(name);
  if (!case_sensitive_) {
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

// Each index maps a name to the children with that name by depth. Only scriptable children enter
// the script index.
void ChildList::index(DisplayObject& child) {
  exact_[child.name_].emplace(child.depth_, &child);
  if (child.scriptable()) script_[script_key(child.name_)].emplace(child.depth_, &child);
}

// Must see the same name and scriptable state that index saw, which is why rename unindexes before
// changing the name. A name whose depth map empties is erased, so first never meets an empty map.
void ChildList::unindex(DisplayObject& child) {
  auto drop = [&](Index& index, const std::string& key) {
    auto it = index.find(key);
    if (it == index.end()) return;
    it->second.erase(child.depth_);
    if (it->second.empty()) index.erase(it);
  };
  drop(exact_, child.name_);
  if (child.scriptable()) drop(script_, script_key(child.name_));
}

// Relies on unindex erasing emptied names: begin() on an empty inner map would be invalid.
DisplayObject* ChildList::first(const Index& index, const std::string& key) {
  auto it = index.find(key);
  return it != index.end() ? it->second.begin()->second : nullptr;
}

// Callers take out any occupant of the depth first (add_child, place, move_to_depth), so the
// insert succeeds and the child is indexed.
void ChildList::put(std::unique_ptr<DisplayObject> child) {
  DisplayObject& placed = *child;
  auto [it, inserted] = map_.emplace(placed.depth_, std::move(child));
  if (inserted) index(placed);
}

// The child is unindexed under its current name, so it leaves every lookup before ownership passes
// to the caller.
std::unique_ptr<DisplayObject> ChildList::take(int32_t depth) {
  auto it = map_.find(depth);
  if (it == map_.end()) return nullptr;
  std::unique_ptr<DisplayObject> child = std::move(it->second);
  map_.erase(it);
  unindex(*child);
  return child;
}

// The indexes are cleared wholesale rather than child by child, since every entry goes.
std::vector<std::unique_ptr<DisplayObject>> ChildList::take_all() {
  std::vector<std::unique_ptr<DisplayObject>> all;
  all.reserve(map_.size());
  for (auto& [depth, child] : map_) all.push_back(std::move(child));
  map_.clear();
  exact_.clear();
  script_.clear();
  return all;
}

void ChildList::rename(DisplayObject& child, std::string name) {
  unindex(child);
  child.name_ = std::move(name);
  index(child);
}

DisplayObject* ChildList::first_scriptable(std::string_view name) const { return first(script_, script_key(name)); }

DisplayObject* ChildList::first_exact(std::string_view name) const { return first(exact_, std::string(name)); }

// ---- DisplayObject

void DisplayObject::set_name(std::string name) {
  // The index is updated only when this object is the one stored at its depth in the parent. A
  // retired or not yet placed object just changes its field, leaving no stale index entry.
  if (parent_ != nullptr && parent_->children_.at(depth_) == this) {
    parent_->children_.rename(*this, std::move(name));
  } else {
    name_ = std::move(name);
  }
}

// After the live children, retired objects still marked lingering whose parent is this are
// searched with the movie version's case rule, so a script can still reach a clip just removed.
avm1::Clip* DisplayObject::child_by_name(std::string_view name) {
  if (DisplayObject* child = children_.first_scriptable(name)) return child;
  bool case_sensitive = stage_.movie().version >= 7;
  for (const auto& gone : stage_.retired()) {
    if (gone->lingering_ && gone->parent_ == this && equal_names(gone->name_, name, case_sensitive)) {
      return gone.get();
    }
  }
  return nullptr;
}

// Width and height become a box from the origin in twips: a width of 100 gives 0..2000. The object
// owns its character through own_character_, so the pointer given to make_script_child stays valid
// for its life.
avm1::Clip* DisplayObject::create_text_field(std::string_view name, int32_t depth, double x, double y, double width,
                                             double height) {
  if (timeline_ == nullptr) return nullptr;  // only clips hold children
  EditText definition;
  definition.bounds = {0, twips(width), 0, twips(height)};
  auto character = std::make_unique<Character>(std::move(definition));
  auto object = make_script_child(0, character.get(), name, depth);
  if (!object) return nullptr;
  object->own_character_ = std::move(character);
  object->set_matrix(Matrix{1, 0, 0, 1, static_cast<double>(twips(x)), static_cast<double>(twips(y))});
  return add_child(std::move(object));
}

// Keeps the cached scale and rotation that scripts read in step with the new matrix.
void DisplayObject::set_matrix(const Matrix& m) {
  matrix_ = m;
  update_cached_transform();
}

// Scales are the lengths of the matrix columns and rotation is in degrees from the first column: a
// = 0, b = 2 gives an x scale of 2 and a rotation of 90.
void DisplayObject::update_cached_transform() {
  x_scale_ = std::hypot(matrix_.a, matrix_.b);
  y_scale_ = std::hypot(matrix_.c, matrix_.d);
  rotation_ = std::atan2(matrix_.b, matrix_.a) * 180 / std::numbers::pi;
}

// Rebuilds the linear part from the cached scales and rotation, so any skew is dropped; tx and ty
// are left alone. At 90 degrees cos is about 6e-17, which becomes 0 so a is exactly 0.
void DisplayObject::apply_cached_transform() {
  double r = rotation_ * std::numbers::pi / 180;
  double cos_r = std::cos(r), sin_r = std::sin(r);
  // Exact quarter turns stay exact.
  if (std::fabs(cos_r) < 1e-15) cos_r = 0;
  if (std::fabs(sin_r) < 1e-15) sin_r = 0;
  matrix_.a = x_scale_ * cos_r;
  matrix_.b = x_scale_ * sin_r;
  matrix_.c = -y_scale_ * sin_r;
  matrix_.d = y_scale_ * cos_r;
}

// An object with no content reports an empty rectangle.
Rectangle DisplayObject::local_bounds() const { return content_bounds().value_or(Rectangle{}); }

// Zero for anything but a text field. For a field, the box's top-left corner goes through the
// matrix's linear part: bounds starting at x_min -40 twips with an identity matrix give an x
// offset of -40, so _x = (tx - 40) / 20.
DisplayObject::Offset DisplayObject::script_origin() {
  if (!field_) return {};
  // A text field's _x and _y are its box's top left corner in the parent, as players give them.
  const Rectangle b = field_->bounds();
  return {matrix_.a * b.x_min + matrix_.c * b.y_min, matrix_.b * b.x_min + matrix_.d * b.y_min};
}

// Positions and sizes are reported in pixels (twips / 20) and scales and alpha in percent, so an
// identity matrix reads as _xscale 100. Frames are numbered from 1, and before any frame is shown
// the current frame still reads 1. Total and loaded frames are the same and never below 1. Width
// and height come from the local bounds mapped through the object's own matrix.
avm1::Value DisplayObject::get_property(avm1::Property p) {
  using P = avm1::Property;
  switch (p) {
    case P::X: return avm1::Value::number((matrix_.tx + script_origin().x) / 20);
    case P::Y: return avm1::Value::number((matrix_.ty + script_origin().y) / 20);
    case P::XScale: return avm1::Value::number(x_scale_ * 100);
    case P::YScale: return avm1::Value::number(y_scale_ * 100);
    case P::CurrentFrame: return avm1::Value::number(std::max(current_, 0) + 1);
    case P::TotalFrames:
    case P::FramesLoaded: return avm1::Value::number(timeline_ ? std::max<double>(1, timeline_->frames.size()) : 1);
    case P::Alpha: return avm1::Value::number(color_transform_.a_mult * 100);
    case P::Visible: return avm1::Value::boolean(visible_);
    case P::Width:
    case P::Height: {
      Rectangle b = transform_rect(matrix_, local_bounds());
      return avm1::Value::number(p == P::Width ? span_of(b.x_min, b.x_max) / 20.0 : span_of(b.y_min, b.y_max) / 20.0);
    }
    case P::Rotation: return avm1::Value::number(rotation_);
    case P::Name: return avm1::Value::string(name_);
    case P::HighQuality: return avm1::Value::number(1);
    case P::Quality: return avm1::Value::string("HIGH");
    case P::FocusRect: return avm1::Value::boolean(true);
    default: return avm1::Value::undefined();
  }
}

void DisplayObject::set_property(avm1::Property p, const avm1::Value& v) {
  using P = avm1::Property;
  // Visibility and name are taken as they are, without conversion to a number.
  if (p == P::Visible) {
    visible_ = boolean_of(v);
    return;
  }
  if (p == P::Name) {
    if (v.is_string()) set_name(v.as_string());
    return;
  }
  double n = number_of(v);
  if (!std::isfinite(n)) return;  // a NaN or infinite value leaves the property as it is
  switch (p) {
    case P::X:
      // script_transformed_ is set only when the value really changes; place then no longer lets a
      // timeline matrix override a moved object.
      if (double tx = saturate_twips(n * 20 - script_origin().x); matrix_.tx != tx) matrix_.tx = tx, script_transformed_ = true;
      break;
    case P::Y:
      if (double ty = saturate_twips(n * 20 - script_origin().y); matrix_.ty != ty) matrix_.ty = ty, script_transformed_ = true;
      break;
    case P::XScale:
      if (double s = saturate_scale(n / 100); x_scale_ != s) x_scale_ = s, apply_cached_transform(), script_transformed_ = true;
      break;
    case P::YScale:
      if (double s = saturate_scale(n / 100); y_scale_ != s) y_scale_ = s, apply_cached_transform(), script_transformed_ = true;
      break;
    case P::Rotation: {
      // Normalised into -180..180: 270 becomes -90, 190 becomes -170, and -450 gives fmod -90,
      // which stays -90.
      double degrees = std::fmod(n, 360.0);
      if (degrees > 180) degrees -= 360;
      if (degrees < -180) degrees += 360;
      if (rotation_ != degrees) rotation_ = degrees, apply_cached_transform(), script_transformed_ = true;
      break;
    }
    case P::Alpha:
      // Alpha changes only the colour transform, so it does not set script_transformed_.
      color_transform_.a_mult = saturate_multiplier(n / 100);
      break;
    case P::Width:
    case P::Height: {
      Rectangle b = local_bounds();
      double size = p == P::Width ? span_of(b.x_min, b.x_max) / 20.0 : span_of(b.y_min, b.y_max) / 20.0;
      // The scale is the wanted size over the unscaled local size: a local width of 50 pixels set
      // to _width 100 gives an x scale of 2. Content with no size is left alone to avoid dividing
      // by zero.
      if (size <= 0) break;
      double scale = saturate_scale(n / size);
      double& target = p == P::Width ? x_scale_ : y_scale_;
      if (target != scale) target = scale, apply_cached_transform(), script_transformed_ = true;
      break;
    }
    default:
      break;
  }
}

void DisplayObject::goto_frame(uint32_t frame_index, bool and_play) {
  if (timeline_ == nullptr) return;
  // Frames past the end go to the last one. An empty timeline goes to frame 0, where apply_frame
  // does nothing.
  uint32_t last = timeline_->frames.empty() ? 0 : static_cast<uint32_t>(timeline_->frames.size() - 1);
  goto_index(std::min(frame_index, last), and_play);
}

bool DisplayObject::goto_label(std::string_view label, bool and_play) {
  if (timeline_ == nullptr) return false;
  bool case_sensitive = stage_.movie().version >= 7;
  // Labels are searched in order with the movie version's case rule, and the first match wins.
  for (const auto& [name, frame] : timeline_->labels) {
    if (equal_names(name, label, case_sensitive)) {
      goto_frame(frame, and_play);
      return true;
    }
  }
  return false;
}

void DisplayObject::next_frame() {
  if (timeline_ == nullptr) return;
  // Stops playing even when already on the last frame.
  if (current_ + 1 < static_cast<int32_t>(timeline_->frames.size())) goto_index(current_ + 1, false);
  playing_ = false;
}

void DisplayObject::previous_frame() {
  if (timeline_ == nullptr) return;
  if (current_ > 0) goto_index(current_ - 1, false);
  playing_ = false;
}

void DisplayObject::goto_index(uint32_t frame, bool and_play) {
  // playing_ is set even when the target is the current frame, so gotoAndPlay on the current frame
  // still starts playback.
  playing_ = and_play;
  if (static_cast<int32_t>(frame) == current_) return;
  if (static_cast<int32_t>(frame) < current_) {
    // Back in time: the timeline is replayed from its first frame. Objects that the target
    // frame has at the same depth with the same character stay as they are (with what scripts
    // did to them); the others go.
    std::map<uint16_t, uint16_t> wanted;  // depth -> character
    // Only placements that name a character change what stays; a move-only PlaceObject keeps the
    // depth's earlier character.
    for (uint32_t f = 0; f <= frame && f < timeline_->frames.size(); ++f) {
      for (const ControlTag& tag : timeline_->frames[f]) {
        if (auto* p = std::get_if<PlaceObject>(&tag); p && p->character) {
          wanted[p->depth] = *p->character;
        } else if (auto* r = std::get_if<RemoveObject>(&tag)) {
          wanted.erase(r->depth);
        }
      }
    }
    std::vector<int32_t> going;
    for (const auto& [depth, child] : children_.map()) {
      auto w = wanted.find(depth);
      if (w == wanted.end() || w->second != child->character_id_) going.push_back(depth);
    }
    for (int32_t depth : going) stage_.retire(children_.take(depth));
    // With current_ at -1, the loop below replays from frame 0. Kept objects are placed again with
    // the same character, so place only updates them.
    current_ = -1;
  }
  while (current_ + 1 < static_cast<int32_t>(frame)) apply_frame(++current_, false);
  apply_frame(++current_, true);
}

void DisplayObject::advance_frame() {
  if (timeline_ == nullptr) return;
  int32_t count = static_cast<int32_t>(timeline_->frames.size());
  // A timeline not yet started enters frame 0 whether or not it is playing. A one-frame timeline
  // never advances, and the last frame wraps to 0 through goto_index, which rewinds.
  if (current_ < 0) {
    if (count > 0) apply_frame(++current_, true);
  } else if (playing_ && count > 1) {
    if (current_ + 1 < count) {
      apply_frame(++current_, true);
    } else {
      goto_index(0, true);
    }
  }
}

void DisplayObject::enter_first_frame() {
  if (timeline_ != nullptr && current_ < 0 && !timeline_->frames.empty()) apply_frame(++current_, true);
}

void DisplayObject::apply_frame(uint32_t frame, bool run_actions) {
  // A placed sprite shows its first frame before the next tag of the frame that placed it, and
  // the sprites it places show theirs first in turn. Each cursor is one clip's frame part way
  // through; the nesting limit bounds how many there are at once. Nothing here runs scripts, and
  // removed objects are retired rather than freed, so the clips the cursors name stay alive.
  struct Cursor {
    DisplayObject* clip;
    const std::vector<ControlTag>* tags;
    size_t next;
    bool run_actions;
  };
  if (timeline_ == nullptr || frame >= timeline_->frames.size()) return;
  // The stack starts with this clip's frame. Each sprite created by a placement pushes its own
  // frame 0, which runs to its end before the placing frame's next tag.
  std::vector<Cursor> cursors{{this, &timeline_->frames[frame], 0, run_actions}};
  while (!cursors.empty()) {
    Cursor& cursor = cursors.back();
    if (cursor.next == cursor.tags->size()) {
      cursors.pop_back();
      continue;
    }
    // The clip and run flag are copied before a push_back can move the vector's elements.
    DisplayObject* clip = cursor.clip;
    bool run = cursor.run_actions;
    const ControlTag& tag = (*cursor.tags)[cursor.next++];
    if (auto* p = std::get_if<PlaceObject>(&tag)) {
      DisplayObject* made = clip->place(*p);
      if (made != nullptr && made->timeline_ != nullptr && made->current_ < 0 && !made->timeline_->frames.empty()) {
        // current_ is set before the sprite's frame runs, so a later advance_frame or
        // enter_first_frame does not apply frame 0 again.
        made->current_ = 0;
        cursors.push_back(Cursor{made, &made->timeline_->frames[0], 0, true});  // `cursor` is stale now
      }
    } else if (auto* r = std::get_if<RemoveObject>(&tag)) {
      clip->remove_at(r->depth);
    } else if (auto* a = std::get_if<DoAction>(&tag)) {
      // Actions are queued only when the cursor runs them; a newly placed sprite's first frame
      // always does.
      if (run) stage_.queue_actions(*clip, a->actions);
    } else if (auto* b = std::get_if<SetBackground>(&tag)) {
      stage_.set_movie_background(b->color);
    } else if (auto* init = std::get_if<InitAction>(&tag)) {
      // Frames passed over by a goto still define their classes.
      stage_.queue_init_actions(*this, *init);
    }
  }
}

DisplayObject* DisplayObject::place(const PlaceObject& p) {
  DisplayObject* target = children_.at(p.depth);
  // Placing the same character again where it already stands updates it (a timeline that
  // loops or is replayed keeps its objects).
  bool create = p.character && (target == nullptr || target->character_id_ != *p.character);
  if (!create && target == nullptr) return nullptr;  // nothing to modify at that depth
  if (create) {
    const Character* character = stage_.movie().character(*p.character);
    if (character == nullptr) return nullptr;  // an undefined character is not placed, as players do
    auto object = DisplayObject::create(stage_, *this, *p.character, character, p.depth);
    if (object == nullptr) return nullptr;  // past a limit: the placement does nothing
    if (target != nullptr && p.move) {
      // Replacing the character at a depth keeps the placement unless the tag gives one.
      object->set_matrix(target->matrix_);
      object->color_transform_ = target->color_transform_;
      object->name_ = target->name_;
      object->clip_depth_ = target->clip_depth_;
    }
    // The old object is retired only after the new one has copied its placement fields.
    if (target != nullptr) stage_.retire(children_.take(p.depth));
    target = object.get();
    if (p.name) {
      target->name_ = *p.name;
    } else if (target->name_.empty() && target->scriptable()) {
      // Unnamed scriptable objects get a name from their uid: uid 12 gives "instance12". The name
      // is set before put, so the indexes see it.
      target->name_ = "instance" + std::to_string(target->uid_);
    }
    children_.put(std::move(object));
  }
  // On an existing object, a matrix set by a script wins over the tag's; a newly created object
  // always takes the tag's matrix.
  if (p.matrix && !(target->script_transformed_ && !create)) target->set_matrix(*p.matrix);
  if (p.color_transform) target->color_transform_ = *p.color_transform;
  if (p.ratio) target->ratio_ = *p.ratio;
  if (p.filters) target->filters_ = *p.filters;
  // Renaming goes through set_name, so the parent's indexes follow the new name.
  if (p.name && !create) target->set_name(*p.name);
  if (p.clip_depth) target->clip_depth_ = *p.clip_depth;
  if (p.visible) target->visible_ = *p.visible;
  // Modifications return nullptr, so apply_frame starts a timeline only for objects just made.
  if (!create) return nullptr;
  target->clip_actions_ = p.clip_actions;
  target->show_button_state();
  stage_.placed(*target);
  return target;
}

// The stage is told of the child before the child enters its first frame.
void DisplayObject::start_child(DisplayObject& child) {
  stage_.placed(child);
  child.enter_first_frame();
}

// Builds children only for up-state records whose depth is still empty, so calling this again adds
// nothing twice. The first child a limit refuses ends the loop. Children with a timeline get an
// instance name from their uid.
void DisplayObject::show_button_state() {
  auto* button = character_ != nullptr ? std::get_if<Button>(character_) : nullptr;
  if (button == nullptr) return;
  for (const ButtonRecord& record : button->records) {
    if (!(record.states & ButtonRecord::kUp) || children_.at(record.depth) != nullptr) continue;
    const Character* character = stage_.movie().character(record.character);
    // A button inside its own up state would never end.
    if (character == nullptr || character == character_ || std::holds_alternative<Button>(*character)) continue;
    auto child = DisplayObject::create(stage_, *this, record.character, character, record.depth);
    if (child == nullptr) return;  // past a limit
    child->set_matrix(record.matrix);
    child->color_transform_ = record.color_transform;
    child->filters_ = record.filters;
    DisplayObject& placed = *child;
    if (placed.timeline_ != nullptr) placed.name_ = "instance" + std::to_string(placed.uid_);
    children_.put(std::move(child));
    start_child(placed);
  }
}

// The interpolated shape is cached and rebuilt only when the ratio changes. Returns nullptr for
// anything but a morph shape.
std::shared_ptr<const Shape> DisplayObject::morph_shape() {
  auto* morph = character_ != nullptr ? std::get_if<MorphShape>(character_) : nullptr;
  if (morph == nullptr) return nullptr;
  if (!morph_ || morph_ratio_ != ratio_) {
    morph_ = std::make_shared<const Shape>(morph_at(*morph, ratio_));
    morph_ratio_ = ratio_;
  }
  return morph_;
}

void DisplayObject::remove_at(int32_t depth) {
  if (std::unique_ptr<DisplayObject> child = children_.take(depth)) stage_.retire(std::move(child));
}

// ---- Clips that scripts make, move and draw into

namespace {

// What an empty clip is made of: a sprite without frames.
const Character kEmptySprite{Sprite{}};

// Drawn edges one clip may hold; a script drawing in a loop stops growing the clip here.
constexpr size_t kMaxDrawingSegments = size_t{1} << 20;

// Alpha is a percentage clamped to 0..100 and scaled to a byte: 50 gives 127.5, which rounds to
// 128.
Rgba rgba(uint32_t rgb, double alpha) {
  return Rgba{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb),
              static_cast<uint8_t>(std::lround(std::clamp(alpha, 0.0, 100.0) * 2.55))};
}

}  // namespace

std::unique_ptr<DisplayObject> DisplayObject::make_script_child(uint16_t character_id, const Character* character,
                                                                std::string_view name, int32_t script_depth) {
  // Script depths outside the AVM1 range are refused. The child is stored at the script depth plus
  // timeline_depth_offset, and script depths below 0 belong to the timeline. The child is not yet
  // in the list; add_child puts it there.
  if (script_depth < avm1::min_script_depth || script_depth > avm1::max_script_depth) return nullptr;
  auto child = DisplayObject::create(stage_, *this, character_id, character, script_depth + avm1::timeline_depth_offset);
  if (child == nullptr) return nullptr;
  child->name_ = name.empty() ? "instance" + std::to_string(child->uid_) : std::string(name);
  return child;
}

DisplayObject* DisplayObject::add_child(std::unique_ptr<DisplayObject> child) {
  DisplayObject* added = child.get();
  // Any occupant of the depth is retired first, so put always inserts. The child is started only
  // once it is in the list.
  if (std::unique_ptr<DisplayObject> old = children_.take(child->depth_)) stage_.retire(std::move(old));
  children_.put(std::move(child));
  start_child(*added);
  return added;
}

avm1::Clip* DisplayObject::create_empty_child(std::string_view name, int32_t depth) {
  auto child = make_script_child(0, &kEmptySprite, name, depth);
  return child ? add_child(std::move(child)) : nullptr;
}

avm1::Clip* DisplayObject::attach_child(std::string_view symbol, std::string_view name, int32_t depth) {
  const MovieData& movie = stage_.movie();
  // Symbols are found by their export name in any case, whatever the movie's version.
  auto it = movie.exports.find(std::string(symbol));
  // The exact export name is tried first; otherwise the first export found in the map's order
  // whose name matches without case is used. Only sprite symbols can be attached.
  if (it == movie.exports.end()) {
    it = std::find_if(movie.exports.begin(), movie.exports.end(),
                      [&](const auto& entry) { return equal_names(entry.first, symbol, false); });
  }
  if (it == movie.exports.end()) return nullptr;
  const Character* character = movie.character(it->second);
  if (character == nullptr || !std::holds_alternative<Sprite>(*character)) return nullptr;
  auto child = make_script_child(it->second, character, name, depth);
  return child ? add_child(std::move(child)) : nullptr;
}

avm1::Clip* DisplayObject::duplicate(std::string_view name, int32_t depth) {
  if (parent_ == nullptr) return nullptr;
  auto copy = parent_->make_script_child(character_id_, character_, name, depth);
  if (!copy) return nullptr;
  copy->set_matrix(matrix_);
  // The cached scales and rotation are copied after set_matrix has recomputed them, so the copy
  // reads exactly the same values. The copy starts on its own first frame through add_child, not
  // on this clip's current frame.
  copy->x_scale_ = x_scale_, copy->y_scale_ = y_scale_, copy->rotation_ = rotation_;
  copy->color_transform_ = color_transform_;
  copy->visible_ = visible_;
  copy->ratio_ = ratio_;
  copy->clip_actions_ = clip_actions_;
  copy->filters_ = filters_;
  // The drawing is copied, so later drawing on either clip leaves the other unchanged.
  if (drawing_) copy->drawing_ = std::make_unique<Drawing>(*drawing_);
  return parent_->add_child(std::move(copy));
}

std::string DisplayObject::symbol_name() const {
  // Script-made clips with id 0 have no symbol. Otherwise the first export naming this character's
  // id is returned.
  if (character_id_ == 0) return {};
  for (const auto& [name, id] : stage_.movie().exports) {
    if (id == character_id_) return name;
  }
  return {};
}

bool DisplayObject::remove() {
  const int32_t depth = script_depth();
  // Clips at the timeline's depths stay; scripts move them to a depth from 0 up to remove them.
  if (parent_ == nullptr || depth < 0) return false;
  parent_->remove_at(depth_);
  return true;
}

int32_t DisplayObject::next_highest_depth() const {
  if (children_.empty()) return 0;
  // The highest stored depth is turned back into a script depth: a top child at script depth 5
  // gives 6. Children only at timeline depths give 0, and the result never exceeds
  // max_script_depth.
  const int32_t highest = children_.map().rbegin()->first - avm1::timeline_depth_offset;
  return std::clamp(highest + 1, 0, avm1::max_script_depth);
}

// Takes a stored depth, not a script depth. An occupant of the target depth moves to this object's
// old depth. Both are taken out before either is put back, so neither put collides.
void DisplayObject::move_to_depth(int32_t depth) {
  if (parent_ == nullptr || depth == depth_) return;
  ChildList& siblings = parent_->children_;
  // Only the object actually stored at its depth moves; a stale or retired object does nothing.
  if (siblings.at(depth_) != this) return;
  std::unique_ptr<DisplayObject> me = siblings.take(depth_);
  if (std::unique_ptr<DisplayObject> other = siblings.take(depth)) {
    other->depth_ = depth_;
    siblings.put(std::move(other));
  }
  me->depth_ = depth;
  siblings.put(std::move(me));
}

bool DisplayObject::swap_depth(int32_t depth) {
  // The script depth is checked against the AVM1 range before it is turned into a stored depth.
  if (parent_ == nullptr || depth < avm1::min_script_depth || depth > avm1::max_script_depth) return false;
  move_to_depth(depth + avm1::timeline_depth_offset);
  return true;
}

bool DisplayObject::swap_with(avm1::Clip& sibling) {
  // Refuses a Clip that is not a DisplayObject, and a sibling with a different parent.
  auto* other = dynamic_cast<DisplayObject*>(&sibling);
  if (other == nullptr || parent_ == nullptr || other->parent_ != parent_) return false;
  move_to_depth(other->depth_);
  return true;
}

Matrix DisplayObject::to_root_twips() const {
  Matrix m = matrix_;
  // The parents' matrices are multiplied in up to, but not including, the root's, and the root
  // itself maps as identity. For a clip inside a sprite on the root, the result is the sprite's
  // matrix times the clip's.
  for (const DisplayObject* p = parent_; p != nullptr && p->parent_ != nullptr; p = p->parent_) m = p->matrix_ * m;
  if (parent_ == nullptr) return Matrix{};
  return m;
}

avm1::ClipMatrix DisplayObject::to_root() {
  const Matrix m = to_root_twips();
  // The linear part is kept as it is; only the translation goes from twips to pixels.
  return {m.a, m.b, m.c, m.d, m.tx / 20, m.ty / 20};
}

// Bounds are in the object's own coordinates. Sprites and fonts add nothing themselves, and mask
// children are skipped. Each child's bounds are mapped through its matrix, with recursion bounded
// by the nesting limit. nullopt means no content at all.
std::optional<Rectangle> DisplayObject::content_bounds() const {
  std::optional<Rectangle> bounds;
  auto add = [&](const Rectangle& r) {
    bounds = bounds ? Rectangle{std::min(bounds->x_min, r.x_min), std::max(bounds->x_max, r.x_max),
                                std::min(bounds->y_min, r.y_min), std::max(bounds->y_max, r.y_max)}
                    : r;
  };
  if (field_) {
    add(field_->bounds());
  } else if (character_ != nullptr && !std::holds_alternative<Sprite>(*character_) &&
             !std::holds_alternative<Font>(*character_)) {
    add(character_bounds(*character_));
  }
  if (drawing_ && !drawing_->empty()) add(drawing_->bounds());
  for (const auto& [depth, child] : children_.map()) {
    if (child->clip_depth_) continue;
    if (auto b = child->content_bounds()) add(transform_rect(child->matrix_, *b));
  }
  return bounds;
}

std::optional<avm1::ClipRect> DisplayObject::bounds() {
  const auto b = content_bounds();
  if (!b) return std::nullopt;
  return avm1::ClipRect{b->x_min / 20.0, b->y_min / 20.0, b->x_max / 20.0, b->y_max / 20.0};
}

bool DisplayObject::covers(avm1::ClipPoint root_point) {
  // The point arrives in root pixels and is tested in twips. Shapes are tested against their
  // geometry; other non-sprite characters only by their mapped bounding box. Mask children are
  // skipped.
  const double x = root_point.x * 20, y = root_point.y * 20;
  const Matrix m = to_root_twips();
  if (drawing_ && !drawing_->empty()) {
    if (auto* shape = std::get_if<Shape>(drawing_->shape().get()); shape && shape_covers(*shape, m, x, y)) return true;
  }
  if (character_ != nullptr) {
    if (auto* shape = std::get_if<Shape>(character_)) {
      if (shape_covers(*shape, m, x, y)) return true;
    } else if (!std::holds_alternative<Sprite>(*character_) && !std::holds_alternative<Font>(*character_)) {
      const Extents e = mapped_extents(m, character_bounds(*character_));
      if (x >= e.x_min && x <= e.x_max && y >= e.y_min && y <= e.y_max) return true;
    }
  }
  for (const auto& [depth, child] : children_.map()) {
    if (!child->clip_depth_ && child->covers(root_point)) return true;
  }
  return false;
}

avm1::ClipColor DisplayObject::color() {
  const ColorTransform& c = color_transform_;
  return {c.r_mult, c.g_mult, c.b_mult, c.a_mult, c.r_add, c.g_add, c.b_add, c.a_add};
}

void DisplayObject::set_color(const avm1::ClipColor& c) {
  color_transform_ = {c.r_mult, c.g_mult, c.b_mult, c.a_mult, c.r_add, c.g_add, c.b_add, c.a_add};
}

void DisplayObject::draw(const avm1::DrawCommand& command) {
  using K = avm1::DrawCommand::Kind;
  // Clear drops the whole drawing, styles included. Every other command makes a drawing first if
  // there is none.
  if (command.kind == K::Clear) {
    drawing_.reset();
    return;
  }
  if (!drawing_) drawing_ = std::make_unique<Drawing>();
  Drawing& d = *drawing_;
  switch (command.kind) {
    case K::Clear:
      break;
    case K::LineStyle: {
      LineStyle line;
      // Thickness in pixels becomes twips clamped to 16 bits: 2 pixels gives 40.
      line.width = static_cast<uint16_t>(std::clamp(std::lround(command.thickness * 20), 0L, 65535L));
      line.color = rgba(command.rgb, command.alpha);
      line.start_cap = line.end_cap = command.caps == avm1::DrawCommand::Cap::None     ? Cap::None
                                      : command.caps == avm1::DrawCommand::Cap::Square ? Cap::Square
                                                                                       : Cap::Round;
      line.join = command.joints == avm1::DrawCommand::Join::Bevel   ? Join::Bevel
                  : command.joints == avm1::DrawCommand::Join::Miter ? Join::Miter
                                                                     : Join::Round;
      line.miter_limit = command.miter_limit;
      d.set_line(line);
      break;
    }
    case K::NoLine:
      d.set_line(std::nullopt);
      break;
    case K::BeginFill:
      d.begin_fill(FillStyle{.kind = FillStyle::Kind::Solid, .color = rgba(command.rgb, command.alpha)});
      break;
    case K::BeginGradientFill: {
      FillStyle fill;
      // A radial fill with a non-zero focal point becomes a focal gradient.
      fill.kind = !command.radial ? FillStyle::Kind::Linear
                  : command.focal != 0 ? FillStyle::Kind::Focal
                                       : FillStyle::Kind::Radial;
      const avm1::ClipMatrix& g = command.gradient;
      // The gradient matrix keeps its linear part; only its translation goes from pixels to twips.
      fill.gradient.matrix = {g.a, g.b, g.c, g.d, g.tx * 20, g.ty * 20};
      fill.gradient.spread = command.spread;
      fill.gradient.interpolation = command.linear_rgb ? 1 : 0;
      fill.gradient.focal = command.focal;
      for (const auto& stop : command.stops) {
        fill.gradient.stops.push_back(
            GradientStop{static_cast<uint8_t>(std::lround(stop.ratio)), rgba(stop.rgb, stop.alpha)});
      }
      d.begin_fill(fill);
      break;
    }
    case K::EndFill:
      d.end_fill();
      break;
    case K::MoveTo:
      d.move_to(Point{twips(command.x), twips(command.y)});
      break;
    case K::LineTo:
      // Once the segment cap is reached, lines and curves are ignored; moves, styles and fills
      // still apply.
      if (d.segments() < kMaxDrawingSegments) d.line_to(Point{twips(command.x), twips(command.y)});
      break;
    case K::CurveTo:
      if (d.segments() < kMaxDrawingSegments) {
        d.curve_to(Point{twips(command.control_x), twips(command.control_y)}, Point{twips(command.x), twips(command.y)});
      }
      break;
  }
}

}  // namespace platform::swf::detail
