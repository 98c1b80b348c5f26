#include "platform/swf/player_core.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "platform/log/log.hpp"

namespace platform::swf::detail {
namespace {

constexpr std::string_view kTarget = "platform::swf::player_core";

// After a long pause the player catches up by at most this many frames.
constexpr int kMaxCatchUpFrames = 10;

// The player's clock is the sum of the host's steps, a frame's due time a product: the two are
// compared to the nanosecond (the host's own resolution), so that a last-bit difference between
// them never holds a frame back a whole step.
int64_t whole_ns(double ms) { return std::llround(std::min(ms * 1e6, 9e18)); }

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

// Log texts keep at most this many bytes of a script's own text (an error's message, a clip's name).
constexpr size_t kMaxLoggedText = 200;
// Distinct script errors logged per movie; a movie that makes a new one every frame stops there.
constexpr size_t kMaxLoggedErrors = 100;
// Scripts are switched off once runs have hit a limit in this many steps (frames, rounds of timers),
// or this many times in one step.
constexpr uint32_t kStepsAtLimit = 3;

// At most `max` bytes of `text`, cut at a character boundary and marked as cut.
std::string shortened(std::string_view text, size_t max = kMaxLoggedText) {
  if (text.size() <= max) return std::string(text);
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

std::string_view limit_name(avm1::RunLimit limit) {
  switch (limit) {
    case avm1::RunLimit::Instructions: return "instruction";
    case avm1::RunLimit::Time: return "time";
    case avm1::RunLimit::Recursion: return "recursion";
    case avm1::RunLimit::Heap: return "heap";
    case avm1::RunLimit::None: break;
  }
  return "script";
}

}  // namespace

template <class Work>
void PlayerCore::guarded(Work&& work) {
  begin_step();
  try {
    work();
  } catch (const std::bad_alloc&) {
    // Memory ran out part way through the frame: what the scripts were doing is abandoned with
    // them, and the display list stands as the frame left it.
    platform::log::warn(kTarget,
                        "The movie's scripts ran out of memory; its scripts, timers and event handlers are switched "
                        "off, and its timeline plays on");
    switch_off_scripts();
    retired_.clear();
    released_.clear();
  }
}

template <class Run>
void PlayerCore::run_as3(const Origin& origin, Run&& run) {
  if (scripts_on()) note(run(), origin);
}

PlayerCore::PlayerCore(PlayerParts parts)
    : parts_(std::move(parts)),
      budget_(kMovieMemoryBudget - std::min(kMovieMemoryBudget, parts_.movie.data()->loaded_bytes)),
      vm_(parts_.movie.version(), clock_or_system(parts_.date_clock), limits_for(parts_.settings)) {
  if (movie().actionscript3) {
    avm2::Limits limits;
    limits.max_duration = std::chrono::duration_cast<std::chrono::milliseconds>(parts_.settings.max_execution_duration);
    vm2_ = std::make_unique<avm2::Vm>(clock_or_system(parts_.date_clock), limits);
    vm2_->set_display_host(this);
  }
  root_ = std::make_unique<DisplayObject>(*this, nullptr, 0, nullptr, 0);
  root_->set_timeline(&movie().timeline);
  execution_.add(*root_);
  const Rectangle& size = movie().stage;
  vm_.set_stage_size((static_cast<double>(size.x_max) - size.x_min) / 20, (static_cast<double>(size.y_max) - size.y_min) / 20);
  if (!parts_.settings.autoplay) root_->stop();
  set_viewport(parts_.settings.viewport);
}

PlayerCore::~PlayerCore() {
  // Clips go before the script machine that keeps their variables; no script runs any more.
  root_.reset();
  retired_.clear();
  detached_.clear();
  released_.clear();
  queue_.clear();
}

double PlayerCore::frames_per_second() const {
  double rate = parts_.settings.frame_rate.value_or(parts_.movie.frame_rate());
  if (!(rate >= 0.01)) rate = 0.01;
  if (rate > 1000) rate = 1000;
  return rate;
}

// Frame n is due at n frame intervals after the first, worked out from its number rather than
// summed interval by interval, so that no rounding error builds up however long the movie plays.
double PlayerCore::frame_due_ms(uint64_t frame) const {
  return static_cast<double>(frame) * 1000.0 / frames_per_second();
}

void PlayerCore::advance(double ms) {
  if (!(ms >= 0) || !std::isfinite(ms)) ms = 0;
  total_advanced_ms_ += ms;
  bool changed = false;
  if (!started_) {
    // The first call shows the first frame, at time 0; the time it is given does not count.
    started_ = true;
    if (vm2_) as3_placed_.push_back(root_.get());  // the document class, after what its first frame places
    for (const auto& [name, value] : parts_.movie.parameters()) {
      vm_.set_variable(*root_, *root_, name, avm1::Value::string(value));
    }
    vm_.set_time(clock_ms_);
    guarded([this] { run_frame(); });
    next_frame_ = 1;
    refresh();
    return;
  }
  const double end = clock_ms_ + ms;
  // After a long pause the player catches up by at most kMaxCatchUpFrames frames; the time before
  // them is skipped, and timers that fell due in it run once.
  if (whole_ns(end) >= whole_ns(frame_due_ms(next_frame_))) {
    const double behind =
        std::floor((end - frame_due_ms(next_frame_)) * frames_per_second() / 1000.0) + 1 - kMaxCatchUpFrames;
    if (behind > 0) {
      next_frame_ += static_cast<uint64_t>(std::min(behind, 1e15));
      clock_ms_ = std::clamp(frame_due_ms(next_frame_ - 1), clock_ms_, end);
    }
  }
  // Frames and timers in the order they fall due; a timer due with a frame runs after it.
  for (;;) {
    const double next = frame_due_ms(next_frame_);
    std::optional<double> timer = next_timer_due();
    if (whole_ns(next) <= whole_ns(end) && !(timer && *timer < next)) {
      clock_ms_ = std::clamp(next, clock_ms_, end);
      ++next_frame_;
      vm_.set_time(clock_ms_);
      guarded([this] { run_frame(); });
      changed = true;
    } else if (timer && *timer <= end) {
      clock_ms_ = std::max(clock_ms_, *timer);
      vm_.set_time(clock_ms_);
      guarded([this] { run_timers(); });
      // What timers change shows with the next frame, unless a script asks for it now.
      if (vm_.take_update_request()) changed = true;
    } else {
      break;
    }
  }
  clock_ms_ = end;
  vm_.set_time(clock_ms_);
  if (changed) refresh();
}

std::chrono::nanoseconds PlayerCore::time_til_next_frame() const {
  if (!started_) return std::chrono::nanoseconds(0);
  double next = frame_due_ms(next_frame_);
  if (std::optional<double> timer = next_timer_due(); timer && *timer < next) {
    return std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(std::max(0.0, *timer - clock_ms_) * 1e6)));
  }
  return std::chrono::nanoseconds(std::max<int64_t>(0, whole_ns(next) - whole_ns(clock_ms_)));
}

