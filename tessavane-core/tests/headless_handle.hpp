#pragma once
// A view handle over a headless view, for tests that read presented frames back.

#include <memory>

#include "platform/window/headless.hpp"
#include "view.hpp"

namespace tessavane_test {

class HeadlessHandle final : public tessavane_core::ViewHandle {
 public:
  HeadlessHandle(uint32_t width, uint32_t height)
      : view_(std::make_shared<platform::window::HeadlessView>(width, height)), size_{width, height} {}

  std::expected<platform::window::WindowHandle, platform::window::HandleError> window_handle() const override {
    if (window_error_) return std::unexpected(platform::window::HandleError{*window_error_});
    if (appkit_) return platform::window::AppKitWindowHandle{};
    return platform::window::HeadlessWindowHandle{view_};
  }
  std::expected<platform::window::DisplayHandle, platform::window::HandleError> display_handle() const override {
    if (appkit_) return platform::window::AppKitDisplayHandle{};
    return platform::window::HeadlessDisplayHandle{};
  }
  tessavane_core::PixelSize size() const override { return size_; }
  double scale() const override { return 1.0; }

  const std::shared_ptr<platform::window::HeadlessView>& view() const { return view_; }
  void pretend_appkit() { appkit_ = true; }
  void fail_window(std::string message) { window_error_ = std::move(message); }

 private:
  std::shared_ptr<platform::window::HeadlessView> view_;
  tessavane_core::PixelSize size_;
  bool appkit_ = false;
  std::optional<std::string> window_error_;
};

}  // namespace tessavane_test
