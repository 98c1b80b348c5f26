// The cost of a host frame on which the clock draws nothing, and of the duration text.
#include <benchmark/benchmark.h>

#include "timer.hpp"
#include "view.hpp"

namespace {

using namespace tessavane_core;

// Counts each render call in frames, so the benchmark can show how many of its host frames
// actually drew.
class IdleRenderer final : public ClockRenderer {
 public:
  void render(const ClockTime&) override { ++frames; }
  void resize(uint32_t, uint32_t) override {}
  std::optional<time::Instant> next_frame_deadline() const override { return std::nullopt; }
  int frames = 0;
};

void BM_AnimateFrameBetweenTicks(benchmark::State& state) {
  auto renderer = std::make_unique<IdleRenderer>();
  auto* idle = renderer.get();
  // The lambda moves the one renderer out, so the factory can hand it over on its first call only;
  // idle still points at the same object afterwards.
  auto factory = std::make_shared<RendererFactoryFn>(
      [&renderer](std::shared_ptr<ViewHandle>, const ClockSettings&) -> RendererResult { return std::move(renderer); });
  auto view = ClockView::create({source::Factory{factory}, ContentFormat::Svg}, nullptr, {}, 3'600'000);
  (void)view->animate_frame();  // the first frame always draws
  for (auto _ : state) benchmark::DoNotOptimize(view->animate_frame());
  // Includes the first frame: a count of 1 means no frame in the loop drew.
  state.counters["frames"] = idle->frames;
}
BENCHMARK(BM_AnimateFrameBetweenTicks);

void BM_FormatDuration(benchmark::State& state) {
  // 16'250'000 ns is 16.25 ms, a fractional millisecond duration.
  for (auto _ : state) benchmark::DoNotOptimize(format_duration(std::chrono::nanoseconds(16'250'000)));
}
BENCHMARK(BM_FormatDuration);

}  // namespace
