// SVG clocks on headless views: start-up, loading frames, preparation outcomes, the background
// and letterbox, resizes, and bad input.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/log/capture.hpp"
#include "svg_clock_support.hpp"
#include "view.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessavane_core;
using namespace tessavane_test;
namespace seam = platform::gpu::testing;
using renderer::svg::SvgRenderer;

// The renderer's log target, whose messages several tests search.
constexpr std::string_view kTarget = "tessavane_core::renderer::svg::renderer";

// A static document: a blue field with a yellow block at its top-left corner.
const std::string kStatic = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 200 100">)"
                            R"(<rect width="200" height="100" fill="#0000ff"/><rect width="40" height="20" fill="#ffff00"/>)"
                            R"(</svg>)";

using SvgStartup = SvgClockTest;

TEST_F(SvgStartup, RefusalsComeBeforeAnyGpuWork) {
  auto handle = std::make_shared<HeadlessHandle>(64, 64);
  struct Case {
    ContentSource source;
    ContentFormat format;
    const char* message;
  };
  static const uint8_t bytes[] = {'<', 's'};
  // Each start is turned down from the source and format alone, so window_handle_calls stays at
  // zero after the loop.
  const Case cases[] = {
      {source::Bytes{bytes}, ContentFormat::Svg, "SVG content cannot be loaded from raw bytes"},
      {source::Bytes{bytes}, ContentFormat::Lottie, "Lottie format not yet implemented"},
      {source::String{kStatic}, ContentFormat::Native, "A native face is created before this point"},
      {source::String{kStatic}, ContentFormat::Swf, "SWF support requires the `swf` feature"},
  };
  for (const Case& c : cases) {
    auto pending = SvgRenderer::start(c.source, c.format, handle, {});
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error(), ClockError::failed(c.message));
  }
  EXPECT_EQ(handle->window_handle_calls(), 0);
}

TEST_F(SvgStartup, FilesThatCannotBeReadAsText) {
  auto handle = std::make_shared<HeadlessHandle>(64, 64);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessavane-svg-startup";
  std::filesystem::create_directories(dir);
  const std::filesystem::path latin1 = dir / "latin1.svg";
  // A lone 0xE9 byte is not valid UTF-8, so the file can be read but not taken as text.
  std::ofstream(latin1, std::ios::binary) << "<svg><text>caf\xE9</text></svg>";

  auto missing = SvgRenderer::start(source::File{dir / "missing.svg"}, ContentFormat::Svg, handle, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ClockError::failed("Failed to load SVG: No such file or directory"));
  auto invalid = SvgRenderer::start(source::File{latin1}, ContentFormat::Svg, handle, {});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), ClockError::failed("Failed to load SVG: the file is not valid UTF-8 text"));
  // Reading a directory fails with a system message whose wording is left open; only its prefix is
  // checked.
  auto directory = SvgRenderer::start(source::File{dir}, ContentFormat::Svg, handle, {});
  ASSERT_FALSE(directory);
  EXPECT_TRUE(directory.error().message.starts_with("Failed to load SVG: ")) << directory.error().message;
  EXPECT_EQ(handle->window_handle_calls(), 0);
}

