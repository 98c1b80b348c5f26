// The SWF clock at 1920 x 1080 on the GPU, each figure beside its floor measured in the same
// run: a presented frame of one full-size textured quad (what any changed frame costs at
// least), and a frame that rasterises and uploads the whole stage.
//
// Counters: *_ms are wall-clock milliseconds a frame, `x_quad` the ratio to the one-quad floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

#include "assets.hpp"
#include "platform/swf/gpu_backend.hpp"
#include "renderer/swf/renderer.hpp"
#include "tessavane-core/tests/fake_time.hpp"
#include "tessavane-core/tests/headless_handle.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessavane_core;
namespace swf = platform::swf;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int64_t kAt101030 = 1'767'225'600'000 + (10 * 3600 + 10 * 60 + 30) * 1000LL;  // 2026-01-01 10:10:30
const ClockSettings kDefaults{.seconds = std::nullopt, .glass = std::nullopt, .background_color = std::nullopt};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

ClockContent embedded() { return ClockContent{source::Bytes{assets::clock_swf()}, ContentFormat::Swf}; }

// A scene that changes nothing: the back end presents its quad and uploads nothing.
class StillScene final : public swf::Scene {
 public:
  uint32_t width() const override { return kWidth; }
  uint32_t height() const override { return kHeight; }
  bool full() const override { return false; }
  std::span<const swf::PixelRect> damage() const override { return {}; }
  void rasterise(std::span<uint8_t>, uint32_t, swf::PixelRect) const override {}
};

// The floor: the engine's GPU back end on its own view, presenting one full-size textured quad.
class QuadFloor {
 public:
  QuadFloor() : handle_(std::make_shared<tessavane_test::HeadlessHandle>(kWidth, kHeight)) {
    auto connection = connect_gpu(handle_);
    if (!connection) return;
    auto target = swf::make_surface_target(connection->surface, connection->adapter, connection->device, kWidth, kHeight);
    if (!target) return;
    auto backend = swf::make_gpu_backend(
        swf::make_descriptors(connection->instance, connection->adapter, connection->device, connection->queue),
        std::move(*target));
    if (!backend) return;
    backend_ = std::move(*backend);
    (void)backend_->set_viewport(kWidth, kHeight);
  }
  bool ok() const { return backend_ != nullptr; }
  double frame_ms() {
    const auto start = Clock::now();
    backend_->render(scene_);
    return ms_since(start);
  }

 private:
  std::shared_ptr<tessavane_test::HeadlessHandle> handle_;
  std::unique_ptr<swf::RenderBackend> backend_;
  StillScene scene_;
};

// The embedded clock in a clock view at 1920 x 1080, at 10:10:30.990 once started.
struct ClockAt1080 {
  tessavane_test::FakeTime time;
  std::shared_ptr<tessavane_test::HeadlessHandle> handle = std::make_shared<tessavane_test::HeadlessHandle>(kWidth, kHeight);
  std::optional<ClockView> view;

  ClockAt1080() {
    time.set_wall_ms(kAt101030 + 900);
    auto made = ClockView::create(embedded(), handle, kDefaults, 1000);
    if (!made) return;
    view.emplace(std::move(*made));
    for (int i = 0; i < 4; ++i) step(20ms);
    time.set_wall_ms(kAt101030 + 990);
  }
  bool ok() const { return view.has_value(); }
  void step(std::chrono::nanoseconds d) {
    time.advance(d);
    (void)view->animate_frame();
  }
  uint64_t presented() const { return handle->view()->frames_presented(); }
};

