// The plug-in on the framework stand-ins, in one process with the real engine: the embedded clock
// in a headless window, the settings store on its file under HOME, and start/stop cycles.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cocoa/cocoa.hpp"
#include "platform/cocoa/inspect.hpp"
#include "preferences.hpp"
#include "saver.hpp"
#include "temp_dir.hpp"
#include "tools/clock-shot/shot.hpp"

namespace {

namespace objc = platform::objc;
namespace cocoa = platform::cocoa;
using objc::Id;
using objc::NSRect;
using tessavane_core::ClockSettings;
using tessavane_core::Rgb;

constexpr const char* kModule = "org.tessavane.saver";

// A function-local static, so the directory is created on first use and lives until the process
// exits, outlasting every test.
std::filesystem::path& home() {
  static tessavane_saver_test::TempDir dir;
  return const_cast<std::filesystem::path&>(dir.path());
}

// Counts the entries under /proc/self/task, one per thread of this process.
int thread_count() {
  int threads = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}

class PluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::create_directories(home() / "Library/Logs");
    ::setenv("HOME", home().c_str(), 1);
    auto registered = cocoa::register_stand_ins();
    ASSERT_TRUE(registered) << registered.error();
    tessavane_saver::saver::init_saver_module();
    ASSERT_NE(tessavane_saver::saver::saver_class(), nullptr);
  }
  // Each test gets a fresh autorelease pool, which TearDown drains.
  void SetUp() override { pool.emplace(); }
  void TearDown() override { pool.reset(); }

  std::string log_text() { return tessavane_saver_test::read_file(home() / "Library/Logs/Tessavane-saver.log"); }

  // A saver view in a borderless window backed by a headless view of the same pixel size.
  struct Shown {
    objc::Retained window;
    objc::Retained view;
    std::shared_ptr<platform::window::HeadlessView> pixels;
  };
  // The pixel surface is the point size times scale, clamped to at least 1, so 275×200 at scale 2
  // gives 550×400 and 0×0 gives 1×1.
  Shown show(double width, double height, double scale, bool preview) {
    Shown s;
    s.pixels = std::make_shared<platform::window::HeadlessView>(
        static_cast<uint32_t>(std::max(1.0, width * scale)), static_cast<uint32_t>(std::max(1.0, height * scale)));
    const NSRect frame{{0, 0}, {width, height}};
    s.window = cocoa::make_window(frame, scale, s.pixels);
    // alloc plus init returns an owned reference, so adopt takes it without retaining again.
    s.view = objc::Retained::adopt(objc::send(objc::send(tessavane_saver::saver::saver_class(), objc::selector("alloc")),
                                              objc::selector("initWithFrame:isPreview:"), frame, preview));
    // Setting the view as the window's content attaches it to the headless pixels that the window
    // was made with.
    objc::send<void>(s.window.get(), objc::selector("setContentView:"), s.view.get());
    return s;
  }
  static void call(Id view, const char* sel) { objc::send<void>(view, objc::selector(sel)); }

  std::optional<cocoa::AutoreleasePool> pool;
};

