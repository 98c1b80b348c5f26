// The system's time sources without a test source: the local time of day follows the process's
// time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "time_source.hpp"

namespace {

using tessavane_core::time::local_seconds_of_day;

// Sets TZ for the scope and restores the old value after.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The seconds of the day in UTC shifted by `offset_s`, read around the call under test so that a
// change of second in between cannot fail the comparison.
void expect_offset(long offset_s) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const uint32_t local = local_seconds_of_day();
    const std::time_t after = std::time(nullptr);
    if (before != after) continue;
    const long expected = ((static_cast<long>(before % 86400) + offset_s) % 86400 + 86400) % 86400;
    EXPECT_EQ(local, static_cast<uint32_t>(expected)) << "offset " << offset_s;
    return;
  }
  ADD_FAILURE() << "the clock kept changing second";
}

TEST(LocalTime, FollowsTheZoneOffset) {
  {
    ScopedZone zone("UTC0");
    expect_offset(0);
  }
  {
    ScopedZone zone("XYZ-5:30");  // five and a half hours east of Greenwich
    expect_offset(5 * 3600 + 30 * 60);
  }
  {
    ScopedZone zone("XYZ+10");  // ten hours west
    expect_offset(-10 * 3600);
  }
}

TEST(LocalTime, WallClockIsMillisecondsSinceTheEpoch) {
  const int64_t ms = tessavane_core::time::wall_clock_ms();
  const std::time_t seconds = std::time(nullptr);
  EXPECT_LE(std::abs(ms / 1000 - static_cast<int64_t>(seconds)), 1);
}

}  // namespace
