// The host program's outside input: a bundle's Info.plist and the command line. Neither may
// crash on anything; a plist's values are kept as given.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/host/bundle.hpp"
#include "platform/host/options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)platform::host::read_info_plist(text);
  // The same bytes as a command line, split at NUL bytes.
  std::vector<std::string_view> args;
  std::size_t at = 0;
  while (at <= text.size() && args.size() < 64) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    args.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  (void)platform::host::parse_options(args);
  return 0;
}
