/*
 * Runs each test against a fresh Xvfb server and reads the window back with XGetImage to check
 * what present drew. Tests are skipped when Xvfb is missing. The tests cover a 24-bit window, a
 * 32-bit window whose pixels must be shown opaque, and a window id the server does not know. They
 * also cover a window destroyed after the surface was made, which must fail the present without
 * ending the process.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>

#include "platform/present/present.hpp"
#include "platform/window/testing/xvfb.hpp"

namespace {

using namespace platform;

class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the test body is skipped too.
    if (!window::testing::Xvfb::available()) GTEST_SKIP() << "Xvfb is not installed";
    auto server = window::testing::Xvfb::start();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    display_ = server_->display();
  }

  Window mapped_window(unsigned width, unsigned height) { return server_->map_window(width, height); }

  std::unique_ptr<window::testing::Xvfb> server_;
  Display* display_ = nullptr;
};

TEST_F(XvfbTest, PresentPutsThePixelsIntoTheWindow) {
  const Window window = mapped_window(4, 3);
  auto context = present::Context::create(window::XlibDisplayHandle{.display = display_, .screen = 0});
  ASSERT_TRUE(context) << context.error();
  auto surface = present::Surface::create(*context, window::XlibWindowHandle{.window = window, .visual_id = 0});
  ASSERT_TRUE(surface) << surface.error();
  ASSERT_TRUE(surface->resize(4, 3));
  // The buffer has 4 × 3 words. Index 11 is row 2, column 3 (2 × 4 + 3), which the test reads back
  // as (3, 2).
  std::vector<uint32_t> pixels(12, 0x00000000);
  pixels[0] = 0x00ff0000;
  pixels[1] = 0x0000ff00;
  pixels[2] = 0x000000ff;
  pixels[11] = 0x00123456;
  ASSERT_TRUE(surface->present(pixels));

  XImage* image = XGetImage(display_, window, 0, 0, 4, 3, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(XGetPixel(image, 0, 0), 0xff0000u);
  EXPECT_EQ(XGetPixel(image, 1, 0), 0x00ff00u);
  EXPECT_EQ(XGetPixel(image, 2, 0), 0x0000ffu);
  EXPECT_EQ(XGetPixel(image, 3, 2), 0x123456u);
  EXPECT_EQ(XGetPixel(image, 0, 1), 0x000000u);
  XDestroyImage(image);
}

// On a window with an alpha channel the pixels are shown opaque: the top byte of each pixel
// is not alpha.
TEST_F(XvfbTest, AWindowWithAlphaShowsThePixelsOpaque) {
  XVisualInfo info{};
  // Skips when the server has no 32-bit TrueColor visual to build the window from.
  if (XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &info) == 0) {
    GTEST_SKIP() << "the X server has no 32-bit visual";
  }
  const Window root = RootWindow(display_, DefaultScreen(display_));
  XSetWindowAttributes attributes{};
  // A window whose depth or visual differs from its parent's needs its own colormap and border
  // pixel, or XCreateWindow fails with BadMatch.
  attributes.colormap = XCreateColormap(display_, root, info.visual, AllocNone);
  attributes.border_pixel = 0;
  attributes.background_pixel = 0;
  attributes.event_mask = StructureNotifyMask;
  const Window window =
      XCreateWindow(display_, root, 0, 0, 2, 1, 0, 32, InputOutput, info.visual,
                    CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &attributes);
  XMapWindow(display_, window);
  XEvent event;
  // Waits until the server reports the window mapped, so drawing and reading back happen on a
  // viewable window.
  do XNextEvent(display_, &event);
  while (event.type != MapNotify);

  auto context = present::Context::create(window::XlibDisplayHandle{.display = display_, .screen = 0});
  ASSERT_TRUE(context) << context.error();
  auto surface = present::Surface::create(*context, window::XlibWindowHandle{.window = window, .visual_id = 0});
  ASSERT_TRUE(surface) << surface.error();
  ASSERT_TRUE(surface->resize(2, 1));
  const uint32_t pixels[] = {0x00ff8000, 0x00000000};
  ASSERT_TRUE(surface->present(pixels));

  XImage* image = XGetImage(display_, window, 0, 0, 2, 1, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  // 0x00ff8000 comes back with its top byte set to ff by present, not 00.
  EXPECT_EQ(XGetPixel(image, 0, 0), 0xffff8000u);
  EXPECT_EQ(XGetPixel(image, 1, 0), 0xff000000u);
  XDestroyImage(image);
  XDestroyWindow(display_, window);
  XFreeColormap(display_, attributes.colormap);
}

TEST_F(XvfbTest, AWindowThatDoesNotExistIsAnError) {
  auto context = present::Context::create(window::XlibDisplayHandle{.display = display_, .screen = 0});
  ASSERT_TRUE(context);
  // The server does not know this id, so the BadWindow text caught by ErrorTrap must appear in the
  // error.
  auto surface = present::Surface::create(*context, window::XlibWindowHandle{.window = 0x3fffff1, .visual_id = 0});
  ASSERT_FALSE(surface);
  EXPECT_NE(surface.error().find("BadWindow"), std::string::npos) << surface.error();
}

TEST_F(XvfbTest, AWindowDestroyedAfterwardsFailsThePresentNotTheProcess) {
  const Window window = mapped_window(2, 2);
  auto context = present::Context::create(window::XlibDisplayHandle{.display = display_, .screen = 0});
  auto surface = present::Surface::create(*context, window::XlibWindowHandle{.window = window, .visual_id = 0});
  ASSERT_TRUE(surface);
  ASSERT_TRUE(surface->resize(2, 2));
  // The surface still holds the old window id. XPutImage then fails on the server, and the trap
  // must turn that into an error from present.
  XDestroyWindow(display_, window);
  const uint32_t pixels[4] = {};
  EXPECT_FALSE(surface->present(pixels));
}

}  // namespace