void BM_SecondsHandFrame(benchmark::State& state) {
  QuadFloor floor;
  ClockAt1080 clock;
  if (!floor.ok() || !clock.ok()) return state.SkipWithError("no GPU");
  double frames = 0, floor_ms = 0, frame_ms = 0;
  const uint64_t presented = clock.presented();
  for (auto _ : state) {
    floor_ms += floor.frame_ms();
    // 20 ms on, across the next whole second: the script turns the hands.
    const auto start = Clock::now();
    clock.step(20ms);
    const double ms = ms_since(start);
    state.SetIterationTime(ms / 1000);
    frame_ms += ms;
    ++frames;
    clock.time.advance_wall(980ms);  // to 10 ms before the next second
  }
  state.counters["drawn_per_frame"] = double(clock.presented() - presented) / frames;
  state.counters["quad_ms"] = floor_ms / frames;
  state.counters["frame_ms"] = frame_ms / frames;
  state.counters["x_quad"] = frame_ms / floor_ms;
}
BENCHMARK(BM_SecondsHandFrame)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_UnchangedFrame(benchmark::State& state) {
  ClockAt1080 clock;
  if (!clock.ok()) return state.SkipWithError("no GPU");
  const uint64_t presented = clock.presented();
  double frames = 0;
  for (auto _ : state) {
    // The movie's next frame (scripts included) within the same second: nothing to draw.
    clock.time.advance_monotonic(20ms);
    (void)clock.view->animate_frame();
    ++frames;
  }
  state.counters["drawn"] = double(clock.presented() - presented);
  state.counters["frames"] = frames;
}
BENCHMARK(BM_UnchangedFrame)->UseRealTime()->Iterations(2000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StartUpToFirstFrame(benchmark::State& state) {
  QuadFloor floor;
  if (!floor.ok()) return state.SkipWithError("no GPU");
  tessavane_test::FakeTime time;
  time.set_wall_ms(kAt101030);
  double runs = 0, floor_ms = 0, total_ms = 0;
  for (auto _ : state) {
    floor_ms += floor.frame_ms();
    auto handle = std::make_shared<tessavane_test::HeadlessHandle>(kWidth, kHeight);
    const auto start = Clock::now();
    auto view = ClockView::create(embedded(), handle, kDefaults, 1000);
    if (!view) return state.SkipWithError(view.error().message.c_str());
    (void)view->animate_frame();
    const double ms = ms_since(start);
    if (handle->view()->frames_presented() != 1) return state.SkipWithError("no first frame");
    state.SetIterationTime(ms / 1000);
    total_ms += ms;
    ++runs;
  }
  state.counters["quad_ms"] = floor_ms / runs;
  state.counters["x_quad"] = total_ms / floor_ms;
}
BENCHMARK(BM_StartUpToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);

// One simulated minute of the clock at 30 host frames a second: the frames drawn, and the
// time the 1,800 host frames take.
void BM_SimulatedMinute(benchmark::State& state) {
  ClockAt1080 clock;
  if (!clock.ok()) return state.SkipWithError("no GPU");
  double drawn = 0, minutes = 0;
  for (auto _ : state) {
    const uint64_t before = clock.presented();
    for (int i = 0; i < 1800; ++i) clock.step(std::chrono::nanoseconds(33'333'333));
    drawn += double(clock.presented() - before);
    ++minutes;
  }
  state.counters["drawn_per_minute"] = drawn / minutes;
}
BENCHMARK(BM_SimulatedMinute)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

// The other floor: the whole stage rasterised and uploaded (a changed background forces it).
void BM_WholeStageFrame(benchmark::State& state) {
  QuadFloor floor;
  tessavane_test::FakeTime time;
  time.set_wall_ms(kAt101030);
  auto renderer = SwfRenderer::open_bytes(std::make_shared<tessavane_test::HeadlessHandle>(kWidth, kHeight),
                                          assets::clock_swf(), kDefaults);
  if (!floor.ok() || !renderer) return state.SkipWithError("no GPU");
  {
    auto guard = (*renderer)->player()->lock();
    (*guard)->advance(0);  // the clock placed on the stage and its hands set
    (*guard)->render();
  }
  double frames = 0, floor_ms = 0, frame_ms = 0;
  for (auto _ : state) {
    floor_ms += floor.frame_ms();
    auto guard = (*renderer)->player()->lock();
    const auto start = Clock::now();
    (*guard)->set_background_color(swf::Color{0, 0, static_cast<uint8_t>(int(frames) % 2), 255});
    (*guard)->render();
    const double ms = ms_since(start);
    state.SetIterationTime(ms / 1000);
    frame_ms += ms;
    ++frames;
  }
  state.counters["quad_ms"] = floor_ms / frames;
  state.counters["x_quad"] = frame_ms / floor_ms;
}
BENCHMARK(BM_WholeStageFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
