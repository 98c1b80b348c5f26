#pragma once
// A view handle over a headless view, for tests that need a drawing area and read presented
// frames back. The window handle can be made unavailable or pretend to be an AppKit view, and
// its uses are counted.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/window/headless.hpp"
#include "view.hpp"

namespace tessavane_test {

class HeadlessHandle final : public tessavane_core::ViewHandle {
 public:
  HeadlessHandle(uint32_t width, uint32_t height)
      : view_(std::make_shared<platform::window::HeadlessView>(width, height)) {}

  std::expected<platform::window::WindowHandle, platform::window::HandleError> window_handle() const override {
    ++window_handle_calls_;
    if (window_error_) return std::unexpected(platform::window::HandleError{*window_error_});
    if (appkit_) return platform::window::AppKitWindowHandle{};
    return platform::window::HeadlessWindowHandle{view_};
  }
  std::expected<platform::window::DisplayHandle, platform::window::HandleError> display_handle() const override {
    if (appkit_) return platform::window::AppKitDisplayHandle{};
    return platform::window::HeadlessDisplayHandle{};
  }
  tessavane_core::PixelSize size() const override { return {view_->width(), view_->height()}; }
  double scale() const override { return 1.0; }

  const std::shared_ptr<platform::window::HeadlessView>& view() const { return view_; }
  void pretend_appkit() { appkit_ = true; }
  void fail_window(std::string message) { window_error_ = std::move(message); }
  int window_handle_calls() const { return window_handle_calls_; }

 private:
  std::shared_ptr<platform::window::HeadlessView> view_;
  bool appkit_ = false;
  std::optional<std::string> window_error_;
  mutable std::atomic<int> window_handle_calls_{0};
};

}  // namespace tessavane_test
