/*
 * Hands out the clock movie bytes kept by the core assets as a span.
 */
#include "clock_movie.hpp"

#include "assets.hpp"

namespace tessavane_saver {

std::span<const uint8_t> clock_movie() { return tessavane_core::assets::clock_swf(); }

}  // namespace tessavane_saver
