// The screen saver end to end: the host program loads the built bundle and runs it, in a window
// on a private X server or headless, and the log file says what happened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/testing/xvfb.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tessavane_saver_test::read_file;

#if defined(TESSAVANE_HOST) && defined(TESSAVANE_BUNDLE)

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A share of lit pixels in an X image, sampled every fourth pixel in both directions.
double lit_share(XImage* image) {
  std::size_t lit = 0, all = 0;
  for (int y = 0; y < image->height; y += 4) {
    for (int x = 0; x < image->width; x += 4) {
      lit += (XGetPixel(image, x, y) & 0xffffff) != 0;
      ++all;
    }
  }
  return all == 0 ? 0 : static_cast<double>(lit) / static_cast<double>(all);
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_.path() / "Library/Logs"); }

  fs::path log_file() const { return home_.path() / "Library/Logs/Tessavane-saver.log"; }
  std::string log() const { return read_file(log_file()); }

  struct Running {
    pid_t pid = -1;
    fs::path output;
  };

  // Starts the host on the bundle with this environment (HOME is the test's unless `home` says
  // otherwise; an empty `home` leaves it unset).
  Running start(std::vector<std::string> args, std::vector<std::string> env = {},
                std::optional<std::string> home = std::nullopt) {
    if (!home) home = home_.path().string();
    if (!home->empty()) env.push_back("HOME=" + *home);
    env.push_back("PATH=/usr/bin:/bin");
    for (const char* keep : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TESSAVANE_GPU_VALIDATION"}) {
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    args.insert(args.begin(), TESSAVANE_HOST);
    args.push_back(TESSAVANE_BUNDLE);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    Running running;
    running.output = home_.path() / ("host-output-" + std::to_string(runs_++) + ".txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, running.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    EXPECT_EQ(posix_spawn(&running.pid, TESSAVANE_HOST, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return running;
  }

  // Waits for the host to end; its exit code (-1 when a signal ended it) and what it printed.
  std::pair<int, std::string> finish(const Running& running) {
    int status = 0;
    ::waitpid(running.pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(running.output)};
  }

  std::pair<int, std::string> run(std::vector<std::string> args, std::vector<std::string> env = {},
                                  std::optional<std::string> home = std::nullopt) {
    return finish(start(std::move(args), std::move(env), std::move(home)));
  }

  // Runs the host full screen on a private X server and looks at the screen every tenth of a
  // second until more than `enough` of it is lit (or the run's limit comes near); then stops the
  // host with SIGINT, as Ctrl-C does. A loaded machine only makes the wait longer.
  std::pair<int, std::string> run_in_window(std::vector<std::string> env, double enough, double* lit,
                                            const char* shot) {
    auto xvfb = platform::window::testing::Xvfb::start();
    EXPECT_TRUE(xvfb) << (xvfb ? "" : xvfb.error());
    if (!xvfb) return {-1, ""};
    Display* display = (*xvfb)->display();
    env.push_back(std::string("DISPLAY=") + DisplayString(display));
    constexpr int limit_seconds = 30;
    Running running = start({"--seconds", std::to_string(limit_seconds)}, env);
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds - 2);
    *lit = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (image != nullptr) XDestroyImage(image);
      image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
      *lit = image ? lit_share(image) : 0;
      if (*lit > enough) break;
    }
    ::kill(running.pid, SIGINT);
    if (image != nullptr && shot != nullptr) {
      if (const char* dir = std::getenv("TESSAVANE_SHOT_DIR")) {
        // A plain PPM of the screen, for looking at.
        std::ofstream out(fs::path(dir) / shot, std::ios::binary);
        out << "P6\n" << image->width << " " << image->height << "\n255\n";
        for (int y = 0; y < image->height; ++y) {
          for (int x = 0; x < image->width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            out.put(static_cast<char>((p >> 16) & 0xff)).put(static_cast<char>((p >> 8) & 0xff)).put(static_cast<char>(p & 0xff));
          }
        }
      }
    }
    if (image != nullptr) XDestroyImage(image);
    return finish(running);
  }

  tessavane_saver_test::TempDir home_;
  int runs_ = 0;
};

TEST_F(EndToEnd, TheClockShowsInAWindow) {
  if (!platform::window::testing::Xvfb::available()) GTEST_SKIP() << "no Xvfb";
  double lit = 0;
  const auto [status, output] = run_in_window({}, 0.2, &lit, "e2e-clock.ppm");
  ASSERT_EQ(status, 0) << output;
  EXPECT_GT(lit, 0.2) << "the face is not drawn";
  const std::string text = log();
  EXPECT_TRUE(has(text, "INFO tessavane_saver::saver: Screensaver starts with ClockSettings {")) << text;
  EXPECT_TRUE(has(text, "INFO tessavane_saver::saver: Clock started in a view of 320x240 pixels")) << text;
  EXPECT_TRUE(has(text, "INFO tessavane_core::view: First frame rendered ")) << text;
  EXPECT_TRUE(has(text, "INFO tessavane_saver::saver: Screensaver is told to stop")) << text;
  EXPECT_FALSE(has(text, "No GPU")) << text;
}

