// PNG decoding into a pixmap, through the project's PNG reader.
#include "platform/png/png.hpp"

#include <algorithm>

#include "platform/svg/pixmap.hpp"

namespace platform::svg {

// Errors from png::decode are passed on unchanged. A PNG that decodes can still fail at
// Pixmap::create when its size is over the pixmap limits, and the message then gives that size.
std::expected<Pixmap, std::string> decode_png(std::span<const uint8_t> bytes) {
  auto image = png::decode(bytes);
  if (!image) return std::unexpected(std::move(image.error()));
  std::optional<Pixmap> pixmap = Pixmap::create(image->width, image->height);
  if (!pixmap) {
    return std::unexpected("PNG image of " + std::to_string(image->width) + "x" + std::to_string(image->height) +
                           " pixels is too large");
  }
  // No conversion happens here, so image->rgba must already be in the pixmap's byte order and
  // premultiplied form.
  std::ranges::copy(image->rgba, pixmap->data().begin());
  return std::move(*pixmap);
}

}  // namespace platform::svg
