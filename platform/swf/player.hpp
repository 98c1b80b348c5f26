#pragma once
// A small SWF player: a movie loaded from bytes, a player that runs its timelines and AVM1
// scripts at the movie's frame rate, and render back ends that draw the stage.
//
// The player is handed out shared and guarded by a mutex (`LockedPlayer`); every use takes the
// lock. A holder that stops with an exception while holding the lock poisons it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::swf {

namespace avm1 {
struct DateClock;
}

namespace detail {
struct MovieData;
class PlayerCore;
}  // namespace detail

struct Error {
  std::string message{};
  bool operator==(const Error&) const = default;
};

// A rectangle in twips (20 twips make one pixel).
struct Rectangle {
  int32_t x_min = 0;
  int32_t x_max = 0;
  int32_t y_min = 0;
  int32_t y_max = 0;
  bool operator==(const Rectangle&) const = default;
};

struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
  bool operator==(const Color&) const = default;
};

// ---- Movie -----------------------------------------------------------------------------------

// The longest movie the player loads, as a file and uncompressed.
inline constexpr uint32_t kMaxMovieLength = 256u << 20;

class Movie {
 public:
  // An empty movie: no frames, a 0 x 0 stage.
  Movie();

  // Reads a whole SWF file (uncompressed "FWS" or zlib-compressed "CWS"). Every malformed,
  // truncated or unsupported input is an error with a text saying what is wrong.
  static std::expected<Movie, Error> from_bytes(std::span<const uint8_t> bytes, std::string url,
                                                std::optional<std::string> loader_url);

  Rectangle stage() const;
  uint16_t frame_rate_8_8() const;
  double frame_rate() const;  // frames a second
  uint8_t version() const;
  uint16_t frame_count() const;
  uint32_t uncompressed_length() const;  // the header's file length
  const std::string& url() const { return url_; }
  const std::optional<std::string>& loader_url() const { return loader_url_; }

  // Name/value pairs that the player makes variables of the main timeline, in this order.
  std::vector<std::pair<std::string, std::string>>& parameters() { return parameters_; }
  const std::vector<std::pair<std::string, std::string>>& parameters() const { return parameters_; }

  const std::shared_ptr<const detail::MovieData>& data() const { return data_; }

 private:
  std::shared_ptr<const detail::MovieData> data_;
  std::string url_{};
  std::optional<std::string> loader_url_{};
  std::vector<std::pair<std::string, std::string>> parameters_{};
};

// ---- Settings --------------------------------------------------------------------------------

enum class Quality { Low, Medium, High, Best, High8x8, High8x8Linear, High16x16, High16x16Linear };
enum class ScaleMode { ShowAll, ExactFit, NoBorder, NoScale };
// Stage alignment flags; none set means centred.
struct StageAlign {
  bool top = false;
  bool bottom = false;
  bool left = false;
  bool right = false;
  static constexpr StageAlign centre() { return {}; }
  bool operator==(const StageAlign&) const = default;
};
enum class Letterbox { Off, Fullscreen, On };
enum class LoadBehavior { Streaming, Delayed, Blocking };
enum class PlayerRuntime { FlashPlayer, Air };
enum class PlayerMode { Release, Debug };

struct ViewportDimensions {
  uint32_t width = 1;   // device pixels
  uint32_t height = 1;  // device pixels
  double scale_factor = 1.0;
  bool operator==(const ViewportDimensions&) const = default;
};

// A rectangle of viewport pixels.
struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PixelRect&) const = default;
};

// ---- Back ends -------------------------------------------------------------------------------

// One frame as the player hands it to its render back end.
class Scene {
 public:
  virtual ~Scene() = default;
  virtual uint32_t width() const = 0;   // viewport pixels
  virtual uint32_t height() const = 0;  // viewport pixels
  // True when the whole viewport must be drawn (first frame, background or viewport change).
  virtual bool full() const = 0;
  // The areas that changed since the previous frame; meaningful when not `full()`.
  virtual std::span<const PixelRect> damage() const = 0;
  // Draws the stage's pixels inside `area` (background, letterbox and display list) into
  // `image`: the whole viewport, premultiplied 32-bit words 0xAARRGGBB in native byte order
  // (cairo's ARGB32), `stride` bytes a row. Pixels outside `area` are left alone.
  virtual void rasterise(std::span<uint8_t> image, uint32_t stride, PixelRect area) const = 0;
};

