// Runs the host program on a tiny test bundle: headless and in an X11 window, the configure
// sheet, the stop notification on SIGTERM, many cycles, and bad input.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/png/png.hpp"
#include "platform/window/testing/xvfb.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;  // exit code, or -1 when killed
  std::string output;  // standard output and error together
};

class HostRun : public ::testing::Test {
 protected:
  // Each test gets its own directory named after the process and the test, used as HOME, so
  // settings a saver saves in one test or run cannot reach another. It is removed both before and
  // after the test.
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("host-run-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // Starts the host; `on_output` sees the output as it comes and may act on the child.
  Result run(std::vector<std::string> args, const std::string& display = "",
             const std::function<void(const std::string&, pid_t)>& on_output = {}) {
    // Gives the child a minimal environment; without DISPLAY the host runs headless. Sanitizer
    // options are passed through so sanitized builds keep their settings.
    std::vector<std::string> env = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin"};
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    for (const char* keep : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    // TESSAVANE_HOST is used both as argv[0] and as the path that is spawned.
    args.insert(args.begin(), TESSAVANE_HOST);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Standard output and error share one pipe, so output arrives in the order the child wrote it.
    // The parent closes its write end right after spawning, so read sees end of file once the
    // child exits.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TESSAVANE_HOST, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    Result result;
    // A failed spawn gives status -1 and empty output.
    if (spawned != 0) {
      ::close(fds[0]);
      return result;
    }
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(n));
      // The callback gets all output so far after each read, so it can match text split across two
      // reads.
      if (on_output) on_output(result.output, pid);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1. The SIGTERM test's expected 0 therefore shows that the
    // host caught the signal and exited normally.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  fs::path home_;
};

struct Png {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // Packs the pixel's four bytes with red in the top byte and alpha in the bottom, so one
  // comparison checks all four channels.
  uint32_t pixel(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
};

// An unreadable or undecodable file gives an empty Png, so the size assertions fail before any
// pixel is read.
Png read_png(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto image = platform::png::decode(bytes);
  if (!image) return {};
  return Png{.width = image->width, .height = image->height, .rgba = std::move(image->rgba)};
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST_F(HostRun, HeadlessRunSavesTheLastFrame) {
  const fs::path png = home_ / "frame.png";
  // 40x30 points at scale 2 must give an 80x60 pixel frame.
  auto r = run({"--size", "40x30", "--scale", "2", "--frames", "5", "--png", png.string(), TESSAVANE_TEST_BUNDLE});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r.output, "HostTestSaver from")) << r.output;
  EXPECT_TRUE(has(r.output, "headless at 40x30 points, scale 2 (80x60 pixels)")) << r.output;
  EXPECT_TRUE(has(r.output, "test saver: started")) << r.output;
  EXPECT_TRUE(has(r.output, "5 frames in 1 cycle")) << r.output;
  EXPECT_TRUE(has(r.output, "test saver: stopped")) << r.output;
  const Png frame = read_png(png);
  ASSERT_EQ(frame.width, 80u);
  ASSERT_EQ(frame.height, 60u);
  EXPECT_EQ(frame.pixel(0, 0), 0x0000ffffu);
  EXPECT_EQ(frame.pixel(79, 59), 0x0000ffffu);
}

TEST_F(HostRun, FramesComeAtTheViewsIntervalInRealTime) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run({"--size", "8x8", "--frames", "16", TESSAVANE_TEST_BUNDLE});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, 0) << r.output;
  // Only a lower bound is checked: the sixteen frames have fifteen waits between them.
  EXPECT_GE(seconds, 15 / 30.0);  // fifteen waits of 1/30 s between sixteen frames
}

TEST_F(HostRun, ConfigureSheetSavesAndTheNextRunUsesIt) {
  // All four runs share this test's HOME, so the setting saved by this first run is what the later
  // runs see.
  auto saved = run({"--headless", "--configure", "Red=on", TESSAVANE_TEST_BUNDLE});
  ASSERT_EQ(saved.status, 0) << saved.output;
  EXPECT_TRUE(has(saved.output, "check box \"Red\": off")) << saved.output;
  EXPECT_TRUE(has(saved.output, "test saver: saved Red=on")) << saved.output;
  EXPECT_TRUE(has(saved.output, "pressed OK")) << saved.output;
  EXPECT_FALSE(has(saved.output, "not ended")) << saved.output;

  // The check box starts on because of the earlier save; Cancel must not store Red=off.
  auto cancelled = run({"--headless", "--configure", "Red=off", "--cancel", TESSAVANE_TEST_BUNDLE});
  ASSERT_EQ(cancelled.status, 0) << cancelled.output;
  EXPECT_TRUE(has(cancelled.output, "check box \"Red\": on")) << cancelled.output;
  EXPECT_TRUE(has(cancelled.output, "test saver: cancelled")) << cancelled.output;

  const fs::path png = home_ / "red.png";
  auto next = run({"--headless", "--size", "4x4", "--frames", "2", "--png", png.string(), TESSAVANE_TEST_BUNDLE});
  ASSERT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(read_png(png).pixel(1, 1), 0xff0000ffu);

  // An unknown title fails the run with status 1 and makes the host cancel the sheet rather than
  // press OK.
  auto unknown = run({"--headless", "--configure", "Blue=on", TESSAVANE_TEST_BUNDLE});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(has(unknown.output, "the sheet has no check box titled \"Blue\"")) << unknown.output;
  EXPECT_TRUE(has(unknown.output, "test saver: cancelled")) << unknown.output;
}

