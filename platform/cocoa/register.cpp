/*
 * Runs the class-registration steps once per process under std::call_once, in the listed order.
 * The first failing step stops the rest and skips the resolver install, and its error stays cached
 * and is returned by every later call.
 */
#include <mutex>

#include "platform/cocoa/internal.hpp"

namespace platform::cocoa {

std::expected<void, std::string> register_stand_ins() {
  static std::once_flag once;
  static std::expected<void, std::string> result;
  std::call_once(once, [] {
    for (auto step : {detail::register_root, detail::register_foundation, detail::register_views,
                      detail::register_controls, detail::register_application, detail::register_saver_view,
                      detail::register_defaults}) {
      result = step();
      if (!result) return;
    }
    detail::install_resolver();
  });
  return result;
}

}  // namespace platform::cocoa