class RenderBackend {
 public:
  virtual ~RenderBackend() = default;
  // The viewport changed; the back end resizes its target. Sides are at least 1.
  virtual std::expected<void, Error> set_viewport(uint32_t width, uint32_t height) = 0;
  // Draws and presents one frame.
  virtual void render(const Scene& scene) = 0;
};

// A back end that draws nothing.
class NullRenderer final : public RenderBackend {
 public:
  std::expected<void, Error> set_viewport(uint32_t, uint32_t) override { return {}; }
  void render(const Scene&) override {}
};

// Shared objects of the movie ("SharedObject" storage).
class StorageBackend {
 public:
  virtual ~StorageBackend() = default;
  virtual std::optional<std::vector<uint8_t>> get(std::string_view name) = 0;
  virtual bool put(std::string_view name, std::span<const uint8_t> value) = 0;
  virtual void remove(std::string_view name) = 0;
};
// Keeps shared objects in memory for the life of the player; nothing reaches the disk.
class MemoryStorage final : public StorageBackend {
 public:
  std::optional<std::vector<uint8_t>> get(std::string_view name) override;
  bool put(std::string_view name, std::span<const uint8_t> value) override;
  void remove(std::string_view name) override;

 private:
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries_{};
};

class NavigatorBackend {
 public:
  virtual ~NavigatorBackend() = default;
  // getURL and loads; returns whether anything was opened.
  virtual bool navigate_to_url(std::string_view url, std::string_view target) = 0;
};
class NullNavigator final : public NavigatorBackend {
 public:
  bool navigate_to_url(std::string_view, std::string_view) override { return false; }
};

class UiBackend {
 public:
  virtual ~UiBackend() = default;
  virtual void set_fullscreen(bool on) = 0;
  virtual void message(std::string_view text) = 0;
};
class NullUi final : public UiBackend {
 public:
  void set_fullscreen(bool) override {}
  void message(std::string_view) override {}
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual void stop_all() = 0;
};
class NullAudio final : public AudioBackend {
 public:
  void stop_all() override {}
};

// Host commands from the movie (fscommand).
class FsCommandProvider {
 public:
  virtual ~FsCommandProvider() = default;
  // Returns whether the command was handled.
  virtual bool on_fs_command(std::string_view command, std::string_view args) = 0;
};
class NullFsCommands final : public FsCommandProvider {
 public:
  bool on_fs_command(std::string_view, std::string_view) override { return false; }
};

// ---- Player ----------------------------------------------------------------------------------

class Player {
 public:
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Runs the movie forward by `ms` milliseconds of time (fractions count): every frame whose
  // time has come runs, at most a few frames at once after a long pause.
  void advance(double ms);
  // Time until the next frame is due.
  std::chrono::nanoseconds time_til_next_frame() const;
  // True when the stage changed since the last render.
  bool needs_render() const;
  // Draws the stage through the render back end and presents it.
  void render();

  ViewportDimensions viewport_dimensions() const;
  // Resizes the viewport (and the back end's target); sides of 0 are taken as 1.
  void set_viewport_dimensions(ViewportDimensions dimensions);

  // A colour set here stays in force when the movie's own background tag is met; none gives
  // the movie's own background back.
  void set_background_color(std::optional<Color> color);
  Color background_color() const;

  const Movie& movie() const;
  bool is_playing() const;
  uint16_t current_frame() const;  // 1-based, as scripts see it; 0 before the first frame

  // Reads a variable with the path rules of scripts ("hours", "_root.clock.label", "/clock:t")
  // and gives it as text; none when it is undefined.
  std::optional<std::string> variable(std::string_view path);
  // The last script error (a script stopped by the execution limit, malformed code), if any.
  const std::optional<std::string>& last_script_error() const;

  // For tests: the whole time handed to `advance` so far, in milliseconds.
  double total_advanced_ms() const;
  // For tests: frames drawn through the back end so far.
  uint64_t frames_rendered() const;

  explicit Player(std::unique_ptr<detail::PlayerCore> core);
  detail::PlayerCore& core() { return *core_; }

 private:
  std::unique_ptr<detail::PlayerCore> core_;
};

// The lock of a poisoned player.
struct PoisonError {
  std::string message{};
};

// The player behind its mutex.
class LockedPlayer {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    ~Guard();
    Player& operator*() const { return *player_; }
    Player* operator->() const { return player_; }

