// PNG decoding through libpng's simplified reading API, which reports failures as text and
// keeps its error jumps inside libpng.
#include <png.h>

#include <cstring>

#include "platform/svg/pixmap.hpp"

namespace platform::svg {
namespace {

struct ImageGuard {
  png_image* image;
  ~ImageGuard() { png_image_free(image); }
};

std::string message_of(const png_image& image, const char* fallback) {
  const std::size_t n = strnlen(image.message, sizeof image.message);
  return n == 0 ? std::string(fallback) : std::string(image.message, n);
}

}  // namespace

std::expected<Pixmap, std::string> decode_png(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(std::string("empty PNG data"));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ImageGuard guard{&image};
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return std::unexpected(message_of(image, "not a PNG image"));
  }
  std::optional<Pixmap> pixmap = Pixmap::create(image.width, image.height);
  if (!pixmap) {
    return std::unexpected("PNG image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                           " pixels is too large");
  }
  image.format = PNG_FORMAT_RGBA;
  std::span<uint8_t> out = pixmap->data();
  if (!png_image_finish_read(&image, nullptr, out.data(), static_cast<png_int_32>(image.width * 4), nullptr)) {
    return std::unexpected(message_of(image, "corrupt PNG image"));
  }
  for (std::size_t i = 0; i < out.size(); i += 4) {
    const unsigned a = out[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) out[i + c] = static_cast<uint8_t>((out[i + c] * a + 127) / 255);
  }
  return std::move(*pixmap);
}

}  // namespace platform::svg
