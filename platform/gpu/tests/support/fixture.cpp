/*
 * Provides the GPU test fixture and the helpers that draw a textured quad and read pixels back.
 * SetUp builds an instance with validation, an adapter, a device and a queue. It also routes
 * uncaptured errors into a mutex-guarded list. TearDown waits for the device and releases the
 * objects in reverse order. It then expects no uncaptured errors and no validation messages. Tests
 * build a pipeline with quad_kit, fill textures with upload, pair them with the kit's sampler via
 * bind, and render with draw_quad. They inspect results with read, which returns pixels as
 * 0xRRGGBBAA.
 */
#include "fixture.hpp"

#include <cstring>

#include "glsl.hpp"

namespace gpu_test {

using namespace platform::gpu;

void GpuTest::SetUp() {
  // Drains messages left by earlier tests, so the check in TearDown sees only this test's
  // messages.
  platform::gpu::testing::take_validation_messages();
  // A fatal assertion here stops SetUp, and googletest then skips the test body. TearDown still
  // runs, which is why it checks device before polling.
  ASSERT_TRUE(platform::gpu::testing::validation_available()) << "The Khronos validation layer cannot be loaded";
  instance = Instance::create({.backends = Backends::all(), .flags = {.validation = true}});
  auto found = block_on(instance->request_adapter());
  ASSERT_TRUE(found.has_value()) << found.error().message;
  adapter = *found;
  // Requests the adapter's full limits rather than defaults, so tests can use whatever this
  // adapter supports.
  auto pair = block_on(adapter->request_device({.label = "Test Device", .required_limits = adapter->limits()}));
  ASSERT_TRUE(pair.has_value()) << pair.error().message;
  device = pair->first;
  queue = pair->second;
  device->on_uncaptured_error([this](const Error& e) {
    // The same mutex as take_errors, so appending and draining never overlap.
    std::lock_guard lock(errors_mutex_);
    errors_.push_back(e.message);
  });
}

void GpuTest::TearDown() {
  // Waits for submitted work first, so errors raised by that work are recorded before the checks
  // below.
  if (device) device->poll(Maintain::Wait);
  // Releases in the reverse order of creation. The error checks run afterwards, so messages
  // produced during release are counted too.
  queue.reset();
  device.reset();
  adapter.reset();
  instance.reset();
  EXPECT_EQ(take_errors(), std::vector<std::string>{});
  EXPECT_EQ(platform::gpu::testing::take_validation_messages(), std::vector<std::string>{});
}

std::vector<std::string> GpuTest::take_errors() {
  std::lock_guard lock(errors_mutex_);
  // Returns what has been collected and leaves the list empty, so a later call reports only newer
  // errors.
  return std::exchange(errors_, {});
}

Texture GpuTest::target(uint32_t width, uint32_t height, TextureFormat format) {
  return device->create_texture({.label = "Target",
                                 .size = {width, height, 1},
                                 .format = format,
                                 .usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc |
                                          TextureUsage::TextureBinding});
}

Image GpuTest::read(const Texture& texture) {
  const uint32_t w = texture.width();
  const uint32_t h = texture.height();
  // Sized for tightly packed 4-byte pixels with no row padding. The uint64_t keeps w * h * 4 from
  // overflowing 32 bits. A 12 x 1 target needs 48 bytes.
  Buffer buffer = device->create_buffer(
      {.label = "Readback", .size = uint64_t{w} * h * 4, .usage = BufferUsage::MapRead | BufferUsage::CopyDst});
  CommandEncoder encoder = device->create_command_encoder({.label = "Readback Encoder"});
  encoder.copy_texture_to_buffer({.texture = texture}, {.buffer = buffer, .layout = {.bytes_per_row = w * 4}}, {w, h, 1});
  queue->submit({encoder.finish()});
  const std::vector<uint8_t> bytes = buffer.read_mapped();
  Image image{w, h, {}};
  // BGRA formats store blue in byte 0. Swapping r and b keeps the result in 0xRRGGBBAA whatever
  // the texture's byte order.
  const bool bgra = texture.format() == TextureFormat::Bgra8Unorm || texture.format() == TextureFormat::Bgra8UnormSrgb;
  // The i + 3 bound stops before a partial pixel. For Rgba8, bytes ff 00 00 ff become 0xff0000ff.
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    const uint32_t r = bgra ? bytes[i + 2] : bytes[i];
    const uint32_t b = bgra ? bytes[i] : bytes[i + 2];
    image.pixels.push_back((r << 24) | (uint32_t{bytes[i + 1]} << 16) | (b << 8) | bytes[i + 3]);
  }
  return image;
}

std::vector<uint8_t> rgba_bytes(const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> out;
  // Writes the most significant byte first, so memory order is R, G, B, A on any host. For
  // example, 0x11223344 becomes 11 22 33 44.
  for (uint32_t p : pixels) {
    out.push_back(static_cast<uint8_t>(p >> 24));
    out.push_back(static_cast<uint8_t>(p >> 16));
    out.push_back(static_cast<uint8_t>(p >> 8));
    out.push_back(static_cast<uint8_t>(p));
  }
  return out;
}


