#pragma once
// Date arithmetic both script languages share: time values are ms since 1970-01-01 UTC, split
// into calendar fields and made from them as ECMAScript does, in the proleptic Gregorian calendar.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace platform::swf::script {

inline constexpr double kMsPerDay = 86400000.0;
// The furthest a time value may lie from the epoch either way: 100 million days.
inline constexpr double kMaxTimeMs = 8.64e15;

inline constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A time value's fields, in the order the setters take them: year, month (0-11), date (1-31),
// hours, minutes, seconds, milliseconds.
enum DateField { kYear, kMonth, kDate, kHours, kMinutes, kSeconds, kMs };
using DateFields = std::array<double, 7>;

// The fields of a finite time value.
DateFields date_fields(double t);
// The day of the week of a finite time value, 0 for Sunday.
double week_day(double t);

// The time value of fields that may lie outside their ranges (month 14, minute -5...): NaN when
// one is not finite. Not clipped, so that a local time may be moved to UTC first.
double make_date(const DateFields& fields);

// A time value as kept: NaN when not finite or beyond kMaxTimeMs, else its integer (never -0).
double time_clip(double t);

// UTC of a local time value, given the zone offset in force at a UTC instant (minutes, local minus
// UTC): the offset at the instant the local time names, found from the offset at the local time
// read as UTC.
template <class OffsetMinutes>
double local_to_utc(double local, const OffsetMinutes& offset_minutes) {
  if (std::isnan(local)) return local;
  const double guess = local - offset_minutes(local) * 60000.0;
  return local - offset_minutes(guess) * 60000.0;
}

// "Thu Dec 17 10:08:33 GMT+0100 2026": a time value in the zone `offset_minutes` east of UTC, the
// form both languages' Date.toString give; "Invalid Date" for NaN.
std::string date_text(double t, std::int32_t offset_minutes);

}  // namespace platform::swf::script
