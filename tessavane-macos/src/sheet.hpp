#pragma once
// The configure sheet: check boxes for the seconds and the glass, a check box with a colour well
// for an own background colour, and the buttons Cancel and OK.

#include "platform/objc/objc.hpp"
#include "settings.hpp"

namespace tessavane_saver::sheet {

struct SettingsSheet {
  platform::objc::Retained window;
  platform::objc::Retained seconds_checkbox;
  platform::objc::Retained glass_checkbox;
  platform::objc::Retained own_color_checkbox;
  platform::objc::Retained color_well;
};

inline constexpr platform::objc::Integer kStateOn = 1;
inline constexpr platform::objc::Integer kStateOff = 0;

// The well's colour when no own colour is set.
inline constexpr tessavane_core::Rgb kDefaultWellColor{32, 32, 32};

// Builds the sheet for these settings; its buttons send `cancelSettings:` and `saveSettings:` to
// `view`.
SettingsSheet build_sheet(platform::objc::Id view, const tessavane_core::ClockSettings& settings);

// What the controls show: both flags always set, the colour when "Own background color" is on
// and the well's colour converts to sRGB.
tessavane_core::ClockSettings read_sheet(const SettingsSheet& sheet);

// A channel value 0..1 as 0..255, rounded half away from zero and limited.
uint8_t color_component(double value);

// The view's methods for the host.
platform::objc::Bool has_configure_sheet(platform::objc::Id self, platform::objc::Sel cmd);
platform::objc::Id configure_sheet(platform::objc::Id self, platform::objc::Sel cmd);
void save_settings_action(platform::objc::Id self, platform::objc::Sel cmd, platform::objc::Id sender);
void cancel_settings_action(platform::objc::Id self, platform::objc::Sel cmd, platform::objc::Id sender);

// Ends the view's sheet, if it has one, and drops it.
void close_sheet(platform::objc::Id view);

}  // namespace tessavane_saver::sheet
