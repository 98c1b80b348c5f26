/*
 * Tests how read_settings and save_settings move ClockSettings in and out of the
 * ScreenSaverDefaults store for module org.tessavane.saver. They run against fake_cocoa, whose
 * journal holds the per-module key/value maps, a synchronize count and the modules asked for. Each
 * fixture test installs the fake, resets its journal and clears the log capture. It then compares
 * the returned settings, the stored map and the log records of the preferences target. The
 * class-less test has to run before any test installs the fake with defaults, and it skips itself
 * once the class is registered.
 */
#include <gtest/gtest.h>

#include "fake_cocoa.hpp"
#include "platform/log/capture.hpp"
#include "preferences.hpp"

namespace {

using platform::log::Level;
using platform::log::OwnedRecord;
using tessavane_core::ClockSettings;
using tessavane_core::Rgb;
using namespace tessavane_saver::preferences;

// Only records with this target are compared, so log lines from other modules never upset the
// equality checks.
constexpr const char* kTarget = "tessavane_saver::preferences";
constexpr const char* kModule = "org.tessavane.saver";

// The checks rely on take() emptying the capture: the warning is expected once after the read and
// once again after the save, not twice.
std::vector<OwnedRecord> take_records() {
  std::vector<OwnedRecord> out;
  for (auto& r : platform::log::capture().take()) {
    if (r.target == kTarget) out.push_back(r);
  }
  return out;
}

// Runs first when the whole file runs in one process: the class is registered only afterwards.
TEST(PreferencesWithoutClass, ReadsUnsetAndSavesNothing) {
  platform::log::capture();
  // Installed without ScreenSaverDefaults, so looking up the class fails.
  fake_cocoa::install(/*with_defaults=*/false);
  // A class registered earlier in the same process stays registered, so this case can only be
  // checked before that.
  if (platform::objc::class_named("ScreenSaverDefaults") != nullptr) GTEST_SKIP() << "registered by an earlier test";
  const OwnedRecord warning{Level::Warn, kTarget, "Class ScreenSaverDefaults is not available"};
  EXPECT_EQ(read_settings(), ClockSettings{});
  EXPECT_EQ(take_records(), std::vector<OwnedRecord>{warning});
  // With no class, the save logs the same single warning and writes nothing.
  save_settings(ClockSettings{true, true, Rgb{1, 2, 3}});
  EXPECT_EQ(take_records(), std::vector<OwnedRecord>{warning});
}

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::log::capture();
    // Installing comes before the journal reset and the log clear, so calls and records made by
    // the install itself are never counted.
    fake_cocoa::install();
    fake_cocoa::journal() = {};
    platform::log::capture().clear();
  }
  void TearDown() override { fake_cocoa::drain(); }

  // std::map's operator[] creates an empty map for the module on first use, so a test that never
  // calls store() leaves defaults empty.
  std::map<std::string, fake_cocoa::Value>& store() { return fake_cocoa::journal().defaults[kModule]; }
};

TEST_F(PreferencesTest, NoStoreForTheModuleReadsUnsetAndSavesNothing) {
  // The fake answers nil for the module's defaults, which the code must survive.
  fake_cocoa::journal().no_defaults_for_module = true;
  const OwnedRecord warning{Level::Warn, kTarget, "ScreenSaverDefaults gave nothing for module org.tessavane.saver"};
  EXPECT_EQ(read_settings(), ClockSettings{});
  EXPECT_EQ(take_records(), std::vector<OwnedRecord>{warning});
  save_settings(ClockSettings{true, false, std::nullopt});
  EXPECT_EQ(take_records(), std::vector<OwnedRecord>{warning});
  // Neither the read nor the save created a store for the module.
  EXPECT_TRUE(fake_cocoa::journal().defaults.empty());
}

