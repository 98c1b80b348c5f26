#pragma once
// A headless view: the drawing area of a clock when there is no window system. Whatever is
// presented on it (by a GPU surface or the CPU presenter) is copied into its pixel buffer, where
// tests and the host read it back.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace platform::window {

// One presented frame: RGBA, 8 bits a channel, rows top to bottom, tightly packed.
struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;

  // The pixel at (x, y) as 0xRRGGBBAA.
  uint32_t pixel(uint32_t x, uint32_t y) const;
};

class HeadlessView {
 public:
  HeadlessView(uint32_t width, uint32_t height);

  uint32_t width() const;
  uint32_t height() const;
  void set_size(uint32_t width, uint32_t height);

  // Copies a frame in. `stride` is the byte distance between rows of `rgba`.
  void present(uint32_t width, uint32_t height, std::span<const uint8_t> rgba, std::size_t stride);

  Frame latest() const;           // the last frame presented (empty before the first)
  uint64_t frames_presented() const;

 private:
  mutable std::mutex mutex_;
  uint32_t width_;
  uint32_t height_;
  Frame frame_;
  uint64_t presented_ = 0;
};

}  // namespace platform::window
