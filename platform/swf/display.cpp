#include "platform/swf/display.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::swf::detail {
namespace {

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

double number_of(const avm1::Value& v) {
  if (v.is_number()) return v.as_number();
  if (v.is_boolean()) return v.as_boolean() ? 1 : 0;
  if (v.is_string()) {
    try {
      return std::stod(v.as_string());
    } catch (...) {
      return std::nan("");
    }
  }
  return std::nan("");
}

bool boolean_of(const avm1::Value& v) {
  if (v.is_boolean()) return v.as_boolean();
  if (v.is_number()) return v.as_number() != 0 && !std::isnan(v.as_number());
  if (v.is_string()) return !v.as_string().empty();
  return false;
}

Rectangle union_rect(const Rectangle& a, const Rectangle& b) {
  if (a.x_min >= a.x_max && a.y_min >= a.y_max) return b;
  if (b.x_min >= b.x_max && b.y_min >= b.y_max) return a;
  return {std::min(a.x_min, b.x_min), std::max(a.x_max, b.x_max), std::min(a.y_min, b.y_min),
          std::max(a.y_max, b.y_max)};
}

Rectangle transform_rect(const Matrix& m, const Rectangle& r) {
  Extents e = mapped_extents(m, r);
  auto clampi = [](double v) { return static_cast<int32_t>(std::clamp(v, -2e9, 2e9)); };
  return {clampi(std::floor(e.x_min)), clampi(std::ceil(e.x_max)), clampi(std::floor(e.y_min)),
          clampi(std::ceil(e.y_max))};
}

}  // namespace

Rectangle character_bounds(const Character& character) {
  if (auto* shape = std::get_if<Shape>(&character)) return shape->bounds;
  if (auto* text = std::get_if<Text>(&character)) return transform_rect(text->matrix, text->bounds);
  if (auto* edit = std::get_if<EditText>(&character)) return edit->bounds;
  if (auto* morph = std::get_if<MorphShape>(&character)) return union_rect(morph->start_bounds, morph->end_bounds);
  if (auto* bitmap = std::get_if<Bitmap>(&character)) {
    return {0, static_cast<int32_t>(bitmap->width * 20), 0, static_cast<int32_t>(bitmap->height * 20)};
  }
  return {};
}

DisplayObject::DisplayObject(Stage& stage, DisplayObject* parent, uint16_t character_id, const Character* character,
                             uint16_t depth)
    : stage_(stage), parent_(parent), uid_(stage.next_uid()), character_id_(character_id), character_(character),
      depth_(depth) {
  if (character_ != nullptr) {
    if (auto* sprite = std::get_if<Sprite>(character_)) timeline_ = &sprite->timeline;
    if (auto* edit = std::get_if<EditText>(character_)) field_ = std::make_unique<FieldState>(*edit, stage.movie());
  }
}

DisplayObject::~DisplayObject() = default;

avm1::Clip* DisplayObject::child_by_name(std::string_view name) {
  bool case_sensitive = stage_.movie().version >= 7;
  for (auto& [depth, child] : children_) {
    if ((child->timeline_ != nullptr || child->field_) && equal_names(child->name_, name, case_sensitive)) {
      return child.get();
    }
  }
  return nullptr;
}

avm1::Clip* DisplayObject::create_text_field(std::string_view name, int32_t depth, double x, double y, double width,
                                             double height) {
  if (timeline_ == nullptr) return nullptr;  // only clips hold children
  // Script depths stand above the timeline's: script depth 0 is timeline depth 16384.
  const int64_t at = static_cast<int64_t>(depth) + 16384;
  if (at < 0 || at > UINT16_MAX) return nullptr;
  auto twips = [](double pixels) { return static_cast<int32_t>(std::lround(pixels * 20)); };
  EditText definition;
  definition.bounds = {0, twips(width), 0, twips(height)};
  auto character = std::make_unique<Character>(std::move(definition));
  auto object = std::make_unique<DisplayObject>(stage_, this, 0, character.get(), static_cast<uint16_t>(at));
  object->own_character_ = std::move(character);
  object->name_ = std::string(name);
  object->set_matrix(Matrix{1, 0, 0, 1, x * 20, y * 20});
  if (auto it = children_.find(static_cast<uint16_t>(at)); it != children_.end()) stage_.retire(std::move(it->second));
  DisplayObject* made = object.get();
  children_[static_cast<uint16_t>(at)] = std::move(object);
  return made;
}

void DisplayObject::set_matrix(const Matrix& m) {
  matrix_ = m;
  update_cached_transform();
}

void DisplayObject::update_cached_transform() {
  x_scale_ = std::hypot(matrix_.a, matrix_.b);
  y_scale_ = std::hypot(matrix_.c, matrix_.d);
  rotation_ = std::atan2(matrix_.b, matrix_.a) * 180 / std::numbers::pi;
}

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

