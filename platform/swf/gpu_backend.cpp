/*
 * Keeps a CPU copy of the stage, which the scene rasterises, uploads it into a texture and brings
 * that texture to a window surface each frame. GpuBackend builds its pipeline in the constructor,
 * but render does nothing until resize has created the stage texture. render uploads the whole
 * stage or each damaged rectangle and marks those areas stale on every tracked surface texture.
 * present then either copies the current surface texture's stale areas or draws one full-screen
 * quad. make_surface_target chooses the format and the copy mode, and make_gpu_backend checks the
 * size and runs the first resize.
 */
#include "platform/swf/gpu_backend.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/swf/draw_list.hpp"

namespace platform::swf {
namespace {

// The vertex stage passes positions straight through as clip coordinates with no transform, and
// the fragment stage only samples the stage texture.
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
// Two triangles, 0-1-2 and 0-2-3, that share the bottom-left to top-right diagonal and together
// cover the quad.
constexpr std::array<uint16_t, 6> kQuadIndices = {0, 1, 2, 0, 2, 3};

// The stage image is cairo's ARGB32: B, G, R, A bytes in memory on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "the stage's bytes are read as BGRA");

// Copies are allowed only in BGRA formats, the stage's byte order; any other format must go
// through the quad.
bool is_bgra(gpu::TextureFormat f) { return f == gpu::TextureFormat::Bgra8Unorm || f == gpu::TextureFormat::Bgra8UnormSrgb; }

// A surface texture seldom rotates among more than three or four; a few more are tracked in case.
constexpr size_t kTrackedSurfaceTextures = 8;
// Beyond this many separate areas still to copy into a surface texture, they merge into one.
constexpr size_t kMaxStaleAreas = 16;

// The 8-bit unorm formats, linear or sRGB, that the pipeline's colour target may use.
bool drawable(gpu::TextureFormat f) {
  return f == gpu::TextureFormat::Bgra8Unorm || f == gpu::TextureFormat::Rgba8Unorm ||
         f == gpu::TextureFormat::Bgra8UnormSrgb || f == gpu::TextureFormat::Rgba8UnormSrgb;
}

// Checked both when the back end is created and on every resize, so no texture or surface exceeds
// the device's 2D limit on either side.
std::expected<void, Error> fits_device(const gpu::Device& device, uint32_t width, uint32_t height) {
  uint32_t limit = device.limits().max_texture_dimension_2d;
  if (width <= limit && height <= limit) return {};
  return std::unexpected(Error{fmt::format(
      "Render target texture cannot be larger than {}px on either dimension (requested {} x {})", limit, width,
      height)});
}

// sizeof of a std::array is the bytes of its elements: 20 floats make 80 bytes, 6 uint16_t make
// 12.
std::span<const uint8_t> bytes_of(const auto& array) {
  return {reinterpret_cast<const uint8_t*>(array.data()), sizeof(array)};
}

class GpuBackend final : public RenderBackend {
 public:
  // Builds only the objects that do not depend on size; the texture and the bind group that views
  // it come from resize.
  GpuBackend(std::shared_ptr<Descriptors> descriptors, RenderTarget target)
      : d_(std::move(descriptors)), target_(std::move(target)) {
    const gpu::Device& device = d_->device;
    // An sRGB surface gets an sRGB texture so that sampling and writing cancel out, and copies
    // carry the bytes as they are.
    texture_format_ = gpu::is_srgb(target_.format) ? gpu::TextureFormat::Bgra8UnormSrgb : gpu::TextureFormat::Bgra8Unorm;
    // A texture-to-texture copy needs matching formats. For example, an Rgba8Unorm surface gets a
    // Bgra8Unorm stage texture, so copy_ is false and the quad path is used.
    copy_ = target_.copy && target_.format == texture_format_;
    layout_ = device.create_bind_group_layout({
        .label = "SWF Stage Bind Group Layout",
        .entries = {{.binding = 0, .visibility = gpu::ShaderStage::Fragment, .type = gpu::binding::Texture{}},
                    {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = gpu::binding::Sampler{}}},
    });
    auto shader = device.create_shader_module({.label = "SWF Stage Shader", .source = gpu::WgslSource{kQuadShader}});
    auto pipeline_layout = device.create_pipeline_layout({.label = "SWF Stage Pipeline Layout",
                                                          .bind_group_layouts = {layout_}});
    // Each vertex is 5 floats, 20 bytes: the position's 3 floats at offset 0 and the texture
    // coordinates at offset 12. Replace blending lets the stage overwrite the target unchanged.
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

  // The surface is configured before anything else changes, so a failure leaves the old texture
  // and image in place.
  std::expected<void, Error> resize(uint32_t width, uint32_t height) {
    if (auto fits = fits_device(d_->device, width, height); !fits) return fits;
    auto configured = target_.surface.configure(d_->device, configuration(width, height));
    if (!configured) return std::unexpected(Error{configured.error().message});
    // Reconfiguring brings new surface textures, so the ones tracked so far no longer count.
    surface_textures_.clear();
    target_.width = width;
    target_.height = height;
    gpu::TextureUsages usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
    // The stage texture is a copy source only on the copy path.
    if (copy_) usage = usage | gpu::TextureUsage::CopySrc;
    texture_ = d_->device.create_texture({
        .label = "SWF Stage Texture",
        .size = {width, height, 1},
        .format = texture_format_,
        .usage = usage,
    });
    // The old bind group views the texture just replaced, so it must be made again.
    bind_group_ = d_->device.create_bind_group({
        .label = "SWF Stage Bind Group",
        .layout = layout_,
        .entries = {{.binding = 0, .resource = texture_.create_view()}, {.binding = 1, .resource = sampler_}},
    });
    // ARGB32 uses 4 bytes per pixel, so a width of 800 gives a stride of 3200 bytes.
    stride_ = width * 4;
    image_.assign(static_cast<size_t>(stride_) * height, 0);
    // The image was just zeroed, so the next render must rasterise the whole stage, not only the
    // damage.
    image_valid_ = false;
    return {};
  }

  std::expected<void, Error> set_viewport(uint32_t width, uint32_t height) override {
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    // An unchanged size leaves the surface and texture alone. Zero sizes were clamped to 1 above.
    if (texture_ && width == target_.width && height == target_.height) return {};
    return resize(width, height);
  }

  void render(const Scene& scene) override {
    // A scene of another size would not match image_'s layout, so it is skipped until the viewport
    // catches up.
    if (!texture_ || scene.width() != target_.width || scene.height() != target_.height) return;
    if (scene.full() || !image_valid_) {
      upload(scene, whole());
      image_valid_ = true;
      changed(whole());
    } else {
      // upload returns the clipped area, so damage outside the stage marks nothing stale.
      for (const PixelRect& area : scene.damage()) changed(upload(scene, area));
    }
    present();
  }

  // Rasterises and uploads the area inside the stage; returns the part that was.
  PixelRect upload(const Scene& scene, PixelRect area) {
    const PixelRect clipped = detail::intersect(area, whole());
    if (clipped.empty()) return {};
    const int32_t x0 = clipped.x, y0 = clipped.y;
    scene.rasterise(image_, stride_, clipped);
    // Only the rows of the area travel, starting at its first pixel.
    size_t first = static_cast<size_t>(y0) * stride_ + static_cast<size_t>(x0) * 4;
    d_->queue.write_texture({.texture = texture_, .origin = {static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), 0}},
                            std::span<const uint8_t>(image_).subspan(first), {.offset = 0, .bytes_per_row = stride_},
                            {static_cast<uint32_t>(clipped.width), static_cast<uint32_t>(clipped.height), 1});
    return clipped;
  }

