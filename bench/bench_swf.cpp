// SWF clocks at 1920 x 1080 on the GPU, each figure beside its floors measured in the same run: a
// presented frame of one full-size textured quad (what a changed frame costs where the surface
// takes no copies), a presented frame that only copies a whole stage into the surface (what a
// frame that changed everything costs where it does), and a frame that rasterises and uploads the
// whole stage. The surfaces rotate among three textures, as a window's does.
//
// Every figure is measured on each movie: the embedded clock, the benchmarks' own analog clock
// (written by clock-movie's writer as clock movies in the wild are made: gradients, glass, drop
// shadows on the hands, a script that sets every hand on every frame), and any SWF file named
//
//   TESSAVANE_BENCH_MOVIE=/path/a.swf:/path/b.swf build/bench/bench_swf
//   build/bench/bench_swf --movie=/path/a.swf --benchmark_filter=SecondsHand
//
// Counters: *_ms are wall-clock milliseconds a frame, `x_quad` and `x_copy` the ratios to the
// one-quad and the copy floors, `changed_share` the share of the viewport's pixels that a changed
// frame drew again. An unchanged frame is one that draws nothing; the frames of the same run that
// drew (a movie that animates on its own) are counted and timed apart, as `drawn` and `drawn_ms`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets.hpp"
#include "platform/gpu/testing.hpp"
#include "platform/swf/gpu_backend.hpp"
#include "platform/swf/player_core.hpp"
#include "renderer/swf/renderer.hpp"
#include "tessavane-core/tests/fake_time.hpp"
#include "tessavane-core/tests/headless_handle.hpp"
#include "tools/clock-movie/bench_clock.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessavane_core;
namespace swf = platform::swf;
using Clock = std::chrono::steady_clock;
namespace gpu = platform::gpu;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int64_t kAt101030 = 1'767'225'600'000 + (10 * 3600 + 10 * 60 + 30) * 1000LL;  // 2026-01-01 10:10:30
const ClockSettings kDefaults{.seconds = std::nullopt, .glass = std::nullopt, .background_color = std::nullopt};
// Host frames 20 ms apart; a movie that draws nothing within this many across a second is reported.
constexpr auto kHostFrame = 20ms;
constexpr int kMaxHostFramesForAChange = 100;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A movie to measure: its name in the benchmark's name, and how the view gets it.
struct Subject {
  std::string name;
  ClockContent content;
};

std::span<const uint8_t> bench_clock_bytes() {
  static const std::vector<uint8_t> bytes = clock_movie::write_bench_clock_movie();
  return bytes;
}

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
    target->copy = false;  // the quad, even where the surface takes copies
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

// The other floor: a presented frame that copies a whole stage texture into the surface's.
class CopyFloor {
 public:
  CopyFloor() : handle_(std::make_shared<tessavane_test::HeadlessHandle>(kWidth, kHeight)) {
    auto connection = connect_gpu(handle_);
    if (!connection) return;
    const auto format = gpu::TextureFormat::Bgra8Unorm;
    if (!connection->surface.get_capabilities(connection->adapter).usages.contains(gpu::TextureUsage::CopyDst)) return;
    if (!connection->surface.configure(connection->device, {.usage = gpu::TextureUsage::RenderAttachment |
                                                                     gpu::TextureUsage::CopyDst,
                                                            .format = format,
                                                            .width = kWidth,
                                                            .height = kHeight,
                                                            .alpha_mode = gpu::CompositeAlphaMode::Opaque})) {
      return;
    }
    stage_ = connection->device.create_texture({.label = "Copy Floor Stage",
                                                .size = {kWidth, kHeight, 1},
                                                .format = format,
                                                .usage = gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst});
    connection_.emplace(std::move(*connection));
  }
  bool ok() const { return connection_.has_value(); }
  double frame_ms() {
    const auto start = Clock::now();
    auto frame = connection_->surface.get_current_texture();
    if (!frame) return ms_since(start);
    auto encoder = connection_->device.create_command_encoder({.label = "Copy Floor"});
    encoder.copy_texture_to_texture({.texture = stage_}, {.texture = frame->texture()}, {kWidth, kHeight, 1});
    connection_->queue.submit({encoder.finish()});
    frame->present();
    return ms_since(start);
  }

 private:
  std::shared_ptr<tessavane_test::HeadlessHandle> handle_;
  std::optional<GpuConnection> connection_;
  gpu::Texture stage_;
};

