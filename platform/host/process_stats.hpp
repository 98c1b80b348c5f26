#pragma once
// Resident memory and thread count of this process, from /proc.

#include <cstdint>

namespace platform::host {

struct ProcessStats {
  uint64_t resident_kb = 0;
  uint64_t threads = 0;
};

ProcessStats process_stats();

}  // namespace platform::host
