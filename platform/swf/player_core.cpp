#include "platform/swf/player_core.hpp"

#include <algorithm>
#include <cmath>

namespace platform::swf::detail {
namespace {

// After a long pause the player catches up by at most this many frames.
constexpr int kMaxCatchUpFrames = 10;

avm1::Limits limits_for(const PlayerBuilder::Settings& settings) {
  avm1::Limits limits;
  limits.max_duration = std::chrono::duration_cast<std::chrono::milliseconds>(settings.max_execution_duration);
  return limits;
}

std::shared_ptr<const avm1::DateClock> clock_or_system(std::shared_ptr<const avm1::DateClock> clock) {
  return clock ? std::move(clock) : avm1::system_date_clock();
}

class FrameScene final : public Scene {
 public:
  FrameScene(const View& view, const std::vector<DrawItem>& items, const std::vector<PixelRect>& damage, bool full,
             const Backdrop* backdrop)
      : view_(view), items_(items), damage_(damage), full_(full), backdrop_(backdrop) {}
  uint32_t width() const override { return view_.width; }
  uint32_t height() const override { return view_.height; }
  bool full() const override { return full_; }
  std::span<const PixelRect> damage() const override { return damage_; }
  void rasterise(std::span<uint8_t> image, uint32_t stride, PixelRect area) const override {
    detail::rasterise(view_, items_, image, stride, area, backdrop_);
  }

 private:
  const View& view_;
  const std::vector<DrawItem>& items_;
  const std::vector<PixelRect>& damage_;
  bool full_;
  const Backdrop* backdrop_;
};

}  // namespace

PlayerCore::PlayerCore(PlayerParts parts)
    : parts_(std::move(parts)),
      vm_(parts_.movie.version(), clock_or_system(parts_.date_clock), limits_for(parts_.settings)) {
  root_ = std::make_unique<DisplayObject>(*this, nullptr, 0, nullptr, 0);
  root_->set_timeline(&movie().timeline);
  if (!parts_.settings.autoplay) root_->stop();
  set_viewport(parts_.settings.viewport);
}

PlayerCore::~PlayerCore() {
  // Clips go before the script machine that keeps their variables.
  root_.reset();
  retired_.clear();
}

double PlayerCore::frame_interval_ms() const {
  double rate = parts_.settings.frame_rate.value_or(parts_.movie.frame_rate());
  if (!(rate >= 0.01)) rate = 0.01;
  if (rate > 1000) rate = 1000;
  return 1000.0 / rate;
}

void PlayerCore::advance(double ms) {
  if (!(ms >= 0) || !std::isfinite(ms)) ms = 0;
  total_advanced_ms_ += ms;
  if (!started_) {
    started_ = true;
    for (const auto& [name, value] : parts_.movie.parameters()) {
      vm_.set_variable(*root_, *root_, name, avm1::Value::string(value));
    }
    run_frame();
  } else {
    accumulator_ms_ += ms;
  }
  double interval = frame_interval_ms();
  int ran = 0;
  while (accumulator_ms_ >= interval) {
    accumulator_ms_ -= interval;
    run_frame();
    if (++ran >= kMaxCatchUpFrames) {
      accumulator_ms_ = std::fmod(accumulator_ms_, interval);
      break;
    }
  }
  refresh();
}

std::chrono::nanoseconds PlayerCore::time_til_next_frame() const {
  if (!started_) return std::chrono::nanoseconds(0);
  double left = std::max(0.0, frame_interval_ms() - accumulator_ms_);
  return std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(left * 1e6)));
}

void PlayerCore::run_frame() {
  root_->advance_timeline();
  root_->queue_enter_frame();
  run_queue();
  retired_.clear();
}

void PlayerCore::run_queue() {
  // Scripts may queue more (a goto runs the target frame's actions); they run in this frame.
  for (size_t i = 0; i < queue_.size(); ++i) {
    Queued q = queue_[i];
    auto result = vm_.run(*q.actions, *root_, *q.target);
    if (!result) last_script_error_ = result.error().message;
    if (i > 100000) break;  // a script that keeps queueing frames does not hold the player
  }
  queue_.clear();
}

void PlayerCore::queue_actions(DisplayObject& target, const std::vector<uint8_t>& actions) {
  if (!actions.empty()) queue_.push_back(Queued{&target, &actions});
}

