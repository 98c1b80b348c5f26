/*
 * Checks the GPU layer's public behaviour end to end: how an instance finds adapters and opens
 * devices, the drawing conventions of the quad helpers, texture and buffer copies, object
 * lifetimes, headless surfaces and shader compilation. Tests built on the GpuTest fixture use its
 * instance, adapter, device and queue, make render targets with target(), read pixels back with
 * read() and collect the device's reported errors with take_errors(). Machine faults come from the
 * testing seam through ScopedFaults, which holds the faults only for the enclosing scope and then
 * restores the previous ones, so one test's faults never reach the next. Pixels are compared as
 * 32-bit values with red in the top byte and alpha in the lowest, as the colour constants show.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "fixture.hpp"
#include <fmt/format.h>

#include "platform/window/headless.hpp"

namespace {

using namespace platform::gpu;
using gpu_test::GpuTest;
namespace seam = platform::gpu::testing;

constexpr uint32_t kRed = 0xff0000ff, kGreen = 0x00ff00ff, kBlue = 0x0000ffff, kWhite = 0xffffffff;

// Compares the four 8-bit channels one at a time and allows each to differ by 1, to absorb
// rounding in blending; 0x80007fff and 0x800080ff differ by 1 in one channel and count as near.
bool near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xff);
    const int y = static_cast<int>((b >> shift) & 0xff);
    if (std::abs(x - y) > 1) return false;
  }
  return true;
}

// ---- Instance, adapters, devices ---------------------------------------------------------------

TEST(Instance, BackEndsWithoutAnImplementationOfferNoAdapter) {
  // None of these three back ends has an implementation, so the instance has nothing to ask and
  // reports that no back end is available.
  Instance instance = Instance::create({.backends = {Backend::Metal, Backend::Dx12, Backend::Noop}});
  auto adapter = block_on(instance.request_adapter());
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().message, "No adapter found: no back end of this instance is available on this machine");
}

TEST(Instance, SeamMovesTheAdaptersToChosenBackEnds) {
  // With the seam offering the machine's adapters on OpenGL only, an instance limited to Vulkan
  // finds none, while one allowing every back end finds the OpenGL one.
  seam::ScopedFaults faults({.adapter_backends = Backends{Backend::Gl}});
  auto vulkan_only = block_on(Instance::create({.backends = {Backend::Vulkan}}).request_adapter());
  EXPECT_FALSE(vulkan_only);
  auto all = block_on(Instance::create({.backends = Backends::all()}).request_adapter());
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(all->info().backend, Backend::Gl);
}

TEST(Instance, SeamCanRemoveEveryAdapter) {
  // An empty back-end set removes every adapter, so even an instance allowing all back ends gets
  // the same error as one whose back ends have no implementation.
  seam::ScopedFaults faults({.adapter_backends = Backends{}});
  auto adapter = block_on(Instance::create({.backends = Backends::all()}).request_adapter());
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().message, "No adapter found: no back end of this instance is available on this machine");
}

// The Vulkan loader pointed at no driver: a machine without any GPU.
TEST(Instance, NoDriverMeansNoAdapter) {
  // Both variables the Vulkan loader reads for its driver list point at a missing file, so
  // instance creation fails with VK_ERROR_INCOMPATIBLE_DRIVER.
  setenv("VK_DRIVER_FILES", "/nonexistent/no_icd.json", 1);
  setenv("VK_ICD_FILENAMES", "/nonexistent/no_icd.json", 1);
  auto adapter = block_on(Instance::create().request_adapter());
  // Unset before the assertions, because a failing ASSERT returns from the test at once and would
  // leave the broken driver path in place for every later test in the process.
  unsetenv("VK_DRIVER_FILES");
  unsetenv("VK_ICD_FILENAMES");
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().message, "No adapter found: the Vulkan instance could not be created (VK_ERROR_INCOMPATIBLE_DRIVER)");
}

// A device opened without required limits gets the default limits, one asking for the adapter's
// own limits gets them, and one asking for more than the adapter allows is refused.
TEST(Instance, DeviceRequestsHonourLimits) {
  Instance instance = Instance::create();
  auto adapter = block_on(instance.request_adapter());
  ASSERT_TRUE(adapter);

  auto defaults = block_on(adapter->request_device());
  ASSERT_TRUE(defaults) << defaults.error().message;
  EXPECT_EQ(defaults->first.limits(), Limits::defaults());

  auto own = block_on(adapter->request_device({.required_limits = adapter->limits()}));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->first.limits().max_texture_dimension_2d, adapter->limits().max_texture_dimension_2d);

  Limits too_much = adapter->limits();
  // One above the adapter's maximum: with a maximum of 16384 the request asks for 16385 and the
  // message reads "value 16385 is better than allowed 16384".
  too_much.max_texture_dimension_2d += 1;
  auto refused = block_on(adapter->request_device({.required_limits = too_much}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, fmt::format("Limit 'max_texture_dimension_2d' value {} is better than allowed {}",
                                                 too_much.max_texture_dimension_2d, too_much.max_texture_dimension_2d - 1));

  // Set only after the real requests so they run unfaulted; the refusal lasts to the end of the
  // test.
  seam::ScopedFaults faults({.refuse_device = true});
  auto seam = block_on(adapter->request_device());
  ASSERT_FALSE(seam);
  EXPECT_EQ(seam.error().message, "The adapter refused to open a device (VK_ERROR_INITIALIZATION_FAILED)");
}

// ---- Drawing conventions -----------------------------------------------------------------------

TEST_F(GpuTest, QuadShowsTextureRowZeroAtTheTopWithClipYUp) {
  // The 2x2 texture holds red and green in row zero and blue and white in row one; stretched over
  // a 4x4 target, each colour must land in the matching corner, row zero at the top.
  const auto kit = gpu_test::quad_kit(*device, TextureFormat::Rgba8Unorm);
  Texture texture = gpu_test::upload(*device, *queue, 2, 2, {kRed, kGreen, kBlue, kWhite});
  Texture target = this->target(4, 4);
  gpu_test::draw_quad(*device, *queue, kit, gpu_test::bind(*device, kit, texture), target, Color::transparent());
  const auto image = read(target);
  EXPECT_EQ(image.at(0, 0), kRed);
  EXPECT_EQ(image.at(3, 0), kGreen);
  EXPECT_EQ(image.at(0, 3), kBlue);
  EXPECT_EQ(image.at(3, 3), kWhite);
}

TEST_F(GpuTest, ClockwiseQuadIsCulledAsABackFace) {
  const auto kit = gpu_test::quad_kit(*device, TextureFormat::Rgba8Unorm);
  // This index order winds the quad clockwise; with back faces culled nothing is drawn and all
  // four pixels keep the black clear.
  const std::array<uint16_t, 6> clockwise = {0, 2, 1, 0, 3, 2};
  Buffer indices = device->create_buffer_init(
      {.label = "Clockwise", .contents = {reinterpret_cast<const uint8_t*>(clockwise.data()), 12}, .usage = BufferUsage::Index});
  Texture texture = gpu_test::upload(*device, *queue, 1, 1, {kRed});
  Texture target = this->target(2, 2);
  gpu_test::draw_quad(*device, *queue, kit, gpu_test::bind(*device, kit, texture), target, Color::black(), &indices);
  EXPECT_EQ(read(target).pixels, (std::vector<uint32_t>(4, 0x000000ff)));
}

TEST_F(GpuTest, PremultipliedSourceOverBlending) {
  const auto kit = gpu_test::quad_kit(*device, TextureFormat::Rgba8Unorm);
  Texture texture = gpu_test::upload(*device, *queue, 1, 1, {0x80000080});  // half-covering red
  Texture target = this->target(2, 2);
  gpu_test::draw_quad(*device, *queue, kit, gpu_test::bind(*device, kit, texture), target, Color{0, 0, 1, 1});
  // Premultiplied source-over gives source plus destination times one minus source alpha: red
  // 0x80, green 0, blue 0xff times about 0.5 is 0x7f, alpha 0x80 plus 0x7f is 0xff, hence
  // 0x80007fff within one step per channel.
  EXPECT_TRUE(near(read(target).at(1, 1), 0x80007fff)) << std::hex << read(target).at(1, 1);
  // A fully transparent texel leaves the target as it was.
  Texture clear = gpu_test::upload(*device, *queue, 1, 1, {0});
  // Drawn without a clear colour, so the target keeps the first draw's result and only the blend
  // decides each pixel.
  gpu_test::draw_quad(*device, *queue, kit, gpu_test::bind(*device, kit, clear), target, std::nullopt);
  EXPECT_TRUE(near(read(target).at(0, 0), 0x80007fff));
}

TEST_F(GpuTest, WriteTextureKeepsRowsAndBytes) {
  // Every byte differs, so a swapped row, reordered channel or dropped byte shows up as a
  // mismatch.
  const std::vector<uint32_t> pixels = {0x01020304, 0x05060708, 0x090a0b0c, 0x0d0e0f10, 0x11121314, 0x15161718};
  Texture texture = gpu_test::upload(*device, *queue, 3, 2, pixels);
  EXPECT_EQ(texture.size(), (Extent3d{3, 2, 1}));
  EXPECT_EQ(read(texture).pixels, pixels);
  // The upload helper names its textures "Upload".
  EXPECT_EQ(texture.label(), "Upload");
}

// A copy moves the bytes of its area as they are, between the linear and sRGB forms of a format
// too, and leaves the rest of the destination alone.
TEST_F(GpuTest, TextureToTextureCopyMovesItsAreaByteForByte) {
  const std::vector<uint32_t> pixels = {0x01020304, 0x05060708, 0x090a0b0c, 0x0d0e0f10, 0x11121314, 0x15161718};
  Texture source = gpu_test::upload(*device, *queue, 3, 2, pixels);
  // Each pass uses a fresh destination, once linear and once sRGB; the bytes must match exactly
  // either way, with no colour conversion.
  for (TextureFormat format : {TextureFormat::Rgba8Unorm, TextureFormat::Rgba8UnormSrgb}) {
    SCOPED_TRACE(format_name(format));
    Texture destination = device->create_texture({.label = "Destination",
                                                  .size = {4, 3, 1},
                                                  .format = format,
                                                  .usage = TextureUsage::CopyDst | TextureUsage::CopySrc});
    CommandEncoder encoder = device->create_command_encoder();
    // The 2x2 area starting at column 1 of the source holds 0x05060708, 0x090a0b0c over
    // 0x11121314, 0x15161718; placed at column 2, row 1 of the 4x3 destination it fills columns 2
    // and 3 of rows 1 and 2, and everything else stays zero.
    encoder.copy_texture_to_texture({.texture = source, .origin = {1, 0, 0}}, {.texture = destination, .origin = {2, 1, 0}},
                                    {2, 2, 1});
    queue->submit({encoder.finish()});
    EXPECT_EQ(read(destination).pixels, (std::vector<uint32_t>{0, 0, 0, 0,                     //
                                                               0, 0, 0x05060708, 0x090a0b0c,   //
                                                               0, 0, 0x11121314, 0x15161718}));
  }
}

// Surfaces that rotate among several textures hand them out in turn; each keeps what it was last
// presented with, and one dropped unpresented comes back next.
TEST_F(GpuTest, HeadlessSurfaceTexturesRotateAndKeepTheirPixels) {
  // Three textures in rotation, so the test can tell them apart and see each keep its contents.
  seam::ScopedFaults rotating({.headless_surface_textures = 3});
  auto view = std::make_shared<platform::window::HeadlessView>(2, 1);
  auto surface = instance->create_surface({platform::window::HeadlessWindowHandle{view},
                                           platform::window::HeadlessDisplayHandle{}, nullptr});
  ASSERT_TRUE(surface);
  ASSERT_TRUE(surface->configure(
      *device, {.usage = TextureUsage::CopyDst, .format = TextureFormat::Rgba8Unorm, .width = 2, .height = 1}));
  std::vector<Texture> handed;
  for (uint32_t n = 0; n < 3; ++n) {
    auto frame = surface->get_current_texture();
    ASSERT_TRUE(frame);
    handed.push_back(frame->texture());
    // Pixel 0 gets 0x100000ff, 0x200000ff and 0x300000ff in the three rounds, and the view must
    // show each one right after its present.
    queue->write_texture({.texture = frame->texture()}, gpu_test::rgba_bytes({(0x10u * (n + 1)) << 24 | 0xff, 0}), {}, {2, 1, 1});
    frame->present();
    EXPECT_EQ(view->latest().pixel(0, 0), (0x10u * (n + 1)) << 24 | 0xff);
  }
  EXPECT_NE(handed[0].impl(), handed[1].impl());
  EXPECT_NE(handed[1].impl(), handed[2].impl());
  {
    // Taken and dropped without presenting, so the next request must return this same texture
    // again.
    auto dropped = surface->get_current_texture();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->texture().impl(), handed[0].impl());
  }
  auto frame = surface->get_current_texture();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->texture().impl(), handed[0].impl());
  frame->present();  // shows what it held: the first frame
  // The first texture still holds what it was presented with in round one, 0x100000ff, since
  // nothing has written to it since.
  EXPECT_EQ(view->latest().pixel(0, 0), 0x100000ffu);
}

// Each round writes the source and then submits a copy out of it; the first and last bytes change
// per round, so a copy that ran before its write would bring back the previous round's bytes.
TEST_F(GpuTest, WriteBufferIsOrderedBeforeLaterSubmissions) {
  Buffer source = device->create_buffer({.label = "Source", .size = 8, .usage = BufferUsage::CopySrc | BufferUsage::CopyDst});
  Buffer read_back = device->create_buffer({.label = "Read", .size = 8, .usage = BufferUsage::MapRead | BufferUsage::CopyDst});
  for (uint8_t round = 1; round <= 3; ++round) {
    const std::array<uint8_t, 8> bytes = {round, 2, 3, 4, 5, 6, 7, round};
    queue->write_buffer(source, 0, bytes);
    CommandEncoder encoder = device->create_command_encoder();
    encoder.copy_buffer_to_buffer(source, 0, read_back, 0, 8);
    queue->submit({encoder.finish()});
    EXPECT_EQ(read_back.read_mapped(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
}

// Misuse does not abort: both mistakes are reported to the device's error handler in the order
// they happen, and take_errors returns them.
TEST_F(GpuTest, MisuseGoesToTheErrorHandler) {
  Buffer buffer = device->create_buffer({.label = "Small", .size = 4, .usage = BufferUsage::Uniform | BufferUsage::CopyDst});
  const std::array<uint8_t, 8> bytes{};
  queue->write_buffer(buffer, 0, bytes);
  device->create_texture({.label = "Empty", .size = {0, 4, 1}, .usage = TextureUsage::TextureBinding});
  const auto errors = take_errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Write of 8 bytes at 0 overruns buffer \"Small\" of 4 bytes");
  EXPECT_EQ(errors[1], fmt::format("Texture \"Empty\" of 0x4x1 is invalid (the device allows {} a side)",
                                   device->limits().max_texture_dimension_2d));
}

// Objects may be dropped in any order, with their work still running: the layer keeps the
// Vulkan objects until the GPU is done and the device until its last object is gone. The
// validation layer reports any object that outlives its device.
TEST_F(GpuTest, ObjectsOutliveDroppedHandlesSafely) {
  // The kit lives on the heap so it can be destroyed while the draw may still be running.
  auto kit = std::make_unique<gpu_test::QuadKit>(gpu_test::quad_kit(*device, TextureFormat::Rgba8Unorm));
  Texture texture = gpu_test::upload(*device, *queue, 1, 1, {kGreen});
  BindGroup group = gpu_test::bind(*device, *kit, texture);
  Texture target = this->target(8, 8);
  gpu_test::draw_quad(*device, *queue, *kit, group, target, Color::black());
  // Drop the device and queue handles and the inputs while the draw may still run.
  Device keep = *device;
  device.reset();
  queue.reset();
  // Assigning empty handles drops this test's last references to the texture and bind group.
  texture = Texture();
  group = BindGroup();
  kit.reset();
  // Waits for the GPU, so the draw has finished with the objects whose handles are gone.
  keep.poll(Maintain::Wait);
  Buffer read_back = keep.create_buffer({.label = "Read", .size = 8 * 8 * 4, .usage = BufferUsage::MapRead | BufferUsage::CopyDst});
  CommandEncoder encoder = keep.create_command_encoder();
  // 8 texels of 4 bytes make 32 bytes a row.
  encoder.copy_texture_to_buffer({.texture = target}, {.buffer = read_back, .layout = {.bytes_per_row = 32}}, {8, 8, 1});
  // A queue is rebuilt from the device's implementation because the fixture's queue handle has
  // been dropped.
  Queue(keep.impl()).submit({encoder.finish()});
  const auto bytes = read_back.read_mapped();
  // The first texel's red byte is 0 and its green byte 255: the green quad over the black clear
  // survived the dropped handles.
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 255);
}

// ---- Surfaces ----------------------------------------------------------------------------------

struct HeadlessSource {
  // A null view makes window_handle fail, which is how the test of a vanished view gets its error.
  std::shared_ptr<platform::window::HeadlessView> view;
  std::expected<platform::window::WindowHandle, platform::window::HandleError> window_handle() const {
    if (!view) return std::unexpected(platform::window::HandleError{"the view is gone"});
    return platform::window::HeadlessWindowHandle{view};
  }
  std::expected<platform::window::DisplayHandle, platform::window::HandleError> display_handle() const {
    return platform::window::HeadlessDisplayHandle{};
  }
};

TEST_F(GpuTest, HeadlessSurfacePresentsIntoTheView) {
  auto view = std::make_shared<platform::window::HeadlessView>(5, 3);
  auto source = std::make_shared<HeadlessSource>(HeadlessSource{view});
  auto surface = instance->create_surface_on(source);
  ASSERT_TRUE(surface) << surface.error().message;
  // The fixture's adapter must also be able to present to this headless surface.
  auto compatible = block_on(instance->request_adapter({.compatible_surface = &*surface}));
  ASSERT_TRUE(compatible);
  const SurfaceCapabilities caps = surface->get_capabilities(*adapter);
  EXPECT_EQ(caps.formats.front(), TextureFormat::Bgra8Unorm);

  // The 1x2 texture's top texel is half-covering red and its bottom one opaque green, so the 5x3
  // view shows the top row from one and the bottom row from the other.
  Texture texture = gpu_test::upload(*device, *queue, 1, 2, {0x80000080, kGreen});
  for (TextureFormat format : {TextureFormat::Bgra8Unorm, TextureFormat::Rgba8Unorm}) {
    const auto kit = gpu_test::quad_kit(*device, format);
    // Two formats times two alpha modes make the four presents counted at the end.
    for (CompositeAlphaMode alpha : {CompositeAlphaMode::PreMultiplied, CompositeAlphaMode::Opaque}) {
      SCOPED_TRACE(fmt::format("{} {}", format_name(format), alpha == CompositeAlphaMode::Opaque ? "opaque" : "premultiplied"));
      ASSERT_TRUE(surface->configure(*device, {.usage = TextureUsage::RenderAttachment,
                                               .format = format,
                                               .width = 5,
                                               .height = 3,
                                               .alpha_mode = alpha}));
      auto frame = surface->get_current_texture();
      ASSERT_TRUE(frame);
      gpu_test::draw_quad(*device, *queue, kit, gpu_test::bind(*device, kit, texture), frame->texture(),
                          Color::transparent());
      frame->present();
      const auto shown = view->latest();
      ASSERT_EQ(shown.width, 5u);
      ASSERT_EQ(shown.height, 3u);
      // Opaque compositing shows alpha as 0xff, while premultiplied keeps the drawn 0x80.
      const uint32_t top = alpha == CompositeAlphaMode::Opaque ? 0x800000ff : 0x80000080;
      EXPECT_EQ(shown.pixel(0, 0), top);
      EXPECT_EQ(shown.pixel(4, 0), top);
      EXPECT_EQ(shown.pixel(0, 2), kGreen);
      EXPECT_EQ(shown.pixel(4, 2), kGreen);
    }
  }
  EXPECT_EQ(view->frames_presented(), 4u);
  // The surface keeps its source alive.
  std::weak_ptr<HeadlessSource> weak = source;
  source.reset();
  EXPECT_FALSE(weak.expired());
  surface = std::unexpected(Error{});
  EXPECT_TRUE(weak.expired());
}

TEST_F(GpuTest, SurfaceTextureFailuresFromTheSeam) {
  auto view = std::make_shared<platform::window::HeadlessView>(4, 4);
  auto surface = instance->create_surface({platform::window::HeadlessWindowHandle{view},
                                           platform::window::HeadlessDisplayHandle{}, nullptr});
  ASSERT_TRUE(surface);
  ASSERT_TRUE(surface->configure(*device, {.format = TextureFormat::Rgba8Unorm, .width = 4, .height = 4}));
  using Kind = SurfaceError::Kind;
  // Each failure kind with the exact message the surface must give for it.
  const std::pair<Kind, const char*> cases[] = {
      {Kind::Timeout, "Timed out waiting for the surface's next texture"},
      {Kind::Outdated, "The surface has changed and must be configured again"},
      {Kind::Lost, "The surface was lost"},
      {Kind::OutOfMemory, "Out of memory while acquiring the surface's next texture"},
  };
  seam::Faults faults;
  // Queued in the same order as the cases, because the seam hands out one failure per request in
  // order.
  for (auto [kind, text] : cases) faults.surface_texture_failures.push_back(kind);
  seam::ScopedFaults scoped(faults);
  for (auto [kind, text] : cases) {
    auto result = surface->get_current_texture();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (SurfaceError{kind, text}));
  }
  // Once the queued failures are used up, requests succeed again.
  EXPECT_TRUE(surface->get_current_texture());
}

TEST_F(GpuTest, SurfacesThatCannotBeMade) {
  // An AppKit handle cannot be turned into a surface on this platform.
  auto appkit = instance->create_surface({platform::window::AppKitWindowHandle{}, platform::window::AppKitDisplayHandle{}, nullptr});
  ASSERT_FALSE(appkit);
  EXPECT_EQ(appkit.error().message, "AppKit views are not supported on this platform");

  // A source with no view fails to give a window handle, and the message carries the source's own
  // reason.
  auto gone = instance->create_surface_on(std::make_shared<HeadlessSource>());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "The window handle is unavailable: the view is gone");

  auto view = std::make_shared<platform::window::HeadlessView>(4, 4);
  // The seam's refusal applies only to surfaces made after this point.
  seam::ScopedFaults faults({.refuse_surface = true});
  auto refused = instance->create_surface_on(std::make_shared<HeadlessSource>(HeadlessSource{view}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The window system refused a surface on the view");
}

TEST_F(GpuTest, NoAdapterPresentsToAnIncompatibleSurface) {
  auto view = std::make_shared<platform::window::HeadlessView>(4, 4);
  auto surface = instance->create_surface({platform::window::HeadlessWindowHandle{view},
                                           platform::window::HeadlessDisplayHandle{}, nullptr});
  ASSERT_TRUE(surface);
  // The surface was made before the fault is set; the fault then leaves no adapter able to present
  // to it.
  seam::ScopedFaults faults({.incompatible_surfaces = true});
  auto adapter = block_on(instance->request_adapter({.compatible_surface = &*surface}));
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().message, "No adapter found that can present to the surface");
}

// ---- Shaders -----------------------------------------------------------------------------------

TEST_F(GpuTest, WgslModulesCompileOrReportWhereTheyFail) {
  ShaderModule good = device->create_shader_module({.label = "Good", .source = WgslSource{R"(
@vertex
fn vs_main(@location(0) position: vec3<f32>) -> @builtin(position) vec4<f32> {
    return vec4<f32>(position, 1.0);
}
@fragment
fn fs_main() -> @location(0) vec4<f32> {
    return vec4<f32>(1.0, 0.0, 0.0, 1.0);
}
)"}});
  EXPECT_FALSE(good.compilation_error());
  // The entry points are listed in the order the source declares them.
  EXPECT_EQ(good.entry_points(), (std::vector<std::string>{"vs_main", "fs_main"}));

  ShaderModule bad = device->create_shader_module({.label = "Bad", .source = WgslSource{"@vertex\nfn vs_main( {\n"}});
  ASSERT_TRUE(bad.compilation_error());
  const std::string text = bad.compilation_error()->message;
  EXPECT_TRUE(text.starts_with("Shader \"Bad\" does not compile: Bad:2:")) << text;
  // The failed compilation is also reported once to the device's error handler, with the same
  // text.
  EXPECT_EQ(take_errors(), std::vector<std::string>{text});
}

}  // namespace
