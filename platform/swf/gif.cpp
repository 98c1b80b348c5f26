// GIF (87a and 89a): the header, colour tables, the graphic control extension's transparent
// colour, and the first image's LZW data, interlaced or not. Later images (animation frames) are
// not read, as players show only the first from a bitmap tag.

#include "platform/swf/gif.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/swf/reader.hpp"

namespace platform::swf::detail {
namespace {

constexpr int kMaxCodeBits = 12;
constexpr size_t kMaxCodes = size_t{1} << kMaxCodeBits;

std::vector<uint32_t> read_palette(Reader& r, uint8_t packed) {
  const size_t size = size_t{2} << (packed & 7);
  std::vector<uint32_t> palette(size, 0xff000000u);
  for (uint32_t& entry : palette) {
    const uint32_t red = r.u8(), green = r.u8(), blue = r.u8();
    entry = 0xff000000u | red << 16 | green << 8 | blue;
  }
  return palette;
}

// The data sub-blocks that follow an extension or an image, joined; fails the reader when they run
// past the end.
std::vector<uint8_t> read_sub_blocks(Reader& r) {
  std::vector<uint8_t> out;
  while (!r.failed()) {
    const uint8_t size = r.u8();
    if (size == 0) break;
    auto block = r.take(size);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

void skip_sub_blocks(Reader& r) {
  while (!r.failed()) {
    const uint8_t size = r.u8();
    if (size == 0) break;
    r.skip(size);
  }
}

// Decodes LZW codes into at most `count` colour indices. Data that ends early leaves the rest of
// the image unset, as decoders of damaged files do.
std::vector<uint8_t> decode_lzw(std::span<const uint8_t> data, int min_bits, size_t count) {
  std::vector<uint8_t> out;
  out.reserve(count);
  const uint32_t clear = 1u << min_bits, end = clear + 1;
  std::array<uint16_t, kMaxCodes> prefix{};
  std::array<uint8_t, kMaxCodes> suffix{};
  std::array<uint8_t, kMaxCodes> first{};  // the first index each code stands for
  std::array<uint8_t, kMaxCodes> chain{};  // one code's indices, last first
  for (uint32_t i = 0; i < clear; ++i) suffix[i] = first[i] = static_cast<uint8_t>(i);
  uint32_t next = clear + 2;
  int bits = min_bits + 1;
  int64_t previous = -1;
  uint32_t buffer = 0;
  int buffered = 0;
  size_t pos = 0;
  while (out.size() < count) {
    while (buffered < bits && pos < data.size()) {
      buffer |= static_cast<uint32_t>(data[pos++]) << buffered;
      buffered += 8;
    }
    if (buffered < bits) break;
    const uint32_t code = buffer & ((1u << bits) - 1);
    buffer >>= bits;
    buffered -= bits;
    if (code == clear) {
      next = clear + 2;
      bits = min_bits + 1;
      previous = -1;
      continue;
    }
    if (code == end) break;
    if (code > next || (code == next && previous < 0)) break;  // a code not defined yet: damaged
    if (previous >= 0 && next < kMaxCodes) {
      // The new entry: the previous code's indices and the first index of this one (or of the
      // previous one, for the code being defined right now).
      prefix[next] = static_cast<uint16_t>(previous);
      suffix[next] = code == next ? first[previous] : first[code];
      first[next] = first[previous];
      ++next;
      if (next == (1u << bits) && bits < kMaxCodeBits) ++bits;
    }
    size_t length = 0;
    for (uint32_t c = code; length < kMaxCodes; c = prefix[c]) {
      chain[length++] = suffix[c];
      if (c < clear) break;
    }
    for (size_t i = length; i > 0 && out.size() < count; --i) out.push_back(chain[i - 1]);
    previous = code;
  }
  return out;
}

}  // namespace

bool is_gif(std::span<const uint8_t> data) {
  return data.size() >= 6 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F' && data[3] == '8' &&
         (data[4] == '7' || data[4] == '9') && data[5] == 'a';
}

std::expected<Bitmap, Error> decode_gif(std::span<const uint8_t> data, uint64_t max_pixels) {
  auto failed = [](std::string_view reason) {
    return std::unexpected(Error{fmt::format("A GIF bitmap could not be decoded: {}", reason)});
  };
  if (!is_gif(data)) return failed("not a GIF file");
  Reader r(data);
  r.skip(6);
  const uint32_t screen_width = r.u16(), screen_height = r.u16();
  const uint8_t packed = r.u8();
  r.skip(2);  // background colour, aspect ratio
  std::vector<uint32_t> global = (packed & 0x80) ? read_palette(r, packed) : std::vector<uint32_t>{};
  int transparent = -1;
  while (!r.failed()) {
    const uint8_t block = r.u8();
    if (block == 0x21) {
      const uint8_t label = r.u8();
      if (label == 0xf9) {
        const std::vector<uint8_t> control = read_sub_blocks(r);
        if (control.size() >= 4) transparent = (control[0] & 1) ? control[3] : -1;
      } else {
        skip_sub_blocks(r);
      }
      continue;
    }
    if (block != 0x2c) break;  // the trailer, or something that is not GIF
    const uint32_t left = r.u16(), top = r.u16(), width = r.u16(), height = r.u16();
    const uint8_t image_packed = r.u8();
    std::vector<uint32_t> local = (image_packed & 0x80) ? read_palette(r, image_packed) : std::vector<uint32_t>{};
    const int min_bits = r.u8();
    const std::vector<uint8_t> lzw = read_sub_blocks(r);
    if (r.failed()) break;
    // A screen smaller than its image (or of no size) grows to hold it.
    const uint32_t canvas_width = std::max(screen_width, left + width);
    const uint32_t canvas_height = std::max(screen_height, top + height);
    if (width == 0 || height == 0) return failed("its image has no pixels");
    if (uint64_t{canvas_width} * canvas_height > max_pixels) {
      return failed(fmt::format("an image of {} x {} pixels is too large", canvas_width, canvas_height));
    }
    if (min_bits < 2 || min_bits > 8) return failed(fmt::format("its code size {} is out of range", min_bits));
    const std::vector<uint32_t>& palette = local.empty() ? global : local;
    const std::vector<uint8_t> indices = decode_lzw(lzw, min_bits, size_t{width} * height);

    Bitmap bitmap{.width = canvas_width, .height = canvas_height};
    bitmap.pixels.assign(size_t{canvas_width} * canvas_height, 0);
    // Interlaced images store every 8th row from 0, every 8th from 4, every 4th from 2, then the rest.
    const bool interlaced = (image_packed & 0x40) != 0;
    constexpr uint32_t kPassStart[] = {0, 4, 2, 1}, kPassStep[] = {8, 8, 4, 2};
    uint32_t pass = 0, row = 0;
    for (uint32_t y = 0; y < height && row < height; ++y) {
      const size_t begin = size_t{y} * width;
      if (begin >= indices.size()) break;
      for (uint32_t x = 0; x < width && begin + x < indices.size(); ++x) {
        const uint8_t index = indices[begin + x];
        const uint32_t color = index == transparent ? 0u : index < palette.size() ? palette[index] : 0xff000000u;
        bitmap.pixels[size_t{top + row} * canvas_width + left + x] = color;
      }
      if (!interlaced) {
        ++row;
        continue;
      }
      row += kPassStep[pass];
      while (pass < 3 && row >= height) row = kPassStart[++pass];
    }
    return bitmap;
  }
  return failed("it holds no image or is truncated");
}

}  // namespace platform::swf::detail
