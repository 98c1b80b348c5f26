#pragma once
// AppKit view handles on a platform without AppKit. The plug-in host's stand-in views install a
// resolver that turns an AppKit view handle into the handles of the view's real backing (an X11
// window or a headless view), which GPU surfaces and the CPU presenter then use.

#include <expected>

#include "platform/window/window.hpp"

namespace platform::window {

struct ResolvedView {
  WindowHandle window;  // never an AppKit handle
  DisplayHandle display;
};

using AppKitResolver = std::expected<ResolvedView, HandleError> (*)(void* ns_view);

// Installs the resolver for the rest of the process (nullptr removes it).
void set_appkit_resolver(AppKitResolver resolver);
bool has_appkit_resolver();

// The backing of an AppKit view. Fails with `unsupported_message` when no resolver is installed.
std::expected<ResolvedView, HandleError> resolve_appkit_view(const AppKitWindowHandle& handle,
                                                             const char* unsupported_message);

}  // namespace platform::window
