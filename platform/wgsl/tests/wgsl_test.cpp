#include "platform/wgsl/wgsl.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace platform::gpu::wgsl;

namespace {
std::string read_shader(const std::string& name) {
  const char* root = std::getenv("TESSAVANE_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tessavane-core/assets/shaders/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

TEST(Wgsl, EngineShadersCompile) {
  for (const char* name : {"static.wgsl", "dynamic.wgsl", "fade.wgsl"}) {
    auto m = compile(read_shader(name), name);
    ASSERT_TRUE(m) << m.error().text();
  }
}
