#pragma once
// Writes a frame (RGBA, rows from the top) as a PNG file.

#include <expected>
#include <string>

#include "platform/window/headless.hpp"

namespace platform::host {

std::expected<void, std::string> write_png(const std::string& path, const window::Frame& frame);

}  // namespace platform::host
