#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fixture.hpp"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace platform::gpu;
using gpu_test::GpuTest;

// An X server of our own for the test: Xvfb on a display number derived from the process id.
class X11SurfaceTest : public GpuTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const std::string name = ":" + std::to_string(200 + getpid() % 700);
    const char* argv[] = {"Xvfb", name.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp", nullptr};
    ASSERT_EQ(posix_spawn(&server_, "/usr/bin/Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    for (int i = 0; i < 100 && display_ == nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      display_ = XOpenDisplay(name.c_str());
    }
    ASSERT_NE(display_, nullptr) << "Xvfb did not start on " << name;
    GpuTest::SetUp();
  }

  void TearDown() override {
    GpuTest::TearDown();
    if (display_ != nullptr) XCloseDisplay(display_);
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }

  pid_t server_ = 0;
  Display* display_ = nullptr;
};

TEST_F(X11SurfaceTest, SwapchainShowsTheFrameInTheWindow) {
  const int screen = DefaultScreen(display_);
  const Window window = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 64, 48, 0, 0, 0);
  XMapWindow(display_, window);
  XSync(display_, False);
  const auto visual = XVisualIDFromVisual(DefaultVisual(display_, screen));

  {
    auto surface = instance->create_surface({platform::window::XlibWindowHandle{window, visual},
                                             platform::window::XlibDisplayHandle{display_, screen}, nullptr});
    ASSERT_TRUE(surface) << surface.error().message;
    auto compatible = block_on(instance->request_adapter({.compatible_surface = &*surface}));
    ASSERT_TRUE(compatible) << compatible.error().message;
    const SurfaceCapabilities caps = surface->get_capabilities(*adapter);
    ASSERT_FALSE(caps.formats.empty());
    const TextureFormat format = caps.formats.front();
    ASSERT_TRUE(surface->configure(*device, {.usage = TextureUsage::RenderAttachment,
                                             .format = format,
                                             .width = 64,
                                             .height = 48,
                                             .present_mode = PresentMode::Fifo,
                                             .alpha_mode = CompositeAlphaMode::Auto}));
    const auto kit = gpu_test::quad_kit(*device, format);
    Texture texture = gpu_test::upload(*device, *queue, 1, 2, {0xff0000ff, 0x00ff00ff});
    const BindGroup group = gpu_test::bind(*device, kit, texture);
    // Textures dropped unpresented come back: the swapchain never runs out of images.
    for (int dropped = 0; dropped < 6; ++dropped) ASSERT_TRUE(surface->get_current_texture());
    for (int frame = 0; frame < 3; ++frame) {
      auto current = surface->get_current_texture();
      ASSERT_TRUE(current) << current.error().message;
      gpu_test::draw_quad(*device, *queue, kit, group, current->texture(), Color::black());
      current->present();
    }
    device->poll(Maintain::Wait);
  }

  // Row 0 of the texture shows at the top of the window.
  unsigned long top = 0, bottom = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    XSync(display_, False);
    XImage* image = XGetImage(display_, window, 0, 0, 64, 48, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    top = XGetPixel(image, 32, 5) & 0xffffff;
    bottom = XGetPixel(image, 32, 40) & 0xffffff;
    XDestroyImage(image);
    if (top == 0xff0000 && bottom == 0x00ff00) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(top, 0xff0000u);
  EXPECT_EQ(bottom, 0x00ff00u);
  XDestroyWindow(display_, window);
}

}  // namespace
