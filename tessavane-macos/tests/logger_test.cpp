/*
 * Tests the saver's logging piece by piece: which level and target pass the filter, the text of a
 * line, how wall milliseconds become local time under a set TZ, FileLogger appending stamped lines
 * from the fake clock, how the file is created, and that writes that fail are tolerated. It also
 * tests the log path built from HOME, installing the global logger inside death-test children, and
 * lines that stay whole when two processes append. lines_of and Utc are the shared helpers: the
 * first splits a file and checks that it ends with a newline, the second pins the zone.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "logger.hpp"
#include "temp_dir.hpp"
#include "tessavane-core/tests/fake_time.hpp"

namespace {

using platform::log::Level;
using platform::log::Record;
using tessavane_core::time::LocalDateTime;
using tessavane_saver::logger::FileLogger;
using tessavane_saver::logger::format_line;
using tessavane_saver::logger::passes_filter;
using tessavane_saver_test::read_file;
using tessavane_saver_test::ScopedEnv;
using tessavane_saver_test::TempDir;

constexpr int64_t kExampleMs = 1740837909042;  // 2025-03-01 14:05:09.042 UTC

// Splits on '\n' and drops the terminators. For "a\nb" it returns {"a"} and records a failure,
// because "b" has no newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the file ends inside a line";
  return lines;
}

// Runs the test's time-zone-dependent part in UTC.
class Utc {
 public:
  // tzset must follow the TZ change, or local-time conversion keeps the zone it loaded earlier.
  Utc() : env_("TZ", "UTC") { ::tzset(); }
  ~Utc() { ::tzset(); }

 private:
  ScopedEnv env_;
};

TEST(LogFilter, PassesByLevelAndProductWord) {
  struct Case {
    Level level;
    const char* target;
    bool passes;
  };
  // The cases pin down the rule. Warn and Error pass for any target, even an empty one. Info
  // passes only for targets beginning with the lowercase "tessavane", so "tessavan" and
  // "Tessavane_core" fail. Debug and Trace never pass.
  const Case cases[] = {
      {Level::Info, "tessavane_core::view", true},
      {Level::Info, "tessavane_saver::saver", true},
      {Level::Info, "tessavane", true},
      {Level::Info, "tessavan", false},
      {Level::Warn, "tessavan", true},
      {Level::Error, "tessavan", true},
      {Level::Info, "Tessavane_core::view", false},
      {Level::Warn, "Tessavane_core::view", true},
      {Level::Info, "platform::gpu", false},
      {Level::Warn, "platform::gpu", true},
      {Level::Error, "", true},
      {Level::Info, "", false},
      {Level::Debug, "tessavane_core::view", false},
      {Level::Trace, "tessavane_saver::saver", false},
      {Level::Debug, "platform::gpu", false},
  };
  for (const Case& c : cases) {
    // The level name and target in the message identify which case failed.
    EXPECT_EQ(passes_filter(c.level, c.target), c.passes) << platform::log::level_name(c.level) << " " << c.target;
  }
}

TEST(LogLine, ReadsTimePidLevelTargetMessage) {
  const LocalDateTime t{2025, 3, 1, 14, 5, 9, 42};
  // A line is the bracketed date and time with three-digit milliseconds, "pid", the process id,
  // the upper-case level, the target, ": ", the message and a newline.
  EXPECT_EQ(format_line(t, 612, Level::Info, "tessavane_saver::saver", "Screensaver stopped"),
            "[2025-03-01 14:05:09.042] pid 612 INFO tessavane_saver::saver: Screensaver stopped\n");
  // The year is zero-padded to four digits, and an empty message still gets ": " and the final
  // newline.
  EXPECT_EQ(format_line({987, 12, 31, 0, 0, 0, 999}, 1, Level::Warn, "x", ""), "[0987-12-31 00:00:00.999] pid 1 WARN x: \n");
  // The message is copied verbatim. "{}" is not a placeholder, and the embedded newline is not
  // escaped, so one record can span two lines of the file.
  EXPECT_EQ(format_line(t, 7, Level::Error, "t", "a {} b\nc"), "[2025-03-01 14:05:09.042] pid 7 ERROR t: a {} b\nc\n");
}

TEST(LogLine, LocalTimeTruncatesMillisecondsAndFollowsTheZone) {
  Utc utc;
  EXPECT_EQ(tessavane_core::time::local_date_time_at(kExampleMs), (LocalDateTime{2025, 3, 1, 14, 5, 9, 42}));
  // One millisecond before the epoch rounds down to the previous second's .999, not toward zero.
  EXPECT_EQ(tessavane_core::time::local_date_time_at(-1), (LocalDateTime{1969, 12, 31, 23, 59, 59, 999}));
  {
    // In a POSIX TZ string a negative offset means east, so 14:05 becomes 16:05.
    ScopedEnv zone("TZ", "XYZ-2");  // two hours east of UTC
    ::tzset();
    EXPECT_EQ(tessavane_core::time::local_date_time_at(kExampleMs), (LocalDateTime{2025, 3, 1, 16, 5, 9, 42}));
  }
  ::tzset();
}

TEST(FileLogger, AppendsFilteredLinesWithTheTimeOfTheSeam) {
  Utc utc;
  tessavane_test::FakeTime clock;
  // The logger stamps lines from the clock that FakeTime controls, so the expected times can be
  // written out exactly.
  clock.set_wall_ms(kExampleMs);
  TempDir dir;
  const auto path = dir.path() / "log.txt";
  {
    // The earlier line must survive, which shows that open appends rather than truncates.
    std::ofstream(path) << "an earlier line\n";
  }
  auto logger = FileLogger::open(path.string());
  ASSERT_TRUE(logger);
  logger->log(Record{Level::Info, "tessavane_saver::saver", "Screensaver stopped"});
  // Dropped because of its target at Info. The next record is dropped because Debug never passes.
  logger->log(Record{Level::Info, "wgpu_core::device", "dropped"});
  logger->log(Record{Level::Debug, "tessavane_saver::saver", "dropped"});
  clock.advance(std::chrono::microseconds(1900));  // 43.9 ms after the second: written as .043
  logger->log(Record{Level::Warn, "wgpu_core::device", "kept"});
  logger->flush();

  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(read_file(path), "an earlier line\n"
                             "[2025-03-01 14:05:09.042] pid " + pid + " INFO tessavane_saver::saver: Screensaver stopped\n"
                             "[2025-03-01 14:05:09.043] pid " + pid + " WARN wgpu_core::device: kept\n");
  // enabled applies the same rule that passes_filter is tested against above.
  EXPECT_TRUE(logger->enabled(Level::Info, "tessavane_core::view"));
  EXPECT_FALSE(logger->enabled(Level::Info, "wgpu_core::device"));
}

TEST(FileLogger, CreatesTheFileWithOpenPermissionsButNotTheFolder) {
  TempDir dir;
  // The mask is fixed around open so the expected 0644 does not depend on the runner's umask. It
  // is restored straight afterwards.
  const mode_t old_mask = ::umask(0022);
  auto logger = FileLogger::open((dir.path() / "new.log").string());
  ::umask(old_mask);
  ASSERT_TRUE(logger);
  EXPECT_EQ(std::filesystem::status(dir.path() / "new.log").permissions(),
            std::filesystem::perms(0644));

  // Open fails when the parent folder is missing, and it does not create that folder.
  EXPECT_FALSE(FileLogger::open((dir.path() / "Library/Logs/Tessavane-saver.log").string()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Library"));
}

TEST(FileLogger, AWriteErrorLosesThatLineOnly) {
  auto logger = FileLogger::open("/dev/full");  // every write fails with "no space left"
  ASSERT_TRUE(logger);
  // The test passes if logging and flushing to a device that fails every write neither throws nor
  // aborts.
  logger->log(Record{Level::Error, "tessavane_saver::saver", "lost"});
  logger->log(Record{Level::Error, "tessavane_saver::saver", "lost too"});
  logger->flush();
}

TEST(LogFilePath, FollowsHomeAsItIs) {
  {
    ScopedEnv home("HOME", "/Users/ann");
    // The path is HOME joined to "/Library/Logs/Tessavane-saver.log" as plain text, so a trailing
    // slash in HOME yields "//".
    EXPECT_EQ(tessavane_saver::logger::log_file_path(), "/Users/ann/Library/Logs/Tessavane-saver.log");
  }
  {
    ScopedEnv home("HOME", "/Users/ann/");
    EXPECT_EQ(tessavane_saver::logger::log_file_path(), "/Users/ann//Library/Logs/Tessavane-saver.log");
  }
  {
    // When HOME is unset there is no path.
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(tessavane_saver::logger::log_file_path(), std::nullopt);
  }
  {
    ScopedEnv home("HOME", "/Users/\xff\xfe");
    EXPECT_EQ(tessavane_saver::logger::log_file_path(), std::nullopt);
  }
}

// Installing the global logger is once per process: each case runs in a child process.
using InstallDeathTest = ::testing::Test;

TEST(InstallDeathTest, InstalledLoggerWritesRecordsFromThenOn) {
  TempDir home;
  std::filesystem::create_directories(home.path() / "Library/Logs");
  // EXPECT_EXIT runs the block in a child process. The info line before init_file_logger goes
  // nowhere. Exit code 2 reports a maximum level other than Info. Of the records after init, only
  // our Info and the foreign Warn may reach the file.
  EXPECT_EXIT(
      {
        ::setenv("HOME", home.path().c_str(), 1);
        platform::log::info("tessavane_saver::preferences", "Settings read: {}", "before");
        tessavane_saver::logger::init_file_logger();
        if (platform::log::max_level() != platform::log::LevelFilter::Info) std::_Exit(2);
        platform::log::info("tessavane_saver::saver", "Screensaver stopped");
        platform::log::debug("tessavane_saver::saver", "never");
        platform::log::info("wgpu_hal::vulkan", "not ours");
        platform::log::warn("wgpu_hal::vulkan", "a warning");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const auto lines = lines_of(read_file(home.path() / "Library/Logs/Tessavane-saver.log"));
  ASSERT_EQ(lines.size(), 2u);
  // Only the shape of the stamp is checked, because the time and pid are real.
  const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] pid \d+ )");
  EXPECT_TRUE(std::regex_search(lines[0], stamp)) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" INFO tessavane_saver::saver: Screensaver stopped")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" WARN wgpu_hal::vulkan: a warning")) << lines[1];
}

TEST(InstallDeathTest, NoLoggerWithoutHomeOrFolder) {
  TempDir home;
  // Covers both a missing HOME and a HOME without Library/Logs. Either way no logger is installed,
  // the level stays Off, and a later error call must still return normally.
  for (bool set_home : {false, true}) {
    EXPECT_EXIT(
        {
          if (set_home) {
            ::setenv("HOME", home.path().c_str(), 1);
          } else {
            ::unsetenv("HOME");
          }
          tessavane_saver::logger::init_file_logger();
          const bool none = platform::log::logger() == nullptr &&
                            platform::log::max_level() == platform::log::LevelFilter::Off;
          platform::log::error("tessavane_saver::saver", "nowhere to go");
          std::exit(none ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // Installing the logger never creates the folder.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Library"));
}

// Two processes append to one file: every line stays whole.
TEST(FileLogger, LinesOfTwoProcessesNeverMix) {
  TempDir dir;
  const auto path = (dir.path() / "shared.log").string();
  constexpr int kLines = 400;
  const std::string long_text(6000, 'x');  // more than a page: one line would be several small writes
  std::vector<pid_t> children;
  for (char tag : {'A', 'B'}) {
    // Each child opens its own logger on the shared file and exits with _Exit, which skips the
    // atexit handlers and stdio buffers inherited from the test runner.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto logger = FileLogger::open(path);
      if (!logger) std::_Exit(3);
      for (int i = 0; i < kLines; ++i) {
        const std::string message = std::string(1, tag) + long_text + tag;
        logger->log(Record{Level::Info, "tessavane_saver::saver", message});
      }
      std::_Exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The backreference \1 requires the closing tag to equal the opening one, so a line spliced from
  // both processes fails to match.
  const std::regex whole(R"(\[[^\]]+\] pid \d+ INFO tessavane_saver::saver: (A|B)x{6000}\1)");
  const auto lines = lines_of(read_file(path));
  // Two children with 400 lines each give 800 lines.
  ASSERT_EQ(lines.size(), 2u * kLines);
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
}

}  // namespace
