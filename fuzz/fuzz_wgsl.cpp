// WGSL shader text: any input gives a module or a located error, never a crash or a hang.
// The front end must also never hand glslang a translation that it rejects.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/wgsl/wgsl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto module = platform::gpu::wgsl::compile(text, "fuzz");
  if (!module) {
    const auto& e = module.error();
    if (e.line == 0 || e.column == 0 || e.message.empty()) std::abort();
    if (e.message.starts_with("internal error")) {
      std::fprintf(stderr, "%s\n", e.text().c_str());
      std::abort();
    }
  } else {
    for (const auto& entry : module->entry_points)
      if (entry.spirv.empty() || entry.spirv[0] != 0x07230203u) std::abort();
  }
  return 0;
}
