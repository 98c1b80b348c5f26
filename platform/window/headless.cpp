/*
 * Keeps the last presented frame behind two locks. `present_mutex_` lets one presenter at a time
 * fill `spare_` with no lock held against readers. `mutex_` is held only for the swap and for
 * reads, so `latest` and `frames_presented` never wait on a fill. `present` is `present_with` with
 * a copy as its fill. The size set by `set_size` is separate from the size of the latest frame.
 */
#include "platform/window/headless.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace platform::window {

uint32_t Frame::pixel(uint32_t x, uint32_t y) const {
  assert(x < width && y < height);
  // For width 2, pixel (1, 1) starts at byte (1 * 2 + 1) * 4 = 12.
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  // Bytes R, G, B and A are shifted into place from high to low, so the value is 0xRRGGBBAA on any
  // byte order.
  return (uint32_t{rgba[at]} << 24) | (uint32_t{rgba[at + 1]} << 16) | (uint32_t{rgba[at + 2]} << 8) |
         uint32_t{rgba[at + 3]};
}

HeadlessView::HeadlessView(uint32_t width, uint32_t height) : width_(width), height_(height) {}

uint32_t HeadlessView::width() const {
  std::lock_guard lock(mutex_);
  return width_;
}

uint32_t HeadlessView::height() const {
  std::lock_guard lock(mutex_);
  return height_;
}

void HeadlessView::set_size(uint32_t width, uint32_t height) {
  std::lock_guard lock(mutex_);
  width_ = width;
  height_ = height;
}

void HeadlessView::present(uint32_t width, uint32_t height, std::span<const uint8_t> rgba, std::size_t stride) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  assert(stride >= row);
  // The last row needs only `row` bytes, not a full stride: for height 2, stride 12 and row 8, 20
  // bytes are enough.
  assert(height == 0 || rgba.size() >= stride * (height - 1) + row);
  present_with(width, height, [&](std::span<uint8_t> pixels) {
    if (stride == row) {
      // A tightly packed source needs one copy. An empty frame skips `memcpy`, whose pointers may
      // be null then.
      if (!pixels.empty()) std::memcpy(pixels.data(), rgba.data(), pixels.size());
      return;
    }
    for (uint32_t y = 0; y < height; ++y) std::memcpy(pixels.data() + y * row, rgba.data() + y * stride, row);
  });
}

void HeadlessView::present_with(uint32_t width, uint32_t height, const std::function<void(std::span<uint8_t>)>& fill) {
  std::lock_guard presenting(present_mutex_);
  // When the size matches the buffer's current size, `resize` keeps the memory, so no allocation
  // happens.
  spare_.resize(static_cast<std::size_t>(width) * height * 4);
  fill(spare_);
  std::lock_guard lock(mutex_);
  // After the swap, `spare_` holds the previous frame's buffer, and the next presenter overwrites
  // it.
  std::swap(frame_.rgba, spare_);
  frame_.width = width;
  frame_.height = height;
  ++presented_;
}

Frame HeadlessView::latest() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

uint64_t HeadlessView::frames_presented() const {
  std::lock_guard lock(mutex_);
  return presented_;
}

}  // namespace platform::window
