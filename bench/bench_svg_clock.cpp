// The SVG clock at 1920 x 1080 on a headless view: start-up to the first loading frame and to the
// first clock frame, the common frames (hands turning, a digit changing, a glyph fade), a loading
// indicator frame and a resize, beside their floor: a presented frame of one full-size textured
// quad. Real time throughout: much of the work runs on the driver's and the workers' threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/window/headless.hpp"
#include "renderer/gpu.hpp"
#include "renderer/svg/renderer.hpp"
#include "view.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessavane_core;
namespace gpu = platform::gpu;
using renderer::svg::SvgRenderer;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// A view handle over a 1920 × 1080 headless view at scale 1. view() exposes the view so benchmarks
// can count presented frames.
class Handle final : public ViewHandle {
 public:
  Handle() : view_(std::make_shared<platform::window::HeadlessView>(kWidth, kHeight)) {}
  std::expected<platform::window::WindowHandle, platform::window::HandleError> window_handle() const override {
    return platform::window::HeadlessWindowHandle{view_};
  }
  std::expected<platform::window::DisplayHandle, platform::window::HandleError> display_handle() const override {
    return platform::window::HeadlessDisplayHandle{};
  }
  PixelSize size() const override { return {view_->width(), view_->height()}; }
  double scale() const override { return 1.0; }
  const std::shared_ptr<platform::window::HeadlessView>& view() const { return view_; }

 private:
  std::shared_ptr<platform::window::HeadlessView> view_;
};

