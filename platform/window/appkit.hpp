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

using ResolveResult = std::expected<ResolvedView, HandleError>;
using AppKitResolver = ResolveResult (*)(void* ns_view);

// A plug-in loaded into the host carries its own copy of this layer. When no resolver is
// installed in a copy, it asks the process for the host's resolver under this exported name,
// a function `void (void* ns_view, ResolveResult* out)` with C linkage.
inline constexpr const char* kProcessResolverSymbol = "tessavane_resolve_appkit_view";

// Installs the resolver for this copy of the layer (nullptr removes it).
void set_appkit_resolver(AppKitResolver resolver);
bool has_appkit_resolver();  // installed here or exported by the process

// The backing of an AppKit view. Fails with `unsupported_message` when no resolver is installed
// and the process exports none.
std::expected<ResolvedView, HandleError> resolve_appkit_view(const AppKitWindowHandle& handle,
                                                             const char* unsupported_message);

}  // namespace platform::window