TEST_F(EndToEnd, WithoutAGpuTheMessagePageShows) {
  if (!platform::window::testing::Xvfb::available()) GTEST_SKIP() << "no Xvfb";
  double lit = 0;
  const auto [status, output] = run_in_window(
      {"VK_ICD_FILENAMES=/nonexistent/none.json", "VK_DRIVER_FILES=/nonexistent/none.json"}, 0.03, &lit,
      "e2e-message.ppm");
  ASSERT_EQ(status, 0) << output;
  // The page is mostly dark: a logo and three lines of text light some 7 % of the screen.
  EXPECT_GT(lit, 0.03) << "the message page is not drawn";
  const std::string text = log();
  EXPECT_TRUE(has(text, "ERROR tessavane_core::view: No GPU, showing a message instead of the clock: ")) << text;
  EXPECT_TRUE(has(text, "Clock started in a view of 320x240 pixels")) << text;
  EXPECT_TRUE(has(text, "First frame rendered ")) << text;
}

TEST_F(EndToEnd, SettingsSavedInTheSheetReachTheNextStart) {
  auto [status, output] = run({"--configure", "Show seconds=off", "Glass effect=off", "Own background color=on",
                               "color=#203a5c"});
  ASSERT_EQ(status, 0) << output;
  std::tie(status, output) = run({"--headless", "--frames", "3"});
  ASSERT_EQ(status, 0) << output;
  EXPECT_TRUE(has(log(), "Screensaver starts with ClockSettings { seconds: Some(false), glass: Some(false), "
                         "background_color: Some((32, 58, 92)) }"))
      << log();

  std::tie(status, output) = run({"--cancel", "--configure", "Show seconds=on"});
  ASSERT_EQ(status, 0) << output;
  std::tie(status, output) = run({"--headless", "--frames", "3"});
  const std::string text = log();
  const auto last = text.rfind("Screensaver starts with");
  ASSERT_NE(last, std::string::npos) << text;
  EXPECT_TRUE(has(text.substr(last), "seconds: Some(false)")) << "Cancel saved the sheet";
}

TEST_F(EndToEnd, BadInputLeavesTheHostRunning) {
  // A settings file that is not one.
  const fs::path prefs = home_.path() / "Library/Preferences/ByHost";
  fs::create_directories(prefs);
  std::ofstream(prefs / "org.tessavane.saver.defaults") << "tessavane-defaults 1\nbool Seconds tru";
  auto [status, output] = run({"--headless", "--frames", "3"});
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(has(log(), "Screensaver starts with ClockSettings { seconds: None, glass: None, background_color: None }"))
      << log();

  // A view of 0 x 0 points.
  std::tie(status, output) = run({"--headless", "--size", "0x0", "--frames", "3"});
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(has(log(), "Clock started in a view of 1x1 pixels")) << log();

  // No HOME: no log file, no settings store file; the clock runs all the same.
  std::tie(status, output) = run({"--headless", "--frames", "3"}, {}, std::string());
  EXPECT_EQ(status, 0) << output;

  // The log folder missing, and a log path that cannot be opened for writing.
  tessavane_saver_test::TempDir bare;
  std::tie(status, output) = run({"--headless", "--frames", "3"}, {}, bare.path().string());
  EXPECT_EQ(status, 0) << output;
  EXPECT_FALSE(fs::exists(bare.path() / "Library/Logs"));
  fs::create_directories(bare.path() / "Library/Logs/Tessavane-saver.log");  // a folder where the file goes
  std::tie(status, output) = run({"--headless", "--frames", "3"}, {}, bare.path().string());
  EXPECT_EQ(status, 0) << output;
}

TEST_F(EndToEnd, StartStopCyclesKeepThreadsAndObjects) {
  const auto [status, output] = run({"--headless", "--size", "64x48", "--frames", "3", "--cycles", "30"});
  ASSERT_EQ(status, 0) << output;
  // "after the first 10 cycles: resident memory N kB, T threads, O framework objects alive"
  auto figures = [&output](const char* when) -> std::pair<long, long> {
    const auto at = output.find(when);
    if (at == std::string::npos) return {-1, -1};
    long kb = -1, threads = -1, objects = -1;
    std::sscanf(output.c_str() + output.find(':', at) + 1, " resident memory %ld kB, %ld threads, %ld", &kb, &threads,
                &objects);
    return {threads, objects};
  };
  const auto after10 = figures("after the first 10 cycles");
  const auto after30 = figures("after all 30 cycles");
  ASSERT_NE(after10.first, -1) << output;
  EXPECT_EQ(after30, after10) << output;
}

#else

TEST(EndToEnd, NeedsTheHost) { GTEST_SKIP() << "the host program is not part of this build"; }

#endif

}  // namespace
