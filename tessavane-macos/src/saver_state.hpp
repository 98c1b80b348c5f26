#pragma once
// The state of one saver view, kept in the view's `ivars` instance variable: the running clock
// with the pixel size last handed to it, the open configure sheet, and three flags. Only the
// main thread touches it; the two guards catch re-entrant use.

#include <cstdint>
#include <optional>

#include "sheet.hpp"
#include "use_guard.hpp"
#include "view.hpp"

namespace tessavane_saver::saver {

struct SaverState {
  UseGuard clock_guard;  // guards clock and clock_size together
  std::optional<tessavane_core::ClockView> clock;
  tessavane_core::PixelSize clock_size;  // meaningful only while clock holds one
  UseGuard sheet_guard;  // guards sheet
  std::optional<sheet::SettingsSheet> sheet;
  bool clock_failed = false;
  bool is_preview = false;
  bool observing_will_stop = false;
};

// The state inside a view of the saver class; the view must have been initialised.
SaverState& state_of(platform::objc::Id view);

}  // namespace tessavane_saver::saver
