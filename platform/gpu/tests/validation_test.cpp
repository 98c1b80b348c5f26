// WebGPU's validation rules: each misuse reaches the device's error handler with its own text,
// and nothing reaches the GPU (the validation layer stays silent).
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "fixture.hpp"
#include "glsl.hpp"
#include "platform/window/headless.hpp"

namespace {

using namespace platform::gpu;
using gpu_test::GpuTest;

// A vertex stage that reads an 80-byte uniform block (a matrix, a vec2 and a float, rounded up
// to the block's 16-byte alignment) from group 0, binding 0.
constexpr const char* kUniformVertex = R"(#version 450
layout(location = 0) in vec3 position;
layout(set = 0, binding = 0) uniform Transform { mat4 matrix; vec2 pivot; float aspect; } transform;
void main() { gl_Position = transform.matrix * vec4(position.xy - transform.pivot, position.z, transform.aspect); })";
// A fragment stage that writes opaque red to its one output, so every pipeline built from it has a
// single color target.
constexpr const char* kSolidFragment = R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0, 0.0, 0.0, 1.0); })";

// The helpers give every object a label, and the expected error texts quote those labels, so a
// renamed label must change its text as well.
class Validation : public GpuTest {
 protected:
  Buffer buffer(const char* label, uint64_t size, BufferUsages usage) {
    return device->create_buffer({.label = label, .size = size, .usage = usage});
  }
  // Every texture here is 4 x 4 x 1 with the descriptor's default format, which the copy cases'
  // texts read as Rgba8Unorm; with one mip level by default, level 1 does not exist.
  Texture texture(const char* label, TextureUsages usage, uint32_t mips = 1) {
    return device->create_texture({.label = label, .size = {4, 4, 1}, .mip_level_count = mips, .usage = usage});
  }
  // Without `min_size` the layout sets no minimum, so a too-small buffer is accepted when the
  // group is made and is refused only when a draw uses it; `label` lets two layouts that are
  // otherwise alike be told apart in the texts.
  BindGroupLayout uniform_layout(std::optional<uint64_t> min_size = {}, const char* label = "Uniform Layout") {
    return device->create_bind_group_layout(
        {.label = label,
         .entries = {{.binding = 0,
                      .visibility = ShaderStage::Vertex,
                      .type = binding::Buffer{.min_binding_size = min_size}}}});
  }
  // One module serves both stages; the stride of 12 is the three 4-byte floats of `position` at
  // location 0, and the given layout becomes group 0 of the pipeline layout.
  RenderPipeline uniform_pipeline(const BindGroupLayout& layout, const char* vertex = kUniformVertex) {
    ShaderModule module = device->create_shader_module(gpu_test::glsl_module("Uniform Shader", vertex, kSolidFragment));
    return device->create_render_pipeline(
        {.label = "Uniform Pipeline",
         .layout = device->create_pipeline_layout({.label = "Uniform Pipeline Layout", .bind_group_layouts = {layout}}),
         .vertex = {.module = module,
                    .buffers = {{.array_stride = 12, .attributes = {{VertexFormat::Float32x3, 0, 0}}}}},
         .fragment = FragmentState{.module = module, .targets = {ColorTargetState{.format = TextureFormat::Rgba8Unorm}}}});
  }
  // No offset or size is given, so the group binds the whole buffer, and the binding's size is the
  // buffer's size.
  BindGroup uniform_group(const BindGroupLayout& layout, const Buffer& uniforms) {
    return device->create_bind_group(
        {.label = "Uniform Group", .layout = layout, .entries = {{0, BufferBinding{.buffer = uniforms}}}});
  }
  // One pass into a 4 x 4 target: `record` sets what it wants, then one triangle is drawn.
  void draw(const std::function<void(RenderPass&)>& record, TextureFormat format = TextureFormat::Rgba8Unorm) {
    // The target's format is a parameter so that one case can draw into a Bgra8Unorm pass with a
    // pipeline built for Rgba8Unorm.
    Texture target = this->target(4, 4, format);
    // 36 bytes is three vertices at the stride of 12, exactly what `draw(3)` reads.
    Buffer vertices = device->create_buffer_init(
        {.label = "Vertices", .contents = std::vector<uint8_t>(36, 0), .usage = BufferUsage::Vertex});
    CommandEncoder encoder = device->create_command_encoder();
    {
      // The pass lives in its own block, so its lifetime ends before the encoder is finished.
      RenderPass pass = encoder.begin_render_pass(
          {.label = "Pass",
           .color_attachments = {RenderPassColorAttachment{.view = target.create_view(),
                                                           .ops = {.load = LoadOp::clear_to(Color::black())}}}});
      // Slot 0 is always filled, so a case's errors come only from what `record` sets or leaves
      // out.
      pass.set_vertex_buffer(0, vertices);
      record(pass);
      // Checks that depend on the state of the pass (pipeline, bind groups, binding sizes) run
      // here, which is why their texts begin with "draw in render pass".
      pass.draw(3);
    }
    queue->submit({encoder.finish()});
  }
};

