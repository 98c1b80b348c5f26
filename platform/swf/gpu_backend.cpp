#include "platform/swf/gpu_backend.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace platform::swf {
namespace {

constexpr const char* kQuadShader = R"wgsl(
struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) tex_coords: vec2<f32>,
};

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) tex_coords: vec2<f32>,
};

@vertex
fn vs_main(model: VertexInput) -> VertexOutput {
    var out: VertexOutput;
    out.tex_coords = model.tex_coords;
    out.clip_position = vec4<f32>(model.position, 1.0);
    return out;
}

@group(0) @binding(0)
var t_texture: texture_2d<f32>;
@group(0) @binding(1)
var t_sampler: sampler;

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    return textureSample(t_texture, t_sampler, in.tex_coords);
}
)wgsl";

// The whole clip space: bottom-left, bottom-right, top-right, top-left; texture row 0 on top.
constexpr std::array<float, 20> kQuadVertices = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, 1, 1, 0, 1, 0, -1, 1, 0, 0, 0};
constexpr std::array<uint16_t, 6> kQuadIndices = {0, 1, 2, 0, 2, 3};

bool drawable(gpu::TextureFormat f) {
  return f == gpu::TextureFormat::Bgra8Unorm || f == gpu::TextureFormat::Rgba8Unorm ||
         f == gpu::TextureFormat::Bgra8UnormSrgb || f == gpu::TextureFormat::Rgba8UnormSrgb;
}

std::expected<void, Error> fits_device(const gpu::Device& device, uint32_t width, uint32_t height) {
  uint32_t limit = device.limits().max_texture_dimension_2d;
  if (width <= limit && height <= limit) return {};
  return std::unexpected(Error{fmt::format(
      "Render target texture cannot be larger than {}px on either dimension (requested {} x {})", limit, width,
      height)});
}

std::span<const uint8_t> bytes_of(const auto& array) {
  return {reinterpret_cast<const uint8_t*>(array.data()), sizeof(array)};
}

class GpuBackend final : public RenderBackend {
 public:
  GpuBackend(std::shared_ptr<Descriptors> descriptors, RenderTarget target)
      : d_(std::move(descriptors)), target_(std::move(target)) {
    const gpu::Device& device = d_->device;
    // The stage image is cairo's ARGB32: B, G, R, A bytes in memory on this little-endian
    // machine. An sRGB surface gets an sRGB texture so that sampling and writing cancel out.
    texture_format_ = gpu::is_srgb(target_.format) ? gpu::TextureFormat::Bgra8UnormSrgb : gpu::TextureFormat::Bgra8Unorm;
    layout_ = device.create_bind_group_layout({
        .label = "SWF Stage Bind Group Layout",
        .entries = {{.binding = 0, .visibility = gpu::ShaderStage::Fragment, .type = gpu::binding::Texture{}},
                    {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = gpu::binding::Sampler{}}},
    });
    auto shader = device.create_shader_module({.label = "SWF Stage Shader", .source = gpu::WgslSource{kQuadShader}});
    auto pipeline_layout = device.create_pipeline_layout({.label = "SWF Stage Pipeline Layout",
                                                          .bind_group_layouts = {layout_}});
    pipeline_ = device.create_render_pipeline({
        .label = "SWF Stage Pipeline",
        .layout = pipeline_layout,
        .vertex = {.module = shader,
                   .entry_point = "vs_main",
                   .buffers = {{.array_stride = 20,
                                .attributes = {{.format = gpu::VertexFormat::Float32x3, .offset = 0, .shader_location = 0},
                                               {.format = gpu::VertexFormat::Float32x2, .offset = 12, .shader_location = 1}}}}},
        .primitive = {.topology = gpu::PrimitiveTopology::TriangleList},
        .fragment = gpu::FragmentState{.module = shader,
                                       .entry_point = "fs_main",
                                       .targets = {gpu::ColorTargetState{.format = target_.format,
                                                                         .blend = gpu::BlendState::replace()}}},
    });
    vertices_ = device.create_buffer_init(
        {.label = "SWF Stage Vertices", .contents = bytes_of(kQuadVertices), .usage = gpu::BufferUsage::Vertex});
    indices_ = device.create_buffer_init(
        {.label = "SWF Stage Indices", .contents = bytes_of(kQuadIndices), .usage = gpu::BufferUsage::Index});
    sampler_ = device.create_sampler({.label = "SWF Stage Sampler"});
  }

  std::expected<void, Error> resize(uint32_t width, uint32_t height) {
    if (auto fits = fits_device(d_->device, width, height); !fits) return fits;
    auto configured = target_.surface.configure(d_->device, configuration(width, height));
    if (!configured) return std::unexpected(Error{configured.error().message});
    target_.width = width;
    target_.height = height;
    texture_ = d_->device.create_texture({
        .label = "SWF Stage Texture",
        .size = {width, height, 1},
        .format = texture_format_,
        .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst,
    });
    bind_group_ = d_->device.create_bind_group({
        .label = "SWF Stage Bind Group",
        .layout = layout_,
        .entries = {{.binding = 0, .resource = texture_.create_view()}, {.binding = 1, .resource = sampler_}},
    });
    stride_ = width * 4;
    image_.assign(static_cast<size_t>(stride_) * height, 0);
    image_valid_ = false;
    return {};
  }

  std::expected<void, Error> set_viewport(uint32_t width, uint32_t height) override {
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    if (texture_ && width == target_.width && height == target_.height) return {};
    return resize(width, height);
  }

  void render(const Scene& scene) override {
    if (!texture_ || scene.width() != target_.width || scene.height() != target_.height) return;
    PixelRect all{0, 0, static_cast<int32_t>(target_.width), static_cast<int32_t>(target_.height)};
    if (scene.full() || !image_valid_) {
      upload(scene, all);
      image_valid_ = true;
    } else {
      for (const PixelRect& area : scene.damage()) upload(scene, area);
    }
    present();
  }

