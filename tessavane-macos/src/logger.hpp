#pragma once
// The plug-in's log file: one FileLogger per host process, appending whole lines to
// $HOME/Library/Logs/Tessavane-saver.log.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"
#include "time_source.hpp"

namespace tessavane_saver::logger {

inline constexpr std::string_view kLogFileSuffix = "/Library/Logs/Tessavane-saver.log";

// Error and Warn pass whatever the target; Info only for targets that begin with "tessavane";
// Debug and Trace never.
bool passes_filter(platform::log::Level level, std::string_view target);

// "[2025-03-01 14:05:09.042] pid 612 INFO tessavane_saver::saver: Screensaver stopped\n"
std::string format_line(const tessavane_core::time::LocalDateTime& time, long pid, platform::log::Level level,
                        std::string_view target, std::string_view message);

// Writes all of `bytes` to `fd`, retrying interrupted and short writes. False on the first error.
bool write_all(int fd, std::string_view bytes);

class FileLogger final : public platform::log::Logger {
 public:
  // Opens (creating it when absent) the file for appending; the folder is not created.
  // None when the file cannot be opened.
  static std::unique_ptr<FileLogger> open(const std::string& path);

  ~FileLogger() override;
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  bool enabled(platform::log::Level level, std::string_view target) const override;
  // Formats the whole line, then appends it with one write, so that lines of several threads or
  // processes sharing the file never mix. Write errors are dropped.
  void log(const platform::log::Record& record) override;
  void flush() override;

 private:
  explicit FileLogger(int fd) : fd_(fd) {}

  std::mutex mutex_;
  bool broken_ = false;  // set when writing a line failed with an internal error; drops every later record
  int fd_;
};

// The log file's path for this HOME, or none when HOME is unset or not valid UTF-8.
std::optional<std::string> log_file_path();

// Installs the file logger as the process's global logger, with the maximum level at Info. Does
// nothing, silently, when HOME is unset or the file cannot be opened. Callers run it at most once.
void init_file_logger();

}  // namespace tessavane_saver::logger
