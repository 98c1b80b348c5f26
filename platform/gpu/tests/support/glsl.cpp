/*
 * Compiles GLSL to SPIR-V with glslang for tests that need shaders. compile_glsl targets Vulkan
 * 1.3 and SPIR-V 1.6. It throws std::runtime_error carrying glslang's log when parsing or linking
 * fails. glsl_module compiles a vertex and a fragment source into one SPIR-V source, with the
 * entry names vs_main and fs_main that quad_kit uses.
 */
#include "glsl.hpp"

#include <mutex>
#include <stdexcept>
#include <string>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

namespace gpu_test {

std::vector<uint32_t> compile_glsl(std::string_view source, platform::gpu::ShaderStage stage) {
  static std::once_flag once;
  // The glslang process is initialised once for all compilations, even when several tests compile
  // concurrently.
  std::call_once(once, [] { glslang::InitializeProcess(); });
  // Any stage other than Vertex is compiled as a fragment shader.
  const EShLanguage language = stage == platform::gpu::ShaderStage::Vertex ? EShLangVertex : EShLangFragment;
  glslang::TShader shader(language);
  // Copied because a string_view need not be null-terminated, and glslang takes C strings.
  const std::string text(source);
  const char* strings[] = {text.c_str()};
  shader.setStrings(strings, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
  const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
  // 450 is the default version, used only when the source lacks a #version line. Every source in
  // these tests declares one.
  if (!shader.parse(GetDefaultResources(), 450, false, messages)) {
    throw std::runtime_error(std::string("GLSL: ") + shader.getInfoLog());
  }
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) throw std::runtime_error(std::string("GLSL link: ") + program.getInfoLog());
  std::vector<uint32_t> spirv;
  // Converts the linked intermediate for the one stage this program holds.
  glslang::GlslangToSpv(*program.getIntermediate(language), spirv);
  return spirv;
}

platform::gpu::ShaderModuleDescriptor glsl_module(std::string label, std::string_view vertex, std::string_view fragment) {
  using platform::gpu::ShaderStage;
  platform::gpu::SpirvSource source;
  // The vertex shader is compiled before the fragment shader. An error in either throws out of
  // this function, so no descriptor is returned.
  source.entry_points.push_back({.name = "vs_main", .stage = ShaderStage::Vertex,
                                 .words = compile_glsl(vertex, ShaderStage::Vertex)});
  source.entry_points.push_back({.name = "fs_main", .stage = ShaderStage::Fragment,
                                 .words = compile_glsl(fragment, ShaderStage::Fragment)});
  return {.label = std::move(label), .source = std::move(source)};
}

}  // namespace gpu_test