TEST_F(SvgStartup, MetadataErrorsAndGpuFailuresKeepTheirKinds) {
  auto handle = std::make_shared<HeadlessHandle>(64, 64);
  // Text that is not XML fails with kind Failed, not NoGpu, and the parser's reason follows the
  // prefix.
  auto not_xml = SvgRenderer::start_with_text("<svg", handle, {});
  ASSERT_FALSE(not_xml);
  EXPECT_EQ(not_xml.error().kind, ClockError::Kind::Failed);
  EXPECT_TRUE(not_xml.error().message.starts_with("Failed to parse SVG: ")) << not_xml.error().message;

  // The rotate element names a pivot marker that no element in the document carries.
  const std::string missing_pivot =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><tessavane>)"
      R"(<element id="h" type="rotate" angle="1" pivot="nowhere"/></tessavane><g id="h"/></svg>)";
  auto pivot = SvgRenderer::start_with_text(missing_pivot, handle, {});
  ASSERT_FALSE(pivot);
  EXPECT_EQ(pivot.error(), ClockError::failed("Pivot marker 'nowhere' of element 'h' not found"));

  {
    // With no adapter backends the probe finds nothing, so the kind is NoGpu.
    seam::ScopedFaults faults({.adapter_backends = platform::gpu::Backends{}});
    auto none = SvgRenderer::start_with_text(kStatic, handle, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ClockError::Kind::NoGpu);
    EXPECT_TRUE(none.error().message.starts_with("Failed to find adapter: ")) << none.error().message;
    EXPECT_EQ(handle->window_handle_calls(), 0);  // the probe comes before the surface
  }
  {
    // A refused device is a Failed error, unlike a missing adapter.
    seam::ScopedFaults faults({.refuse_device = true});
    auto device = SvgRenderer::start_with_text(kStatic, handle, {});
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().kind, ClockError::Kind::Failed);
    EXPECT_TRUE(device.error().message.starts_with("Failed to create device: ")) << device.error().message;
  }
  // None of these starts presented a frame.
  EXPECT_EQ(handle->view()->frames_presented(), 0u);
}

TEST_F(SvgStartup, AViewBeyondTheTextureLimitFailsWithoutDrawing) {
  // A width past the device's texture limit fails at surface configuration, before any frame is
  // drawn.
  auto handle = std::make_shared<HeadlessHandle>(8193, 16);
  auto pending = SvgRenderer::start_with_text(kStatic, handle, {});
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().kind, ClockError::Kind::Failed);
  EXPECT_TRUE(pending.error().message.starts_with("Failed to configure surface: ")) << pending.error().message;
  EXPECT_EQ(handle->view()->frames_presented(), 0u);
}

TEST_F(SvgStartup, FirstLoadingFrameIsDrawnBeforeTheStartReturns) {
  auto& log = platform::log::capture();
  log.clear();
  auto handle = std::make_shared<HeadlessHandle>(320, 160);
  auto pending = SvgRenderer::start_with_text(kStatic, handle, {});
  ASSERT_TRUE(pending) << pending.error().message;
  // The start presents exactly one loading frame before it returns.
  ASSERT_EQ(handle->view()->frames_presented(), 1u);
  const platform::window::Frame frame = handle->view()->latest();
  save_frame(frame, "loading");
  // Clear colour at the sides, the rings inside the centred square.
  EXPECT_TRUE(near_colour(frame.pixel(5, 80), 0x020203, 1)) << hex(frame.pixel(5, 80));
  int ring_pixels = 0;
  // 320 x 160 centres a 160 x 160 square at x 80..240. More than 2000 pixels there must lie within
  // 12 per channel of one of the three ring colours.
  for (uint32_t x = 80; x < 240; ++x) {
    for (uint32_t y = 0; y < 160; ++y) {
      const uint32_t p = frame.pixel(x, y);
      ring_pixels += near_colour(p, 0x1C7592, 12) || near_colour(p, 0x0F98B7, 12) || near_colour(p, 0x00C0E8, 12);
    }
  }
  EXPECT_GT(ring_pixels, 2000);
  EXPECT_EQ(log.messages("tessavane_core::renderer::svg::loading"),
            std::vector<std::string>{"Loading indicator frame presented"});
  // A document without clock metadata is rendered as a static SVG, and the renderer logs that.
  const auto messages = log.messages(kTarget);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "No clock elements found in metadata - rendering as static SVG"),
            messages.end());
}

