// The engine's shader sources, read from the asset folder, for the tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline std::string read_engine_shader(const std::string& name) {
  const char* root = std::getenv("TESSAVANE_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tessavane-core/assets/shaders/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
