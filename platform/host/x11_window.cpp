/*
 * Opens an X11 display connection and, on request, one 24-bit true-colour window on it, with the
 * state shared through Impl. open only connects. show creates, names and maps the window once and
 * waits until it is mapped. poll drains queued events into a resize flag, a close flag and the
 * current size. grab reads the shown pixels back as RGBA, and backing passes the display, screen,
 * window and visual on. The destructor destroys any window and closes the display.
 */
#include "platform/host/x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstring>

namespace platform::host {

// Keeps the X11 types out of the header. width and height hold the last size seen, first from show
// and then from each ConfigureNotify.
struct X11Window::Impl {
  Display* display = nullptr;
  int screen = 0;
  Window window = 0;
  Atom delete_atom = 0;
  uint32_t width = 0, height = 0;
};

// XOpenDisplay with nullptr uses the display named by the environment. No window exists until show
// is called.
std::expected<std::unique_ptr<X11Window>, std::string> X11Window::open(const char* title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected(std::string("cannot open the X11 display"));
  // Built with new because the constructor is private.
  std::unique_ptr<X11Window> w(new X11Window);
  w->impl_ = std::make_unique<Impl>();
  w->impl_->display = display;
  w->impl_->screen = DefaultScreen(display);
  w->title_ = title;
  return w;
}

X11Window::~X11Window() {
  if (!impl_) return;
  if (impl_->window != 0) XDestroyWindow(impl_->display, impl_->window);
  XCloseDisplay(impl_->display);
}

uint32_t X11Window::screen_width() const {
  return static_cast<uint32_t>(DisplayWidth(impl_->display, impl_->screen));
}
uint32_t X11Window::screen_height() const {
  return static_cast<uint32_t>(DisplayHeight(impl_->display, impl_->screen));
}

// A second call returns success and leaves the existing window as it is, even when the size or
// full_screen differ.
std::expected<void, std::string> X11Window::show(uint32_t width, uint32_t height, bool full_screen) {
  if (impl_->window != 0) return {};
  Display* d = impl_->display;
  XVisualInfo info{};
  if (XMatchVisualInfo(d, impl_->screen, 24, TrueColor, &info) == 0) {
    return std::unexpected(std::string("the X11 screen has no 24-bit true-colour visual"));
  }
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(d, impl_->screen);
  attributes.border_pixel = 0;
  attributes.colormap = XCreateColormap(d, RootWindow(d, impl_->screen), info.visual, AllocNone);
  // Structure events drive the map wait and poll's size tracking, and key presses drive poll's
  // close keys.
  attributes.event_mask = StructureNotifyMask | ExposureMask | KeyPressMask;
  impl_->window = XCreateWindow(d, RootWindow(d, impl_->screen), 0, 0, width, height, 0, info.depth, InputOutput,
                                info.visual, CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attributes);
  if (impl_->window == 0) return std::unexpected(std::string("cannot create an X11 window"));
  impl_->width = width;
  impl_->height = height;
  XStoreName(d, impl_->window, title_.c_str());
  impl_->delete_atom = XInternAtom(d, "WM_DELETE_WINDOW", False);
  // Asks the window manager to send a ClientMessage instead of dropping the connection when the
  // user closes the window. poll recognises it by delete_atom.
  XSetWMProtocols(d, impl_->window, &impl_->delete_atom, 1);
  // The full-screen state is set before mapping, so the window manager can apply it when the
  // window first appears.
  if (full_screen) {
    Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(d, impl_->window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&fullscreen), 1);
  }
  XMapWindow(d, impl_->window);
  // Wait until it is mapped, so that the first frame has somewhere to go.
  for (;;) {
    XEvent event;
    // XWindowEvent blocks and removes each structure event it reads, including any ConfigureNotify
    // that arrives before MapNotify.
    XWindowEvent(d, impl_->window, StructureNotifyMask, &event);
    if (event.type == MapNotify) break;
  }
  return {};
}

// Queries the window's visual on each call, so show must already have created the window.
cocoa::X11Backing X11Window::backing() const {
  XWindowAttributes attributes{};
  XGetWindowAttributes(impl_->display, impl_->window, &attributes);
  return {impl_->display, impl_->screen, impl_->window, XVisualIDFromVisual(attributes.visual)};
}

// Reads only events already queued and never blocks. Several ConfigureNotify events collapse into
// one resized flag and the last size, and a configure that only moves the window leaves resized
// false.
X11Window::Events X11Window::poll() {
  Events out;
  Display* d = impl_->display;
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == ConfigureNotify && event.xconfigure.window == impl_->window) {
      const auto w = static_cast<uint32_t>(event.xconfigure.width);
      const auto h = static_cast<uint32_t>(event.xconfigure.height);
      if (w != impl_->width || h != impl_->height) {
        impl_->width = w;
        impl_->height = h;
        out.resized = true;
      }
    } else if (event.type == ClientMessage &&
               static_cast<Atom>(event.xclient.data.l[0]) == impl_->delete_atom) {
      out.close = true;
    } else if (event.type == KeyPress) {
      // Index 0 gives the unshifted keysym, so Escape or q closes the window with or without
      // Shift.
      const KeySym key = XLookupKeysym(&event.xkey, 0);
      if (key == XK_Escape || key == XK_q) out.close = true;
    }
  }
  out.width = impl_->width;
  out.height = impl_->height;
  return out;
}

// Reads the whole window at the last known size and converts it pixel by pixel, with alpha always
// 255.
std::expected<window::Frame, std::string> X11Window::grab() const {
  if (impl_->window == 0) return std::unexpected(std::string("there is no window"));
  XImage* image = XGetImage(impl_->display, impl_->window, 0, 0, impl_->width, impl_->height, AllPlanes, ZPixmap);
  if (image == nullptr) return std::unexpected(std::string("cannot read the X11 window back"));
  window::Frame frame;
  frame.width = impl_->width;
  frame.height = impl_->height;
  frame.rgba.resize(std::size_t{frame.width} * frame.height * 4);
  for (uint32_t y = 0; y < frame.height; ++y) {
    for (uint32_t x = 0; x < frame.width; ++x) {
      const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      uint8_t* out = &frame.rgba[(std::size_t{y} * frame.width + x) * 4];
      // Masks each channel and shifts it down by 16, 8 or 0. For example, pixel 0x00ff8000 gives
      // red 255, green 128 and blue 0.
      out[0] = static_cast<uint8_t>((p & image->red_mask) >> 16);
      out[1] = static_cast<uint8_t>((p & image->green_mask) >> 8);
      out[2] = static_cast<uint8_t>(p & image->blue_mask);
      out[3] = 255;
    }
  }
  XDestroyImage(image);
  return frame;
}

}  // namespace platform::host
