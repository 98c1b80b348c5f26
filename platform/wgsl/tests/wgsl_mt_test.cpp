/*
 * Runs `compile` on two threads at once, each working through the same three engine shaders four
 * times and collecting every entry point's SPIR-V into its own vector. The two vectors share
 * nothing, so any interference can only come from state inside `compile`. The test then requires
 * both threads to have produced identical output.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/wgsl/wgsl.hpp"
#include "shaders.hpp"

using platform::gpu::wgsl::compile;

// The engine compiles shaders on its main thread and on a worker at the same time.
TEST(WgslThreads, CompilesFromTwoThreadsAtOnce) {
  const std::vector<std::string> sources = {read_engine_shader("static.wgsl"), read_engine_shader("dynamic.wgsl"),
                                            read_engine_shader("fade.wgsl")};
  auto compile_all = [&](std::vector<std::vector<std::uint32_t>>& out) {
    for (int round = 0; round < 4; ++round) {
      for (const auto& s : sources) {
        auto m = compile(s, "shader");
        if (!m) {
          // A failed compile empties the output, so the size assertion below fails instead of
          // comparing partial results.
          out.clear();
          return;
        }
        for (const auto& e : m->entry_points) out.push_back(e.spirv);
      }
    }
  };
  std::vector<std::vector<std::uint32_t>> a, b;
  std::thread first([&] { compile_all(a); });
  std::thread second([&] { compile_all(b); });
  first.join();
  second.join();
  // 4 rounds × 3 shaders × 2 entry points each = 24 SPIR-V modules.
  ASSERT_EQ(a.size(), 24u);
  EXPECT_EQ(a, b);
}
