/*
 * Renders each scene into a CpuCanvas that the caller shares with the back end. A resize clears
 * the image and forces the next frame to be drawn whole; otherwise only the scene's damaged areas
 * are rasterised, and the canvas records which were drawn and counts frames.
 */
#include "platform/swf/cpu_backend.hpp"

namespace platform::swf {

uint32_t CpuCanvas::rgba(uint32_t x, uint32_t y) const {
  uint32_t p = pixels[static_cast<size_t>(y) * width + x];
  uint32_t a = p >> 24, r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  // Fully transparent pixels are left at zero to avoid dividing by zero, and opaque ones need no
  // change. Others are divided back with rounding: a = 128 and r = 64 give (16320 + 64) / 128 =
  // 128.
  if (a != 0 && a != 255) {
    r = (r * 255 + a / 2) / a;
    g = (g * 255 + a / 2) / a;
    b = (b * 255 + a / 2) / a;
  }
  return r << 24 | g << 16 | b << 8 | a;
}

namespace {

class CpuBackend final : public RenderBackend {
 public:
  explicit CpuBackend(std::shared_ptr<CpuCanvas> canvas) : canvas_(std::move(canvas)) {}

  std::expected<void, Error> set_viewport(uint32_t width, uint32_t height) override {
    if (width == canvas_->width && height == canvas_->height) return {};
    canvas_->width = width;
    canvas_->height = height;
    canvas_->pixels.assign(static_cast<size_t>(width) * height, 0);
    // The pixels were just cleared, so the next render must redraw everything, not only the
    // damage.
    resized_ = true;
    return {};
  }

  void render(const Scene& scene) override {
    auto bytes = std::span<uint8_t>(reinterpret_cast<uint8_t*>(canvas_->pixels.data()), canvas_->pixels.size() * 4);
    uint32_t stride = canvas_->width * 4;
    canvas_->last_areas.clear();
    // The canvas reports afterwards whether the frame was whole or which areas were redrawn, so a
    // reader can copy only what changed.
    canvas_->last_full = scene.full() || resized_;
    if (canvas_->last_full) {
      PixelRect all{0, 0, static_cast<int32_t>(canvas_->width), static_cast<int32_t>(canvas_->height)};
      scene.rasterise(bytes, stride, all);
    } else {
      for (const PixelRect& area : scene.damage()) {
        scene.rasterise(bytes, stride, area);
        canvas_->last_areas.push_back(area);
      }
    }
    resized_ = false;
    ++canvas_->frames;
  }

 private:
  std::shared_ptr<CpuCanvas> canvas_;
  // Starts true so that the first frame is always drawn whole.
  bool resized_ = true;
};

}  // namespace

std::unique_ptr<RenderBackend> make_cpu_backend(std::shared_ptr<CpuCanvas> canvas) {
  return std::make_unique<CpuBackend>(std::move(canvas));
}

}  // namespace platform::swf
