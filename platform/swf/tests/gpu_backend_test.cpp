/*
 * Tests the GPU render back end by presenting frames into a headless view and reading back what
 * was shown. The fixture's backend() builds a new view, a surface on it, a surface target and a
 * back end, and stores the view and surface in fields. Each test hands that back end to a
 * PlayerBuilder, locks the player, then calls advance and render, and reads view->latest(). The
 * tests cover letterboxing and resizing, presenting by copy against drawing a quad, a target too
 * large for the device, and filtered clips against the CPU player that play() returns.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "platform/gpu/testing.hpp"
#include "platform/swf/gpu_backend.hpp"
#include "platform/window/headless.hpp"
#include "support.hpp"

namespace {

using namespace swf_test;
namespace gpu = platform::gpu;

// Supplies the window and display handles that create_surface_on needs. Because it shares the
// view, every frame presented on the surface lands in the view that the test reads back.
struct HeadlessSource {
  std::shared_ptr<platform::window::HeadlessView> view;
  std::expected<platform::window::WindowHandle, platform::window::HandleError> window_handle() const {
    return platform::window::HeadlessWindowHandle{view};
  }
  std::expected<platform::window::DisplayHandle, platform::window::HandleError> display_handle() const {
    return platform::window::HeadlessDisplayHandle{};
  }
};

// Each call to backend() replaces `view` and `surface`, so a test that keeps more than one back
// end must copy both out before it builds the next.
class GpuBackendTest : public gpu_test::GpuTest {
 protected:
  // A back end on a new headless view; `copy` off makes it draw its quad where it could copy.
  std::expected<std::unique_ptr<swf::RenderBackend>, swf::Error> backend(uint32_t width, uint32_t height,
                                                                         bool copy = true) {
    view = std::make_shared<platform::window::HeadlessView>(width, height);
    auto made = instance->create_surface_on(std::make_shared<HeadlessSource>(HeadlessSource{view}));
    EXPECT_TRUE(made);
    surface = *made;
    auto target = swf::make_surface_target(*surface, *adapter, *device, width, height);
    EXPECT_TRUE(target) << target.error().message;
    // The target reports copy support first; only after that check is the flag overridden with the
    // caller's choice.
    EXPECT_TRUE(target->copy);  // a headless surface takes copies in the stage's format
    target->copy = copy;
    // The descriptors are built from the same instance, adapter, device and queue as the target,
    // so both work on the same device.
    return swf::make_gpu_backend(swf::make_descriptors(*instance, *adapter, *device, *queue), std::move(*target));
  }
  std::shared_ptr<platform::window::HeadlessView> view;
  std::optional<gpu::Surface> surface;
};

TEST_F(GpuBackendTest, PresentsTheStageAndRedrawsOnlyWhatChanged) {
  cm::Movie movie(header());
  movie.set_background_color({0, 0, 255});
  movie.define_shape(1, 3, square({255, 0, 0}));
  movie.place_object2({.depth = 1, .character = 1});
  movie.show_frame();
  // The second frame moves the square right; the pixel checks at 300 and 500 below depend on where
  // it lands.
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
  // Frames pack pixels as 0xRRGGBBAA. Opaque black at x = 10 is the bar that letterboxing adds
  // beside the stage in this 1100-wide view.
  EXPECT_EQ(frame.pixel(10, 200), 0x000000ffu);   // letterbox
  EXPECT_EQ(frame.pixel(300, 50), 0xff0000ffu);   // the square
  EXPECT_EQ(frame.pixel(500, 300), 0x0000ffffu);  // the stage
  (*guard)->advance(20);
  // The move in frame 2 must mark the stage as needing a redraw; otherwise render might have
  // nothing to present.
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
  // No GPU errors may have been reported at any point in the test.
  EXPECT_TRUE(take_errors().empty());
}

// Squares that move in turn, each frame somewhere else, then a frame that changes nothing, and
// the view resized.
std::vector<uint8_t> wandering_squares() {
  // Three 1500-unit squares in red, green and yellow start on a diagonal at 0, 2000 and 4000
  // units.
  cm::Movie movie(header());
  movie.set_background_color({0, 0, 255});
  const cm::Rgba colours[] = {{255, 0, 0}, {0, 255, 0}, {255, 255, 0}};
  for (uint16_t i = 0; i < 3; ++i) {
    movie.define_shape(static_cast<uint16_t>(1 + i), 3, square(colours[i], 1500));
    movie.place_object2({.depth = static_cast<uint16_t>(1 + i),
                         .character = static_cast<uint16_t>(1 + i),
                         .matrix = cm::Matrix::translation(2000 * i, 2000 * i)});
  }
  movie.show_frame();
  // Steps 1 to 5 move the squares at depths 2, 3, 1, 2, 3 in turn (1 + step % 3), and step k
  // places its square at (1500k, 600k).
  for (int32_t step = 1; step <= 5; ++step) {
    const uint16_t depth = static_cast<uint16_t>(1 + step % 3);
    movie.place_object2({.depth = depth, .move = true, .matrix = cm::Matrix::translation(1500 * step, 600 * step)});
    movie.show_frame();
  }
  // This last frame changes nothing, so the back ends have to present without any fresh damage.
  movie.show_frame();
  return movie.bytes();
}

// Frames presented by copy show what the quad shows, pixel for pixel, whether the surface hands out
// one texture or rotates among three that each lag behind by different changes.
TEST_F(GpuBackendTest, FramesPresentedByCopyMatchTheQuad) {
  const std::vector<uint8_t> bytes = wandering_squares();
  for (uint32_t textures : {1u, 3u}) {
    SCOPED_TRACE(fmt::format("{} surface textures", textures));
    // The fault setting makes the headless surface hand out one texture or rotate among three, so
    // a copy may land on a texture that missed several earlier changes.
    gpu::testing::ScopedFaults rotating({.headless_surface_textures = textures});
    // Holds each player's view and surface, since the next backend() call overwrites the fixture's
    // fields.
    struct Shown {
      std::shared_ptr<swf::LockedPlayer> player;
      std::shared_ptr<platform::window::HeadlessView> view;
      std::optional<gpu::Surface> surface;
    };
    std::vector<Shown> shown;
    // Copy is tried first, so shown[0] presents by copy and shown[1] by quad; the comparison below
    // relies on that order.
    for (bool copy : {true, false}) {
      auto made = backend(550, 400, copy);
      ASSERT_TRUE(made) << made.error().message;
      auto parsed = swf::Movie::from_bytes(bytes, "file:///t.swf", std::nullopt);
      ASSERT_TRUE(parsed);
      shown.push_back({swf::PlayerBuilder()
                           .with_movie(std::move(*parsed))
                           .with_renderer(std::move(*made))
                           .with_autoplay(true)
                           .with_letterbox(swf::Letterbox::On)
                           .with_viewport_dimensions(550, 400, 1)
                           .build(),
                       view, surface});
      // A surface is given copy-destination usage only when it presents by copy.
      EXPECT_EQ(surface->configuration()->usage.contains(gpu::TextureUsage::CopyDst), copy);
    }
    for (int frame = 0; frame < 10; ++frame) {
      SCOPED_TRACE(fmt::format("frame {}", frame));
      for (Shown& s : shown) {
        auto guard = s.player->lock();
        ASSERT_TRUE(guard);
        // At frame 7 the view widens to 600, so both back ends must rebuild at the new width and
        // still agree.
        if (frame == 7) (*guard)->set_viewport_dimensions({.width = 600, .height = 400, .scale_factor = 1});
        (*guard)->advance(frame == 0 ? 0 : 20);
        (*guard)->render();  // drawn even when nothing changed: the next texture is presented
      }
      const auto by_copy = shown[0].view->latest(), by_quad = shown[1].view->latest();
      ASSERT_EQ(by_copy.width, by_quad.width);
      // The whole RGBA buffers must match byte for byte, not only a few sample pixels.
      EXPECT_TRUE(by_copy.rgba == by_quad.rgba);
    }
    EXPECT_EQ(shown[0].view->latest().pixel(300, 200), 0x0000ffffu);  // the stage shows
    EXPECT_EQ(shown[0].view->latest().pixel(10, 200), 0x000000ffu);   // the bars too
  }
  EXPECT_TRUE(take_errors().empty());
}

TEST_F(GpuBackendTest, RefusesATargetBeyondTheDeviceTextureLimit) {
  uint32_t limit = device->limits().max_texture_dimension_2d;
  // Each pair goes one pixel past the device limit, once in width and once in height.
  for (auto [w, h] : {std::pair{limit + 1, 10u}, std::pair{10u, limit + 1}}) {
    auto view = std::make_shared<platform::window::HeadlessView>(10, 10);
    auto surface = instance->create_surface_on(std::make_shared<HeadlessSource>(HeadlessSource{view}));
    ASSERT_TRUE(surface);
    auto target = swf::make_surface_target(*surface, *adapter, *device, w, h);
    // Making the target succeeds; only make_gpu_backend refuses the size, and its message must
    // name the limit and both requested dimensions.
    ASSERT_TRUE(target);
    auto made = swf::make_gpu_backend(swf::make_descriptors(*instance, *adapter, *device, *queue), std::move(*target));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message,
              fmt::format("Render target texture cannot be larger than {}px on either dimension (requested {} x {})",
                          limit, w, h));
  }
}

// Filtered objects are drawn by the same rasteriser on both back ends: each frame of a clip with
// a shadow and a colour matrix whose child moves over a face shows the same pixels, redrawn
// areas included.
TEST_F(GpuBackendTest, FilteredClipsLookAsOnTheCpuBackEndFrameByFrame) {
  cm::Movie movie(header(200, 100));
  movie.set_background_color({255, 255, 255});
  // The sprite "hand" moves a 400-unit orange square 700 units per frame across a 3000-unit grey
  // face.
  movie.define_shape(1, 3, square({255, 128, 0, 255}, 400));
  movie.define_shape(2, 3, square({200, 200, 200, 255}, 3000));
  cm::Sprite hand(8);
  hand.place_object2({.depth = 1, .character = 1, .matrix = cm::Matrix::translation(200, 200)});
  hand.show_frame();
  for (int frame = 1; frame < 4; ++frame) {
    hand.place_object2({.depth = 1, .move = true, .matrix = cm::Matrix::translation(200 + 700 * frame, 200)});
    hand.show_frame();
  }
  movie.define_sprite(3, hand);
  movie.place_object2({.depth = 1, .character = 2, .matrix = cm::Matrix::translation(300, 300)});
  const cm::Filter shadow{.kind = cm::Filter::Kind::DropShadow, .blur_x = 3, .blur_y = 3, .distance = 5};
  // A grey matrix whose alpha row scales alpha by 0.8, applied after the shadow, so the shadow is
  // greyed and faded too.
  const cm::Filter grey{.kind = cm::Filter::Kind::ColorMatrix,
                        .matrix = {.3f, .59f, .11f, 0, 0, .3f, .59f, .11f, 0, 0, .3f, .59f, .11f, 0, 0, 0, 0, 0, .8f, 0}};
  movie.place_object3({.depth = 2, .character = 3, .filters = {shadow, grey}});
  movie.show_frame();

  auto made = backend(200, 100);
  ASSERT_TRUE(made) << made.error().message;
  auto parsed = swf::Movie::from_bytes(movie.bytes(), "file:///t.swf", std::nullopt);
  ASSERT_TRUE(parsed);
  auto player = swf::PlayerBuilder()
                    .with_movie(std::move(*parsed))
                    .with_renderer(std::move(*made))
                    .with_autoplay(true)
                    .with_viewport_dimensions(200, 100, 1)
                    .build();
  // The CPU player plays the same bytes at the same size and is the reference for every pixel.
  auto cpu = play(movie.bytes(), 200, 100);
  auto guard = player->lock();
  ASSERT_TRUE(guard);
  (*guard)->advance(0);
  (*guard)->render();
  // Each pass compares the frame on screen and then advances both players by 20 ms. The GPU side
  // renders only when needs_render is set, so a frame without changes must leave the earlier
  // presented pixels correct.
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    auto shown = view->latest();
    ASSERT_EQ(shown.width, 200u);
    int differing = 0;
    for (uint32_t y = 0; y < 100; ++y) {
      // Counts the mismatched pixels instead of stopping at the first, so a failure reports how
      // much of the frame differs.
      for (uint32_t x = 0; x < 200; ++x) differing += shown.pixel(x, y) != cpu.at(x, y);
    }
    EXPECT_EQ(differing, 0);
    (*guard)->advance(20);
    if ((*guard)->needs_render()) (*guard)->render();
    cpu.step(20);
  }
  EXPECT_TRUE(take_errors().empty());
}

}  // namespace