TEST_F(PreferencesTest, ReadsEachKeyAsStored) {
  using V = fake_cocoa::Value;
  struct Case {
    const char* name;
    std::map<std::string, V> stored;
    ClockSettings expected;
  };
  // Each case fixes a rule of the reader. A stored false stays false rather than unset.
  // Surrounding spaces, a doubled '#' and mixed-case hex are accepted, so " ##0A0b0C " gives 10,
  // 11, 12. Text that is no colour, or a colour stored as a bool, reads as unset. Flags stored as
  // text are read, "YES" as true and "no" as false. Keys are matched exactly.
  const Case cases[] = {
      {"empty", {}, {}},
      {"seconds off differs from absent", {{"Seconds", V(false)}}, {false, std::nullopt, std::nullopt}},
      {"all set", {{"Seconds", V(true)}, {"Glass", V(false)}, {"BackgroundColor", V(std::string("#ff8000"))}},
       {true, false, Rgb{255, 128, 0}}},
      {"colour text in another spelling", {{"BackgroundColor", V(std::string(" ##0A0b0C "))}}, {std::nullopt, std::nullopt, Rgb{10, 11, 12}}},
      {"not a colour", {{"BackgroundColor", V(std::string("red"))}}, {}},
      {"colour of the wrong type", {{"BackgroundColor", V(true)}}, {}},
      {"flag stored as text", {{"Glass", V(std::string("YES"))}, {"Seconds", V(std::string("no"))}}, {false, true, std::nullopt}},
      {"other keys", {{"seconds", V(true)}, {"Colour", V(std::string("#ffffff"))}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole map is replaced per case, so no key leaks from one case into the next.
    store() = c.stored;
    EXPECT_EQ(read_settings(), c.expected);
    // Each read logs exactly one Info record, built from debug_text of the settings it returns.
    EXPECT_EQ(take_records(), (std::vector<OwnedRecord>{{Level::Info, kTarget, "Settings read: " + debug_text(c.expected)}}));
    EXPECT_EQ(store(), c.stored);  // reading changes nothing, a refused colour text stays
  }
  // One synchronize per read, so the store is refreshed before every read.
  EXPECT_EQ(fake_cocoa::journal().synchronizes, static_cast<int>(std::size(cases)));
  EXPECT_EQ(fake_cocoa::journal().modules_asked.front(), kModule);
}

TEST_F(PreferencesTest, SavesSetFieldsAndRemovesUnsetOnes) {
  using V = fake_cocoa::Value;
  // An invalid colour and an unrelated key are seeded: saving must overwrite the first and keep
  // the second.
  store() = {{"BackgroundColor", V(std::string("not a colour"))}, {"Other", V(true)}};
  const ClockSettings all{true, false, Rgb{255, 128, 0}};
  // Rgb{255, 128, 0} is expected to be written as "#ff8000", lower-case hex.
  save_settings(all);
  EXPECT_EQ(store(), (std::map<std::string, V>{
                         {"Seconds", V(true)}, {"Glass", V(false)}, {"BackgroundColor", V(std::string("#ff8000"))}, {"Other", V(true)}}));
  EXPECT_EQ(take_records(), (std::vector<OwnedRecord>{{Level::Info, kTarget, "Settings saved: " + debug_text(all)}}));
  EXPECT_EQ(fake_cocoa::journal().synchronizes, 1);
  // A read after the save returns the saved settings unchanged.
  EXPECT_EQ(read_settings(), all);

  // Saving all-unset settings removes the three keys instead of writing empty values, and keeps
  // "Other".
  save_settings(ClockSettings{});
  EXPECT_EQ(store(), (std::map<std::string, V>{{"Other", V(true)}}));
  EXPECT_EQ(read_settings(), ClockSettings{});
}

TEST_F(PreferencesTest, ReleasesWhatItHolds) {
  // Counted after SetUp, so only objects made by this read and save are compared.
  const int before = fake_cocoa::journal().live_objects;
  store() = {{"BackgroundColor", fake_cocoa::Value(std::string("#010203"))}};
  (void)read_settings();
  save_settings(ClockSettings{true, true, Rgb{1, 2, 3}});
  // Draining comes before counting, so objects only waiting to be released are not taken as leaks.
  fake_cocoa::drain();
  EXPECT_EQ(fake_cocoa::journal().live_objects, before);
}

}  // namespace
