// Rasterising a clock-sized SVG document to a full-HD view, as the background of an SVG clock.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "svg/raster.hpp"

namespace {

std::string read_clock() {
  const char* root = std::getenv("TESSAVANE_SOURCE_DIR");
  const std::string dir = root != nullptr ? std::string(root) + "/tessavane-core" : std::string(TESSAVANE_ASSET_DIR) + "/..";
  std::ifstream file(dir + "/tests/data/clock.svg", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void BM_RasterizeFitClock1920x1080(benchmark::State& state) {
  const std::string svg = read_clock();
  if (svg.empty()) {
    state.SkipWithError("tests/data/clock.svg not found");
    return;
  }
  (void)tessavane_core::svg::system_font_database();  // loaded once per process, not per frame
  for (auto _ : state) {
    auto pixmap = tessavane_core::svg::rasterize_fit(svg, 1920, 1080);
    if (!pixmap) {
      state.SkipWithError(pixmap.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(pixmap->data().data());
  }
}
BENCHMARK(BM_RasterizeFitClock1920x1080)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