void PlayerCore::set_movie_background(Rgba color) {
  Color c{color.r, color.g, color.b, 255};
  if (c == movie_background_) return;
  movie_background_ = c;
  if (!host_background_) {
    full_ = true;
    update_view();
  }
}

void PlayerCore::retire(std::unique_ptr<DisplayObject> object) { retired_.push_back(std::move(object)); }

void PlayerCore::placed(DisplayObject& object) {
  auto* field = object.character() ? std::get_if<EditText>(object.character()) : nullptr;
  if (field == nullptr || field->variable.empty() || object.parent_object() == nullptr) return;
  // A text field bound to a variable that is not set yet sets it to the field's own text.
  DisplayObject& scope = *object.parent_object();
  if (vm_.get_variable(*root_, scope, field->variable).is_undefined()) {
    vm_.set_variable(*root_, scope, field->variable, avm1::Value::string(field->initial_text));
  }
}

std::shared_ptr<const TextLayout> PlayerCore::field_layout(DisplayObject& object) {
  FieldState& field = *object.field();
  const std::string variable = field.variable();
  if (!variable.empty() && object.parent_object() != nullptr) {
    avm1::Value value = vm_.get_variable(*root_, *object.parent_object(), variable);
    if (!value.is_undefined()) field.show_variable(vm_.to_string(value));
  }
  return field.layout();
}