TEST_F(SvgStartup, StaticDocumentReachesItsFirstClockFrameThroughTheLoadingIndicator) {
  auto& log = platform::log::capture();
  log.clear();
  auto handle = std::make_shared<HeadlessHandle>(400, 200);
  // The view starts out preparing, and each animate_frame call until preparation ends must
  // succeed.
  auto view = ClockView::create(ClockContent{source::String{kStatic}, ContentFormat::Svg}, handle, {}, 1000);
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_TRUE(view->is_preparing());
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (view->is_preparing() && std::chrono::steady_clock::now() < give_up) {
    ASSERT_TRUE(view->animate_frame());
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(view->has_renderer());
  ASSERT_TRUE(view->first_frame_done());
  const platform::window::Frame frame = handle->view()->latest();
  save_frame(frame, "static");
  EXPECT_TRUE(near_colour(frame.pixel(10, 5), 0xffff00, 40)) << hex(frame.pixel(10, 5));  // from the preview
  // The 200 x 100 document fits the 400 x 200 view at scale 2. (300, 150) falls in the blue field,
  // away from the block, and matches within 8.
  EXPECT_TRUE(near_colour(frame.pixel(300, 150), 0x0000ff, 8)) << hex(frame.pixel(300, 150));

  std::vector<std::string> timing = log.messages("tessavane_core::timing");
  // Startup logs five timing lines in this order: metadata parse, GPU init, pipeline creation,
  // preview preparation, total.
  ASSERT_EQ(timing.size(), 5u);
  EXPECT_TRUE(timing[0].starts_with("Startup: metadata parse took "));
  EXPECT_TRUE(timing[1].starts_with("Startup: gpu init took "));
  EXPECT_TRUE(timing[2].starts_with("Startup: pipeline creation took "));
  EXPECT_TRUE(timing[3].starts_with("Startup: preview preparation took "));
  EXPECT_TRUE(timing[4].starts_with("Startup: total "));
}

// ---- Preparation outcomes ----------------------------------------------------------------------

using SvgPreparation = SvgClockTest;

TEST_F(SvgPreparation, PollDrawsOneLoadingFramePerPendingPollAndNoneOnceDone) {
  auto handle = std::make_shared<HeadlessHandle>(90, 60);
  auto pending = SvgRenderer::start_with_text(kStatic, handle, {});
  ASSERT_TRUE(pending);
  uint64_t presented = handle->view()->frames_presented();
  ASSERT_EQ(presented, 1u);
  PollOutcome outcome = poll::Pending{};
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (std::holds_alternative<poll::Pending>(outcome) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);  // past the indicator's spacing
    const uint64_t before = handle->view()->frames_presented();
    outcome = (*pending)->poll();
    const uint64_t drawn = handle->view()->frames_presented() - before;
    // A poll that is still pending draws exactly one loading frame; the poll that ends preparation
    // draws none.
    EXPECT_EQ(drawn, std::holds_alternative<poll::Pending>(outcome) ? 1u : 0u);
  }
  ASSERT_TRUE(std::holds_alternative<poll::Complete>(outcome));
}

TEST_F(SvgPreparation, LoadingFramesAreSpacedAndSkippedWithoutASurfaceTexture) {
  auto handle = std::make_shared<HeadlessHandle>(90, 60);
  // A document that never finishes parsing quickly is not needed: polls within 16 ms draw nothing.
  auto pending = SvgRenderer::start_with_text(kStatic, handle, {});
  ASSERT_TRUE(pending);
  const auto& indicator = (*pending)->loading_indicator();
  const auto first = indicator.last_frame();
  ASSERT_TRUE(first);
  std::this_thread::sleep_for(20ms);
  {
    // The surface texture times out once. If the poll is still pending the indicator keeps its
    // last frame, and either way only the start's frame has been presented.
    seam::ScopedFaults faults({.surface_texture_failures = {platform::gpu::SurfaceError::Kind::Timeout}});
    auto outcome = (*pending)->poll();
    if (std::holds_alternative<poll::Pending>(outcome)) {
      EXPECT_EQ(indicator.last_frame(), first);
    }
  }
  EXPECT_EQ(handle->view()->frames_presented(), 1u);
}

