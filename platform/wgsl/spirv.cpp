// GLSL to SPIR-V through glslang: the process is initialised once, then every call has its
// own shader and program objects, so calls may run on several threads at once.
#include "platform/wgsl/spirv.hpp"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>

namespace platform::gpu::wgsl {
namespace {

// glslang::InitializeProcess must run before any TShader is built; call_once makes concurrent
// first callers wait on that one initialisation instead of racing it.
void initialise_once() {
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

}  // namespace

std::expected<std::vector<std::uint32_t>, std::string> glsl_to_spirv(std::string_view glsl, Stage stage,
                                                                     std::string_view entry_point) {
  initialise_once();
  // Any stage other than Vertex is compiled as a fragment shader.
  const EShLanguage language = stage == Stage::Vertex ? EShLangVertex : EShLangFragment;
  glslang::TShader shader(language);
  const char* text = glsl.data();
  // Passing an explicit length means the view needs no terminating null.
  const int length = static_cast<int>(glsl.size());
  shader.setStringsWithLengths(&text, &length, 1);
  // setEntryPoint takes a C string, and this copy keeps a null-terminated one alive until the
  // function returns.
  const std::string entry(entry_point);
  shader.setEntryPoint(entry.c_str());
  // Together with setEntryPoint, this emits the GLSL `main` under the requested entry name.
  shader.setSourceEntryPoint("main");
  shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
  if (!shader.parse(GetDefaultResources(), 450, false, messages))
    return std::unexpected(std::string(shader.getInfoLog()));
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) return std::unexpected(std::string(program.getInfoLog()));
  std::vector<unsigned int> words;
  glslang::SpvOptions options;
  // SPIR-V is returned exactly as generated, with no optimisation pass.
  options.disableOptimizer = true;
  glslang::GlslangToSpv(*program.getIntermediate(language), words, &options);
  return std::vector<std::uint32_t>(words.begin(), words.end());
}

}  // namespace platform::gpu::wgsl
