// Reading the metadata of a large clock document, and evaluating formulas once per frame.
#include <string>

#include <benchmark/benchmark.h>

#include "metadata/parser.hpp"

namespace {

using namespace tessavane_core::metadata;

// A drawing with `count` clock elements of every kind, each beside a group of paths; the
// markers are looked up in a stand-in tree, so only the metadata reading is measured.
std::string large_document(int count) {
  // The size matches the 300 × 300 canvas that OneMarker reports.
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"300\">\n";
  for (int i = 0; i < count; ++i) {
    // One group per element, with the id that its metadata entry below refers to.
    svg += "  <g id=\"part" + std::to_string(i) +
           "\" transform=\"translate(1 2)\"><path d=\"M0 0L10 10\"/>"
           "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\"/><text>1</text></g>\n";
  }
  svg += "  <tessavane>\n";
  for (int i = 0; i < count; ++i) {
    const std::string id = "part" + std::to_string(i);
    // The four element kinds in turn, by i % 4: 1,000 elements give 250 of each. The pivot and
    // position "m" are the one marker OneMarker knows.
    const char* attributes[] = {
        R"(type="rotate" angle="hour * 30 + minute / 2" pivot="m")",
        R"(type="text" value="minute % 10")",
        R"(type="sprite" value="second / 10" glyphs="g" at="m" fade="250")",
        R"(type="visibility" condition="ampm")",
    };
    svg += "    <element id=\"" + id + "\" " + attributes[i % 4] + "/>\n";
  }
  // One option per ten elements: 1,000 for a document of 10,000.
  for (int i = 0; i < count / 10; ++i) svg += "    <option name=\"seconds\" hide=\"a b c\"/>\n";
  return svg + "  </tessavane>\n</svg>\n";
}

// A marker tree with a fixed canvas that answers a box only for "m" and nothing for every other
// id.
struct OneMarker : MarkerTree {
  CanvasSize canvas_size() const override { return {300, 300}; }
  std::optional<BoundingBox> bounding_box(std::string_view id) const override {
    if (id != "m") return std::nullopt;
    return BoundingBox{140, 140, 160, 160};
  }
};

void BM_ParseElements(benchmark::State& state) {
  const std::string svg = large_document(static_cast<int>(state.range(0)));
  // Ignores the text it is given and returns a fresh OneMarker on each call.
  const MarkerTreeParser markers = [](std::string_view) -> std::expected<std::unique_ptr<MarkerTree>, std::string> {
    return std::make_unique<OneMarker>();
  };
  for (auto _ : state) {
    auto elements = parse_elements(svg, markers);
    // A failed parse, or an element count different from the requested count, marks the run as
    // failed.
    if (!elements || elements->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(elements);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(svg.size()));
}
BENCHMARK(BM_ParseElements)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ParseOptions(benchmark::State& state) {
  const std::string svg = large_document(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_options(svg));
}
BENCHMARK(BM_ParseOptions)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Eval(benchmark::State& state, const char* text) {
  const ValueExpr expression = parse_value_expr(text);
  tessavane_core::ClockTime time{3, 47, 12, 1};
  for (auto _ : state) {
    // Only the second changes, 12, 13 … 59, 0, so each eval sees a new value.
    time.second = (time.second + 1) % 60;
    benchmark::DoNotOptimize(expression.eval(time));
  }
}
BENCHMARK_CAPTURE(BM_Eval, time_field, "second");
BENCHMARK_CAPTURE(BM_Eval, multiply, "second * 6");
BENCHMARK_CAPTURE(BM_Eval, divide_formula, "hour * 30 + minute / 2");
BENCHMARK_CAPTURE(BM_Eval, formula_sum, "hour * 30 + minute * 0.5");

// A 1.2 MB formula full of time-field names, evaluated as every frame does; beside it the floor,
// a copy of the same bytes.
std::string long_formula() {
  std::string text;
  while (text.size() < 1'200'000) text += "hour+minute+second+ampm+";
  return text + "1";
}

void BM_EvalLongFormula(benchmark::State& state) {
  const std::string text = long_formula();
  const tessavane_core::ClockTime time{3, 47, 12, 1};
  // The formula text is passed in again on every iteration, as the per-frame evaluation does.
  for (auto _ : state) benchmark::DoNotOptimize(tessavane_core::metadata::evaluate_formula(text, time));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EvalLongFormula)->Unit(benchmark::kMillisecond);

void BM_CopyLongFormula(benchmark::State& state) {
  const std::string text = long_formula();
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CopyLongFormula)->Unit(benchmark::kMillisecond);

}  // namespace
