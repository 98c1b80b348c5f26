#pragma once
// The clock movie compiled into the plug-in.

#include <cstdint>
#include <span>

namespace tessavane_saver {

std::span<const uint8_t> clock_movie();

}  // namespace tessavane_saver
