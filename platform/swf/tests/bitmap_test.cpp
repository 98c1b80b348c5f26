#include <gtest/gtest.h>

#include <cstdio>

#include "jpeg_fixture.hpp"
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

}  // namespace