   private:
    friend class LockedPlayer;
    Guard(LockedPlayer& owner, std::unique_lock<std::mutex> lock);
    LockedPlayer* owner_;
    Player* player_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit LockedPlayer(std::unique_ptr<Player> player);
  ~LockedPlayer();

  // The player, or the poison error when an earlier holder stopped with an error while
  // holding the lock.
  std::expected<Guard, PoisonError> lock();
  bool is_poisoned() const;
  // For tests: marks the lock poisoned as an internal error would.
  void poison_for_testing(std::string reason);

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<Player> player_;
  std::optional<std::string> poison_;  // guarded by mutex_
};

class PlayerBuilder {
 public:
  PlayerBuilder();
  ~PlayerBuilder();
  PlayerBuilder(PlayerBuilder&&) noexcept;
  PlayerBuilder& operator=(PlayerBuilder&&) noexcept;

  PlayerBuilder& with_movie(Movie movie);
  PlayerBuilder& with_renderer(std::unique_ptr<RenderBackend> renderer);
  PlayerBuilder& with_storage(std::unique_ptr<StorageBackend> storage);
  PlayerBuilder& with_navigator(std::unique_ptr<NavigatorBackend> navigator);
  PlayerBuilder& with_ui(std::unique_ptr<UiBackend> ui);
  PlayerBuilder& with_audio(std::unique_ptr<AudioBackend> audio);
  PlayerBuilder& with_fs_commands(std::unique_ptr<FsCommandProvider> provider);

  PlayerBuilder& with_autoplay(bool autoplay);
  PlayerBuilder& with_quality(Quality quality);
  PlayerBuilder& with_scale_mode(ScaleMode mode);
  PlayerBuilder& with_align(StageAlign align);
  PlayerBuilder& with_forced_align(bool forced);
  PlayerBuilder& with_forced_scale_mode(bool forced);
  PlayerBuilder& with_letterbox(Letterbox letterbox);
  PlayerBuilder& with_fullscreen(bool fullscreen);
  PlayerBuilder& with_allow_fullscreen(bool allow);
  PlayerBuilder& with_player_runtime(PlayerRuntime runtime);
  PlayerBuilder& with_player_mode(PlayerMode mode);
  PlayerBuilder& with_load_behavior(LoadBehavior behavior);
  PlayerBuilder& with_avm2_optimizer(bool on);
  PlayerBuilder& with_max_execution_duration(std::chrono::nanoseconds limit);
  PlayerBuilder& with_player_version(std::optional<uint8_t> version);
  PlayerBuilder& with_frame_rate(std::optional<double> frames_per_second);
  PlayerBuilder& with_viewport_dimensions(uint32_t width, uint32_t height, double scale_factor);
  // Where scripts' `Date` reads the time; the system's clock when none is given.
  PlayerBuilder& with_date_clock(std::shared_ptr<const avm1::DateClock> clock);

  std::shared_ptr<LockedPlayer> build();

  // The settings as given, for inspection.
  struct Settings {
    bool autoplay = false;
    Quality quality = Quality::High;
    ScaleMode scale_mode = ScaleMode::ShowAll;
    StageAlign align{};
    bool forced_align = false;
    bool forced_scale_mode = false;
    Letterbox letterbox = Letterbox::Fullscreen;
    bool fullscreen = false;
    bool allow_fullscreen = false;
    PlayerRuntime player_runtime = PlayerRuntime::FlashPlayer;
    PlayerMode player_mode = PlayerMode::Release;
    LoadBehavior load_behavior = LoadBehavior::Streaming;
    bool avm2_optimizer = false;
    std::chrono::nanoseconds max_execution_duration = std::chrono::seconds(15);
    std::optional<uint8_t> player_version{};
    std::optional<double> frame_rate{};
    ViewportDimensions viewport{};
  };
  const Settings& settings() const { return settings_; }

 private:
  Settings settings_{};
  Movie movie_{};
  std::unique_ptr<RenderBackend> renderer_{};
  std::unique_ptr<StorageBackend> storage_{};
  std::unique_ptr<NavigatorBackend> navigator_{};
  std::unique_ptr<UiBackend> ui_{};
  std::unique_ptr<AudioBackend> audio_{};
  std::unique_ptr<FsCommandProvider> fs_commands_{};
  std::shared_ptr<const avm1::DateClock> date_clock_{};
};

}  // namespace platform::swf
