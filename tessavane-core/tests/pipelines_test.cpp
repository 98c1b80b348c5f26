/*
 * Checks the clock's render pipelines on a real device: the labels and sizes of what they create,
 * the static pipeline's exact texel copy and back-face culling, the dynamic pipeline's turn of
 * texture coordinates about a pivot, and the fade shader's mix of two digit textures inside their
 * rectangles. A fixture builds the pipelines after the base device fixture is set up and releases
 * them before its teardown. Most tests upload a pixmap with create_bound_texture, draw the shared
 * quad into a small target with the fixture's draw helper, and read the target back as a Frame.
 * The fade tests are parameterised by rectangles, progress and one probed pixel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gpu_device_fixture.hpp"
#include "platform/gpu/testing.hpp"
#include "renderer/gpu.hpp"

namespace {

using namespace tessavane_core;
namespace gpu = platform::gpu;
namespace seam = platform::gpu::testing;

// Used both to build the pipelines and for every render target, so the two agree.
constexpr auto kFormat = gpu::TextureFormat::Rgba8Unorm;

using tessavane_test::Frame;

// A pixmap holding these premultiplied RGBA bytes.
platform::svg::Pixmap pixmap(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
  // The byte count must equal w * h * 4; a mismatch is reported as a failure but does not stop the
  // test.
  auto p = platform::svg::Pixmap::create(w, h);
  EXPECT_TRUE(p.has_value());
  EXPECT_EQ(rgba.size(), p->data().size());
  std::copy(rgba.begin(), rgba.end(), p->data().begin());
  return std::move(*p);
}

// A pixmap of one colour (premultiplied RGBA).
platform::svg::Pixmap filled(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
  std::vector<uint8_t> out;
  // Repeats the four bytes once per pixel, w * h times.
  for (uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), rgba.begin(), rgba.end());
  return pixmap(w, h, out);
}

template <size_t N>
std::span<const uint8_t> bytes_of(const std::array<float, N>& values) {
  // A view into the array, not a copy: it is only valid while the array lives, which holds here
  // because buffers are created from it at once.
  return {reinterpret_cast<const uint8_t*>(values.data()), N * sizeof(float)};
}

// Holds one ClockPipelines per test on top of the device and queue from the base fixture.
class Pipelines : public tessavane_test::GpuDeviceTest {
 protected:
  Pipelines() : GpuDeviceTest("Pipelines Test") {}

  void SetUp() override {
    GpuDeviceTest::SetUp();
    // If the device could not be set up, pipelines stays empty and the test body is not run.
    if (HasFatalFailure()) return;
    pipelines.emplace(create_pipelines(*device, kFormat));
  }
  void TearDown() override {
    // Releases the pipelines before the base teardown runs, the reverse of SetUp's order.
    pipelines.reset();
    GpuDeviceTest::TearDown();
  }

  // Renderable so it can be drawn into, and copyable so its pixels can be read back.
  gpu::Texture target(uint32_t w, uint32_t h) {
    return device->create_texture({.label = "Target",
                                   .size = {w, h, 1},
                                   .format = kFormat,
                                   .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
  }

  // The Transform uniform for a hand turned by `degrees` about `pivot`, as the hands fill it.
  gpu::BindGroup transform(float degrees, std::array<float, 4> pivot) {
    // Converts degrees to radians with the sign flipped.
    const float t = degrees * -0.017453292f;
    // A 4 x 4 matrix turning x and y and leaving z and w alone, followed by the pivot vector; 20
    // floats, 80 bytes in all.
    const std::array<float, 20> data = {std::cos(t), -std::sin(t), 0, 0, std::sin(t), std::cos(t), 0, 0,
                                        0,           0,            1, 0, 0,           0,           0, 1,
                                        pivot[0],    pivot[1],     pivot[2], pivot[3]};
    gpu::Buffer buffer = device->create_buffer_init(
        {.label = "Hand Transform Buffer", .contents = bytes_of(data), .usage = gpu::BufferUsage::Uniform});
    return device->create_bind_group({.label = "Hand Transform",
                                      .layout = pipelines->transform_layout,
                                      .entries = {{0, gpu::BufferBinding{.buffer = buffer}}}});
  }

  // Draws the shared quad with `pipeline` and the given groups into `into`.
  void draw(const gpu::RenderPipeline& pipeline, const std::vector<gpu::BindGroup>& groups, const gpu::Texture& into,
            std::optional<gpu::Color> clear = gpu::Color::transparent()) {
    // Groups are bound in vector order, so element i becomes group i; a null clear is passed on as
    // the pass's load operation unchanged.
    gpu::CommandEncoder encoder = device->create_command_encoder({.label = "Draw"});
    {
      gpu::RenderPass pass = encoder.begin_render_pass(
          {.label = "Draw Pass",
           .color_attachments = {gpu::RenderPassColorAttachment{.view = into.create_view(), .ops = {.load = {clear}}}}});
      pass.set_pipeline(pipeline);
      for (uint32_t i = 0; i < groups.size(); ++i) pass.set_bind_group(i, groups[i]);
      pass.set_vertex_buffer(0, pipelines->vertex_buffer);
      pass.set_index_buffer(pipelines->index_buffer, gpu::IndexFormat::Uint16);
      pass.draw_indexed(QUAD_INDEX_COUNT, 1, 0, 0, 0);
    }
    queue->submit({encoder.finish()});
  }

  // Optional because it can only be built in SetUp, once the device exists.
  std::optional<ClockPipelines> pipelines;
};

TEST_F(Pipelines, ObjectsCarryTheirLabels) {
  EXPECT_EQ(pipelines->static_pipeline.label(), "Static Pipeline");
  EXPECT_EQ(pipelines->static_pipeline.layout().label(), "Static Pipeline Layout");
  EXPECT_EQ(pipelines->static_pipeline.layout().bind_group_layouts().at(0).label(), "texture_bind_group_layout");
  EXPECT_EQ(pipelines->dynamic_pipeline.label(), "Dynamic Pipeline");
  EXPECT_EQ(pipelines->dynamic_pipeline.layout().label(), "Dynamic Pipeline Layout");
  EXPECT_EQ(pipelines->fade_pipeline.pipeline.label(), "Fade Pipeline");
  EXPECT_EQ(pipelines->fade_pipeline.pipeline.layout().label(), "Fade Pipeline Layout");
  EXPECT_EQ(pipelines->fade_pipeline.digits_layout.label(), "Fade Digits Layout");
  EXPECT_EQ(pipelines->fade_pipeline.digits_layout.entries().size(), 3u);
  EXPECT_EQ(pipelines->fade_pipeline.uniform_layout.label(), "Fade Uniform Layout");
  EXPECT_EQ(pipelines->fade_pipeline.sampler.label(), "Fade Sampler");
  EXPECT_EQ(pipelines->fade_pipeline.sampler.descriptor().mag_filter, gpu::FilterMode::Nearest);
  EXPECT_EQ(pipelines->transform_layout.label(), "transform_bind_group_layout");
  EXPECT_EQ(pipelines->vertex_buffer.label(), "Vertex Buffer");
  // 80 bytes of vertex data; the 12-byte index buffer below holds six 16-bit indices.
  EXPECT_EQ(pipelines->vertex_buffer.size(), 80u);
  EXPECT_EQ(pipelines->vertex_buffer.usage(), gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst);
  EXPECT_EQ(pipelines->index_buffer.label(), "Index Buffer");
  EXPECT_EQ(pipelines->index_buffer.size(), 12u);
  EXPECT_EQ(pipelines->index_buffer.usage(), gpu::BufferUsages(gpu::BufferUsage::Index));
}

// The unchanged shared quad covers the whole target, texture row 0 at the top; a 3 x 2 pixmap
// arrives texel for texel.
TEST_F(Pipelines, StaticPipelineShowsA3x2PixmapUnchanged) {
  // Partly transparent texels in the bottom row check that premultiplied values arrive unaltered,
  // not only opaque ones.
  const std::vector<uint8_t> bytes = {
      255, 0, 0, 255,   0, 255, 0, 255,   0, 0, 255, 255,    // top row
      10, 20, 30, 40,   128, 64, 32, 128, 255, 255, 255, 255,  // bottom row
  };
  BoundTexture bound = create_bound_texture(*device, *queue, pixmap(3, 2, bytes), "Sample Texture");
  EXPECT_EQ(bound.texture.label(), "Sample Texture");
  EXPECT_EQ(bound.texture.size(), (gpu::Extent3d{3, 2, 1}));
  EXPECT_EQ(bound.texture.format(), gpu::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(bound.texture.usage(), gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst);
  EXPECT_EQ(bound.bind_group.label(), "texture_bind_group");
  EXPECT_EQ(bound.bind_group.layout().label(), "texture_bind_group_layout");

  gpu::Texture into = target(3, 2);
  draw(pipelines->static_pipeline, {bound.bind_group}, into);
  // Equal bytes mean each target pixel sampled exactly one texel centre, with no filtering between
  // neighbours.
  EXPECT_EQ(read(into).rgba, bytes);
}

// The clock pipelines cull back faces: the shared quad wound clockwise draws nothing.
TEST_F(Pipelines, ClockwiseQuadIsCulled) {
  BoundTexture bound = create_bound_texture(*device, *queue, filled(1, 1, {255, 0, 0, 255}), "Culled");
  // The same six indices as the shared quad but in reverse order; the 2 x 2 target stays all zero,
  // 16 bytes.
  const std::array<uint16_t, 6> clockwise = {0, 2, 1, 0, 3, 2};
  gpu::Buffer indices = device->create_buffer_init(
      {.label = "Clockwise", .contents = {reinterpret_cast<const uint8_t*>(clockwise.data()), 12}, .usage = gpu::BufferUsage::Index});
  gpu::Texture into = target(2, 2);
  gpu::CommandEncoder encoder = device->create_command_encoder({.label = "Draw"});
  {
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "Draw Pass",
         .color_attachments = {gpu::RenderPassColorAttachment{.view = into.create_view(),
                                                              .ops = {.load = {gpu::Color::transparent()}}}}});
    pass.set_pipeline(pipelines->static_pipeline);
    pass.set_bind_group(0, bound.bind_group);
    pass.set_vertex_buffer(0, pipelines->vertex_buffer);
    pass.set_index_buffer(indices, gpu::IndexFormat::Uint16);
    pass.draw_indexed(QUAD_INDEX_COUNT, 1, 0, 0, 0);
  }
  queue->submit({encoder.finish()});
  EXPECT_EQ(read(into).rgba, std::vector<uint8_t>(16, 0));
}

// With pivot (0.5, 0.5), aspect 2 and a 90-degree turn, the fragment at texture coordinate
// (u, v) samples (0.5 + (v - 0.5) / 2, 0.5 - 2 (u - 0.5)): (0.75, 0.5) samples (0.5, 0), so an
// upright hand points right. A texture whose texels encode their own coordinates shows, through
// linear filtering, where each fragment sampled.
TEST_F(Pipelines, DynamicPipelineTurnsTextureCoordinatesAboutThePivot) {
  constexpr uint32_t W = 16, H = 8;
  std::vector<uint8_t> coords;
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      // Red is the texel centre's u times 256 and green its v times 256: texel (3, 0) holds red
      // 56, since (3 + 0.5) / 16 * 256 = 56. Linear filtering between centres therefore yields the
      // sampled coordinate times 256.
      coords.insert(coords.end(), {static_cast<uint8_t>(x * 16 + 8), static_cast<uint8_t>(y * 32 + 16), 0, 255});
    }
  }
  BoundTexture bound = create_bound_texture(*device, *queue, pixmap(W, H, coords), "Coordinates");
  for (float degrees : {0.0f, 90.0f}) {
    gpu::Texture into = target(W, H);
    draw(pipelines->dynamic_pipeline, {bound.bind_group, transform(degrees, {0.5f, 0.5f, 2.0f, 0.0f})}, into);
    const Frame shown = read(into);
    int checked = 0;
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        // The fragment's own texture coordinate at its pixel centre.
        const double u = (x + 0.5) / W, v = (y + 0.5) / H;
        double su = u, sv = v;
        if (degrees == 90.0f) {
          // At pixel (10, 4): u = 0.65625 and v = 0.5625, so su = 0.53125 and sv = 0.1875, and the
          // expected colour is red 136, green 48.
          su = 0.5 + (v - 0.5) / 2.0;
          sv = 0.5 - 2.0 * (u - 0.5);
        }
        // Only where the sample lies between texel centres is the encoding linear.
        if (su < 0.5 / W || su > 1 - 0.5 / W || sv < 0.5 / H || sv > 1 - 0.5 / H) continue;
        const auto p = shown.at(x, y);
        EXPECT_NEAR(p[0], su * 256, 1.5) << degrees << " degrees at " << x << "," << y;
        EXPECT_NEAR(p[1], sv * 256, 1.5) << degrees << " degrees at " << x << "," << y;
        ++checked;
      }
    }
    // At 0 degrees all 16 x 8 = 128 pixels qualify; at 90 degrees sv stays inside only for columns
    // 4 to 11, giving 64 pixels, above the floor of 24.
    EXPECT_GE(checked, degrees == 0.0f ? 128 : 24);
  }
}

// An upright hand from the pivot to the top edge, turned by 90 degrees, points right.
TEST_F(Pipelines, UprightHandTurnedNinetyDegreesPointsRight) {
  constexpr uint32_t W = 16, H = 8;
  std::vector<uint8_t> hand(W * H * 4, 0);
  // Columns 7 and 8 in rows 0 to 3: a bar from the top edge down to the pivot row.
  for (uint32_t y = 0; y < H / 2; ++y) {
    for (uint32_t x = 7; x <= 8; ++x) std::memcpy(&hand[(y * W + x) * 4], "\xff\x00\x00\xff", 4);
  }
  BoundTexture bound = create_bound_texture(*device, *queue, pixmap(W, H, hand), "Hand");
  gpu::Texture into = target(W, H);
  draw(pipelines->dynamic_pipeline, {bound.bind_group, transform(90.0f, {0.5f, 0.5f, 2.0f, 0.0f})}, into);
  const Frame shown = read(into);
  // Pixel (10, 4) samples texture coordinate (0.53125, 0.1875), the centre of texel (8, 1), which
  // lies inside the bar.
  EXPECT_EQ(shown.at(10, 4), (std::array<int, 4>{255, 0, 0, 255}));  // right of the pivot
  // Pixel (8, 1) samples (0.34375, 0.4375), the centre of texel (5, 3), which is empty.
  EXPECT_EQ(shown.at(8, 1), (std::array<int, 4>{0, 0, 0, 0}));       // where the hand stood
}

// The rectangles are x, y, width and height in target pixels, as the edge cases show: {0.5, 0.5,
// 3, 3} puts pixel 3's centre, 3.5, at uv 1.
struct FadeCase {
  const char* name;
  std::array<float, 4> from_rect;
  std::array<float, 4> to_rect;
  float progress;
  uint32_t x, y;
  std::array<int, 4> expected;
};

// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.name; }

class FadeShader : public Pipelines, public ::testing::WithParamInterface<FadeCase> {};

constexpr std::array<uint8_t, 4> kFrom = {128, 64, 32, 255};
constexpr std::array<uint8_t, 4> kTo = {32, 96, 160, 255};

TEST_P(FadeShader, MixesTheTwoDigitsInTheirRectangles) {
  const FadeCase& c = GetParam();
  BoundTexture from = create_bound_texture(*device, *queue, filled(2, 2, kFrom), "From");
  BoundTexture to = create_bound_texture(*device, *queue, filled(2, 2, kTo), "To");
  const auto& fade = pipelines->fade_pipeline;
  gpu::BindGroup digits = device->create_bind_group(
      {.label = "Digits", .layout = fade.digits_layout, .entries = {{0, from.view}, {1, to.view}, {2, fade.sampler}}});
  // Two rectangles and the progress, padded to 12 floats (48 bytes), which the assertion below
  // requires to equal FADE_SIZE.
  const std::array<float, 12> uniform = {c.from_rect[0], c.from_rect[1], c.from_rect[2], c.from_rect[3],
                                         c.to_rect[0],   c.to_rect[1],   c.to_rect[2],   c.to_rect[3],
                                         c.progress,     0,              0,              0};
  gpu::Buffer buffer = device->create_buffer_init(
      {.label = "Fade Buffer", .contents = bytes_of(uniform), .usage = gpu::BufferUsage::Uniform});
  ASSERT_EQ(buffer.size(), FADE_SIZE);
  gpu::BindGroup values = device->create_bind_group(
      {.label = "Fade", .layout = fade.uniform_layout, .entries = {{0, gpu::BufferBinding{.buffer = buffer}}}});
  gpu::Texture into = target(8, 4);
  draw(fade.pipeline, {digits, values}, into);
  const auto p = read(into).at(c.x, c.y);
  // A tolerance of 1 absorbs rounding in the mix; with progress 0.25 only inside the leaving
  // digit, 0.75 times kFrom gives 96, 48, 24, 191.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], c.expected[i], 1) << "channel " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FadeShader,
    ::testing::Values(
        FadeCase{"OutsideBoth", {0, 0, 4, 4}, {4, 0, 2, 2}, 0.5f, 7, 3, {0, 0, 0, 0}},
        FadeCase{"InsideTheLeavingDigitOnly", {0, 0, 4, 4}, {4, 0, 2, 2}, 0.25f, 1, 1, {96, 48, 24, 191}},
        FadeCase{"InsideBothAtTheStart", {0, 0, 4, 4}, {2, 0, 4, 4}, 0.0f, 3, 1, {128, 64, 32, 255}},
        FadeCase{"InsideBothAtTheEnd", {0, 0, 4, 4}, {2, 0, 4, 4}, 1.0f, 3, 1, {32, 96, 160, 255}},
        FadeCase{"InsideBothHalfway", {0, 0, 4, 4}, {2, 0, 4, 4}, 0.5f, 3, 1, {80, 80, 96, 255}},
        FadeCase{"InsideTheNewDigitOnlyAtTheEnd", {0, 0, 4, 4}, {4, 0, 2, 2}, 1.0f, 5, 1, {32, 96, 160, 255}},
        // Pixel centres at the rectangle's edges give uv components of exactly 0 and 1.
        FadeCase{"EdgeAtZero", {0.5f, 0.5f, 3, 3}, {6, 0, 1, 1}, 0.0f, 0, 0, {128, 64, 32, 255}},
        FadeCase{"EdgeAtOne", {0.5f, 0.5f, 3, 3}, {6, 0, 1, 1}, 0.0f, 3, 3, {128, 64, 32, 255}},
        FadeCase{"JustPastTheEdge", {0.5f, 0.5f, 3, 3}, {6, 0, 1, 1}, 0.0f, 4, 3, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside both rectangles the shader gives (0, 0, 0, 0), which blending adds nothing to.
TEST_F(Pipelines, FadeLeavesTheTargetUnchangedOutsideBothRectangles) {
  BoundTexture digit = create_bound_texture(*device, *queue, filled(1, 1, kFrom), "Digit");
  const auto& fade = pipelines->fade_pipeline;
  gpu::BindGroup digits = device->create_bind_group(
      {.label = "Digits", .layout = fade.digits_layout, .entries = {{0, digit.view}, {1, digit.view}, {2, fade.sampler}}});
  // Both rectangles cover pixels 0 to 1 in each direction and both bindings show the same digit,
  // so inside them the result is kFrom at any progress.
  const std::array<float, 12> uniform = {0, 0, 2, 2, 0, 0, 2, 2, 0.5f, 0, 0, 0};
  gpu::Buffer buffer = device->create_buffer_init(
      {.label = "Fade Buffer", .contents = bytes_of(uniform), .usage = gpu::BufferUsage::Uniform});
  gpu::BindGroup values = device->create_bind_group(
      {.label = "Fade", .layout = fade.uniform_layout, .entries = {{0, gpu::BufferBinding{.buffer = buffer}}}});
  gpu::Texture into = target(4, 4);
  // Cleared to opaque blue, so a pixel the fade leaves untouched stays visibly blue.
  draw(fade.pipeline, {digits, values}, into, gpu::Color{0, 0, 1, 1});
  const Frame shown = read(into);
  EXPECT_EQ(shown.at(3, 3), (std::array<int, 4>{0, 0, 255, 255}));
  // kFrom is opaque, so inside the rectangle it fully replaces the blue.
  EXPECT_EQ(shown.at(0, 0), (std::array<int, 4>{128, 64, 32, 255}));
}

// One bound texture serves as group 0 of both the static and the dynamic pipeline, in one pass.
TEST_F(Pipelines, OneBindGroupServesBothPipelines) {
  BoundTexture bound = create_bound_texture(*device, *queue, filled(2, 2, {0, 255, 0, 255}), "Shared");
  // Turn 0 with aspect 1: the dynamic pipeline should then sample like the static one.
  gpu::BindGroup identity = transform(0.0f, {0.5f, 0.5f, 1.0f, 0.0f});
  gpu::Texture into = target(4, 4);
  gpu::CommandEncoder encoder = device->create_command_encoder();
  {
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.color_attachments = {gpu::RenderPassColorAttachment{.view = into.create_view(),
                                                              .ops = {.load = {gpu::Color::transparent()}}}}});
    // Vertex and index buffers are set once; the second draw relies on them staying bound after
    // the pipeline is switched.
    pass.set_vertex_buffer(0, pipelines->vertex_buffer);
    pass.set_index_buffer(pipelines->index_buffer, gpu::IndexFormat::Uint16);
    pass.set_pipeline(pipelines->static_pipeline);
    pass.set_bind_group(0, bound.bind_group);
    pass.draw_indexed(QUAD_INDEX_COUNT);
    pass.set_pipeline(pipelines->dynamic_pipeline);
    // Group 0 is set again after the switch, with the same bind group used by the static draw.
    pass.set_bind_group(0, bound.bind_group);
    pass.set_bind_group(1, identity);
    pass.draw_indexed(QUAD_INDEX_COUNT);
  }
  queue->submit({encoder.finish()});
  // Both draws cover the target with the same opaque green, so the centre shows green either way.
  EXPECT_EQ(read(into).at(2, 2), (std::array<int, 4>{0, 255, 0, 255}));
}

}  // namespace
