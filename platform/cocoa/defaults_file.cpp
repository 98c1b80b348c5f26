/*
 * Reads and writes the line-based defaults text. parse_defaults walks the input one
 * newline-terminated line at a time. It requires the header first and the end line last, and
 * splits every other line into a type, a key and a value at its first two spaces. It then
 * unescapes the key and the value and rejects a key given twice. format_defaults writes the same
 * shape, escaping keys and strings so that no space or line break survives inside a field, which
 * is what lets the parser split on single spaces. Any error fails the whole parse with a message
 * naming the line.
 */
#include "platform/cocoa/defaults_file.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace platform::cocoa {

namespace {

constexpr std::string_view kHeader = "tessavane-defaults 1";
constexpr std::string_view kEnd = "end";

// Turns the backslash, space, tab and line breaks into two-character escapes, and any other byte
// below 0x20 or equal to 0x7f into \xHH. Bytes of 0x80 and up pass through unchanged, so UTF-8
// text stays intact. For example, "a b" followed by byte 0x01 becomes "a\sb\x01".
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ' ': out += "\\s"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes escape. It refuses any raw space or control byte, since escape never leaves one in a
// field. For "\x4", i sits on the x and i + 2 equals the size, so it fails as cut off. For "\x41"
// it appends 'A' and moves i past both digits.
std::expected<std::string, std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7f) {
      return std::unexpected(std::string("an unescaped blank or control character"));
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return std::unexpected(std::string("a backslash at the end"));
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 's': out += ' '; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        if (i + 2 >= text.size()) return std::unexpected(std::string("a cut-off \\x escape"));
        const int hi = hex_digit(text[i + 1]);
        const int lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::unexpected(std::string("a bad \\x escape"));
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return std::unexpected(fmt::format("an unknown escape \\{}", text[i]));
    }
  }
  return out;
}

// The type word picks the variant's alternative, and the text must match that type exactly.
std::expected<DefaultsValue, std::string> parse_value(std::string_view type, std::string_view text) {
  if (type == "bool") {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::unexpected(std::string("a bool that is neither true nor false"));
  }
  if (type == "int") {
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it cannot use, so comparing end with the text's end
    // rejects trailing junk such as "3x". The empty check rejects a value with no digits.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
      return std::unexpected(std::string("a bad int"));
    }
    return v;
  }
  if (type == "double") {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(v)) {
      return std::unexpected(std::string("a bad double"));
    }
    return v;
  }
  if (type == "string") {
    auto s = unescape(text);
    if (!s) return std::unexpected(s.error());
    return DefaultsValue(std::move(*s));
  }
  return std::unexpected(fmt::format("an unknown type {}", escape(type)));
}

}  // namespace

std::expected<DefaultsMap, std::string> parse_defaults(std::string_view text) {
  if (text.size() > kMaxDefaultsFileSize) return std::unexpected(std::string("the file is too large"));
  DefaultsMap values;
  std::size_t line_number = 0;
  bool ended = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t newline = text.find('\n', at);
    // Every line, the last included, must end in a newline, so text that stops mid-line fails even
    // before the end-line check.
    if (newline == std::string_view::npos) return std::unexpected(std::string("the last line is cut off"));
    const std::string_view line = text.substr(at, newline - at);
    at = newline + 1;
    ++line_number;
    auto fail = [&](std::string_view why) { return std::unexpected(fmt::format("line {}: {}", line_number, why)); };
    // Anything after the end line fails, even a blank line.
    if (ended) return fail("text after the end line");
    if (line_number == 1) {
      if (line != kHeader) return fail("not a defaults file");
      continue;
    }
    if (line == kEnd) {
      ended = true;
      continue;
    }
    // For "int Count 3", first is 3 and second is 9, giving the type "int", the key "Count" and
    // the value "3". A value may be empty, because second + 1 may equal the line's length.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return fail("not a type, a key and a value");
    auto key = unescape(line.substr(first + 1, second - first - 1));
    if (!key) return fail(key.error());
    if (key->empty()) return fail("an empty key");
    auto value = parse_value(line.substr(0, first), line.substr(second + 1));
    if (!value) return fail(value.error());
    // emplace leaves the earlier value in place and reports false when the key already exists.
    if (!values.emplace(std::move(*key), std::move(*value)).second) return fail("a key given twice");
  }
  // Empty input never enters the loop, so it is caught here rather than by the header check.
  if (line_number == 0) return std::unexpected(std::string("the file is empty"));
  if (!ended) return std::unexpected(std::string("the end line is missing"));
  return values;
}

std::string format_defaults(const DefaultsMap& values) {
  std::string out(kHeader);
  out += '\n';
  // std::map visits keys in sorted order, so a given map always produces the same text.
  for (const auto& [key, value] : values) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>) {
            out += fmt::format("bool {} {}\n", escape(key), v ? "true" : "false");
          } else if constexpr (std::is_same_v<T, long long>) {
            out += fmt::format("int {} {}\n", escape(key), v);
          } else if constexpr (std::is_same_v<T, double>) {
            // fmt's default double formatting prints the shortest text that reads back to the same
            // value, e.g. 0.5 as "0.5".
            out += fmt::format("double {} {}\n", escape(key), v);
          } else {
            out += fmt::format("string {} {}\n", escape(key), escape(v));
          }
        },
        value);
  }
  out += kEnd;
  out += '\n';
  return out;
}

}  // namespace platform::cocoa