namespace {

// Sprites and buttons hold other objects and draw nothing of their own.
bool is_container(const Character& c) { return std::holds_alternative<Sprite>(c) || std::holds_alternative<Button>(c); }

PixelRect unite_bounds(const PixelRect& a, const PixelRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

void PlayerCore::mask_shapes(DisplayObject& object, const Matrix& matrix, std::vector<MaskShape>& out) {
  if (object.character() != nullptr && !is_container(*object.character())) {
    out.push_back(MaskShape{object.character(), matrix});
  }
  if (Drawing* drawing = object.drawing(); drawing != nullptr && !drawing->empty()) {
    std::shared_ptr<const Character> shape = drawing->shape();
    out.push_back(MaskShape{shape.get(), matrix, shape});
  }
  for (const auto& [depth, child] : object.children()) mask_shapes(*child, matrix * child->matrix(), out);
}

void PlayerCore::collect(DisplayObject& clip, const Matrix& matrix, const ColorTransform& cx,
                         const std::vector<MaskShape>& masks, std::vector<DrawItem>& out) {
  struct ActiveMask {
    uint16_t until;
    std::vector<MaskShape> shapes;
  };
  std::vector<ActiveMask> active;
  if (Drawing* drawing = clip.drawing(); drawing != nullptr && !drawing->empty()) {
    // What scripts drew into a clip lies below its children.
    std::shared_ptr<const Character> shape = drawing->shape();
    DrawItem item{.uid = clip.uid(), .character = shape.get(), .owned = shape, .movie = &movie(), .matrix = matrix,
                  .color_transform = cx, .masks = masks};
    item.bounds = item_bounds(view_, drawing->bounds(), matrix, 2);
    out.push_back(std::move(item));
  }
  for (const auto& [depth, child_ptr] : clip.children()) {
    DisplayObject& child = *child_ptr;
    std::erase_if(active, [&](const ActiveMask& m) { return m.until < depth; });
    Matrix m = matrix * child.matrix();
    if (child.clip_depth()) {
      ActiveMask mask{*child.clip_depth(), {}};
      mask_shapes(child, m, mask.shapes);
      active.push_back(std::move(mask));
      continue;
    }
    if (!child.visible()) continue;
    const Character* ch = child.character();
    if (ch == nullptr || std::holds_alternative<Font>(*ch)) continue;
    ColorTransform c = cx * child.color_transform();
    std::vector<MaskShape> item_masks = masks;
    for (const ActiveMask& a : active) item_masks.insert(item_masks.end(), a.shapes.begin(), a.shapes.end());
    if (!child.filters().empty()) {
      // Drawn as one picture and filtered: the items inside carry only the masks inside it.
      DrawItem group{.uid = child.uid(), .movie = &movie(), .masks = std::move(item_masks), .filters = child.filters()};
      if (is_container(*ch)) {
        collect(child, m, c, {}, group.group);
      } else {
        add_item(child, m, c, {}, group.group);
      }
      for (const DrawItem& inner : group.group) group.bounds = unite_bounds(group.bounds, inner.bounds);
      if (!group.bounds.empty()) {
        double scale = std::hypot(view_.stage_to_pixels.a, view_.stage_to_pixels.b) * 20;
        int32_t reach = static_cast<int32_t>(std::ceil(filter_reach(group.filters) * scale));
        PixelRect grown{group.bounds.x - reach, group.bounds.y - reach, group.bounds.width + 2 * reach,
                        group.bounds.height + 2 * reach};
        group.bounds = clip_to_view(grown);
      }
      out.push_back(std::move(group));
      continue;
    }
    if (is_container(*ch)) {
      collect(child, m, c, item_masks, out);
      continue;
    }
    add_item(child, m, c, std::move(item_masks), out);
  }
}

PixelRect PlayerCore::clip_to_view(const PixelRect& r) const {
  int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  int32_t x1 = std::min<int64_t>(int64_t{r.x} + r.width, view_.width);
  int32_t y1 = std::min<int64_t>(int64_t{r.y} + r.height, view_.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

void PlayerCore::add_item(DisplayObject& object, const Matrix& m, const ColorTransform& c,
                          std::vector<MaskShape> masks, std::vector<DrawItem>& out) {
  const Character* ch = object.character();
  DrawItem item{.uid = object.uid(),
                .character = ch,
                .movie = &movie(),
                .matrix = m,
                .color_transform = c,
                .text = object.field() != nullptr ? field_layout(object) : nullptr,
                .masks = std::move(masks)};
  Rectangle local = item.text ? item.text->bounds : character_bounds(*ch);
  if (std::holds_alternative<MorphShape>(*ch)) {
    item.ratio = object.ratio();
    item.shape = object.morph_shape();
    local = item.shape->bounds;
  }
  item.bounds = item_bounds(view_, local, m, 2);
  out.push_back(std::move(item));
}

void PlayerCore::refresh() {
  items_.clear();
  collect(*root_, Matrix{}, ColorTransform{}, {}, items_);
  StageDiff diff = diff_items(drawn_items_, items_);
  damage_ = std::move(diff.areas);
  if (diff.reorder) full_ = true;
  unchanged_ = diff.unchanged;
}

bool PlayerCore::needs_render() const { return full_ || !damage_.empty(); }

void PlayerCore::render() {
  // A frame that draws a few areas over what stays starts them from the backdrop; a whole new
  // stage has nothing to start from.
  if (!full_ && !damage_.empty()) backdrop_.prepare(view_, items_, unchanged_);
  FrameScene scene(view_, items_, damage_, full_, full_ || damage_.empty() ? nullptr : &backdrop_);
  parts_.renderer->render(scene);
  drawn_items_ = items_;
  damage_.clear();
  full_ = false;
  ++frames_rendered_;
}

void PlayerCore::update_view() {
  const auto& s = parts_.settings;
  view_ = make_view(movie().stage, viewport_, s.scale_mode, s.align, s.letterbox, background_color(), s.quality);
}

void PlayerCore::set_viewport(ViewportDimensions dimensions) {
  dimensions.width = std::max<uint32_t>(dimensions.width, 1);
  dimensions.height = std::max<uint32_t>(dimensions.height, 1);
  if (dimensions == viewport_ && started_) return;
  viewport_ = dimensions;
  (void)parts_.renderer->set_viewport(dimensions.width, dimensions.height);
  update_view();
  full_ = true;
  if (started_) refresh();
}

void PlayerCore::set_background_color(std::optional<Color> color) {
  if (color == host_background_) return;
  Color before = background_color();
  host_background_ = color;
  if (background_color() != before) {
    full_ = true;
    update_view();
  }
}

Color PlayerCore::background_color() const { return host_background_.value_or(movie_background_); }

std::optional<std::string> PlayerCore::variable(std::string_view path) {
  avm1::Value value = vm_.get_variable(*root_, *root_, path);
  if (value.is_undefined()) return std::nullopt;
  return vm_.to_string(value);
}

}  // namespace platform::swf::detail
