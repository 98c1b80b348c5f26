// The HTML of text fields: any bytes parse, in time linear in their length, into spans that
// write back as HTML which parses to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/swf/html_text.hpp"

namespace {

std::string plain(const std::vector<platform::swf::detail::TextSpan>& spans) {
  std::string out;
  for (const auto& s : spans) out += s.text;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::swf::detail;
  std::string_view html(reinterpret_cast<const char*>(data), size);
  for (bool multiline : {false, true}) {
    auto spans = parse_html(html, CharFormat{}, multiline);
    size_t bytes = 0;
    for (const TextSpan& s : spans) bytes += s.text.size();
    // Every entity is at least as long as what it stands for, so text never grows.
    if (bytes > size) std::abort();
    auto again = parse_html(to_html(spans), CharFormat{}, true);
    if (multiline && plain(again) != plain(spans)) std::abort();
  }
  return 0;
}