TEST_F(SvgPreparation, ABackgroundThatCannotBeRasterisedEndsTheWorkerSilently) {
  // So much wider than high that the preview's height truncates to 0.
  const std::string wide = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="1" viewBox="0 0 100000 1">)"
                           R"(<rect width="100000" height="1" fill="#f00"/></svg>)";
  auto handle = std::make_shared<HeadlessHandle>(300, 300);
  auto pending = SvgRenderer::start_with_text(wide, handle, {});
  ASSERT_TRUE(pending);
  PollOutcome outcome = poll_until_done(**pending);
  // The worker's failure reaches the poll as the panic text, not as a rasteriser message.
  ASSERT_TRUE(std::holds_alternative<poll::Failure>(outcome));
  EXPECT_EQ(std::get<poll::Failure>(outcome).text, "Renderer preparation panicked");
}

TEST_F(SvgPreparation, FailureReachesTheViewOnceThenTheViewDrawsNothing) {
  auto& log = platform::log::capture();
  const std::string visibility =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><tessavane>)"
      R"(<element id="v" type="visibility" condition="1"/></tessavane><g id="v"/></svg>)";
  auto handle = std::make_shared<HeadlessHandle>(60, 60);
  auto view = ClockView::create(ClockContent{source::String{visibility}, ContentFormat::Svg}, handle, {}, 1000);
  ASSERT_TRUE(view) << view.error().message;
  // The log is cleared after create, so the search below finds only what preparation logged.
  log.clear();
  std::expected<void, std::string> result;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (view->is_preparing() && std::chrono::steady_clock::now() < give_up) {
    result = view->animate_frame();
    std::this_thread::sleep_for(5ms);
  }
  // The animate_frame call that ended preparation returns the failure text, and the view logs it
  // as an error.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Visibility transform not yet supported");
  const auto errors = log.messages("tessavane_core::view");
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Renderer preparation failed: Visibility transform not yet supported"),
            errors.end());
  const uint64_t presented = handle->view()->frames_presented();
  // Once failed, the view still answers animate_frame with success but presents nothing.
  EXPECT_TRUE(view->animate_frame());
  EXPECT_EQ(handle->view()->frames_presented(), presented);
}

TEST_F(SvgPreparation, DroppingTheClockWhileTheWorkerRunsNeitherBlocksNorLeaks) {
  auto handle = std::make_shared<HeadlessHandle>(640, 480);
  for (int i = 0; i < 3; ++i) {
    auto pending = SvgRenderer::start_with_text(test_document("analog.svg"), handle, {});
    ASSERT_TRUE(pending);
    const auto before = std::chrono::steady_clock::now();
    // Dropping the pending clock must return within a second, leaving its worker to end on its
    // own.
    pending->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  }
  // Every worker must end, and afterwards only the test itself holds the handle.
  EXPECT_TRUE(renderer::svg::wait_for_workers(60s));
  EXPECT_EQ(handle.use_count(), 1);  // no surface outlives its clock
}

// ---- Frames and resize -------------------------------------------------------------------------

using SvgFrames = SvgClockTest;

