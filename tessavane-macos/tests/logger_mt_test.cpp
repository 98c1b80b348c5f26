/*
 * Checks that one FileLogger shared by two threads keeps each record on a single whole line and
 * keeps each thread's records in the order it logged them. Each thread logs 2000 long messages
 * marked with its tag. The file is then split on newlines, and each message is compared with the
 * next expected index for its tag.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "logger.hpp"
#include "temp_dir.hpp"

namespace {

using platform::log::Level;
using platform::log::Record;

// Two threads log at once through one logger: every line is whole and each thread's lines keep
// their order.
TEST(FileLoggerThreads, TwoThreadsWriteWholeLines) {
  tessavane_saver_test::TempDir dir;
  const auto path = dir.path() / "threads.log";
  auto logger = tessavane_saver::logger::FileLogger::open(path.string());
  ASSERT_TRUE(logger);
  // Each message is the tag, the index, then 300 copies of the tag, for example "A17AAA…". A line
  // that interleaved with the other thread's line could not match.
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (char tag : {'A', 'B'}) {
    // The lambda captures the logger by reference, so both joins must finish before the logger
    // leaves scope.
    threads.emplace_back([&logger, tag] {
      for (int i = 0; i < kLines; ++i) {
        logger->log(Record{Level::Info, "tessavane_core::view", std::string(1, tag) + std::to_string(i) + std::string(300, tag)});
      }
    });
  }
  for (auto& t : threads) t.join();

  const std::string text = tessavane_saver_test::read_file(path);
  // next[0] counts the A lines and next[1] counts the B lines, selected by tag - 'A'.
  int next[2] = {0, 0};
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    // The first ": " is the separator after the target, because "tessavane_core::view" contains
    // "::" but never ": ".
    const std::size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    const std::string message = line.substr(colon + 2);
    const char tag = message[0];
    ASSERT_TRUE(tag == 'A' || tag == 'B') << line;
    const int index = tag - 'A';
    const std::string expected = std::string(1, tag) + std::to_string(next[index]) + std::string(300, tag);
    ASSERT_EQ(message, expected);
    ++next[index];
  }
  // Reaching the end exactly means the file ends with a newline, so no partial last line remains.
  EXPECT_EQ(start, text.size());
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

}  // namespace
