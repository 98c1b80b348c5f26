// The Date class: time values in ms since the epoch, read and changed through the local time of
// the player's clock or through UTC, with ECMAScript's calendar arithmetic and ActionScript 3's
// text forms ("Thu Dec 17 10:08:33 GMT+0100 2026").
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "platform/swf/avm2/interpreter.hpp"
#include "platform/swf/script/date.hpp"

namespace platform::swf::avm2 {
namespace {

using V = const Value&;
using A = std::span<const Value>;

using script::DateFields;
using script::kDate, script::kHours, script::kMinutes, script::kMonth, script::kMs, script::kSeconds, script::kYear;
using script::make_date, script::time_clip;

// Arguments past the end read as undefined, so optional arguments need no count check where they
// are used.
Value arg(A args, std::size_t i) { return i < args.size() ? args[i] : Value::undefined(); }

// The clock's offset at the instant utc, in minutes east of UTC, turned into milliseconds; an
// offset of 60 gives 3600000, which added to a UTC time gives the local one.
double offset_ms(Interpreter& vm, double utc) { return vm.clock().local_offset_minutes(utc) * 60000.0; }

// Hands the clock's offset lookup to script::local_to_utc, so the offset used is the one the clock
// gives for the instants that helper asks about, not one fixed offset.
double local_to_utc(Interpreter& vm, double local) {
  return script::local_to_utc(local, [&](double t) { return vm.clock().local_offset_minutes(t); });
}

// Every method that reaches a Date's time goes through here, so a receiver that is not a Date
// object throws TypeError 1034 before any field is read.
Object* date_of(Interpreter& vm, V self) {
  if (!self.is_object() || self.as_object()->kind != Object::Kind::Date) {
    vm.throw_error("TypeError", "The receiver is not a Date.", 1034);
  }
  return self.as_object();
}

// Splits time value t into its seven fields, shifted into local time first when local is set; the
// weekday comes from the same shifted time, so it agrees with the local date.
DateFields fields_of(Interpreter& vm, double t, bool local, double* weekday = nullptr) {
  const double at = local ? t + offset_ms(vm, t) : t;
  if (weekday) *weekday = script::week_day(at);
  return script::date_fields(at);
}

// The local offset at t as GMT, a sign and four digits: -330 minutes gives "GMT-0530" and 0 gives
// "GMT+0000".
std::string offset_text(Interpreter& vm, double t) {
  int minutes = vm.clock().local_offset_minutes(t);
  int a = std::abs(minutes);
  return fmt::format("GMT{}{:02}{:02}", minutes < 0 ? '-' : '+', a / 60, a % 60);
}

enum class Form { Full, DateOnly, TimeOnly, Locale, LocaleDate, LocaleTime, Utc };

// One formatter for all the text forms: NaN always gives "Invalid Date", and every form but Utc
// reads local fields; Full leaves these fields unused and passes t and the offset to
// script::date_text.
std::string format(Interpreter& vm, double t, Form form) {
  if (std::isnan(t)) return "Invalid Date";
  double weekday = 0;
  DateFields f = fields_of(vm, t, form != Form::Utc, &weekday);
  // The weekday and month index the name tables as they come from the field split.
  const char* day = script::kDayNames[static_cast<int>(weekday)];
  const char* month = script::kMonthNames[static_cast<int>(f[kMonth])];
  auto year = static_cast<long long>(f[kYear]);
  auto hours = static_cast<int>(f[kHours]);
  auto date = static_cast<int>(f[kDate]);
  std::string time = fmt::format("{:02}:{:02}:{:02}", hours, static_cast<int>(f[kMinutes]), static_cast<int>(f[kSeconds]));
  switch (form) {
    case Form::Full: return script::date_text(t, vm.clock().local_offset_minutes(t));
    case Form::DateOnly: case Form::LocaleDate: return fmt::format("{} {} {} {}", day, month, date, year);
    case Form::TimeOnly: return fmt::format("{} {}", time, offset_text(vm, t));
    // The player writes the 24-hour time before AM or PM in these: "Thu Dec 17 2026 16:08:33 PM".
    case Form::Locale: return fmt::format("{} {} {} {} {} {}", day, month, date, year, time, hours < 12 ? "AM" : "PM");
    case Form::LocaleTime: return fmt::format("{} {}", time, hours < 12 ? "AM" : "PM");
    case Form::Utc: return fmt::format("{} {} {} {} {} UTC", day, month, date, time, year);
  }
  return {};
}

// The getters, by field and by local or UTC.
template <int kField, bool kLocal>
Value get_field(Interpreter& vm, V self, A) {
  // An invalid date gives NaN for every field instead of splitting NaN into fields.
  double t = date_of(vm, self)->number;
  if (std::isnan(t)) return Value::number(NAN);
  return Value::number(fields_of(vm, t, kLocal)[kField]);
}

// getDay and getUTCDay: the weekday from the same local or UTC shift the other getters use.
template <bool kLocal>
Value get_day(Interpreter& vm, V self, A) {
  double t = date_of(vm, self)->number;
  if (std::isnan(t)) return Value::number(NAN);
  double weekday = 0;
  fields_of(vm, t, kLocal, &weekday);
  return Value::number(weekday);
}

// setHours(h, m?, s?, ms?) and the others: the arguments given replace fields from kFirst on, at
// most kCount of them; the date's other fields stay.
template <int kFirst, int kCount, bool kLocal>
Value set_fields(Interpreter& vm, V self, A args) {
  // With kCount 4, setHours(10, 30) replaces hours and minutes and keeps seconds and milliseconds.
  Object* d = date_of(vm, self);
  double t = d->number;
  if (std::isnan(t)) {
    if (kFirst != kYear) return Value::number(NAN);
    t = 0;  // setFullYear on an invalid date starts from the epoch
  }
  DateFields f = fields_of(vm, t, kLocal);
  // At least one field is always replaced: with no arguments the first field takes the number of
  // undefined, NaN, and the date turns invalid; arguments past kCount are ignored.
  std::size_t given = std::max<std::size_t>(1, std::min<std::size_t>(args.size(), kCount));
  for (std::size_t i = 0; i < given; ++i) f[kFirst + i] = vm.to_number(arg(args, i));
  // The fields are local ones when kLocal, so the time made from them goes back to UTC before it
  // is clipped and stored.
  double made = make_date(f);
  d->number = time_clip(kLocal ? local_to_utc(vm, made) : made);
  return Value::number(d->number);
}

// The time value of new Date(y, m, d?, h?, min?, s?, ms?) and Date.UTC: years 0 to 99 are 1900 on.
double from_fields(Interpreter& vm, A args) {
  // The day starts at 1 and the rest at 0, so new Date(2026, 0) is midnight on the first day of
  // the first month; only the first seven arguments are read.
  DateFields f = {0, 0, 1, 0, 0, 0, 0};
  for (std::size_t i = 0; i < f.size() && i < args.size(); ++i) f[i] = vm.to_number(args[i]);
  if (std::isfinite(f[kYear])) {
    // A year of 99 becomes 1999, and 99.5 truncates to 99 and becomes 1999 too; 100 and negative
    // years stay as given.
    double y = std::trunc(f[kYear]);
    if (y >= 0 && y <= 99) f[kYear] = 1900 + y;
  }
  return make_date(f);
}

// Compares a word's first three letters with each month name without regard to case, so
// "december", "DEC" and "Decimal" all match the same month; words shorter than three letters give
// -1.
int month_index(std::string_view word) {
  for (int i = 0; i < 12; ++i) {
    if (word.size() >= 3 && std::equal(word.begin(), word.begin() + 3, script::kMonthNames[i],
                                       [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
      return i;
    }
  }
  return -1;
}

// Date.parse and new Date(text): the forms the player writes ("Thu Dec 17 10:08:33 GMT+0100 2026",
// "Dec 17 2026", "2026/12/17 10:08:33", "12/17/2026") and "UTC"/"GMT" offsets; anything else is NaN.
double parse(Interpreter& vm, std::string_view s) {
  // The date parts stay NaN until the text supplies them, while the time parts start at 0, so a
  // text with no time reads as midnight.
  double year = NAN, month = NAN, day = NAN, hours = 0, minutes = 0, seconds = 0;
  double offset = NAN;  // minutes east of UTC, when the text gives one
  std::vector<double> numbers;
  std::size_t i = 0;
  // Reads up to nine decimal digits from at and moves at past them, so a tenth digit starts the
  // next number; with no digit there it returns 0 and leaves at where it was.
  auto number_at = [&](std::size_t& at) {
    double v = 0;
    std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - start < 9) v = v * 10 + (s[at++] - '0');
    return v;
  };
  while (i < s.size()) {
    char c = s[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      std::size_t start = i;
      while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
      std::string_view word = s.substr(start, i - start);
      // An offset word sets a UTC base; a sign and digits after it give the offset, more than two
      // digits as hhmm ("GMT+0100" gives 60 minutes) and one or two as whole hours ("UTC-5" gives
      // -300).
      if (word == "GMT" || word == "UTC" || word == "Z") {
        offset = 0;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
          double sign = s[i] == '-' ? -1 : 1;
          ++i;
          std::size_t digits = i;
          double v = number_at(i);
          offset = sign * (i - digits > 2 ? std::floor(v / 100) * 60 + std::fmod(v, 100) : v * 60);
        }
      } else if (word == "PM" || word == "pm") {
        // AM and PM change only the hours read before the word: 12 AM becomes 0, and a PM hour
        // under 12 gains 12.
        if (hours < 12) hours += 12;
      } else if (word == "AM" || word == "am") {
        if (hours == 12) hours = 0;
      } else if (int m = month_index(word); m >= 0) {
        month = m;
      }
      continue;
    }
    if (c >= '0' && c <= '9') {
      double v = number_at(i);
      // A number followed by a colon starts the time, h:m with an optional :s; every other number
      // is kept, in order, for the date.
      if (i < s.size() && s[i] == ':') {
        hours = v;
        ++i;
        minutes = number_at(i);
        if (i < s.size() && s[i] == ':') {
          ++i;
          seconds = number_at(i);
        }
      } else {
        numbers.push_back(v);
      }
      continue;
    }
    // Any other character, such as a space, slash or comma, only separates.
    ++i;
  }
  if (!std::isnan(month)) {
    // "Dec 17 2026": the day, then the year.
    if (numbers.size() < 2) return NAN;
    day = numbers[0];
    year = numbers[1];
  } else {
    if (numbers.size() < 3) return NAN;
    // A first number over 31 can only be a year, which picks year/month/day; otherwise the order
    // is month/day/year. Months in the text count from 1 and are made 0-based here.
    if (numbers[0] > 31) {  // 2026/12/17
      year = numbers[0], month = numbers[1] - 1, day = numbers[2];
    } else {  // 12/17/2026
      month = numbers[0] - 1, day = numbers[1], year = numbers[2];
    }
  }
  double t = make_date({year, month, day, hours, minutes, seconds, 0});
  if (std::isnan(t)) return NAN;
  // With no offset the text is local time; otherwise offset is minutes east of UTC, so "10:00
  // GMT+0100" is 09:00 UTC, t less 3600000.
  return time_clip(std::isnan(offset) ? local_to_utc(vm, t) : t - offset * 60000.0);
}

// Whole milliseconds, so a new date's time carries no fraction.
double now(Interpreter& vm) { return std::floor(vm.clock().now_ms()); }

}  // namespace

struct DateLibrary {
  static void install(Interpreter& vm);
};

// Registers Date with its constructor and its function form, then Date.UTC and Date.parse, the
// time methods, the per-field accessors and the text forms.
void DateLibrary::install(Interpreter& vm) {
  ClassDef* date = vm.define_native(
      "Date", vm.native_class("Object"),
      [](Interpreter& vm, V, A args) {
        // No arguments is now; one Date copies its time; one other value becomes a primitive that
        // is parsed when it is a string and taken as a time value otherwise; two or more are local
        // fields.
        Object* d = vm.make(Object::Kind::Date, vm.native_class("Date"));
        if (args.empty()) {
          d->number = now(vm);
        } else if (args.size() == 1) {
          Value v = args[0];
          if (v.is_object() && v.as_object()->kind == Object::Kind::Date) {
            d->number = v.as_object()->number;
          } else {
            Value p = vm.to_primitive(v, false);
            d->number = p.is_string() ? parse(vm, p.as_string()) : time_clip(vm.to_number(p));
          }
        } else {
          // Unlike Date.UTC, the fields given to new Date(y, m, ...) are local ones and move to
          // UTC here.
          d->number = time_clip(local_to_utc(vm, from_fields(vm, args)));
        }
        return Value::object(d);
      },
      // Date() called as a function gives the time as text.
      [](Interpreter& vm, V, A) { return Value::string(format(vm, now(vm), Form::Full)); });
  // Date.UTC takes the constructor's fields as UTC and returns the clipped number, not a Date.
  vm.add_method(date, "UTC", [](Interpreter& vm, V, A args) { return Value::number(time_clip(from_fields(vm, args))); }, true);
  vm.add_method(date, "parse", [](Interpreter& vm, V, A args) { return Value::number(parse(vm, vm.to_string(arg(args, 0)))); }, true);

  // getTime, valueOf and the time property share this function, which returns the stored time
  // value as it is, NaN for an invalid date.
  NativeFn time = [](Interpreter& vm, V self, A) { return Value::number(date_of(vm, self)->number); };
  vm.add_method(date, "getTime", time);
  vm.add_method(date, "valueOf", time);
  // The number is clipped, so NaN or a value outside the time range ECMAScript allows makes the
  // date invalid.
  NativeFn set_time = [](Interpreter& vm, V self, A args) {
    Object* d = date_of(vm, self);
    d->number = time_clip(vm.to_number(arg(args, 0)));
    return Value::number(d->number);
  };
  vm.add_method(date, "setTime", set_time);
  vm.add_getter(date, "time", time, set_time);
  // Minutes west of UTC, the clock's sign flipped: a clock 60 minutes east gives -60.
  NativeFn offset = [](Interpreter& vm, V self, A) {
    double t = date_of(vm, self)->number;
    return Value::number(std::isnan(t) ? NAN : -vm.clock().local_offset_minutes(t));
  };
  vm.add_method(date, "getTimezoneOffset", offset);
  vm.add_getter(date, "timezoneOffset", offset);

  // One row per field, with its local and UTC getters and setters; set and set_utc are null for a
  // field that cannot be written.
  struct Accessor {
    const char* method;  // "FullYear": getFullYear, setFullYear, getUTCFullYear...
    const char* property;
    NativeFn get, set, get_utc, set_utc;
  };
  // The second template argument is how many arguments each setter takes: setFullYear(y, m, d),
  // setMonth(m, d), setHours(h, min, s, ms), setMinutes(min, s, ms), setSeconds(s, ms).
  const Accessor accessors[] = {
      {"FullYear", "fullYear", get_field<kYear, true>, set_fields<kYear, 3, true>, get_field<kYear, false>,
       set_fields<kYear, 3, false>},
      {"Month", "month", get_field<kMonth, true>, set_fields<kMonth, 2, true>, get_field<kMonth, false>,
       set_fields<kMonth, 2, false>},
      {"Date", "date", get_field<kDate, true>, set_fields<kDate, 1, true>, get_field<kDate, false>,
       set_fields<kDate, 1, false>},
      {"Hours", "hours", get_field<kHours, true>, set_fields<kHours, 4, true>, get_field<kHours, false>,
       set_fields<kHours, 4, false>},
      {"Minutes", "minutes", get_field<kMinutes, true>, set_fields<kMinutes, 3, true>, get_field<kMinutes, false>,
       set_fields<kMinutes, 3, false>},
      {"Seconds", "seconds", get_field<kSeconds, true>, set_fields<kSeconds, 2, true>, get_field<kSeconds, false>,
       set_fields<kSeconds, 2, false>},
      {"Milliseconds", "milliseconds", get_field<kMs, true>, set_fields<kMs, 1, true>, get_field<kMs, false>,
       set_fields<kMs, 1, false>},
      {"Day", "day", get_day<true>, nullptr, get_day<false>, nullptr},
  };
  // Each row gives getX and getUTCX, setX and setUTCX when it has setters, and the properties x
  // and xUTC; Day's properties get a null setter.
  for (const Accessor& a : accessors) {
    std::string m = a.method, p = a.property;
    vm.add_method(date, "get" + m, a.get);
    vm.add_method(date, "getUTC" + m, a.get_utc);
    if (a.set) {
      vm.add_method(date, "set" + m, a.set);
      vm.add_method(date, "setUTC" + m, a.set_utc);
    }
    // "FullYear" with "fullYear" gives the properties fullYear and fullYearUTC.
    vm.add_getter(date, p, a.get, a.set);
    vm.add_getter(date, p + "UTC", a.get_utc, a.set_utc);
  }

  vm.add_method(date, "toString", [](Interpreter& vm, V self, A) { return Value::string(format(vm, date_of(vm, self)->number, Form::Full)); });
  vm.add_method(date, "toDateString", [](Interpreter& vm, V self, A) { return Value::string(format(vm, date_of(vm, self)->number, Form::DateOnly)); });
  vm.add_method(date, "toTimeString", [](Interpreter& vm, V self, A) { return Value::string(format(vm, date_of(vm, self)->number, Form::TimeOnly)); });
  vm.add_method(date, "toLocaleString", [](Interpreter& vm, V self, A) { return Value::string(format(vm, date_of(vm, self)->number, Form::Locale)); });
  vm.add_method(date, "toLocaleDateString", [](Interpreter& vm, V self, A) { return Value::string(format(vm, date_of(vm, self)->number, Form::LocaleDate)); });
  vm.add_method(date, "toLocaleTimeString", [](Interpreter& vm, V self, A) { return Value::string(format(vm, date_of(vm, self)->number, Form::LocaleTime)); });
  vm.add_method(date, "toUTCString", [](Interpreter& vm, V self, A) { return Value::string(format(vm, date_of(vm, self)->number, Form::Utc)); });
}

void install_date(Interpreter& vm) { DateLibrary::install(vm); }

}  // namespace platform::swf::avm2
