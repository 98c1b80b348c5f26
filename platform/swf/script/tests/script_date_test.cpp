/*
 * Tests the date arithmetic of date.hpp: make_date carrying out-of-range fields and dropping
 * fractions, date_fields and week_day reading a time value back, time_clip keeping the 8.64e15 ms
 * limit, local_to_utc across an offset change, and date_text's form. Most cases are anchored on
 * kDec17 so that results can be checked against one known instant.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/swf/script/date.hpp"

namespace {

namespace script = platform::swf::script;
using script::DateFields;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDec17 = 1797498513000;  // 2026-12-17 09:08:33 UTC, a Thursday

TEST(ScriptDate, FieldsOutsideTheirRangesCarryOver) {
  struct Case {
    const char* name;
    DateFields fields;
    double expected;
  };
  // "month -1 and day 0" shows the carrying: month -10 of 2027 is March 2026, day 0 of March is 28
  // February, and 23:55 on that day equals the "minute -5" row, 1 March 00:00 less five minutes.
  const Case cases[] = {
      {"in range", {2026, 11, 17, 9, 8, 33, 0}, kDec17},
      {"fractions dropped", {2026.9, 11.9, 17.9, 9.9, 8.9, 33.9, 0.9}, kDec17},
      {"month 14", {2026, 14, 1, 0, 0, 0, 0}, 1803859200000},
      {"month -1 and day 0", {2027, -10, 0, 23, 55, 0, 0}, 1772322900000},
      {"minute -5", {2026, 2, 1, 0, -5, 0, 0}, 1772322900000},
      {"epoch", {1970, 0, 1, 0, 0, 0, 0}, 0},
      {"before the epoch", {1969, 11, 31, 23, 59, 59, 999}, -1},
      {"an infinite field", {2026, 0, 1, 0, std::numeric_limits<double>::infinity(), 0, 0}, kNaN},
      {"a NaN field", {kNaN, 0, 1, 0, 0, 0, 0}, kNaN},
  };
  for (const Case& c : cases) {
    const double t = script::make_date(c.fields);
    // A NaN never equals itself, so NaN rows are checked with isnan.
    if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(t)) << c.name;
    else EXPECT_EQ(t, c.expected) << c.name;
  }
  EXPECT_EQ(script::date_fields(kDec17), (DateFields{2026, 11, 17, 9, 8, 33, 0}));
  EXPECT_EQ(script::date_fields(-1), (DateFields{1969, 11, 31, 23, 59, 59, 999}));
  EXPECT_EQ(script::week_day(kDec17), 4);
  // -1 ms falls on Wednesday 31 December 1969, so negative times take the previous day rather than
  // rounding toward the epoch.
  EXPECT_EQ(script::week_day(-1), 3);
}

TEST(ScriptDate, TimeValuesEndAt100MillionDaysEitherWay) {
  // 8.64e15 ms is exactly 100 million days of 86400000 ms.
  EXPECT_EQ(script::date_fields(script::kMaxTimeMs), (DateFields{275760, 8, 13, 0, 0, 0, 0}));
  EXPECT_EQ(script::date_fields(-script::kMaxTimeMs), (DateFields{-271821, 3, 20, 0, 0, 0, 0}));
  EXPECT_EQ(script::time_clip(8.64e15), 8.64e15);
  EXPECT_EQ(script::time_clip(-8.64e15), -8.64e15);
  EXPECT_TRUE(std::isnan(script::time_clip(8.64e15 + 1)));
  EXPECT_TRUE(std::isnan(script::time_clip(-8.64e15 - 1)));
  EXPECT_TRUE(std::isnan(script::time_clip(std::numeric_limits<double>::infinity())));
  EXPECT_EQ(script::time_clip(1.7), 1);
  // -0.4 clips to +0, never -0.
  EXPECT_FALSE(std::signbit(script::time_clip(-0.4)));
  // The limit applies to UTC: a local time past it in a zone east of UTC is still a date, and a
  // year far out of range is no date however its other fields pull back.
  const auto east_2h = [](double) { return 120; };
  // 01:00 local on the last day lies one hour past the limit when read as UTC. Moving it 2 hours
  // west gives 8.64e15 - 3600000, which is inside the limit.
  const double local = script::make_date({275760, 8, 13, 1, 0, 0, 0});
  EXPECT_TRUE(std::isnan(script::time_clip(local)));
  EXPECT_EQ(script::time_clip(script::local_to_utc(local, east_2h)), 8.64e15 - 3600000);
  // A year of 1e9 still gives a finite make_date value, and the clip alone rejects it.
  EXPECT_TRUE(std::isnan(script::time_clip(script::make_date({1e9, 0, 1, 0, 0, 0, 0}))));
}

TEST(ScriptDate, LocalTimeTakesTheOffsetInForceAtItsInstant) {
  // A zone one hour east of UTC that moves to two hours at kDec17 (UTC).
  const auto offset = [](double utc) { return utc < kDec17 ? 60 : 120; };
  // The first guess takes the offset at the local time read as UTC (kDec17 + 2 h, so 120). That
  // gives kDec17, where the offset is again 120, so the result is kDec17. One ms before, both
  // lookups fall before the change and give 60.
  EXPECT_EQ(script::local_to_utc(kDec17 + 7200000, offset), kDec17);
  EXPECT_EQ(script::local_to_utc(kDec17 - 1, offset), kDec17 - 1 - 3600000);
  EXPECT_TRUE(std::isnan(script::local_to_utc(kNaN, offset)));
}

TEST(ScriptDate, TextGivesTheLocalTimeAndItsZone) {
  EXPECT_EQ(script::date_text(kDec17, 60), "Thu Dec 17 10:08:33 GMT+0100 2026");
  // -570 is 9 h 30 west, which moves 09:08 UTC back across midnight to Wednesday 23:38.
  EXPECT_EQ(script::date_text(kDec17, -570), "Wed Dec 16 23:38:33 GMT-0930 2026");
  // The day of the month is not zero-padded.
  EXPECT_EQ(script::date_text(0, 0), "Thu Jan 1 00:00:00 GMT+0000 1970");
  EXPECT_EQ(script::date_text(kNaN, 0), "Invalid Date");
}

}  // namespace
