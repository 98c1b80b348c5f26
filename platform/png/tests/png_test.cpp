/*
 * Tests the PNG reader and writer end to end. Pixels encoded by png::encode are decoded and
 * compared with the expected premultiplied values. Altered files are fed to decode to check each
 * refusal and its text, and write_file is tried on an existing and a missing directory.
 * with_header_size makes files whose header claims a size their data does not have, so the limits
 * are tested without large inputs.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/png/png.hpp"

namespace {

namespace png = platform::png;

std::vector<uint8_t> encoded(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  auto bytes = png::encode(width, height, rgba);
  EXPECT_TRUE(bytes) << bytes.error();
  // A failed encode is reported and gives an empty vector, which decode then refuses.
  return bytes ? *bytes : std::vector<uint8_t>{};
}

// A 1 x 1 PNG whose header says `width` x `height`, its checksum mended so that only the size is wrong.
std::vector<uint8_t> with_header_size(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes = encoded(1, 1, {1, 2, 3, 255});
  // Signature (8), IHDR length (4), "IHDR" (4), width, height, five bytes, CRC.
  auto put = [&](std::size_t at, uint32_t v) {
    // Big-endian, as PNG stores its integers.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  // The CRC covers the chunk type and its 13 data bytes, offsets 12 to 28, and sits right after
  // them at 29. libpng's checksum test passes, so only the stated size is wrong.
  put(29, static_cast<uint32_t>(crc32(0, bytes.data() + 12, 17)));
  return bytes;
}

TEST(Png, RoundTripGivesPremultipliedPixels) {
  // At alpha 128, a green of 255 comes back as (255 x 128 + 127) / 255 = 128. The pixel with alpha
  // 0 comes back as all zeros.
  const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 10, 20, 30, 0, 200, 100, 50, 51};
  ASSERT_TRUE(png::is_png(encoded(2, 2, rgba)));
  auto image = png::decode(encoded(2, 2, rgba));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->rgba, (std::vector<uint8_t>{255, 0, 0, 255, 0, 128, 0, 128, 0, 0, 0, 0, 40, 20, 10, 51}));
}

TEST(Png, RefusesWhatItCannotRead) {
  const std::vector<uint8_t> good = encoded(16, 16, std::vector<uint8_t>(16 * 16 * 4, 200));
  std::vector<uint8_t> corrupt = good;
  // Flips bytes from offset 40 up to the last 12, leaving the signature and header chunk intact so
  // the damage is met while reading the data.
  for (std::size_t i = 40; i < corrupt.size() - 12; ++i) corrupt[i] ^= 0x5a;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;  // empty: any text libpng gives
  };
  const Case cases[] = {
      {"empty", {}, "not a PNG image"},
      {"text", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, ""},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), ""},
      {"corrupt", corrupt, ""},
      {"too many pixels", with_header_size(8193, 8192), "a PNG image of 8193 x 8192 pixels is too large"},
      {"too wide", with_header_size(32768, 1), "a PNG image of 32768 x 1 pixels is too large"},
  };
  for (const Case& c : cases) {
    auto image = png::decode(c.bytes);
    ASSERT_FALSE(image) << c.name;
    if (c.error.empty()) EXPECT_FALSE(image.error().empty()) << c.name;
    else EXPECT_EQ(image.error(), c.error) << c.name;
  }
  EXPECT_FALSE(png::is_png(cases[1].bytes));
  // The widest image the limits allow is only refused for being damaged.
  auto largest = png::decode(with_header_size(32767, 1));
  ASSERT_FALSE(largest);
  EXPECT_EQ(largest.error().find("too large"), std::string::npos) << largest.error();
}

TEST(Png, WritesAFileAndSaysWhyItCannot) {
  // The process id keeps the directories of concurrent runs apart.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("png_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<uint8_t> rgba = {9, 8, 7, 255, 1, 2, 3, 255};
  ASSERT_TRUE(png::write_file(dir / "two.png", 2, 1, rgba));
  std::ifstream in(dir / "two.png", std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto image = png::decode(bytes);
  ASSERT_TRUE(image) << image.error();
  // Both pixels are opaque, so the premultiplied result equals the straight input.
  EXPECT_EQ(image->rgba, rgba);

  // A parent directory that does not exist makes libpng fail, and the error text starts with the
  // path.
  auto missing = png::write_file(dir / "no" / "such.png", 2, 1, rgba);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("cannot write " + (dir / "no" / "such.png").string() + ": ")) << missing.error();
  // Zero width, too few bytes and too many bytes for 2 x 1 are all refused before libpng is
  // called.
  for (auto [w, h, n] : {std::tuple{0u, 1u, 0u}, {2u, 1u, 4u}, {2u, 1u, 12u}}) {
    auto short_pixels = png::encode(w, h, std::vector<uint8_t>(n));
    ASSERT_FALSE(short_pixels);
    EXPECT_EQ(short_pixels.error(), "there is no image to write");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
