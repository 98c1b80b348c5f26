#pragma once
// A settable clock for tests: installed for the life of the object.

#include <chrono>

#include "time_source.hpp"

namespace tessavane_test {

class FakeTime final : public tessavane_core::time::Source {
 public:
  FakeTime() { tessavane_core::time::set_source(this); }
  ~FakeTime() override { tessavane_core::time::set_source(nullptr); }
  FakeTime(const FakeTime&) = delete;
  FakeTime& operator=(const FakeTime&) = delete;

  tessavane_core::time::Instant now() const override { return now_; }
  int64_t wall_clock_ms() const override { return wall_ms_; }
  uint32_t local_seconds_of_day() const override { return local_; }
  int32_t local_offset_minutes(int64_t) const override { return offset_minutes_; }

  // Moves the monotonic and the wall clock together.
  void advance(std::chrono::nanoseconds d) {
    now_ += d;
    sub_ms_ns_ += d.count();
    wall_ms_ += sub_ms_ns_ / 1'000'000;
    sub_ms_ns_ %= 1'000'000;
  }
  void set_wall_ms(int64_t ms) {
    wall_ms_ = ms;
    sub_ms_ns_ = 0;
  }
  void set_local(uint32_t seconds_of_day) { local_ = seconds_of_day; }
  void set_local_offset_minutes(int32_t minutes) { offset_minutes_ = minutes; }

 private:
  tessavane_core::time::Instant now_{std::chrono::hours(1000)};
  int64_t wall_ms_ = 1'700'000'000'000;
  int64_t sub_ms_ns_ = 0;  // wall-clock nanoseconds not yet a whole millisecond
  uint32_t local_ = 0;
  int32_t offset_minutes_ = 0;
};

}  // namespace tessavane_test
