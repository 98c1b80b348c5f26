#pragma once
// The three time sources of the engine, read through one seam that tests can replace:
// the monotonic clock (pacing, deadlines, durations), the wall clock (the tick phase) and the
// local time of day (what the hands show).

#include <chrono>
#include <cstdint>

namespace tessavane_core::time {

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
int32_t local_offset_minutes(int64_t utc_ms);

// Replaces the system's sources until reset with nullptr. For tests; the source must outlive
// its use.
void set_source(const Source* source);

}  // namespace tessavane_core::time
