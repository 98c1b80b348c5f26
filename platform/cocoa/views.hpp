#pragma once
// The C++ state of the view, window and control stand-ins, shared by their files.

#include <string>
#include <vector>

#include "platform/cocoa/internal.hpp"

namespace platform::cocoa::detail {

struct ViewState : ObjectState {
  ~ViewState() override;
  objc::NSRect frame;
  Id superview = nullptr;               // not retained: it holds this view
  std::vector<objc::Retained> subviews;  // retained, in the order added
  Id window = nullptr;                   // set on a window's content view only; not retained
  bool wants_layer = false;
  bool hidden = false;
};

struct WindowState : ObjectState {
  ~WindowState() override;
  objc::NSRect content_rect;
  objc::UInteger style_mask = 0;
  objc::UInteger backing_store = 0;
  bool deferred = false;
  bool released_when_closed = true;
  objc::Retained content_view;
  double scale = 1.0;
  Backing backing;
  Id sheet_parent = nullptr;  // not retained: the parent holds the sheet
  objc::Retained attached_sheet;
  bool visible = false;
  int order_out_calls = 0;
};

struct ControlState : ViewState {
  Id target = nullptr;  // not retained, as the framework does
  Sel action = nullptr;
  bool enabled = true;
};

struct ButtonState : ControlState {
  bool checkbox = false;
  std::string title;
  objc::Integer state = 0;
  std::string key_equivalent;
};

struct ColorWellState : ControlState {
  objc::Retained color;
};

// Detaches a sheet from its parent window, if it has one.
void end_sheet(Id sheet);

}  // namespace platform::cocoa::detail