void PlayerCore::run_frame() {
  if (vm2_) {
    run_frame_as3();
    return;
  }
  // Each clip in turn, the newest first: its enterFrame handlers are queued, then its timeline moves
  // on, queueing the frame's actions and the load and unload events of what it places and removes.
  // Clips placed meanwhile wait for the next frame; removed ones are skipped.
  for (DisplayObject* clip = execution_.first(); clip != nullptr; clip = ExecutionList::next(*clip)) {
    if (clip->removed()) continue;
    queue_event(*clip, ClipEvent::EnterFrame);
    clip->advance_frame();
  }
  run_queue();
  retired_.clear();
}

void PlayerCore::run_frame_as3() {
  run_as3({"an enterFrame listener"}, [&] { return vm2_->broadcast("enterFrame"); });
  for (DisplayObject* clip = execution_.first(); clip != nullptr; clip = ExecutionList::next(*clip)) {
    if (!clip->removed()) clip->advance_frame();
  }
  load_abc();
  construct_placed();
  run_as3({"a frameConstructed listener"}, [&] { return vm2_->broadcast("frameConstructed"); });
  run_frame_scripts();
  run_as3({"a timer"}, [&] { return vm2_->run_timers(); });
  construct_placed();
  run_frame_scripts();
  run_as3({"an exitFrame listener"}, [&] { return vm2_->broadcast("exitFrame"); });
  // What the last scripts placed or moved to is ready for the next frame.
  construct_placed();
  run_frame_scripts();
  retired_.clear();
  released_.clear();
}

