// WGSL shader modules: a front end for the WGSL that the engine's shaders use, compiled to
// SPIR-V for the Vulkan back end of the GPU layer.
//
// `compile` parses and checks a WGSL module, then makes one SPIR-V module per entry point
// (`@vertex` or `@fragment` function). The SPIR-V entry point carries the WGSL function's name,
// so a pipeline names "vs_main" / "fs_main" exactly as in the WGSL text.
//
// Conventions kept as WebGPU has them: no y flip is done in the shader (the GPU layer gives
// clip space its y-up with a negative viewport height), and `@builtin(position)` in a fragment
// shader is the framebuffer position with its origin at the top left. Uniform buffers keep
// WGSL's layout (a struct's size is rounded up to 16 bytes); a layout that the SPIR-V could not
// reproduce exactly is refused.
//
// What the front end takes: structs (members with `@location(n)`, `@builtin(position)`),
// `@group(g) @binding(b)` globals of types `var<uniform>`, `texture_2d<f32>` and `sampler`,
// `var<private>` and `const` at module scope; functions with parameters and return types
// (textures and samplers may be passed on); `let`, `var`, `const`, assignment (also compound and
// to one vector component), `if`/`else`, `return`, `discard`; scalar, vector and matrix
// arithmetic, comparisons, `&&`, `||`, `!`; constructors, swizzles, indexing; the common
// numeric built-ins, `select`, `all`, `any`, `textureSample` and `textureSampleLevel`.
// Anything else is refused with an error at its line and column.
//
// `compile` may be called from several threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform::gpu::wgsl {

enum class Stage { Vertex, Fragment };

// One entry point of a module: its WGSL name, its stage and its SPIR-V words.
struct EntryPoint {
  std::string name;
  Stage stage;
  std::vector<std::uint32_t> spirv;
};

struct Module {
  std::string label;
  std::vector<EntryPoint> entry_points;  // in source order

  // The entry point of that name, or nullptr.
  const EntryPoint* find(std::string_view name) const;
};

// A compile failure at a 1-based line and column of the source (in characters).
struct Error {
  std::string label;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  std::string message;

  // "label:line:column: message"
  std::string text() const;
};

std::expected<Module, Error> compile(std::string_view source, std::string_view label);

}  // namespace platform::gpu::wgsl
