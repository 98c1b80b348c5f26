/*
 * Tests how the renderer connects to the GPU, using fault switches from the platform's testing
 * seam and a headless view whose window handle can be made to fail. When the primary back ends
 * yield no adapter or surface, connect_gpu logs one Info record and retries on all back ends, and
 * the second attempt's error is the one returned. A refused device is not retried and comes back
 * as a plain failure rather than no GPU. Each test checks the returned ClockError, the records
 * logged under the renderer's target, how often the view's window handle was asked for, and that
 * nothing still holds the view once the connection is gone.
 */
#include <gtest/gtest.h>

#include "headless_handle.hpp"
#include "platform/gpu/testing.hpp"
#include "platform/log/capture.hpp"
#include "renderer/gpu.hpp"
#include "renderer/swf/renderer.hpp"

namespace {

using namespace tessavane_core;
namespace gpu = platform::gpu;
namespace seam = platform::gpu::testing;
using platform::log::Level;
using platform::log::OwnedRecord;

// records() keeps only records with this target, so logging from other components cannot change
// any comparison.
constexpr std::string_view kTarget = "tessavane_core::renderer::swf::renderer";
// Reused both in the returned errors and inside the Info record's parentheses.
const std::string kNoBackEnd = "No adapter found: no back end of this instance is available on this machine";

class GpuSetup : public ::testing::Test {
 protected:
  // Clears earlier tests' validation messages and log records, and sets the level to Trace so the
  // fallback's Info record is captured.
  void SetUp() override {
    seam::enable_validation_for_process();
    seam::take_validation_messages();
    platform::log::capture().clear();
    platform::log::set_max_level(platform::log::LevelFilter::Trace);
    view = std::make_shared<tessavane_test::HeadlessHandle>(32, 24);
  }
  // Restores Trace after FallbackRunsWithInfoRecordsDisabled lowered it to Warn.
  void TearDown() override {
    platform::log::set_max_level(platform::log::LevelFilter::Trace);
    EXPECT_EQ(seam::take_validation_messages(), std::vector<std::string>{});
  }
  std::vector<OwnedRecord> records() {
    std::vector<OwnedRecord> mine;
    for (auto& r : platform::log::capture().take()) {
      if (r.target == kTarget) mine.push_back(std::move(r));
    }
    return mine;
  }

