#pragma once
// What the stand-ins keep of what was done to them, for tests and the host: control titles,
// frames, states, targets and actions, views and windows, notification observers, sheet ends,
// terminate: calls, stored defaults and the objects still alive.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/objc/objc.hpp"

namespace platform::cocoa::inspect {

using objc::Id;

// Objects of the stand-in classes (and their subclasses) not yet deallocated.
std::size_t live_objects();
std::size_t live_objects(const char* class_name);  // instances of exactly this class

// Views and windows.
objc::NSRect frame(Id view_or_window);  // a window's content rectangle
Id superview(Id view);
std::vector<Id> subviews(Id view);  // in the order added
Id window(Id view);                 // the window holding the view, or nil
Id content_view(Id window);
double backing_scale(Id window);
bool wants_layer(Id view);
unsigned long style_mask(Id window);
unsigned long backing_store(Id window);
bool deferred(Id window);
bool released_when_closed(Id window);
bool visible(Id window);
int order_out_calls(Id window);
Id sheet_parent(Id window);
Id attached_sheet(Id window);

// Controls.
enum class ButtonKind { Push, Checkbox };
std::optional<ButtonKind> button_kind(Id object);  // nullopt when not a button
std::string title(Id button);
long state(Id button);
std::string key_equivalent(Id button);
Id target(Id control);
std::string action(Id control);  // the selector's name, empty without one
struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Rgba&) const = default;
};
Id well_color(Id color_well);
std::optional<Rgba> srgb(Id color);  // nullopt for a colour without sRGB components

// ScreenSaverView.
bool is_preview(Id saver_view);
double animation_interval(Id saver_view);
bool animating(Id saver_view);

// Notifications.
struct Observer {
  Id observer = nullptr;
  std::string selector;
  std::optional<std::string> name;  // nullopt: every name
  Id object = nullptr;
};
std::vector<Observer> observers();  // current registrations with the distributed centre
struct CenterCalls {
  int add = 0;
  int remove = 0;
  int post = 0;
};
CenterCalls center_calls();

// Application.
int terminate_calls();
Id terminate_sender();
struct SheetEnd {
  Id sheet = nullptr;
  Id ended_by = nullptr;  // the parent window, or the application
};
std::vector<SheetEnd> sheet_ends();
Id application();  // the shared NSApplication, or nil before anything asked for it

// Defaults: the file a module's values are kept in, and what it holds now.
using DefaultsValue = std::variant<bool, long long, double, std::string>;
using DefaultsMap = std::map<std::string, DefaultsValue>;
std::optional<std::string> defaults_path(const std::string& module);  // nullopt without HOME
std::optional<DefaultsMap> stored_defaults(const std::string& module);  // nullopt: missing or corrupted

// Warnings the stand-ins gave, oldest first.
std::vector<std::string> warnings();

// Forgets the records (calls, sheet ends, warnings); objects and registrations stay.
void clear_records();

}  // namespace platform::cocoa::inspect
