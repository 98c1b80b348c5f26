// Movies made to crash, hang or exhaust the player, each opened from a file through the clock
// view as a user would pick it. Each plays in a child process with a capped address space and a
// time limit, so that a crash or a hang fails its case instead of ending the test run. The child's
// clock stands still while the player works and moves on only between host frames, so that only
// the player's own bounds on work can stop what a movie does.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "headless_handle.hpp"
#include "platform/log/capture.hpp"
#include "platform/swf/tests/hostile_as3_movies.hpp"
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
// The processor time a child may use, whatever else the machine is doing; sanitizers reserve
// terabytes of address space and run several times slower. A child that waits on something for
// ever is stopped by the wall-clock limit.
constexpr auto kCpuLimit = kSanitized ? std::chrono::seconds(240) : std::chrono::seconds(30);
constexpr auto kWallLimit = kSanitized ? std::chrono::seconds(600) : std::chrono::seconds(300);

// Three seconds of host frames; under the sanitizers, which run many times slower, enough for a
// runaway script to be stopped three times.
constexpr int kHostFrames = kSanitized ? 10 : 75;
constexpr auto kHostFrame = std::chrono::milliseconds(40);

// The child's clock: it moves on by a host frame between frames and stands still while the player
// works, so that only the scripts' bounds on work stop them. Under the sanitizers a hundred million
// instructions take minutes, so there it also moves 2 ms at every look: the scripts' time limit
// stops them instead, after some millions of instructions, and a host frame still lasts about one
// frame of the movie.
class ChildTime final : public time::Source {
 public:
  ChildTime() { time::set_source(this); }
  ~ChildTime() override { time::set_source(nullptr); }
  ChildTime(const ChildTime&) = delete;
  ChildTime& operator=(const ChildTime&) = delete;

