/*
 * Tests the pixmap size limits, premultiplied fill and draw results read back through pixel(), PNG
 * decoding and its error text, and the order of pre_concat and post_concat. pixel() gives
 * 0xRRGGBBAA words, as the expected values show.
 */
#include <gtest/gtest.h>

#include "platform/png/png.hpp"
#include "platform/svg/pixmap.hpp"

namespace {

using platform::svg::decode_png;
using platform::svg::FilterQuality;
using platform::svg::Pixmap;
using platform::svg::Transform;

// Records an encoder failure and returns empty bytes, so the test goes on to its own checks.
std::vector<uint8_t> encode_png(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
  auto bytes = platform::png::encode(w, h, rgba);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes.value_or(std::vector<uint8_t>{});
}

TEST(Pixmap, SizesOutsideTheLimitsAreRefused) {
  struct Case {
    uint32_t w, h;
    bool ok;
  };
  // 20000x20000 is refused although each side is under 32768, so the total size is limited as
  // well.
  for (const Case c : {Case{1, 1, true}, Case{0, 5, false}, Case{5, 0, false}, Case{32767, 1, true},
                       Case{32768, 1, false}, Case{1, 32768, false}, Case{20000, 20000, false},
                       Case{16384, 16384, true}}) {
    if (c.ok && uint64_t{c.w} * c.h > 1'000'000) continue;  // do not allocate a gigabyte to say yes
    EXPECT_EQ(Pixmap::create(c.w, c.h).has_value(), c.ok) << c.w << "x" << c.h;
  }
}

TEST(Pixmap, StartsTransparentAndFillsPremultiplied) {
  auto p = Pixmap::create(3, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data().size(), 3u * 2 * 4);
  EXPECT_EQ(p->pixel(2, 1), 0x00000000u);
  p->fill(255, 128, 0, 128);
  // Premultiplied: green 128*128/255 ≈ 64 (0x40); red 255 becomes 128 (0x80).
  EXPECT_EQ(p->pixel(0, 0), 0x80400080u);
  p->fill(0, 0, 0, 255);
  EXPECT_EQ(p->pixel(2, 1), 0x000000ffu);
}

TEST(Pixmap, DrawPixmapKeepsChannelOrderAndPlacesByTransform) {
  auto src = Pixmap::create(2, 2);
  ASSERT_TRUE(src);
  src->fill(255, 0, 0, 255);
  auto dst = Pixmap::create(10, 10);
  ASSERT_TRUE(dst);
  dst->fill(0, 0, 255, 255);
  // scale 2 first, then move by (4, 2): the red square covers x 4..7, y 2..5.
  dst->draw_pixmap(*src, Transform::from_translate(4, 2).pre_concat(Transform::from_scale(2, 2)), 1.0f,
                   FilterQuality::Bicubic);
  // (5,3) lies inside x 4..7, y 2..5; (5,8) is below the square, and (1,1) and (9,9) are outside
  // it.
  EXPECT_EQ(dst->pixel(5, 3), 0xff0000ffu);
  EXPECT_EQ(dst->pixel(1, 1), 0x0000ffffu);
  EXPECT_EQ(dst->pixel(9, 9), 0x0000ffffu);
  EXPECT_EQ(dst->pixel(5, 8), 0x0000ffffu);
}

TEST(Pixmap, DrawPixmapAtHalfOpacityBlendsSourceOver) {
  auto src = Pixmap::create(4, 4);
  auto dst = Pixmap::create(4, 4);
  ASSERT_TRUE(src && dst);
  src->fill(255, 255, 255, 255);
  dst->fill(0, 0, 0, 255);
  dst->draw_pixmap(*src, Transform{}, 0.5f, FilterQuality::Nearest);
  const uint32_t px = dst->pixel(1, 1);
  // White over black at opacity 0.5 gives red 255*0.5 ≈ 128, allowing one step of rounding. Alpha
  // stays 255 because the destination was opaque.
  EXPECT_NEAR(static_cast<int>(px >> 24), 128, 1);
  EXPECT_EQ(px & 0xff, 0xffu);
}

TEST(Png, DecodesIntoPremultipliedRgba) {
  // Opaque red, half-transparent green and fully transparent: green premultiplies to 128, and the
  // transparent pixel's colour drops to zero.
  const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 10, 20, 30, 0};
  auto pixmap = decode_png(encode_png(3, 1, rgba));
  ASSERT_TRUE(pixmap) << pixmap.error();
  EXPECT_EQ(pixmap->width(), 3u);
  EXPECT_EQ(pixmap->height(), 1u);
  EXPECT_EQ(pixmap->pixel(0, 0), 0xff0000ffu);
  EXPECT_EQ(pixmap->pixel(1, 0), 0x00800080u);
  EXPECT_EQ(pixmap->pixel(2, 0), 0x00000000u);
}

TEST(Png, BrokenInputGivesErrorText) {
  const std::vector<uint8_t> good = encode_png(16, 16, std::vector<uint8_t>(16 * 16 * 4, 200));
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  std::vector<uint8_t> corrupt = good;
  // Flips every byte from offset 40 to 12 before the end, leaving the first 40 and last 12 bytes
  // intact.
  for (std::size_t i = 40; i < corrupt.size() - 12; ++i) corrupt[i] ^= 0x5a;
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  for (const std::vector<uint8_t>* bytes : std::initializer_list<const std::vector<uint8_t>*>{&truncated, &corrupt, &text}) {
    auto result = decode_png(*bytes);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
  }
  EXPECT_FALSE(decode_png({}));
}

TEST(Transform, ConcatenationAndInverse) {
  const Transform scale = Transform::from_scale(2, 3);
  const Transform move = Transform::from_translate(10, 20);
  // pre_concat: the argument applies first.
  EXPECT_EQ(move.pre_concat(scale).map_point(1, 1), (Transform::Point{12, 23}));
  // post_concat applies the argument last: (1,1) moves to (11,21), then scales to (22,63).
  EXPECT_EQ(move.post_concat(scale).map_point(1, 1), (Transform::Point{22, 63}));
  const auto inv = move.pre_concat(scale).invert();
  ASSERT_TRUE(inv);
  const Transform::Point back = inv->map_point(12, 23);
  EXPECT_FLOAT_EQ(back.x, 1.0f);
  EXPECT_FLOAT_EQ(back.y, 1.0f);
  // A zero scale has determinant 0, so it has no inverse.
  EXPECT_FALSE(Transform::from_scale(0, 1).invert());
}

}  // namespace
