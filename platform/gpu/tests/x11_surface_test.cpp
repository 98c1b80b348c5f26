#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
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
    // -terminate: the server ends with its last client, even when the test dies; and it keeps
    // none of the test's output pipes open.
    const char* argv[] = {"Xvfb", name.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp", "-terminate", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&server_, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    for (int i = 0; i < 100 && display_ == nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      display_ = XOpenDisplay(name.c_str());
    }
    ASSERT_NE(display_, nullptr) << "Xvfb did not start on " << name;
    GpuTest::SetUp();
  }

  void TearDown() override {
    kit_.reset();
    group_ = BindGroup();
    GpuTest::TearDown();
    if (display_ != nullptr) XCloseDisplay(display_);
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }

  // A mapped window of this size.
  Window window(unsigned width, unsigned height) {
    const int screen = DefaultScreen(display_);
    const Window w = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  }

  Surface surface_on(Window w) {
    const int screen = DefaultScreen(display_);
    const auto visual = XVisualIDFromVisual(DefaultVisual(display_, screen));
    auto surface = instance->create_surface({platform::window::XlibWindowHandle{w, visual},
                                             platform::window::XlibDisplayHandle{display_, screen}, nullptr});
    EXPECT_TRUE(surface) << surface.error().message;
    return std::move(*surface);
  }

  Result<void> configure(const Surface& surface, uint32_t width, uint32_t height, uint32_t latency = 2) {
    return surface.configure(*device, {.usage = TextureUsage::RenderAttachment,
                                       .format = surface.get_capabilities(*adapter).formats.front(),
                                       .width = width,
                                       .height = height,
                                       .present_mode = PresentMode::Fifo,
                                       .desired_maximum_frame_latency = latency});
  }

  // Draws a texture with a red top row and a green bottom row over the whole frame.
  void draw(const Texture& frame) {
    if (!kit_) {
      kit_ = gpu_test::quad_kit(*device, frame.format());
      Texture texture = gpu_test::upload(*device, *queue, 1, 2, {0xff0000ff, 0x00ff00ff});
      group_ = gpu_test::bind(*device, *kit_, texture);
    }
    gpu_test::draw_quad(*device, *queue, *kit_, group_, frame, Color::black());
  }

  // The window's pixel at (x, y) as 0xRRGGBB, once it shows `expected` (or after a while).
  unsigned long pixel(Window w, int x, int y, unsigned long expected) {
    unsigned long value = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
      XSync(display_, False);
      XImage* image = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
      if (image == nullptr) return ~0ul;
      value = XGetPixel(image, 0, 0) & 0xffffff;
      XDestroyImage(image);
      if (value == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return value;
  }

  pid_t server_ = 0;
  Display* display_ = nullptr;

 private:
  std::optional<gpu_test::QuadKit> kit_;
  BindGroup group_;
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

// A swapchain made again with fewer images than before keeps handing out frames.
TEST_F(X11SurfaceTest, ReconfiguringWithFewerImagesKeepsHandingOutFrames) {
  const Window w = window(64, 48);
  {
    Surface surface = surface_on(w);
    for (uint32_t latency : {3u, 1u}) {
      ASSERT_TRUE(configure(surface, 64, 48, latency));
      for (int frame = 0; frame < 4; ++frame) {
        auto current = surface.get_current_texture();
        ASSERT_TRUE(current) << "latency " << latency << ", frame " << frame << ": " << current.error().message;
        draw(current->texture());
        current->present();
      }
    }
    device->poll(Maintain::Wait);
  }
  XDestroyWindow(display_, w);
}

// A frame taken before a configure has no image left to show: presenting it does nothing, and
// the next frame shows.
TEST_F(X11SurfaceTest, AFrameFromBeforeAConfigureIsNotPresented) {
  const Window w = window(64, 48);
  {
    Surface surface = surface_on(w);
    ASSERT_TRUE(configure(surface, 64, 48));
    auto stale = surface.get_current_texture();
    ASSERT_TRUE(stale);
    ASSERT_TRUE(configure(surface, 64, 48));
    stale->present();
    auto current = surface.get_current_texture();
    ASSERT_TRUE(current) << current.error().message;
    draw(current->texture());
    current->present();
    device->poll(Maintain::Wait);
  }
  EXPECT_EQ(pixel(w, 32, 5, 0xff0000), 0xff0000u);
  XDestroyWindow(display_, w);
}

// Frames dropped unpresented come back, however many were held at once.
TEST_F(X11SurfaceTest, FramesDroppedTogetherAllComeBack) {
  const Window w = window(64, 48);
  {
    Surface surface = surface_on(w);
    ASSERT_TRUE(configure(surface, 64, 48));
    for (int round = 0; round < 6; ++round) {
      auto first = surface.get_current_texture();
      auto second = surface.get_current_texture();
      ASSERT_TRUE(first) << "round " << round << ": " << first.error().message;
      ASSERT_TRUE(second) << "round " << round << ": " << second.error().message;
    }
    device->poll(Maintain::Wait);
  }
  XDestroyWindow(display_, w);
}

// After the window grows, the surface says so; configured again at the new size, frames fill
// the whole window.
TEST_F(X11SurfaceTest, ConfiguredAgainAfterAResize) {
  const Window w = window(64, 48);
  {
    Surface surface = surface_on(w);
    ASSERT_TRUE(configure(surface, 64, 48));
    XResizeWindow(display_, w, 96, 80);
    XSync(display_, False);
    auto current = surface.get_current_texture();
    const bool told = !current ? current.error().kind == SurfaceError::Kind::Outdated : current->suboptimal();
    EXPECT_TRUE(told);
    current = std::unexpected(SurfaceError{});
    ASSERT_TRUE(configure(surface, 96, 80));
    current = surface.get_current_texture();
    ASSERT_TRUE(current) << current.error().message;
    EXPECT_EQ(current->texture().size(), (Extent3d{96, 80, 1}));
    EXPECT_FALSE(current->suboptimal());
    draw(current->texture());
    current->present();
    device->poll(Maintain::Wait);
  }
  EXPECT_EQ(pixel(w, 48, 75, 0x00ff00), 0x00ff00u);
  EXPECT_EQ(pixel(w, 48, 5, 0xff0000), 0xff0000u);
  XDestroyWindow(display_, w);
}

}  // namespace
