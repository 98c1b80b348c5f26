// The PNG reader on arbitrary bytes: it either refuses them with a reason or gives an image within
// its limits whose pixels are premultiplied.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/png/png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = platform::png::decode(std::span<const uint8_t>(data, size));
  if (!image) {
    if (image.error().empty()) std::abort();
    return 0;
  }
  if (image->width == 0 || image->height == 0 || image->width > platform::png::kMaxSide ||
      image->height > platform::png::kMaxSide || uint64_t{image->width} * image->height > platform::png::kMaxPixels ||
      image->rgba.size() != std::size_t{image->width} * image->height * 4) {
    std::abort();
  }
  for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      if (image->rgba[i + c] > image->rgba[i + 3]) std::abort();
    }
  }
  return 0;
}
