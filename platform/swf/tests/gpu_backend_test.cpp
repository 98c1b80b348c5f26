#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "platform/swf/gpu_backend.hpp"
#include "platform/window/headless.hpp"
#include "support.hpp"

namespace {

using namespace swf_test;
namespace gpu = platform::gpu;

struct HeadlessSource {
  std::shared_ptr<platform::window::HeadlessView> view;
  std::expected<platform::window::WindowHandle, platform::window::HandleError> window_handle() const {
    return platform::window::HeadlessWindowHandle{view};
  }
  std::expected<platform::window::DisplayHandle, platform::window::HandleError> display_handle() const {
    return platform::window::HeadlessDisplayHandle{};
  }
};

class GpuBackendTest : public gpu_test::GpuTest {
 protected:
  std::expected<std::unique_ptr<swf::RenderBackend>, swf::Error> backend(uint32_t width, uint32_t height) {
    view = std::make_shared<platform::window::HeadlessView>(width, height);
    auto surface = instance->create_surface_on(std::make_shared<HeadlessSource>(HeadlessSource{view}));
    EXPECT_TRUE(surface);
    auto target = swf::make_surface_target(*surface, *adapter, *device, width, height);
    EXPECT_TRUE(target) << target.error().message;
    return swf::make_gpu_backend(swf::make_descriptors(*instance, *adapter, *device, *queue), std::move(*target));
  }
  std::shared_ptr<platform::window::HeadlessView> view;
};

TEST_F(GpuBackendTest, PresentsTheStageAndRedrawsOnlyWhatChanged) {
  cm::Movie movie(header());
  movie.set_background_color({0, 0, 255});
  movie.define_shape(1, 3, square({255, 0, 0}));
  movie.place_object2({.depth = 1, .character = 1});
  movie.show_frame();
  movie.place_object2({.depth = 1, .move = true, .matrix = cm::Matrix::translation(4000, 0)});
  movie.show_frame();
  auto made = backend(1100, 400);
  ASSERT_TRUE(made) << made.error().message;
  auto parsed = swf::Movie::from_bytes(movie.bytes(), "file:///t.swf", std::nullopt);
  ASSERT_TRUE(parsed);
  auto player = swf::PlayerBuilder()
                    .with_movie(std::move(*parsed))
                    .with_renderer(std::move(*made))
                    .with_autoplay(true)
                    .with_letterbox(swf::Letterbox::On)
                    .with_viewport_dimensions(1100, 400, 1)
                    .build();
  auto guard = player->lock();
  ASSERT_TRUE(guard);
  (*guard)->advance(0);
  (*guard)->render();
  auto frame = view->latest();
  ASSERT_EQ(frame.width, 1100u);
  EXPECT_EQ(frame.pixel(10, 200), 0x000000ffu);   // letterbox
  EXPECT_EQ(frame.pixel(300, 50), 0xff0000ffu);   // the square
  EXPECT_EQ(frame.pixel(500, 300), 0x0000ffffu);  // the stage
  (*guard)->advance(20);
  ASSERT_TRUE((*guard)->needs_render());
  (*guard)->render();
  frame = view->latest();
  EXPECT_EQ(frame.pixel(300, 50), 0x0000ffffu);
  EXPECT_EQ(frame.pixel(500, 50), 0xff0000ffu);
  EXPECT_EQ(frame.pixel(10, 200), 0x000000ffu);

  (*guard)->set_viewport_dimensions({.width = 275, .height = 200, .scale_factor = 1});
  (*guard)->render();
  frame = view->latest();
  ASSERT_EQ(frame.width, 275u);
  EXPECT_EQ(frame.pixel(125, 25), 0xff0000ffu);
  EXPECT_EQ(frame.pixel(50, 25), 0x0000ffffu);
  EXPECT_TRUE(take_errors().empty());
}

TEST_F(GpuBackendTest, RefusesATargetBeyondTheDeviceTextureLimit) {
  uint32_t limit = device->limits().max_texture_dimension_2d;
  for (auto [w, h] : {std::pair{limit + 1, 10u}, std::pair{10u, limit + 1}}) {
    auto view = std::make_shared<platform::window::HeadlessView>(10, 10);
    auto surface = instance->create_surface_on(std::make_shared<HeadlessSource>(HeadlessSource{view}));
    ASSERT_TRUE(surface);
    auto target = swf::make_surface_target(*surface, *adapter, *device, w, h);
    ASSERT_TRUE(target);
    auto made = swf::make_gpu_backend(swf::make_descriptors(*instance, *adapter, *device, *queue), std::move(*target));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message,
              fmt::format("Render target texture cannot be larger than {}px on either dimension (requested {} x {})",
                          limit, w, h));
  }
}

}  // namespace
