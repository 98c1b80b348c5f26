#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "platform/window/testing/xvfb.hpp"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace platform::gpu;
using gpu_test::GpuTest;

// A window of a private X server for each test.
class X11SurfaceTest : public GpuTest {
 protected:
  void SetUp() override {
    if (!platform::window::testing::Xvfb::available()) GTEST_SKIP() << "Xvfb is not installed";
    auto server = platform::window::testing::Xvfb::start();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    display_ = server_->display();
    GpuTest::SetUp();
  }

  void TearDown() override {
    kit_.reset();
    group_ = BindGroup();
    GpuTest::TearDown();
    server_.reset();
  }

  // A mapped window of this size.
  Window window(unsigned width, unsigned height) { return server_->map_window(width, height); }

  // A surface on the window, or none (with the test failed) when the layer refuses it.
  std::optional<Surface> surface_on(Window w) {
    const int screen = DefaultScreen(display_);
    const auto visual = XVisualIDFromVisual(DefaultVisual(display_, screen));
    auto surface = instance->create_surface({platform::window::XlibWindowHandle{w, visual},
                                             platform::window::XlibDisplayHandle{display_, screen}, nullptr});
    if (!surface) {
      ADD_FAILURE() << surface.error().message;
      return std::nullopt;
    }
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

  std::unique_ptr<platform::window::testing::Xvfb> server_;
  Display* display_ = nullptr;

 private:
  std::optional<gpu_test::QuadKit> kit_;
  BindGroup group_;
};

TEST_F(X11SurfaceTest, SwapchainShowsTheFrameInTheWindow) {
  const Window window = this->window(64, 48);

  {
    std::optional<Surface> surface = surface_on(window);
    ASSERT_TRUE(surface);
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
    auto surface = surface_on(w);
    ASSERT_TRUE(surface);
    for (uint32_t latency : {3u, 1u}) {
      ASSERT_TRUE(configure(*surface, 64, 48, latency));
      for (int frame = 0; frame < 4; ++frame) {
        auto current = surface->get_current_texture();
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
    auto surface = surface_on(w);
    ASSERT_TRUE(surface);
    ASSERT_TRUE(configure(*surface, 64, 48));
    auto stale = surface->get_current_texture();
    ASSERT_TRUE(stale);
    ASSERT_TRUE(configure(*surface, 64, 48));
    stale->present();
    auto current = surface->get_current_texture();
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
    auto surface = surface_on(w);
    ASSERT_TRUE(surface);
    ASSERT_TRUE(configure(*surface, 64, 48));
    for (int round = 0; round < 6; ++round) {
      auto first = surface->get_current_texture();
      auto second = surface->get_current_texture();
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
    auto surface = surface_on(w);
    ASSERT_TRUE(surface);
    ASSERT_TRUE(configure(*surface, 64, 48));
    XResizeWindow(display_, w, 96, 80);
    XSync(display_, False);
    auto current = surface->get_current_texture();
    const bool told = !current ? current.error().kind == SurfaceError::Kind::Outdated : current->suboptimal();
    EXPECT_TRUE(told);
    current = std::unexpected(SurfaceError{});
    ASSERT_TRUE(configure(*surface, 96, 80));
    current = surface->get_current_texture();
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
