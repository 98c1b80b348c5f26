// ScreenSaverDefaults: per-module values kept in a file under HOME. A missing, unreadable or
// corrupted file reads as empty, with a warning; saving over a corrupted file keeps it beside
// the new one with the suffix ".corrupted".

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <unistd.h>

#include "platform/cocoa/defaults_file.hpp"
#include "platform/cocoa/internal.hpp"

namespace platform::cocoa {

// A valid name is 1 to 200 bytes, does not start with a dot and has no slash, backslash, control
// byte or DEL, so it stays one file name in the preferences directory; bytes from 0x80 up pass, so
// UTF-8 names are allowed.
bool valid_module_name(std::string_view module) {
  if (module.empty() || module.size() > 200 || module.front() == '.') return false;
  for (unsigned char c : module) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

namespace detail {

namespace {

// dirty means the values changed since the last load or write; file_corrupted means the last load
// found a bad file, which the next write moves aside.
struct DefaultsState : ObjectState {
  ~DefaultsState() override;
  std::string module;
  std::optional<std::string> path;  // none: kept in memory only
  DefaultsMap values;
  bool dirty = false;
  bool file_corrupted = false;
};

// What a module's file holds: the values, or why it reads as empty (nullopt: no file).
struct Loaded {
  DefaultsMap values;
  std::optional<std::string> problem;
  // Set for an oversized or unparsable file, not for one that cannot be opened, so only the first
  // two are moved aside on save.
  bool corrupted = false;
  // Set when the file does not exist or its existence cannot be checked; problem stays empty then.
  bool missing = false;
};

// Checks go in order: existence, size, opening, parsing; the first failure returns with empty
// values. A file_size error skips the size check and reading goes on.
Loaded load(const std::string& path) {
  Loaded out;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    out.missing = true;
    return out;
  }
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxDefaultsFileSize) {
    out.corrupted = true;
    out.problem = "the file is too large";
    return out;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.problem = fmt::format("it cannot be read ({})", std::strerror(errno));
    return out;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = parse_defaults(text.str());
  if (!parsed) {
    out.corrupted = true;
    out.problem = parsed.error();
    return out;
  }
  out.values = std::move(*parsed);
  return out;
}

// The values are cleared first, so a load that fails leaves them empty rather than stale.
void reload(DefaultsState& s) {
  s.values.clear();
  s.file_corrupted = false;
  if (!s.path) return;
  Loaded loaded = load(*s.path);
  s.values = std::move(loaded.values);
  s.file_corrupted = loaded.corrupted;
  if (loaded.missing) {
    // Normal before the first save; said once per file.
    static std::set<std::string> told;
    if (told.insert(*s.path).second) {
      warn(fmt::format("ScreenSaverDefaults: no file for {} at {} yet; it reads as empty", s.module, *s.path));
    }
  } else if (loaded.problem) {
    warn(fmt::format("ScreenSaverDefaults: the file {} for {} reads as empty: {}", *s.path, s.module, *loaded.problem));
  }
}

// With no path, writing only marks the values clean and succeeds. A corrupted file is renamed to
// its name plus ".corrupted" first; a rename error is ignored and file_corrupted is cleared either
// way.
bool write(DefaultsState& s) {
  if (!s.path) {
    s.dirty = false;
    return true;
  }
  const std::filesystem::path path(*s.path);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (s.file_corrupted) {
    std::filesystem::rename(path, path.string() + ".corrupted", ec);
    s.file_corrupted = false;
  }
  // Written beside the file and renamed over it, so a reader sees the old or the new file whole.
  const std::string temp = fmt::format("{}.{}.tmp", path.string(), getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << format_defaults(s.values);
    // Flushed before the check, so a failed write of buffered text shows in the stream state here.
    out.flush();
    if (!out) {
      warn(fmt::format("ScreenSaverDefaults: cannot write {}: {}", temp, std::strerror(errno)));
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  // On either failure dirty stays set, so the destructor or a later synchronize tries again.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    warn(fmt::format("ScreenSaverDefaults: cannot replace {}: {}", path.string(), ec.message()));
    std::filesystem::remove(temp, ec);
    return false;
  }
  s.dirty = false;
  return true;
}

DefaultsState::~DefaultsState() {
  if (dirty) write(*this);  // nothing set is lost for want of a synchronize
}

// A nil or non-string key warns with the method's name and gives nullopt, which every caller
// treats as doing nothing.
std::optional<std::string> key_of(Id key, const char* method) {
  auto text = string_value(key);
  if (!text) warn(fmt::format("ScreenSaverDefaults: {} needs a string key", method));
  return text;
}

// The pointer points into the map and holds only until the values change or are reloaded.
const DefaultsValue* find(Id self, Id key, const char* method) {
  auto k = key_of(key, method);
  if (!k) return nullptr;
  auto& values = state<DefaultsState>(self).values;
  auto it = values.find(*k);
  return it != values.end() ? &it->second : nullptr;
}

// Any store sets dirty, even when the value stored equals the old one.
void store(Id self, Id key, DefaultsValue value, const char* method) {
  auto k = key_of(key, method);
  if (!k) return;
  auto& s = state<DefaultsState>(self);
  s.values[*k] = std::move(value);
  s.dirty = true;
}

// Nil with a warning for a nil or invalid name. Each call makes a new object that loads the file
// itself, so two objects for one module share no values until a synchronize rereads the file.
Id for_module(Id cls, Sel, Id module_name) {
  auto module = string_value(module_name);
  if (!module || !valid_module_name(*module)) {
    warn(fmt::format("ScreenSaverDefaults: {} is not a module name", module ? *module : std::string("nil")));
    return nullptr;
  }
  Id self = alloc(reinterpret_cast<objc::Class>(cls));
  auto& s = state<DefaultsState>(self);
  s.module = *module;
  s.path = inspect::defaults_path(*module);
  if (!s.path) warn(fmt::format("ScreenSaverDefaults: HOME is not set; the values of {} are kept in memory only", *module));
  reload(s);
  return autorelease(self);
}

Id object_for_key(Id self, Sel, Id key) {
  const DefaultsValue* v = find(self, key, "objectForKey:");
  return v != nullptr ? autorelease(new_number(*v)) : nullptr;
}

Id string_for_key(Id self, Sel, Id key) {
  const DefaultsValue* v = find(self, key, "stringForKey:");
  if (v == nullptr) return nullptr;
  if (auto* text = std::get_if<std::string>(v)) return autoreleased_string(*text);
  // A number reads as its text, as the framework does.
  Id number = autorelease(new_number(*v));
  return objc::send(number, objc::selector("stringValue"));
}

// A missing key reads NO; otherwise the number's boolValue decides, and any result other than NO
// is returned as YES.
objc::Bool bool_for_key(Id self, Sel, Id key) {
  const DefaultsValue* v = find(self, key, "boolForKey:");
  if (v == nullptr) return objc::No;
  Id object = autorelease(new_number(*v));
  return objc::send<objc::Bool>(object, objc::selector("boolValue")) != objc::No ? objc::Yes : objc::No;
}

objc::Integer integer_for_key(Id self, Sel, Id key) {
  const DefaultsValue* v = find(self, key, "integerForKey:");
  if (v == nullptr) return 0;
  // Text is read as a leading base-10 integer: "42abc" gives 42, while text not starting with a
  // digit or minus, or too large, gives 0, since from_chars then leaves n untouched.
  if (auto* text = std::get_if<std::string>(v)) {
    long long n = 0;
    std::from_chars(text->data(), text->data() + text->size(), n);
    return static_cast<objc::Integer>(n);
  }
  Id number = autorelease(new_number(*v));
  return objc::send<objc::Integer>(number, objc::selector("integerValue"));
}

void set_bool(Id self, Sel, objc::Bool value, Id key) { store(self, key, value != objc::No, "setBool:forKey:"); }

void set_integer(Id self, Sel, objc::Integer value, Id key) {
  store(self, key, static_cast<long long>(value), "setInteger:forKey:");
}

void remove_object(Id self, Sel, Id key) {
  auto k = key_of(key, "removeObjectForKey:");
  if (!k) return;
  auto& s = state<DefaultsState>(self);
  // Removing a key that is not there leaves the object clean, so no write follows.
  if (s.values.erase(*k) > 0) s.dirty = true;
}

// Checked in order: nil removes the key, a string is stored as text, a number as its value, and an
// object of any other class is refused with a warning.
void set_object(Id self, Sel, Id object, Id key) {
  if (object == nullptr) {
    remove_object(self, nullptr, key);
    return;
  }
  if (auto text = string_value(object)) {
    store(self, key, *text, "setObject:forKey:");
    return;
  }
  if (auto number = number_value(object)) {
    if (auto* d = std::get_if<double>(&*number); d != nullptr && !std::isfinite(*d)) {
      warn("ScreenSaverDefaults: a number that is not finite is not stored");
      return;
    }
    store(self, key, *number, "setObject:forKey:");
    return;
  }
  warn(fmt::format("ScreenSaverDefaults: an object of class {} cannot be stored",
                   objc::class_name(objc::class_of(object))));
}

// A dirty object writes and reports the write's result; a clean one rereads the file instead and
// reports YES even when that reload found a problem.
objc::Bool synchronize(Id self, Sel) {
  auto& s = state<DefaultsState>(self);
  if (s.dirty) return write(s) ? objc::Yes : objc::No;
  reload(s);  // takes in what another process saved
  return objc::Yes;
}

}  // namespace

std::expected<void, std::string> register_defaults() {
  auto cls = define_class("ScreenSaverDefaults", "NSObject",
                          {
                              {"objectForKey:", objc::imp(object_for_key), "@@:@"},
                              {"stringForKey:", objc::imp(string_for_key), "@@:@"},
                              {"boolForKey:", objc::imp(bool_for_key), "c@:@"},
                              {"integerForKey:", objc::imp(integer_for_key), "q@:@"},
                              {"setObject:forKey:", objc::imp(set_object), "v@:@@"},
                              {"setBool:forKey:", objc::imp(set_bool), "v@:c@"},
                              {"setInteger:forKey:", objc::imp(set_integer), "v@:q@"},
                              {"removeObjectForKey:", objc::imp(remove_object), "v@:@"},
                              {"synchronize", objc::imp(synchronize), "c@:"},
                          },
                          {
                              {"defaultsForModuleWithName:", objc::imp(for_module), "@@:@"},
                          },
                          make_state<DefaultsState>);
  if (!cls) return std::unexpected(cls.error());
  return {};
}

}  // namespace detail

namespace inspect {

// Null when HOME is unset or empty or the name is invalid; HOME=/home/u with module "clock" gives
// /home/u/Library/Preferences/ByHost/clock.defaults.
std::optional<std::string> defaults_path(const std::string& module) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !valid_module_name(module)) return std::nullopt;
  return fmt::format("{}/Library/Preferences/ByHost/{}.defaults", home, module);
}

// Reads the file afresh without warning, and unlike reload tells a missing or unreadable file
// apart from an empty one by giving nullopt.
std::optional<DefaultsMap> stored_defaults(const std::string& module) {
  auto path = defaults_path(module);
  if (!path) return std::nullopt;
  detail::Loaded loaded = detail::load(*path);
  if (loaded.missing || loaded.problem) return std::nullopt;
  return loaded.values;
}

}  // namespace inspect

}  // namespace platform::cocoa
