#pragma once
// GPU set-up shared by the clock renderers: the back-end sets and the adapter probe; and the
// SVG clock's shared GPU resources: shaders, layouts, pipelines, the shared quad, and textures
// made from pixmaps.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "platform/gpu/gpu.hpp"
#include "platform/svg/pixmap.hpp"
#include "view.hpp"

namespace tessavane_core {

// ---- GPU set-up --------------------------------------------------------------------------------

// The back ends tried first, then all of them.
inline constexpr platform::gpu::Backends PRIMARY_BACKENDS{platform::gpu::Backend::Vulkan, platform::gpu::Backend::Metal,
                                                          platform::gpu::Backend::Dx12,
                                                          platform::gpu::Backend::BrowserWebGpu};
inline constexpr platform::gpu::Backends ALL_BACKENDS = platform::gpu::Backends::all();

// Succeeds when the instance has any adapter at all; keeps nothing and logs nothing. Fails with
// kind NoGpu.
std::expected<void, ClockError> probe_adapter(const platform::gpu::Instance& instance);

// ---- Clock pipelines ---------------------------------------------------------------------------

// One vertex of every quad: position x, y, z in clip space, then texture coordinates u, v.
inline constexpr uint64_t QUAD_VERTEX_STRIDE = 20;
// The shared quad: bottom-left, bottom-right, top-right, top-left; texture row 0 at the top.
inline constexpr std::array<float, 20> QUAD_VERTICES = {
    -1.0f, -1.0f, 0.0f, 0.0f, 1.0f,  //
    1.0f,  -1.0f, 0.0f, 1.0f, 1.0f,  //
    1.0f,  1.0f,  0.0f, 1.0f, 0.0f,  //
    -1.0f, 1.0f,  0.0f, 0.0f, 0.0f,  //
};
// Two counter-clockwise triangles.
inline constexpr std::array<uint16_t, 6> QUAD_INDICES = {0, 1, 2, 0, 2, 3};
inline constexpr uint32_t QUAD_INDEX_COUNT = 6;
inline constexpr uint64_t TRANSFORM_SIZE = 80;  // the Transform uniform: matrix, pivot
inline constexpr uint64_t FADE_SIZE = 48;       // the Fade uniform: from_rect, to_rect, progress

platform::gpu::VertexBufferLayout quad_vertex_layout();

struct FadePipeline {
  platform::gpu::RenderPipeline pipeline;
  platform::gpu::BindGroupLayout digits_layout;
  platform::gpu::BindGroupLayout uniform_layout;
  platform::gpu::Sampler sampler;
};

// Shared by reference count and only read, except the 80 bytes of `vertex_buffer`.
struct ClockPipelines {
  platform::gpu::RenderPipeline static_pipeline;
  platform::gpu::RenderPipeline dynamic_pipeline;
  FadePipeline fade_pipeline;
  platform::gpu::Buffer vertex_buffer;
  platform::gpu::Buffer index_buffer;
  platform::gpu::BindGroupLayout transform_layout;
};

// A texture made from a pixmap, with its whole-texture view and the bind group that samples it.
struct BoundTexture {
  platform::gpu::BindGroup bind_group;
  platform::gpu::Texture texture;
  platform::gpu::TextureView view;
};

ClockPipelines create_pipelines(const platform::gpu::Device& device, platform::gpu::TextureFormat format);
FadePipeline create_fade_pipeline(const platform::gpu::Device& device, platform::gpu::TextureFormat format);
BoundTexture create_bound_texture(const platform::gpu::Device& device, const platform::gpu::Queue& queue,
                                  const platform::svg::Pixmap& pixmap, std::string_view label);

}  // namespace tessavane_core
