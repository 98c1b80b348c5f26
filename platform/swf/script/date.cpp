/*
 * Converts between times in milliseconds since 1970-01-01 and calendar fields, and formats a time
 * as text. date_fields splits a time into year, zero-based month, day and time of day by counting
 * days in 400-year eras. make_date reverses this after carrying extra months into the year, and
 * time_clip bounds the result. All arithmetic is in doubles, so negative times and years far from
 * 1970 need no integer types.
 */
#include "platform/swf/script/date.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

namespace platform::swf::script {
namespace {

// Days since 1970-01-01 of a civil date (month 1-12), for any year a double holds exactly.
double days_from_civil(double y, double m, double d) {
  // January and February count as the end of the previous year, putting the leap day last.
  // 1970-01-01 gives yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const double era = std::floor(y / 400);
  const double yoe = y - era * 400;
  const double doy = std::floor((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5) + d - 1;
  const double doe = yoe * 365 + std::floor(yoe / 4) - std::floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

DateFields date_fields(double t) {
  // floor keeps ms_of_day nonnegative: t = -1 gives day -1 at 23:59:59.999.
  const double days = std::floor(t / kMsPerDay);
  const double ms_of_day = t - days * kMsPerDay;
  const double z = days + 719468;
  const double era = std::floor(z / 146097);
  const double doe = z - era * 146097;
  const double yoe = std::floor((doe - std::floor(doe / 1460) + std::floor(doe / 36524) - std::floor(doe / 146096)) / 365);
  const double doy = doe - (365 * yoe + std::floor(yoe / 4) - std::floor(yoe / 100));
  const double mp = std::floor((5 * doy + 2) / 153);
  const double d = doy - std::floor((153 * mp + 2) / 5) + 1;
  const double m = mp < 10 ? mp + 3 : mp - 9;
  // Adds back the year taken for January and February, and makes the month zero-based.
  return {yoe + era * 400 + (m <= 2 ? 1 : 0),
          m - 1,
          d,
          std::floor(ms_of_day / 3600000.0),
          std::floor(std::fmod(ms_of_day, 3600000.0) / 60000.0),
          std::floor(std::fmod(ms_of_day, 60000.0) / 1000.0),
          std::fmod(ms_of_day, 1000.0)};
}

// Day 0 gives 4. Adding 7 and taking fmod again keeps earlier days in 0 to 6, so day -5 gives 6.
double week_day(double t) { return std::fmod(std::fmod(std::floor(t / kMsPerDay) + 4, 7) + 7, 7); }

double make_date(const DateFields& f) {
  for (double v : f) {
    if (!std::isfinite(v)) return std::numeric_limits<double>::quiet_NaN();
  }
  // Extra months carry into the year: month 13 becomes year + 1, month 1, and month -1 becomes
  // year - 1, month 11.
  const double year = std::trunc(f[kYear]) + std::floor(std::trunc(f[kMonth]) / 12);
  const double month = std::fmod(std::fmod(std::trunc(f[kMonth]), 12) + 12, 12);
  // The date is added as an offset, so date 0 is the last day of the previous month.
  const double day = days_from_civil(year, month + 1, 1) + std::trunc(f[kDate]) - 1;
  return day * kMsPerDay + std::trunc(f[kHours]) * 3600000.0 + std::trunc(f[kMinutes]) * 60000.0 +
         std::trunc(f[kSeconds]) * 1000.0 + std::trunc(f[kMs]);
}

double time_clip(double t) {
  if (!std::isfinite(t) || std::fabs(t) > kMaxTimeMs) return std::numeric_limits<double>::quiet_NaN();
  // Adding 0.0 turns -0 into +0.
  return std::trunc(t) + 0.0;
}

std::string date_text(double t, std::int32_t offset_minutes) {
  if (std::isnan(t)) return "Invalid Date";
  // Shifts to local time before splitting into fields. An offset of -330 prints as "GMT-0530".
  const double local = t + offset_minutes * 60000.0;
  const DateFields f = date_fields(local);
  const int magnitude = std::abs(offset_minutes);
  return fmt::format("{} {} {} {:02}:{:02}:{:02} GMT{}{:02}{:02} {}", kDayNames[static_cast<int>(week_day(local))],
                     kMonthNames[static_cast<int>(f[kMonth])], static_cast<int>(f[kDate]), static_cast<int>(f[kHours]),
                     static_cast<int>(f[kMinutes]), static_cast<int>(f[kSeconds]), offset_minutes < 0 ? '-' : '+',
                     magnitude / 60, magnitude % 60, static_cast<long long>(f[kYear]));
}

}  // namespace platform::swf::script
