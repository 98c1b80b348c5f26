#pragma once
// Files compiled into the engine.

#include <cstdint>
#include <span>

namespace tessavane_core::assets {

// The maker's logo for the message page: a 512 x 512 RGBA PNG.
std::span<const uint8_t> logo_png();

// The clock movie: a zlib-compressed SWF, version 7, stage 550 x 400 at 50 frames per second.
std::span<const uint8_t> clock_swf();

// The loading indicator's SVG template, with the placeholders {MIDDLE} and {OUTER}.
std::span<const uint8_t> loading_svg();

}  // namespace tessavane_core::assets
