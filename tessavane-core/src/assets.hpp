#pragma once
// Files compiled into the engine.

#include <cstdint>
#include <span>

namespace tessavane_core::assets {

// The maker's logo for the message page: a 512 x 512 RGBA PNG.
std::span<const uint8_t> logo_png();

}  // namespace tessavane_core::assets