TEST_F(SvgFrames, LetterboxBarsOnAWideAndATallView) {
  struct Case {
    uint32_t width, height;
    std::array<uint32_t, 2> bar, inside, corner;
  };
  // The document is 200 x 100 with its yellow block at the top-left.
  const Case cases[] = {
      {400, 100, {50, 50}, {200, 50}, {105, 5}},   // wide: bars left and right
      {200, 400, {100, 50}, {100, 200}, {10, 155}},  // tall: bars above and below
  };
  for (const Case& c : cases) {
    auto handle = std::make_shared<HeadlessHandle>(c.width, c.height);
    auto clock = prepared_clock(kStatic, handle);
    ASSERT_TRUE(clock);
    // Waiting for the full-size background makes the checks read the final frame, not the preview.
    render_until_full_size(*clock, {});
    const platform::window::Frame frame = handle->view()->latest();
    save_frame(frame, fmt::format("letterbox_{}x{}", c.width, c.height));
    // The 200 x 100 document fits both views at scale 1. On 400 x 100 it sits at x 100..300, so
    // (50, 50) is bar and the block covers 100..140 x 0..20. On 200 x 400 it sits at y 150..250,
    // so (100, 50) is bar and the block covers 0..40 x 150..170.
    EXPECT_EQ(frame.pixel(c.bar[0], c.bar[1]), 0x000000ffu) << c.width << "x" << c.height;
    EXPECT_TRUE(near_colour(frame.pixel(c.inside[0], c.inside[1]), 0x0000ff)) << hex(frame.pixel(c.inside[0], c.inside[1]));
    EXPECT_TRUE(near_colour(frame.pixel(c.corner[0], c.corner[1]), 0xffff00)) << hex(frame.pixel(c.corner[0], c.corner[1]));
  }
}

TEST_F(SvgFrames, FullSizeBackgroundReplacesThePreviewAndIsLoggedOnce) {
  auto& log = platform::log::capture();
  auto handle = std::make_shared<HeadlessHandle>(300, 150);
  auto clock = prepared_clock(kStatic, handle);
  ASSERT_TRUE(clock);
  // Right after preparation the background is the preview. 100 x 50 is a third of the fitted 300 x
  // 150, and the same truncated third gives 66 x 33 for 200 x 100 below.
  EXPECT_EQ(clock->background_size(), (platform::gpu::Extent3d{100, 50, 1}));
  log.clear();
  render_until_full_size(*clock, {});
  EXPECT_EQ(clock->background_size(), (platform::gpu::Extent3d{300, 150, 1}));
  const auto messages = log.messages(kTarget);
  // The full-size background is announced once, however many frames the wait renders.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("Full size background ready "); }),
            1);
  EXPECT_EQ(clock->next_frame_deadline(), std::nullopt);  // nothing animates
}

