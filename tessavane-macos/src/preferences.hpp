#pragma once
// The user's three settings in the host's per-module defaults (ScreenSaverDefaults).

#include <optional>
#include <string_view>

#include "platform/objc/objc.hpp"
#include "settings.hpp"

namespace tessavane_saver::preferences {

// The module whose defaults hold the settings.
inline constexpr std::string_view kModuleName = "org.tessavane.saver";

inline constexpr std::string_view kSecondsKey = "Seconds";
inline constexpr std::string_view kGlassKey = "Glass";
inline constexpr std::string_view kBackgroundColorKey = "BackgroundColor";

// The store of the module, held for one operation; none (after a warning) when there is none.
std::optional<platform::objc::Retained> open_defaults();

// Absent keys, and a colour text that is not one, read as unset. No store reads as all unset.
tessavane_core::ClockSettings read_settings();

// Set fields are stored, unset ones removed. Without a store nothing is saved.
void save_settings(const tessavane_core::ClockSettings& settings);

}  // namespace tessavane_saver::preferences
