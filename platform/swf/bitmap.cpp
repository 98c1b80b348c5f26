// DefineBitsLossless/2 (zlib) and DefineBits, DefineBitsJPEG2/3: JPEG through libjpeg-turbo, and
// the PNG or GIF data the later two may hold instead.

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include <jpeglib.h>

#include "platform/png/png.hpp"
#include "platform/swf/gif.hpp"
#include "platform/swf/movie_data.hpp"
#include "platform/swf/reader.hpp"

namespace platform::swf::detail {
namespace {

constexpr uint32_t kMaxPixels = 1u << 26;  // 8192 x 8192

std::expected<std::vector<uint8_t>, Error> inflate_exact(std::span<const uint8_t> in, size_t length) {
  std::vector<uint8_t> out(length);
  uLongf size = static_cast<uLongf>(length);
  uLong consumed = static_cast<uLong>(in.size());
  int status = uncompress2(out.data(), &size, in.data(), &consumed);
  if ((status != Z_OK && status != Z_BUF_ERROR) || size != length) {
    return std::unexpected(Error{"A bitmap's zlib data is damaged or too short"});
  }
  return out;
}

uint32_t premultiply(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  r = (r * a + 127) / 255;
  g = (g * a + 127) / 255;
  b = (b * a + 127) / 255;
  return a << 24 | r << 16 | g << 8 | b;
}

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_jpeg_error(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

void on_jpeg_message(j_common_ptr, int) {}

// Decodes one JPEG datastream into opaque pixels.
bool decode_jpeg(std::span<const uint8_t> data, Bitmap& out, std::string& message) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = on_jpeg_error;
  error.manager.emit_message = on_jpeg_message;
  // Declared before setjmp and never reassigned: its heap contents stay valid after a jump.
  const auto row = std::make_unique<std::vector<uint8_t>>();
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    message = error.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  if (static_cast<uint64_t>(info.image_width) * info.image_height > kMaxPixels || info.image_width == 0 ||
      info.image_height == 0) {
    jpeg_destroy_decompress(&info);
    message = "the image is empty or too large";
    return false;
  }
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
  row->resize(static_cast<size_t>(out.width) * info.output_components);
  while (info.output_scanline < info.output_height) {
    uint32_t y = info.output_scanline;
    JSAMPROW rows[1] = {row->data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (uint32_t x = 0; x < out.width; ++x) {
      const uint8_t* p = &(*row)[x * info.output_components];
      out.pixels[static_cast<size_t>(y) * out.width + x] =
          0xff000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// A PNG image as opaque-or-premultiplied ARGB pixels.
std::expected<Bitmap, Error> decode_png(std::span<const uint8_t> data) {
  auto image = png::decode(data);
  if (!image) return std::unexpected(Error{fmt::format("A PNG bitmap could not be decoded: {}", image.error())});
  Bitmap out{.width = image->width, .height = image->height};
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    const uint8_t* p = &image->rgba[i * 4];
    out.pixels[i] = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                    static_cast<uint32_t>(p[1]) << 8 | p[2];
  }
  return out;
}

// JPEG data as movies hold it: the tables of a JPEGTables tag, with or without their own start
// and end markers, come before the image's segments, and start (SOI) and end (EOI) markers
// between the segments before the image data are dropped, as players read it: tables in a block
// of their own ahead of the image and a stray EOI SOI pair are common in authored files. The
// segments are walked by their lengths, so marker bytes inside a segment are left alone; from the
// first scan (SOS) on, the data is kept as it stands.
std::vector<uint8_t> join_jpeg(std::span<const uint8_t> tables, std::span<const uint8_t> image) {
  std::vector<uint8_t> out = {0xff, 0xd8};
  out.reserve(2 + tables.size() + image.size());
  // Appends the segments of `data` before its first scan; returns where they end.
  auto append_segments = [&out](std::span<const uint8_t> data) {
    size_t i = 0;
    while (i + 1 < data.size() && data[i] == 0xff) {
      const uint8_t marker = data[i + 1];
      if (marker == 0xff) {  // a fill byte
        ++i;
      } else if (marker == 0xd8 || marker == 0xd9) {
        i += 2;
      } else if (marker == 0xda || i + 4 > data.size()) {
        break;
      } else {
        const size_t end = i + 2 + (size_t{data[i + 2]} << 8 | data[i + 3]);
        if (end < i + 4 || end > data.size()) break;
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
      }
    }
    return i;
  };
  append_segments(tables);
  const size_t scan = append_segments(image);
  out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(scan), image.end());
  return out;
}

}  // namespace

uint64_t new_bitmap_serial() {
  static std::atomic<uint64_t> serial{0};
  return ++serial;
}

std::expected<Bitmap, Error> parse_bits_lossless(Reader& r, int version) {
  uint8_t format = r.u8();
  uint16_t width = r.u16();
  uint16_t height = r.u16();
  uint32_t table_size = format == 3 ? r.u8() + 1u : 0;
  if (r.failed()) return std::unexpected(Error{"A lossless bitmap's header is truncated"});
  if (width == 0 || height == 0) return std::unexpected(Error{"A lossless bitmap has no pixels"});
  if (static_cast<uint64_t>(width) * height > kMaxPixels) {
    return std::unexpected(Error{fmt::format("A lossless bitmap of {} x {} pixels is too large", width, height)});
  }
  auto compressed = r.rest();
  Bitmap bitmap{.width = width, .height = height};
  bitmap.pixels.resize(static_cast<size_t>(width) * height);
  bool alpha = version >= 2;
  if (format == 3) {
    uint32_t entry = alpha ? 4 : 3;
    uint32_t stride = (width + 3u) & ~3u;
    auto data = inflate_exact(compressed, table_size * entry + static_cast<size_t>(stride) * height);
    if (!data) return std::unexpected(data.error());
    std::vector<uint32_t> palette(256, 0xff000000u);
    for (uint32_t i = 0; i < table_size; ++i) {
      const uint8_t* p = &(*data)[i * entry];
      // DefineBitsLossless2 palettes are premultiplied already.
      palette[i] = alpha ? (static_cast<uint32_t>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2])
                         : (0xff000000u | p[0] << 16 | p[1] << 8 | p[2]);
    }
    const uint8_t* indices = data->data() + table_size * entry;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) bitmap.pixels[y * width + x] = palette[indices[y * stride + x]];
    }
  } else if (format == 4 && !alpha) {
    uint32_t stride = (width * 2 + 3u) & ~3u;
    auto data = inflate_exact(compressed, static_cast<size_t>(stride) * height);
    if (!data) return std::unexpected(data.error());
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t v = (*data)[y * stride + x * 2] << 8 | (*data)[y * stride + x * 2 + 1];
        uint32_t r5 = (v >> 10) & 31, g5 = (v >> 5) & 31, b5 = v & 31;
        bitmap.pixels[y * width + x] = 0xff000000u | (r5 * 255 / 31) << 16 | (g5 * 255 / 31) << 8 | (b5 * 255 / 31);
      }
    }
  } else if (format == 5) {
    auto data = inflate_exact(compressed, static_cast<size_t>(width) * height * 4);
    if (!data) return std::unexpected(data.error());
    for (size_t i = 0; i < bitmap.pixels.size(); ++i) {
      const uint8_t* p = &(*data)[i * 4];
      uint32_t a = alpha ? p[0] : 255;
      // Lossless2 pixels are premultiplied; keep each channel within its alpha.
      uint32_t r = std::min<uint32_t>(p[1], a), g = std::min<uint32_t>(p[2], a), b = std::min<uint32_t>(p[3], a);
      bitmap.pixels[i] = a << 24 | r << 16 | g << 8 | b;
    }
  } else {
    return std::unexpected(Error{fmt::format("Unknown lossless bitmap format {}", format)});
  }
  return bitmap;
}

