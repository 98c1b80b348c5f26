#pragma once
// An RGBA image owned by its holder: 8 bits a channel in the order red, green, blue, alpha,
// premultiplied alpha, rows from top to bottom with no gap. Both sides are at least 1 pixel.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/svg/transform.hpp"

namespace platform::svg {

enum class FilterQuality { Nearest, Bilinear, Bicubic };

class Pixmap {
 public:
  // Limits that keep every pixmap drawable and its byte count sane.
  static constexpr uint32_t kMaxSide = 32767;
  static constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

  // A fully transparent pixmap; none when a side is 0 or the size is beyond the limits.
  static std::optional<Pixmap> create(uint32_t width, uint32_t height);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  std::span<const uint8_t> data() const { return data_; }
  std::span<uint8_t> data() { return data_; }
  std::vector<uint8_t> take_data() && { return std::move(data_); }

  // The premultiplied pixel at (x, y) as 0xRRGGBBAA.
  uint32_t pixel(uint32_t x, uint32_t y) const;

  // Fills every pixel with an opaque or translucent colour given unpremultiplied.
  void fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

  // Draws `source` over this pixmap (source-over) with `transform` mapping source pixels onto
  // this pixmap's pixels, at the given opacity and filter.
  void draw_pixmap(const Pixmap& source, const Transform& transform, float opacity, FilterQuality filter);

 private:
  Pixmap(uint32_t width, uint32_t height);

  uint32_t width_;
  uint32_t height_;
  std::vector<uint8_t> data_;
};

// Decodes a PNG into a premultiplied pixmap. The error is the decoder's text.
std::expected<Pixmap, std::string> decode_png(std::span<const uint8_t> bytes);

}  // namespace platform::svg