void PlayerCore::load_abc() {
  const auto& blocks = movie().abc_blocks;
  const int32_t reached = root_->current_frame();
  while (scripts_on() && abc_loaded_ < blocks.size() && blocks[abc_loaded_].frame <= reached) {
    const AbcBlock& block = blocks[abc_loaded_++];
    std::span<const uint8_t> code = block.tag_body;
    if (block.with_header) {
      // DoABC: 32 bits of flags and a name before the code.
      size_t end = 4;
      while (end < code.size() && code[end] != 0) ++end;
      if (end >= code.size()) {
        script_failed({"the code of frame", nullptr, block.frame + 1}, "A DoABC tag is truncated", avm1::RunLimit::None);
        continue;
      }
      code = code.subspan(end + 1);
    }
    note(vm2_->load(code), {"the code of frame", nullptr, block.frame + 1});
  }
}

void PlayerCore::construct_placed() {
  if (!scripts_on()) {
    // Nothing is constructed or told any more; the timeline goes on placing and removing.
    as3_placed_.clear();
    as3_removed_.clear();
    return;
  }
  std::vector<DisplayObject*> removed = std::move(as3_removed_);
  as3_removed_.clear();
  for (DisplayObject* object : removed) {
    run_as3({"a removed listener", object}, [&] { return vm2_->dispatch_removed(*object); });
  }
  // Children before the clips that hold them: the timeline places a clip before what it holds.
  for (size_t round = 0; round < 16 && !as3_placed_.empty() && scripts_on(); ++round) {
    std::vector<DisplayObject*> placed = std::move(as3_placed_);
    as3_placed_.clear();
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      DisplayObject& clip = **it;
      if (clip.removed() || avm2::Vm::has_script_object(clip)) continue;
      if (std::string name = clip.class_name(); !name.empty()) {
        run_as3({"the constructor", &clip}, [&] { return vm2_->construct_on(clip, name); });
      }
    }
    std::vector<DisplayObject*> parents;
    for (DisplayObject* clip : placed) {
      DisplayObject* parent = clip->parent_object();
      if (parent != nullptr && avm2::Vm::has_script_object(*parent) &&
          std::find(parents.begin(), parents.end(), parent) == parents.end()) {
        parents.push_back(parent);
      }
    }
    for (DisplayObject* parent : parents) {
      run_as3({"the instance slots", parent}, [&] { return vm2_->fill_child_slots(*parent); });
    }
    for (DisplayObject* clip : placed) {
      // Only script objects listen; most of what the timeline places has none.
      if (clip->removed() || !avm2::Vm::has_script_object(*clip) || !clip->on_stage()) continue;
      run_as3({"an added listener", clip}, [&] { return vm2_->dispatch(*clip, "added"); });
      run_as3({"an addedToStage listener", clip}, [&] { return vm2_->dispatch(*clip, "addedToStage"); });
    }
  }
}