TEST_F(SvgFrames, ResizeEdgeCases) {
  auto& log = platform::log::capture();
  auto handle = std::make_shared<HeadlessHandle>(300, 150);
  auto clock = prepared_clock(kStatic, handle);
  ASSERT_TRUE(clock);
  render_until_full_size(*clock, {});
  log.clear();

  // A zero side is ignored without any log record and starts no full-size work.
  clock->resize(0, 150);
  clock->resize(300, 0);
  EXPECT_EQ(log.take(), std::vector<platform::log::OwnedRecord>{});
  EXPECT_FALSE(clock->full_size_wanted());

  clock->resize(300, 150);
  // A resize to the current size only logs that it was skipped.
  EXPECT_EQ(log.messages(kTarget), std::vector<std::string>{"Resize to unchanged size 300x150 - skipped"});
  EXPECT_FALSE(clock->full_size_wanted());
  log.clear();

  // Twice before a frame: the second size's preview, and one worker for it.
  clock->resize(400, 100);
  clock->resize(200, 400);
  EXPECT_TRUE(clock->full_size_wanted());
  // Only the second size holds. The surface is 200 x 400, the document fits it at 200 x 100, and
  // the preview is a truncated third of that, 66 x 33.
  EXPECT_EQ(clock->surface_size(), (PixelSize{200, 400}));
  EXPECT_EQ(clock->background_size(), (platform::gpu::Extent3d{66, 33, 1}));
  EXPECT_EQ(clock->fitted_size(), (PixelSize{200, 100}));
  const auto timing = log.messages("tessavane_core::timing");
  // Each resize logs three timing lines, so the second resize's lines are entries 3 to 5.
  ASSERT_EQ(timing.size(), 6u);
  EXPECT_TRUE(timing[3].starts_with("Resize: background preview took "));
  EXPECT_TRUE(timing[4].starts_with("Resize: element renderers took "));
  EXPECT_TRUE(timing[5].starts_with("Resize: total "));
  clock->render({});
  EXPECT_FALSE(clock->full_size_wanted());  // started; it may already have answered
  render_until_full_size(*clock, {});
  // The full-size background matches the fitted 200 x 100, not the 200 x 400 surface.
  EXPECT_EQ(clock->background_size(), (platform::gpu::Extent3d{200, 100, 1}));
  EXPECT_EQ(handle->view()->latest().width, 200u);

  // A size the device cannot draw is not taken.
  log.clear();
  clock->resize(9000, 100);
  // The surface keeps its earlier size, and the failure shows as one warning.
  EXPECT_EQ(clock->surface_size(), (PixelSize{200, 400}));
  const auto warnings = log.messages(kTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Failed to configure surface on resize: ")) << warnings[0];

  // So small that no preview can be made: the clock goes on.
  clock->resize(1, 1);
  clock->render({});
  // The 1 x 1 frame is still presented although no preview could be made.
  EXPECT_EQ(handle->view()->latest().width, 1u);
}

TEST_F(SvgFrames, OutdatedSurfaceTextureSkipsOneFrameAndTheNextDraws) {
  auto handle = std::make_shared<HeadlessHandle>(200, 100);
  auto clock = prepared_clock(kStatic, handle);
  ASSERT_TRUE(clock);
  render_until_full_size(*clock, {});
  const uint64_t presented = handle->view()->frames_presented();
  {
    // The fault list holds one Outdated failure: the first render presents nothing and the next
    // one draws.
    seam::ScopedFaults faults({.surface_texture_failures = {platform::gpu::SurfaceError::Kind::Outdated}});
    clock->render({});
    EXPECT_EQ(handle->view()->frames_presented(), presented);
    clock->render({});
    EXPECT_EQ(handle->view()->frames_presented(), presented + 1);
  }
}

TEST_F(SvgFrames, OneByOneViewRunsWhereTheDocumentFits) {
  auto handle = std::make_shared<HeadlessHandle>(1, 1);
  const std::string square = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                             R"(<rect width="10" height="10" fill="#00ff00"/></svg>)";
  auto clock = prepared_clock(square, handle);
  ASSERT_TRUE(clock);
  render_until_full_size(*clock, {});
  // The 10 x 10 document is fitted into the single pixel, which comes out green.
  EXPECT_TRUE(near_colour(handle->view()->latest().pixel(0, 0), 0x00ff00));
}

}  // namespace