std::string document(const char* name) {
  // A missing file reads as an empty string.
  std::ifstream file(std::string(TESSAVANE_SOURCE_DIR) + "/tessavane-core/tests/data/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Starts a renderer on `svg` and polls it every 2 ms until it completes (or returns null on
// failure). It then renders until the renderer stops listening for the full size, so the timed
// loops begin from a fully prepared clock.
std::unique_ptr<SvgRenderer> prepared(const std::string& svg, const std::shared_ptr<Handle>& handle) {
  auto pending = SvgRenderer::start_with_text(svg, handle, {});
  if (!pending) return nullptr;
  for (;;) {
    PollOutcome outcome = (*pending)->poll();
    if (auto* done = std::get_if<poll::Complete>(&outcome)) {
      // The completed renderer is released from the outcome and cast back, so the outcome must
      // hold an SvgRenderer.
      auto renderer = std::unique_ptr<SvgRenderer>(static_cast<SvgRenderer*>(done->renderer.release()));
      renderer->render({});
      while (renderer->listening_for_full_size()) {
        std::this_thread::sleep_for(2ms);
        renderer->render({});
      }
      return renderer;
    }
    if (std::holds_alternative<poll::Failure>(outcome)) return nullptr;
    std::this_thread::sleep_for(2ms);
  }
}

// Waits up to two minutes for the renderer's worker threads, so one benchmark's background work
// does not run into the next one's timing.
void settle() { renderer::svg::wait_for_workers(std::chrono::minutes(2)); }

// The floor: one full-size textured quad drawn and presented.
void BM_Floor_OneQuadFrame(benchmark::State& state) {
  gpu::Instance instance = gpu::Instance::create();
  auto adapter = gpu::block_on(instance.request_adapter()).value();
  // Default device limits, unlike the GPU benchmark's helper, which asks for the adapter's limits.
  auto [device, queue] = gpu::block_on(adapter.request_device({})).value();
  auto view = std::make_shared<platform::window::HeadlessView>(kWidth, kHeight);
  auto surface = instance.create_surface({platform::window::HeadlessWindowHandle{view},
                                          platform::window::HeadlessDisplayHandle{}, nullptr})
                     .value();
  // Uses the first format the surface reports, as the clock's own surface setup would have to.
  const auto format = surface.get_capabilities(adapter).formats.front();
  if (!surface.configure(device, {.format = format, .width = kWidth, .height = kHeight})) {
    state.SkipWithError("surface configuration failed");
    return;
  }
  const ClockPipelines pipelines = create_pipelines(device, format);
  auto pixmap = platform::svg::Pixmap::create(kWidth, kHeight).value();
  pixmap.fill(40, 80, 120, 255);
  const BoundTexture texture = create_bound_texture(device, queue, pixmap, "Floor");
  for (auto _ : state) {
    auto frame = surface.get_current_texture().value();
    gpu::CommandEncoder encoder = device.create_command_encoder({.label = "Floor"});
    {
      gpu::RenderPass pass = encoder.begin_render_pass(
          {.label = "Floor Pass",
           .color_attachments = {gpu::RenderPassColorAttachment{.view = frame.texture().create_view(),
                                                                .ops = {.load = {gpu::Color::black()}}}}});
      pass.set_vertex_buffer(0, pipelines.vertex_buffer);
      pass.set_index_buffer(pipelines.index_buffer, gpu::IndexFormat::Uint16);
      pass.set_pipeline(pipelines.static_pipeline);
      pass.set_bind_group(0, texture.bind_group);
      pass.draw_indexed(QUAD_INDEX_COUNT, 1, 0, 0, 0);
    }
    queue.submit({encoder.finish()});
    frame.present();
  }
  // Waits for the queued frames before the device and surface are destroyed at return.
  device.poll(gpu::Maintain::Wait);
}
BENCHMARK(BM_Floor_OneQuadFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ClockViewNewToFirstLoadingFrame(benchmark::State& state) {
  const std::string svg = document("analog.svg");
  for (auto _ : state) {
    auto handle = std::make_shared<Handle>();
    // Wrapped in an optional so the view can be destroyed while timing is paused. Otherwise it
    // would be destroyed at the end of the iteration with the timer running again.
    std::optional<std::expected<ClockView, ClockError>> view =
        ClockView::create(ClockContent{source::String{svg}, ContentFormat::Svg}, handle, {}, 1000);
    state.PauseTiming();
    // Exactly one presented frame is expected at this point: the loading frame.
    if (!*view || handle->view()->frames_presented() != 1) state.SkipWithError("no loading frame");
    view.reset();
    settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ClockViewNewToFirstLoadingFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_StartToFirstClockFrame_Analog(benchmark::State& state) {
  const std::string svg = document("analog.svg");
  for (auto _ : state) {
    auto handle = std::make_shared<Handle>();
    auto created = ClockView::create(ClockContent{source::String{svg}, ContentFormat::Svg}, handle, {}, 1000);
    if (!created) {
      state.SkipWithError(created.error().message.c_str());
      return;
    }
    std::optional<ClockView> view(std::move(*created));
    // The timed span runs from creation until the first clock frame, driving animation every 1 ms.
    // A false return from animate_frame means preparation failed.
    while (!view->first_frame_done()) {
      if (!view->animate_frame()) {
        state.SkipWithError("preparation failed");
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
    state.PauseTiming();
    view.reset();
    settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToFirstClockFrame_Analog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A background alone: the clock's own frame cost without elements.
void BM_Frame_BackgroundOnly(benchmark::State& state) {
  auto handle = std::make_shared<Handle>();
  // A document with only a filled rectangle, so each frame costs the background alone.
  auto clock = prepared(R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="300" viewBox="0 0 300 300">)"
                        R"(<rect width="300" height="300" fill="#203040"/></svg>)",
                        handle);
  if (!clock) {
    state.SkipWithError("no clock");
    return;
  }
  for (auto _ : state) clock->render({});
  clock.reset();
  settle();
}
BENCHMARK(BM_Frame_BackgroundOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Frame_HandsOnly(benchmark::State& state) {
  auto handle = std::make_shared<Handle>();
  auto clock = prepared(document("analog.svg"), handle);
  if (!clock) {
    state.SkipWithError("no clock");
    return;
  }
  uint32_t second = 0;
  for (auto _ : state) {
    // 10:08 plus a second from 1 to 59, then 0, so the second hand moves every frame: 36,480 + 1
    // seconds in the first.
    clock->render(ClockTime::from_seconds_of_day(10 * 3600 + 8 * 60 + (++second % 60)));
  }
  clock.reset();
  settle();
}
BENCHMARK(BM_Frame_HandsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Frame_TextDigitChanges(benchmark::State& state) {
  auto handle = std::make_shared<Handle>();
  auto clock = prepared(document("digits.svg"), handle);
  if (!clock) {
    state.SkipWithError("no clock");
    return;
  }
  uint32_t minute = 0;
  // Minutes 1 to 59, then 0, at hour 0, so a digit changes every frame.
  for (auto _ : state) clock->render(ClockTime::from_seconds_of_day((++minute % 60) * 60));
  clock.reset();
  settle();
}
BENCHMARK(BM_Frame_TextDigitChanges)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Frame_GlyphFade(benchmark::State& state) {
  auto handle = std::make_shared<Handle>();
  auto clock = prepared(document("glyph.svg"), handle);
  if (!clock) {
    state.SkipWithError("no clock");
    return;
  }
  // 00:03:00 and then 00:04:00 give a minute change, which starts the fade the loop then renders.
  clock->render(ClockTime::from_seconds_of_day(3 * 60));
  clock->render(ClockTime::from_seconds_of_day(4 * 60));  // a one-second fade begins
  const auto fade_began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    clock->render(ClockTime::from_seconds_of_day(4 * 60));
    // After 900 ms the untimed render at 00:05:00 changes the minute again.
    if (std::chrono::steady_clock::now() - fade_began > 900ms) {
      state.PauseTiming();
      clock->render(ClockTime::from_seconds_of_day(5 * 60));  // another change: a new fade
      state.ResumeTiming();
    }
  }
  clock.reset();
  settle();
}
BENCHMARK(BM_Frame_GlyphFade)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Moves the monotonic clock 17 ms ahead at every frame so that the indicator never skips one.
class SteppingTime final : public time::Source {
 public:
  // Real monotonic time plus the accumulated offset. The wall clock and the time of day are always
  // 0.
  time::Instant now() const override { return std::chrono::steady_clock::now() + offset_.load(); }
  int64_t wall_clock_ms() const override { return 0; }
  uint32_t local_seconds_of_day() const override { return 0; }
  // Ten steps move the offset to 170 ms. offset_ is atomic so that now() can be read on other
  // threads while this writes it.
  void step() { offset_ = offset_.load() + 17ms; }

 private:
  std::atomic<std::chrono::nanoseconds> offset_{0ns};
};

void BM_LoadingIndicatorFrame(benchmark::State& state) {
  auto handle = std::make_shared<Handle>();
  auto pending = SvgRenderer::start_with_text(document("analog.svg"), handle, {});
  if (!pending) {
    state.SkipWithError("no clock");
    return;
  }
  SteppingTime stepping;
  // The global time source points at the local `stepping` only until the loop ends. It is reset
  // below before `stepping` goes out of scope.
  time::set_source(&stepping);
  // The indicator of the still-pending renderer is drawn directly, without polling the renderer.
  renderer::svg::LoadingIndicator& indicator = (*pending)->loading_indicator();
  const uint64_t before = handle->view()->frames_presented();
  for (auto _ : state) {
    stepping.step();
    indicator.draw();
  }
  time::set_source(nullptr);
  // Each draw must have presented exactly one frame.
  if (handle->view()->frames_presented() - before != static_cast<uint64_t>(state.iterations())) state.SkipWithError("frames were skipped");
  pending->reset();
  settle();
}
BENCHMARK(BM_LoadingIndicatorFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Resize_Analog(benchmark::State& state) {
  auto handle = std::make_shared<Handle>();
  auto clock = prepared(document("analog.svg"), handle);
  if (!clock) {
    state.SkipWithError("no clock");
    return;
  }
  bool narrow = false;
  for (auto _ : state) {
    // Alternates between 1600 and 1920 wide, so every resize is a real change: five to each width
    // over ten iterations.
    narrow = !narrow;
    clock->resize(narrow ? 1600 : kWidth, kHeight);
  }
  clock.reset();
  settle();
}
BENCHMARK(BM_Resize_Analog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