void PlayerCore::run_frame_scripts() {
  // A clip's script for a frame runs once each time the clip comes to that frame.
  for (int round = 0; round < 16 && scripts_on(); ++round) {
    std::vector<DisplayObject*> due;
    for (DisplayObject* clip = execution_.first(); clip != nullptr; clip = ExecutionList::next(*clip)) {
      if (!clip->removed() && clip->current_frame() >= 0 && clip->current_frame() != clip->frame_script_ran() &&
          avm2::Vm::has_script_object(*clip)) {
        due.push_back(clip);
      }
    }
    if (due.empty()) return;
    // The main timeline's first, as players run them, then the others from the oldest.
    std::reverse(due.begin(), due.end());
    for (DisplayObject* clip : due) {
      if (clip->removed()) continue;
      int32_t frame = clip->current_frame();
      clip->set_frame_script_ran(frame);
      run_as3({"frame", clip, frame + 1}, [&] { return vm2_->run_frame_script(*clip, static_cast<uint32_t>(frame)); });
    }
    construct_placed();
  }
}


std::optional<double> PlayerCore::next_timer_due() const {
  if (!scripts_on()) return std::nullopt;
  return vm_.next_timer_due();
}

std::string PlayerCore::describe(const Origin& origin) const {
  std::string text(origin.what);
  if (origin.number >= 0) text += " " + std::to_string(origin.number);
  if (origin.clip == nullptr) return text;
  // The clip's path as scripts write it, from the main timeline down; a deep one keeps its last names.
  constexpr size_t kMaxNames = 16;
  std::vector<std::string> names;
  const DisplayObject* clip = origin.clip;
  for (; clip != nullptr && clip->parent_object() != nullptr && names.size() < kMaxNames; clip = clip->parent_object()) {
    names.push_back(shortened(clip->name(), 40));
  }
  std::string path = clip == root_.get() ? (vm2_ ? "root" : "_root") : "...";
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "." + *it;
  return text + " of " + path;
}

void PlayerCore::note(const std::expected<void, avm1::Error>& result, const Origin& origin) {
  if (!result) script_failed(origin, result.error().message, result.error().limit);
}

void PlayerCore::note(const std::expected<void, avm2::Error>& result, const Origin& origin) {
  if (!result) script_failed(origin, result.error().message, result.error().limit);
}

void PlayerCore::script_failed(const Origin& origin, const std::string& message, avm1::RunLimit limit) {
  last_script_error_ = message;
  if (logged_errors_.size() <= kMaxLoggedErrors) {
    std::string text = describe(origin) + ": " + shortened(message);
    if (logged_errors_.size() < kMaxLoggedErrors) {
      if (logged_errors_.insert(text).second) platform::log::warn(kTarget, "Script error in {}", text);
    } else if (!logged_errors_.contains(text)) {
      platform::log::warn(kTarget, "More than {} different script errors; no more are logged", kMaxLoggedErrors);
      logged_errors_.insert(std::string());  // one past the limit, which no error's text is: nothing more is logged
    }
  }
  if (limit == avm1::RunLimit::None || !scripts_on()) return;
  // A run that hits a limit now and then (a long computation at start-up) is let be; scripts that
  // keep hitting them would hold the player for as long as each run may last, frame after frame.
  if (!step_limit_) {
    step_limit_ = limit;
    ++steps_at_limit_;
  }
  ++runs_at_limit_in_step_;
  if (steps_at_limit_ >= kStepsAtLimit || runs_at_limit_in_step_ >= kStepsAtLimit) {
    platform::log::warn(kTarget,
                        "The movie's scripts keep reaching the {} limit; its scripts, timers and event handlers are "
                        "switched off, and its timeline plays on",
                        limit_name(limit));
    switch_off_scripts();
  }
}

void PlayerCore::begin_step() {
  step_limit_.reset();
  runs_at_limit_in_step_ = 0;
}

void PlayerCore::switch_off_scripts() {
  scripts_off_ = true;
  queue_.clear();
  early_.clear();
  as3_placed_.clear();
  as3_removed_.clear();
  vm_.clear_timers();
}

void PlayerCore::set_trace_sink(const std::function<void(std::string_view)>& sink) {
  vm_.set_trace_sink(sink);
  if (vm2_) vm2_->set_trace_sink(sink);
}

