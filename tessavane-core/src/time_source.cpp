/*
 * Reads monotonic time, wall-clock time and local calendar time, each of which first defers to a
 * Source installed through set_source. The override is one atomic pointer; the release store pairs
 * with the acquire loads, so a Source fully built before set_source is seen whole by readers on
 * any thread. System conversions use localtime_r and fall back to zero or a default-built value
 * when it fails.
 */
#include "time_source.hpp"

#include <atomic>
#include <ctime>

namespace tessavane_core::time {
namespace {

// Null selects the system clocks. Only the pointer is stored, so an installed Source must stay
// alive while it is in use.
std::atomic<const Source*> override_source{nullptr};

}  // namespace

Instant now() {
  if (const Source* source = override_source.load(std::memory_order_acquire)) return source->now();
  return std::chrono::steady_clock::now();
}

int64_t wall_clock_ms() {
  if (const Source* source = override_source.load(std::memory_order_acquire)) return source->wall_clock_ms();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<milliseconds>(since_epoch).count();
}

uint32_t local_seconds_of_day() {
  if (const Source* source = override_source.load(std::memory_order_acquire)) {
    return source->local_seconds_of_day();
  }
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  // A failed conversion reads as midnight.
  if (localtime_r(&t, &local) == nullptr) return 0;
  const int seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // Example: 23:59:60 gives 86400, which is clamped to 86399.
  return seconds > 86399 ? 86399u : static_cast<uint32_t>(seconds);  // a leap second stays in its day
}

LocalDateTime local_date_time_at(int64_t wall_ms) {
  // Floor division, so that an instant before the epoch keeps its millisecond within the second.
  int64_t seconds = wall_ms / 1000;
  // Example: -1500 ms gives -1 and -500, adjusted to second -2 and 500 ms, which is 1.5 s before
  // the epoch.
  int64_t millis = wall_ms % 1000;
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return LocalDateTime{};
  return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min,         local.tm_sec,     static_cast<int>(millis)};
}

LocalDateTime local_date_time() {
  if (const Source* source = override_source.load(std::memory_order_acquire)) return source->local_date_time();
  return local_date_time_at(wall_clock_ms());
}

int32_t local_offset_minutes(int64_t utc_ms) {
  if (const Source* source = override_source.load(std::memory_order_acquire)) {
    return source->local_offset_minutes(utc_ms);
  }
  // Negative values round toward minus infinity. Example: -1 ms gives (-1-999)/1000 = second -1.
  const std::time_t t = static_cast<std::time_t>(utc_ms >= 0 ? utc_ms / 1000 : (utc_ms - 999) / 1000);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  // tm_gmtoff is the offset east of UTC in seconds. Example: 3600 gives 60.
  return static_cast<int32_t>(local.tm_gmtoff / 60);
}

// Passing null returns every reader to the system clocks.
void set_source(const Source* source) { override_source.store(source, std::memory_order_release); }

}  // namespace tessavane_core::time