  // Every surface texture known now lacks `area` of the stage.
  void changed(PixelRect area) {
    if (area.empty()) return;
    for (KnownTexture& known : surface_textures_) {
      detail::add_area(known.stale, area);
      // After a 17th area arrives, the list collapses into one rectangle that covers them all, so
      // each list stays at most kMaxStaleAreas long.
      if (known.stale.size() > kMaxStaleAreas) {
        PixelRect all{};
        for (const PixelRect& r : known.stale) all = detail::unite(all, r);
        known.stale = {all};
      }
    }
  }

  void present() {
    auto frame = target_.surface.get_current_texture();
    // An outdated or lost surface is reconfigured once at the current size and asked again. The
    // tracked textures are dropped, since the surface hands out new ones.
    if (!frame && (frame.error().kind == gpu::SurfaceError::Kind::Outdated ||
                   frame.error().kind == gpu::SurfaceError::Kind::Lost)) {
      (void)target_.surface.configure(d_->device, configuration(target_.width, target_.height));
      surface_textures_.clear();
      frame = target_.surface.get_current_texture();
    }
    if (!frame) return;  // no image this time (timeout): the next frame tries again
    const gpu::Texture& surface_texture = frame->texture();
    auto encoder = d_->device.create_command_encoder({.label = "SWF Stage Encoder"});
    // Copies need equal sizes. A surface texture of another size falls back to the quad, which
    // draws the whole stage.
    if (copy_ && surface_texture.size() == texture_.size()) {
      // An untracked texture gets the whole stage, as stale_areas returns it.
      for (const PixelRect& area : stale_areas(surface_texture)) {
        const gpu::Origin3d at{static_cast<uint32_t>(area.x), static_cast<uint32_t>(area.y), 0};
        encoder.copy_texture_to_texture({.texture = texture_, .origin = at}, {.texture = surface_texture, .origin = at},
                                        {static_cast<uint32_t>(area.width), static_cast<uint32_t>(area.height), 1});
      }
    } else {
      draw_quad(encoder, surface_texture);
    }
    // Both paths leave this texture holding the current stage, so its stale list is emptied, or it
    // is tracked from now on.
    up_to_date(surface_texture);
    // The commands are submitted before the frame is presented, so they run before it is shown.
    d_->queue.submit({encoder.finish()});
    frame->present();
  }

 private:
  // A surface texture and the areas of the stage that changed since it was last presented.
  struct KnownTexture {
    gpu::Texture texture;
    std::vector<PixelRect> stale;
  };

