#pragma once
// A screen-saver bundle: NAME.saver/Contents/Info.plist names the principal class and the
// library under Contents/MacOS/, whose loading registers that class.

#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace platform::host {

// The string values of an Info.plist's top-level dictionary.
std::expected<std::map<std::string, std::string>, std::string> read_info_plist(std::string_view text);

struct Bundle {
  std::string principal_class;
  std::string library;  // path of the library under Contents/MacOS/
};

std::expected<Bundle, std::string> find_bundle(const std::string& path);

// Loads the library for the rest of the process (its initialiser registers the classes).
std::expected<void, std::string> load_library(const std::string& library);

}  // namespace platform::host
