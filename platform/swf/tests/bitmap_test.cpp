/*
 * Checks that every kind of bitmap tag decodes and draws. Each test builds a movie whose squares
 * are filled with bitmaps through bitmap_square, plays it with play, and samples pixels with at:
 * exact values for lossless data, near for lossy JPEG. The tests cover lossless and colormapped
 * pixels, JPEG data in several layouts, PNG and GIF data carried in JPEG tags, and alpha data. The
 * last test captures the log and expects each bitmap that cannot be decoded to leave its square
 * white, warn exactly once, and not stop the red square beside it from drawing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "jpeg_fixture.hpp"
#include "platform/log/capture.hpp"
#include "platform/png/png.hpp"
#include "support.hpp"

namespace {

using namespace swf_test;

// Compares only the three colour bytes at shifts 8, 16 and 24, so the lowest (alpha) byte of
// 0xRRGGBBAA is ignored. Each may differ by up to 8 to absorb JPEG loss. For example, 0x0385f8ff
// against 0x0080ffff differs by 3, 5 and 7, so it is near.
bool near(uint32_t rgba, uint32_t expected) {
  for (int shift = 8; shift < 32; shift += 8) {
    int a = (rgba >> shift) & 0xff, b = (expected >> shift) & 0xff;
    if (std::abs(a - b) > 8) return false;
  }
  return true;
}

// A 2000 x 2000 twip square, which is 100 pixels at 20 twips per pixel. The fill matrix scales
// each texel to pixels_per_texel pixels, and the factor 20 turns pixels into twips. So 50
// stretches a 2 x 2 bitmap over the square, and 100.0 / 16 stretches a 16 x 16 one.
cm::Shape bitmap_square(uint16_t bitmap, double pixels_per_texel) {
  cm::Shape shape;
  shape.fills = {cm::FillStyle::bitmap_fill(bitmap, cm::Matrix::scaling(20 * pixels_per_texel, 20 * pixels_per_texel),
                                            true, false)};
  // Fill style indices start at 1, so this picks the single bitmap fill above.
  shape.fill1(1).rectangle(0, 0, 2000, 2000);
  return shape;
}

TEST(BitmapTest, LosslessAndJpegBitmapsDecode) {
  cm::Movie movie(header());
  // Rows run top to bottom, so the quadrants are red, green, blue and white, sampled at 25 and 75
  // below.
  std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};  // 2 x 2
  movie.define_bits_lossless(1, 2, 2, rgb);
  std::vector<cm::Rgba> palette = {{0, 0, 0, 255}, {255, 255, 0, 255}};
  // Index 1 picks yellow for the top-left and bottom-right texels. That gives yellow at (125, 25)
  // and black at (175, 25) in the second square.
  std::vector<uint8_t> indices = {1, 0, 0, 1};
  movie.define_bits_colormapped(2, 2, 2, 2, palette, indices);
  movie.define_bits_jpeg2(3, encode_jpeg(16, 16, 0, 128, 255));
  movie.define_shape(11, 3, bitmap_square(1, 50));
  movie.define_shape(12, 3, bitmap_square(2, 50));
  movie.define_shape(13, 3, bitmap_square(3, 100.0 / 16));
  movie.place_object2({.depth = 1, .character = 11});
  // 2000 twips is 100 pixels, so the three squares sit side by side at x = 0, 100 and 200.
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
  // JPEG is lossy, so the third square is only checked to be near its encoded colour.
  EXPECT_TRUE(near(p.at(250, 50), 0x0080ffffu)) << std::hex << p.at(250, 50);
}

// A PNG of `width` x `height` pixels given as RGBA bytes.
std::vector<uint8_t> encode_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  auto bytes = platform::png::encode(width, height, rgba);
  // On failure the test is marked failed but carries on with an empty vector.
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
  // The tag body is the id, the image's byte length, the image, then `pixels` alpha bytes, all
  // equal to `alpha`, compressed with zlib.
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
  // Zero alpha is given for every pixel, yet the checks below expect this square to match bitmap
  // 1, because PNG data keeps its own alpha.
  define_bits_jpeg3(movie, 2, png, 4, 0);  // alpha data that would hide a JPEG
  movie.define_bits_jpeg2(3, kGif);
  // A JPEG with all alpha bytes zero; (150, 150) must stay background white.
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
  // x = 0 checks bitmap 1 and x = 100 checks bitmap 2, so both must draw alike.
  for (uint32_t x : {0u, 100u}) {
    EXPECT_EQ(p.at(x + 25, 25), 0xff0000ffu) << x;
    EXPECT_EQ(p.at(x + 75, 25), 0x00ff00ffu) << x;
    // Blue at alpha 128 over the white background blends to about 0x8080ff.
    EXPECT_TRUE(near(p.at(x + 25, 75), 0x8080ffffu)) << x << " " << std::hex << p.at(x + 25, 75);
    EXPECT_EQ(p.at(x + 75, 75), 0xffffffffu) << x;
  }
  EXPECT_EQ(p.at(25, 150), 0xff0000ffu);
  EXPECT_EQ(p.at(75, 190), 0x0000ffffu);
  // Each of the GIF's 16 rows covers 6.25 pixels, so row 3 spans y = 118.75 to 125 inside the
  // square that starts at 100, and y = 121 falls in it.
  EXPECT_EQ(p.at(25, 121), 0xffffffffu);  // the transparent row
  EXPECT_EQ(p.at(75, 121), 0xffffffffu);
  EXPECT_EQ(p.at(150, 150), 0xffffffffu);  // a JPEG's alpha data still applies
}

using Bytes = std::vector<uint8_t>;

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A movie with bitmap 1 from `tag` (6 DefineBits, after a JPEGTables tag when `tables` are given;
// 20 DefineBitsLossless; 21 DefineBitsJPEG2; 35 DefineBitsJPEG3, opaque) filling a 100 px square,
// and a red square beside it.
Bytes bitmap_movie(int tag, const Bytes& data, const std::optional<Bytes>& tables = std::nullopt) {
  cm::Movie movie(header());
  movie.set_background_color({255, 255, 255});
  if (tables) movie.jpeg_tables(*tables);
  if (tag == 6) {
    movie.define_bits(1, data);
  } else if (tag == 35) {
    // 256 alpha bytes of 255 make a 16 x 16 image fully opaque.
    define_bits_jpeg3(movie, 1, data, 256, 255);
  } else {
    cm::BitWriter b;
    b.u16(1);
    b.bytes(data);
    movie.raw_tag(static_cast<uint16_t>(tag), b.take(), true);
  }
  movie.define_shape(11, 3, bitmap_square(1, 100.0 / 16));
  movie.define_shape(12, 3, square({255, 0, 0, 255}));
  movie.place_object2({.depth = 1, .character = 11});
  movie.place_object2({.depth = 2, .character = 12, .matrix = cm::Matrix::translation(2000, 0)});
  movie.show_frame();
  return movie.bytes();
}

const Bytes kSoi = {0xff, 0xd8}, kEoi = {0xff, 0xd9};

// The data between a datastream's SOI and EOI markers.
Bytes without_markers(const Bytes& stream) { return Bytes(stream.begin() + 2, stream.end() - 2); }

// JPEG data laid out as movies hold it: each layout decodes to the same blue square.
TEST(BitmapTest, JpegDataIsReadAsPlayersReadIt) {
  const SplitJpeg split = encode_split_jpeg(16, 16, 0, 0, 255);
  const Bytes whole = encode_jpeg(16, 16, 0, 0, 255);
  // The image without its leading SOI, so that a case can put an EOI SOI pair after an SOI of its
  // own.
  const Bytes image_after_soi(split.image.begin() + 2, split.image.end());
  struct Case {
    const char* name;
    int tag;
    Bytes data;
    std::optional<Bytes> tables = std::nullopt;
  };
  const Case cases[] = {
      {"tables, then the image", 6, split.image, split.tables},
      {"tables without their markers", 6, split.image, without_markers(split.tables)},
      {"an EOI SOI pair before the image", 6, joined({kEoi, kSoi, split.image}), split.tables},
      {"an EOI SOI pair after the image's SOI", 6, joined({kSoi, kEoi, kSoi, image_after_soi}), split.tables},
      {"an image with tables of its own", 6, whole, split.tables},
      {"an image with tables of its own and no JPEGTables", 6, whole, std::nullopt},
      {"JPEG2: a block of tables ahead of the image", 21, joined({split.tables, split.image})},
      {"JPEG2: an EOI SOI pair first", 21, joined({kEoi, kSoi, whole})},
      {"JPEG3: a block of tables ahead of the image", 35, joined({split.tables, split.image})},
  };
  for (const Case& c : cases) {
    // Every case plays its own movie, and (50, 50) is the centre of bitmap 1's square.
    auto p = play(bitmap_movie(c.tag, c.data, c.tables));
    EXPECT_TRUE(near(p.at(50, 50), 0x0000ffffu)) << c.name << ": " << std::hex << p.at(50, 50);
  }
}

// A bitmap that cannot be decoded draws nothing, with one warning, and the movie plays on.
TEST(BitmapTest, ABitmapThatCannotBeDecodedIsDrawnAsNothing) {
  const SplitJpeg split = encode_split_jpeg(16, 16, 0, 0, 255);
  Bytes huge_jpeg = encode_jpeg(8, 8, 1, 2, 3);
  // Looks for the SOF0 marker. Its height is at offsets 5 and 6 and its width at 7 and 8, and the
  // bound keeps offset 8 inside the data.
  for (size_t i = 0; i + 8 < huge_jpeg.size(); ++i) {
    if (huge_jpeg[i] == 0xff && huge_jpeg[i + 1] == 0xc0) {  // SOF0: 9000 x 9000 pixels
      huge_jpeg[i + 5] = huge_jpeg[i + 7] = 0x23;
      huge_jpeg[i + 6] = huge_jpeg[i + 8] = 0x28;
      break;
    }
  }
  Bytes truncated_jpeg = encode_jpeg(8, 8, 1, 2, 3);
  // A third of the data is kept, which cuts the stream off before its scan, as the expected
  // warning for this case says.
  truncated_jpeg.resize(truncated_jpeg.size() / 3);
  Bytes png = encode_png(2, 2, Bytes(16, 255));
  // The last 20 bytes are dropped, so the reader runs past the end.
  png.resize(png.size() - 20);
  Bytes gif_huge = kGif;
  // Bytes 6 to 9 are the GIF's little-endian screen width and height.
  gif_huge[6] = gif_huge[7] = gif_huge[8] = gif_huge[9] = 0xff;  // a 65535 x 65535 screen
  Bytes gif_code_size = kGif;
  // The expected warning for this case names this code size 12 as out of range.
  gif_code_size[43] = 12;
  // A lossless body: a format byte, width 2, height 2, then a zlib header followed by three bytes
  // that are not the 2 x 2 pixels.
  cm::BitWriter lossless;
  lossless.u8(5);
  lossless.u16(2);
  lossless.u16(2);
  lossless.bytes(Bytes{0x78, 0x9c, 1, 2, 3});
  struct Case {
    const char* name;
    int tag;
    Bytes data;
    std::optional<Bytes> tables;
    std::string warning;
  };
  const std::string nothing = "Bitmap 1 is drawn as nothing: ";
  const Case cases[] = {
      {"an image without tables", 6, split.image, std::nullopt,
       nothing + "A JPEG bitmap could not be decoded: Quantization table 0x00 was not defined"},
      {"tables without an image", 6, {}, split.tables,
       nothing + "A JPEG bitmap could not be decoded: JPEG datastream contains no image"},
      {"a huge JPEG", 21, huge_jpeg, std::nullopt,
       nothing + "A JPEG bitmap could not be decoded: the image is empty or too large"},
      {"a truncated JPEG", 21, truncated_jpeg, std::nullopt,
       nothing + "A JPEG bitmap could not be decoded: Invalid JPEG file structure: missing SOS marker"},
      {"a truncated PNG", 21, png, std::nullopt, nothing + "A PNG bitmap could not be decoded: read beyond end of data"},
      {"a truncated GIF", 21, Bytes(kGif.begin(), kGif.begin() + 40), std::nullopt,
       nothing + "A GIF bitmap could not be decoded: it holds no image or is truncated"},
      {"a huge GIF", 21, gif_huge, std::nullopt,
       nothing + "A GIF bitmap could not be decoded: an image of 65535 x 65535 pixels is too large"},
      {"a GIF code size", 21, gif_code_size, std::nullopt,
       nothing + "A GIF bitmap could not be decoded: its code size 12 is out of range"},
      {"damaged zlib pixels", 20, lossless.take(), std::nullopt,
       nothing + "A bitmap's zlib data is damaged or too short"},
  };
  auto& log = platform::log::capture();
  for (const Case& c : cases) {
    // Clearing before each case makes the count of one warning apply to that case's movie alone.
    log.clear();
    auto p = play(bitmap_movie(c.tag, c.data, c.tables));
    // The undecodable bitmap leaves its square background white, and the red square still draws.
    EXPECT_EQ(p.at(50, 50), 0xffffffffu) << c.name;
    EXPECT_EQ(p.at(150, 50), 0xff0000ffu) << c.name;
    const auto warnings = log.messages("platform::swf::tags");
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_EQ(warnings[0], c.warning) << c.name;
  }
}

}  // namespace
