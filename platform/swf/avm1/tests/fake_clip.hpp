#pragma once
// A small display list for the interpreter's tests and fuzz target: named clips with properties,
// a frame counter and a log of the frame actions they were given.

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
  explicit FakeClip(std::string name = "", FakeClip* parent = nullptr) : name_(std::move(name)), parent_(parent) {
    props_[Property::X] = Value::number(0);
    props_[Property::Y] = Value::number(0);
    props_[Property::XScale] = Value::number(100);
    props_[Property::YScale] = Value::number(100);
    props_[Property::Alpha] = Value::number(100);
    props_[Property::Visible] = Value::boolean(true);
    props_[Property::Rotation] = Value::number(0);
  }

  FakeClip& add(std::string name) {
    children_.push_back(std::make_unique<FakeClip>(std::move(name), this));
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
    if (p == Property::CurrentFrame) return Value::number(frame + 1);
    if (p == Property::TotalFrames || p == Property::FramesLoaded) return Value::number(total_frames);
    auto it = props_.find(p);
    return it != props_.end() ? it->second : Value{};
  }
  void set_property(Property p, const Value& v) override {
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
    frame = index < total_frames ? index : total_frames - 1;
    playing = and_play;
    log.push_back(fmt::format("goto {} {}", index, and_play ? "play" : "stop"));
  }
  bool goto_label(std::string_view label, bool and_play) override {
    log.push_back(fmt::format("label {} {}", label, and_play ? "play" : "stop"));
    return label == "start";
  }
  void next_frame() override { log.push_back("next"); }
  void previous_frame() override { log.push_back("previous"); }

  std::uint32_t frame = 0;
  std::uint32_t total_frames = 10;
  bool playing = true;
  std::vector<std::string> log;

 private:
  std::string name_;
  FakeClip* parent_;
  std::vector<std::unique_ptr<FakeClip>> children_;
  std::map<Property, Value> props_;
  ObjectRoot variables_;
};

// A clock that stands still unless a test moves it.
struct FixedClock final : DateClock {
  double now = 0;
  std::int32_t offset_minutes = 0;
  mutable double monotonic = 0;
  double step_per_read = 0;  // how far the monotonic clock moves each time it is read
  double now_ms() const override { return now; }
  std::int32_t local_offset_minutes(double) const override { return offset_minutes; }
  double monotonic_ms() const override {
    const double t = monotonic;
    monotonic += step_per_read;
    return t;
  }
};

}  // namespace avm1_test
