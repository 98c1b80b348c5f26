/*
 * Supplies the script machine's clock from the host system: wall-clock time in whole milliseconds
 * since the epoch, the local time-zone offset in minutes at a given UTC instant, and a steady
 * millisecond count that is unaffected by clock changes. Each call to system_date_clock makes a
 * new shared instance.
 */
#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/swf/avm1/date_clock.hpp"

namespace platform::swf::avm1 {
namespace {

class SystemDateClock final : public DateClock {
 public:
  double now_ms() const override {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  }
  std::int32_t local_offset_minutes(double utc_ms) const override {
    if (!std::isfinite(utc_ms)) return 0;
    // floor rounds toward minus infinity, so an instant 1 ms before the epoch maps to second -1,
    // not 0; a non-finite time or a failed conversion gives offset 0.
    const std::time_t t = static_cast<std::time_t>(std::floor(utc_ms / 1000.0));
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return 0;
    return static_cast<std::int32_t>(local.tm_gmtoff / 60);
  }
  double monotonic_ms() const override {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

std::shared_ptr<const DateClock> system_date_clock() { return std::make_shared<SystemDateClock>(); }

}  // namespace platform::swf::avm1
