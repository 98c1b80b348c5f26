// ScreenSaverView: the superclass of screen-saver views, with its animation interval, preview
// flag and the default (empty) animation methods.

#include "platform/cocoa/internal.hpp"
#include "platform/cocoa/views.hpp"

namespace platform::cocoa {

namespace detail {

namespace {

// Per-instance state for ScreenSaverView. It extends the view state with the preview flag, the
// animation interval (default 1/30 s, about 33 ms a frame) and whether startAnimation was called
// more recently than stopAnimation.
struct SaverViewState : ViewState {
  bool preview = false;
  double interval = 1.0 / 30.0;
  bool animating = false;
};

// Implements initWithFrame:isPreview: without calling a superclass initializer. It writes the
// frame straight into the inherited view state, and any byte other than NO counts as a preview.
Id saver_init(Id self, Sel, objc::NSRect frame, objc::Bool preview) {
  auto& s = state<SaverViewState>(self);
  s.frame = frame;
  s.preview = preview != objc::No;
  return self;
}
// initWithFrame: reuses the two-argument initializer with preview set to NO. That initializer
// ignores the selector it is handed, so null is passed.
Id saver_init_frame(Id self, Sel, objc::NSRect frame) { return saver_init(self, nullptr, frame, objc::No); }
double saver_interval(Id self, Sel) { return state<SaverViewState>(self).interval; }
void saver_set_interval(Id self, Sel, double interval) { state<SaverViewState>(self).interval = interval; }
objc::Bool saver_is_preview(Id self, Sel) { return state<SaverViewState>(self).preview ? objc::Yes : objc::No; }
void saver_start(Id self, Sel) { state<SaverViewState>(self).animating = true; }
void saver_stop(Id self, Sel) { state<SaverViewState>(self).animating = false; }
objc::Bool saver_is_animating(Id self, Sel) { return state<SaverViewState>(self).animating ? objc::Yes : objc::No; }
// animateOneFrame, the configure-sheet pair and performGammaFade do nothing or answer NO or nil. A
// subclass that does not override them therefore draws nothing, offers no sheet and asks for no
// fade.
void saver_animate(Id, Sel) {}
objc::Bool saver_has_sheet(Id, Sel) { return objc::No; }
Id saver_sheet(Id, Sel) { return nullptr; }
objc::Bool saver_gamma_fade(Id, Sel) { return objc::No; }

}  // namespace

// Defines ScreenSaverView under NSView. Each type encoding has to match its function's signature:
// the rect is a CGRect of two double pairs, and BOOL is a char. make_state supplies the
// SaverViewState that state<> reads for each instance.
std::expected<void, std::string> register_saver_view() {
  auto cls = define_class(
      "ScreenSaverView", "NSView",
      {
          {"initWithFrame:isPreview:", objc::imp(saver_init), "@@:{CGRect={CGPoint=dd}{CGSize=dd}}c"},
          {"initWithFrame:", objc::imp(saver_init_frame), "@@:{CGRect={CGPoint=dd}{CGSize=dd}}"},
          {"animationTimeInterval", objc::imp(saver_interval), "d@:"},
          {"setAnimationTimeInterval:", objc::imp(saver_set_interval), "v@:d"},
          {"isPreview", objc::imp(saver_is_preview), "c@:"},
          {"startAnimation", objc::imp(saver_start), "v@:"},
          {"stopAnimation", objc::imp(saver_stop), "v@:"},
          {"isAnimating", objc::imp(saver_is_animating), "c@:"},
          {"animateOneFrame", objc::imp(saver_animate), "v@:"},
          {"hasConfigureSheet", objc::imp(saver_has_sheet), "c@:"},
          {"configureSheet", objc::imp(saver_sheet), "@@:"},
      },
      {
          {"performGammaFade", objc::imp(saver_gamma_fade), "c@:"},
      },
      make_state<SaverViewState>);
  // Only an error is passed on; the created class is dropped here, and callers find it by name.
  if (!cls) return std::unexpected(cls.error());
  return {};
}

}  // namespace detail

namespace inspect {

// These read the state without messaging the object. state_as gives null when the object carries
// no SaverViewState, which reads as not a preview, a zero interval or not animating.
bool is_preview(Id saver_view) {
  auto* s = detail::state_as<detail::SaverViewState>(saver_view);
  return s != nullptr && s->preview;
}
double animation_interval(Id saver_view) {
  auto* s = detail::state_as<detail::SaverViewState>(saver_view);
  return s != nullptr ? s->interval : 0.0;
}
bool animating(Id saver_view) {
  auto* s = detail::state_as<detail::SaverViewState>(saver_view);
  return s != nullptr && s->animating;
}

}  // namespace inspect

}  // namespace platform::cocoa
