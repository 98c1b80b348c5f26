/*
 * Formats durations for log text and times work done in steps on the monotonic clock.
 * format_duration picks the largest unit that fits. PhaseTimer measures each step from its
 * previous phase call, or from construction for the first step, and measures the total from
 * construction.
 */
#include "timer.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"

namespace tessavane_core {
namespace {

constexpr std::string_view kTarget = "tessavane_core::timing";

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  // Negative durations are clamped to zero, so a clock that seems to run backwards prints "0ns".
  const uint64_t ns = duration.count() > 0 ? static_cast<uint64_t>(duration.count()) : 0;
  struct Unit {
    uint64_t size;
    int digits;
    const char* name;
  };
  // Units are tried from largest to smallest, so the first one not above the duration wins. For
  // example, 16'250'000 ns is below a second but at least a millisecond: whole is 16, the
  // remainder 250000 is padded to six digits, and trimming the zeros gives "16.25ms".
  static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
  for (const Unit& unit : units) {
    if (ns < unit.size) continue;
    const uint64_t whole = ns / unit.size;
    // Zero padding to the unit's width keeps leading zeros in the fraction: 1'050'000 ns gives
    // "050000", which trims to "05" and prints as "1.05ms".
    std::string fraction = fmt::format("{:0{}}", ns % unit.size, unit.digits);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty()) return fmt::format("{}{}", whole, unit.name);
    return fmt::format("{}.{}{}", whole, fraction, unit.name);
  }
  // Only durations under one microsecond reach this line.
  return fmt::format("{}ns", ns);
}

// last_ starts at the construction instant, so the first phase measures from construction.
PhaseTimer::PhaseTimer(const char* label) : label_(label), started_(time::now()), last_(started_) {}

void PhaseTimer::phase(const char* name) {
  if (platform::log::enabled(platform::log::Level::Info)) {
    platform::log::info(kTarget, "{}: {} took {}", label_, name, format_duration(time::now() - last_));
  }
  // The clock is read again after the record is written, so the time spent logging is not counted
  // in the next step.
  last_ = time::now();
}

void PhaseTimer::total() const {
  // Measured from started_ alone, so phase calls do not affect it. Because it changes nothing, it
  // can be called more than once.
  if (!platform::log::enabled(platform::log::Level::Info)) return;
  platform::log::info(kTarget, "{}: total {}", label_, format_duration(time::now() - started_));
}

}  // namespace tessavane_core
