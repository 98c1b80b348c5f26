#pragma once
// The three time sources of the engine, read through one seam that tests can replace:
// the monotonic clock (pacing, deadlines, durations), the wall clock (the tick phase) and the
// local time of day (what the hands show). The local date and time (log lines) derive from the
// wall clock unless a source says otherwise.

#include <chrono>
#include <cstdint>

namespace tessavane_core::time {

// A moment in local time, to the millisecond.
struct LocalDateTime {
  int year = 1970;
  int month = 1;   // 1-12
  int day = 1;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-60 (a leap second)
  int millisecond = 0;  // 0-999, truncated
  bool operator==(const LocalDateTime&) const = default;
};

// The local date and time of a wall-clock instant, in the process's time zone.
LocalDateTime local_date_time_at(int64_t wall_clock_ms);

using Instant = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

class Source {
 public:
  virtual ~Source() = default;
  virtual Instant now() const = 0;
  // Milliseconds since the Unix epoch; negative before it.
  virtual int64_t wall_clock_ms() const = 0;
  // Seconds since local midnight, 0-86399.
  virtual uint32_t local_seconds_of_day() const = 0;
  // The local date and time now; by default that of wall_clock_ms().
  virtual LocalDateTime local_date_time() const { return local_date_time_at(wall_clock_ms()); }
  // Local time minus UTC, in minutes, at the instant `utc_ms` (ms since the Unix epoch). What
  // the SWF clock's scripts need, with the wall clock, to tell the local time; UTC unless a
  // source says otherwise.
  virtual int32_t local_offset_minutes(int64_t utc_ms) const {
    (void)utc_ms;
    return 0;
  }
};

Instant now();
int64_t wall_clock_ms();
uint32_t local_seconds_of_day();
LocalDateTime local_date_time();
int32_t local_offset_minutes(int64_t utc_ms);

// Replaces the system's sources until reset with nullptr. For tests; the source must outlive
// its use.
void set_source(const Source* source);

}  // namespace tessavane_core::time
