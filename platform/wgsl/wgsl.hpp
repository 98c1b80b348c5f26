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
// to one vector component), `if`/`else`, `return`, `discard`; scalars (bool, i32, u32, f32),
// vectors and f32 matrices with their arithmetic, comparisons, `&&`, `||`, `!`; numbers without
// a suffix take the type their use gives them; constructors (`vec4<f32>(...)`, `vec4f(...)`,
// `mat4x4<f32>(...)`, struct values), swizzles, indexing (`m[0][1]`: column 0, row 1); the
// common numeric built-ins (abs, clamp, cos, floor, min, max, mix, sin, ... and `select`, `all`,
// `any`), `textureSample` (fragment shaders) and `textureSampleLevel`; entry-point inputs and
// outputs by `@location(n)` or the built-ins position, vertex_index, instance_index, front_facing
// and frag_depth.
// Anything else (loops, arrays, pointers, other textures, f16, ...) is refused with an error at
// its line and column, and so are WGSL's reserved words used as names.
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

// A compile failure at a 1-based line and column of the source (in characters). A message
// beginning "internal error" (at 1:1) carries glslang's log: the translation of valid WGSL did
// not compile, a fault of this front end; it is also logged with the generated GLSL.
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
