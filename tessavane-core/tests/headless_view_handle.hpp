#pragma once
// A view handle over a headless view, for tests that need a drawing area. The window handle can
// be made unavailable, and its uses are counted.

#include <atomic>
#include <memory>

#include "platform/window/headless.hpp"
#include "view.hpp"

namespace tessavane_test {

class HeadlessViewHandle : public tessavane_core::ViewHandle {
 public:
  HeadlessViewHandle(uint32_t width, uint32_t height)
      : view(std::make_shared<platform::window::HeadlessView>(width, height)) {}

  std::expected<platform::window::WindowHandle, platform::window::HandleError> window_handle() const override {
    ++window_handle_calls;
    if (unavailable) return std::unexpected(platform::window::HandleError{"the view has no window"});
    return platform::window::HeadlessWindowHandle{view};
  }
  std::expected<platform::window::DisplayHandle, platform::window::HandleError> display_handle() const override {
    return platform::window::HeadlessDisplayHandle{};
  }
  tessavane_core::PixelSize size() const override { return {view->width(), view->height()}; }
  double scale() const override { return 1.0; }

  std::shared_ptr<platform::window::HeadlessView> view;
  bool unavailable = false;
  mutable std::atomic<int> window_handle_calls{0};
};

}  // namespace tessavane_test
