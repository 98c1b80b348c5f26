#pragma once
// The window-handle interface: what a GPU surface or a CPU presenter needs to know about the
// native view it draws on. A handle names the view; it owns nothing of the window system.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace platform::window {

class HeadlessView;

// An AppKit view (NSView*). On Linux it is the stand-in view of the plug-in host, which resolves
// to one of the other two kinds through `resolve_appkit_view`.
struct AppKitWindowHandle {
  void* ns_view = nullptr;
};

// An X11 window on the display named by the matching XlibDisplayHandle.
struct XlibWindowHandle {
  unsigned long window = 0;
  unsigned long visual_id = 0;
};

// A view without a window system: presented frames land in its pixel buffer.
struct HeadlessWindowHandle {
  std::shared_ptr<HeadlessView> view;
};

using WindowHandle = std::variant<AppKitWindowHandle, XlibWindowHandle, HeadlessWindowHandle>;

struct AppKitDisplayHandle {};
struct XlibDisplayHandle {
  void* display = nullptr;  // Display*
  int screen = 0;
};
struct HeadlessDisplayHandle {};

using DisplayHandle = std::variant<AppKitDisplayHandle, XlibDisplayHandle, HeadlessDisplayHandle>;

struct HandleError {
  std::string message;
};

}  // namespace platform::window