namespace {

constexpr const char* kVertex = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 tex_coords;
layout(location = 0) out vec2 uv;
void main() {
  uv = tex_coords;
  gl_Position = vec4(position, 1.0);
})";

// Bindings 0 and 1 of set 0 must match the layout built in quad_kit.
constexpr const char* kFragment = R"(#version 450
layout(set = 0, binding = 0) uniform texture2D t_texture;
layout(set = 0, binding = 1) uniform sampler t_sampler;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() {
  color = texture(sampler2D(t_texture, t_sampler), uv);
})";

template <class T>
std::span<const uint8_t> bytes_of(const T& values) {
  // Views a contiguous container as raw bytes: element count times element size. Twenty floats
  // give 80 bytes.
  return {reinterpret_cast<const uint8_t*>(values.data()), values.size() * sizeof(values[0])};
}

}  // namespace

QuadKit quad_kit(const Device& device, TextureFormat format) {
  QuadKit kit;
  // glsl_module names the entry points vs_main and fs_main, which the pipeline below refers to.
  ShaderModule module = device.create_shader_module(glsl_module("Quad Shader", kVertex, kFragment));
  kit.layout = device.create_bind_group_layout(
      {.label = "Quad Layout",
       .entries = {{.binding = 0, .visibility = ShaderStage::Fragment, .type = binding::Texture{}},
                   {.binding = 1, .visibility = ShaderStage::Fragment, .type = binding::Sampler{}}}});
  PipelineLayout layout = device.create_pipeline_layout({.label = "Quad Pipeline Layout", .bind_group_layouts = {kit.layout}});
  kit.pipeline = device.create_render_pipeline(
      {.label = "Quad Pipeline",
       .layout = layout,
       .vertex = {.module = module,
                  .entry_point = "vs_main",
                  .buffers = {{.array_stride = 20,
                               .attributes = {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x2, 12, 1}}}}},
       .primitive = {.front_face = FrontFace::Ccw, .cull_mode = Face::Back},
       .fragment = FragmentState{.module = module,
                                 .entry_point = "fs_main",
                                 .targets = {ColorTargetState{.format = format,
                                                              .blend = BlendState::premultiplied_alpha_blending()}}}});
  // Texture v is 0 at the top edge (y = 1). So texture row 0 lands in the target's top row,
  // matching Image's top-to-bottom order.
  const std::array<float, 20> quad = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, 1, 1, 0, 1, 0, -1, 1, 0, 0, 0};
  const std::array<uint16_t, 6> indices = {0, 1, 2, 0, 2, 3};
  kit.vertices = device.create_buffer_init(
      {.label = "Quad Vertices", .contents = bytes_of(quad), .usage = BufferUsage::Vertex | BufferUsage::CopyDst});
  kit.indices = device.create_buffer_init({.label = "Quad Indices", .contents = bytes_of(indices), .usage = BufferUsage::Index});
  kit.sampler = device.create_sampler({.label = "Quad Sampler"});
  return kit;
}

Texture upload(const Device& device, const Queue& queue, uint32_t width, uint32_t height,
               const std::vector<uint32_t>& pixels) {
  // The format is always Rgba8Unorm, matching the byte order rgba_bytes produces.
  Texture texture = device.create_texture({.label = "Upload",
                                           .size = {width, height, 1},
                                           .format = TextureFormat::Rgba8Unorm,
                                           .usage = TextureUsage::TextureBinding | TextureUsage::CopyDst |
                                                    TextureUsage::CopySrc});
  // Rows are tightly packed at 4 * width bytes, so pixels must hold width * height entries. A 2 x
  // 1 upload is 8 bytes.
  queue.write_texture({.texture = texture}, rgba_bytes(pixels), {.bytes_per_row = 4 * width, .rows_per_image = height},
                      {width, height, 1});
  return texture;
}

BindGroup bind(const Device& device, const QuadKit& kit, const Texture& texture) {
  // Pairs the texture with the kit's own sampler. Tests needing other sampler settings build their
  // bind group themselves, as the sampler test does.
  return device.create_bind_group({.label = "Quad Bind Group",
                                   .layout = kit.layout,
                                   .entries = {{0, texture.create_view()}, {1, kit.sampler}}});
}

void draw_quad(const Device& device, const Queue& queue, const QuadKit& kit, const BindGroup& group,
               const Texture& target, std::optional<Color> clear, const Buffer* indices) {
  CommandEncoder encoder = device.create_command_encoder({.label = "Quad Encoder"});
  {
    RenderPass pass = encoder.begin_render_pass(
        {.label = "Quad Pass",
         .color_attachments = {RenderPassColorAttachment{.view = target.create_view(), .ops = {.load = {clear}}}}});
    pass.set_pipeline(kit.pipeline);
    pass.set_bind_group(0, group);
    pass.set_vertex_buffer(0, kit.vertices);
    // An override index buffer replaces the kit's, still read as six 16-bit indices.
    pass.set_index_buffer(indices != nullptr ? *indices : kit.indices, IndexFormat::Uint16);
    pass.draw_indexed(6);
  }
  queue.submit({encoder.finish()});
}

}  // namespace gpu_test
