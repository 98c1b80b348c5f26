#pragma once
// A GIF reader for the GIF data a JPEG bitmap tag may hold: the first image of the file, on a
// canvas of the file's screen size, its transparent colour (if it names one) clear.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/swf/movie_data.hpp"

namespace platform::swf::detail {

// Whether `data` starts as a GIF file does.
bool is_gif(std::span<const uint8_t> data);

// Decodes the first image; a canvas larger than `max_pixels`, a damaged or truncated file is an
// error that gives the reason.
std::expected<Bitmap, Error> decode_gif(std::span<const uint8_t> data, uint64_t max_pixels);

}  // namespace platform::swf::detail
