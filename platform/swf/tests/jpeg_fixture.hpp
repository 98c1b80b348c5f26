#pragma once
// JPEG images made for tests of the bitmap tags.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace swf_test {

// A JPEG of `width` x `height` pixels in one colour.
inline std::vector<uint8_t> encode_jpeg(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(width * 3);
  for (uint32_t x = 0; x < width; ++x) row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = b;
  while (info.next_scanline < height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

// The same image in two abbreviated datastreams, as an authoring tool writes a JPEGTables tag and
// a DefineBits tag: the tables alone (SOI, DQT, DHT, EOI) and the image without them.
struct SplitJpeg {
  std::vector<uint8_t> tables, image;
};

inline SplitJpeg encode_split_jpeg(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  auto take = [](unsigned char*& data, unsigned long size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::free(data);
    data = nullptr;
    return bytes;
  };
  SplitJpeg split;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  jpeg_write_tables(&info);
  split.tables = take(out, size);
  size = 0;
  jpeg_mem_dest(&info, &out, &size);
  jpeg_start_compress(&info, FALSE);
  std::vector<uint8_t> row(width * 3);
  for (uint32_t x = 0; x < width; ++x) row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = b;
  while (info.next_scanline < height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  split.image = take(out, size);
  jpeg_destroy_compress(&info);
  return split;
}

}  // namespace swf_test