void PlayerCore::keep_detached(std::unique_ptr<DisplayObject> object) {
  const DisplayObject* key = object.get();
  detached_[key] = std::move(object);
}

std::unique_ptr<DisplayObject> PlayerCore::take_detached(DisplayObject& object) {
  auto it = detached_.find(&object);
  if (it == detached_.end()) return nullptr;
  std::unique_ptr<DisplayObject> owned = std::move(it->second);
  detached_.erase(it);
  return owned;
}

avm2::Node* PlayerCore::make_node(avm2::NodeKind kind, std::string_view class_name) {
  std::optional<uint16_t> symbol;
  if (!class_name.empty()) {
    for (const SymbolClass& link : movie().symbol_classes) {
      std::string_view name = link.class_name;
      if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
      if (link.character != 0 && name == class_name) symbol = link.character;
    }
  }
  auto object = DisplayObject::make_for_script(*this, *root_, kind, symbol);
  if (object == nullptr) return nullptr;
  DisplayObject* made = object.get();
  keep_detached(std::move(object));
  return made;
}

void PlayerCore::release(avm2::Node& node) {
  auto* object = dynamic_cast<DisplayObject*>(&node);
  auto it = detached_.find(object);
  if (it == detached_.end()) return;
  // Scripts may be part way through the frame: it goes when the frame ends.
  released_.push_back(std::move(it->second));
  detached_.erase(it);
}

double PlayerCore::stage_width() const {
  if (parts_.settings.scale_mode == ScaleMode::NoScale) return viewport_.width / std::max(viewport_.scale_factor, 0.01);
  return (movie().stage.x_max - static_cast<double>(movie().stage.x_min)) / 20;
}

double PlayerCore::stage_height() const {
  if (parts_.settings.scale_mode == ScaleMode::NoScale) return viewport_.height / std::max(viewport_.scale_factor, 0.01);
  return (movie().stage.y_max - static_cast<double>(movie().stage.y_min)) / 20;
}

std::string PlayerCore::scale_mode() const {
  switch (parts_.settings.scale_mode) {
    case ScaleMode::ShowAll: return "showAll";
    case ScaleMode::ExactFit: return "exactFit";
    case ScaleMode::NoBorder: return "noBorder";
    case ScaleMode::NoScale: return "noScale";
  }
  return "showAll";
}

std::string PlayerCore::stage_align() const {
  const StageAlign& a = parts_.settings.align;
  return std::string(a.top ? "T" : a.bottom ? "B" : "") + (a.left ? "L" : a.right ? "R" : "");
}

void PlayerCore::set_scale_mode(std::string_view mode) {
  if (parts_.settings.forced_scale_mode) return;
  ScaleMode m = parts_.settings.scale_mode;
  if (mode == "showAll") m = ScaleMode::ShowAll;
  else if (mode == "exactFit") m = ScaleMode::ExactFit;
  else if (mode == "noBorder") m = ScaleMode::NoBorder;
  else if (mode == "noScale") m = ScaleMode::NoScale;
  if (m == parts_.settings.scale_mode) return;
  parts_.settings.scale_mode = m;
  update_view();
  full_ = true;
}

void PlayerCore::set_stage_align(std::string_view align) {
  if (parts_.settings.forced_align) return;
  StageAlign a;
  for (char c : align) {
    switch (c) {
      case 'T': case 't': a.top = true; break;
      case 'B': case 'b': a.bottom = true; break;
      case 'L': case 'l': a.left = true; break;
      case 'R': case 'r': a.right = true; break;
      default: break;
    }
  }
  if (a == parts_.settings.align) return;
  parts_.settings.align = a;
  update_view();
  full_ = true;
}
double PlayerCore::frame_rate() const { return parts_.settings.frame_rate.value_or(parts_.movie.frame_rate()); }

void PlayerCore::run_timers() {
  vm_.run_due_timers(*root_, [this](const avm1::Error& error) { script_failed({"a timer"}, error.message, error.limit); });
  run_queue();  // what the timers' scripts queued (a goto's frame actions, unload events)
}

