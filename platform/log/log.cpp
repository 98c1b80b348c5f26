#include "platform/log/log.hpp"

#include <atomic>

namespace platform::log {
namespace {

// The logger lives for the rest of the process once installed, so records may be delivered from
// any thread without further synchronisation.
std::atomic<Logger*> installed{nullptr};
std::atomic<int> max_filter{static_cast<int>(LevelFilter::Off)};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

std::expected<void, std::string> set_logger(std::unique_ptr<Logger> logger) {
  if (!logger) return std::unexpected(std::string("no logger given"));
  Logger* expected = nullptr;
  Logger* candidate = logger.get();
  if (!installed.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) {
    return std::unexpected(std::string("a logger is already installed"));
  }
  (void)logger.release();  // owned by the process from now on
  return {};
}

Logger* logger() { return installed.load(std::memory_order_acquire); }

void set_max_level(LevelFilter filter) {
  max_filter.store(static_cast<int>(filter), std::memory_order_relaxed);
}

LevelFilter max_level() {
  return static_cast<LevelFilter>(max_filter.load(std::memory_order_relaxed));
}

namespace detail {
void deliver(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) {
  Logger* sink = logger();
  if (sink == nullptr || !sink->enabled(level, target)) return;
  const std::string message = fmt::vformat(format, args);
  sink->log(Record{level, target, message});
}
}  // namespace detail

}  // namespace platform::log
