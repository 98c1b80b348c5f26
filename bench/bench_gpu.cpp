// The GPU work of a clock frame at 1920 x 1080, each figure beside the floor it is held to, all
// measured in one run in real (wall) time, since most of the work runs on the driver's threads:
//
//   uploads:  a full-size texture write and a quarter-size sub-rectangle write (from the rows of
//             a full-size image) against a memcpy of the same bytes;
//   frames:   one full-size textured quad, presented on a headless surface, against the pass
//             alone (drawn into a texture and waited for) plus one full-frame memcpy; a clear-only
//             presented frame against the same; the same quad presented through an X11 swapchain
//             on a private X server when Xvfb is installed.
//
// The last benchmark, Targets, reports the medians and their ratios to the floors:
//   upload / memcpy <= 10, frame / (pass + memcpy) <= 1.3, clear frame / (pass + memcpy) <= 2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window/headless.hpp"
#include "renderer/gpu.hpp"

#if TESSAVANE_BENCH_X11
#include "platform/window/testing/xvfb.hpp"
// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#endif

namespace {

using namespace tessavane_core;
namespace gpu = platform::gpu;
using Clock = std::chrono::steady_clock;

// Four bytes per pixel: 1920 × 1080 × 4 = 8,294,400 bytes. The memcpy floor copies this many
// bytes, and the quarter benchmarks copy a quarter of it (2,073,600).
constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;
// Every render target, headless surface and pipeline here uses this format, so the pipelines match
// the attachments they draw into. The X11 benchmark instead takes the format its surface reports.
constexpr auto kFormat = gpu::TextureFormat::Bgra8Unorm;

// Every timed iteration of every benchmark, by name, for the ratios at the end.
std::map<std::string, std::vector<double>>& samples() {
  // This is a function-local static, so one map is shared by every benchmark in the process.
  // BM_Targets reads it after the others have filled it. A name that was never measured gets an
  // empty vector there, and its median is 0.
  static std::map<std::string, std::vector<double>> s;
  return s;
}

// The vector is taken by copy because nth_element reorders it. For an even count this returns the
// upper of the two middle values: {1, 2, 3, 4} gives index 2, which is 3, not 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Times `work` once per iteration in wall time.
template <class F>
void measure(benchmark::State& state, const char* name, F&& work) {
  // operator[] creates the entry on first use, and map references stay valid as other names are
  // inserted. Repeated runs of one benchmark append to the same vector, so the median covers them
  // all.
  auto& seen = samples()[name];
  for (auto _ : state) {
    // Only `work` lies between the two clock reads. Anything it destroys on return, such as a
    // local in the lambda, is timed too.
    const auto start = Clock::now();
    work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // With UseManualTime this wall time is what Google Benchmark reports. That includes the time
    // spent waiting on driver threads, which the main thread's CPU time would miss.
    state.SetIterationTime(seconds);
    seen.push_back(seconds);
  }
}

// The instance comes from the member initializer and the rest from the constructor body. The
// adapter and device requests are unwrapped with value(), so no benchmark goes on without a
// device.
struct Gpu {
  gpu::Instance instance = gpu::Instance::create();
  std::optional<gpu::Adapter> adapter;
  std::optional<gpu::Device> device;
  std::optional<gpu::Queue> queue;

