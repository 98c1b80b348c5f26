#pragma once
// Timing of work done in steps: one Info record per finished step and a closing total.

#include <chrono>
#include <string>

#include "time_source.hpp"

namespace tessavane_core {

// "2s", "1.5s", "16.25ms", "250µs", "850ns": the largest unit whose whole part is not zero,
// the rest as a decimal fraction without trailing zeros. Negative durations count as zero.
std::string format_duration(std::chrono::nanoseconds duration);

class PhaseTimer {
 public:
  // `label` and every step name must live as long as the program ("Startup", "Resize").
  explicit PhaseTimer(const char* label);

  // Ends the current step under `name` and begins the next.
  void phase(const char* name);
  // Writes the closing record; the timer is left as it is.
  void total() const;

  const char* label() const { return label_; }
  time::Instant started() const { return started_; }
  time::Instant last() const { return last_; }

 private:
  const char* label_;
  time::Instant started_;
  time::Instant last_;
};

}  // namespace tessavane_core