// `misuse` makes one wrong call, `error` is the exact first message it must produce, and `rule`
// labels the trace of a failing case.
struct Case {
  const char* rule;
  std::function<void()> misuse;
  std::string error;
};

TEST_F(Validation, EveryRuleReportsItsMisuse) {
  // 16 zero bytes serve as data for the writes: four texels of a 2 x 2 Rgba8 region, and twice the
  // 8-byte buffers of the range cases.
  const std::array<uint8_t, 16> bytes{};
  const Case cases[] = {
      // Usages.
      {"queue writes need COPY_DST on a buffer",
       [&] { this->queue->write_buffer(this->buffer("Uniforms", 16, BufferUsage::Uniform), 0, bytes); },
       "Buffer \"Uniforms\" cannot be written by the queue: it lacks usage COPY_DST"},
      {"queue writes need COPY_DST on a texture",
       [&] {
         // A 2 x 2 region at the origin fits the 4 x 4 texture and the 16 bytes, so the missing
         // COPY_DST is the only fault.
         this->queue->write_texture({.texture = this->texture("Sampled", TextureUsage::TextureBinding)}, bytes, {}, {2, 2, 1});
       },
       "Texture \"Sampled\" cannot be written by the queue: it lacks usage COPY_DST"},
      {"a buffer copy needs COPY_SRC on its source",
       [&] {
         CommandEncoder e = this->device->create_command_encoder();
         // Both buffers carry only COPY_DST, so the destination passes and only the source is
         // refused.
         e.copy_buffer_to_buffer(this->buffer("From", 16, BufferUsage::CopyDst), 0, this->buffer("To", 16, BufferUsage::CopyDst), 0, 16);
       },
       "Copy source buffer \"From\" lacks usage COPY_SRC"},
      {"a buffer copy needs COPY_DST on its destination",
       [&] {
         CommandEncoder e = this->device->create_command_encoder();
         e.copy_buffer_to_buffer(this->buffer("From", 16, BufferUsage::CopySrc), 0, this->buffer("To", 16, BufferUsage::CopySrc), 0, 16);
       },
       "Copy destination buffer \"To\" lacks usage COPY_DST"},
      {"a texture copy needs COPY_SRC on the texture",
       [&] {
         CommandEncoder e = this->device->create_command_encoder();
         // 64 bytes is 4 x 4 texels of 4 bytes, and the buffer has COPY_DST, so only the texture's
         // missing COPY_SRC remains.
         e.copy_texture_to_buffer({.texture = this->texture("Drawn", TextureUsage::RenderAttachment)},
                                  {.buffer = this->buffer("Read", 64, BufferUsage::CopyDst | BufferUsage::MapRead)}, {4, 4, 1});
       },
       "Copy source texture \"Drawn\" lacks usage COPY_SRC"},
      {"a texture copy needs COPY_DST on the buffer",
       [&] {
         CommandEncoder e = this->device->create_command_encoder();
         // MapRead alone gives the buffer no COPY_DST, while the texture now has COPY_SRC.
         e.copy_texture_to_buffer({.texture = this->texture("Drawn", TextureUsage::CopySrc)},
                                  {.buffer = this->buffer("Read", 64, BufferUsage::MapRead)}, {4, 4, 1});
       },
       "Copy destination buffer \"Read\" lacks usage COPY_DST"},
      {"a texture-to-texture copy needs COPY_SRC on its source",
       [&] {
         CommandEncoder e = this->device->create_command_encoder();
         e.copy_texture_to_texture({.texture = this->texture("Drawn", TextureUsage::RenderAttachment)},
                                   {.texture = this->texture("Shown", TextureUsage::CopyDst)}, {4, 4, 1});
       },
       "Copy source texture \"Drawn\" lacks usage COPY_SRC"},
      {"a texture-to-texture copy needs COPY_DST on its destination",
       [&] {
         CommandEncoder e = this->device->create_command_encoder();
         e.copy_texture_to_texture({.texture = this->texture("Drawn", TextureUsage::CopySrc)},
                                   {.texture = this->texture("Shown", TextureUsage::RenderAttachment)}, {4, 4, 1});
       },
       "Copy destination texture \"Shown\" lacks usage COPY_DST"},
      {"a texture-to-texture copy keeps the format but for sRGB",
       [&] {
         CommandEncoder e = this->device->create_command_encoder();
         // Bgra8Unorm differs from the helper's Rgba8Unorm in more than sRGB, so the pair is
         // refused.
         const Texture bgra = this->device->create_texture(
             {.label = "Shown", .size = {4, 4, 1}, .format = TextureFormat::Bgra8Unorm, .usage = TextureUsage::CopyDst});
         e.copy_texture_to_texture({.texture = this->texture("Drawn", TextureUsage::CopySrc)}, {.texture = bgra}, {4, 4, 1});
       },
       "Copy of 4x4 from texture \"Drawn\" to texture \"Shown\": the formats Rgba8Unorm and Bgra8Unorm are not "
       "copy-compatible"},
      {"a texture-to-texture copy stays inside both textures",
       [&] {
         CommandEncoder e = this->device->create_command_encoder();
         // A destination origin of x = 1 plus a width of 4 reaches x = 5, past the 4-texel edge.
         e.copy_texture_to_texture({.texture = this->texture("Drawn", TextureUsage::CopySrc)},
                                   {.texture = this->texture("Shown", TextureUsage::CopyDst), .origin = {1, 0, 0}}, {4, 4, 1});
       },
       "Copy of 4x4 from texture \"Drawn\" to texture \"Shown\": the area lies outside a texture"},
      {"a texture-to-texture copy reads no mip level beyond the texture's",
       [&] {
         CommandEncoder e = this->device->create_command_encoder();
         // The helper's texture has only level 0, so even a 1 x 1 area at level 1 lies outside it.
         e.copy_texture_to_texture({.texture = this->texture("Drawn", TextureUsage::CopySrc), .mip_level = 1},
                                   {.texture = this->texture("Shown", TextureUsage::CopyDst)}, {1, 1, 1});
       },
       "Copy of 1x1 from texture \"Drawn\" to texture \"Shown\": the area lies outside a texture"},
      {"a texture-to-texture copy does not overlap itself",
       [&] {
         CommandEncoder e = this->device->create_command_encoder();
         const Texture both = this->texture("Both", TextureUsage::CopySrc | TextureUsage::CopyDst);
         // The areas span 0 to 2 and 2 to 4 on each axis and share no texel, so what overlaps is
         // the single mip level and layer that both sides use.
         e.copy_texture_to_texture({.texture = both}, {.texture = both, .origin = {2, 2, 0}}, {2, 2, 1});
       },
       "Copy of 2x2 from texture \"Both\" to texture \"Both\": the source and destination overlap"},
      {"sampled textures need TEXTURE_BINDING",
       [&] {
         // The kit's layout has a texture at binding 0 and a sampler at binding 1; this texture
         // has only COPY_DST.
         const auto kit = gpu_test::quad_kit(*this->device, TextureFormat::Rgba8Unorm);
         this->device->create_bind_group({.label = "Group",
                                      .layout = kit.layout,
                                      .entries = {{0, this->texture("Copied", TextureUsage::CopyDst).create_view()},
                                                  {1, kit.sampler}}});
       },
       "Bind group \"Group\" binding 0: texture \"Copied\" lacks usage TEXTURE_BINDING"},
      {"uniform bindings need UNIFORM",
       [&] { this->uniform_group(this->uniform_layout(), this->buffer("Storage", 80, BufferUsage::Storage)); },
       "Bind group \"Uniform Group\" binding 0: buffer \"Storage\" lacks usage UNIFORM"},
      {"attachments need RENDER_ATTACHMENT",
       [&] {
         CommandEncoder e = this->device->create_command_encoder();
         // The view's texture lacks RENDER_ATTACHMENT; the pass is refused as it begins, before
         // any draw.
         e.begin_render_pass({.label = "Pass",
                              .color_attachments = {RenderPassColorAttachment{
                                  .view = this->texture("Sampled", TextureUsage::TextureBinding).create_view()}}});
       },
       "Render pass \"Pass\": texture \"Sampled\" is not a render attachment"},
      // Ranges.
      {"queue writes stay inside the buffer",
       [&] { this->queue->write_buffer(this->buffer("Small", 8, BufferUsage::CopyDst), 4, bytes); },
       "Write of 16 bytes at 4 overruns buffer \"Small\" of 8 bytes"},
      {"queue writes are aligned to 4 bytes",
       [&] {
         // 6 bytes at offset 0 fit the 8-byte buffer, so only the size not being a multiple of 4
         // is wrong.
         this->queue->write_buffer(this->buffer("Small", 8, BufferUsage::CopyDst), 0, std::span(bytes).first(6));
       },
       "Write of 6 bytes at 0 into buffer \"Small\" is not aligned to 4 bytes"},
      {"queue writes stay inside the texture",
       [&] {
         // An origin of x = 3 plus a width of 2 reaches 5 on a 4-texel row; the one text covers
         // both the data and the texture bounds.
         this->queue->write_texture({.texture = this->texture("Tex", TextureUsage::CopyDst), .origin = {3, 0, 0}}, bytes, {},
                                {2, 2, 1});
       },
       "Texture write of 2x2 into \"Tex\" does not fit its data or the texture"},
      {"buffer copies stay inside both buffers",
       [&] {
         CommandEncoder e = this->device->create_command_encoder();
         // A source offset of 8 plus 16 bytes reaches 24, past the source's 16 bytes.
         e.copy_buffer_to_buffer(this->buffer("From", 16, BufferUsage::CopySrc), 8, this->buffer("To", 16, BufferUsage::CopyDst), 0, 16);
       },
       "Copy of 16 bytes from \"From\" to \"To\" is out of bounds or out of place"},
      {"buffer bindings stay inside the buffer",
       [&] {
         // 256 + 80 = 336 bytes, past the buffer's 300.
         this->device->create_bind_group(
             {.label = "Group",
              .layout = this->uniform_layout(),
              .entries = {{0, BufferBinding{.buffer = this->buffer("Uniforms", 300, BufferUsage::Uniform), .offset = 256, .size = 80}}}});
       },
       "Bind group \"Group\" binding 0: 80 bytes at 256 are outside buffer \"Uniforms\" of 300 bytes"},
      {"views stay inside the texture's mip levels",
       [&] {
         // A base of 1 with a count of 2 asks for levels 1 to 3, while the texture has 2; the
         // layer range comes from the defaults.
         this->texture("Tex", TextureUsage::TextureBinding, 2).create_view({.label = "View", .base_mip_level = 1, .mip_level_count = 2});
       },
       "View \"View\" of texture \"Tex\" selects mip levels 1 to 3 and layers 0 to 1, outside the texture's 2 and 1"},
      // Binding sizes.
      {"a uniform binding holds at least the layout's minimum",
       [&] { this->uniform_group(this->uniform_layout(80), this->buffer("Uniforms", 64, BufferUsage::Uniform)); },
       "Bind group \"Uniform Group\" binding 0: 64 bytes are fewer than the layout's minimum of 80"},
      {"a layout's minimum is at least the shader's block",
       [&] { this->uniform_pipeline(this->uniform_layout(64)); },
       "Render pipeline \"Uniform Pipeline\": binding 0 of group 0 has a minimum size of 64 bytes, less than the vertex "
       "shader's 80"},
      {"a uniform binding is at least as large as the shader's block",
       [&] {
         // This layout has no minimum, so both the pipeline and the 64-byte group are accepted,
         // and only the draw compares 64 with the shader's 80.
         const BindGroupLayout layout = this->uniform_layout();
         const RenderPipeline pipeline = this->uniform_pipeline(layout);
         const BindGroup group = this->uniform_group(layout, this->buffer("Uniforms", 64, BufferUsage::Uniform));
         this->draw([&](RenderPass& pass) {
           pass.set_pipeline(pipeline);
           pass.set_bind_group(0, group);
         });
       },
       "draw in render pass \"Pass\": binding 0 of bind group \"Uniform Group\" has 64 bytes, less than the 80 the shader "
       "reads"},
      // Bind groups and their layouts.
      {"a bind group binds every entry of its layout once",
       [&] {
         // Binding 0 appears twice and binding 1 is missing; the duplicate is the error that comes
         // first.
         const auto kit = gpu_test::quad_kit(*this->device, TextureFormat::Rgba8Unorm);
         const Texture tex = this->texture("Tex", TextureUsage::TextureBinding);
         this->device->create_bind_group(
             {.label = "Group", .layout = kit.layout, .entries = {{0, tex.create_view()}, {0, tex.create_view()}}});
       },
       "Bind group \"Group\" binding 0: bound twice"},
      {"a comparison sampler goes where the layout wants one",
       [&] {
         const auto kit = gpu_test::quad_kit(*this->device, TextureFormat::Rgba8Unorm);
         // Setting `compare` makes the sampler a comparison sampler, which binding 1 of the kit's
         // layout does not take.
         this->device->create_bind_group(
             {.label = "Group",
              .layout = kit.layout,
              .entries = {{0, this->texture("Tex", TextureUsage::TextureBinding).create_view()},
                          {1, this->device->create_sampler({.label = "Depth", .compare = CompareFunction::Less})}}});
       },
       "Bind group \"Group\" binding 1: sampler \"Depth\" is a comparison sampler"},
      {"the bind groups set match the pipeline's layout at draws",
       [&] {
         // The pipeline's layout has no minimum and is labeled "Uniform Layout"; `other` has a
         // minimum of 80, so the two differ; the 80-byte buffer meets that minimum, so the group
         // itself is valid.
         const RenderPipeline pipeline = this->uniform_pipeline(this->uniform_layout());
         const BindGroupLayout other = this->uniform_layout(80, "Other Layout");
         const BindGroup group = this->uniform_group(other, this->buffer("Uniforms", 80, BufferUsage::Uniform));
         this->draw([&](RenderPass& pass) {
           pass.set_pipeline(pipeline);
           pass.set_bind_group(0, group);
         });
       },
       "draw in render pass \"Pass\": bind group \"Uniform Group\" at index 0 has layout \"Other Layout\", which does not "
       "match the pipeline's \"Uniform Layout\""},
      {"every bind group of the pipeline is set at draws",
       [&] {
         const RenderPipeline pipeline = this->uniform_pipeline(this->uniform_layout());
         // The pipeline needs group 0, but the pass sets none.
         this->draw([&](RenderPass& pass) { pass.set_pipeline(pipeline); });
       },
       "draw in render pass \"Pass\": bind group 0 is not set"},
      {"a shader's bindings are in the pipeline's layout",
       [&] {
         // The shader reads group 0 binding 0, which an empty layout lacks.
         const BindGroupLayout empty = this->device->create_bind_group_layout({.label = "Empty"});
         this->uniform_pipeline(empty);
       },
       "Render pipeline \"Uniform Pipeline\": the vertex shader's binding 0 of group 0 is not in the layout"},
      {"a pipeline draws to the pass's formats",
       [&] {
         const BindGroupLayout layout = this->uniform_layout();
         const RenderPipeline pipeline = this->uniform_pipeline(layout);
         // The pipeline's only target is Rgba8Unorm, but the pass's attachment is Bgra8Unorm.
         this->draw([&](RenderPass& pass) { pass.set_pipeline(pipeline); }, TextureFormat::Bgra8Unorm);
       },
       // The draw after the refused pipeline has none.
       "Render pass \"Pass\": pipeline \"Uniform Pipeline\" draws to [Rgba8Unorm] where the pass has [Bgra8Unorm]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    c.misuse();
    // Waiting lets submitted work and its errors settle before they are read.
    device->poll(Maintain::Wait);
    const auto errors = take_errors();
    // ASSERT stops the whole test at the first rule that reports nothing.
    ASSERT_FALSE(errors.empty());
    // Only the front error is compared, so follow-on errors from the same misuse do not fail a
    // case.
    EXPECT_EQ(errors.front(), c.error);
  }
}

// A surface's textures take copies only when it was configured for them, as its capabilities
// allow; then the copy reaches the view.
TEST_F(Validation, ACopyIntoASurfaceTextureNeedsCopyDstUsage) {
  // A 2 x 2 headless view whose `latest()` gives the last frame presented to it.
  auto view = std::make_shared<platform::window::HeadlessView>(2, 2);
  auto surface = instance->create_surface({platform::window::HeadlessWindowHandle{view},
                                           platform::window::HeadlessDisplayHandle{}, nullptr});
  ASSERT_TRUE(surface);
  // Without CopyDst in the capabilities, the round that asks for it would prove nothing.
  EXPECT_TRUE(surface->get_capabilities(*adapter).usages.contains(TextureUsage::CopyDst));
  const Texture stage = gpu_test::upload(*device, *queue, 2, 2, {0xff0000ff, 0x00ff00ff, 0x0000ffff, 0xffffffff});
  // The first round leaves out COPY_DST and the second adds it, both on the same surface.
  for (TextureUsages usage : {TextureUsages(TextureUsage::RenderAttachment), TextureUsage::RenderAttachment | TextureUsage::CopyDst}) {
    const bool copies = usage.contains(TextureUsage::CopyDst);
    SCOPED_TRACE(copies ? "with COPY_DST" : "without");
    ASSERT_TRUE(surface->configure(*device, {.usage = usage, .format = TextureFormat::Rgba8Unorm, .width = 2, .height = 2}));
    auto frame = surface->get_current_texture();
    ASSERT_TRUE(frame);
    CommandEncoder encoder = device->create_command_encoder();
    encoder.copy_texture_to_texture({.texture = stage}, {.texture = frame->texture()}, {2, 2, 1});
    queue->submit({encoder.finish()});
    // The frame is presented in both rounds, even after a refused copy.
    frame->present();
    const auto errors = take_errors();
    if (copies) {
      EXPECT_TRUE(errors.empty());
      // Pixel (1, 1) is the fourth value and (1, 0) the second, so the four uploaded values fill
      // rows left to right, from the top.
      EXPECT_EQ(view->latest().pixel(1, 1), 0xffffffffu);
      EXPECT_EQ(view->latest().pixel(1, 0), 0x00ff00ffu);
    } else {
      // Exactly one error is allowed, and it names the surface's texture by the label "Surface
      // Texture".
      EXPECT_EQ(errors, std::vector<std::string>{"Copy destination texture \"Surface Texture\" lacks usage COPY_DST"});
    }
  }
}

// The same uses, made correctly, are silent: the rules refuse misuse and nothing else.
TEST_F(Validation, CorrectUseIsSilent) {
  const BindGroupLayout layout = uniform_layout();
  const RenderPipeline pipeline = uniform_pipeline(layout);
  // 512 bytes leaves room for an 80-byte binding at offset 256; COPY_DST lets the queue write it.
  const Buffer uniforms = device->create_buffer(
      {.label = "Uniforms", .size = 512, .usage = BufferUsage::Uniform | BufferUsage::CopyDst});
  // The 20 floats are 80 bytes laid out as the shader's block: 16 for the identity matrix at bytes
  // 0 to 63, pivot (0, 0) at 64, aspect 1 at 72, and a zero for the padding up to 80.
  const std::array<float, 20> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  // The offset 256 and the size 80 are both multiples of 4, and 256 + 80 = 336 fits in 512.
  queue->write_buffer(uniforms, 256, {reinterpret_cast<const uint8_t*>(identity.data()), sizeof identity});
  const BindGroup group = device->create_bind_group(
      {.label = "Group", .layout = layout, .entries = {{0, BufferBinding{.buffer = uniforms, .offset = 256, .size = 80}}}});
  draw([&](RenderPass& pass) {
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group);
  });
  // An equal layout made separately is as good as the pipeline's own.
  const BindGroup twin = uniform_group(uniform_layout(), uniforms);
  draw([&](RenderPass& pass) {
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, twin);
  });
  // A minimum of 80 equals the block exactly, unlike the refused 64.
  EXPECT_TRUE(uniform_pipeline(uniform_layout(80)));
}

}  // namespace
