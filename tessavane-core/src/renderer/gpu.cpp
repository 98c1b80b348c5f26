/*
 * Builds the GPU objects the clock renderer draws with. create_pipelines makes the static pipeline
 * (a texture in group 0), the dynamic pipeline (a texture in group 0 and a transform uniform in
 * group 1, read by the vertex stage), the fade pipeline, and the shared quad vertex and index
 * buffers. Every pipeline goes through create_clock_pipeline, so all of them share the quad
 * layout, the blending and the target format. create_bound_texture uploads a rendered pixmap and
 * binds it with the same descriptor used for group 0 of the static and dynamic pipelines, so its
 * bind group fits both. probe_adapter only checks that an adapter can be obtained.
 */
#include "renderer/gpu.hpp"

#include <fmt/format.h>

#include "embedded_shaders.hpp"

namespace tessavane_core {

namespace gpu = platform::gpu;

std::expected<void, ClockError> probe_adapter(const gpu::Instance& instance) {
  // Asks for any adapter, with no power preference, no forced fallback and no surface to match,
  // and blocks until the answer arrives.
  auto adapter = gpu::block_on(instance.request_adapter({
      .power_preference = gpu::PowerPreference::None,
      .force_fallback_adapter = false,
      .compatible_surface = nullptr,
  }));
  // Failure becomes a no_gpu error that carries the platform's message.
  if (!adapter) return std::unexpected(ClockError::no_gpu(fmt::format("Failed to find adapter: {}", adapter.error().message)));
  return {};  // the adapter found is released here
}

namespace {

// Binding descriptions shared by the layouts below: a filterable 2D float texture, a filtering
// sampler, and a uniform buffer without dynamic offset or minimum size.
const gpu::binding::Texture kFloatTexture{
    .sample_type = gpu::TextureSampleType::Float,
    .filterable = true,
    .view_dimension = gpu::TextureViewDimension::D2,
    .multisampled = false,
};
const gpu::binding::Sampler kFilteringSampler{.type = gpu::SamplerBindingType::Filtering};
const gpu::binding::Buffer kUniformBuffer{
    .type = gpu::BufferBindingType::Uniform,
    .has_dynamic_offset = false,
    .min_binding_size = std::nullopt,
};

// Group 0 of the static and dynamic pipelines: the texture at binding 0 and the sampler at binding
// 1, both for the fragment stage only. create_bound_texture builds its layout from this same
// descriptor so that its bind groups match.
gpu::BindGroupLayoutDescriptor texture_layout_descriptor() {
  return {.label = "texture_bind_group_layout",
          .entries = {{.binding = 0, .visibility = gpu::ShaderStage::Fragment, .type = kFloatTexture, .count = {}},
                      {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = kFilteringSampler, .count = {}}}};
}

template <class T, std::size_t N>
std::span<const uint8_t> bytes_of(const std::array<T, N>& values) {
  // A byte view over the array's storage, N * sizeof(T) bytes long; it points into the array, so
  // the array must outlive the call that uploads it.
  return {reinterpret_cast<const uint8_t*>(values.data()), N * sizeof(T)};
}

// The states every clock pipeline shares: the quad's vertex layout, one colour target of the
// surface format with premultiplied source-over blending, counter-clockwise front faces with
// back faces culled, no depth, one sample.
gpu::RenderPipeline create_clock_pipeline(const gpu::Device& device, std::string label, const gpu::PipelineLayout& layout,
                                          const gpu::ShaderModule& module, gpu::TextureFormat format) {
  // Each shader module passed here must provide the entry points vs_main and fs_main, as every
  // clock pipeline uses these two names.
  return device.create_render_pipeline({
      .label = std::move(label),
      .layout = layout,
      .vertex = {.module = module, .entry_point = "vs_main", .constants = {}, .buffers = {quad_vertex_layout()}},
      .primitive = {.topology = gpu::PrimitiveTopology::TriangleList,
                    .strip_index_format = std::nullopt,
                    .front_face = gpu::FrontFace::Ccw,
                    .cull_mode = gpu::Face::Back,
                    .polygon_mode = gpu::PolygonMode::Fill,
                    .unclipped_depth = false,
                    .conservative = false},
      .multisample = {.count = 1, .mask = ~0ull, .alpha_to_coverage_enabled = false},
      .fragment = gpu::FragmentState{.module = module,
                                     .entry_point = "fs_main",
                                     .constants = {},
                                     .targets = {gpu::ColorTargetState{
                                         .format = format,
                                         .blend = gpu::BlendState::premultiplied_alpha_blending(),
                                         .write_mask = gpu::ColorWrite::All}}},
  });
}

}  // namespace

gpu::VertexBufferLayout quad_vertex_layout() {
  // Each vertex is three floats at offset 0 for location 0, which take 12 bytes, followed by two
  // floats at offset 12 for location 1.
  return {.array_stride = QUAD_VERTEX_STRIDE,
          .step_mode = gpu::VertexStepMode::Vertex,
          .attributes = {{.format = gpu::VertexFormat::Float32x3, .offset = 0, .shader_location = 0},
                         {.format = gpu::VertexFormat::Float32x2, .offset = 12, .shader_location = 1}}};
}

ClockPipelines create_pipelines(const gpu::Device& device, gpu::TextureFormat format) {
  const gpu::ShaderModule static_shader =
      device.create_shader_module({.label = "Static Shader", .source = gpu::WgslSource{shaders::k_static}});
  const gpu::ShaderModule dynamic_shader =
      device.create_shader_module({.label = "Dynamic Shader", .source = gpu::WgslSource{shaders::k_dynamic}});

  const gpu::BindGroupLayout texture_layout = device.create_bind_group_layout(texture_layout_descriptor());
  // The only layout returned by create_pipelines, because bind groups for group 1 of the dynamic
  // pipeline must be made from it.
  gpu::BindGroupLayout transform_layout = device.create_bind_group_layout(
      {.label = "transform_bind_group_layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::Vertex, .type = kUniformBuffer, .count = {}}}});

  const gpu::PipelineLayout static_layout = device.create_pipeline_layout(
      {.label = "Static Pipeline Layout", .bind_group_layouts = {texture_layout}, .push_constant_ranges = {}});
  // The dynamic layout lists the texture layout first, so the transform uniform is group 1 and the
  // texture group stays at 0, just as in the static layout.
  const gpu::PipelineLayout dynamic_layout = device.create_pipeline_layout({.label = "Dynamic Pipeline Layout",
                                                                            .bind_group_layouts = {texture_layout, transform_layout},
                                                                            .push_constant_ranges = {}});

  gpu::RenderPipeline static_pipeline = create_clock_pipeline(device, "Static Pipeline", static_layout, static_shader, format);
  gpu::RenderPipeline dynamic_pipeline =
      create_clock_pipeline(device, "Dynamic Pipeline", dynamic_layout, dynamic_shader, format);

  // The vertex buffer also accepts copies into it, while the index buffer allows only index use;
  // both are filled from the quad arrays when they are created.
  gpu::Buffer vertex_buffer = device.create_buffer_init({.label = "Vertex Buffer",
                                                         .contents = bytes_of(QUAD_VERTICES),
                                                         .usage = gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
  gpu::Buffer index_buffer = device.create_buffer_init(
      {.label = "Index Buffer", .contents = bytes_of(QUAD_INDICES), .usage = gpu::BufferUsage::Index});

  // Built with the same format, so all three pipelines draw into targets of one format.
  FadePipeline fade_pipeline = create_fade_pipeline(device, format);

  return ClockPipelines{.static_pipeline = std::move(static_pipeline),
                        .dynamic_pipeline = std::move(dynamic_pipeline),
                        .fade_pipeline = std::move(fade_pipeline),
                        .vertex_buffer = std::move(vertex_buffer),
                        .index_buffer = std::move(index_buffer),
                        .transform_layout = std::move(transform_layout)};
}

FadePipeline create_fade_pipeline(const gpu::Device& device, gpu::TextureFormat format) {
  const gpu::ShaderModule shader =
      device.create_shader_module({.label = "Fade Shader", .source = gpu::WgslSource{shaders::k_fade}});

  // Group 0 of the fade pipeline holds two textures at bindings 0 and 1 and a sampler at binding
  // 2, all for the fragment stage.
  gpu::BindGroupLayout digits_layout = device.create_bind_group_layout(
      {.label = "Fade Digits Layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::Fragment, .type = kFloatTexture, .count = {}},
                   {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = kFloatTexture, .count = {}},
                   {.binding = 2, .visibility = gpu::ShaderStage::Fragment, .type = kFilteringSampler, .count = {}}}});
  // Unlike the dynamic pipeline's transform, which the vertex stage reads, this uniform is read in
  // the fragment stage.
  gpu::BindGroupLayout uniform_layout = device.create_bind_group_layout(
      {.label = "Fade Uniform Layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::Fragment, .type = kUniformBuffer, .count = {}}}});

  const gpu::PipelineLayout layout = device.create_pipeline_layout(
      {.label = "Fade Pipeline Layout", .bind_group_layouts = {digits_layout, uniform_layout}, .push_constant_ranges = {}});
  gpu::RenderPipeline pipeline = create_clock_pipeline(device, "Fade Pipeline", layout, shader, format);

  // Nearest filtering in every mode, with clamping at all edges; it is returned with the layouts
  // for use in bind groups of the digits layout.
  gpu::Sampler sampler = device.create_sampler({.label = "Fade Sampler",
                                                .address_mode_u = gpu::AddressMode::ClampToEdge,
                                                .address_mode_v = gpu::AddressMode::ClampToEdge,
                                                .address_mode_w = gpu::AddressMode::ClampToEdge,
                                                .mag_filter = gpu::FilterMode::Nearest,
                                                .min_filter = gpu::FilterMode::Nearest,
                                                .mipmap_filter = gpu::FilterMode::Nearest,
                                                .lod_min_clamp = 0.0f,
                                                .lod_max_clamp = 32.0f,
                                                .compare = std::nullopt,
                                                .anisotropy_clamp = 1});

  return FadePipeline{.pipeline = std::move(pipeline),
                      .digits_layout = std::move(digits_layout),
                      .uniform_layout = std::move(uniform_layout),
                      .sampler = std::move(sampler)};
}

BoundTexture create_bound_texture(const gpu::Device& device, const gpu::Queue& queue,
                                  const platform::svg::Pixmap& pixmap, std::string_view label) {
  // An RGBA8 unorm texture the size of the pixmap, with a single mip level and one sample, usable
  // for sampling and as the target of the write below.
  gpu::Texture texture = device.create_texture({.label = std::string(label),
                                                .size = {pixmap.width(), pixmap.height(), 1},
                                                .mip_level_count = 1,
                                                .sample_count = 1,
                                                .dimension = gpu::TextureDimension::D2,
                                                .format = gpu::TextureFormat::Rgba8Unorm,
                                                .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst,
                                                .view_formats = {}});
  // One write straight from the pixmap's rows.
  queue.write_texture({.texture = texture, .mip_level = 0, .origin = {0, 0, 0}, .aspect = gpu::TextureAspect::All},
                      pixmap.data(),
                      {.offset = 0, .bytes_per_row = 4 * pixmap.width(), .rows_per_image = pixmap.height()},
                      {pixmap.width(), pixmap.height(), 1});
  // A default view over the whole texture, bound at binding 0.
  gpu::TextureView view = texture.create_view({});
  // Unlike the fade sampler, this one filters linearly when the texture is scaled.
  const gpu::Sampler sampler = device.create_sampler({.label = {},
                                                      .address_mode_u = gpu::AddressMode::ClampToEdge,
                                                      .address_mode_v = gpu::AddressMode::ClampToEdge,
                                                      .address_mode_w = gpu::AddressMode::ClampToEdge,
                                                      .mag_filter = gpu::FilterMode::Linear,
                                                      .min_filter = gpu::FilterMode::Linear,
                                                      .mipmap_filter = gpu::FilterMode::Nearest,
                                                      .lod_min_clamp = 0.0f,
                                                      .lod_max_clamp = 32.0f,
                                                      .compare = std::nullopt,
                                                      .anisotropy_clamp = 1});
  // A new layout with the same entries as group 0 of the static and dynamic pipelines, so the bind
  // group made with it works with both.
  const gpu::BindGroupLayout layout = device.create_bind_group_layout(texture_layout_descriptor());
  gpu::BindGroup bind_group = device.create_bind_group(
      {.label = "texture_bind_group", .layout = layout, .entries = {{0, view}, {1, sampler}}});
  // The texture and view are returned along with the bind group; the local sampler and layout
  // handles end here.
  return BoundTexture{.bind_group = std::move(bind_group), .texture = std::move(texture), .view = std::move(view)};
}

}  // namespace tessavane_core
