#pragma once
// A private X server for tests that draw into real X11 windows: Xvfb on a display number it
// picks itself. The server ends with this object, and with its last client should a test die.

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace platform::window::testing {

class Xvfb {
 public:
  static bool available();
  // Starts a server with one screen of this size, 24 bits deep, and connects to it.
  static std::expected<std::unique_ptr<Xvfb>, std::string> start(unsigned width = 320, unsigned height = 240);

  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();

  Display* display() const { return display_; }

  // A mapped window of this size on the default screen, black, once the server has mapped it.
  unsigned long map_window(unsigned width, unsigned height) const;

 private:
  Xvfb(pid_t server, Display* display) : server_(server), display_(display) {}

  pid_t server_;
  Display* display_;
};

}  // namespace platform::window::testing