void PlayerCore::run_queue() {
  // Switching the scripts off empties both lists.
  for (size_t i = 0; i < early_.size(); ++i) {
    Early e = early_[i];
    if (e.init == nullptr) {
      construct(*e.target);
    } else {
      note(vm_.run(e.init->actions, *root_, *e.target), {"the init actions of sprite", nullptr, e.init->sprite});
    }
  }
  early_.clear();
  // Scripts may queue more (a goto runs the target frame's actions); they run in this frame.
  for (size_t i = 0; i < queue_.size(); ++i) {
    Queued q = queue_[i];
    if (q.target->removed() && !q.unload) continue;
    auto result = q.actions != nullptr ? vm_.run(*q.actions, *root_, *q.target)
                                       : vm_.call_handler(*root_, *q.target, q.handler);
    note(result, q.origin);
    if (i > 100000) break;  // a script that keeps queueing frames does not hold the player
  }
  queue_.clear();
}

void PlayerCore::queue_event(DisplayObject& clip, ClipEvent event) {
  struct Kind {
    uint32_t flag;
    const char* handler;
    const char* clip_event;
  };
  static constexpr Kind kinds[] = {{clip_event::kLoad, "onLoad", "onClipEvent(load)"},
                                   {clip_event::kEnterFrame, "onEnterFrame", "onClipEvent(enterFrame)"},
                                   {clip_event::kUnload, "onUnload", "onClipEvent(unload)"}};
  if (!scripts_on()) return;
  const Kind& kind = kinds[static_cast<size_t>(event)];
  const bool unload = event == ClipEvent::Unload;
  for (const ClipAction& action : clip.clip_actions()) {
    if ((action.events & kind.flag) && !action.actions.empty()) {
      queue_.push_back(Queued{&clip, &action.actions, nullptr, unload, {kind.clip_event, &clip}});
    }
  }
  queue_.push_back(Queued{&clip, nullptr, kind.handler, unload, {kind.handler, &clip}});
}

void PlayerCore::queue_unload(DisplayObject& object) {
  // The children's unload events come first, as players run them.
  for (const auto& [depth, child] : object.children()) queue_unload(*child);
  if (object.timeline() != nullptr) queue_event(object, ClipEvent::Unload);
}


void PlayerCore::queue_actions(DisplayObject& target, const std::vector<uint8_t>& actions) {
  if (vm2_ || !scripts_on()) return;  // an ActionScript 3 movie runs no ActionScript 1 actions
  if (!actions.empty()) queue_.push_back(Queued{&target, &actions, nullptr, false, {"frame", &target, target.current_frame() + 1}});
}

void PlayerCore::queue_init_actions(DisplayObject& target, const InitAction& init) {
  if (vm2_ || !scripts_on()) return;
  if (!inits_run_.insert(&init).second) return;
  if (!vm_.running()) {
    early_.push_back(Early{&target, &init});
    return;
  }
  // A script's goto reached the frame: its classes are there when the goto returns.
  note(vm_.run(init.actions, *root_, target), {"the init actions of sprite", nullptr, init.sprite});
}

