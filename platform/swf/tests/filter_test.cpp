// Filters on pictures of premultiplied pixels: a blur spreads an object as far on every side,
// wherever the object lies in the picture and whatever else the picture holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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

}  // namespace
