#include "platform/window/appkit.hpp"

#include <atomic>

namespace platform::window {

namespace {
std::atomic<AppKitResolver> installed{nullptr};
}

void set_appkit_resolver(AppKitResolver resolver) { installed.store(resolver); }

bool has_appkit_resolver() { return installed.load() != nullptr; }

std::expected<ResolvedView, HandleError> resolve_appkit_view(const AppKitWindowHandle& handle,
                                                             const char* unsupported_message) {
  AppKitResolver resolver = installed.load();
  if (resolver == nullptr) return std::unexpected(HandleError{unsupported_message});
  if (handle.ns_view == nullptr) return std::unexpected(HandleError{"The AppKit window handle holds no view"});
  auto resolved = resolver(handle.ns_view);
  if (resolved && std::holds_alternative<AppKitWindowHandle>(resolved->window)) {
    return std::unexpected(HandleError{"An AppKit view resolved to another AppKit view"});
  }
  return resolved;
}

}  // namespace platform::window
