#pragma once
// A headless view: the drawing area of a clock when there is no window system. Whatever is
// presented on it (by a GPU surface or the CPU presenter) is copied into its pixel buffer, where
// tests and the host read it back.

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // Presents a frame that `fill` writes in place: it gets the frame's width * height * 4 bytes
  // (rows top to bottom, tightly packed). Once frames keep their size, nothing is allocated.
  void present_with(uint32_t width, uint32_t height, const std::function<void(std::span<uint8_t>)>& fill);

  Frame latest() const;           // the last frame presented (empty before the first)
  uint64_t frames_presented() const;

 private:
  std::mutex present_mutex_;  // one presenter at a time fills spare_
  std::vector<uint8_t> spare_;  // the buffer of the frame before the latest, filled next
  mutable std::mutex mutex_;
  uint32_t width_;
  uint32_t height_;
  Frame frame_;
  uint64_t presented_ = 0;
};

}  // namespace platform::window
