#pragma once

#include <cstdint>
#include <memory>

namespace platform::swf::avm1 {

// Where scripts get the time: `Date`, getTimer and the execution limit read it through this seam so
// that tests can fix the time of day.
struct DateClock {
  virtual ~DateClock() = default;
  virtual double now_ms() const = 0;                              // ms since the Unix epoch (UTC)
  virtual std::int32_t local_offset_minutes(double utc_ms) const = 0;  // local minus UTC at that instant
  // A clock that never goes back, for getTimer and the execution limit. The wall clock by default.
  virtual double monotonic_ms() const { return now_ms(); }
};

// The machine's clock and local time zone.
std::shared_ptr<const DateClock> system_date_clock();

}  // namespace platform::swf::avm1
