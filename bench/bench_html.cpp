// The HTML of text fields is read in one pass: time grows with the input's length whatever it
// holds. Each input shape runs at growing lengths beside a floor (copying the same bytes), and
// Google Benchmark fits the growth (the BigO line of each shape should read N, not N^2).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/swf/html_text.hpp"

namespace {

using platform::swf::detail::CharFormat;
using platform::swf::detail::parse_html;

std::string repeat(std::string_view unit, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

// Shapes that a careless reader takes quadratic time on: a '&' or '<' that never closes, nested
// tags, and plain formatted text for comparison.
std::string input(int shape, size_t bytes) {
  switch (shape) {
    case 0: return repeat("<p align=\"center\"><font color=\"#ff0000\">12:34</font></p>", bytes);
    case 1: return repeat("&", bytes) + ";";
    case 2: return repeat("<", bytes) + ">";
    case 3: return repeat("<b>", bytes);
    default: return repeat("&#x41", bytes) + ";";
  }
}

template <int Shape>
void BM_ParseHtml(benchmark::State& state) {
  const std::string html = input(Shape, static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_html(html, CharFormat{}, true));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CopyFloor(benchmark::State& state) {
  const std::string html = input(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    std::string copy = html;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}

}  // namespace

// Shapes: 0 formatted text, 1 unclosed '&', 2 unclosed '<', 3 nested tags, 4 unfinished entities.
BENCHMARK(BM_ParseHtml<0>)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_ParseHtml<1>)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_ParseHtml<2>)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_ParseHtml<3>)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_ParseHtml<4>)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_CopyFloor)->Args({0, 1 << 18})->Args({1, 1 << 18});