  Gpu() {
    adapter = gpu::block_on(instance.request_adapter()).value();
    // The device asks for the adapter's own limits rather than the defaults.
    auto pair = gpu::block_on(adapter->request_device({.required_limits = adapter->limits()})).value();
    device = pair.first;
    queue = pair.second;
  }
};

// `shade` goes into the first value and 255 − shade into the third, so 90 gives (90, 128, 165,
// 255).
platform::svg::Pixmap pixmap(uint32_t w, uint32_t h, uint8_t shade) {
  auto p = platform::svg::Pixmap::create(w, h).value();
  p.fill(shade, 128, 255 - shade, 255);
  return p;
}

// One full-size textured quad (the clock's static pipeline) into `target`, cleared first.
void draw_quad(const Gpu& g, const ClockPipelines& pipelines, const BoundTexture& texture, const gpu::Texture& target,
               bool quad = true) {
  // Records one pass that clears `target` to black and, unless `quad` is false, draws the quad. It
  // submits without waiting; callers decide whether to poll.
  gpu::CommandEncoder encoder = g.device->create_command_encoder({.label = "Frame"});
  {
    // The inner scope closes the pass before the encoder is finished at the submit below.
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "Frame Pass",
         .color_attachments = {gpu::RenderPassColorAttachment{.view = target.create_view(),
                                                              .ops = {.load = {gpu::Color::black()}}}}});
    // With `quad` false the pass only clears, which gives the clear-only frame.
    if (quad) {
      pass.set_vertex_buffer(0, pipelines.vertex_buffer);
      pass.set_index_buffer(pipelines.index_buffer, gpu::IndexFormat::Uint16);
      pass.set_pipeline(pipelines.static_pipeline);
      pass.set_bind_group(0, texture.bind_group);
      pass.draw_indexed(QUAD_INDEX_COUNT);
    }
  }
  g.queue->submit({encoder.finish()});
}

