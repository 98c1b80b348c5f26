#pragma once
// The file a module's defaults are kept in: a header line, one line a value, and an end line.
//
//   tessavane-defaults 1
//   bool Seconds true
//   string BackgroundColor #ff8000
//   int Count 3
//   double Ratio 0.5
//   end
//
// Keys and strings escape the backslash, space, tab, line breaks and other control characters
// (\\, \s, \t, \n, \r, \xHH). A file that departs from this in any way, or lacks its end line
// (a cut-off write), is corrupted as a whole.

#include <expected>
#include <string>
#include <string_view>

#include "platform/cocoa/inspect.hpp"

namespace platform::cocoa {

using inspect::DefaultsMap;
using inspect::DefaultsValue;

inline constexpr std::size_t kMaxDefaultsFileSize = 1 << 20;

std::expected<DefaultsMap, std::string> parse_defaults(std::string_view text);
std::string format_defaults(const DefaultsMap& values);

}  // namespace platform::cocoa
