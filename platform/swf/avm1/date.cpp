// Date: a time value in ms since the Unix epoch (UTC); the local-time fields go through the
// VM's DateClock, so tests can fix both the instant and the zone offset.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "platform/swf/avm1/interpreter.hpp"

namespace platform::swf::avm1 {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double ms_per_day = 86400000.0;
constexpr double max_time = 8.64e15;

using Args = std::span<const Value>;

// Days since 1970-01-01 of a civil date (month 1-12), for any year.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year, month, day;  // month 0-11, day 1-31
};
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2), m - 1, d};
}

// The seven fields of a time value: year, month (0-11), date, hours, minutes, seconds, ms.
using Fields = std::array<double, 7>;

Fields split(double t) {
  const double day = std::floor(t / ms_per_day);
  const double in_day = t - day * ms_per_day;
  const Civil c = civil_from_days(static_cast<std::int64_t>(day));
  return {static_cast<double>(c.year), static_cast<double>(c.month), static_cast<double>(c.day),
          std::floor(in_day / 3600000.0), std::fmod(std::floor(in_day / 60000.0), 60.0),
          std::fmod(std::floor(in_day / 1000.0), 60.0), std::fmod(in_day, 1000.0)};
}

double join(const Fields& f) {
  for (double v : f)
    if (!std::isfinite(v) || std::fabs(v) > 1e12) return nan;
  const double year = std::trunc(f[0]) + std::floor(std::trunc(f[1]) / 12.0);
  const double month = std::fmod(std::trunc(f[1]), 12.0) + (std::fmod(std::trunc(f[1]), 12.0) < 0 ? 12 : 0);
  if (std::fabs(year) > 400000) return nan;
  const double day = static_cast<double>(days_from_civil(static_cast<std::int64_t>(year), static_cast<std::int64_t>(month) + 1, 1)) +
                     std::trunc(f[2]) - 1;
  const double t = day * ms_per_day + std::trunc(f[3]) * 3600000.0 + std::trunc(f[4]) * 60000.0 + std::trunc(f[5]) * 1000.0 +
                   std::trunc(f[6]);
  return std::fabs(t) > max_time ? nan : t;
}

double clip_time(double t) { return std::isfinite(t) && std::fabs(t) <= max_time ? std::trunc(t) + 0.0 : nan; }

double local_of(Interpreter& vm, double utc) { return utc + vm.local_offset_minutes(utc) * 60000.0; }
double utc_of(Interpreter& vm, double local) {
  const double guess = local - vm.local_offset_minutes(local) * 60000.0;
  return local - vm.local_offset_minutes(guess) * 60000.0;
}

Object* this_date(const Value& self) {
  return self.is_object() && self.as_object()->kind == Object::Kind::Date ? self.as_object() : nullptr;
}

double arg_number(Interpreter& vm, Args args, std::size_t i, double fallback) {
  return i < args.size() ? vm.to_number(args[i]) : fallback;
}

// Fields from constructor-style arguments (year, month, [date, hours, minutes, seconds, ms]).
Fields fields_from_args(Interpreter& vm, Args args) {
  Fields f{arg_number(vm, args, 0, nan), arg_number(vm, args, 1, 0), arg_number(vm, args, 2, 1), arg_number(vm, args, 3, 0),
           arg_number(vm, args, 4, 0), arg_number(vm, args, 5, 0), arg_number(vm, args, 6, 0)};
  if (f[0] >= 0 && f[0] <= 99) f[0] += 1900;
  return f;
}

std::string describe(Interpreter& vm, double t) {
  if (std::isnan(t)) return "Invalid Date";
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int offset = vm.local_offset_minutes(t);
  const double local = t + offset * 60000.0;
  const Fields f = split(local);
  const auto weekday = static_cast<int>(std::fmod(std::floor(local / ms_per_day) + 4, 7) + 7) % 7;
  const int magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{} {} {} {:02}:{:02}:{:02} GMT{}{:02}{:02} {}", days[weekday], months[static_cast<int>(f[1])],
                     static_cast<int>(f[2]), static_cast<int>(f[3]), static_cast<int>(f[4]), static_cast<int>(f[5]),
                     offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60, static_cast<std::int64_t>(f[0]));
}

Value date_call(Interpreter& vm, const Value&, Args) { return Value::string(describe(vm, std::floor(vm.now_ms()))); }

