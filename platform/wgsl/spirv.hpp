// GLSL to SPIR-V through glslang.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wgsl/wgsl.hpp"

namespace platform::gpu::wgsl {

// Compiles Vulkan GLSL 450 whose entry function is `main`; the SPIR-V entry point is named
// `entry_point`. The error is glslang's own log.
std::expected<std::vector<std::uint32_t>, std::string> glsl_to_spirv(std::string_view glsl, Stage stage,
                                                                     std::string_view entry_point);

}  // namespace platform::gpu::wgsl
