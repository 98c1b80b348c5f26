/*
 * Finds the resolver for AppKit view handles in one of two places: the one installed in this copy
 * of the layer, held in an atomic, or else a function the process exports, looked up with `dlsym`.
 * `resolve_appkit_view` rejects a null view and any result that is itself an AppKit handle.
 */
#include "platform/window/appkit.hpp"

#include <dlfcn.h>

#include <atomic>

namespace platform::window {

namespace {

// Atomic, so installing and resolving may happen on different threads; each call loads the pointer
// once.
std::atomic<AppKitResolver> installed{nullptr};

using ProcessResolver = void (*)(void* ns_view, ResolveResult* out);

ProcessResolver process_resolver() {
  // `RTLD_DEFAULT` searches the process's global symbols. The lookup is done again on each call
  // and yields nullptr when nothing is exported.
  return reinterpret_cast<ProcessResolver>(dlsym(RTLD_DEFAULT, kProcessResolverSymbol));
}

}  // namespace

void set_appkit_resolver(AppKitResolver resolver) { installed.store(resolver); }

bool has_appkit_resolver() { return installed.load() != nullptr || process_resolver() != nullptr; }

std::expected<ResolvedView, HandleError> resolve_appkit_view(const AppKitWindowHandle& handle,
                                                             const char* unsupported_message) {
  AppKitResolver resolver = installed.load();
  ProcessResolver exported = resolver == nullptr ? process_resolver() : nullptr;
  if (resolver == nullptr && exported == nullptr) return std::unexpected(HandleError{unsupported_message});
  if (handle.ns_view == nullptr) return std::unexpected(HandleError{"The AppKit window handle holds no view"});
  // This starts as an error because the exported function writes through `out`; if it writes
  // nothing, the unsupported message is returned.
  ResolveResult resolved = std::unexpected(HandleError{unsupported_message});
  if (resolver != nullptr) {
    resolved = resolver(handle.ns_view);
  } else {
    exported(handle.ns_view, &resolved);
  }
  // This keeps the rule that a ResolvedView's window is never an AppKit handle.
  if (resolved && std::holds_alternative<AppKitWindowHandle>(resolved->window)) {
    return std::unexpected(HandleError{"An AppKit view resolved to another AppKit view"});
  }
  return resolved;
}

}  // namespace platform::window
