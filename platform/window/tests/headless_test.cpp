/*
 * Checks that `present` drops the padding at the end of each row. Also checks that `present_with`,
 * which swaps buffers, leaves each frame with only its own pixels as frame sizes change.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/window/headless.hpp"

namespace {

TEST(HeadlessView, PresentCopiesRowsWithoutTheirPadding) {
  platform::window::HeadlessView view(2, 2);
  // Two rows of two pixels, each row padded to 12 bytes.
  std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE,
                               9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(view.frames_presented(), 0u);
  view.present(2, 2, rows, 12);
  auto frame = view.latest();
  EXPECT_EQ(view.frames_presented(), 1u);
  // 2 * 2 pixels * 4 bytes = 16, so the padding was dropped.
  ASSERT_EQ(frame.rgba.size(), 16u);
  // Bytes 1, 2, 3 and 4 read as 0x01020304.
  EXPECT_EQ(frame.pixel(0, 0), 0x01020304u);
  EXPECT_EQ(frame.pixel(1, 0), 0x05060708u);
  EXPECT_EQ(frame.pixel(0, 1), 0x090A0B0Cu);
  EXPECT_EQ(frame.pixel(1, 1), 0x0D0E0F10u);
}

// Frames filled in place keep their own pixels as frames of other sizes come and go.
TEST(HeadlessView, FramesFilledInPlaceFollowEachOther) {
  platform::window::HeadlessView view(2, 1);
  const struct {
    uint32_t width, height;
    uint8_t value;
  } frames[] = {{2, 1, 1}, {2, 1, 2}, {3, 2, 3}, {2, 1, 4}, {2, 1, 5}};
  for (const auto& f : frames) {
    view.present_with(f.width, f.height, [&](std::span<uint8_t> pixels) {
      // A failing ASSERT here returns only from the lambda.
      ASSERT_EQ(pixels.size(), std::size_t{f.width} * f.height * 4);
      std::fill(pixels.begin(), pixels.end(), f.value);
    });
    const auto frame = view.latest();
    EXPECT_EQ(frame.width, f.width);
    EXPECT_EQ(frame.height, f.height);
    EXPECT_EQ(frame.rgba, std::vector<uint8_t>(std::size_t{f.width} * f.height * 4, f.value));
  }
  // Each `present_with` call counts once.
  EXPECT_EQ(view.frames_presented(), 5u);
}

}  // namespace
