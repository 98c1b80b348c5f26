/*
 * Runs a private Xvfb for tests. `posix_spawn` starts it with `-displayfd`, so the server picks a
 * free display number itself and writes it down a pipe. `start` reads that number and opens an
 * Xlib connection to it. If spawning succeeds but nothing after it does, the server is killed and
 * reaped before `start` returns an error. The destructor closes the connection first and then
 * stops the server. `map_window` blocks until the server reports that the window is mapped.
 */
#include "platform/window/testing/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <X11/Xlib.h>

extern char** environ;

namespace platform::window::testing {
namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// `waitpid` reaps the server so it does not stay behind as a zombie.
void stop(pid_t server) {
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

}  // namespace

bool Xvfb::available() { return std::filesystem::exists(kXvfb); }

std::expected<std::unique_ptr<Xvfb>, std::string> Xvfb::start(unsigned width, unsigned height) {
  int fds[2];
  // The test reads `fds[0]`; `fds[1]` is passed to the server by number, and the spawned process
  // inherits it.
  if (pipe(fds) != 0) return std::unexpected(std::string("no pipe for Xvfb"));
  const std::string fd = std::to_string(fds[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -displayfd: the server picks a free display number and writes it to the pipe.
  // -terminate: it ends with its last client, even when the test dies.
  const char* argv[] = {kXvfb,       "-displayfd", fd.c_str(),   "-screen", "0", screen.c_str(),
                        "-nolisten", "tcp",        "-terminate", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child drops the read end, so only the parent reads the display number.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // The server keeps none of the test's output pipes open.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t server = 0;
  const int spawned = posix_spawn(&server, kXvfb, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, `read` sees end of file if the server exits without
  // writing.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return std::unexpected(std::string("Xvfb could not be started"));
  }

  std::string number;
  // Each byte waits up to 10000 ms. The loop stops on timeout, on error, at end of file or at a
  // newline; for example, "1\n" gives `number` "1" and display ":1".
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // An empty `number` means no display number arrived, so no connection is tried.
  Display* display = number.empty() ? nullptr : XOpenDisplay((":" + number).c_str());
  if (display == nullptr) {
    stop(server);
    return std::unexpected(std::string("Xvfb did not start"));
  }
  return std::unique_ptr<Xvfb>(new Xvfb(server, display));
}

Xvfb::~Xvfb() {
  XCloseDisplay(display_);
  stop(server_);
}

unsigned long Xvfb::map_window(unsigned width, unsigned height) const {
  const int screen = DefaultScreen(display_);
  const Window w = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0, 0,
                                       BlackPixel(display_, screen));
  // Without `StructureNotifyMask`, the MapNotify event would never be delivered to this client.
  XSelectInput(display_, w, StructureNotifyMask);
  XMapWindow(display_, w);
  XEvent event;
  // Any event that comes before MapNotify is read and dropped.
  do XNextEvent(display_, &event);
  while (event.type != MapNotify);
  return w;
}

}  // namespace platform::window::testing
