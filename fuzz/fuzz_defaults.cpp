// The screen-saver defaults file: any input either is refused or reads as values that write
// back to a file that reads as the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/cocoa/defaults_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto values = platform::cocoa::parse_defaults(text);
  if (!values) return 0;
  const std::string written = platform::cocoa::format_defaults(*values);
  auto again = platform::cocoa::parse_defaults(written);
  if (!again || *again != *values) std::abort();
  if (platform::cocoa::format_defaults(*again) != written) std::abort();
  return 0;
}
