#pragma once
// An analog clock made the way clock movies found in the wild are made, for the benchmarks: a
// gradient dial under a glass highlight, hands with drop shadows, and a clip whose
// onClipEvent(enterFrame) script reads `new Date()` and sets every hand's _rotation on every
// frame, whether the time has moved on or not.

#include <cstdint>
#include <vector>

namespace clock_movie {

// The whole SWF file: zlib-compressed, version 8, stage 550 x 400, 24 frames per second.
std::vector<uint8_t> write_bench_clock_movie();

}  // namespace clock_movie
