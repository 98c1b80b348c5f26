// Loading SWF movies, their parameters and the player's settings (no GPU involved).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "assets.hpp"
#include "fake_time.hpp"
#include "platform/log/capture.hpp"
#include "platform/swf/cpu_backend.hpp"
#include "renderer/swf/player.hpp"
#include "tools/clock-movie/swf_writer.hpp"

namespace {

using namespace tessavane_core;
namespace swf = platform::swf;
namespace fs = std::filesystem;
using platform::log::Level;
using platform::log::OwnedRecord;

// The log target of the player's own records; player_records keeps only records from it, so
// records from other targets (the SWF library, for one) never reach the checks.
constexpr std::string_view kTarget = "tessavane_core::renderer::swf::player";

// Takes every captured record, which empties the capture, and keeps the player's. Each call
// therefore sees only what was logged since the last take or clear, and the records it drops are
// gone for later calls too.
std::vector<OwnedRecord> player_records() {
  std::vector<OwnedRecord> mine;
  for (auto& r : platform::log::capture().take()) {
    if (r.target == kTarget) mine.push_back(std::move(r));
  }
  return mine;
}

// The background colour defaults to none, so most cases name only the two switches.
ClockSettings settings(std::optional<bool> seconds, std::optional<bool> glass, std::optional<Rgb> colour = {}) {
  return ClockSettings{.seconds = seconds, .glass = glass, .background_color = colour};
}

// An uncompressed movie with a black background and a single frame. Its stage is read as in the
// loaded record below: a stage of {-10, 11000, 0, 8001} gives (11000 + 10) / 20 = 550.5 by 8001 /
// 20 = 400.05.
std::vector<uint8_t> small_movie(uint8_t version, clock_movie::Rect stage, double rate) {
  clock_movie::Movie movie({.version = version, .compressed = false, .stage = stage, .frame_rate = rate});
  movie.set_background_color({0, 0, 0});
  movie.show_frame();
  return movie.bytes();
}

class SwfPlayerTest : public ::testing::Test {
 protected:
  // Trace is let through so the player's Info records are captured. The directory carries the
  // process id so that test processes running side by side don't share files, and anything left by
  // an earlier run with the same id is removed first.
  void SetUp() override {
    platform::log::capture().clear();
    platform::log::set_max_level(platform::log::LevelFilter::Trace);
    dir = fs::temp_directory_path() / fmt::format("swf_player_test_{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // path is returned and a loader opens the file.
  fs::path write(const fs::path& name, std::span<const uint8_t> bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  fs::path dir;
};

// Only the switches that are set become parameters, seconds before glass, and the background
// colour never becomes one.
TEST_F(SwfPlayerTest, ParametersFromSettings) {
  struct Case {
    ClockSettings settings;
    MovieParameters expected;
  };
  const Case cases[] = {
      {settings({}, {}), {}},
      {settings({}, {}, Rgb{1, 2, 3}), {}},
      {settings(false, {}), {{"seconds_visible", "false"}}},
      {settings({}, true), {{"glass_visible", "true"}}},
      {settings(true, false), {{"seconds_visible", "true"}, {"glass_visible", "false"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(movie_parameters(c.settings), c.expected) << debug_text(c.settings);
}

// prepare_movie appends its parameters after those the movie already holds, so the movie's own
// "own" stays first.
TEST_F(SwfPlayerTest, EmbeddedMovieLoadsAndReportsItself) {
  auto movie = load_embedded_swf(assets::clock_swf());
  ASSERT_TRUE(movie) << movie.error().message;
  EXPECT_EQ(movie->url(), "file:///embedded.swf");
  EXPECT_EQ(movie->loader_url(), std::nullopt);

  movie->parameters().emplace_back("own", "1");
  prepare_movie(*movie, settings(true, false));
  EXPECT_EQ(movie->parameters(), (MovieParameters{{"own", "1"}, {"seconds_visible", "true"}, {"glass_visible", "false"}}));
  EXPECT_EQ(player_records(),
            (std::vector<OwnedRecord>{
                {Level::Info, std::string(kTarget), fmt::format("Loading embedded SWF: {} bytes", assets::clock_swf().size())},
                {Level::Info, std::string(kTarget), "SWF loaded: 550x400 at 50 fps, version 7"},
            }));
}

// Clearing the capture after loading leaves only what prepare_movie logs, which shows that the
// "SWF loaded" record comes from it. Sizes and rate are printed in their shortest form: 550.5,
// 400.05 and 12.5, with no trailing zeros.
TEST_F(SwfPlayerTest, LoadedRecordWritesFractionsInShortestForm) {
  auto movie = load_embedded_swf(small_movie(6, {-10, 11000, 0, 8001}, 12.5));
  ASSERT_TRUE(movie) << movie.error().message;
  platform::log::capture().clear();
  prepare_movie(*movie, {});
  EXPECT_EQ(movie->parameters(), MovieParameters{});
  EXPECT_EQ(platform::log::capture().messages(kTarget),
            std::vector<std::string>{"SWF loaded: 550.5x400.05 at 12.5 fps, version 6"});
}

// The bytes start with a GIF header, not an SWF signature, so parsing fails. Each source gets its
// own prefix, and the embedded error adds the parser's reason after it.
TEST_F(SwfPlayerTest, LoadErrorsAreFailures) {
  const uint8_t junk[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  auto embedded = load_embedded_swf(junk);
  ASSERT_FALSE(embedded);
  EXPECT_EQ(embedded.error().kind, ClockError::Kind::Failed);
  EXPECT_THAT(embedded.error().message, ::testing::StartsWith("Failed to load embedded SWF: "));
  EXPECT_GT(embedded.error().message.size(), std::string_view("Failed to load embedded SWF: ").size());

  auto file = load_swf_file(write("junk.swf", junk));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, ClockError::Kind::Failed);
  EXPECT_THAT(file.error().message, ::testing::StartsWith("Failed to load SWF: "));

  auto missing = load_swf_file(dir / "missing.swf");
  EXPECT_EQ(missing.error(), ClockError::failed("Failed to read SWF: No such file or directory"));
  EXPECT_EQ(load_swf_file(dir).error(), ClockError::failed("Failed to read SWF: Is a directory"));
  // The path is logged as given.
  EXPECT_THAT(platform::log::capture().messages(kTarget),
              ::testing::Contains(fmt::format("Loading SWF file: {}", (dir / "missing.swf").native())));
}

// The working directory is restored before the first ASSERT, so a failing check cannot leave later
// tests running in the subdirectory. A path through ".." and a symlink must both come out as the
// same canonical path.
TEST_F(SwfPlayerTest, FileUrlIsTheResolvedAbsolutePath) {
  const std::vector<uint8_t> bytes = small_movie(7, {0, 2000, 0, 2000}, 24);
  const fs::path real = write("clock.swf", bytes);
  const std::string expected = "file://" + fs::canonical(real).native();

  fs::create_directories(dir / "sub");
  fs::create_symlink(real, dir / "sub" / "link.swf");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir / "sub");
  auto relative = load_swf_file("../sub/../clock.swf");
  auto linked = load_swf_file("link.swf");
  fs::current_path(cwd);
  ASSERT_TRUE(relative) << relative.error().message;
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_EQ(relative->url(), expected);
  EXPECT_EQ(linked->url(), expected);
  EXPECT_EQ(linked->loader_url(), std::nullopt);

  // Bytes a URL path does not keep are percent-encoded.
  const fs::path odd = write("a b#%\xc3\xa9?.swf", bytes);
  auto encoded = load_swf_file(odd);
  ASSERT_TRUE(encoded) << encoded.error().message;
  EXPECT_EQ(encoded->url(), "file://" + fs::canonical(dir).native() + "/a%20b%23%25%C3%A9%3F.swf");

  // A path that cannot be resolved is written as given.
  EXPECT_EQ(swf_file_url("gone/away.swf"), "file:///gone/away.swf");
}

// The viewport takes its width, height and scale from the given size, while every other setting
// keeps the value the player sets by default.
TEST_F(SwfPlayerTest, BuilderCarriesEverySetting) {
  auto movie = load_embedded_swf(assets::clock_swf());
  ASSERT_TRUE(movie);
  swf::PlayerBuilder builder =
      player_builder(std::move(*movie), std::make_unique<swf::NullRenderer>(), {.scale_factor = 2.0, .width = 800, .height = 600});
  const swf::PlayerBuilder::Settings& s = builder.settings();
  EXPECT_TRUE(s.autoplay);
  EXPECT_EQ(s.quality, swf::Quality::High);
  EXPECT_EQ(s.scale_mode, swf::ScaleMode::ShowAll);
  EXPECT_EQ(s.align, swf::StageAlign::centre());
  EXPECT_FALSE(s.forced_align);
  EXPECT_FALSE(s.forced_scale_mode);
  EXPECT_EQ(s.letterbox, swf::Letterbox::On);
  EXPECT_FALSE(s.fullscreen);
  EXPECT_TRUE(s.allow_fullscreen);
  EXPECT_EQ(s.player_runtime, swf::PlayerRuntime::FlashPlayer);
  EXPECT_EQ(s.player_mode, swf::PlayerMode::Release);
  EXPECT_EQ(s.load_behavior, swf::LoadBehavior::Streaming);
  EXPECT_TRUE(s.avm2_optimizer);
  EXPECT_EQ(s.max_execution_duration, std::chrono::seconds(15));
  EXPECT_EQ(s.player_version, std::nullopt);
  EXPECT_EQ(s.frame_rate, std::nullopt);
  EXPECT_EQ(s.viewport, (swf::ViewportDimensions{.width = 800, .height = 600, .scale_factor = 2.0}));
}

// Black is included because it is the clock movie's own background colour, so a host colour that
// equals the movie's must be kept just the same.
TEST_F(SwfPlayerTest, HostBackgroundColourOutlastsTheMoviesOwn) {
  for (const Rgb colour : {Rgb{12, 34, 56}, Rgb{0, 0, 0}}) {
    auto movie = load_embedded_swf(assets::clock_swf());
    ASSERT_TRUE(movie);
    auto canvas = std::make_shared<swf::CpuCanvas>();
    auto player = build_player(std::move(*movie), swf::make_cpu_backend(canvas), settings({}, {}, colour),
                               {.scale_factor = 1.0, .width = 55, .height = 40});
    auto guard = player->lock();
    ASSERT_TRUE(guard);
    const swf::Color expected{colour[0], colour[1], colour[2], 255};
    EXPECT_EQ((*guard)->background_color(), expected);
    (*guard)->advance(100);  // past the movie's own background tag
    EXPECT_EQ((*guard)->background_color(), expected);
  }
}

// The fake clock drives the engine's date clock. A NaN time gives an offset of 0 rather than the
// fake's -150 minutes, and 2500 µs of advance reads back as exactly 2.5 ms.
TEST_F(SwfPlayerTest, ScriptsReadTheTimeThroughTheEngineSeam) {
  tessavane_test::FakeTime clock;
  clock.set_wall_ms(1'234'567'890'123);
  clock.set_local_offset_minutes(-150);
  auto date = engine_date_clock();
  EXPECT_EQ(date->now_ms(), 1'234'567'890'123.0);
  EXPECT_EQ(date->local_offset_minutes(0.0), -150);
  EXPECT_EQ(date->local_offset_minutes(std::numeric_limits<double>::quiet_NaN()), 0);
  const double before = date->monotonic_ms();
  clock.advance(std::chrono::microseconds(2500));
  EXPECT_DOUBLE_EQ(date->monotonic_ms() - before, 2.5);
}

}  // namespace
