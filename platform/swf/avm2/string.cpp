// The String class. Strings are kept as UTF-8; their lengths, positions and character codes are
// those of UTF-16, as scripts count them, so a text with "é" or "→" has the length a player gives.
#include <algorithm>
#include <cmath>

#include "platform/swf/avm2/interpreter.hpp"

namespace platform::swf::avm2 {
namespace {

using V = const Value&;
using A = std::span<const Value>;

Value arg(A args, std::size_t i) { return i < args.size() ? args[i] : Value::undefined(); }

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Converting between UTF-8 and UTF-16 decodes each character: about one instruction's time for
// every 2 bytes.
constexpr std::size_t kConvertedBytesPerInstruction = 2;

std::u16string to_units(Interpreter& vm, std::string_view s) {
  vm.charge(s.size() / kConvertedBytesPerInstruction);
  return utf16(s);
}

// The receiver's text in UTF-16 units.
std::u16string units(Interpreter& vm, V self) { return to_units(vm, vm.to_string(self)); }

Value text(Interpreter& vm, std::u16string_view s) {
  vm.charge(s.size() * 2 / kConvertedBytesPerInstruction);
  return Value::string(vm.checked_string(utf8(s)));
}

// The first place at or after `from` where `needle` stands in `hay`, or npos: in time linear in
// both lengths whatever they hold (Knuth, Morris and Pratt), charged as that. With `last`, the
// last place at or before `from`.
template <class Char>
std::size_t find(Interpreter& vm, std::basic_string_view<Char> hay, std::basic_string_view<Char> needle, std::size_t from,
                 bool last = false) {
  const std::size_t n = hay.size(), m = needle.size();
  if (m == 0) return last ? std::min(from, n) : (from <= n ? from : std::basic_string_view<Char>::npos);
  if (m > n) return std::basic_string_view<Char>::npos;
  // Searching backwards is searching the reversed text for the reversed needle.
  auto at = [&](std::basic_string_view<Char> s, std::size_t i) { return last ? s[s.size() - 1 - i] : s[i]; };
  std::vector<std::size_t> border(m + 1, 0);  // the longest proper border of needle[0, i)
  for (std::size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && at(needle, i) != at(needle, k)) k = border[k];
    if (at(needle, i) == at(needle, k)) ++k;
    border[i + 1] = k;
  }
  // Going forwards a match may start at `from`; backwards it may end at from + m.
  // Each character of the needle and of the text up to the match is compared about twice: about an
  // instruction's time.
  std::size_t start = last ? n - std::min(n, from + m) : from;
  std::size_t i = start;
  for (std::size_t k = 0; i < n; ++i) {
    while (k > 0 && at(hay, i) != at(needle, k)) k = border[k];
    if (at(hay, i) == at(needle, k)) ++k;
    if (k == m) break;
  }
  vm.charge(std::min(i, n) - std::min(start, n) + m);
  if (i >= n) return std::basic_string_view<Char>::npos;
  return last ? n - 1 - i : i + 1 - m;
}

// A position argument as ECMAScript reads it: an integer, NaN as 0, clamped to [0, length].
double position(Interpreter& vm, const Value& v, double length, double if_undefined) {
  if (v.is_undefined()) return if_undefined;
  double d = std::trunc(vm.to_number(v));
  if (std::isnan(d)) d = 0;
  return std::clamp(d, 0.0, length);
}

// slice's and substr's start: negative counts from the end.
double from_end(Interpreter& vm, const Value& v, double length, double if_undefined) {
  if (v.is_undefined()) return if_undefined;
  double d = std::trunc(vm.to_number(v));
  if (std::isnan(d)) d = 0;
  if (d < 0) d = std::max(0.0, length + d);
  return std::min(d, length);
}

std::size_t at(double d) { return static_cast<std::size_t>(d); }

}  // namespace

std::u16string utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 1) {
      cp = b;
    } else if (len > 1 && i + len <= s.size()) {
      cp = b & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
          len = k;
          cp = 0xFFFD;
          break;
        }
        cp = (cp << 6) | (c & 0x3F);
      }
    } else {
      len = 1;
    }
    i += len;
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    }
    // A surrogate without its other half is written as it stands, so that it reads back the same.
    script::append_utf8(out, cp);
  }
  return out;
}

struct StringLibrary {
  static void install(Interpreter& vm);
};

