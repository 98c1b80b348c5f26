// The GPU work of an SVG clock at 1920 x 1080 on a headless surface: one frame (a background
// and 8 textured quads, submitted and presented), one full-size texture upload, and building
// the clock pipelines.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "platform/window/headless.hpp"
#include "renderer/gpu.hpp"

namespace {

using namespace tessavane_core;
namespace gpu = platform::gpu;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

struct Gpu {
  gpu::Instance instance = gpu::Instance::create();
  std::optional<gpu::Adapter> adapter;
  std::optional<gpu::Device> device;
  std::optional<gpu::Queue> queue;

  Gpu() {
    adapter = gpu::block_on(instance.request_adapter()).value();
    auto pair = gpu::block_on(adapter->request_device({.required_limits = adapter->limits()})).value();
    device = pair.first;
    queue = pair.second;
  }
};

platform::svg::Pixmap pixmap(uint32_t w, uint32_t h, uint8_t shade) {
  auto p = platform::svg::Pixmap::create(w, h).value();
  p.fill(shade, 128, 255 - shade, 255);
  return p;
}

void BM_FrameBackgroundAnd8Quads(benchmark::State& state) {
  Gpu g;
  auto view = std::make_shared<platform::window::HeadlessView>(kWidth, kHeight);
  auto surface = g.instance.create_surface({platform::window::HeadlessWindowHandle{view},
                                            platform::window::HeadlessDisplayHandle{}, nullptr})
                     .value();
  const auto format = gpu::TextureFormat::Bgra8Unorm;
  if (!surface.configure(*g.device, {.format = format, .width = kWidth, .height = kHeight})) {
    state.SkipWithError("surface configuration failed");
    return;
  }
  const ClockPipelines pipelines = create_pipelines(*g.device, format);
  const BoundTexture background = create_bound_texture(*g.device, *g.queue, pixmap(kWidth, kHeight, 40), "Background");
  std::vector<BoundTexture> elements;
  std::vector<gpu::Buffer> transforms;
  std::vector<gpu::BindGroup> transform_groups;
  for (int i = 0; i < 8; ++i) {
    elements.push_back(create_bound_texture(*g.device, *g.queue, pixmap(kWidth, kHeight, static_cast<uint8_t>(i * 30)),
                                            "Element Texture"));
    transforms.push_back(g.device->create_buffer(
        {.label = "Element Transform Buffer", .size = TRANSFORM_SIZE, .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst}));
    transform_groups.push_back(g.device->create_bind_group({.label = "Element Transform",
                                                            .layout = pipelines.transform_layout,
                                                            .entries = {{0, gpu::BufferBinding{.buffer = transforms.back()}}}}));
  }
  float angle = 0;
  for (auto _ : state) {
    angle += 6.0f;
    for (int i = 0; i < 8; ++i) {
      const float t = (angle + 45.0f * i) * -0.017453292f;
      const std::array<float, 20> data = {std::cos(t), -std::sin(t), 0, 0, std::sin(t), std::cos(t), 0, 0, 0, 0, 1, 0,
                                          0, 0, 0, 1, 0.5f, 0.5f, float(kWidth) / kHeight, 0};
      g.queue->write_buffer(transforms[i], 0, {reinterpret_cast<const uint8_t*>(data.data()), sizeof(data)});
    }
    auto frame = surface.get_current_texture();
    if (!frame) {
      state.SkipWithError(frame.error().message.c_str());
      return;
    }
    gpu::CommandEncoder encoder = g.device->create_command_encoder({.label = "Frame"});
    {
      gpu::RenderPass pass = encoder.begin_render_pass(
          {.label = "SvgClock Render Pass",
           .color_attachments = {gpu::RenderPassColorAttachment{.view = frame->texture().create_view(),
                                                                .ops = {.load = {gpu::Color::black()}}}}});
      pass.set_vertex_buffer(0, pipelines.vertex_buffer);
      pass.set_index_buffer(pipelines.index_buffer, gpu::IndexFormat::Uint16);
      pass.set_pipeline(pipelines.static_pipeline);
      pass.set_bind_group(0, background.bind_group);
      pass.draw_indexed(QUAD_INDEX_COUNT);
      pass.set_pipeline(pipelines.dynamic_pipeline);
      for (int i = 0; i < 8; ++i) {
        pass.set_bind_group(0, elements[i].bind_group);
        pass.set_bind_group(1, transform_groups[i]);
        pass.draw_indexed(QUAD_INDEX_COUNT);
      }
    }
    g.queue->submit({encoder.finish()});
    frame->present();
  }
  state.counters["presented"] = static_cast<double>(view->frames_presented());
}
BENCHMARK(BM_FrameBackgroundAnd8Quads)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FullSizeTextureUpload(benchmark::State& state) {
  Gpu g;
  const platform::svg::Pixmap image = pixmap(kWidth, kHeight, 90);
  for (auto _ : state) {
    BoundTexture bound = create_bound_texture(*g.device, *g.queue, image, "Background");
    g.device->poll(gpu::Maintain::Wait);  // the upload itself, not only its recording
    benchmark::DoNotOptimize(bound);
  }
}
BENCHMARK(BM_FullSizeTextureUpload)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CreatePipelines(benchmark::State& state) {
  Gpu g;
  for (auto _ : state) {
    ClockPipelines pipelines = create_pipelines(*g.device, gpu::TextureFormat::Bgra8Unorm);
    g.device->poll(gpu::Maintain::Wait);
    benchmark::DoNotOptimize(pipelines);
  }
}
BENCHMARK(BM_CreatePipelines)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
