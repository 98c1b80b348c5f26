// The stored colour text of the settings: whatever it reads must write back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto rgb = tessavane_core::parse_hex_color(text)) {
    const auto again = tessavane_core::parse_hex_color(tessavane_core::format_hex_color((*rgb)[0], (*rgb)[1], (*rgb)[2]));
    if (again != rgb) std::abort();
  }
  return 0;
}