TEST_F(PluginTest, TheEmbeddedClockRunsInAHeadlessWindow) {
  Shown s = show(275, 200, 2, false);
  call(s.view.get(), "startAnimation");
  for (int i = 0; i < 10; ++i) {
    call(s.view.get(), "animateOneFrame");
    ::usleep(33'000);  // the host's frame interval
  }
  const platform::window::Frame frame = s.pixels->latest();
  ASSERT_EQ(frame.width, 550u);
  ASSERT_EQ(frame.height, 400u);
  std::size_t lit = 0;
  for (uint32_t y = 0; y < frame.height; y += 4) {
    // Samples every fourth pixel in each direction and ignores the lowest byte of each pixel
    // value.
    for (uint32_t x = 0; x < frame.width; x += 4) lit += (frame.pixel(x, y) & 0xffffff00u) != 0;
  }
  // With 137×100 samples, more than 1370 of them must be lit.
  EXPECT_GT(lit, (frame.width / 4) * (frame.height / 4) / 10) << "the face is not drawn";
  // Writes an optional PNG for inspection. A failure to write it is ignored.
  if (const char* out = std::getenv("TESSAVANE_SHOT_DIR")) {
    (void)clock_shot::write_png(frame, std::filesystem::path(out) / "plugin-headless.png");
  }
  call(s.view.get(), "stopAnimation");

  const std::string log = log_text();
  // Each expected record must appear somewhere in the shared log.
  for (const char* record : {"INFO tessavane_saver::saver: Screensaver starts with ClockSettings {",
                             "INFO tessavane_saver::saver: Clock started in a view of 550x400 pixels",
                             "INFO tessavane_core::view: First frame rendered ",
                             "INFO tessavane_saver::saver: Screensaver stopped"}) {
    EXPECT_NE(log.find(record), std::string::npos) << record << "\nin:\n" << log;
  }
}

TEST_F(PluginTest, AZeroSizedViewGetsOnePixelAndKeepsRunning) {
  // Built at 0×0 so the clamp in show gives the clock a 1×1 surface.
  Shown s = show(0, 0, 1, true);
  call(s.view.get(), "startAnimation");
  for (int i = 0; i < 3; ++i) call(s.view.get(), "animateOneFrame");
  call(s.view.get(), "stopAnimation");
  const std::string log = log_text();
  EXPECT_NE(log.find("Clock started in a view of 1x1 pixels"), std::string::npos) << log;
}

TEST_F(PluginTest, SettingsSavedInOneProcessAreReadInAnother) {
  const ClockSettings saved{false, true, Rgb{255, 128, 0}};
  // A child writes and the parent reads. The second half below reverses this, so each direction
  // crosses a process boundary.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    tessavane_saver::preferences::save_settings(saved);
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(tessavane_saver::preferences::read_settings(), saved);

  // The nullopt fields stand for settings left unset.
  tessavane_saver::preferences::save_settings(ClockSettings{true, std::nullopt, std::nullopt});
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    const bool same = tessavane_saver::preferences::read_settings() == ClockSettings{true, std::nullopt, std::nullopt};
    std::_Exit(same ? 0 : 1);
  }
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process read something else";
}

TEST_F(PluginTest, ABadSettingsFileReadsAsUnsetAndTheClockStillStarts) {
  const auto path = platform::cocoa::inspect::defaults_path(kModule);
  ASSERT_TRUE(path);
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
  const std::string cases[] = {
      std::string("\x00\xff garbage \x01", 12),
      "tessavane-defaults 1\nbool Seconds true\n",  // cut off before its end line
      "tessavane-defaults 1\nstring Seconds maybe\nbool BackgroundColor true\nint Glass 7\nend\n",  // wrong types
  };
  for (const std::string& text : cases) {
    // Clears any ".corrupted" file from the previous case so each case starts from the same files.
    std::filesystem::remove(*path + ".corrupted");
    std::ofstream(*path, std::ios::binary | std::ios::trunc) << text;
    const ClockSettings read = tessavane_saver::preferences::read_settings();
    // Only background_color is checked against unset.
    EXPECT_EQ(read.background_color, std::nullopt) << text;
    Shown s = show(40, 30, 1, true);
    call(s.view.get(), "startAnimation");
    call(s.view.get(), "animateOneFrame");
    call(s.view.get(), "stopAnimation");
  }
  const std::string log = log_text();
  // The log must show that the clock started at 40×30 despite the bad file.
  EXPECT_NE(log.find("Clock started in a view of 40x30 pixels"), std::string::npos) << log;
}

TEST_F(PluginTest, StartStopCyclesLeaveNothingBehind) {
  auto cycle = [this](int n) {
    for (int i = 0; i < n; ++i) {
      // The inner pool drains each cycle's autoreleased objects, so any leftover count reflects
      // objects that were really kept.
      cocoa::AutoreleasePool inner;
      Shown s = show(64, 48, 1, false);
      call(s.view.get(), "startAnimation");
      for (int f = 0; f < 3; ++f) call(s.view.get(), "animateOneFrame");
      call(s.view.get(), "stopAnimation");
    }
  };
  cycle(2);  // the first start sets up what lives for the process (logger, GPU driver)
  // Baselines taken after the warm-up cycles. Ten more cycles must change neither the live object
  // count nor the thread count.
  const std::size_t objects = platform::cocoa::inspect::live_objects();
  const int threads = thread_count();
  cycle(10);
  EXPECT_EQ(platform::cocoa::inspect::live_objects(), objects);
  EXPECT_EQ(thread_count(), threads);
}

}  // namespace