TEST_F(HostRun, SigtermPostsTheStopNotificationThenStops) {
  // The full-screen and preview runs both stop cleanly within 30 s despite --seconds 60; only the
  // full-screen saver asks the application to terminate.
  for (bool preview : {false, true}) {
    std::vector<std::string> args = {"--headless", "--seconds", "60", TESSAVANE_TEST_BUNDLE};
    if (preview) args.insert(args.begin(), "--preview");
    bool sent = false;
    const auto start = std::chrono::steady_clock::now();
    auto r = run(args, "", [&](const std::string& output, pid_t pid) {
      if (!sent && has(output, "test saver: started")) {
        sent = true;
        ::kill(pid, SIGTERM);
      }
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "posting com.apple.screensaver.willstop")) << r.output;
    EXPECT_TRUE(has(r.output, "test saver: told to stop")) << r.output;
    EXPECT_EQ(has(r.output, "asked the application to terminate"), !preview) << r.output;
    EXPECT_TRUE(has(r.output, "test saver: stopped")) << r.output;
  }
}

TEST_F(HostRun, CyclesReportMemoryThreadsAndLiveObjects) {
  // 12 cycles of 2 frames give 24 frames, with reports after cycle 10 and cycle 12.
  auto r = run({"--headless", "--size", "16x16", "--frames", "2", "--cycles", "12", TESSAVANE_TEST_BUNDLE});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r.output, "after the first 10 cycles: resident memory")) << r.output;
  EXPECT_TRUE(has(r.output, "after all 12 cycles: resident memory")) << r.output;
  EXPECT_TRUE(has(r.output, "threads, 0 framework objects alive")) << r.output;
  EXPECT_TRUE(has(r.output, "24 frames in 12 cycles")) << r.output;
}

TEST_F(HostRun, BadInputEndsWithAReason) {
  // A missing bundle and an unloadable library fail with 1 from run, while a bad option fails with
  // 2 from main.
  auto missing = run({(home_ / "None.saver").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(has(missing.output, "cannot read")) << missing.output;

  fs::create_directories(home_ / "Bad.saver/Contents/MacOS");
  std::ofstream(home_ / "Bad.saver/Contents/Info.plist")
      << "<plist><dict><key>NSPrincipalClass</key><string>Nobody</string></dict></plist>";
  std::ofstream(home_ / "Bad.saver/Contents/MacOS/Bad") << "not a library";
  auto bad = run({(home_ / "Bad.saver").string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(has(bad.output, "cannot load")) << bad.output;

  auto options = run({"--frames", "x", TESSAVANE_TEST_BUNDLE});
  EXPECT_EQ(options.status, 2);
  EXPECT_TRUE(has(options.output, "--frames takes a whole number above 0, not x")) << options.output;
}

TEST_F(HostRun, WindowOnADisplayShowsTheFrames) {
  // Skipped when Xvfb is not available. The server's display name becomes the child's DISPLAY.
  if (!platform::window::testing::Xvfb::available()) GTEST_SKIP() << "no Xvfb";
  auto server = platform::window::testing::Xvfb::start();
  ASSERT_TRUE(server) << server.error();
  const std::string display = DisplayString((*server)->display());
  const fs::path png = home_ / "window.png";
  auto r = run({"--size", "50x40", "--frames", "5", "--png", png.string(), TESSAVANE_TEST_BUNDLE}, display);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r.output, "X11 window at 50x40 points")) << r.output;
  const Png frame = read_png(png);
  // At the default scale of 1, 50x40 points give a 50x40 pixel window grab.
  ASSERT_EQ(frame.width, 50u);
  ASSERT_EQ(frame.height, 40u);
  EXPECT_EQ(frame.pixel(25, 20), 0x0000ffffu);
}

}  // namespace