void PlayerCore::construct(DisplayObject& clip) {
  const std::string* name = movie().export_name(clip.character_id());
  if (name == nullptr || !scripts_on()) return;
  note(vm_.construct_clip(*root_, clip, *name), {"the constructor", &clip});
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

void PlayerCore::retire(std::unique_ptr<DisplayObject> object) {
  object->mark_removed();
  if (vm2_) {
    // The object and those below it hear removedFromStage once the timeline has moved on.
    if (object->parent_object() != nullptr && object->parent_object()->on_stage()) as3_removed_.push_back(object.get());
    retired_.push_back(std::move(object));
    return;
  }
  if (object->timeline() != nullptr && scripts_on()) {
    bool handled = vm_.has_handler(*object, "onUnload");
    for (const ClipAction& action : object->clip_actions()) handled = handled || (action.events & clip_event::kUnload);
    object->set_lingering(handled);
  }
  queue_unload(*object);
  retired_.push_back(std::move(object));
}

void PlayerCore::placed(DisplayObject& object) {
  if (vm2_) {
    if (object.timeline() != nullptr) execution_.add(object);
    if (!object.detached()) as3_placed_.push_back(&object);
    return;
  }
  if (object.timeline() != nullptr) {
    execution_.add(object);
    if (!scripts_on()) return;
    queue_event(object, ClipEvent::Load);
    // A script that made the clip finds it constructed; the timeline's clips are constructed
    // after the frame's init actions and before its other scripts.
    if (vm_.running()) construct(object);
    else early_.push_back(Early{&object, nullptr});
  }
  auto* field = object.character() ? std::get_if<EditText>(object.character()) : nullptr;
  if (field == nullptr || field->variable.empty() || object.parent_object() == nullptr || !scripts_on()) return;
  // A text field bound to a variable that is not set yet sets it to the field's own text.
  DisplayObject& scope = *object.parent_object();
  if (vm_.get_variable(*root_, scope, field->variable).is_undefined()) {
    vm_.set_variable(*root_, scope, field->variable, avm1::Value::string(field->initial_text));
  }
}

std::shared_ptr<const TextLayout> PlayerCore::field_layout(DisplayObject& object, const Matrix& to_stage) {
  FieldState& field = *object.field();
  const std::string variable = field.variable();
  // Reading a variable may call a getter; with the scripts off the field shows what it showed.
  if (!variable.empty() && object.parent_object() != nullptr && scripts_on()) {
    avm1::Value value = vm_.get_variable(*root_, *object.parent_object(), variable);
    if (!value.is_undefined()) field.show_variable(vm_.to_string(value));
  }
  return field.layout(device_text_squeeze(view_.stage_to_pixels * to_stage));
}

namespace {

// Sprites and buttons hold other objects and draw nothing of their own.
bool is_container(const Character& c) { return std::holds_alternative<Sprite>(c) || std::holds_alternative<Button>(c); }

}  // namespace

void PlayerCore::limit_reached(Limit limit) {
  auto bit = static_cast<uint8_t>(1u << static_cast<unsigned>(limit));
  if (limits_reached_ & bit) return;
  limits_reached_ |= bit;
  switch (limit) {
    case Limit::ClipNesting:
      platform::log::warn(kTarget, "Clips nest deeper than {} levels; the clips below are not placed",
                          kMaxClipNesting);
      break;
    case Limit::Memory:
      platform::log::warn(kTarget, "The movie has used its memory budget of {} MiB; it grows no further",
                          kMovieMemoryBudget >> 20);
      break;
    case Limit::StageMasks:
      platform::log::warn(kTarget, "More than {} mask shapes over the stage; the items past them are not drawn",
                          kMaxStageMaskShapes);
      break;
  }
}

bool PlayerCore::mask_shapes(DisplayObject& object, const Matrix& matrix, std::vector<MaskShape>& out,
                             size_t& left) {
  // Depth first, parents before their children, children in depth order.
  std::vector<std::pair<DisplayObject*, Matrix>> pending{{&object, matrix}};
  while (!pending.empty()) {
    auto [clip, m] = pending.back();
    pending.pop_back();
    size_t shapes = (clip->character() != nullptr && !is_container(*clip->character())) +
                    (clip->drawing() != nullptr && !clip->drawing()->empty());
    if (shapes > left) return false;
    left -= shapes;
    if (clip->character() != nullptr && !is_container(*clip->character())) {
      out.push_back(MaskShape{clip->character(), m});
    }
    if (Drawing* drawing = clip->drawing(); drawing != nullptr && !drawing->empty()) {
      std::shared_ptr<const Character> shape = drawing->shape();
      out.push_back(MaskShape{shape.get(), m, shape});
    }
    const auto& children = clip->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      pending.emplace_back(it->second.get(), m * it->second->matrix());
    }
  }
  return true;
}

