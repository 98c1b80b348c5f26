#pragma once
// The host's X11 window: full screen or of a given size, with its resize and close events and a
// read-back of what it shows.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/cocoa/cocoa.hpp"
#include "platform/window/headless.hpp"

namespace platform::host {

class X11Window {
 public:
  // Connects to the display DISPLAY names. Fails when there is none.
  static std::expected<std::unique_ptr<X11Window>, std::string> open(const char* title);
  ~X11Window();

  uint32_t screen_width() const;
  uint32_t screen_height() const;
  // Creates and maps the window (once).
  std::expected<void, std::string> show(uint32_t width, uint32_t height, bool full_screen);

  cocoa::X11Backing backing() const;

  struct Events {
    bool close = false;
    bool resized = false;
    uint32_t width = 0, height = 0;
  };
  Events poll();

  // What the window shows now.
  std::expected<window::Frame, std::string> grab() const;

 private:
  X11Window() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string title_;
};

}  // namespace platform::host
