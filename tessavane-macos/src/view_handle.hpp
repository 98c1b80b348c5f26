#pragma once
// The saver view as the engine sees it: the AppKit view with the pixel size and backing scale
// measured when the clock started.

#include "platform/objc/objc.hpp"
#include "view.hpp"

namespace tessavane_saver::saver {

class SaverViewHandle final : public tessavane_core::ViewHandle {
 public:
  // `view` is not retained: every clock is dropped before its view is released.
  SaverViewHandle(platform::objc::Id view, uint32_t width, uint32_t height, double scale)
      : view_(view), width_(width), height_(height), scale_(scale) {}

  std::expected<platform::window::WindowHandle, platform::window::HandleError> window_handle() const override {
    return platform::window::AppKitWindowHandle{.ns_view = view_};
  }
  std::expected<platform::window::DisplayHandle, platform::window::HandleError> display_handle() const override {
    return platform::window::AppKitDisplayHandle{};
  }
  tessavane_core::PixelSize size() const override { return {width_, height_}; }
  double scale() const override { return scale_; }

 private:
  platform::objc::Id view_;
  uint32_t width_;
  uint32_t height_;
  double scale_;
};

}  // namespace tessavane_saver::saver