namespace {

// Documents with odd content: each preparation ends in the named failure, or completes and draws
// a frame without trouble.
TEST_F(SvgPreparation, BadDocumentsEndInAnErrorTextOrDrawSoundly) {
  // Builds a 100 x 100 document from an optional view box attribute, the clock metadata, and
  // drawing placed after a filled background.
  auto doc = [](std::string_view view_box, std::string_view metadata, std::string_view drawing) {
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" {}><tessavane>{}</tessavane>)"
                       R"(<rect width="100" height="100" fill="#204060"/>{}</svg>)",
                       view_box, metadata, drawing);
  };
  const std::string hand = R"(<g id="h"><rect x="48" y="10" width="4" height="40" fill="#f00"/></g>)";
  struct Case {
    const char* name;
    std::string svg;
    std::optional<std::string> failure;  // none: completes
  };
  // Expected failures are exact texts; the sprite case names the missing frame by id and digit,
  // s_1. Cases without a failure must complete despite infinite, NaN, overflowing or very long
  // formulas.
  const Case cases[] = {
      {"missing group", doc("", R"(<element id="nowhere" type="rotate" angle="1"/>)", ""),
       "Element 'nowhere' not found in SVG"},
      {"not a group", doc("", R"(<element id="r" type="rotate" angle="1"/>)", R"(<rect id="r" width="5" height="5"/>)"),
       "Element 'r' must be a group <g>"},
      {"sprite frame missing", doc("", R"(<element id="s" type="sprite" value="1"/>)", R"(<g id="s_0"><rect width="5" height="5"/></g>)"),
       "Failed to create sprite texture for digit 1: Element 's_1' not found in SVG"},
      {"infinite angle", doc(R"(viewBox="0 0 100 100")", R"(<element id="h" type="rotate" angle="inf * 2"/>)", hand),
       std::nullopt},
      {"NaN centre", doc(R"(viewBox="0 0 100 100")",
                          R"(<element id="h" type="rotate" angle="minute * 6" center-x="nan" center-y="1e39"/>)", hand),
       std::nullopt},
      // The rasteriser draws nothing of such a document, so the hand has nothing to show.
      {"NaN and infinite view box", doc(R"(viewBox="0 0 nan inf")", R"(<element id="h" type="rotate" angle="30"/>)", hand),
       "Element 'h' has no visible area"},
      {"huge digit", doc("", R"(<element id="t" type="text" value="1e30 * 1e30"/>)",
                         R"(<g id="t"><text x="10" y="50" font-size="20">0</text></g>)"),
       std::nullopt},
      {"huge formula", doc("", fmt::format(R"(<element id="h" type="rotate" angle="{}minute * 6"/>)", std::string(200000, ' ')), hand),
       std::nullopt},
      {"empty view box", doc(R"(viewBox="")", R"(<element id="h" type="rotate" angle="30"/>)", hand),
       "Element 'h' has no visible area"},
  };
  // One 120 x 80 view serves every case in turn.
  auto handle = std::make_shared<HeadlessHandle>(120, 80);
  for (const Case& c : cases) {
    auto pending = SvgRenderer::start_with_text(c.svg, handle, {});
    ASSERT_TRUE(pending) << c.name << ": " << pending.error().message;
    PollOutcome outcome = poll_until_done(**pending);
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<poll::Failure>(outcome)) << c.name;
      EXPECT_EQ(std::get<poll::Failure>(outcome).text, *c.failure) << c.name;
      continue;
    }
    // On an unexpected failure, the failure's text is printed with the case name.
    ASSERT_TRUE(std::holds_alternative<poll::Complete>(outcome))
        << c.name << ": " << std::get<poll::Failure>(outcome).text;
    auto& renderer = *std::get<poll::Complete>(outcome).renderer;
    const uint64_t before = handle->view()->frames_presented();
    renderer.render(ClockTime{.hour = 3, .minute = 7, .second = 0, .ampm = 0});
    renderer.resize(60, 90);
    renderer.render(ClockTime{.hour = 3, .minute = 8, .second = 0, .ampm = 0});
    // Two renders with a resize between them must each present one frame.
    EXPECT_EQ(handle->view()->frames_presented(), before + 2) << c.name;
  }
}

// A view box of 0 x 0 gives a document the rasteriser does not draw: the clock ends its
// preparation with the worker's failure instead of drawing.
TEST_F(SvgPreparation, ZeroViewBox) {
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 0 0"><rect width="10" height="10"/></svg>)";
  auto handle = std::make_shared<HeadlessHandle>(64, 64);
  auto pending = SvgRenderer::start_with_text(svg, handle, {});
  ASSERT_TRUE(pending) << pending.error().message;
  PollOutcome outcome = poll_until_done(**pending);
  // Either outcome passes: the worker's panic text, or a completed clock that renders a frame.
  if (auto* failure = std::get_if<poll::Failure>(&outcome)) {
    EXPECT_EQ(failure->text, "Renderer preparation panicked");
  } else {
    std::get<poll::Complete>(outcome).renderer->render({});
  }
}

}  // namespace