  void upload(const Scene& scene, PixelRect area) {
    int32_t x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
    int32_t x1 = std::min<int32_t>(area.x + area.width, target_.width);
    int32_t y1 = std::min<int32_t>(area.y + area.height, target_.height);
    if (x1 <= x0 || y1 <= y0) return;
    PixelRect clipped{x0, y0, x1 - x0, y1 - y0};
    scene.rasterise(image_, stride_, clipped);
    // Only the rows of the area travel, starting at its first pixel.
    size_t first = static_cast<size_t>(y0) * stride_ + static_cast<size_t>(x0) * 4;
    d_->queue.write_texture({.texture = texture_, .origin = {static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), 0}},
                            std::span<const uint8_t>(image_).subspan(first), {.offset = 0, .bytes_per_row = stride_},
                            {static_cast<uint32_t>(clipped.width), static_cast<uint32_t>(clipped.height), 1});
  }

  void present() {
    auto frame = target_.surface.get_current_texture();
    if (!frame && (frame.error().kind == gpu::SurfaceError::Kind::Outdated ||
                   frame.error().kind == gpu::SurfaceError::Kind::Lost)) {
      (void)target_.surface.configure(d_->device, configuration(target_.width, target_.height));
      frame = target_.surface.get_current_texture();
    }
    if (!frame) return;  // no image this time (timeout): the next frame tries again
    auto encoder = d_->device.create_command_encoder({.label = "SWF Stage Encoder"});
    {
      auto pass = encoder.begin_render_pass({
          .label = "SWF Stage Render Pass",
          .color_attachments = {gpu::RenderPassColorAttachment{
              .view = frame->texture().create_view(),
              .ops = {.load = gpu::LoadOp::clear_to(gpu::Color::black()), .store = gpu::StoreOp::Store}}},
      });
      pass.set_pipeline(pipeline_);
      pass.set_bind_group(0, bind_group_);
      pass.set_vertex_buffer(0, vertices_);
      pass.set_index_buffer(indices_, gpu::IndexFormat::Uint16);
      pass.draw_indexed(6);
      pass.end();
    }
    d_->queue.submit({encoder.finish()});
    frame->present();
  }

 private:
  gpu::SurfaceConfiguration configuration(uint32_t width, uint32_t height) const {
    return {.usage = gpu::TextureUsage::RenderAttachment,
            .format = target_.format,
            .width = width,
            .height = height,
            .present_mode = gpu::PresentMode::Fifo,
            .desired_maximum_frame_latency = 2,
            .alpha_mode = target_.alpha_mode};
  }

  std::shared_ptr<Descriptors> d_;
  RenderTarget target_;
  gpu::TextureFormat texture_format_ = gpu::TextureFormat::Bgra8Unorm;
  gpu::BindGroupLayout layout_{};
  gpu::RenderPipeline pipeline_{};
  gpu::Buffer vertices_{};
  gpu::Buffer indices_{};
  gpu::Sampler sampler_{};
  gpu::Texture texture_{};
  gpu::BindGroup bind_group_{};
  uint32_t stride_ = 0;
  std::vector<uint8_t> image_{};  // the stage as last drawn, cairo ARGB32
  bool image_valid_ = false;
};

}  // namespace

std::shared_ptr<Descriptors> make_descriptors(gpu::Instance instance, gpu::Adapter adapter, gpu::Device device,
                                              gpu::Queue queue) {
  return std::make_shared<Descriptors>(Descriptors{.instance = std::move(instance),
                                                   .adapter = std::move(adapter),
                                                   .device = std::move(device),
                                                   .queue = std::move(queue)});
}

std::expected<RenderTarget, Error> make_surface_target(const gpu::Surface& surface, const gpu::Adapter& adapter,
                                                       const gpu::Device&, uint32_t width, uint32_t height) {
  auto caps = surface.get_capabilities(adapter);
  // A plain 8-bit format first: the stage's colours go to the screen as they are.
  std::optional<gpu::TextureFormat> format;
  for (gpu::TextureFormat f : caps.formats) {
    if (drawable(f) && !gpu::is_srgb(f)) {
      format = f;
      break;
    }
  }
  if (!format) {
    for (gpu::TextureFormat f : caps.formats) {
      if (drawable(f)) {
        format = f;
        break;
      }
    }
  }
  if (!format) return std::unexpected(Error{"The surface offers no 8-bit colour format for this adapter"});
  gpu::CompositeAlphaMode alpha = caps.alpha_modes.empty() ? gpu::CompositeAlphaMode::Auto : caps.alpha_modes.front();
  if (std::find(caps.alpha_modes.begin(), caps.alpha_modes.end(), gpu::CompositeAlphaMode::Opaque) !=
      caps.alpha_modes.end()) {
    alpha = gpu::CompositeAlphaMode::Opaque;
  }
  return RenderTarget{.surface = surface,
                      .format = *format,
                      .alpha_mode = alpha,
                      .width = std::max<uint32_t>(width, 1),
                      .height = std::max<uint32_t>(height, 1)};
}

std::expected<std::unique_ptr<RenderBackend>, Error> make_gpu_backend(std::shared_ptr<Descriptors> descriptors,
                                                                      RenderTarget target) {
  if (auto fits = fits_device(descriptors->device, target.width, target.height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  uint32_t width = target.width, height = target.height;
  auto backend = std::make_unique<GpuBackend>(std::move(descriptors), std::move(target));
  if (auto sized = backend->resize(width, height); !sized) return std::unexpected(std::move(sized.error()));
  return backend;
}

}  // namespace platform::swf
