// Date: a time value in ms since the Unix epoch (UTC); the local-time fields go through the
// VM's DateClock, so tests can fix both the instant and the zone offset.
#include <cmath>
#include <limits>

#include "platform/swf/avm1/interpreter.hpp"
#include "platform/swf/script/date.hpp"

namespace platform::swf::avm1 {
namespace {

// Default year when none is given, and the result for invalid dates or non-date receivers.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Args = std::span<const Value>;
using script::DateFields;

double local_of(Interpreter& vm, double utc) { return utc + vm.local_offset_minutes(utc) * 60000.0; }
// The zone offset depends on the instant, so the conversion gets a callback rather than a single
// offset.
double utc_of(Interpreter& vm, double local) {
  return script::local_to_utc(local, [&](double t) { return vm.local_offset_minutes(t); });
}

// Yields null for any receiver that is not a Date object, so the methods return NaN or undefined
// instead of reading another object's number.
Object* this_date(const Value& self) {
  return self.is_object() && self.as_object()->kind == Object::Kind::Date ? self.as_object() : nullptr;
}

double arg_number(Interpreter& vm, Args args, std::size_t i, double fallback) {
  return i < args.size() ? vm.to_number(args[i]) : fallback;
}

// Fields from constructor-style arguments (year, month, [date, hours, minutes, seconds, ms]).
DateFields fields_from_args(Interpreter& vm, Args args) {
  // Missing fields default to month 0, date 1 and 0 for the time fields; a missing year leaves
  // NaN, which makes the date invalid.
  DateFields f{arg_number(vm, args, 0, nan), arg_number(vm, args, 1, 0), arg_number(vm, args, 2, 1),
               arg_number(vm, args, 3, 0), arg_number(vm, args, 4, 0), arg_number(vm, args, 5, 0),
               arg_number(vm, args, 6, 0)};
  // Two-digit years mean the 1900s: 99 becomes 1999. A NaN year fails both tests and stays NaN.
  if (f[0] >= 0 && f[0] <= 99) f[0] += 1900;
  return f;
}

std::string describe(Interpreter& vm, double t) {
  // An invalid time has no instant to ask the clock about, so offset 0 is used.
  return script::date_text(t, std::isnan(t) ? 0 : vm.local_offset_minutes(t));
}

// Called as a function, Date ignores its arguments and receiver and returns the current time as
// text.
Value date_call(Interpreter& vm, const Value&, Args) { return Value::string(describe(vm, std::floor(vm.now_ms()))); }

Value date_construct(Interpreter& vm, const Value&, Args args) {
  // The arguments end at the first undefined one: new Date(undefined, ...) is now, and
  // new Date(y, undefined) is new Date(y).
  std::size_t given = 0;
  while (given < args.size() && !args[given].is_undefined()) ++given;
  args = args.first(given);
  Object* d = vm.heap.make(Object::Kind::Date, vm.date_proto);
  // A single argument is a time value in ms, not a year. Two or more are local-time fields, which
  // are converted to UTC before clipping.
  if (args.empty()) d->number = std::floor(vm.now_ms());
  else if (args.size() == 1) d->number = script::time_clip(vm.to_number(args[0]));
  else d->number = script::time_clip(utc_of(vm, script::make_date(fields_from_args(vm, args))));
  return Value::object(d);
}

// Takes the fields as UTC with no zone conversion and returns a number, not an object.
Value date_utc(Interpreter& vm, const Value&, Args args) {
  return Value::number(script::time_clip(script::make_date(fields_from_args(vm, args))));
}

// Getters: field index 0-6, 7 = weekday; local or UTC.
template <int Field, bool Utc>
Value date_get(Interpreter& vm, const Value& self, Args) {
  Object* d = this_date(self);
  if (d == nullptr || std::isnan(d->number)) return Value::number(nan);
  const double t = Utc ? d->number : local_of(vm, d->number);
  // The weekday is not among the seven date fields, so it is computed separately.
  if (Field == 7) return Value::number(script::week_day(t));
  return Value::number(script::date_fields(t)[Field]);
}
Value date_get_year(Interpreter& vm, const Value& self, Args args) {
  const Value y = date_get<0, false>(vm, self, args);
  // Example: 2024 gives 124. An invalid date gives NaN, and NaN - 1900 stays NaN.
  return Value::number(y.as_number() - 1900);
}
Value date_get_time(Interpreter&, const Value& self, Args) {
  Object* d = this_date(self);
  return Value::number(d != nullptr ? d->number : nan);
}
Value date_get_timezone_offset(Interpreter& vm, const Value& self, Args) {
  Object* d = this_date(self);
  if (d == nullptr || std::isnan(d->number)) return Value::number(nan);
  // The clock reports local minus UTC; the result is negated, so UTC+2 gives -120.
  return Value::number(-vm.local_offset_minutes(d->number));
}
Value date_set_time(Interpreter& vm, const Value& self, Args args) {
  Object* d = this_date(self);
  if (d == nullptr) return {};
  // With no argument the time becomes NaN, which invalidates the date.
  d->number = script::time_clip(arg_number(vm, args, 0, nan));
  return Value::number(d->number);
}
// Setters: replace fields from First on with the arguments given.
template <int First, bool Utc>
Value date_set(Interpreter& vm, const Value& self, Args args) {
  Object* d = this_date(self);
  if (d == nullptr) return {};
  // An invalid date starts from time 0, so a setter can make it valid again; setFullYear then
  // keeps the other fields of the epoch as seen in local time.
  const double base = std::isnan(d->number) ? 0 : d->number;
  DateFields f = script::date_fields(Utc ? base : local_of(vm, base));
  // Extra arguments stop at the milliseconds field: setHours(h, m, s, ms, x) writes f[3..6] and
  // ignores x.
  for (std::size_t i = 0; i < args.size() && First + i < f.size(); ++i) f[First + i] = vm.to_number(args[i]);
  const double t = script::make_date(f);
  // Local fields are turned back into UTC before clipping, because the stored value is always UTC.
  d->number = script::time_clip(Utc ? t : utc_of(vm, t));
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

  // getTime and valueOf share one native, so both return the stored ms, or NaN for a non-date.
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
