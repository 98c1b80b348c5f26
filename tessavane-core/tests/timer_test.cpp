/*
 * Tests format_duration's text, the saturating float-to-u32 conversions and PhaseTimer, which logs
 * each named step as an Info record on the timing target. The PhaseTimer tests run under the fake
 * clock, so durations are exact. Each step is timed from the end of the previous step, the total
 * from construction, and the time spent writing a record is left out of the next step. The fixture
 * clears captured records and sets the filter to Trace before each test and back to Trace after
 * it, since one test lowers it.
 */
#include <gtest/gtest.h>

#include "fake_time.hpp"
#include "numeric.hpp"
#include "platform/log/capture.hpp"
#include "timer.hpp"

namespace {

using namespace std::chrono_literals;
using platform::log::Level;
using platform::log::OwnedRecord;
using tessavane_core::format_duration;
using tessavane_core::PhaseTimer;
using tessavane_core::saturating_u32;

// The text uses the largest unit not above the duration, with the remainder as a decimal fraction
// without trailing zeros. For example, 16250us is 16 ms plus 250 us, giving "16.25ms". Seconds are
// never grouped into minutes (3723s). A negative duration prints as 0ns.
TEST(DurationText, LargestUnitWithTheRestAsAFraction) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {2s, "2s"},           {1500ms, "1.5s"},        {16250us, "16.25ms"},  {250us, "250µs"},
      {850ns, "850ns"},     {0ns, "0ns"},            {1ns, "1ns"},          {999ns, "999ns"},
      {1us, "1µs"},         {1001ns, "1.001µs"},     {1ms, "1ms"},          {1000001ns, "1.000001ms"},
      {1s + 1ns, "1.000000001s"}, {90s, "90s"},      {-5ns, "0ns"},         {3723s + 10ms, "3723.01s"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(format_duration(duration), text) << duration.count();
}

// NaN, negatives and negative infinity give 0, finite values truncate toward zero, and 2^32 or
// above, including infinity, clamps to 4294967295. The rounded form rounds 2.5 up to 3 and still
// clamps -0.4 to 0.
TEST(SaturatingConversion, NanNegativeHugeAndTruncation) {
  EXPECT_EQ(saturating_u32(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(saturating_u32(-1.0f), 0u);
  EXPECT_EQ(saturating_u32(-0.0f), 0u);
  EXPECT_EQ(saturating_u32(-std::numeric_limits<float>::infinity()), 0u);
  EXPECT_EQ(saturating_u32(0.99f), 0u);
  EXPECT_EQ(saturating_u32(41.9f), 41u);
  EXPECT_EQ(saturating_u32(4294967040.0f), 4294967040u);  // the largest float below 2^32
  // 2^32 is the first float that no longer fits and saturates.
  EXPECT_EQ(saturating_u32(4294967296.0f), 4294967295u);
  EXPECT_EQ(saturating_u32(std::numeric_limits<float>::infinity()), 4294967295u);
  EXPECT_EQ(tessavane_core::saturating_u32_rounded(2.5f), 3u);
  EXPECT_EQ(tessavane_core::saturating_u32_rounded(-0.4f), 0u);
}

class PhaseTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::log::capture().clear();
    platform::log::set_max_level(platform::log::LevelFilter::Trace);
  }
  void TearDown() override { platform::log::set_max_level(platform::log::LevelFilter::Trace); }
  tessavane_test::FakeTime clock_;
};

// Trace: 1500ms for swf parse, 16250us for gpu init, 850ns for player build. The total is 1.5 s +
// 16.25 ms + 850 ns = 1.51625085 s.
TEST_F(PhaseTimerTest, StepsAreTimedFromTheEndOfTheLastStepAndTheTotalFromTheStart) {
  PhaseTimer timer("Startup");
  clock_.advance(1500ms);
  timer.phase("swf parse");
  clock_.advance(16250us);
  timer.phase("gpu init");
  clock_.advance(850ns);
  timer.phase("player build");
  timer.total();
  // Both total records carry the same figure, so total() neither resets the start nor moves the
  // last step.
  timer.total();  // the total leaves the timer unchanged
  const std::string target = "tessavane_core::timing";
  EXPECT_EQ(platform::log::capture().take(), (std::vector<OwnedRecord>{
                                                 {Level::Info, target, "Startup: swf parse took 1.5s"},
                                                 {Level::Info, target, "Startup: gpu init took 16.25ms"},
                                                 {Level::Info, target, "Startup: player build took 850ns"},
                                                 {Level::Info, target, "Startup: total 1.51625085s"},
                                                 {Level::Info, target, "Startup: total 1.51625085s"},
                                             }));
}

TEST_F(PhaseTimerTest, TheNextStepsTimeExcludesTheLoggingOfThisOne) {
  // Trace: step one ends at 2 ms and its record costs 1 ms, reaching 3. Step two measures from 3
  // to 6, so it reads 3ms, and its record ends at 7. The steps exclude logging time, but the 7ms
  // total includes it.
  clock_.charge_for_logging(1ms);  // every record costs a millisecond
  PhaseTimer timer("Resize");
  clock_.advance(2ms);
  timer.phase("background preview");
  clock_.advance(3ms);
  timer.phase("element renderers");
  timer.total();
  EXPECT_EQ(platform::log::capture().messages("tessavane_core::timing"),
            (std::vector<std::string>{"Resize: background preview took 2ms", "Resize: element renderers took 3ms",
                                      "Resize: total 7ms"}));
}

// Under Warn nothing is written, yet phase still moves last() to now. The step after raising the
// filter therefore reads only 250us, not 2s plus 250us.
TEST_F(PhaseTimerTest, BelowInfoNothingIsLoggedButTheStepStillMoves) {
  PhaseTimer timer("Resize");
  platform::log::set_max_level(platform::log::LevelFilter::Warn);
  clock_.advance(2s);
  timer.phase("background preview");
  EXPECT_EQ(timer.last(), clock_.now());
  timer.total();
  EXPECT_TRUE(platform::log::capture().take().empty());

  platform::log::set_max_level(platform::log::LevelFilter::Info);
  clock_.advance(250us);
  timer.phase("element renderers");
  EXPECT_EQ(platform::log::capture().take().at(0).message, "Resize: element renderers took 250µs");
}

}  // namespace
