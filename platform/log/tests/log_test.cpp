/*
 * Tests the logging facade within one process. The first test checks the state before any logger
 * exists and that a second install fails. Later tests share the installed capturing logger,
 * clearing it first and reading records back with take. Loud's formatter counts its calls, so a
 * test can tell whether a dropped record was formatted.
 */
#include <gtest/gtest.h>

#include "platform/log/capture.hpp"
#include "platform/log/log.hpp"

namespace {

using platform::log::Level;
using platform::log::LevelFilter;
using platform::log::OwnedRecord;

// Counts how often it is formatted, so a test can see whether a message was built at all.
struct Loud {
  // Points at a counter in the test, which the formatter raises each time the value is formatted.
  int* formatted;
};

}  // namespace

template <>
struct fmt::formatter<Loud> : fmt::formatter<std::string_view> {
  // Raises the counter and writes the fixed text "loud".
  auto format(const Loud& loud, fmt::format_context& ctx) const {
    ++*loud.formatted;
    return fmt::formatter<std::string_view>::format("loud", ctx);
  }
};

namespace {

// A second logger used to try a second install. Its log throws every record away.
class NullLogger final : public platform::log::Logger {
 public:
  bool enabled(Level, std::string_view) const override { return true; }
  void log(const platform::log::Record&) override {}
};

// This suite runs in its own process, so the order below is the process's whole history.
TEST(Log, OffUntilALoggerIsInstalledThenOneLoggerForGood) {
  EXPECT_EQ(platform::log::max_level(), LevelFilter::Off);
  EXPECT_EQ(platform::log::logger(), nullptr);
  int formatted = 0;
  // The maximum level is still Off, so the record is dropped before formatting and the count stays
  // 0.
  platform::log::error("t", "{}", Loud{&formatted});
  EXPECT_EQ(formatted, 0);

  // The first call to capture() installs the logger and raises the maximum level to Trace.
  auto& capture = platform::log::capture();
  EXPECT_EQ(platform::log::logger(), &capture);
  auto second = platform::log::set_logger(std::make_unique<NullLogger>());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "a logger is already installed");
  EXPECT_EQ(platform::log::logger(), &capture);
}

TEST(Log, RecordsCarryLevelTargetAndFormattedMessage) {
  auto& capture = platform::log::capture();
  capture.clear();
  platform::log::info("tessavane_core::view", "Clock started in a view of {}x{} pixels", 1280, 800);
  platform::log::warn("other", "w");
  EXPECT_EQ(capture.take(), (std::vector<OwnedRecord>{
                                {Level::Info, "tessavane_core::view", "Clock started in a view of 1280x800 pixels"},
                                {Level::Warn, "other", "w"},
                            }));
}

TEST(Log, RecordAboveTheMaximumIsDroppedBeforeFormatting) {
  auto& capture = platform::log::capture();
  capture.clear();
  platform::log::set_max_level(LevelFilter::Info);
  int formatted = 0;
  // With the filter at Info, debug and trace records fail enabled, so Loud is never formatted.
  platform::log::debug("t", "{}", Loud{&formatted});
  platform::log::trace("t", "{}", Loud{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(capture.take().empty());

  platform::log::info("t", "{}", Loud{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(capture.take().size(), 1u);

  platform::log::set_max_level(LevelFilter::Off);
  // Off admits nothing, not even Error, so the count stays at 1.
  platform::log::error("t", "{}", Loud{&formatted});
  EXPECT_EQ(formatted, 1);
  // Puts back the Trace level that capture() set.
  platform::log::set_max_level(LevelFilter::Trace);
}

TEST(Log, LevelNames) {
  EXPECT_EQ(platform::log::level_name(Level::Error), "ERROR");
  EXPECT_EQ(platform::log::level_name(Level::Warn), "WARN");
  EXPECT_EQ(platform::log::level_name(Level::Info), "INFO");
  EXPECT_EQ(platform::log::level_name(Level::Debug), "DEBUG");
  EXPECT_EQ(platform::log::level_name(Level::Trace), "TRACE");
}

}  // namespace
