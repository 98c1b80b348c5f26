// Time to turn each of the clock's WGSL shaders into SPIR-V (done per pipeline set, on every resize).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/wgsl/wgsl.hpp"

namespace {

std::string shader(const char* name) {
  std::ifstream in(std::string(TESSAVANE_ASSET_DIR) + "/shaders/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void compile_shader(benchmark::State& state, const char* name) {
  const std::string source = shader(name);
  for (auto _ : state) {
    auto module = platform::gpu::wgsl::compile(source, name);
    if (!module) state.SkipWithError(module.error().text().c_str());
    benchmark::DoNotOptimize(module);
  }
}

}  // namespace

BENCHMARK_CAPTURE(compile_shader, static, "static.wgsl")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(compile_shader, dynamic, "dynamic.wgsl")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(compile_shader, fade, "fade.wgsl")->Unit(benchmark::kMicrosecond);
