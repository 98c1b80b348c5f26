#include <gtest/gtest.h>

#include <cstdio>

#include "jpeg_fixture.hpp"
#include "platform/png/png.hpp"
#include "support.hpp"

namespace {

using namespace swf_test;

bool near(uint32_t rgba, uint32_t expected) {
  for (int shift = 8; shift < 32; shift += 8) {
    int a = (rgba >> shift) & 0xff, b = (expected >> shift) & 0xff;
    if (std::abs(a - b) > 8) return false;
  }
  return true;
}

cm::Shape bitmap_square(uint16_t bitmap, double pixels_per_texel) {
  cm::Shape shape;
  shape.fills = {cm::FillStyle::bitmap_fill(bitmap, cm::Matrix::scaling(20 * pixels_per_texel, 20 * pixels_per_texel),
                                            true, false)};
  shape.fill1(1).rectangle(0, 0, 2000, 2000);
  return shape;
}

TEST(BitmapTest, LosslessAndJpegBitmapsDecode) {
  cm::Movie movie(header());
  std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};  // 2 x 2
  movie.define_bits_lossless(1, 2, 2, rgb);
  std::vector<cm::Rgba> palette = {{0, 0, 0, 255}, {255, 255, 0, 255}};
  std::vector<uint8_t> indices = {1, 0, 0, 1};
  movie.define_bits_colormapped(2, 2, 2, 2, palette, indices);
  movie.define_bits_jpeg2(3, encode_jpeg(16, 16, 0, 128, 255));
  movie.define_shape(11, 3, bitmap_square(1, 50));
  movie.define_shape(12, 3, bitmap_square(2, 50));
  movie.define_shape(13, 3, bitmap_square(3, 100.0 / 16));
  movie.place_object2({.depth = 1, .character = 11});
  movie.place_object2({.depth = 2, .character = 12, .matrix = cm::Matrix::translation(2000, 0)});
  movie.place_object2({.depth = 3, .character = 13, .matrix = cm::Matrix::translation(4000, 0)});
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("bitmaps");
  EXPECT_EQ(p.at(25, 25), 0xff0000ffu);
  EXPECT_EQ(p.at(75, 25), 0x00ff00ffu);
  EXPECT_EQ(p.at(25, 75), 0x0000ffffu);
  EXPECT_EQ(p.at(75, 75), 0xffffffffu);
  EXPECT_EQ(p.at(125, 25), 0xffff00ffu);
  EXPECT_EQ(p.at(175, 25), 0x000000ffu);
  EXPECT_TRUE(near(p.at(250, 50), 0x0080ffffu)) << std::hex << p.at(250, 50);
}

// A PNG of `width` x `height` pixels given as RGBA bytes.
std::vector<uint8_t> encode_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  auto bytes = platform::png::encode(width, height, rgba);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes.value_or(std::vector<uint8_t>{});
}

// A 16 x 16 interlaced GIF: red on the left, blue on the right, row 3 transparent.
const std::vector<uint8_t> kGif = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x10, 0x00, 0x10, 0x00, 0x81, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff, 0x00,
    0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x40, 0x08, 0x3b, 0x00, 0x03, 0x08, 0x1c, 0x28, 0x50, 0x80, 0xc1, 0x83,
    0x06, 0x09, 0x12, 0x44, 0x88, 0x50, 0xe1, 0x40, 0x86, 0x07, 0x1d, 0x16, 0x84, 0x28, 0x40, 0x62, 0x00, 0x8a,
    0x15, 0x25, 0x62, 0xb4, 0xb8, 0x51, 0x23, 0x45, 0x8e, 0x14, 0x01, 0x88, 0x1c, 0x49, 0xb2, 0x24, 0x00, 0x90,
    0x10, 0x51, 0x32, 0x54, 0xd9, 0xd0, 0x63, 0x4a, 0x97, 0x2b, 0x61, 0x22, 0x0c, 0x08, 0x00, 0x3b};

// DefineBitsJPEG3: the image, then its alpha channel (zlib), which applies to JPEG data only.
void define_bits_jpeg3(cm::Movie& movie, uint16_t id, const std::vector<uint8_t>& image, uint32_t pixels, uint8_t alpha) {
  cm::BitWriter b;
  b.u16(id);
  b.u32(static_cast<uint32_t>(image.size()));
  b.bytes(image);
  b.bytes(cm::zlib_compress(std::vector<uint8_t>(pixels, alpha)));
  movie.raw_tag(35, b.take(), true);
}

