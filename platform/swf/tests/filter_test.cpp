// Filters on pictures of premultiplied pixels: a blur spreads an object as far on every side,
// wherever the object lies in the picture and whatever else the picture holds; a colour matrix
// works on unpremultiplied colour and holds its results to 0-255.
#include <gtest/gtest.h>

#include <cstdint>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/swf/draw_list.hpp"

namespace {

namespace detail = platform::swf::detail;

constexpr int kSide = 96;
constexpr int kCentre = 48;

struct Picture {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kSide * kSide, 0);
  uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * kSide + x]; }
  // An opaque black 3 x 3 square centred on (x, y).
  Picture& dot(int x, int y) {
    for (int j = -1; j <= 1; ++j) {
      for (int i = -1; i <= 1; ++i) at(x + i, y + j) = 0xff000000u;
    }
    return *this;
  }
};

int alpha(uint32_t pixel) { return static_cast<int>(pixel >> 24); }

struct BlurCase {
  detail::Filter::Kind kind;
  double size;  // pixels; fractions weigh the outer pixels in part
  uint8_t passes;
};

TEST(Filters, BlurAndShadowSpreadAnObjectAsFarOnEverySideWhateverElseThePictureHolds) {
  const BlurCase cases[] = {{detail::Filter::Kind::Blur, 2.5, 1},       {detail::Filter::Kind::Blur, 4.6, 2},
                            {detail::Filter::Kind::Blur, 7, 3},         {detail::Filter::Kind::Blur, 12.3, 1},
                            {detail::Filter::Kind::DropShadow, 4.6, 1}, {detail::Filter::Kind::Glow, 9.5, 2}};
  for (const BlurCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", " << int(c.passes) << " passes");
    const detail::Filter filter{.kind = c.kind,
                                .color = {0, 0, 0, 255},
                                .blur_x = c.size,
                                .blur_y = c.size,
                                .distance = 0,
                                .hide_object = c.kind != detail::Filter::Kind::Blur,
                                .passes = c.passes};
    Picture alone, with_others;
    alone.dot(kCentre, kCentre);
    // Others far along the same row and column, and one at the picture's corner.
    with_others.dot(kCentre, kCentre).dot(kSide - 6, kCentre).dot(kCentre, kSide - 6).dot(1, 1);
    detail::apply_filters(alone.pixels, kSide, kSide, {filter}, 1);
    detail::apply_filters(with_others.pixels, kSide, kSide, {filter}, 1);

    int reach = 0;
    for (int d = 0; d < 20; ++d) {
      const int right = alpha(alone.at(kCentre + d, kCentre)), left = alpha(alone.at(kCentre - d, kCentre));
      const int down = alpha(alone.at(kCentre, kCentre + d)), up = alpha(alone.at(kCentre, kCentre - d));
      EXPECT_LE(std::abs(right - left), 1) << "at " << d;
      EXPECT_LE(std::abs(down - up), 1) << "at " << d;
      EXPECT_LE(std::abs(right - down), 1) << "at " << d;
      if (right > 0) reach = d;
    }
    EXPECT_GE(reach, 2);
    EXPECT_LT(reach, 19);
    for (int y = kCentre - 20; y <= kCentre + 20; ++y) {
      for (int x = kCentre - 20; x <= kCentre + 20; ++x) {
        ASSERT_LE(std::abs(alpha(alone.at(x, y)) - alpha(with_others.at(x, y))), 1) << "at " << x << ", " << y;
      }
    }
  }
}

// ---- Colour matrix ---------------------------------------------------------------------------

using Matrix = std::array<float, 20>;
constexpr Matrix kIdentity{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};

struct MatrixCase {
  std::string name;
  Matrix matrix;
  uint32_t in, out;  // premultiplied ARGB
};

TEST(Filters, ColorMatrixWorksOnUnpremultipliedColourAndClampsItsResults) {
  constexpr uint32_t kOrange = 0xffff8000u;
  const MatrixCase cases[] = {
      {"identity, opaque", kIdentity, kOrange, kOrange},
      {"identity, half transparent", kIdentity, 0x80402010u, 0x80402010u},
      {"identity, nearly transparent", kIdentity, 0x03010203u, 0x03010203u},
      // 0.3 * 255 + 0.59 * 128 = 152.02
      {"grey", {.3f, .59f, .11f, 0, 0, .3f, .59f, .11f, 0, 0, .3f, .59f, .11f, 0, 0, 0, 0, 0, 1, 0}, kOrange,
       0xff989898u},
      {"negative", {-1, 0, 0, 0, 255, 0, -1, 0, 0, 255, 0, 0, -1, 0, 255, 0, 0, 0, 1, 0}, kOrange, 0xff007fffu},
      // Colour at half alpha: 255, 128 and 0 premultiplied by 128 / 255.
      {"alpha row halves alpha", {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, .5f, 0}, kOrange, 0x80804000u},
      // Half-transparent red is red unpremultiplied: an alpha offset makes it opaque red.
      {"alpha offset", {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 128}, 0x80800000u, 0xffff0000u},
      // Alpha counts in 0-255 units as an input too: red = 128, premultiplied by 128 / 255.
      {"red from alpha", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0x80800000u, 0x80400000u},
      {"clamped above 255 and below 0", {1, 0, 0, 0, 300, 0, 1, 0, 0, -300, 0, 0, 0, 0, 200, 0, 0, 0, 1, 0}, kOrange,
       0xffff00c8u},
      {"alpha clamped", {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 200}, 0x40400000u, 0xffff0000u},
      // Factors as large as a float holds cancel exactly instead of overflowing.
      {"huge factors", {3e38f, -3e38f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}, 0xffffff00u,
       0xff00ff00u},
      // No colour of its own to divide out; an offset does not make it show.
      {"transparent stays transparent", {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}, 0, 0},
  };
  for (const MatrixCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A small picture, so that every pixel is worked on alike.
    std::vector<uint32_t> pixels(6, c.in);
    detail::apply_filters(pixels, 3, 2, {detail::Filter{.kind = detail::Filter::Kind::ColorMatrix, .matrix = c.matrix}},
                          1);
    for (uint32_t p : pixels) EXPECT_EQ(p, c.out) << std::hex << p;
  }
}

// Filters run in list order: a colour matrix after a drop shadow colours the shadow too.
TEST(Filters, ColorMatrixTakesItsTurnInTheList) {
  const detail::Filter shadow{.kind = detail::Filter::Kind::DropShadow, .color = {255, 0, 0, 255}, .distance = 10};
  const detail::Filter negative{.kind = detail::Filter::Kind::ColorMatrix,
                                .matrix = {-1, 0, 0, 0, 255, 0, -1, 0, 0, 255, 0, 0, -1, 0, 255, 0, 0, 0, 1, 0}};
  Picture shadow_first, matrix_first;
  shadow_first.dot(kCentre, kCentre);
  matrix_first.dot(kCentre, kCentre);
  detail::apply_filters(shadow_first.pixels, kSide, kSide, {shadow, negative}, 1);
  detail::apply_filters(matrix_first.pixels, kSide, kSide, {negative, shadow}, 1);
  // The black dot turns white either way; its red shadow, 10 px to the right, turns cyan only
  // when the matrix comes after it.
  EXPECT_EQ(shadow_first.at(kCentre, kCentre), 0xffffffffu);
  EXPECT_EQ(matrix_first.at(kCentre, kCentre), 0xffffffffu);
  EXPECT_EQ(shadow_first.at(kCentre + 10, kCentre), 0xff00ffffu);
  EXPECT_EQ(matrix_first.at(kCentre + 10, kCentre), 0xffff0000u);
}

}  // namespace
