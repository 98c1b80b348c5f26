#pragma once
// The CPU framebuffer presenter: shows buffers of 0x00RRGGBB pixels (red in bits 16-23, green in
// 8-15, blue in 0-7, rows from the top) on a native view. An X11 window gets them through
// XPutImage; a headless view gets them copied into its pixel buffer.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/window/window.hpp"

namespace platform::present {

// The connection to the window system, from a display handle.
class Context {
 public:
  static std::expected<Context, std::string> create(const window::DisplayHandle& display);
  const window::DisplayHandle& display() const { return display_; }

 private:
  explicit Context(window::DisplayHandle display) : display_(std::move(display)) {}
  window::DisplayHandle display_;
};

// A drawing surface on one native view. Its buffer size starts at 1 x 1.
class Surface {
 public:
  static std::expected<Surface, std::string> create(const Context& context, const window::WindowHandle& window);

  Surface(Surface&&) noexcept;
  Surface& operator=(Surface&&) noexcept;
  ~Surface();

  // Sets the size of the buffers that `present` takes. A side of 0 is refused.
  std::expected<void, std::string> resize(uint32_t width, uint32_t height);
  uint32_t width() const;
  uint32_t height() const;

  // Shows one buffer of exactly width x height pixels.
  std::expected<void, std::string> present(std::span<const uint32_t> pixels);

  class Backend;

 private:
  explicit Surface(std::unique_ptr<Backend> backend);
  std::unique_ptr<Backend> backend_;
  uint32_t width_ = 1;
  uint32_t height_ = 1;
};

}  // namespace platform::present