TEST(BitmapTest, JpegTagsHoldingPngOrGifDataDecodeIt) {
  cm::Movie movie(header());
  movie.set_background_color({255, 255, 255});
  // Red, green; blue at half alpha, nothing.
  const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 0, 0, 0, 0};
  const std::vector<uint8_t> png = encode_png(2, 2, rgba);
  movie.define_bits_jpeg2(1, png);
  define_bits_jpeg3(movie, 2, png, 4, 0);  // alpha data that would hide a JPEG
  movie.define_bits_jpeg2(3, kGif);
  define_bits_jpeg3(movie, 4, encode_jpeg(16, 16, 0, 0, 255), 256, 0);
  movie.define_shape(11, 3, bitmap_square(1, 50));
  movie.define_shape(12, 3, bitmap_square(2, 50));
  movie.define_shape(13, 3, bitmap_square(3, 100.0 / 16));
  movie.define_shape(14, 3, bitmap_square(4, 100.0 / 16));
  movie.place_object2({.depth = 1, .character = 11});
  movie.place_object2({.depth = 2, .character = 12, .matrix = cm::Matrix::translation(2000, 0)});
  movie.place_object2({.depth = 3, .character = 13, .matrix = cm::Matrix::translation(0, 2000)});
  movie.place_object2({.depth = 4, .character = 14, .matrix = cm::Matrix::translation(2000, 2000)});
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("png_gif_bitmaps");
  for (uint32_t x : {0u, 100u}) {
    EXPECT_EQ(p.at(x + 25, 25), 0xff0000ffu) << x;
    EXPECT_EQ(p.at(x + 75, 25), 0x00ff00ffu) << x;
    EXPECT_TRUE(near(p.at(x + 25, 75), 0x8080ffffu)) << x << " " << std::hex << p.at(x + 25, 75);
    EXPECT_EQ(p.at(x + 75, 75), 0xffffffffu) << x;
  }
  EXPECT_EQ(p.at(25, 150), 0xff0000ffu);
  EXPECT_EQ(p.at(75, 190), 0x0000ffffu);
  EXPECT_EQ(p.at(25, 121), 0xffffffffu);  // the transparent row
  EXPECT_EQ(p.at(75, 121), 0xffffffffu);
  EXPECT_EQ(p.at(150, 150), 0xffffffffu);  // a JPEG's alpha data still applies
}

TEST(BitmapTest, DamagedBitmapDataIsAnError) {
  cm::Movie movie(header());
  std::vector<uint8_t> jpeg = encode_jpeg(8, 8, 1, 2, 3);
  jpeg.resize(jpeg.size() / 3);
  movie.define_bits_jpeg2(3, jpeg);
  movie.show_frame();
  auto loaded = swf::Movie::from_bytes(movie.bytes(), "file:///b.swf", std::nullopt);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().message.starts_with("A JPEG bitmap could not be decoded")) << loaded.error().message;
}

TEST(BitmapTest, DamagedPngOrGifDataIsAnError) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    const char* error;
  };
  std::vector<uint8_t> png = encode_png(2, 2, std::vector<uint8_t>(16, 255));
  png.resize(png.size() - 20);
  std::vector<uint8_t> gif_huge = kGif;
  gif_huge[6] = gif_huge[7] = gif_huge[8] = gif_huge[9] = 0xff;  // a 65535 x 65535 screen
  std::vector<uint8_t> gif_code_size = kGif;
  gif_code_size[43] = 12;
  const Case cases[] = {
      {"truncated png", png, "A PNG bitmap could not be decoded"},
      {"truncated gif", std::vector<uint8_t>(kGif.begin(), kGif.begin() + 40), "A GIF bitmap could not be decoded"},
      {"huge gif", gif_huge, "A GIF bitmap could not be decoded: an image of 65535 x 65535 pixels is too large"},
      {"gif code size", gif_code_size, "A GIF bitmap could not be decoded: its code size 12 is out of range"},
  };
  for (const Case& c : cases) {
    cm::Movie movie(header());
    movie.define_bits_jpeg2(3, c.data);
    movie.show_frame();
    auto loaded = swf::Movie::from_bytes(movie.bytes(), "file:///b.swf", std::nullopt);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_TRUE(loaded.error().message.starts_with(c.error)) << c.name << ": " << loaded.error().message;
  }
}

}  // namespace
