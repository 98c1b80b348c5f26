#pragma once
// A render back end on the CPU: the stage is kept in an image that the holder of the canvas
// reads. Tests and headless tools use it.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/swf/player.hpp"

namespace platform::swf {

struct CpuCanvas {
  uint32_t width = 0;
  uint32_t height = 0;
  // Premultiplied 0xAARRGGBB words, rows top to bottom.
  std::vector<uint32_t> pixels{};
  uint64_t frames = 0;
  // What the last frame drew again: the whole image, or these areas.
  bool last_full = false;
  std::vector<PixelRect> last_areas{};

  // The pixel at (x, y) unpremultiplied as 0xRRGGBBAA.
  uint32_t rgba(uint32_t x, uint32_t y) const;
};

std::unique_ptr<RenderBackend> make_cpu_backend(std::shared_ptr<CpuCanvas> canvas);

}  // namespace platform::swf
