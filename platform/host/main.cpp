/*
 * Passes the arguments after the program name to the parser and runs the host. Help prints the
 * usage to stdout and exits 0; bad options print the reason and the usage to stderr and exit 2.
 */
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/host/host.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = platform::host::parse_options(args);
  if (!options) {
    if (!options.error().empty()) std::fprintf(stderr, "tessavane-host: %s\n\n", options.error().c_str());
    std::fputs(platform::host::usage().data(), options.error().empty() ? stdout : stderr);
    return options.error().empty() ? 0 : 2;
  }
  return platform::host::run(*options);
}
