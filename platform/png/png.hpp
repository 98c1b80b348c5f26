#pragma once
// PNG images in and out: one reader and one writer for the whole project. Pixels are 8-bit
// RGBA, rows from the top with no gap between them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace platform::png {

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// What the reader accepts: a side of at most kMaxSide pixels and at most kMaxPixels in all
// (8192 x 8192), so that no file makes it allocate more than 256 MiB.
inline constexpr uint32_t kMaxSide = 32767;
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

// Whether `bytes` start with the PNG signature.
bool is_png(std::span<const uint8_t> bytes);

// Decodes a PNG into premultiplied RGBA. An image beyond the limits, a damaged or truncated file
// is an error, with the reason as its text.
std::expected<Image, std::string> decode(std::span<const uint8_t> bytes);

// Encodes straight (not premultiplied) RGBA pixels as a PNG file's bytes, or writes them to
// `path`. Fails when the pixels do not fill width x height or the file cannot be written.
std::expected<std::vector<uint8_t>, std::string> encode(uint32_t width, uint32_t height,
                                                        std::span<const uint8_t> rgba);
std::expected<void, std::string> write_file(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                            std::span<const uint8_t> rgba);

}  // namespace platform::png
