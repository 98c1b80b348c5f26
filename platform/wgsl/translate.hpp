// Checks a WGSL module and writes one Vulkan GLSL 450 shader per entry point.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/wgsl/syntax.hpp"
#include "platform/wgsl/wgsl.hpp"

namespace platform::gpu::wgsl {

struct GlslEntry {
  std::string name;
  Stage stage;
  std::string glsl;  // its `main` runs the entry point
};

// Throws CompileError for anything that is not valid or not supported.
std::vector<GlslEntry> translate(std::string_view source);

}  // namespace platform::gpu::wgsl