  PixelRect whole() const { return {0, 0, static_cast<int32_t>(target_.width), static_cast<int32_t>(target_.height)}; }

  // What `texture` lacks of the stage: the whole stage when it was never presented here.
  std::vector<PixelRect> stale_areas(const gpu::Texture& texture) const {
    for (const KnownTexture& known : surface_textures_) {
      // Matched by impl(), so a handle from a later frame that wraps the same texture counts as
      // the same one.
      if (known.texture.impl() == texture.impl()) return known.stale;
    }
    return {whole()};
  }

  // `texture` is about to show the stage as it is now.
  void up_to_date(const gpu::Texture& texture) {
    auto known = std::find_if(surface_textures_.begin(), surface_textures_.end(),
                              [&](const KnownTexture& t) { return t.texture.impl() == texture.impl(); });
    if (known != surface_textures_.end()) {
      known->stale.clear();
      return;
    }
    // The oldest entry is dropped to make room. If that texture comes back, it gets a full copy as
    // an unknown texture.
    if (surface_textures_.size() == kTrackedSurfaceTextures) surface_textures_.erase(surface_textures_.begin());
    surface_textures_.push_back({.texture = texture, .stale = {}});
  }

  void draw_quad(gpu::CommandEncoder& encoder, const gpu::Texture& surface_texture) {
    {
      auto pass = encoder.begin_render_pass({
          .label = "SWF Stage Render Pass",
          .color_attachments = {gpu::RenderPassColorAttachment{
              .view = surface_texture.create_view(),
              .ops = {.load = gpu::LoadOp::clear_to(gpu::Color::black()), .store = gpu::StoreOp::Store}}},
      });
      pass.set_pipeline(pipeline_);
      pass.set_bind_group(0, bind_group_);
      pass.set_vertex_buffer(0, vertices_);
      pass.set_index_buffer(indices_, gpu::IndexFormat::Uint16);
      pass.draw_indexed(6);
      pass.end();
    }
  }

  gpu::SurfaceConfiguration configuration(uint32_t width, uint32_t height) const {
    // CopyDst is requested only when frames arrive by copy. Fifo presents in step with the
    // display, with at most two frames queued.
    return {.usage = copy_ ? gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopyDst
                           : gpu::TextureUsages(gpu::TextureUsage::RenderAttachment),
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
  // Rows are stride_ bytes apart, and regions outside the damage keep their last rasterised
  // pixels.
  std::vector<uint8_t> image_{};  // the stage as last drawn, cairo ARGB32
  // False after each resize, which makes the next render upload everything.
  bool image_valid_ = false;
  bool copy_ = false;
  // The surface textures presented since the surface was last configured, oldest first.
  std::vector<KnownTexture> surface_textures_{};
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
  // A plain 8-bit format first, so that the stage's colours go to the screen as they are; in the
  // stage's own byte order first, so that frames can be copied.
  std::optional<gpu::TextureFormat> format;
  // The first match wins: non-sRGB before sRGB, and within each, BGRA before RGBA. For example,
  // offered Rgba8UnormSrgb, Bgra8UnormSrgb and Rgba8Unorm, the choice is Rgba8Unorm, and copy is
  // then false.
  for (bool srgb : {false, true}) {
    for (bool bgra : {true, false}) {
      for (gpu::TextureFormat f : caps.formats) {
        if (!format && drawable(f) && gpu::is_srgb(f) == srgb && is_bgra(f) == bgra) format = f;
      }
    }
  }
  if (!format) return std::unexpected(Error{"The surface offers no 8-bit colour format for this adapter"});
  // Opaque is taken whenever it is offered. Otherwise the first mode offered is used, or Auto when
  // the list is empty.
  gpu::CompositeAlphaMode alpha = caps.alpha_modes.empty() ? gpu::CompositeAlphaMode::Auto : caps.alpha_modes.front();
  if (std::find(caps.alpha_modes.begin(), caps.alpha_modes.end(), gpu::CompositeAlphaMode::Opaque) !=
      caps.alpha_modes.end()) {
    alpha = gpu::CompositeAlphaMode::Opaque;
  }
  return RenderTarget{.surface = surface,
                      .format = *format,
                      .alpha_mode = alpha,
                      .width = std::max<uint32_t>(width, 1),
                      .height = std::max<uint32_t>(height, 1),
                      .copy = caps.usages.contains(gpu::TextureUsage::CopyDst) && is_bgra(*format)};
}

std::expected<std::unique_ptr<RenderBackend>, Error> make_gpu_backend(std::shared_ptr<Descriptors> descriptors,
                                                                      RenderTarget target) {
  // The size is checked before anything is built, so an oversized target creates no GPU objects.
  if (auto fits = fits_device(descriptors->device, target.width, target.height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // The size is saved here because target is moved into the back end on the next line.
  uint32_t width = target.width, height = target.height;
  auto backend = std::make_unique<GpuBackend>(std::move(descriptors), std::move(target));
  // The first resize configures the surface and creates the stage texture, without which render
  // does nothing.
  if (auto sized = backend->resize(width, height); !sized) return std::unexpected(std::move(sized.error()));
  return backend;
}

}  // namespace platform::swf
