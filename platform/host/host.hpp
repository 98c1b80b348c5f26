#pragma once
// The host program: loads the framework stand-ins and a screen-saver bundle, and runs the
// bundle's view as the system's screen-saver host would, or opens its configure sheet.

#include "platform/host/options.hpp"

namespace platform::host {

// Runs the host; gives the process exit code (0 on success).
int run(const Options& options);

}  // namespace platform::host