// Both floors of a run, measured in turn.
struct Floors {
  QuadFloor quad;
  CopyFloor copy;
  double quad_ms = 0, copy_ms = 0;
  bool ok() const { return quad.ok() && copy.ok(); }
  void measure() {
    quad_ms += quad.frame_ms();
    copy_ms += copy.frame_ms();
  }
  void report(benchmark::State& state, double frames, double frame_ms) const {
    state.counters["quad_ms"] = quad_ms / frames;
    state.counters["copy_ms"] = copy_ms / frames;
    state.counters["frame_ms"] = frame_ms / frames;
    state.counters["x_quad"] = frame_ms / quad_ms;
    state.counters["x_copy"] = frame_ms / copy_ms;
  }
};

// A movie in a clock view at 1920 x 1080, playing at 10:10:30.990 once started.
struct ClockAt1080 {
  tessavane_test::FakeTime time;
  std::shared_ptr<tessavane_test::HeadlessHandle> handle = std::make_shared<tessavane_test::HeadlessHandle>(kWidth, kHeight);
  std::optional<ClockView> view;
  std::string error;

  explicit ClockAt1080(const Subject& subject) {
    time.set_wall_ms(kAt101030 + 900);
    auto made = ClockView::create(subject.content, handle, kDefaults, 1000);
    if (!made) {
      error = made.error().message;
      return;
    }
    view.emplace(std::move(*made));
    for (int i = 0; i < 4; ++i) step(kHostFrame);
    time.set_wall_ms(kAt101030 + 990);
  }
  bool ok() const { return view.has_value(); }
  void step(std::chrono::nanoseconds d) {
    time.advance(d);
    (void)view->animate_frame();
  }
  uint64_t presented() const { return handle->view()->frames_presented(); }
  // The wall clock 10 ms before its next whole second; the monotonic clock stands.
  void to_end_of_second() { time.set_wall_ms((time.wall_clock_ms() / 1000 + 1) * 1000 - 10); }
  // The monotonic clock on to the movie's next frame; the wall clock stands.
  void to_next_movie_frame() {
    const auto deadline = view->renderer()->next_frame_deadline();
    const auto now = time.now();
    time.advance_monotonic(deadline && *deadline > now ? *deadline - now : std::chrono::nanoseconds(1ms));
  }
  swf::LockedPlayer& player() { return *dynamic_cast<SwfRenderer&>(*view->renderer()).player(); }
};

// The share of the viewport's pixels that differ between two stages, as the player finds them.
double changed_share(const std::vector<swf::detail::DrawItem>& before, const std::vector<swf::detail::DrawItem>& after) {
  const swf::detail::StageDiff diff = swf::detail::diff_items(before, after);
  double pixels = 0;
  for (const swf::PixelRect& r : diff.areas) pixels += double(r.width) * r.height;
  return pixels / (double(kWidth) * kHeight);
}

// The frame in which the seconds hand moves on: advance, scripts, draw, upload and present.
void BM_SecondsHandFrame(benchmark::State& state, const Subject& subject) {
  Floors floors;
  ClockAt1080 clock(subject);
  if (!floors.ok()) return state.SkipWithError("no GPU");
  if (!clock.ok()) return state.SkipWithError(clock.error.c_str());
  double frames = 0, frame_ms = 0, changed = 0;
  for (auto _ : state) {
    floors.measure();
    // Host frames from 10 ms before the next second on, until the movie draws a frame.
    clock.to_end_of_second();
    std::vector<swf::detail::DrawItem> before;
    double ms = -1;
    for (int i = 0; i < kMaxHostFramesForAChange && ms < 0; ++i) {
      before = (*clock.player().lock())->core().items();
      const uint64_t presented = clock.presented();
      const auto start = Clock::now();
      clock.step(kHostFrame);
      if (clock.presented() != presented) ms = ms_since(start);
    }
    if (ms < 0) return state.SkipWithError("the movie drew nothing across a second");
    changed += changed_share(before, (*clock.player().lock())->core().items());
    state.SetIterationTime(ms / 1000);
    frame_ms += ms;
    ++frames;
  }
  floors.report(state, frames, frame_ms);
  state.counters["changed_share"] = changed / frames;
}

// A frame of the movie (scripts included) within the same second that draws nothing. The movie's
// frames that drew something on their own are timed apart.
void BM_UnchangedFrame(benchmark::State& state, const Subject& subject) {
  ClockAt1080 clock(subject);
  if (!clock.ok()) return state.SkipWithError(clock.error.c_str());
  constexpr int kMaxDrawnInARow = 100;
  double frames = 0, drawn = 0, drawn_ms = 0;
  for (auto _ : state) {
    double ms = -1;
    for (int i = 0; i < kMaxDrawnInARow && ms < 0; ++i) {
      clock.to_next_movie_frame();
      const uint64_t presented = clock.presented();
      const auto start = Clock::now();
      (void)clock.view->animate_frame();
      const double frame_ms = ms_since(start);
      if (clock.presented() == presented) {
        ms = frame_ms;
      } else {
        drawn_ms += frame_ms;
        ++drawn;
      }
    }
    if (ms < 0) return state.SkipWithError("the movie draws every frame");
    state.SetIterationTime(ms / 1000);
    ++frames;
  }
  state.counters["frames"] = frames;
  state.counters["drawn"] = drawn;
  state.counters["drawn_ms"] = drawn > 0 ? drawn_ms / drawn : 0;
}