  time::Instant now() const override {
    return time::Instant(std::chrono::nanoseconds(kSanitized ? ns_ += kLook : ns_.load()));
  }
  int64_t wall_clock_ms() const override { return 1'700'000'000'000 + ns_.load() / 1'000'000; }
  uint32_t local_seconds_of_day() const override { return 36000; }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  static constexpr int64_t kLook = 2'000'000;
  mutable std::atomic<int64_t> ns_{int64_t{3'600'000} * 1'000'000'000};
};

struct Outcome {
  enum class Kind { Refused, Played, FrameFailed, Crashed, TimedOut } kind;
  std::string text;                   // the refusal, the frame's error, or how the child ended
  std::vector<std::string> warnings;  // what the player logged as warnings
};

std::string describe(const Outcome& o) {
  static const char* kNames[] = {"refused", "played", "a frame failed", "crashed", "timed out"};
  return std::string(kNames[static_cast<int>(o.kind)]) + ": " + o.text;
}

// Opens `file` in a clock view in a child process and draws `frames` host frames; the processor
// time the child used goes to `cpu_seconds`.
Outcome play_in_child(const fs::path& file, int frames, double* cpu_seconds = nullptr) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {Outcome::Kind::Crashed, "no pipe", {}};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (!kSanitized) {
      rlimit limit{kAddressSpace, kAddressSpace};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    rlimit cpu{static_cast<rlim_t>(kCpuLimit.count()), static_cast<rlim_t>(kCpuLimit.count()) + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::alarm(static_cast<unsigned>(kWallLimit.count()));
    std::string report;
    auto& log = platform::log::capture();
    {
      ChildTime time;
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
          time.advance(kHostFrame);
        }
      }
    }
    // The report's first line, then the player's warnings a line each.
    for (const platform::log::OwnedRecord& r : log.records()) {
      if (r.level == platform::log::Level::Warn && r.target.starts_with("platform::swf")) report += "\n" + r.message;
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
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (cpu_seconds != nullptr) {
    *cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGALRM) return {Outcome::Kind::TimedOut, "past the wall-clock limit", {}};
    if (WTERMSIG(status) == SIGXCPU) return {Outcome::Kind::TimedOut, "past the processor time limit", {}};
    return {Outcome::Kind::Crashed, "signal " + std::to_string(WTERMSIG(status)), {}};
  }
  if (WEXITSTATUS(status) != 0 || report.empty()) {
    return {Outcome::Kind::Crashed, "exit status " + std::to_string(WEXITSTATUS(status)), {}};
  }
  std::istringstream lines(report);
  std::string first;
  std::getline(lines, first);
  std::vector<std::string> warnings;
  for (std::string line; std::getline(lines, line);) warnings.push_back(line);
  switch (first[0]) {
    case 'R': return {Outcome::Kind::Refused, first.substr(1), warnings};
    case 'P': return {Outcome::Kind::Played, "", warnings};
    default: return {Outcome::Kind::FrameFailed, first.substr(1), warnings};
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
  // When given, the warnings the player logs while it plays the movie, exactly.
  std::optional<std::vector<std::string>> warnings = std::nullopt;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

using K = Outcome::Kind;
namespace script = hostile::script;

std::string switched_off(std::string_view limit) {
  return "The movie's scripts keep reaching the " + std::string(limit) +
         " limit; its scripts, timers and event handlers are switched off, and its timeline plays on";
}
// The bound that stops a runaway script (see ChildTime).
const std::string kWorkLimit = kSanitized ? "time" : "instruction";
const std::string kTooManyActions = kSanitized ? "script stopped: it ran longer than the execution limit of 15000 ms"
                                               : "script stopped: it ran more than 100000000 actions";
const std::string kTooManyInstructions =
    kSanitized ? "The script ran longer than 15 seconds" : "The script ran too many instructions";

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
    // Scripts that run away are stopped at their limits; the third frame that stops one switches
    // the movie's scripts off.
    {"EndlessOnEnterFrame", hostile::endless_on_enter_frame, K::Played, "",
     std::vector<std::string>{"Script error in onEnterFrame of _root: " + kTooManyActions, switched_off(kWorkLimit)}},
    {"EndlessClipEvent", hostile::endless_clip_event, K::Played, "",
     std::vector<std::string>{"Script error in onClipEvent(enterFrame) of _root.clip: " + kTooManyActions,
                              switched_off(kWorkLimit)}},
    {"EndlessFrameScript", hostile::endless_frame_script, K::Played, "",
     std::vector<std::string>{"Script error in frame 1 of _root: " + kTooManyActions, switched_off(kWorkLimit)}},
    {"EndlessTimer", hostile::endless_timer, K::Played, "",
     std::vector<std::string>{"Script error in a timer: " + kTooManyActions, switched_off(kWorkLimit)}},
    {"UnboundedRecursion", hostile::unbounded_recursion, K::Played, "",
     std::vector<std::string>{"Script error in onEnterFrame of _root: script stopped: calls nested deeper than 200",
                              switched_off("recursion")}},
    {"StartUpPastALimit", hostile::start_up_past_a_limit, K::Played, "",
     std::vector<std::string>{"Script error in frame 1 of _root: " + kTooManyActions}},
    {"As3EndlessEnterFrame", hostile::as3_endless_enter_frame, K::Played, "",
     std::vector<std::string>{"Script error in an enterFrame listener: " + kTooManyInstructions,
                              switched_off(kWorkLimit)}},
    {"As3EndlessTimer", hostile::as3_endless_timer, K::Played, "",
     std::vector<std::string>{"Script error in a timer: " + kTooManyInstructions, switched_off(kWorkLimit)}},
    {"As3UnboundedRecursion", hostile::as3_unbounded_recursion, K::Played, "",
     std::vector<std::string>{"Script error in an enterFrame listener: The script called more than 150 functions deep",
                              switched_off("recursion")}},
    {"Intervals20000AndDoublingTimeouts", [] { return script::movie(script::many_timers(20000)); }, K::Played, ""},
    {"ShiftAndPushOn400000Elements", [] { return script::movie(script::endless_shift(400000)); }, K::Played, ""},
    {"LookupsAmong65000Clips", [] { return script::movie(script::lookups_among_children(65000, 200000)); }, K::Played,
     ""},
    {"StringsOf512KiB20000InAnArray", [] { return script::movie(script::strings_into_an_array(20000)); }, K::Played,
     ""},
    {"ArrayDoubledByConcat", [] { return script::movie(script::concat_doubling()); }, K::Played, ""},
    {"SortThatEmptiesItsArray", [] { return script::movie(script::sort_that_empties_its_array()); }, K::Played, ""},
    // ActionScript 3 whose callbacks empty the array a native sorts, whose strings would fill
    // gigabytes, and whose endless loops make natives work through large inputs or throw and catch:
    // each run stops at a limit, and the third frame that stops one switches the scripts off.
    {"As3SortWhoseCompareEmptiesTheArray",
     [] { return hostile_as3::movie(hostile_as3::sort_compare_empties, hostile_as3::When::EveryFrame); }, K::Played, "",
     std::vector<std::string>{}},
    {"As3DistinctStrings20000Of512KiB",
     [] { return hostile_as3::movie(hostile_as3::strings_in_array(20000, true), hostile_as3::When::EveryFrame); },
     K::Played, "",
     std::vector<std::string>{"Script error in an enterFrame listener: The script used more than 67108864 bytes of memory",
                              switched_off("heap")}},
    {"As3ShiftAndPushOn400000Elements",
     [] { return hostile_as3::movie(hostile_as3::move_all("shift", "push", 400000), hostile_as3::When::EveryFrame); },
     K::Played, "",
     // Natives charge their work, so these reach the instruction limit before any clock moves far.
     std::vector<std::string>{"Script error in an enterFrame listener: The script ran too many instructions",
                              switched_off("instruction")}},
    {"As3ThrowCaughtInItsOwnHandler",
     [] { return hostile_as3::movie(hostile_as3::throw_in_own_handler, hostile_as3::When::EveryFrame); }, K::Played, "",
     std::vector<std::string>{"Script error in an enterFrame listener: The script ran too many instructions",
                              switched_off("instruction")}},
};

// One case a test, so that the cases run side by side and each has its own time limit.
class SwfHostileMovie : public SwfHostileTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(SwfHostileMovie, PlaysOrIsRefusedWithinTimeAndMemory) {
  const HostileCase& c = GetParam();
  fs::path file = write("movie.swf", c.make());
  auto start = std::chrono::steady_clock::now();
  double cpu_seconds = 0;
  Outcome outcome = play_in_child(file, kHostFrames, &cpu_seconds);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(outcome.kind, c.expected) << describe(outcome);
  if (c.expected == K::Refused) {
    EXPECT_EQ(outcome.text.rfind("Failed to load SWF: ", 0), 0u) << outcome.text;
    EXPECT_NE(outcome.text.find(c.refusal), std::string::npos) << outcome.text;
  }
  if (c.warnings) {
    EXPECT_EQ(outcome.warnings, *c.warnings);
  }
  std::cout << c.name << ": " << describe(outcome) << " in " << seconds << " s (" << cpu_seconds << " s of processor time)\n";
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