void BM_MemcpyFullFrame(benchmark::State& state) {
  // Both buffers are written when constructed, so their pages are touched before timing starts.
  // ClobberMemory keeps the compiler from dropping the copy.
  std::vector<uint8_t> from(kFrameBytes, 7), to(kFrameBytes, 0);
  measure(state, "memcpy", [&] {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::ClobberMemory();
  });
}
// The reported time comes from SetIterationTime, with at least 0.5 s of iterations.
BENCHMARK(BM_MemcpyFullFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_MemcpyQuarterFrame(benchmark::State& state) {
  // This is the floor for the sub-rectangle upload: 960 × 540 × 4 = 2,073,600 bytes.
  std::vector<uint8_t> from(kFrameBytes / 4, 7), to(kFrameBytes / 4, 0);
  measure(state, "memcpy quarter", [&] {
    std::memcpy(to.data(), from.data(), kFrameBytes / 4);
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_MemcpyQuarterFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// A full-size write into an existing texture, waited for.
void BM_FullSizeUpload(benchmark::State& state) {
  Gpu g;
  const platform::svg::Pixmap image = pixmap(kWidth, kHeight, 90);
  gpu::Texture texture = g.device->create_texture({.label = "Upload",
                                                   .size = {kWidth, kHeight, 1},
                                                   .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
  // Waiting here keeps texture creation out of the timed iterations.
  g.device->poll(gpu::Maintain::Wait);
  measure(state, "upload", [&] {
    g.queue->write_texture({.texture = texture}, image.data(), {.bytes_per_row = kWidth * 4}, {kWidth, kHeight, 1});
    // The wait puts the whole upload inside the iteration, not just its queueing.
    g.device->poll(gpu::Maintain::Wait);
  });
}
BENCHMARK(BM_FullSizeUpload)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The quarter-size rectangle in the middle of a full-size image, from that image's rows.
void BM_QuarterSubRectUpload(benchmark::State& state) {
  Gpu g;
  const platform::svg::Pixmap image = pixmap(kWidth, kHeight, 90);
  gpu::Texture texture = g.device->create_texture({.label = "Upload",
                                                   .size = {kWidth, kHeight, 1},
                                                   .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
  g.device->poll(gpu::Maintain::Wait);
  // The rectangle runs from (480, 270) to (1440, 810), the middle quarter of the frame.
  constexpr uint32_t x = kWidth / 4, y = kHeight / 4;
  measure(state, "sub-rect upload", [&] {
    g.queue->write_texture({.texture = texture, .origin = {x, y, 0}}, image.data(),
                           {.offset = (uint64_t{y} * kWidth + x) * 4, .bytes_per_row = kWidth * 4},
                           {kWidth / 2, kHeight / 2, 1});
    g.device->poll(gpu::Maintain::Wait);
  });
}
BENCHMARK(BM_QuarterSubRectUpload)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// A new texture with its bind group from a full-size pixmap (texture creation included).
void BM_CreateBoundTexture(benchmark::State& state) {
  Gpu g;
  const platform::svg::Pixmap image = pixmap(kWidth, kHeight, 90);
  measure(state, "create bound texture", [&] {
    // Each iteration times texture creation, upload and bind-group creation. `bound` is destroyed
    // when the lambda returns, so its release is timed as well.
    BoundTexture bound = create_bound_texture(*g.device, *g.queue, image, "Background");
    g.device->poll(gpu::Maintain::Wait);
    benchmark::DoNotOptimize(bound);
  });
}
BENCHMARK(BM_CreateBoundTexture)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The pass alone: the quad drawn into a texture, waited for, nothing read back.
void BM_PassAlone(benchmark::State& state) {
  Gpu g;
  const ClockPipelines pipelines = create_pipelines(*g.device, kFormat);
  const BoundTexture background = create_bound_texture(*g.device, *g.queue, pixmap(kWidth, kHeight, 40), "Background");
  // The target is only a render attachment, so nothing can be copied out of it.
  gpu::Texture target = g.device->create_texture(
      {.label = "Target", .size = {kWidth, kHeight, 1}, .format = kFormat, .usage = gpu::TextureUsage::RenderAttachment});
  // Waits for the background upload and pipeline work before timing begins.
  g.device->poll(gpu::Maintain::Wait);
  measure(state, "pass", [&] {
    draw_quad(g, pipelines, background, target);
    g.device->poll(gpu::Maintain::Wait);
  });
}
BENCHMARK(BM_PassAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Shared by the quad and clear frames. `name` is the samples() key that BM_Targets reads. There is
// no poll inside the loop, so each iteration lasts as long as acquiring, recording, submitting and
// presenting take.
void headless_frames(benchmark::State& state, const char* name, bool quad) {
  Gpu g;
  auto view = std::make_shared<platform::window::HeadlessView>(kWidth, kHeight);
  auto surface = g.instance.create_surface({platform::window::HeadlessWindowHandle{view},
                                            platform::window::HeadlessDisplayHandle{}, nullptr})
                     .value();
  // A configuration failure skips the benchmark before any GPU objects are built for it.
  if (!surface.configure(*g.device, {.format = kFormat, .width = kWidth, .height = kHeight})) {
    state.SkipWithError("surface configuration failed");
    return;
  }
  const ClockPipelines pipelines = create_pipelines(*g.device, kFormat);
  const BoundTexture background = create_bound_texture(*g.device, *g.queue, pixmap(kWidth, kHeight, 40), "Background");
  g.device->poll(gpu::Maintain::Wait);
  measure(state, name, [&] {
    auto frame = surface.get_current_texture();
    if (!frame) return;
    draw_quad(g, pipelines, background, frame->texture(), quad);
    frame->present();
  });
  // The number of frames the headless view received, to set beside the iteration count.
  state.counters["presented"] = static_cast<double>(view->frames_presented());
}

// "quad frame" and "clear frame" are the keys that BM_Targets divides by the floor.
void BM_PresentedQuadFrame(benchmark::State& state) { headless_frames(state, "quad frame", true); }
BENCHMARK(BM_PresentedQuadFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_PresentedClearFrame(benchmark::State& state) { headless_frames(state, "clear frame", false); }
BENCHMARK(BM_PresentedClearFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

#if TESSAVANE_BENCH_X11
// The same quad through a swapchain on a private X server's window, without vsync. A present
// hands the image to the X server; each frame waits for the one before it to be drawn.
void BM_X11PresentedQuadFrame(benchmark::State& state) {
  using platform::window::testing::Xvfb;
  // Without Xvfb the benchmark is skipped, and BM_Targets leaves out the X11 ratio because no
  // samples exist.
  if (!Xvfb::available()) {
    state.SkipWithError("Xvfb is not installed");
    return;
  }
  auto server = Xvfb::start(kWidth, kHeight);
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  // `g` is built after the server and so is destroyed before it. The device is gone before the X
  // server stops.
  Display* display = (*server)->display();
  const Window window = (*server)->map_window(kWidth, kHeight);
  Gpu g;
  // The Xlib window handle needs the visual ID of the default visual on the default screen.
  const int screen = DefaultScreen(display);
  auto surface = g.instance.create_surface(
      {platform::window::XlibWindowHandle{window, XVisualIDFromVisual(DefaultVisual(display, screen))},
       platform::window::XlibDisplayHandle{display, screen}, nullptr});
  // If surface creation failed, the short-circuit stops before the surface is dereferenced.
  // AutoNoVsync keeps present from waiting for a refresh.
  if (!surface ||
      !surface->configure(*g.device, {.format = surface->get_capabilities(*g.adapter).formats.front(),
                                      .width = kWidth,
                                      .height = kHeight,
                                      .present_mode = gpu::PresentMode::AutoNoVsync})) {
    state.SkipWithError("no X11 surface");
    return;
  }
  // The format is read back from the configuration so the pipelines match the swapchain images.
  const auto format = surface->configuration()->format;
  const ClockPipelines pipelines = create_pipelines(*g.device, format);
  const BoundTexture background = create_bound_texture(*g.device, *g.queue, pixmap(kWidth, kHeight, 40), "Background");
  g.device->poll(gpu::Maintain::Wait);
  measure(state, "x11 quad frame", [&] {
    auto frame = surface->get_current_texture();
    if (!frame) return;
    draw_quad(g, pipelines, background, frame->texture());
    frame->present();
    // Unlike the headless frames, each iteration waits for the device here.
    g.device->poll(gpu::Maintain::Wait);
  });
  // Replacing the surface with an error releases it while the device is still alive, so the poll
  // after it can finish any work that release leaves. Plain scope exit would drop the surface and
  // then the device with no poll between them.
  surface = std::unexpected(gpu::Error{});
  g.device->poll(gpu::Maintain::Wait);
}
BENCHMARK(BM_X11PresentedQuadFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
#endif

// For comparison: a clock-like frame (a background and 8 textured quads), and building the clock
// pipelines.
void BM_FrameBackgroundAnd8Quads(benchmark::State& state) {
  // Not passed through measure(), so these figures stay out of samples() and out of BM_Targets.
  // Google Benchmark times them itself, without manual time.
  Gpu g;
  auto view = std::make_shared<platform::window::HeadlessView>(kWidth, kHeight);
  auto surface = g.instance.create_surface({platform::window::HeadlessWindowHandle{view},
                                            platform::window::HeadlessDisplayHandle{}, nullptr})
                     .value();
  const auto format = kFormat;
  if (!surface.configure(*g.device, {.format = format, .width = kWidth, .height = kHeight})) {
    state.SkipWithError("surface configuration failed");
    return;
  }
  const ClockPipelines pipelines = create_pipelines(*g.device, format);
  const BoundTexture background = create_bound_texture(*g.device, *g.queue, pixmap(kWidth, kHeight, 40), "Background");
  std::vector<BoundTexture> elements;
  std::vector<gpu::Buffer> transforms;
  std::vector<gpu::BindGroup> transform_groups;
  // Eight full-size element textures with shades 0, 30 … 210, each with its own uniform buffer of
  // TRANSFORM_SIZE bytes bound through the pipelines' transform layout.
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
    // The angle grows 6 degrees per frame, and element i is offset by 45 degrees more.
    angle += 6.0f;
    for (int i = 0; i < 8; ++i) {
      // Degrees to radians, negated: in the first frame element 0 gets t = 6 × −0.017453292 ≈
      // −0.1047.
      const float t = (angle + 45.0f * i) * -0.017453292f;
      // A 4 × 4 rotation by t followed by four more floats (0.5, 0.5, 1920/1080 ≈ 1.778, 0), 80
      // bytes in all.
      const std::array<float, 20> data = {std::cos(t), -std::sin(t), 0, 0, std::sin(t), std::cos(t), 0, 0, 0, 0, 1, 0,
                                          0, 0, 0, 1, 0.5f, 0.5f, float(kWidth) / kHeight, 0};
      // These queued writes come before the submit below, so the frame draws with this frame's
      // angles.
      g.queue->write_buffer(transforms[i], 0, {reinterpret_cast<const uint8_t*>(data.data()), sizeof(data)});
    }
    auto frame = surface.get_current_texture();
    // Unlike headless_frames, a failed acquire stops the whole benchmark with the error message.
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
      // The background goes first with the static pipeline. The dynamic pipeline is then set once
      // for all eight elements.
      pass.set_bind_group(0, background.bind_group);
      pass.draw_indexed(QUAD_INDEX_COUNT);
      pass.set_pipeline(pipelines.dynamic_pipeline);
      for (int i = 0; i < 8; ++i) {
        pass.set_bind_group(0, elements[i].bind_group);
        // Group 0 holds the element's texture and group 1 its transform.
        pass.set_bind_group(1, transform_groups[i]);
        pass.draw_indexed(QUAD_INDEX_COUNT);
      }
    }
    g.queue->submit({encoder.finish()});
    frame->present();
  }
  state.counters["presented"] = static_cast<double>(view->frames_presented());
}
// Five repetitions, with only their mean, median and spread reported.
BENCHMARK(BM_FrameBackgroundAnd8Quads)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// Each iteration builds the clock pipelines and waits for the device. The pipelines are destroyed
// at the end of the iteration, inside its timing.
void BM_CreatePipelines(benchmark::State& state) {
  Gpu g;
  for (auto _ : state) {
    ClockPipelines pipelines = create_pipelines(*g.device, gpu::TextureFormat::Bgra8Unorm);
    g.device->poll(gpu::Maintain::Wait);
    benchmark::DoNotOptimize(pipelines);
  }
}
BENCHMARK(BM_CreatePipelines)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The medians of the figures above and their ratios to the floors.
void BM_Targets(benchmark::State& state) {
  // The loop has to run once for the benchmark to count as run. The real work follows, untimed,
  // after every benchmark registered before it.
  for (auto _ : state) {
  }
  // Seconds to milliseconds. A name never measured gives 0.
  auto ms = [](const char* name) { return median(samples()[name]) * 1e3; };
  // The frame floor is the pass plus one full-frame copy: a pass of 2.0 ms and a memcpy of 1.5 ms
  // give 3.5 ms, so a quad frame of 4.2 ms scores 1.2.
  const double memcpy_ms = ms("memcpy"), pass_ms = ms("pass"), floor_ms = pass_ms + memcpy_ms;
  auto& c = state.counters;
  c["memcpy_ms"] = memcpy_ms;
  c["pass_ms"] = pass_ms;
  c["upload/memcpy"] = ms("upload") / memcpy_ms;                         // target <= 10
  // The sub-rectangle has no target; it is compared with a copy of the same 2,073,600 bytes.
  c["subrect/memcpy_quarter"] = ms("sub-rect upload") / ms("memcpy quarter");
  c["quad_frame/(pass+memcpy)"] = ms("quad frame") / floor_ms;           // target <= 1.3
  c["clear_frame/(pass+memcpy)"] = ms("clear frame") / floor_ms;         // target <= 2
  // Only when the X11 benchmark ran, that is, when it was built and Xvfb was found.
  if (!samples()["x11 quad frame"].empty()) c["x11_frame/(pass+memcpy)"] = ms("x11 quad frame") / floor_ms;
  // The same figures as the counters above, printed as a table of medians in milliseconds.
  std::printf("\n%-22s %9s\n", "median (wall)", "ms");
  for (const char* name : {"memcpy", "memcpy quarter", "upload", "sub-rect upload", "create bound texture", "pass",
                           "quad frame", "clear frame", "x11 quad frame"}) {
    if (!samples()[name].empty()) std::printf("%-22s %9.3f\n", name, ms(name));
  }
  std::printf("upload / memcpy                  %6.2f  (target <= 10)\n", ms("upload") / memcpy_ms);
  std::printf("sub-rect upload / quarter memcpy %6.2f\n", ms("sub-rect upload") / ms("memcpy quarter"));
  std::printf("quad frame / (pass + memcpy)     %6.2f  (target <= 1.3)\n", ms("quad frame") / floor_ms);
  std::printf("clear frame / (pass + memcpy)    %6.2f  (target <= 2)\n", ms("clear frame") / floor_ms);
  if (!samples()["x11 quad frame"].empty()) {
    std::printf("x11 quad frame / (pass + memcpy) %6.2f\n\n", ms("x11 quad frame") / floor_ms);
  }
}
BENCHMARK(BM_Targets)->Iterations(1);

}  // namespace
