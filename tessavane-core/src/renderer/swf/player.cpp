/*
 * Loads SWF movies from compiled-in bytes or from a file, gives each a URL, and turns clock
 * settings into movie parameters and a background colour. It also configures the player builder,
 * using the engine's time functions as the scripts' date clock. read_file and file_url serve
 * load_swf_file; movie_parameters feeds prepare_movie; player_builder feeds build_player. Callers
 * are expected to load a movie, pass it to prepare_movie, then hand it to build_player together
 * with a render back end.
 */
#include "renderer/swf/player.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "time_source.hpp"

namespace tessavane_core {
namespace {

constexpr std::string_view kTarget = "tessavane_core::renderer::swf::player";
constexpr std::string_view kEmbeddedUrl = "file:///embedded.swf";

namespace swf = platform::swf;

std::string system_error_text(int error) { return std::system_category().message(error); }

// The whole file, or the clock's error: the system's text when it cannot be read, and a refusal
// when it is longer than any movie the player loads, known from its size before it is read (and
// checked again as it is read, for files whose size is not known up front).
std::expected<std::vector<uint8_t>, ClockError> read_file(const std::filesystem::path& path) {
  // Builds the "too large" error from a byte count; the same message is used whether the count
  // came from fstat or from the running total.
  auto too_long = [](uint64_t size) {
    return ClockError::failed(fmt::format("Failed to load SWF: The file of {} bytes is larger than the limit of {} bytes",
                                          size, swf::kMaxMovieLength));
  };
  auto failed = [](int error) { return ClockError::failed(fmt::format("Failed to read SWF: {}", system_error_text(error))); };
  // O_CLOEXEC keeps the descriptor from leaking into child processes started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failed(errno));
  struct stat status {};
  // The early refusal only applies to regular files whose fstat succeeds; pipes, devices and
  // failed fstat calls fall through to the check made while reading.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > swf::kMaxMovieLength) {
    ::close(fd);
    return std::unexpected(too_long(static_cast<uint64_t>(status.st_size)));
  }
  std::vector<uint8_t> bytes;
  // Reads in 64 KiB pieces on the stack, so a large file is never read with a single call.
  uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // A read cut short by a signal is retried rather than reported as a failure.
      if (errno == EINTR) continue;
      // errno is saved before close, because close may overwrite it.
      const int error = errno;
      ::close(fd);
      return std::unexpected(failed(error));
    }
    if (n == 0) break;
    // Checks before appending, so the buffer never grows past kMaxMovieLength; the error reports
    // the total including the piece that was refused.
    if (bytes.size() + static_cast<size_t>(n) > swf::kMaxMovieLength) {
      ::close(fd);
      return std::unexpected(too_long(bytes.size() + static_cast<size_t>(n)));
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

// Characters a file URL's path keeps as they are; every other byte is percent-encoded.
bool keeps(unsigned char c) {
  // Unreserved characters, the path separator and the RFC 3986 sub-delimiters, plus ':' and '@',
  // are kept; every other byte, including every non-ASCII UTF-8 byte, is escaped.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

// The file URL of an absolute path; none for a path that is not absolute.
std::optional<std::string> file_url(const std::filesystem::path& absolute) {
  const std::string& text = absolute.native();
  // A relative path cannot become a file URL, so the caller falls back to its own form.
  if (text.empty() || text.front() != '/') return std::nullopt;
  std::string url = "file://";
  for (unsigned char c : text) {
    if (keeps(c)) {
      url.push_back(static_cast<char>(c));
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

class EngineDateClock final : public swf::avm1::DateClock {
 public:
  double now_ms() const override { return static_cast<double>(time::wall_clock_ms()); }
  int32_t local_offset_minutes(double utc_ms) const override {
    // ±8.64e15 ms is the ECMAScript Date range. The negated comparison is also true for NaN, so
    // NaN and out-of-range values get offset 0 instead of reaching the integer cast.
    if (!(utc_ms > -8.64e15 && utc_ms < 8.64e15)) return 0;  // beyond the dates scripts can form; NaN too
    return time::local_offset_minutes(static_cast<int64_t>(utc_ms));
  }
  double monotonic_ms() const override {
    // Milliseconds since the epoch of the engine's monotonic clock, as a fraction, so
    // sub-millisecond steps are kept.
    return std::chrono::duration<double, std::milli>(time::now().time_since_epoch()).count();
  }
};

}  // namespace

std::shared_ptr<const swf::avm1::DateClock> engine_date_clock() {
  // A function-local static is created once, safely across threads; every player shares this one
  // instance.
  static const auto clock = std::make_shared<const EngineDateClock>();
  return clock;
}

std::expected<swf::Movie, ClockError> load_embedded_swf(std::span<const uint8_t> bytes) {
  if (platform::log::enabled(platform::log::Level::Info)) {
    platform::log::info(kTarget, "Loading embedded SWF: {} bytes", bytes.size());
  }
  // The embedded movie always gets the fixed kEmbeddedUrl, whatever its bytes.
  auto movie = swf::Movie::from_bytes(bytes, std::string(kEmbeddedUrl), std::nullopt);
  if (!movie) return std::unexpected(ClockError::failed(fmt::format("Failed to load embedded SWF: {}", movie.error().message)));
  return std::move(*movie);
}

std::string swf_file_url(const std::filesystem::path& path) {
  std::error_code error;
  // The non-throwing overload: if the path cannot be resolved, for example because it does not
  // exist, the code falls through to the fallback instead of throwing.
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (!error) {
    if (auto url = file_url(resolved)) return *url;
  }
  return fmt::format("file:///{}", path.native());
}

std::expected<swf::Movie, ClockError> load_swf_file(const std::filesystem::path& path) {
  if (platform::log::enabled(platform::log::Level::Info)) {
    platform::log::info(kTarget, "Loading SWF file: {}", path.native());
  }
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto movie = swf::Movie::from_bytes(*bytes, swf_file_url(path), std::nullopt);
  // Releases the read buffer's memory before the movie is returned, rather than when the function
  // returns.
  bytes->clear();
  bytes->shrink_to_fit();
  if (!movie) return std::unexpected(ClockError::failed(fmt::format("Failed to load SWF: {}", movie.error().message)));
  return std::move(*movie);
}

MovieParameters movie_parameters(const ClockSettings& settings) {
  MovieParameters parameters;
  auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
  // An unset setting adds nothing, so the movie keeps its own default for it; a set one always
  // becomes the string "true" or "false".
  if (settings.seconds) parameters.emplace_back("seconds_visible", flag(*settings.seconds));
  if (settings.glass) parameters.emplace_back("glass_visible", flag(*settings.glass));
  return parameters;
}

void prepare_movie(swf::Movie& movie, const ClockSettings& settings) {
  if (platform::log::enabled(platform::log::Level::Info)) {
    const swf::Rectangle stage = movie.stage();
    // The stage is in twips, 20 per pixel; a stage 11000 twips wide is logged as 550.
    const double width = (static_cast<double>(stage.x_max) - static_cast<double>(stage.x_min)) / 20.0;
    const double height = (static_cast<double>(stage.y_max) - static_cast<double>(stage.y_min)) / 20.0;
    // The frame rate is 8.8 fixed point; 6144 / 256 gives 24 fps.
    const double rate = static_cast<double>(movie.frame_rate_8_8()) / 256.0;
    platform::log::info(kTarget, "SWF loaded: {}x{} at {} fps, version {}", width, height, rate,
                        static_cast<unsigned>(movie.version()));
  }
  // Appends after the movie's existing parameters, in the order movie_parameters returns them.
  for (auto& parameter : movie_parameters(settings)) movie.parameters().push_back(std::move(parameter));
}

swf::PlayerBuilder player_builder(swf::Movie movie, std::unique_ptr<swf::RenderBackend> renderer,
                                  PlayerViewport viewport) {
  swf::PlayerBuilder builder;
  builder.with_movie(std::move(movie))
      .with_renderer(std::move(renderer))
      .with_storage(std::make_unique<swf::MemoryStorage>())
      .with_navigator(std::make_unique<swf::NullNavigator>())
      .with_ui(std::make_unique<swf::NullUi>())
      .with_audio(std::make_unique<swf::NullAudio>())
      .with_fs_commands(std::make_unique<swf::NullFsCommands>())
      .with_autoplay(true)
      .with_quality(swf::Quality::High)
      .with_scale_mode(swf::ScaleMode::ShowAll)
      .with_align(swf::StageAlign::centre())
      .with_forced_align(false)
      .with_forced_scale_mode(false)
      .with_letterbox(swf::Letterbox::On)
      .with_fullscreen(false)
      .with_allow_fullscreen(true)
      .with_player_runtime(swf::PlayerRuntime::FlashPlayer)
      .with_player_mode(swf::PlayerMode::Release)
      .with_load_behavior(swf::LoadBehavior::Streaming)
      .with_avm2_optimizer(true)
      .with_max_execution_duration(std::chrono::seconds(15))
      .with_player_version(std::nullopt)
      .with_frame_rate(std::nullopt)
      .with_viewport_dimensions(viewport.width, viewport.height, viewport.scale_factor)
      .with_date_clock(engine_date_clock());
  return builder;
}

std::shared_ptr<swf::LockedPlayer> build_player(swf::Movie movie, std::unique_ptr<swf::RenderBackend> renderer,
                                                const ClockSettings& settings, PlayerViewport viewport) {
  // The background colour is set only after build, on the locked player.
  std::shared_ptr<swf::LockedPlayer> player = player_builder(std::move(movie), std::move(renderer), viewport).build();
  if (settings.background_color) {
    // A player that has just been built cannot be poisoned.
    if (auto guard = player->lock()) {
      // Rgb is indexed as red, green, blue; alpha is always fully opaque.
      const Rgb& c = *settings.background_color;
      (*guard)->set_background_color(swf::Color{.r = c[0], .g = c[1], .b = c[2], .a = 255});
    }
  }
  return player;
}

}  // namespace tessavane_core
