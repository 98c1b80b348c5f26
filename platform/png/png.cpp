// Through libpng's simplified API, which reports failures as text and keeps its error jumps to
// itself.
#include "platform/png/png.hpp"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace platform::png {
namespace {

// Frees what libpng holds for an image on every way out.
struct Guard {
  // Frees in the destructor, so every return, error or success, releases libpng's state; the image
  // it points to must outlive the guard.
  png_image* image;
  ~Guard() { png_image_free(image); }
};

png_image blank_image() {
  png_image image;
  // The simplified API expects a zeroed struct with only the version set before any read or write
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  return image;
}

std::string message_of(const png_image& image, const char* fallback) {
  // The message buffer is a fixed array that may be full, so its length is bounded by the array
  // size; an empty message falls back to the caller's text.
  const std::size_t n = strnlen(image.message, sizeof image.message);
  return n == 0 ? std::string(fallback) : std::string(image.message, n);
}

std::expected<png_image, std::string> image_for(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  // The pixels must fill exactly width x height x 4 bytes, and width is widened to size_t before
  // multiplying so large sides do not wrap. A 2 x 1 image needs 8 bytes, so 4 or 12 are refused.
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) {
    return std::unexpected(std::string("there is no image to write"));
  }
  png_image image = blank_image();
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  return image;
}

}  // namespace

bool is_png(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The size check comes first so std::equal never reads past a short input.
  return bytes.size() >= sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

std::expected<Image, std::string> decode(std::span<const uint8_t> bytes) {
  // An empty input is refused here with a fixed text rather than whatever libpng would report.
  if (bytes.empty()) return std::unexpected(std::string("not a PNG image"));
  png_image image = blank_image();
  Guard guard{&image};
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return std::unexpected(message_of(image, "not a PNG image"));
  }
  // Checked from the header before any pixel memory is allocated, with the product taken in 64
  // bits. 8193 x 8192 passes the side limit but exceeds kMaxPixels (2^26), and 32768 x 1 exceeds
  // kMaxSide.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide ||
      uint64_t{image.width} * image.height > kMaxPixels) {
    return std::unexpected(fmt::format("a PNG image of {} x {} pixels is too large", image.width, image.height));
  }
  // Asking for RGBA makes libpng convert whatever format is stored. PNG_IMAGE_SIZE then gives
  // width x height x 4 bytes, and the zero row stride below means tightly packed rows.
  image.format = PNG_FORMAT_RGBA;
  Image out{.width = image.width, .height = image.height, .rgba = std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    return std::unexpected(message_of(image, "a damaged PNG image"));
  }
  // Premultiplies each pixel, rounding to nearest. With alpha 51, a red of 200 becomes (200 x 51 +
  // 127) / 255 = 40. Alpha 0 zeroes the colour, and opaque pixels are left as they are.
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    const unsigned a = out.rgba[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) out.rgba[i + c] = static_cast<uint8_t>((out.rgba[i + c] * a + 127) / 255);
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> encode(uint32_t width, uint32_t height,
                                                        std::span<const uint8_t> rgba) {
  auto image = image_for(width, height, rgba);
  if (!image) return std::unexpected(image.error());
  Guard guard{&*image};
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only reports the size needed. The second writes into a buffer
  // of that size, and resize trims it to the bytes actually written.
  if (!png_image_write_to_memory(&*image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    return std::unexpected(message_of(*image, "the image could not be encoded"));
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&*image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    return std::unexpected(message_of(*image, "the image could not be encoded"));
  }
  out.resize(size);
  return out;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                            std::span<const uint8_t> rgba) {
  auto image = image_for(width, height, rgba);
  if (!image) return std::unexpected(image.error());
  Guard guard{&*image};
  if (!png_image_write_to_file(&*image, path.c_str(), 0, rgba.data(), 0, nullptr)) {
    return std::unexpected(fmt::format("cannot write {}: {}", path.native(), message_of(*image, "an I/O error")));
  }
  return {};
}

}  // namespace platform::png
