#pragma once
// The embedded clock movie: an analog clock whose frame script reads the local time and turns
// the hands. The program main.cpp writes it at build time; tests may write it afresh.

#include <cstdint>
#include <vector>

namespace clock_movie {

// The whole SWF file: zlib-compressed, version 7, stage 550 x 400, 50 frames per second.
std::vector<uint8_t> write_clock_movie();

}  // namespace clock_movie
