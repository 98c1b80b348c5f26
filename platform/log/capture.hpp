#pragma once
// A logger for tests: it keeps every record it is given, in order, from any thread.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.hpp"

namespace platform::log {

struct OwnedRecord {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const OwnedRecord&) const = default;
};

class CapturingLogger final : public Logger {
 public:
  bool enabled(Level, std::string_view) const override { return true; }
  void log(const Record& record) override;

  std::vector<OwnedRecord> take();     // the records so far; the logger starts afresh
  std::vector<OwnedRecord> records() const;
  std::vector<std::string> messages(std::string_view target) const;
  void clear();

  // Called after each record is kept, outside the lock (a test clock charges time for logging
  // this way). An empty function removes the hook.
  void set_on_record(std::function<void()> hook);

 private:
  mutable std::mutex mutex_;
  std::vector<OwnedRecord> records_;
  std::function<void()> on_record_;
};

// The process-wide capturing logger: installed on first use, with the maximum level at Trace.
// Fails the process loudly when another logger was installed first.
CapturingLogger& capture();

}  // namespace platform::log
