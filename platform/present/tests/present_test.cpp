/*
 * Covers the headless path and the checks shared by every backend. The tests check the byte order
 * and opaque alpha of presented frames. They check the rule that a buffer must match the surface
 * size, the limits of resize, and handles that Context::create or Surface::create refuse.
 */
#include <gtest/gtest.h>

#include "platform/present/present.hpp"
#include "platform/window/headless.hpp"

namespace {

using namespace platform;

TEST(Present, HeadlessViewGetsRgbaWithOpaqueAlpha) {
  auto view = std::make_shared<window::HeadlessView>(3, 2);
  auto context = present::Context::create(window::HeadlessDisplayHandle{});
  ASSERT_TRUE(context) << context.error();
  auto surface = present::Surface::create(*context, window::HeadlessWindowHandle{view});
  ASSERT_TRUE(surface) << surface.error();
  ASSERT_TRUE(surface->resize(3, 2));
  // The fifth word has only its top byte set. The converted pixel comes out opaque black, which
  // shows that byte is ignored.
  const uint32_t pixels[] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0x00123456, 0xff000000, 0x00000000};
  ASSERT_TRUE(surface->present(pixels));
  const window::Frame frame = view->latest();
  ASSERT_EQ(frame.width, 3u);
  ASSERT_EQ(frame.height, 2u);
  EXPECT_EQ(frame.pixel(0, 0), 0xff0000ffu);
  EXPECT_EQ(frame.pixel(1, 0), 0x00ff00ffu);
  EXPECT_EQ(frame.pixel(2, 0), 0x0000ffffu);
  EXPECT_EQ(frame.pixel(0, 1), 0x123456ffu);
  EXPECT_EQ(frame.pixel(1, 1), 0x000000ffu);  // the top byte is ignored
  EXPECT_EQ(view->frames_presented(), 1u);
}

TEST(Present, BufferMustMatchTheSurfaceSize) {
  auto view = std::make_shared<window::HeadlessView>(4, 4);
  auto context = present::Context::create(window::HeadlessDisplayHandle{});
  auto surface = present::Surface::create(*context, window::HeadlessWindowHandle{view});
  ASSERT_TRUE(surface);
  // A new surface starts at 1 × 1 until resize is called.
  EXPECT_EQ(surface->width(), 1u);
  ASSERT_TRUE(surface->resize(2, 2));
  const uint32_t three[3] = {};
  EXPECT_FALSE(surface->present(three));
  EXPECT_FALSE(surface->resize(0, 5));
  // 100000 is over the 32767 limit for a side.
  EXPECT_FALSE(surface->resize(100000, 100000));
  // Both refused resizes left the earlier 2 × 2 size in place.
  EXPECT_EQ(surface->width(), 2u);
  // Refused calls never reach the view.
  EXPECT_EQ(view->frames_presented(), 0u);
}

TEST(Present, UnusableHandlesAreErrors) {
  // No AppKit resolver is installed here, and the Xlib display handle holds a null display.
  EXPECT_FALSE(present::Context::create(window::AppKitDisplayHandle{}));
  EXPECT_FALSE(present::Context::create(window::XlibDisplayHandle{}));
  auto headless = present::Context::create(window::HeadlessDisplayHandle{});
  ASSERT_TRUE(headless);
  auto appkit = present::Surface::create(*headless, window::AppKitWindowHandle{});
  ASSERT_FALSE(appkit);
  EXPECT_EQ(appkit.error(), "AppKit views cannot be presented on this platform");
  EXPECT_FALSE(present::Surface::create(*headless, window::HeadlessWindowHandle{}));
  // An X11 window on a headless context is refused before any X call is made.
  EXPECT_FALSE(present::Surface::create(*headless, window::XlibWindowHandle{.window = 5}));
}

}  // namespace
