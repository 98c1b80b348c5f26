#pragma once
// The logging facade: records with a level, a target and a message, delivered to one global
// logger. A record above the global maximum level is dropped before its message is formatted.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace platform::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// The global maximum level; Off admits nothing.
enum class LevelFilter { Off = 0, Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(const Record& record) = 0;
  virtual void flush() {}
};

// Installs the global logger for the rest of the process. A second install fails and keeps the
// first. Installing does not change the maximum level, which stays Off until it is set.
std::expected<void, std::string> set_logger(std::unique_ptr<Logger> logger);
Logger* logger();

void set_max_level(LevelFilter filter);
LevelFilter max_level();

// True when a record at this level would reach the logger.
inline bool enabled(Level level) {
  return static_cast<int>(level) <= static_cast<int>(max_level());
}

namespace detail {
void deliver(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);
}

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  detail::deliver(level, target, format, fmt::make_format_args(args...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace platform::log
