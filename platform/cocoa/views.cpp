// AppKit view stand-ins: NSView and NSWindow, the windows the host makes, and the resolver
// that gives GPU surfaces and the presenter the backing of a view's window.

#include <algorithm>

#include "platform/cocoa/internal.hpp"
#include "platform/cocoa/views.hpp"
#include "platform/window/appkit.hpp"

namespace platform::cocoa {

namespace detail {

namespace {

using objc::NSRect;

// NSView

Id view_init_with_frame(Id self, Sel, NSRect frame) {
  // Only the frame is set; superview, window and subviews keep the defaults of ViewState.
  state<ViewState>(self).frame = frame;
  return self;
}
// Plain init goes through message dispatch to initWithFrame: with a zero rect, so the frame is
// always set by the same method.
Id view_init(Id self, Sel) { return objc::send(self, objc::selector("initWithFrame:"), NSRect{}); }
NSRect view_frame(Id self, Sel) { return state<ViewState>(self).frame; }
void view_set_frame(Id self, Sel, NSRect frame) { state<ViewState>(self).frame = frame; }
void view_set_frame_size(Id self, Sel, objc::NSSize size) { state<ViewState>(self).frame.size = size; }
// Bounds always have origin zero and the frame's size; a frame of {{10,20},{300,200}} gives bounds
// {{0,0},{300,200}}.
NSRect view_bounds(Id self, Sel) { return NSRect{{0, 0}, state<ViewState>(self).frame.size}; }
// Only a window's content view stores its window, so any deeper view finds it by climbing its
// superviews.
Id view_window(Id self, Sel) { return window_of_view(self); }
Id view_superview(Id self, Sel) { return state<ViewState>(self).superview; }
void view_remove_from_superview(Id self, Sel) {
  auto& s = state<ViewState>(self);
  Id parent = s.superview;
  // A view without a superview is left alone, so removing it twice does nothing.
  if (parent == nullptr) return;
  // The back link is cleared before the parent's reference goes, so the child never points at a
  // parent that has already let it go.
  s.superview = nullptr;
  auto& children = state<ViewState>(parent).subviews;
  // Erasing drops the parent's reference, which may be the last one.
  auto it = std::find_if(children.begin(), children.end(), [&](const objc::Retained& r) { return r.get() == self; });
  if (it != children.end()) {
    // Moving the reference out first delays its release until after erase has finished, when the
    // parent's vector is consistent again.
    objc::Retained last = std::move(*it);
    children.erase(it);
  }
}
void view_add_subview(Id self, Sel, Id child) {
  auto* child_state = state_as<ViewState>(child);
  // Non-views and a view added to itself are refused with a warning and no change.
  if (child_state == nullptr || child == self) {
    warn("NSView: addSubview: needs another view");
    return;
  }
  // The child is retained before leaving its old superview; if that parent held the only
  // reference, removal would otherwise destroy it before it is added here.
  objc::Retained keep = objc::Retained::retain(child);
  view_remove_from_superview(child, nullptr);
  child_state->superview = self;
  state<ViewState>(self).subviews.push_back(std::move(keep));
}
void view_set_wants_layer(Id self, Sel, objc::Bool wants) { state<ViewState>(self).wants_layer = wants != objc::No; }
objc::Bool view_wants_layer(Id self, Sel) { return state<ViewState>(self).wants_layer ? objc::Yes : objc::No; }
void view_set_hidden(Id self, Sel, objc::Bool hidden) { state<ViewState>(self).hidden = hidden != objc::No; }
objc::Bool view_is_hidden(Id self, Sel) { return state<ViewState>(self).hidden ? objc::Yes : objc::No; }
void view_set_needs_display(Id, Sel, objc::Bool) {}
void view_draw_rect(Id, Sel, NSRect) {}

// NSWindow

void attach_content_view(Id window, Id view) {
  auto& w = state<WindowState>(window);
  // The outgoing content view loses its window link before the window's reference to it is
  // replaced.
  if (w.content_view) state<ViewState>(w.content_view.get()).window = nullptr;
  w.content_view = objc::Retained::retain(view);
  // A null or non-view argument is still stored as the content view but gets no window link or
  // frame.
  if (auto* v = state_as<ViewState>(view)) {
    // Sent through dispatch so the view leaves any previous parent; a view can be a content view
    // or a subview, not both.
    objc::send<void>(view, objc::selector("removeFromSuperview"));
    v->window = window;
    // The content view fills the window at origin zero; a content rect of {{100,100},{640,480}}
    // gives the view {{0,0},{640,480}}.
    v->frame = NSRect{{0, 0}, w.content_rect.size};
  }
}

Id window_init(Id self, Sel, NSRect content, objc::UInteger style, objc::UInteger backing, objc::Bool defer) {
  auto& w = state<WindowState>(self);
  w.content_rect = content;
  w.style_mask = style;
  w.backing_store = backing;
  w.deferred = defer != objc::No;
  // Each new window starts with its own NSView the size of the content rect.
  Id view = objc::send(objc::send(objc::class_named("NSView"), objc::selector("alloc")), objc::selector("initWithFrame:"),
                       NSRect{{0, 0}, content.size});
  attach_content_view(self, view);
  // This drops the reference from alloc; attach_content_view has retained the view, so the
  // window's reference keeps it alive.
  release(view);
  return self;
}
Id window_content_view(Id self, Sel) { return state<WindowState>(self).content_view.get(); }
void window_set_content_view(Id self, Sel, Id view) { attach_content_view(self, view); }
double window_scale(Id self, Sel) { return state<WindowState>(self).scale; }
// The stored content rect is returned unchanged; no frame decorations are added.
NSRect window_frame(Id self, Sel) { return state<WindowState>(self).content_rect; }
void window_set_released_when_closed(Id self, Sel, objc::Bool released) {
  state<WindowState>(self).released_when_closed = released != objc::No;
}
objc::Bool window_is_released_when_closed(Id self, Sel) {
  return state<WindowState>(self).released_when_closed ? objc::Yes : objc::No;
}
Id window_sheet_parent(Id self, Sel) { return state<WindowState>(self).sheet_parent; }
Id window_attached_sheet(Id self, Sel) { return state<WindowState>(self).attached_sheet.get(); }
// The completion handler is ignored. A non-window, the window itself, or a second sheet is refused
// with a warning and nothing changes.
void window_begin_sheet(Id self, Sel, Id sheet, Id) {
  auto* s = state_as<WindowState>(sheet);
  if (s == nullptr || sheet == self) {
    warn("NSWindow: beginSheet: needs another window");
    return;
  }
  auto& w = state<WindowState>(self);
  if (w.attached_sheet) {
    warn("NSWindow: a sheet is already attached to this window");
    return;
  }
  // The parent retains the sheet while the sheet keeps only a plain pointer back, so the two do
  // not hold each other.
  w.attached_sheet = objc::Retained::retain(sheet);
  s->sheet_parent = self;
  s->visible = true;
}
void window_end_sheet(Id self, Sel, Id sheet) {
  // Every call is recorded, with sheet and parent, before detaching, even when the sheet is not
  // attached here.
  records().sheet_ends.push_back({sheet, self});
  end_sheet(sheet);
}
void window_order_out(Id self, Sel, Id) {
  auto& w = state<WindowState>(self);
  w.visible = false;
  // Calls are counted even when the window is already hidden.
  ++w.order_out_calls;
}
void window_make_key(Id self, Sel, Id) { state<WindowState>(self).visible = true; }
objc::Bool window_is_visible(Id self, Sel) { return state<WindowState>(self).visible ? objc::Yes : objc::No; }
void window_close(Id self, Sel) {
  auto& w = state<WindowState>(self);
  w.visible = false;
  // With released_when_closed, which WindowState defaults to true, close drops one reference to
  // the window itself; its state must not be used after this line.
  if (w.released_when_closed) release(self);
}

// A view's window decides the result: an X11 backing yields Xlib window and display handles, a
// headless backing shares its HeadlessView; any other backing, a non-view, or a view outside any
// window gives a HandleError.
std::expected<window::ResolvedView, window::HandleError> resolve(void* ns_view) {
  Id view = static_cast<Id>(ns_view);
  if (state_as<ViewState>(view) == nullptr) {
    return std::unexpected(window::HandleError{"The AppKit handle does not name a live view"});
  }
  Id win = window_of_view(view);
  if (win == nullptr) return std::unexpected(window::HandleError{"The view is not in a window"});
  const Backing& backing = state<WindowState>(win).backing;
  if (const auto* x = std::get_if<X11Backing>(&backing)) {
    return window::ResolvedView{window::XlibWindowHandle{x->window, x->visual_id},
                                window::XlibDisplayHandle{x->display, x->screen}};
  }
  if (const auto* h = std::get_if<std::shared_ptr<window::HeadlessView>>(&backing)) {
    return window::ResolvedView{window::HeadlessWindowHandle{*h}, window::HeadlessDisplayHandle{}};
  }
  return std::unexpected(window::HandleError{"The view's window has nothing to draw on"});
}

// Searches depth-first, testing a view before its children and children in the order added; the
// first view for which wanted returns true gets performClick: and the search stops.
bool press(Id view, const std::function<bool(Id)>& wanted) {
  auto* v = state_as<ViewState>(view);
  if (v == nullptr) return false;
  if (wanted(view)) {
    objc::send<void>(view, objc::selector("performClick:"), nullptr);
    return true;
  }
  // The copied references also keep each child alive while it is visited.
  const std::vector<objc::Retained> children = v->subviews;  // a click may change them
  for (const auto& child : children) {
    if (press(child.get(), wanted)) return true;
  }
  return false;
}

}  // namespace

// Children outlive their dead parent only if others retain them; their superview pointer is
// cleared so it never points at freed state.
ViewState::~ViewState() {
  for (auto& child : subviews) {
    if (auto* c = state_as<ViewState>(child.get())) c->superview = nullptr;
  }
}

// The content view and the sheet keep unretained pointers to this window, so those are cleared
// before it is freed.
WindowState::~WindowState() {
  if (content_view) {
    if (auto* v = state_as<ViewState>(content_view.get())) v->window = nullptr;
  }
  if (attached_sheet) {
    if (auto* s = state_as<WindowState>(attached_sheet.get())) s->sheet_parent = nullptr;
  }
}

void end_sheet(Id sheet) {
  auto* s = state_as<WindowState>(sheet);
  // Non-windows and windows that are not an attached sheet are ignored, so ending a sheet twice
  // does nothing.
  if (s == nullptr || s->sheet_parent == nullptr) return;
  Id parent = std::exchange(s->sheet_parent, nullptr);
  // The parent's reference moves into a local that is released as the function returns, after
  // sheet_parent is already cleared.
  objc::Retained detached = std::move(state<WindowState>(parent).attached_sheet);
}

// Climbs superview links until a view with a window link; a button in a box in W's content view
// gives W. A root without a window, or a link to a non-view, gives nullptr.
Id window_of_view(Id view) {
  for (Id v = view; v != nullptr;) {
    auto* s = state_as<ViewState>(v);
    if (s == nullptr) return nullptr;
    if (s->window != nullptr) return s->window;
    v = s->superview;
  }
  return nullptr;
}

std::expected<void, std::string> register_views() {
  // The type strings use the Objective-C encoding: @ object, : selector, v void, c BOOL, d double,
  // Q unsigned long long, and CGRect spelled out as two structs of two doubles.
  auto view = define_class("NSView", "NSObject",
                           {
                               {"initWithFrame:", objc::imp(view_init_with_frame), "@@:{CGRect={CGPoint=dd}{CGSize=dd}}"},
                               {"init", objc::imp(view_init), "@@:"},
                               {"frame", objc::imp(view_frame), "{CGRect={CGPoint=dd}{CGSize=dd}}@:"},
                               {"setFrame:", objc::imp(view_set_frame), "v@:{CGRect={CGPoint=dd}{CGSize=dd}}"},
                               {"setFrameSize:", objc::imp(view_set_frame_size), "v@:{CGSize=dd}"},
                               {"bounds", objc::imp(view_bounds), "{CGRect={CGPoint=dd}{CGSize=dd}}@:"},
                               {"window", objc::imp(view_window), "@@:"},
                               {"superview", objc::imp(view_superview), "@@:"},
                               {"addSubview:", objc::imp(view_add_subview), "v@:@"},
                               {"removeFromSuperview", objc::imp(view_remove_from_superview), "v@:"},
                               {"setWantsLayer:", objc::imp(view_set_wants_layer), "v@:c"},
                               {"wantsLayer", objc::imp(view_wants_layer), "c@:"},
                               {"setHidden:", objc::imp(view_set_hidden), "v@:c"},
                               {"isHidden", objc::imp(view_is_hidden), "c@:"},
                               {"setNeedsDisplay:", objc::imp(view_set_needs_display), "v@:c"},
                               {"drawRect:", objc::imp(view_draw_rect), "v@:{CGRect={CGPoint=dd}{CGSize=dd}}"},
                           },
                           {}, make_state<ViewState>);
  // NSWindow is not registered if NSView fails; window_init creates an NSView by name.
  if (!view) return std::unexpected(view.error());
  auto win = define_class(
      "NSWindow", "NSObject",
      {
          {"initWithContentRect:styleMask:backing:defer:", objc::imp(window_init),
           "@@:{CGRect={CGPoint=dd}{CGSize=dd}}QQc"},
          {"contentView", objc::imp(window_content_view), "@@:"},
          {"setContentView:", objc::imp(window_set_content_view), "v@:@"},
          {"backingScaleFactor", objc::imp(window_scale), "d@:"},
          {"frame", objc::imp(window_frame), "{CGRect={CGPoint=dd}{CGSize=dd}}@:"},
          {"setReleasedWhenClosed:", objc::imp(window_set_released_when_closed), "v@:c"},
          {"isReleasedWhenClosed", objc::imp(window_is_released_when_closed), "c@:"},
          {"sheetParent", objc::imp(window_sheet_parent), "@@:"},
          {"attachedSheet", objc::imp(window_attached_sheet), "@@:"},
          {"beginSheet:completionHandler:", objc::imp(window_begin_sheet), "v@:@@?"},
          {"endSheet:", objc::imp(window_end_sheet), "v@:@"},
          {"orderOut:", objc::imp(window_order_out), "v@:@"},
          {"makeKeyAndOrderFront:", objc::imp(window_make_key), "v@:@"},
          {"isVisible", objc::imp(window_is_visible), "c@:"},
          {"close", objc::imp(window_close), "v@:"},
      },
      {}, make_state<WindowState>);
  if (!win) return std::unexpected(win.error());
  return {};
}

// Handle lookups made through the window layer in this process now reach resolve.
void install_resolver() { window::set_appkit_resolver(resolve); }

}  // namespace detail

// The window is built through the ordinary alloc and init path, so it gets the same content view
// an app's window would; scale, backing and visibility are then set directly, without
// makeKeyAndOrderFront:.
objc::Retained make_window(objc::NSRect content, double scale, Backing backing) {
  using namespace detail;
  Id allocated = objc::send(objc::class_named("NSWindow"), objc::selector("alloc"));
  Id win = objc::send(allocated, objc::selector("initWithContentRect:styleMask:backing:defer:"), content,
                      objc::UInteger{0}, objc::UInteger{2}, false);
  auto& w = state<WindowState>(win);
  w.scale = scale;
  w.backing = std::move(backing);
  w.visible = true;
  // The reference from alloc is handed to the returned Retained.
  return objc::Retained::adopt(win);
}

void set_backing_scale(objc::Id window, double scale) {
  // Objects that are not windows are ignored.
  if (auto* w = detail::state_as<detail::WindowState>(window)) w->scale = scale;
}

// Sizes change and origins stay; subviews of the content view keep their frames.
void resize_window(objc::Id window, objc::NSSize content) {
  auto* w = detail::state_as<detail::WindowState>(window);
  if (w == nullptr) return;
  w->content_rect.size = content;
  if (auto* v = detail::state_as<detail::ViewState>(w->content_view.get())) v->frame.size = content;
}

// Matching needs an enabled button and an exact title; disabled buttons are skipped and the search
// goes on. Returns false for a non-window or when nothing matches.
bool press_button_titled(objc::Id window, std::string_view title) {
  auto* w = detail::state_as<detail::WindowState>(window);
  if (w == nullptr) return false;
  return detail::press(w->content_view.get(), [&](objc::Id v) {
    auto* b = detail::state_as<detail::ButtonState>(v);
    return b != nullptr && b->enabled && b->title == title;
  });
}

bool press_key_equivalent(objc::Id window, std::string_view key) {
  auto* w = detail::state_as<detail::WindowState>(window);
  // An empty key is refused so that buttons without a key equivalent, whose key_equivalent would
  // compare equal, never match.
  if (w == nullptr || key.empty()) return false;
  return detail::press(w->content_view.get(), [&](objc::Id v) {
    auto* b = detail::state_as<detail::ButtonState>(v);
    return b != nullptr && b->enabled && b->key_equivalent == key;
  });
}

namespace inspect {

// Views give their frame, windows their content rect, and anything else a zero rect.
objc::NSRect frame(Id object) {
  if (auto* v = detail::state_as<detail::ViewState>(object)) return v->frame;
  if (auto* w = detail::state_as<detail::WindowState>(object)) return w->content_rect;
  return {};
}
Id superview(Id view) {
  auto* v = detail::state_as<detail::ViewState>(view);
  return v != nullptr ? v->superview : nullptr;
}
std::vector<Id> subviews(Id view) {
  std::vector<Id> out;
  if (auto* v = detail::state_as<detail::ViewState>(view)) {
    for (const auto& child : v->subviews) out.push_back(child.get());
  }
  return out;
}
Id window(Id view) { return detail::window_of_view(view); }
bool wants_layer(Id view) {
  auto* v = detail::state_as<detail::ViewState>(view);
  return v != nullptr && v->wants_layer;
}

namespace {
// The window accessors below use this to return zero, false or nullptr for anything that is not a
// window.
const detail::WindowState* win(Id window) { return detail::state_as<detail::WindowState>(window); }
}  // namespace

Id content_view(Id window) { return win(window) ? win(window)->content_view.get() : nullptr; }
double backing_scale(Id window) { return win(window) ? win(window)->scale : 0.0; }
unsigned long style_mask(Id window) { return win(window) ? win(window)->style_mask : 0; }
unsigned long backing_store(Id window) { return win(window) ? win(window)->backing_store : 0; }
bool deferred(Id window) { return win(window) && win(window)->deferred; }
bool released_when_closed(Id window) { return win(window) && win(window)->released_when_closed; }
bool visible(Id window) { return win(window) && win(window)->visible; }
int order_out_calls(Id window) { return win(window) ? win(window)->order_out_calls : 0; }
Id sheet_parent(Id window) { return win(window) ? win(window)->sheet_parent : nullptr; }
Id attached_sheet(Id window) { return win(window) ? win(window)->attached_sheet.get() : nullptr; }

}  // namespace inspect

}  // namespace platform::cocoa

// The host's resolver for the copies of the window layer inside loaded plug-ins.
extern "C" __attribute__((visibility("default"))) void tessavane_resolve_appkit_view(
    void* ns_view, platform::window::ResolveResult* out) {
  *out = platform::cocoa::detail::resolve(ns_view);
}
