// AppKit control stand-ins: NSControl, NSButton (push buttons and check boxes), NSColorWell,
// NSColor and NSColorSpace.

#include <array>

#include "platform/cocoa/internal.hpp"
#include "platform/cocoa/views.hpp"

namespace platform::cocoa {

namespace detail {

namespace {

// A colour's state: its four sRGB components in the order red, green, blue, alpha, or none for a
// pattern colour, which then has no components to read.
struct ColorState : ObjectState {
  std::optional<std::array<double, 4>> srgb;  // none for a pattern colour
};

struct ColorSpaceState : ObjectState {};

// The single sRGB colour space, made on the first sRGBColorSpace call and kept for the process;
// colorUsingColorSpace: compares against this pointer.
Id the_srgb_space = nullptr;

// NSControl

Id control_target(Id self, Sel) { return state<ControlState>(self).target; }
void control_set_target(Id self, Sel, Id target) { state<ControlState>(self).target = target; }
Sel control_action(Id self, Sel) { return state<ControlState>(self).action; }
void control_set_action(Id self, Sel, Sel action) { state<ControlState>(self).action = action; }
objc::Bool control_enabled(Id self, Sel) { return state<ControlState>(self).enabled ? objc::Yes : objc::No; }
void control_set_enabled(Id self, Sel, objc::Bool enabled) { state<ControlState>(self).enabled = enabled != objc::No; }
// Sends action to target with the control as the argument and reports YES; a nil action or a nil
// target sends nothing and reports NO. YES does not depend on whether the target handles the
// action.
objc::Bool control_send_action(Id self, Sel, Sel action, Id target) {
  if (action == nullptr || target == nullptr) return objc::No;
  objc::send<void>(target, action, self);
  return objc::Yes;
}

// NSButton

Id make_button(bool checkbox, Id title, Id target, Sel action) {
  // Built through alloc and initWithFrame: so the class makes its own state; the frame is 120 by
  // 18 points for a check box and 80 by 32 for a push button.
  Id self = objc::send(objc::send(objc::class_named("NSButton"), objc::selector("alloc")),
                       objc::selector("initWithFrame:"), objc::NSRect{{0, 0}, {checkbox ? 120.0 : 80.0, checkbox ? 18.0 : 32.0}});
  auto& b = state<ButtonState>(self);
  b.checkbox = checkbox;
  // A nil or non-string title becomes the empty title.
  b.title = string_value(title).value_or("");
  b.target = target;
  b.action = action;
  // The owned alloc/init reference goes to the pool, so the caller gets a borrowed button, as from
  // the framework's convenience constructors.
  return autorelease(self);
}
Id checkbox_with_title(Id, Sel, Id title, Id target, Sel action) { return make_button(true, title, target, action); }
Id button_with_title(Id, Sel, Id title, Id target, Sel action) { return make_button(false, title, target, action); }
Id button_title(Id self, Sel) { return autoreleased_string(state<ButtonState>(self).title); }
void button_set_title(Id self, Sel, Id title) { state<ButtonState>(self).title = string_value(title).value_or(""); }
objc::Integer button_state(Id self, Sel) { return state<ButtonState>(self).state; }
void button_set_state(Id self, Sel, objc::Integer value) { state<ButtonState>(self).state = value; }
Id button_key_equivalent(Id self, Sel) { return autoreleased_string(state<ButtonState>(self).key_equivalent); }
void button_set_key_equivalent(Id self, Sel, Id key) {
  state<ButtonState>(self).key_equivalent = string_value(key).value_or("");
}
// A disabled button does nothing, not even change state. A check box toggles before the action is
// sent, so the action sees the new state: 1 becomes 0, and 0 or any other value such as -1 becomes
// 1.
void button_perform_click(Id self, Sel, Id) {
  auto& b = state<ButtonState>(self);
  if (!b.enabled) return;
  if (b.checkbox) b.state = b.state == 1 ? 0 : 1;  // off and mixed go on
  if (b.target != nullptr && b.action != nullptr) {
    // The retain lasts until the send returns, keeping the button alive even if its window and
    // views are released inside the action.
    objc::Retained keep = objc::Retained::retain(self);  // the action may drop the button's window
    objc::send<void>(b.target, b.action, self);
  }
}

// NSColorWell

Id well_color(Id self, Sel) {
  // The well starts without a colour and makes an opaque white one on first read; the well owns
  // it, and the caller gets it borrowed, not autoreleased.
  auto& w = state<ColorWellState>(self);
  if (!w.color) {
    Id white = new_color(std::array<double, 4>{1, 1, 1, 1});
    w.color = objc::Retained::adopt(white);
  }
  return w.color.get();
}
void well_set_color(Id self, Sel, Id color) {
  // Only objects with colour state are taken; anything else, nil included, leaves the current
  // colour in place and warns.
  if (state_as<ColorState>(color) == nullptr) {
    warn("NSColorWell: setColor: needs a colour");
    return;
  }
  state<ColorWellState>(self).color = objc::Retained::retain(color);
}

// NSColor

Id color_with_srgb(Id, Sel, double r, double g, double b, double a) {
  // The components are stored as given, without clamping, so values outside 0 to 1 read back
  // unchanged.
  return autorelease(new_color(std::array<double, 4>{r, g, b, a}));
}
// The pattern image is ignored; the colour only records that it has no sRGB components.
Id color_with_pattern(Id, Sel, Id) { return autorelease(new_color(std::nullopt)); }
// Only conversion to the shared sRGB space succeeds, and it returns the colour itself, not a copy;
// any other space, nil, or a pattern colour gives nil.
Id color_using_space(Id self, Sel, Id space) {
  if (space == nullptr || space != the_srgb_space) return nullptr;
  if (!state<ColorState>(self).srgb) return nullptr;
  return self;
}
// Index i picks the component: 0 red, 1 green, 2 blue, 3 alpha. A pattern colour reads 0 for each
// one, with a warning naming the method.
double component(Id self, std::size_t i, const char* name) {
  const auto& c = state<ColorState>(self).srgb;
  if (!c) {
    warn(std::string("NSColor: ") + name + " of a colour that has no RGB components");
    return 0;
  }
  return (*c)[i];
}
double color_red(Id self, Sel) { return component(self, 0, "redComponent"); }
double color_green(Id self, Sel) { return component(self, 1, "greenComponent"); }
double color_blue(Id self, Sel) { return component(self, 2, "blueComponent"); }
double color_alpha(Id self, Sel) { return component(self, 3, "alphaComponent"); }
// Equal when both have the same four components or both are pattern colours, so any two pattern
// colours are equal; nil or a non-colour is never equal.
objc::Bool color_equal(Id self, Sel, Id other) {
  auto* o = state_as<ColorState>(other);
  return o != nullptr && o->srgb == state<ColorState>(self).srgb ? objc::Yes : objc::No;
}

// NSColorSpace

Id srgb_space(Id cls, Sel) {
  if (the_srgb_space == nullptr) the_srgb_space = keep_for_good(alloc(reinterpret_cast<objc::Class>(cls)));  // kept for good
  return the_srgb_space;
}

}  // namespace

// Returns the owned reference from alloc; callers either autorelease it or adopt it into a
// Retained.
Id new_color(std::optional<std::array<double, 4>> srgb) {
  Id self = alloc(objc::class_named("NSColor"));
  state<ColorState>(self).srgb = srgb;
  return self;
}

// Classes are defined parent first: NSControl under NSView, then NSButton and NSColorWell under
// NSControl, then NSColor and NSColorSpace; the first failure is returned and the classes after it
// stay undefined.
std::expected<void, std::string> register_controls() {
  // The type strings use the runtime's encoding, return type first: v@:@ is a void method taking
  // one object, c a BOOL, q a 64-bit integer, d a double and : a selector.
  auto control = define_class("NSControl", "NSView",
                              {
                                  {"target", objc::imp(control_target), "@@:"},
                                  {"setTarget:", objc::imp(control_set_target), "v@:@"},
                                  {"action", objc::imp(control_action), ":@:"},
                                  {"setAction:", objc::imp(control_set_action), "v@::"},
                                  {"isEnabled", objc::imp(control_enabled), "c@:"},
                                  {"setEnabled:", objc::imp(control_set_enabled), "v@:c"},
                                  {"sendAction:to:", objc::imp(control_send_action), "c@::@"},
                              },
                              {}, make_state<ControlState>);
  if (!control) return std::unexpected(control.error());
  auto button = define_class("NSButton", "NSControl",
                             {
                                 {"title", objc::imp(button_title), "@@:"},
                                 {"setTitle:", objc::imp(button_set_title), "v@:@"},
                                 {"state", objc::imp(button_state), "q@:"},
                                 {"setState:", objc::imp(button_set_state), "v@:q"},
                                 {"keyEquivalent", objc::imp(button_key_equivalent), "@@:"},
                                 {"setKeyEquivalent:", objc::imp(button_set_key_equivalent), "v@:@"},
                                 {"performClick:", objc::imp(button_perform_click), "v@:@"},
                             },
                             {
                                 {"checkboxWithTitle:target:action:", objc::imp(checkbox_with_title), "@@:@@:"},
                                 {"buttonWithTitle:target:action:", objc::imp(button_with_title), "@@:@@:"},
                             },
                             make_state<ButtonState>);
  if (!button) return std::unexpected(button.error());
  auto well = define_class("NSColorWell", "NSControl",
                           {
                               {"color", objc::imp(well_color), "@@:"},
                               {"setColor:", objc::imp(well_set_color), "v@:@"},
                           },
                           {}, make_state<ColorWellState>);
  if (!well) return std::unexpected(well.error());
  auto color = define_class("NSColor", "NSObject",
                            {
                                {"colorUsingColorSpace:", objc::imp(color_using_space), "@@:@"},
                                {"redComponent", objc::imp(color_red), "d@:"},
                                {"greenComponent", objc::imp(color_green), "d@:"},
                                {"blueComponent", objc::imp(color_blue), "d@:"},
                                {"alphaComponent", objc::imp(color_alpha), "d@:"},
                                {"isEqual:", objc::imp(color_equal), "c@:@"},
                            },
                            {
                                {"colorWithSRGBRed:green:blue:alpha:", objc::imp(color_with_srgb), "@@:dddd"},
                                {"colorWithPatternImage:", objc::imp(color_with_pattern), "@@:@"},
                            },
                            make_state<ColorState>);
  if (!color) return std::unexpected(color.error());
  auto space = define_class("NSColorSpace", "NSObject", {},
                            {
                                {"sRGBColorSpace", objc::imp(srgb_space), "@@:"},
                            },
                            make_state<ColorSpaceState>);
  if (!space) return std::unexpected(space.error());
  return {};
}

}  // namespace detail

// Adopts the owned reference from new_color, so the caller holds the pattern colour's only
// reference.
objc::Retained make_pattern_color() { return objc::Retained::adopt(detail::new_color(std::nullopt)); }

namespace inspect {

// The inspect readers go to the state directly and give an empty result, without a warning, for
// nil or for objects lacking the expected state.
std::optional<ButtonKind> button_kind(Id object) {
  auto* b = detail::state_as<detail::ButtonState>(object);
  if (b == nullptr) return std::nullopt;
  return b->checkbox ? ButtonKind::Checkbox : ButtonKind::Push;
}
std::string title(Id button) {
  auto* b = detail::state_as<detail::ButtonState>(button);
  return b != nullptr ? b->title : std::string();
}
// A non-button reads as state 0, the same as a button that is off.
long state(Id button) {
  auto* b = detail::state_as<detail::ButtonState>(button);
  return b != nullptr ? b->state : 0;
}
std::string key_equivalent(Id button) {
  auto* b = detail::state_as<detail::ButtonState>(button);
  return b != nullptr ? b->key_equivalent : std::string();
}
Id target(Id control) {
  auto* c = detail::state_as<detail::ControlState>(control);
  return c != nullptr ? c->target : nullptr;
}
// The action's selector name, or an empty string when the control has no action or is not a
// control.
std::string action(Id control) {
  auto* c = detail::state_as<detail::ControlState>(control);
  return c != nullptr && c->action != nullptr ? objc::selector_name(c->action) : std::string();
}
// Reads the stored colour without making the default white, so null means none was set or read
// yet.
Id well_color(Id color_well) {
  auto* w = detail::state_as<detail::ColorWellState>(color_well);
  return w != nullptr ? w->color.get() : nullptr;
}
std::optional<Rgba> srgb(Id color) {
  auto* c = detail::state_as<detail::ColorState>(color);
  if (c == nullptr || !c->srgb) return std::nullopt;
  return Rgba{(*c->srgb)[0], (*c->srgb)[1], (*c->srgb)[2], (*c->srgb)[3]};
}

}  // namespace inspect

}  // namespace platform::cocoa
