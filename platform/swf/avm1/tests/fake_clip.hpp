/*
 * Gives the interpreter's tests a Clip built from plain fields instead of a renderer. Each
 * FakeClip owns its children, looked up by name, answers property reads from a map seeded with
 * neutral values, and records what scripts ask of it. Play, stop and frame moves append lines to
 * log. Drawing commands go to drawn and widen box. Clips made by scripts become ordinary children,
 * so later path lookups find them. Removal moves a child into its parent's removed_ list instead
 * of destroying it. FixedClock supplies the time the VM reads, which only changes when a test sets
 * or steps it.
 */
#pragma once
// A small display list for the interpreter's tests and fuzz target: named clips with properties,
// a frame counter and a log of the frame actions they were given.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/swf/avm1/clip.hpp"
#include "platform/swf/avm1/date_clock.hpp"

namespace avm1_test {

using namespace platform::swf::avm1;

class FakeClip final : public Clip {
 public:
  // Seeds only these properties. Any other property reads as an empty Value until a script writes
  // it, because get_property returns Value{} for a missing key.
  explicit FakeClip(std::string name = "", FakeClip* parent = nullptr) : name_(std::move(name)), parent_(parent) {
    props_[Property::X] = Value::number(0);
    props_[Property::Y] = Value::number(0);
    props_[Property::XScale] = Value::number(100);
    props_[Property::YScale] = Value::number(100);
    props_[Property::Alpha] = Value::number(100);
    props_[Property::Visible] = Value::boolean(true);
    props_[Property::Rotation] = Value::number(0);
  }

  // Children are held by unique_ptr, so the returned reference stays valid as more children are
  // pushed. Duplicate names are allowed, and child_by_name then finds the earliest one.
  FakeClip& add(std::string name, std::int32_t depth = 0) {
    children_.push_back(std::make_unique<FakeClip>(std::move(name), this));
    children_.back()->depth_ = depth;
    return *children_.back();
  }

  Clip* parent() override { return parent_; }
  Clip* child_by_name(std::string_view name) override {
    for (auto& c : children_)
      if (c->name_ == name) return c.get();
    return nullptr;
  }
  std::string name() const override { return name_; }
  ObjectRoot& variables() override { return variables_; }
  Value get_property(Property p) override {
    // frame counts from 0 but CurrentFrame from 1, so frame 0 reads as 1.
    if (p == Property::CurrentFrame) return Value::number(frame + 1);
    // Both report total_frames, so every frame always counts as loaded.
    if (p == Property::TotalFrames || p == Property::FramesLoaded) return Value::number(total_frames);
    auto it = props_.find(p);
    return it != props_.end() ? it->second : Value{};
  }
  void set_property(Property p, const Value& v) override {
    // Keeps numeric rotation within -180..180: 190 becomes -170, and -200 (fmod keeps it at -200)
    // becomes 160. A non-number is stored unchanged.
    if (p == Property::Rotation && v.is_number()) {
      double r = std::fmod(v.as_number(), 360.0);
      if (r > 180) r -= 360;
      if (r < -180) r += 360;
      props_[p] = Value::number(r);
      return;
    }
    props_[p] = v;
  }
  void play() override {
    playing = true;
    log.push_back("play");
  }
  void stop() override {
    playing = false;
    log.push_back("stop");
  }
  void goto_frame(std::uint32_t index, bool and_play) override {
    // Clamps to the last frame: with 10 frames, index 12 lands on frame 9. The log still records
    // the requested index.
    frame = index < total_frames ? index : total_frames - 1;
    playing = and_play;
    log.push_back(fmt::format("goto {} {}", index, and_play ? "play" : "stop"));
  }
  bool goto_label(std::string_view label, bool and_play) override {
    log.push_back(fmt::format("label {} {}", label, and_play ? "play" : "stop"));
    // Only the label "start" counts as found, but every label is logged.
    return label == "start";
  }
  bool is_button() const override { return button; }
  void next_frame() override { log.push_back("next"); }
  void previous_frame() override { log.push_back("previous"); }