Rectangle DisplayObject::local_bounds() const {
  Rectangle bounds{};
  if (field_) bounds = field_->bounds();
  else if (character_ != nullptr) bounds = character_bounds(*character_);
  for (const auto& [depth, child] : children_) {
    if (child->clip_depth_) continue;
    bounds = union_rect(bounds, transform_rect(child->matrix_, child->local_bounds()));
  }
  return bounds;
}

avm1::Value DisplayObject::get_property(avm1::Property p) {
  using P = avm1::Property;
  switch (p) {
    case P::X: return avm1::Value::number(matrix_.tx / 20);
    case P::Y: return avm1::Value::number(matrix_.ty / 20);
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
      return avm1::Value::number(p == P::Width ? (b.x_max - b.x_min) / 20.0 : (b.y_max - b.y_min) / 20.0);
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
  if (p == P::Visible) {
    visible_ = boolean_of(v);
    return;
  }
  if (p == P::Name) {
    if (v.is_string()) name_ = v.as_string();
    return;
  }
  double n = number_of(v);
  if (!std::isfinite(n)) return;  // a NaN or infinite value leaves the property as it is
  switch (p) {
    case P::X:
      if (matrix_.tx != n * 20) matrix_.tx = n * 20, script_transformed_ = true;
      break;
    case P::Y:
      if (matrix_.ty != n * 20) matrix_.ty = n * 20, script_transformed_ = true;
      break;
    case P::XScale:
      if (x_scale_ != n / 100) x_scale_ = n / 100, apply_cached_transform(), script_transformed_ = true;
      break;
    case P::YScale:
      if (y_scale_ != n / 100) y_scale_ = n / 100, apply_cached_transform(), script_transformed_ = true;
      break;
    case P::Rotation: {
      double degrees = std::fmod(n, 360.0);
      if (degrees > 180) degrees -= 360;
      if (degrees < -180) degrees += 360;
      if (rotation_ != degrees) rotation_ = degrees, apply_cached_transform(), script_transformed_ = true;
      break;
    }
    case P::Alpha:
      color_transform_.a_mult = n / 100;
      break;
    case P::Width:
    case P::Height: {
      Rectangle b = local_bounds();
      double size = p == P::Width ? (b.x_max - b.x_min) / 20.0 : (b.y_max - b.y_min) / 20.0;
      if (size <= 0) break;
      double scale = n / size;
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
  uint32_t last = timeline_->frames.empty() ? 0 : static_cast<uint32_t>(timeline_->frames.size() - 1);
  goto_index(std::min(frame_index, last), and_play);
}

bool DisplayObject::goto_label(std::string_view label, bool and_play) {
  if (timeline_ == nullptr) return false;
  bool case_sensitive = stage_.movie().version >= 7;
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
  if (current_ + 1 < static_cast<int32_t>(timeline_->frames.size())) goto_index(current_ + 1, false);
  playing_ = false;
}

void DisplayObject::previous_frame() {
  if (timeline_ == nullptr) return;
  if (current_ > 0) goto_index(current_ - 1, false);
  playing_ = false;
}

void DisplayObject::goto_index(uint32_t frame, bool and_play) {
  playing_ = and_play;
  if (static_cast<int32_t>(frame) == current_) return;
  if (static_cast<int32_t>(frame) < current_) {
    // Back in time: the timeline is replayed from its first frame. Objects that the target
    // frame has at the same depth with the same character stay as they are (with what scripts
    // did to them); the others go.
    std::map<uint16_t, uint16_t> wanted;  // depth -> character
    for (uint32_t f = 0; f <= frame && f < timeline_->frames.size(); ++f) {
      for (const ControlTag& tag : timeline_->frames[f]) {
        if (auto* p = std::get_if<PlaceObject>(&tag); p && p->character) {
          wanted[p->depth] = *p->character;
        } else if (auto* r = std::get_if<RemoveObject>(&tag)) {
          wanted.erase(r->depth);
        }
      }
    }
    for (auto it = children_.begin(); it != children_.end();) {
      auto w = wanted.find(it->first);
      if (w != wanted.end() && w->second == it->second->character_id_) {
        ++it;
        continue;
      }
      stage_.retire(std::move(it->second));
      it = children_.erase(it);
    }
    current_ = -1;
  }
  while (current_ + 1 < static_cast<int32_t>(frame)) apply_frame(++current_, false);
  apply_frame(++current_, true);
}

void DisplayObject::advance_timeline() {
  // Children placed by this frame show their first frame now and move on next time; only
  // those that were there before move on.
  std::vector<DisplayObject*> existing;
  for (auto& [depth, child] : children_) existing.push_back(child.get());
  if (timeline_ != nullptr) {
    int32_t count = static_cast<int32_t>(timeline_->frames.size());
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
  for (DisplayObject* child : existing) {
    // A child removed meanwhile is retired, not advanced.
    auto it = children_.find(child->depth_);
    if (it != children_.end() && it->second.get() == child) child->advance_timeline();
  }
}

void DisplayObject::enter_first_frame() {
  if (timeline_ != nullptr && current_ < 0 && !timeline_->frames.empty()) apply_frame(++current_, true);
}

void DisplayObject::queue_enter_frame() {
  for (const ClipAction& action : clip_actions_) {
    if (action.events & clip_event::kEnterFrame) stage_.queue_actions(*this, action.actions);
  }
  // Queueing runs nothing, so the children stay as they are meanwhile.
  for (auto& [depth, child] : children_) child->queue_enter_frame();
}

void DisplayObject::apply_frame(uint32_t frame, bool run_actions) {
  if (timeline_ == nullptr || frame >= timeline_->frames.size()) return;
  for (const ControlTag& tag : timeline_->frames[frame]) {
    if (auto* p = std::get_if<PlaceObject>(&tag)) {
      place(*p, run_actions);
    } else if (auto* r = std::get_if<RemoveObject>(&tag)) {
      remove_at(r->depth);
    } else if (auto* a = std::get_if<DoAction>(&tag)) {
      if (run_actions) stage_.queue_actions(*this, a->actions);
    } else if (auto* b = std::get_if<SetBackground>(&tag)) {
      stage_.set_movie_background(b->color);
    }
  }
}

void DisplayObject::place(const PlaceObject& p, bool run_actions) {
  auto existing = children_.find(p.depth);
  DisplayObject* target = existing != children_.end() ? existing->second.get() : nullptr;
  // Placing the same character again where it already stands updates it (a timeline that
  // loops or is replayed keeps its objects).
  bool create = p.character && (target == nullptr || target->character_id_ != *p.character);
  if (!create && target == nullptr) return;  // nothing to modify at that depth
  if (create) {
    const Character* character = stage_.movie().character(*p.character);
    if (character == nullptr) return;  // an undefined character is not placed, as players do
    auto object = std::make_unique<DisplayObject>(stage_, this, *p.character, character, p.depth);
    if (target != nullptr && p.move) {
      // Replacing the character at a depth keeps the placement unless the tag gives one.
      object->set_matrix(target->matrix_);
      object->color_transform_ = target->color_transform_;
      object->name_ = target->name_;
      object->clip_depth_ = target->clip_depth_;
    }
    if (target != nullptr) stage_.retire(std::move(existing->second));
    target = object.get();
    children_[p.depth] = std::move(object);
    if (!p.name && target->name_.empty() && (target->timeline_ != nullptr || target->field_)) {
      target->name_ = "instance" + std::to_string(target->uid_);
    }
  }
  if (p.matrix && !(target->script_transformed_ && !create)) target->set_matrix(*p.matrix);
  if (p.color_transform) target->color_transform_ = *p.color_transform;
  if (p.ratio) target->ratio_ = *p.ratio;
  if (p.filters) target->filters_ = *p.filters;
  if (p.name) target->name_ = *p.name;
  if (p.clip_depth) target->clip_depth_ = *p.clip_depth;
  if (p.visible) target->visible_ = *p.visible;
  if (create) {
    target->clip_actions_ = p.clip_actions;
    target->show_button_state();
    stage_.placed(*target);
    if (run_actions) {
      for (const ClipAction& action : target->clip_actions_) {
        if (action.events & clip_event::kLoad) stage_.queue_actions(*target, action.actions);
      }
    }
    target->enter_first_frame();
  }
}

void DisplayObject::show_button_state() {
  auto* button = character_ != nullptr ? std::get_if<Button>(character_) : nullptr;
  if (button == nullptr) return;
  for (const ButtonRecord& record : button->records) {
    if (!(record.states & ButtonRecord::kUp) || children_.contains(record.depth)) continue;
    const Character* character = stage_.movie().character(record.character);
    // A button inside its own up state would never end.
    if (character == nullptr || character == character_ || std::holds_alternative<Button>(*character)) continue;
    auto child = std::make_unique<DisplayObject>(stage_, this, record.character, character, record.depth);
    child->set_matrix(record.matrix);
    child->color_transform_ = record.color_transform;
    child->filters_ = record.filters;
    DisplayObject& placed = *child;
    children_[record.depth] = std::move(child);
    if (placed.timeline_ != nullptr) placed.name_ = "instance" + std::to_string(placed.uid_);
    stage_.placed(placed);
    placed.enter_first_frame();
  }
}

std::shared_ptr<const Shape> DisplayObject::morph_shape() {
  auto* morph = character_ != nullptr ? std::get_if<MorphShape>(character_) : nullptr;
  if (morph == nullptr) return nullptr;
  if (!morph_ || morph_ratio_ != ratio_) {
    morph_ = std::make_shared<const Shape>(morph_at(*morph, ratio_));
    morph_ratio_ = ratio_;
  }
  return morph_;
}

void DisplayObject::remove_at(uint16_t depth) {
  auto it = children_.find(depth);
  if (it == children_.end()) return;
  stage_.retire(std::move(it->second));
  children_.erase(it);
}

}  // namespace platform::swf::detail
