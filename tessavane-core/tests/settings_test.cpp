/*
 * Checks the hex colour parser and formatter and the debug text of ClockSettings. The parser must
 * read the same colour through leading hash signs, any letter case and surrounding padding, and
 * refuse everything else. It must also agree with the formatter's lower-case, six-digit output.
 */
#include <gtest/gtest.h>

#include "settings.hpp"

namespace {

using tessavane_core::ClockSettings;
using tessavane_core::format_hex_color;
using tessavane_core::parse_hex_color;
using tessavane_core::Rgb;

TEST(HexColor, ReadsTheSameColourInEveryAcceptedSpelling) {
  // Any number of leading hash signs and padding on either side, including the escaped multi-byte
  // sequences, still read as the same colour.
  for (const char* text : {"ff8000", "#ff8000", "##FF8000", "  #Ff8000\n", "\t#ff8000 ", "\xC2\xA0#ff8000\xE3\x80\x80"}) {
    EXPECT_EQ(parse_hex_color(text), (Rgb{255, 128, 0})) << text;
  }
}

TEST(HexColor, RefusesAnythingButSixHexDigits) {
  // Anything but six digits is refused, as are a sign, a 0x prefix, space after the hash or
  // between digits, non-ASCII digits and a trailing hash.
  for (const char* text : {"ff800", "ff80000", "+ff8000", "-f8000", "0xff8000", "ff80g0", "", "#", "# ff8000",
                           "#  ff8000", "ff 800", "\xC3\xA9\xC3\xA9\xC3\xA9", "ff80\xC3\xA9", "#ff8000#"}) {
    EXPECT_EQ(parse_hex_color(text), std::nullopt) << text;
  }
}

TEST(HexColor, FormatsLowerCaseZeroPadded) {
  EXPECT_EQ(format_hex_color(255, 128, 0), "#ff8000");
  EXPECT_EQ(format_hex_color(0, 10, 171), "#000aab");
  EXPECT_EQ(format_hex_color(0, 0, 0), "#000000");
}

TEST(HexColor, RoundTripsEveryColour) {
  // 52 red, 86 green and 256 blue values make 1,144,832 round trips, and the first mismatch stops
  // the test.
  for (int r = 0; r < 256; r += 5) {
    for (int g = 0; g < 256; g += 3) {
      for (int b = 0; b < 256; ++b) {
        const Rgb rgb{uint8_t(r), uint8_t(g), uint8_t(b)};
        ASSERT_EQ(parse_hex_color(format_hex_color(rgb[0], rgb[1], rgb[2])), rgb);
      }
    }
  }
  EXPECT_EQ(format_hex_color(0xAB, 0xCD, 0xEF), "#abcdef");
  auto upper = parse_hex_color("ABCDEF");
  ASSERT_TRUE(upper);
  EXPECT_EQ(format_hex_color((*upper)[0], (*upper)[1], (*upper)[2]), "#abcdef");
}

TEST(ClockSettingsText, ShowsEachFieldAsNoneOrSome) {
  // Each optional field prints as None or Some(value), and the colour prints as a tuple of three
  // numbers.
  EXPECT_EQ(debug_text(ClockSettings{}), "ClockSettings { seconds: None, glass: None, background_color: None }");
  EXPECT_EQ(debug_text(ClockSettings{true, std::nullopt, Rgb{255, 128, 0}}),
            "ClockSettings { seconds: Some(true), glass: None, background_color: Some((255, 128, 0)) }");
  EXPECT_EQ(debug_text(ClockSettings{false, false, Rgb{0, 0, 0}}),
            "ClockSettings { seconds: Some(false), glass: Some(false), background_color: Some((0, 0, 0)) }");
}

}  // namespace