std::expected<Bitmap, Error> parse_bits_jpeg(Reader& r, int version, std::span<const uint8_t> tables) {
  uint32_t alpha_offset = 0;
  if (version == 3) alpha_offset = r.u32();
  auto rest = r.rest();
  if (r.failed()) return std::unexpected(Error{"A JPEG bitmap is truncated"});
  std::span<const uint8_t> image = rest;
  std::span<const uint8_t> alpha{};
  if (version == 3) {
    if (alpha_offset > rest.size()) return std::unexpected(Error{"A JPEG bitmap's alpha data lies past its tag"});
    image = rest.subspan(0, alpha_offset);
    alpha = rest.subspan(alpha_offset);
  }
  Bitmap bitmap;
  std::string message;
  // The later tags may hold a PNG or GIF image instead, with its own transparency: the tag's
  // alpha data is for JPEG data only.
  if (version >= 2 && png::is_png(image)) return decode_png(image);
  if (version >= 2 && is_gif(image)) return decode_gif(image, kMaxPixels);
  // JPEGTables serve DefineBits alone; the later tags carry their own tables.
  const std::vector<uint8_t> stream = join_jpeg(version == 1 ? tables : std::span<const uint8_t>{}, image);
  if (!decode_jpeg(stream, bitmap, message)) {
    return std::unexpected(Error{fmt::format("A JPEG bitmap could not be decoded: {}", message)});
  }
  if (version == 3 && !alpha.empty()) {
    auto values = inflate_exact(alpha, bitmap.pixels.size());
    if (!values) return std::unexpected(values.error());
    for (size_t i = 0; i < bitmap.pixels.size(); ++i) {
      uint32_t p = bitmap.pixels[i];
      bitmap.pixels[i] = premultiply((*values)[i], (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
    }
  }
  return bitmap;
}

}  // namespace platform::swf::detail
