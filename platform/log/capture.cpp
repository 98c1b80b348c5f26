/*
 * Implements the capturing logger as a mutex-guarded vector of owned copies of each record, with
 * an optional hook. capture() installs one instance for the whole process on first use.
 */
#include "platform/log/capture.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform::log {

void CapturingLogger::log(const Record& record) {
  // The hook is copied under the lock and run after the lock is released, so a hook that logs or
  // calls take does not block on mutex_.
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    records_.push_back({record.level, std::string(record.target), std::string(record.message)});
    hook = on_record_;
  }
  if (hook) hook();
}

void CapturingLogger::set_on_record(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_record_ = std::move(hook);
}

std::vector<OwnedRecord> CapturingLogger::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(records_, {});
}

std::vector<OwnedRecord> CapturingLogger::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CapturingLogger::messages(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (r.target == target) out.push_back(r.message);
  }
  return out;
}

void CapturingLogger::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

CapturingLogger& capture() {
  // The static initialiser runs once, even with concurrent callers. set_logger takes ownership, so
  // raw stays valid for the rest of the process.
  static CapturingLogger* const instance = [] {
    auto owned = std::make_unique<CapturingLogger>();
    CapturingLogger* raw = owned.get();
    if (!set_logger(std::move(owned))) {
      std::fputs("capture(): another logger is installed\n", stderr);
      std::abort();
    }
    set_max_level(LevelFilter::Trace);
    return raw;
  }();
  return *instance;
}

}  // namespace platform::log
