/*
 * Tests command-line parsing, switch and colour parsing, and Info.plist reading without starting a
 * process. The refusal test compares each error message exactly, so changing a message in
 * options.cpp means changing it here too.
 */
#include <gtest/gtest.h>

#include "platform/host/bundle.hpp"
#include "platform/host/options.hpp"

namespace host = platform::host;

namespace {

// Takes a vector by value so its contents outlive the span that parse_options reads.
std::expected<host::Options, std::string> parse(std::vector<std::string_view> args) { return host::parse_options(args); }

TEST(HostOptions, ReadsTheCommandLine) {
  auto o = parse({"--preview", "--scale", "2", "--frames", "10", "--png", "out.png", "--configure", "Show seconds=off",
                  "color=#ff8000", "--cancel", "Tessavane.saver"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->preview);
  // --preview without --size gets the preview size even though --size comes nowhere on the line.
  EXPECT_EQ(o->size, (std::pair<double, double>{296, 184}));  // the preview's size
  EXPECT_EQ(o->scale, 2.0);
  EXPECT_EQ(o->frames, 10u);
  EXPECT_EQ(o->png, "out.png");
  EXPECT_TRUE(o->configure);
  EXPECT_TRUE(o->cancel);
  ASSERT_EQ(o->settings.size(), 2u);
  // "Show seconds=off" is one argument containing a space, and settings keep their command-line
  // order.
  EXPECT_EQ(o->settings[0], (std::pair<std::string, std::string>{"Show seconds", "off"}));
  EXPECT_EQ(o->settings[1], (std::pair<std::string, std::string>{"color", "#ff8000"}));
  EXPECT_EQ(o->bundle, "Tessavane.saver");

  // Checks a fractional size and seconds, and that configure stays false when neither --configure
  // nor --cancel is given.
  auto plain = parse({"--size", "400x300.5", "--seconds", "1.5", "--cycles", "1000", "--headless", "B"});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->size, (std::pair<double, double>{400, 300.5}));
  EXPECT_EQ(plain->seconds, 1.5);
  EXPECT_EQ(plain->cycles, 1000u);
  EXPECT_FALSE(plain->configure);
}

TEST(HostOptions, RefusesBadInputWithAReason) {
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{}, "no bundle given"},
      {{"a", "b"}, "give one bundle only"},
      {{"--size", "400", "B"}, "--size takes WIDTHxHEIGHT in points, not 400"},
      {{"--size", "-1x3", "B"}, "--size takes WIDTHxHEIGHT in points, not -1x3"},
      {{"--scale", "nan", "B"}, "--scale takes a number above 0 and up to 16, not nan"},
      {{"--frames", "0", "B"}, "--frames takes a whole number above 0, not 0"},
      {{"--cycles", "-1", "B"}, "--cycles takes a whole number above 0, not -1"},
      {{"--seconds"}, "--seconds needs a value"},
      {{"--configure", "=on", "B"}, "--configure takes TITLE=VALUE, not =on"},
      {{"--fast", "B"}, "unknown option --fast"},
  };
  // Every case must fail, and its message must match the expected text exactly.
  for (const auto& [args, error] : cases) {
    auto o = parse(args);
    ASSERT_FALSE(o) << error;
    EXPECT_EQ(o.error(), error);
  }
}

TEST(HostOptions, SwitchesAndColours) {
  EXPECT_EQ(host::parse_switch("on"), true);
  EXPECT_EQ(host::parse_switch("0"), false);
  EXPECT_EQ(host::parse_switch("maybe"), std::nullopt);
  EXPECT_EQ(host::parse_rgb("#ff8000"), (std::array<uint8_t, 3>{255, 128, 0}));
  EXPECT_EQ(host::parse_rgb("0a141E"), (std::array<uint8_t, 3>{10, 20, 30}));
  EXPECT_EQ(host::parse_rgb("#ff80"), std::nullopt);
  EXPECT_EQ(host::parse_rgb("#gg8000"), std::nullopt);
}

TEST(HostBundle, ReadsTheInfoPlist) {
  auto values = host::read_info_plist(
      "<?xml version=\"1.0\"?><!DOCTYPE plist SYSTEM \"x.dtd\"><plist version=\"1.0\">\n<dict>\n "
      "<key>NSPrincipalClass</key><string>TessavaneSaver_quintara</string>"
      "<key>Flag</key><true/><key>CFBundleExecutable</key><string>Tessavane</string></dict></plist>");
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->at("NSPrincipalClass"), "TessavaneSaver_quintara");
  EXPECT_EQ(values->at("CFBundleExecutable"), "Tessavane");
  // Non-string values such as <true/> are left out of the map rather than causing an error.
  EXPECT_FALSE(values->contains("Flag"));
  // A top-level element other than a dict, or a dict that is never closed, is refused.
  EXPECT_FALSE(host::read_info_plist("<plist><array/></plist>"));
  EXPECT_FALSE(host::read_info_plist("<dict>"));
  EXPECT_EQ(host::find_bundle("/nonexistent.saver").error(), "cannot read /nonexistent.saver/Contents/Info.plist");
}

}  // namespace