void PlayerCore::collect(DisplayObject& clip, const Matrix& matrix, const ColorTransform& cx,
                         const std::vector<MaskShape>& masks, std::vector<DrawItem>& out, size_t& masks_left) {
  struct ActiveMask {
    uint16_t until;
    std::vector<MaskShape> shapes;
  };
  std::vector<ActiveMask> active;
  size_t active_shapes = 0;
  int32_t first_end = INT32_MAX;  // the lowest `until` of the active masks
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
    if (!active.empty() && first_end < depth) {
      std::erase_if(active, [&](const ActiveMask& m) { return m.until < depth; });
      active_shapes = 0;
      first_end = INT32_MAX;
      for (const ActiveMask& a : active) active_shapes += a.shapes.size(), first_end = std::min<int32_t>(first_end, a.until);
    }
    Matrix m = matrix * child.matrix();
    if (child.clip_depth()) {
      ActiveMask mask{*child.clip_depth(), {}};
      if (!mask_shapes(child, m, mask.shapes, masks_left)) limit_reached(Limit::StageMasks);
      active_shapes += mask.shapes.size();
      first_end = std::min<int32_t>(first_end, mask.until);
      active.push_back(std::move(mask));
      continue;
    }
    if (!child.visible()) continue;
    const Character* ch = child.character();
    if (ch == nullptr || std::holds_alternative<Font>(*ch)) continue;
    ColorTransform c = cx * child.color_transform();
    if (masks.size() + active_shapes > masks_left) {
      limit_reached(Limit::StageMasks);
      continue;
    }
    masks_left -= masks.size() + active_shapes;
    std::vector<MaskShape> item_masks = masks;
    for (const ActiveMask& a : active) item_masks.insert(item_masks.end(), a.shapes.begin(), a.shapes.end());
    if (!child.filters().empty()) {
      // Drawn as one picture and filtered: the items inside carry only the masks inside it.
      DrawItem group{.uid = child.uid(), .movie = &movie(), .masks = std::move(item_masks), .filters = child.filters()};
      if (is_container(*ch)) {
        collect(child, m, c, {}, group.group, masks_left);
      } else {
        add_item(child, m, c, {}, group.group);
      }
      for (const DrawItem& inner : group.group) group.bounds = unite(group.bounds, inner.bounds);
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
      collect(child, m, c, item_masks, out, masks_left);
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
                .text = object.field() != nullptr ? field_layout(object, m) : nullptr,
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
  size_t masks_left = kMaxStageMaskShapes;
  collect(*root_, Matrix{}, ColorTransform{}, {}, items_, masks_left);
  StageDiff diff = diff_items(drawn_items_, items_);
  damage_ = std::move(diff.areas);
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
  // Bars beside the stage only when it is shown whole: in the other modes the stage is the view.
  Letterbox letterbox = s.scale_mode == ScaleMode::ShowAll ? s.letterbox : Letterbox::Off;
  view_ = make_view(movie().stage, viewport_, s.scale_mode, s.align, letterbox, background_color(), s.quality);
}

void PlayerCore::set_viewport(ViewportDimensions dimensions) {
  dimensions.width = std::max<uint32_t>(dimensions.width, 1);
  dimensions.height = std::max<uint32_t>(dimensions.height, 1);
  if (dimensions == viewport_ && started_) return;
  viewport_ = dimensions;
  (void)parts_.renderer->set_viewport(dimensions.width, dimensions.height);
  update_view();
  full_ = true;
  if (!started_) return;
  // Unscaled, the stage is the view: its scripts hear that it changed size and may lay out again.
  if (vm2_ && parts_.settings.scale_mode == ScaleMode::NoScale) {
    guarded([this] {
      run_as3({"a resize listener"}, [&] { return vm2_->dispatch_stage("resize"); });
      construct_placed();
      run_frame_scripts();
    });
  }
  refresh();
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