  std::shared_ptr<tessavane_test::HeadlessHandle> view;
};

// All back ends are the four primary ones plus Gl and Noop.
TEST_F(GpuSetup, BackEndSets) {
  EXPECT_EQ(PRIMARY_BACKENDS, (gpu::Backends{gpu::Backend::Vulkan, gpu::Backend::Metal, gpu::Backend::Dx12,
                                             gpu::Backend::BrowserWebGpu}));
  EXPECT_EQ(ALL_BACKENDS, (PRIMARY_BACKENDS | gpu::Backends{gpu::Backend::Gl, gpu::Backend::Noop}));
}

// An instance limited to Metal offers no adapter on this machine; the probe reports that without
// logging, since it makes only one attempt.
TEST_F(GpuSetup, ProbeFindsAnAdapterOrFailsWithNoGpu) {
  EXPECT_TRUE(probe_adapter(gpu::Instance::create({.backends = ALL_BACKENDS})));
  auto none = probe_adapter(gpu::Instance::create({.backends = {gpu::Backend::Metal}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ClockError::no_gpu("Failed to find adapter: " + kNoBackEnd));
  EXPECT_EQ(records(), std::vector<OwnedRecord>{});
}

TEST_F(GpuSetup, ConnectsOnThePrimaryBackEnds) {
  {
    auto connection = connect_gpu(view);
    ASSERT_TRUE(connection) << connection.error().message;
    EXPECT_EQ(connection->instance.backends(), PRIMARY_BACKENDS);
    EXPECT_EQ(connection->adapter.info().backend, gpu::Backend::Vulkan);
    // The device has the adapter's own limits, not the defaults.
    EXPECT_EQ(connection->device.limits(), connection->adapter.limits());
    // The surface holds the view handle.
    EXPECT_EQ(view.use_count(), 2);
  }
  // Destroying the connection at the end of the scope releases the surface's hold on the view.
  EXPECT_EQ(view.use_count(), 1);
  EXPECT_EQ(records(), std::vector<OwnedRecord>{});
}

TEST_F(GpuSetup, FallsBackToAllBackEnds) {
  // Adapters exist only on Gl, so the primary attempt finds none and the retry on all back ends
  // finds the Gl one.
  seam::ScopedFaults faults({.adapter_backends = gpu::Backends{gpu::Backend::Gl}});
  auto connection = connect_gpu(view);
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_EQ(connection->instance.backends(), ALL_BACKENDS);
  EXPECT_EQ(connection->adapter.info().backend, gpu::Backend::Gl);
  EXPECT_EQ(records(), (std::vector<OwnedRecord>{
                           {Level::Info, std::string(kTarget),
                            "No adapter on the primary backends (Failed to find adapter: " + kNoBackEnd + "), trying all"}}));
}

// The fallback still runs with Info filtered out, so the retry does not depend on logging.
TEST_F(GpuSetup, FallbackRunsWithInfoRecordsDisabled) {
  seam::ScopedFaults faults({.adapter_backends = gpu::Backends{gpu::Backend::Noop}});
  platform::log::set_max_level(platform::log::LevelFilter::Warn);
  auto connection = connect_gpu(view);
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_EQ(connection->adapter.info().backend, gpu::Backend::Noop);
  EXPECT_EQ(records(), std::vector<OwnedRecord>{});
}

struct FailureCase {
  const char* name;
  seam::Faults faults;
  bool handle_unavailable;
  ClockError error;
  // Times the view was asked for its window handle: 0 when no adapter is found before any surface
  // is made, 2 when both attempts reach surface creation.
  int window_handle_calls;
};

// Lets gtest print a case by its name.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class GpuSetupFailure : public GpuSetup, public ::testing::WithParamInterface<FailureCase> {};

// Both attempts meet the same fault, so the Info record carries the same message that is returned.
TEST_P(GpuSetupFailure, BothAttemptsFailWithTheSecondMessage) {
  const FailureCase& c = GetParam();
  seam::ScopedFaults faults(c.faults);
  if (c.handle_unavailable) view->fail_window("the view has no window");
  auto connection = connect_gpu(view);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), c.error);
  EXPECT_EQ(view->window_handle_calls(), c.window_handle_calls);
  EXPECT_EQ(records(), (std::vector<OwnedRecord>{{Level::Info, std::string(kTarget),
                                                   "No adapter on the primary backends (" + c.error.message +
                                                       "), trying all"}}));
  // A failed connection keeps no reference to the view.
  EXPECT_EQ(view.use_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GpuSetupFailure,
    ::testing::Values(
        // No adapter anywhere: the probe fails before the view is touched.
        FailureCase{"NoAdapter", {.adapter_backends = gpu::Backends{}}, false,
                    ClockError::no_gpu("Failed to find adapter: " + kNoBackEnd), 0},
        FailureCase{"WindowHandleUnavailable", {}, true,
                    ClockError::no_gpu("Failed to create surface: The window handle is unavailable: the view has no window"),
                    2},
        FailureCase{"SurfaceRefused", {.refuse_surface = true}, false,
                    ClockError::no_gpu("Failed to create surface: The window system refused a surface on the view"), 2},
        FailureCase{"NoAdapterForTheSurface", {.incompatible_surfaces = true}, false,
                    ClockError::no_gpu("Failed to find adapter: No adapter found that can present to the surface"), 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The two attempts fail for different reasons: the primary back ends offer no adapter at all,
// while on all back ends OpenGL offers one that cannot present. The second attempt's message is
// the result; the first one's is only in the Info record.
TEST_F(GpuSetup, TheSecondAttemptsMessageIsReturned) {
  // The primary attempt finds no adapter, while the attempt on all back ends finds a Gl one that
  // cannot present to the surface.
  seam::ScopedFaults faults({.adapter_backends = gpu::Backends{gpu::Backend::Gl}, .incompatible_surfaces = true});
  auto connection = connect_gpu(view);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(),
            ClockError::no_gpu("Failed to find adapter: No adapter found that can present to the surface"));
  EXPECT_EQ(records(), (std::vector<OwnedRecord>{{Level::Info, std::string(kTarget),
                                                   "No adapter on the primary backends (Failed to find adapter: " +
                                                       kNoBackEnd + "), trying all"}}));
  EXPECT_EQ(view.use_count(), 1);
}

// A machine without any GPU driver: the Vulkan loader finds none.
TEST_F(GpuSetup, NoDriverAtAllIsNoGpu) {
  // The Vulkan loader reads both the newer and the older variable, so both point at a driver list
  // that does not exist.
  setenv("VK_DRIVER_FILES", "/nonexistent/no_icd.json", 1);
  setenv("VK_ICD_FILENAMES", "/nonexistent/no_icd.json", 1);
  auto connection = connect_gpu(view);
  // Unset straight away so later tests in the process see the real drivers.
  unsetenv("VK_DRIVER_FILES");
  unsetenv("VK_ICD_FILENAMES");
  ASSERT_FALSE(connection);
  const std::string message =
      "Failed to find adapter: No adapter found: the Vulkan instance could not be created (VK_ERROR_INCOMPATIBLE_DRIVER)";
  EXPECT_EQ(connection.error(), ClockError::no_gpu(message));
  // Both attempts fail before a surface is made, and the single record is the fallback's Info
  // record.
  EXPECT_EQ(view->window_handle_calls(), 0);
  EXPECT_EQ(records().size(), 1u);
  // The loader's own complaint arrives through the debug messenger; it is expected here.
  for (const auto& m : seam::take_validation_messages()) {
    EXPECT_TRUE(m.find("no_icd.json") != std::string::npos || m.find("Found no drivers") != std::string::npos) << m;
  }
}

TEST_F(GpuSetup, DeviceFailureIsNotRetried) {
  // A refused device counts as failed, not as no GPU, and is not retried: one window handle
  // request and no Info record.
  seam::ScopedFaults faults({.refuse_device = true});
  auto connection = connect_gpu(view);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(),
            ClockError::failed("Failed to create device: The adapter refused to open a device (VK_ERROR_INITIALIZATION_FAILED)"));
  EXPECT_EQ(view->window_handle_calls(), 1);
  EXPECT_EQ(records(), std::vector<OwnedRecord>{});
  EXPECT_EQ(view.use_count(), 1);
}

// init_gpu makes one attempt on the back ends it is given, so a refused surface returns NoGpu at
// once and logs nothing.
TEST_F(GpuSetup, InitGpuMakesOneAttempt) {
  auto target = init_gpu(view, ALL_BACKENDS);
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(target->instance.backends(), ALL_BACKENDS);
  EXPECT_FALSE(target->surface.get_capabilities(target->adapter).formats.empty());
  seam::ScopedFaults faults({.refuse_surface = true});
  auto refused = init_gpu(view, ALL_BACKENDS);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ClockError::Kind::NoGpu);
  EXPECT_EQ(records(), std::vector<OwnedRecord>{});
}

}  // namespace
