// Movies made to crash, hang or exhaust the player, each opened from a file through the clock
// view as a user would pick it. Each plays in a child process with a capped address space and a
// time limit, so that a crash or a hang fails its case instead of ending the test run.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "headless_handle.hpp"
#include "platform/swf/tests/hostile_movies.hpp"
#include "view.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessavane_core;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Room for the GPU driver, the movie's file and body, and the movie's whole memory budget.
constexpr rlim_t kAddressSpace = rlim_t{3} << 30;
// Sanitizers reserve terabytes of address space and run several times slower.
constexpr auto kTimeLimit = kSanitized ? std::chrono::seconds(120) : std::chrono::seconds(30);

struct Outcome {
  enum class Kind { Refused, Played, FrameFailed, Crashed, TimedOut } kind;
  std::string text;  // the refusal, the frame's error, or how the child ended
};

std::string describe(const Outcome& o) {
  static const char* kNames[] = {"refused", "played", "a frame failed", "crashed", "timed out"};
  return std::string(kNames[static_cast<int>(o.kind)]) + ": " + o.text;
}

// Opens `file` in a clock view in a child process and draws `frames` frames.
Outcome play_in_child(const fs::path& file, int frames) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {Outcome::Kind::Crashed, "no pipe"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (!kSanitized) {
      rlimit limit{kAddressSpace, kAddressSpace};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::alarm(static_cast<unsigned>(kTimeLimit.count()));
    std::string report;
    {
      auto view = std::make_shared<tessavane_test::HeadlessHandle>(320, 240);
      auto clock = ClockView::create(ClockContent{source::File{file}, ContentFormat::Swf}, view, {}, 40);
      if (!clock) {
        report = "R" + clock.error().message;
      } else {
        report = "P";
        for (int i = 0; i < frames; ++i) {
          if (auto drawn = clock->animate_frame(); !drawn) {
            report = "F" + drawn.error();
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
      }
    }
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    report.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGALRM) return {Outcome::Kind::TimedOut, "past the time limit"};
    return {Outcome::Kind::Crashed, "signal " + std::to_string(WTERMSIG(status))};
  }
  if (WEXITSTATUS(status) != 0 || report.empty()) {
    return {Outcome::Kind::Crashed, "exit status " + std::to_string(WEXITSTATUS(status))};
  }
  switch (report[0]) {
    case 'R': return {Outcome::Kind::Refused, report.substr(1)};
    case 'P': return {Outcome::Kind::Played, ""};
    default: return {Outcome::Kind::FrameFailed, report.substr(1)};
  }
}

class SwfHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tessavane-hostile-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  fs::path dir_;
};

struct HostileCase {
  const char* name;  // also the test's name
  std::function<std::vector<uint8_t>()> make;
  Outcome::Kind expected;
  const char* refusal;  // a part of the refusal's text
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

using K = Outcome::Kind;
const HostileCase kHostileCases[] = {
    {"SpriteThatPlacesItself", hostile::self_placing, K::Played, ""},
    {"TwoSpritesThatPlaceEachOther", hostile::mutually_placing, K::Played, ""},
    {"ChainOf20000Sprites", [] { return hostile::sprite_chain(20000); }, K::Played, ""},
    {"SpritesDoublingOver24Levels", [] { return hostile::sprite_chain(24, 2); }, K::Played, ""},
    {"Masks20000Over20000Shapes", [] { return hostile::many_masks(20000, 20000); }, K::Played, ""},
    {"HtmlEntities2To20", [] { return hostile::many_entities(size_t{1} << 20); }, K::Played, ""},
    {"ShapeOf100000Edges", [] { return hostile::many_edges(100000); }, K::Played, ""},
    {"NumbersAtTheEndsOfTheirRanges", hostile::extreme_numbers, K::Played, ""},
    {"DoActionTags64MiB", [] { return hostile::end_actions(size_t{64} << 20); }, K::Refused, "DoAction"},
    {"FrameLabels64MiB", [] { return hostile::frame_labels(size_t{64} << 20); }, K::Refused, "label"},
    {"Bitmaps40Of8192Squared", [] { return hostile::big_bitmaps(40, 8192); }, K::Refused, "bitmap"},
};

// One case a test, so that the cases run side by side and each has its own time limit.
class SwfHostileMovie : public SwfHostileTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(SwfHostileMovie, PlaysOrIsRefusedWithinTimeAndMemory) {
  const HostileCase& c = GetParam();
  fs::path file = write("movie.swf", c.make());
  auto start = std::chrono::steady_clock::now();
  Outcome outcome = play_in_child(file, 5);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(outcome.kind, c.expected) << describe(outcome);
  if (c.expected == K::Refused) {
    EXPECT_EQ(outcome.text.rfind("Failed to load SWF: ", 0), 0u) << outcome.text;
    EXPECT_NE(outcome.text.find(c.refusal), std::string::npos) << outcome.text;
  }
  std::cout << c.name << ": " << describe(outcome) << " in " << seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, SwfHostileMovie, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(SwfHostileTest, AFileBeyondTheSizeLimitIsRefusedBeforeItIsRead) {
  // 12 GB that take no room on disk: reading it all would end the process.
  fs::path file = dir_ / "huge.swf";
  {
    std::ofstream out(file, std::ios::binary);
    out << "FWS";
  }
  fs::resize_file(file, uintmax_t{12} << 30);
  Outcome outcome = play_in_child(file, 1);
  ASSERT_EQ(outcome.kind, Outcome::Kind::Refused) << describe(outcome);
  EXPECT_EQ(outcome.text, "Failed to load SWF: The file of 12884901888 bytes is larger than the limit of 268435456 bytes");
}

}  // namespace
