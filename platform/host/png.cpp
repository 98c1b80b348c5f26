/*
 * Writes a frame as a PNG through libpng's simplified API. The frame must be non-empty and hold
 * exactly width×height×4 bytes; rows are written packed, with no colour map.
 */
#include "platform/host/png.hpp"

#include <png.h>

namespace platform::host {

std::expected<void, std::string> write_png(const std::string& path, const window::Frame& frame) {
  if (frame.width == 0 || frame.height == 0 || frame.rgba.size() != std::size_t{frame.width} * frame.height * 4) {
    return std::unexpected(std::string("there is no frame to write"));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = frame.width;
  image.height = frame.height;
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, path.c_str(), 0, frame.rgba.data(), 0, nullptr) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected("cannot write " + path + ": " + why);
  }
  return {};
}

}  // namespace platform::host