Value date_construct(Interpreter& vm, const Value&, Args args) {
  // The arguments end at the first undefined one: new Date(undefined, ...) is now, and
  // new Date(y, undefined) is new Date(y).
  std::size_t given = 0;
  while (given < args.size() && !args[given].is_undefined()) ++given;
  args = args.first(given);
  Object* d = vm.heap.make(Object::Kind::Date, vm.date_proto);
  if (args.empty()) d->number = std::floor(vm.now_ms());
  else if (args.size() == 1) d->number = clip_time(vm.to_number(args[0]));
  else d->number = clip_time(utc_of(vm, join(fields_from_args(vm, args))));
  return Value::object(d);
}

Value date_utc(Interpreter& vm, const Value&, Args args) { return Value::number(clip_time(join(fields_from_args(vm, args)))); }

// Getters: field index 0-6, 7 = weekday; local or UTC.
template <int Field, bool Utc>
Value date_get(Interpreter& vm, const Value& self, Args) {
  Object* d = this_date(self);
  if (d == nullptr || std::isnan(d->number)) return Value::number(nan);
  const double t = Utc ? d->number : local_of(vm, d->number);
  if (Field == 7) return Value::number(std::fmod(std::fmod(std::floor(t / ms_per_day) + 4, 7) + 7, 7));
  return Value::number(split(t)[Field]);
}
Value date_get_year(Interpreter& vm, const Value& self, Args args) {
  const Value y = date_get<0, false>(vm, self, args);
  return Value::number(y.as_number() - 1900);
}
Value date_get_time(Interpreter&, const Value& self, Args) {
  Object* d = this_date(self);
  return Value::number(d != nullptr ? d->number : nan);
}
Value date_get_timezone_offset(Interpreter& vm, const Value& self, Args) {
  Object* d = this_date(self);
  if (d == nullptr || std::isnan(d->number)) return Value::number(nan);
  return Value::number(-vm.local_offset_minutes(d->number));
}
Value date_set_time(Interpreter& vm, const Value& self, Args args) {
  Object* d = this_date(self);
  if (d == nullptr) return {};
  d->number = clip_time(arg_number(vm, args, 0, nan));
  return Value::number(d->number);
}
// Setters: replace fields from First on with the arguments given.
template <int First, bool Utc>
Value date_set(Interpreter& vm, const Value& self, Args args) {
  Object* d = this_date(self);
  if (d == nullptr) return {};
  const double base = std::isnan(d->number) ? 0 : d->number;
  Fields f = split(Utc ? base : local_of(vm, base));
  for (std::size_t i = 0; i < args.size() && First + i < f.size(); ++i) f[First + i] = vm.to_number(args[i]);
  const double t = join(f);
  d->number = clip_time(Utc ? t : utc_of(vm, t));
  return Value::number(d->number);
}
Value date_to_string(Interpreter& vm, const Value& self, Args) {
  Object* d = this_date(self);
  return Value::string(describe(vm, d != nullptr ? d->number : nan));
}

}  // namespace

void Interpreter::install_date() {
  Object* ctor = define_constructor("Date", date_call, date_construct, date_proto);
  define_native(ctor, "UTC", date_utc);

  define_natives(date_proto, {
      {"getFullYear", date_get<0, false>}, {"getYear", date_get_year}, {"getMonth", date_get<1, false>},
      {"getDate", date_get<2, false>}, {"getHours", date_get<3, false>}, {"getMinutes", date_get<4, false>},
      {"getSeconds", date_get<5, false>}, {"getMilliseconds", date_get<6, false>}, {"getDay", date_get<7, false>},
      {"getUTCFullYear", date_get<0, true>}, {"getUTCMonth", date_get<1, true>}, {"getUTCDate", date_get<2, true>},
      {"getUTCHours", date_get<3, true>}, {"getUTCMinutes", date_get<4, true>}, {"getUTCSeconds", date_get<5, true>},
      {"getUTCMilliseconds", date_get<6, true>}, {"getUTCDay", date_get<7, true>}, {"getTime", date_get_time},
      {"valueOf", date_get_time}, {"getTimezoneOffset", date_get_timezone_offset}, {"setTime", date_set_time},
      {"setFullYear", date_set<0, false>}, {"setMonth", date_set<1, false>}, {"setDate", date_set<2, false>},
      {"setHours", date_set<3, false>}, {"setMinutes", date_set<4, false>}, {"setSeconds", date_set<5, false>},
      {"setMilliseconds", date_set<6, false>}, {"setUTCFullYear", date_set<0, true>},
      {"setUTCMonth", date_set<1, true>}, {"setUTCDate", date_set<2, true>}, {"setUTCHours", date_set<3, true>},
      {"setUTCMinutes", date_set<4, true>}, {"setUTCSeconds", date_set<5, true>},
      {"setUTCMilliseconds", date_set<6, true>}, {"toString", date_to_string}});
}

}  // namespace platform::swf::avm1