void StringLibrary::install(Interpreter& vm) {
  NativeFn convert = [](Interpreter& vm, V, A args) { return Value::string(args.empty() ? "" : vm.to_string(args[0])); };
  ClassDef* string = vm.define_native("String", vm.native_class("Object"), convert, convert);
  vm.add_getter(string, "length", [](Interpreter& vm, V self, A) {
    std::string s = vm.to_string(self);
    return Value::number(static_cast<double>(ascii(s) ? s.size() : to_units(vm, s).size()));
  });
  NativeFn itself = [](Interpreter& vm, V self, A) { return Value::string(vm.to_string(self)); };
  vm.add_method(string, "toString", itself);
  vm.add_method(string, "valueOf", itself);
  vm.add_method(string, "charAt", [](Interpreter& vm, V self, A args) {
    std::u16string s = units(vm, self);
    double i = std::trunc(vm.to_number(arg(args, 0)));
    if (std::isnan(i)) i = 0;
    return i >= 0 && i < static_cast<double>(s.size()) ? text(vm, s.substr(at(i), 1)) : Value::string("");
  });
  vm.add_method(string, "charCodeAt", [](Interpreter& vm, V self, A args) {
    std::u16string s = units(vm, self);
    double i = std::trunc(vm.to_number(arg(args, 0)));
    if (std::isnan(i)) i = 0;
    return Value::number(i >= 0 && i < static_cast<double>(s.size()) ? s[at(i)] : NAN);
  });
  vm.add_method(string, "indexOf", [](Interpreter& vm, V self, A args) {
    std::u16string s = units(vm, self), needle = to_units(vm, vm.to_string(arg(args, 0)));
    double from = position(vm, arg(args, 1), static_cast<double>(s.size()), 0);
    auto found = find<char16_t>(vm, s, needle, at(from));
    return Value::number(found == std::u16string::npos ? -1 : static_cast<double>(found));
  });
  vm.add_method(string, "lastIndexOf", [](Interpreter& vm, V self, A args) {
    std::u16string s = units(vm, self), needle = to_units(vm, vm.to_string(arg(args, 0)));
    Value from_arg = arg(args, 1);
    double from = from_arg.is_undefined() ? static_cast<double>(s.size()) : std::trunc(vm.to_number(from_arg));
    if (std::isnan(from)) from = static_cast<double>(s.size());
    if (from < 0) return Value::number(needle.empty() ? 0 : -1);
    auto found = find<char16_t>(vm, s, needle, at(std::min(from, static_cast<double>(s.size()))), true);
    return Value::number(found == std::u16string::npos ? -1 : static_cast<double>(found));
  });
  vm.add_method(string, "substring", [](Interpreter& vm, V self, A args) {
    std::u16string s = units(vm, self);
    double n = static_cast<double>(s.size());
    double a = position(vm, arg(args, 0), n, 0), b = position(vm, arg(args, 1), n, n);
    if (a > b) std::swap(a, b);
    return text(vm, s.substr(at(a), at(b - a)));
  });
  vm.add_method(string, "slice", [](Interpreter& vm, V self, A args) {
    std::u16string s = units(vm, self);
    double n = static_cast<double>(s.size());
    double a = from_end(vm, arg(args, 0), n, 0), b = from_end(vm, arg(args, 1), n, n);
    return b > a ? text(vm, s.substr(at(a), at(b - a))) : Value::string("");
  });
  vm.add_method(string, "substr", [](Interpreter& vm, V self, A args) {
    std::u16string s = units(vm, self);
    double n = static_cast<double>(s.size());
    double a = from_end(vm, arg(args, 0), n, 0);
    double len = arg(args, 1).is_undefined() ? n - a : std::trunc(vm.to_number(args[1]));
    if (std::isnan(len)) len = 0;
    len = std::clamp(len, 0.0, n - a);
    return text(vm, s.substr(at(a), at(len)));
  });
  // The case of ASCII, Latin-1, Greek and Cyrillic letters, which is what clock faces write.
  static constexpr auto change_case = [](Interpreter& vm, V self, bool upper) {
    std::u16string s = units(vm, self);
    for (char16_t& c : s) {
      bool lower_letter = (c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
                          (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F);
      bool upper_letter = (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
                          (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F);
      // In each of these alphabets a capital is 0x20 below its small letter.
      if (upper && lower_letter) c = static_cast<char16_t>(c - 0x20);
      if (!upper && upper_letter) c = static_cast<char16_t>(c + 0x20);
    }
    return text(vm, s);
  };
  vm.add_method(string, "toUpperCase", [](Interpreter& vm, V self, A) { return change_case(vm, self, true); });
  vm.add_method(string, "toLowerCase", [](Interpreter& vm, V self, A) { return change_case(vm, self, false); });
  vm.add_method(string, "toLocaleUpperCase", [](Interpreter& vm, V self, A) { return change_case(vm, self, true); });
  vm.add_method(string, "toLocaleLowerCase", [](Interpreter& vm, V self, A) { return change_case(vm, self, false); });
  vm.add_method(string, "split", [](Interpreter& vm, V self, A args) {
    std::string s = vm.to_string(self);
    double limit = arg(args, 1).is_undefined() ? 4294967295.0 : to_uint32(vm.to_number(args[1]));
    std::vector<Value> parts;
    auto add = [&](Value v) {
      if (static_cast<double>(parts.size()) >= limit) return false;
      if (parts.size() % 1024 == 0) vm.note_allocation(1024 * sizeof(Value));
      parts.push_back(std::move(v));
      return true;
    };
    if (arg(args, 0).is_undefined()) {
      add(Value::string(s));
    } else if (std::string sep = vm.to_string(args[0]); sep.empty()) {
      std::u16string u = to_units(vm, s);
      for (std::size_t i = 0; i < u.size() && add(text(vm, u.substr(i, 1))); ++i) {
      }
    } else {
      // Splitting UTF-8 at a separator that is whole characters gives the same pieces as UTF-16.
      for (std::size_t from = 0;;) {
        auto next = find<char>(vm, s, sep, from);
        if (!add(Value::string(s.substr(from, next == std::string::npos ? std::string::npos : next - from)))) break;
        if (next == std::string::npos) break;
        from = next + sep.size();
      }
    }
    return Value::object(vm.make_array(std::move(parts)));
  });
  vm.add_method(string, "concat", [](Interpreter& vm, V self, A args) {
    std::string s = vm.to_string(self);
    for (const Value& v : args) {
      s += vm.to_string(v);
      if (s.size() > (1u << 20)) s = vm.checked_string(std::move(s));
    }
    return Value::string(vm.checked_string(std::move(s)));
  });
  vm.add_method(string, "localeCompare", [](Interpreter& vm, V self, A args) {
    std::u16string a = units(vm, self), b = to_units(vm, vm.to_string(arg(args, 0)));
    return Value::number(a < b ? -1 : a > b ? 1 : 0);
  });
  // replace(text, replacement): the first place the text stands, by a string with $&, $`, $' and $$
  // or by what a function given (match, position, string) returns. Patterns are not supported.
  vm.add_method(string, "replace", [](Interpreter& vm, V self, A args) {
    std::string s = vm.to_string(self), pattern = vm.to_string(arg(args, 0));
    auto found = find<char>(vm, s, pattern, 0);
    if (found == std::string::npos) return Value::string(s);
    Value with = arg(args, 1);
    std::string replacement;
    if (with.is_object() && with.as_object()->kind == Object::Kind::Function) {
      Value call_args[3] = {Value::string(pattern), Value::number(static_cast<double>(utf16(s.substr(0, found)).size())),
                            Value::string(s)};
      replacement = vm.to_string(vm.call(with, Value::null(), call_args));
    } else {
      std::string r = vm.to_string(with);
      for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i] != '$' || i + 1 == r.size()) {
          replacement += r[i];
          continue;
        }
        char next = r[++i];
        if (next == '$') replacement += '$';
        else if (next == '&') replacement += pattern;
        else if (next == '`') replacement += s.substr(0, found);
        else if (next == '\'') replacement += s.substr(found + pattern.size());
        else replacement += std::string{'$', next};
        if (replacement.size() > (1u << 20)) replacement = vm.checked_string(std::move(replacement));
      }
    }
    vm.charge_bytes(s.size() + replacement.size());
    return Value::string(vm.checked_string(s.substr(0, found) + replacement + s.substr(found + pattern.size())));
  });
  vm.add_method(string, "fromCharCode", [](Interpreter& vm, V, A args) {
    std::u16string out;
    for (const Value& v : args) out.push_back(static_cast<char16_t>(to_uint32(vm.to_number(v)) & 0xFFFF));
    return text(vm, out);
  }, true);
}

void install_string(Interpreter& vm) { StringLibrary::install(vm); }

}  // namespace platform::swf::avm2