  // A small stand-in for the movie-clip API: clips are made (a few at most) and removed, drawings
  // are counted and grow the clip's box, colours are kept.
  Clip* create_empty_child(std::string_view name, std::int32_t depth) override {
    // Returns nullptr once 16 live children exist, and logs nothing in that case. Removed children
    // no longer count, since they have left children_.
    if (children_.size() >= 16) return nullptr;
    log.push_back(fmt::format("create {} {}", name, depth));
    return &add(std::string(name), depth);
  }
  Clip* attach_child(std::string_view symbol, std::string_view name, std::int32_t depth) override {
    // Only the symbol named "symbol" attaches, and it then acts exactly like an empty clip of that
    // name and depth.
    return symbol == "symbol" ? create_empty_child(name, depth) : nullptr;
  }
  Clip* duplicate(std::string_view name, std::int32_t depth) override {
    // Makes an empty sibling rather than a copy, and the root, having no parent, cannot be
    // duplicated.
    return parent_ != nullptr ? parent_->create_empty_child(name, depth) : nullptr;
  }
  bool remove() override {
    // The root and clips at negative depths refuse removal.
    if (parent_ == nullptr || depth_ < 0) return false;
    auto& siblings = parent_->children_;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
      if (it->get() == this) {
        // Removed clips stay alive until the test ends, as a player keeps them until the frame ends.
        parent_->removed_.push_back(std::move(*it));
        // Erasing right after the move drops the now-null slot, so child_by_name never
        // dereferences it.
        siblings.erase(it);
        return true;
      }
    }
    return false;
  }
  std::int32_t script_depth() const override { return depth_; }
  std::int32_t next_highest_depth() const override {
    std::int32_t next = 0;
    // One above the deepest child and never below 0: children at depths 3 and 6 give 7, and no
    // children give 0.
    for (const auto& c : children_) next = std::max(next, c->depth_ + 1);
    return next;
  }
  bool swap_depth(std::int32_t depth) override {
    // Only this clip's depth changes. A sibling already at that depth keeps it, so two clips can
    // share a depth.
    depth_ = depth;
    return true;
  }
  std::optional<ClipRect> bounds() override { return box; }
  bool covers(ClipPoint p) override {
    // Points on the edges count as inside, and a clip with no box covers nothing.
    return box && p.x >= box->x_min && p.x <= box->x_max && p.y >= box->y_min && p.y <= box->y_max;
  }
  ClipColor color() override { return color_; }
  void set_color(const ClipColor& c) override { color_ = c; }
  void draw(const DrawCommand& c) override {
    // Only the first 64 commands are kept, but every command still updates the box.
    if (drawn.size() < 64) drawn.push_back(c);
    if (c.kind == DrawCommand::Kind::Clear) box.reset();
    if (c.kind == DrawCommand::Kind::LineTo || c.kind == DrawCommand::Kind::CurveTo) {
      // Lines and curves widen the box by their end point only. The first one after a clear starts
      // a zero-size box. LineTo(10,5) then LineTo(2,8) gives x 2..10 and y 5..8.
      box = box ? ClipRect{std::min(box->x_min, c.x), std::min(box->y_min, c.y), std::max(box->x_max, c.x),
                           std::max(box->y_max, c.y)}
                : ClipRect{c.x, c.y, c.x, c.y};
    }
  }

  // Makes is_button report true, which the VM uses to treat this clip as a button.
  bool button = false;
  std::uint32_t frame = 0;
  std::uint32_t total_frames = 10;
  bool playing = true;
  std::vector<std::string> log;
  std::vector<DrawCommand> drawn;  // the first few
  std::optional<ClipRect> box;

 private:
  std::string name_;
  FakeClip* parent_;
  std::vector<std::unique_ptr<FakeClip>> children_;
  // Keeps removed children alive until this clip is destroyed.
  std::vector<std::unique_ptr<FakeClip>> removed_;
  std::int32_t depth_ = 0;
  ClipColor color_;
  std::map<Property, Value> props_;
  ObjectRoot variables_;
};

// A clock that stands still unless a test moves it.
struct FixedClock final : DateClock {
  double now = 0;
  std::int32_t offset_minutes = 0;
  // Mutable so that the const monotonic_ms can advance it.
  mutable double monotonic = 0;
  double step_per_read = 0;  // how far the monotonic clock moves each time it is read
  double now_ms() const override { return now; }
  // Ignores the time asked about, so every moment has the same offset.
  std::int32_t local_offset_minutes(double) const override { return offset_minutes; }
  // Returns the reading before stepping: with step_per_read 5, successive reads give 0, 5, 10.
  double monotonic_ms() const override {
    const double t = monotonic;
    monotonic += step_per_read;
    return t;
  }
};

}  // namespace avm1_test
