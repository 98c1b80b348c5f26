#pragma once
// A settable clock for tests: installed for the life of the object. The monotonic clock, the
// wall clock and the local time of day are set apart from each other; logging can be made to
// cost time. Readable from worker threads while the test thread sets it.

#include <chrono>
#include <mutex>

#include "platform/log/capture.hpp"
#include "time_source.hpp"

namespace tessavane_test {

class FakeTime final : public tessavane_core::time::Source {
 public:
  FakeTime() { tessavane_core::time::set_source(this); }
  ~FakeTime() override {
    if (charging_) platform::log::capture().set_on_record({});
    tessavane_core::time::set_source(nullptr);
  }
  FakeTime(const FakeTime&) = delete;
  FakeTime& operator=(const FakeTime&) = delete;

  tessavane_core::time::Instant now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  int64_t wall_clock_ms() const override {
    std::lock_guard lock(mutex_);
    return wall_ms_;
  }
  uint32_t local_seconds_of_day() const override {
    std::lock_guard lock(mutex_);
    return local_;
  }
  int32_t local_offset_minutes(int64_t) const override {
    std::lock_guard lock(mutex_);
    return offset_minutes_;
  }

  // Moves the monotonic and the wall clock together.
  void advance(std::chrono::nanoseconds d) {
    advance_monotonic(d);
    advance_wall(d);
  }
  // Moves the monotonic clock alone (the wall clock stands, as when it is set back meanwhile).
  void advance_monotonic(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  // Moves the wall clock alone (as when it is set forward, or drifts).
  void advance_wall(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    sub_ms_ns_ += d.count();
    wall_ms_ += sub_ms_ns_ / 1'000'000;
    sub_ms_ns_ %= 1'000'000;
  }
  void set_wall_ms(int64_t ms) {
    std::lock_guard lock(mutex_);
    wall_ms_ = ms;
    sub_ms_ns_ = 0;
  }
  void set_local(uint32_t seconds_of_day) {
    std::lock_guard lock(mutex_);
    local_ = seconds_of_day;
  }
  // Local time minus UTC, for the SWF clock's scripts, which tell the time from the wall clock.
  void set_local_offset_minutes(int32_t minutes) {
    std::lock_guard lock(mutex_);
    offset_minutes_ = minutes;
  }

  // Every record given to the capturing logger from now on moves both clocks by `d`.
  void charge_for_logging(std::chrono::nanoseconds d) {
    charging_ = true;
    platform::log::capture().set_on_record([this, d] { advance(d); });
  }

 private:
  mutable std::mutex mutex_;
  tessavane_core::time::Instant now_{std::chrono::hours(1000)};
  int64_t wall_ms_ = 1'700'000'000'000;
  int64_t sub_ms_ns_ = 0;  // wall-clock nanoseconds not yet a whole millisecond
  uint32_t local_ = 0;
  int32_t offset_minutes_ = 0;
  bool charging_ = false;
};

}  // namespace tessavane_test