// ClockView::create to the first presented frame.
void BM_StartUpToFirstFrame(benchmark::State& state, const Subject& subject) {
  QuadFloor floor;
  if (!floor.ok()) return state.SkipWithError("no GPU");
  tessavane_test::FakeTime time;
  time.set_wall_ms(kAt101030);
  double runs = 0, floor_ms = 0, total_ms = 0;
  for (auto _ : state) {
    floor_ms += floor.frame_ms();
    auto handle = std::make_shared<tessavane_test::HeadlessHandle>(kWidth, kHeight);
    const auto start = Clock::now();
    auto view = ClockView::create(subject.content, handle, kDefaults, 1000);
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

// One simulated minute at 30 host frames a second: the frames drawn, and the time the 1,800
// host frames take.
void BM_SimulatedMinute(benchmark::State& state, const Subject& subject) {
  ClockAt1080 clock(subject);
  if (!clock.ok()) return state.SkipWithError(clock.error.c_str());
  double drawn = 0, minutes = 0;
  for (auto _ : state) {
    const uint64_t before = clock.presented();
    for (int i = 0; i < 1800; ++i) clock.step(std::chrono::nanoseconds(33'333'333));
    drawn += double(clock.presented() - before);
    ++minutes;
  }
  state.counters["drawn_per_minute"] = drawn / minutes;
}

// The other floor: the whole stage rasterised and uploaded (a changed background forces it).
void BM_WholeStageFrame(benchmark::State& state, const Subject& subject) {
  Floors floors;
  ClockAt1080 clock(subject);
  if (!floors.ok()) return state.SkipWithError("no GPU");
  if (!clock.ok()) return state.SkipWithError(clock.error.c_str());
  double frames = 0, frame_ms = 0;
  for (auto _ : state) {
    floors.measure();
    auto guard = clock.player().lock();
    const auto start = Clock::now();
    (*guard)->set_background_color(swf::Color{0, 0, static_cast<uint8_t>(int(frames) % 2), 255});
    (*guard)->render();
    const double ms = ms_since(start);
    state.SetIterationTime(ms / 1000);
    frame_ms += ms;
    ++frames;
  }
  floors.report(state, frames, frame_ms);
}

void register_benchmarks(const Subject& s) {
  const auto named = [&](const char* figure) { return std::string(figure) + "/" + s.name; };
  benchmark::RegisterBenchmark(named("BM_SecondsHandFrame").c_str(), BM_SecondsHandFrame, s)
      ->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark(named("BM_UnchangedFrame").c_str(), BM_UnchangedFrame, s)
      ->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark(named("BM_StartUpToFirstFrame").c_str(), BM_StartUpToFirstFrame, s)
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark(named("BM_SimulatedMinute").c_str(), BM_SimulatedMinute, s)
      ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark(named("BM_WholeStageFrame").c_str(), BM_WholeStageFrame, s)
      ->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

Subject movie_file(const std::filesystem::path& path) {
  return Subject{.name = path.filename().string(), .content = ClockContent{source::File{path}, ContentFormat::Swf}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Subject> subjects{
      Subject{.name = "embedded", .content = ClockContent{source::Bytes{assets::clock_swf()}, ContentFormat::Swf}},
      Subject{.name = "bench_clock", .content = ClockContent{source::Bytes{bench_clock_bytes()}, ContentFormat::Swf}},
  };
  if (const char* list = std::getenv("TESSAVANE_BENCH_MOVIE")) {
    for (std::string_view rest = list; !rest.empty();) {
      const size_t colon = rest.find(':');
      if (const std::string_view path = rest.substr(0, colon); !path.empty()) subjects.push_back(movie_file(path));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  // --movie=PATH arguments are ours; the rest are the benchmark library's.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    constexpr std::string_view kMovie = "--movie=";
    if (std::string_view arg = argv[i]; arg.starts_with(kMovie)) subjects.push_back(movie_file(arg.substr(kMovie.size())));
    else argv[kept++] = argv[i];
  }
  argc = kept;
  for (const Subject& s : subjects) register_benchmarks(s);

  // A window's surface rotates among three textures: each changed frame copies into one what
  // changed over the last three.
  gpu::testing::ScopedFaults rotating({.headless_surface_textures = 3});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
