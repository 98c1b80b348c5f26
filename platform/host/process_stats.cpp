/*
 * Reads VmRSS and Threads from /proc/self/status word by word and skips the rest of each line. A
 * missing field or an unreadable file leaves zero.
 */
#include "platform/host/process_stats.hpp"

#include <fstream>
#include <string>

namespace platform::host {

ProcessStats process_stats() {
  ProcessStats stats;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> stats.resident_kb;
    } else if (key == "Threads:") {
      status >> stats.threads;
    }
    status.ignore(4096, '\n');
  }
  return stats;
}

}  // namespace platform::host
