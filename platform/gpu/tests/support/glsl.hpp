#pragma once
// GLSL compiled to SPIR-V with glslang, for tests of the GPU layer that need shaders.

#include <string_view>
#include <vector>

#include "platform/gpu/gpu.hpp"

namespace gpu_test {

std::vector<uint32_t> compile_glsl(std::string_view source, platform::gpu::ShaderStage stage);

// A module with a vertex entry "vs_main" and a fragment entry "fs_main".
platform::gpu::ShaderModuleDescriptor glsl_module(std::string label, std::string_view vertex, std::string_view fragment);

}  // namespace gpu_test
