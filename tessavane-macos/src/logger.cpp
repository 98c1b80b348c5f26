/*
 * Writes the plug-in's log records as whole lines to a file under HOME. init_file_logger finds the
 * path, opens the file for appending and installs a FileLogger as the global logger at Info. Each
 * record must pass passes_filter, then is formatted with the local time and pid under the logger's
 * mutex and handed to write_all. An exception while formatting marks the logger broken, and it
 * drops every later record.
 */
#include "logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "text.hpp"

namespace tessavane_saver::logger {
namespace {

// Info records pass only for targets that begin with this word.
constexpr std::string_view kProductWord = "tessavane";

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = tessavane_core::text::decode_utf8(text);
    // Only a replacement character of length 1 counts as a bad byte, so a U+FFFD written out in
    // its three bytes still passes.
    if (decoded.code == U'\uFFFD' && decoded.length == 1) return false;
    text.remove_prefix(decoded.length);
  }
  return true;
}

}  // namespace

bool passes_filter(platform::log::Level level, std::string_view target) {
  using platform::log::Level;
  switch (level) {
    case Level::Error:
    case Level::Warn: return true;
    case Level::Info: return target.starts_with(kProductWord);
    case Level::Debug:
    case Level::Trace: return false;
  }
  // Reached only by a level value outside the enumerators.
  return false;
}

std::string format_line(const tessavane_core::time::LocalDateTime& t, long pid, platform::log::Level level,
                        std::string_view target, std::string_view message) {
  return fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}] pid {} {} {}: {}\n", t.year, t.month, t.day, t.hour,
                     t.minute, t.second, t.millisecond, pid, platform::log::level_name(level), target, message);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write returns fewer bytes than asked; the loop goes on from where it stopped.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;  // no progress: give the rest up rather than spin
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::unique_ptr<FileLogger> FileLogger::open(const std::string& path) {
  int fd;
  do {
    // O_APPEND puts every write at the end of the file, O_CLOEXEC keeps the descriptor out of
    // programs this process executes, and 0666 is narrowed by the umask.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  // On failure no logger exists, so there is no descriptor to close.
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileLogger>(new FileLogger(fd));
}

FileLogger::~FileLogger() { ::close(fd_); }

bool FileLogger::enabled(platform::log::Level level, std::string_view target) const {
  return passes_filter(level, target);
}

void FileLogger::log(const platform::log::Record& record) {
  if (!passes_filter(record.level, record.target)) return;
  std::lock_guard lock(mutex_);
  // Once broken, records are dropped before any formatting.
  if (broken_) return;
  try {
    // Time and formatting under the lock, so that the file's lines keep the order of their times.
    const std::string line = format_line(tessavane_core::time::local_date_time(), static_cast<long>(::getpid()),
                                         record.level, record.target, record.message);
    (void)write_all(fd_, line);  // a failed write loses this line only
  } catch (...) {
    // An exception from reading the time or formatting sets broken_, so every later record is
    // dropped.
    broken_ = true;
  }
}

void FileLogger::flush() {
  // Lines are written unbuffered; taking the lock waits for a line being written.
  std::lock_guard lock(mutex_);
}

std::optional<std::string> log_file_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !valid_utf8(home)) return std::nullopt;
  // For example, a HOME of /Users/x gives /Users/x/Library/Logs/Tessavane-saver.log.
  return std::string(home) + std::string(kLogFileSuffix);
}

void init_file_logger() {
  const auto path = log_file_path();
  if (!path) return;
  auto file_logger = FileLogger::open(*path);
  if (!file_logger) return;
  // The maximum level is set to Info only when the logger was installed.
  if (platform::log::set_logger(std::move(file_logger))) {
    platform::log::set_max_level(platform::log::LevelFilter::Info);
  }
}

}  // namespace tessavane_saver::logger
