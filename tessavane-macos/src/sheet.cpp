/*
 * Builds the configure sheet's window and controls from the stored settings, reads the controls
 * back into settings, and ends the sheet. configure_sheet builds the sheet with the view as the
 * buttons' target and parks it in the view's SaverState under sheet_guard. OK reaches
 * save_settings_action, which reads and saves the controls under a shared use and then calls
 * close_sheet; Cancel calls close_sheet directly. close_sheet empties the state under an exclusive
 * use before it sends any framework message.
 */
#include "sheet.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "preferences.hpp"
#include "saver_state.hpp"

namespace tessavane_saver::sheet {
namespace {

using platform::objc::Class;
using platform::objc::class_named;
using platform::objc::Id;
using platform::objc::Integer;
using platform::objc::make_string;
using platform::objc::NSRect;
using platform::objc::Retained;
using platform::objc::Sel;
using platform::objc::selector;
using platform::objc::send;
using platform::objc::UInteger;

// The frames put the seconds box highest (y 146) and the buttons lowest (y 20), with y counted
// from the bottom of the 340 by 190 content area.
constexpr NSRect kContentRect{{0, 0}, {340, 190}};
constexpr UInteger kStyleTitled = 1;
constexpr UInteger kBackingBuffered = 2;
constexpr NSRect kSecondsFrame{{20, 146}, {220, 24}};
constexpr NSRect kGlassFrame{{20, 116}, {220, 24}};
constexpr NSRect kOwnColorFrame{{20, 80}, {220, 24}};
constexpr NSRect kWellFrame{{250, 76}, {70, 28}};
constexpr NSRect kCancelFrame{{150, 20}, {80, 28}};
constexpr NSRect kOkFrame{{240, 20}, {80, 28}};

// The factory result is not owned by the caller, so Retained::retain takes the reference the sheet
// keeps. The box has no target or action: its state is only read when OK is pressed.
Retained checkbox(Id content_view, const char* title, bool on, const NSRect& frame) {
  const Retained text = make_string(title);
  Retained box = Retained::retain(send(class_named("NSButton"), selector("checkboxWithTitle:target:action:"),
                                       text.get(), nullptr, static_cast<Sel>(nullptr)));
  send<void>(box.get(), selector("setState:"), on ? kStateOn : kStateOff);
  send<void>(box.get(), selector("setFrame:"), frame);
  send<void>(content_view, selector("addSubview:"), box.get());
  return box;
}

// The button targets `view`, so a click sends `action` to the view's own method. It is not added
// to any view here; build_sheet adds it.
Retained push_button(Id view, const char* title, const char* action, const char* key, const NSRect& frame) {
  const Retained text = make_string(title);
  Retained button = Retained::retain(send(class_named("NSButton"), selector("buttonWithTitle:target:action:"),
                                          text.get(), view, selector(action)));
  const Retained key_text = make_string(key);
  send<void>(button.get(), selector("setKeyEquivalent:"), key_text.get());
  send<void>(button.get(), selector("setFrame:"), frame);
  return button;
}

saver::SaverState& view_state(Id view) { return saver::state_of(view); }

}  // namespace

uint8_t color_component(double value) {
  const double scaled = std::round(value * 255.0);  // halves away from zero
  if (!(scaled > 0.0)) return 0;                    // also NaN
  if (scaled >= 255.0) return 255;
  return static_cast<uint8_t>(scaled);
}

SettingsSheet build_sheet(Id view, const tessavane_core::ClockSettings& settings) {
  const Id allocated = send(class_named("NSWindow"), selector("alloc"));
  Retained window = Retained::adopt(send(allocated, selector("initWithContentRect:styleMask:backing:defer:"),
                                         kContentRect, kStyleTitled, kBackingBuffered, false));
  // Keeps a close from releasing the window that `window` still owns.
  send<void>(window.get(), selector("setReleasedWhenClosed:"), false);
  const Retained content_view = Retained::retain(send(window.get(), selector("contentView")));
  // Without a content view, none of the controls below would have a place.
  if (!content_view) {
    std::fprintf(stderr, "internal error: a window has a content view\n");
    std::abort();
  }

  SettingsSheet sheet;
  // A flag that was never stored shows as checked.
  sheet.seconds_checkbox = checkbox(content_view.get(), "Show seconds", settings.seconds.value_or(true), kSecondsFrame);
  sheet.glass_checkbox = checkbox(content_view.get(), "Glass effect", settings.glass.value_or(true), kGlassFrame);
  sheet.own_color_checkbox =
      checkbox(content_view.get(), "Own background color", settings.background_color.has_value(), kOwnColorFrame);

  // alloc followed by init already gives an owned reference, so it is adopted rather than
  // retained.
  sheet.color_well = Retained::adopt(
      send(send(class_named("NSColorWell"), selector("alloc")), selector("initWithFrame:"), kWellFrame));
  // With no stored colour the well shows 32, 32, 32, sent as 32/255, about 0.125, per channel.
  const tessavane_core::Rgb rgb = settings.background_color.value_or(kDefaultWellColor);
  const Retained color = Retained::retain(send(class_named("NSColor"), selector("colorWithSRGBRed:green:blue:alpha:"),
                                               rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, 1.0));
  send<void>(sheet.color_well.get(), selector("setColor:"), color.get());
  send<void>(content_view.get(), selector("addSubview:"), sheet.color_well.get());

  // Escape triggers Cancel and Return triggers OK. These locals are released on return, and the
  // content view keeps the buttons alive from then on.
  const Retained cancel = push_button(view, "Cancel", "cancelSettings:", "\x1b", kCancelFrame);
  const Retained ok = push_button(view, "OK", "saveSettings:", "\r", kOkFrame);
  send<void>(content_view.get(), selector("addSubview:"), cancel.get());
  send<void>(content_view.get(), selector("addSubview:"), ok.get());

  sheet.window = std::move(window);
  return sheet;
}

// Both flags are always written from the boxes. background_color stays empty unless the own colour
// box is on and the conversion succeeds. Example: well components 0.125, 0.227 and 0.361 give 32,
// 58 and 92.
tessavane_core::ClockSettings read_sheet(const SettingsSheet& sheet) {
  const auto is_on = [](const Retained& box) { return send<Integer>(box.get(), selector("state")) == kStateOn; };
  tessavane_core::ClockSettings settings;
  settings.seconds = is_on(sheet.seconds_checkbox);
  settings.glass = is_on(sheet.glass_checkbox);
  if (is_on(sheet.own_color_checkbox)) {
    const Id color = send(sheet.color_well.get(), selector("color"));
    const Id srgb_space = send(class_named("NSColorSpace"), selector("sRGBColorSpace"));
    // A colour that cannot be put into sRGB comes back nil, and no colour is stored even though
    // the box is checked.
    if (const Id srgb = send(color, selector("colorUsingColorSpace:"), srgb_space)) {
      settings.background_color = tessavane_core::Rgb{color_component(send<double>(srgb, selector("redComponent"))),
                                                      color_component(send<double>(srgb, selector("greenComponent"))),
                                                      color_component(send<double>(srgb, selector("blueComponent")))};
    }
  }
  return settings;
}

platform::objc::Bool has_configure_sheet(Id, Sel) { return platform::objc::Yes; }

// The stored settings are read again each time, so the sheet shows what was saved last, not an
// earlier unsaved edit.
Id configure_sheet(Id self, Sel) {
  const tessavane_core::ClockSettings settings = preferences::read_settings();
  SettingsSheet sheet = build_sheet(self, settings);
  const Id window = sheet.window.get();
  saver::SaverState& state = view_state(self);
  {
    saver::UseGuard::Exclusive use(state.sheet_guard);
    state.sheet = std::move(sheet);  // a sheet still held is released unclosed
  }
  // The view keeps its reference until the sheet closes; the caller gets none of its own.
  return window;
}

// The shared use has to end before close_sheet, whose exclusive use would otherwise abort. If no
// sheet is held, nothing is saved.
void save_settings_action(Id self, Sel, Id) {
  saver::SaverState& state = view_state(self);
  {
    saver::UseGuard::Shared use(state.sheet_guard);
    if (state.sheet) preferences::save_settings(read_sheet(*state.sheet));
  }
  close_sheet(self);
}

void cancel_settings_action(Id self, Sel, Id) { close_sheet(self); }

// The sheet leaves the state before any framework message. A re-entrant call made during endSheet:
// then finds no sheet and returns. The local copy keeps the window alive until this function
// returns.
void close_sheet(Id view) {
  saver::SaverState& state = view_state(view);
  std::optional<SettingsSheet> sheet;
  {
    saver::UseGuard::Exclusive use(state.sheet_guard);
    sheet = std::exchange(state.sheet, std::nullopt);
  }
  if (!sheet) return;
  const Id window = sheet->window.get();
  Retained parent = Retained::retain(send(window, selector("sheetParent")));
  // A window with no sheet parent is ended through the shared application instead.
  if (!parent) parent = Retained::retain(send(class_named("NSApplication"), selector("sharedApplication")));
  send<void>(parent.get(), selector("endSheet:"), window);
  send<void>(window, selector("orderOut:"), nullptr);
}

}  // namespace tessavane_saver::sheet
