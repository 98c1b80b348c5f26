// The player's public face: the builder, the locked player and the forwarding methods.

#include "platform/swf/player.hpp"

#include <exception>

#include "platform/swf/player_core.hpp"

namespace platform::swf {

// ---- Player ----------------------------------------------------------------------------------

Player::Player(std::unique_ptr<detail::PlayerCore> core) : core_(std::move(core)) {}
// Defined here, where PlayerCore is a complete type, since the header only declares it and the
// unique_ptr member needs the full type to destroy the core.
Player::~Player() = default;

// These forward to the core unchanged and take no lock themselves; serialising calls is left to
// the LockedPlayer that owns the player.
void Player::advance(double ms) { core_->advance(ms); }
std::chrono::nanoseconds Player::time_til_next_frame() const { return core_->time_til_next_frame(); }
bool Player::needs_render() const { return core_->needs_render(); }
void Player::render() { core_->render(); }
ViewportDimensions Player::viewport_dimensions() const { return core_->viewport(); }
void Player::set_viewport_dimensions(ViewportDimensions dimensions) { core_->set_viewport(dimensions); }
void Player::set_background_color(std::optional<Color> color) { core_->set_background_color(color); }
Color Player::background_color() const { return core_->background_color(); }
const Movie& Player::movie() const { return core_->movie_object(); }
bool Player::is_playing() const { return core_->is_playing(); }
uint16_t Player::current_frame() const { return core_->current_frame(); }
std::optional<std::string> Player::variable(std::string_view path) { return core_->variable(path); }
const std::optional<std::string>& Player::last_script_error() const { return core_->last_script_error(); }
double Player::total_advanced_ms() const { return core_->total_advanced_ms(); }
uint64_t Player::frames_rendered() const { return core_->frames_rendered(); }

// ---- LockedPlayer ----------------------------------------------------------------------------

LockedPlayer::Guard::Guard(LockedPlayer& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner), player_(owner.player_.get()), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

// An uncaught_exceptions() count above the one taken at construction means this guard is being
// destroyed during unwinding: built with 0 in flight and destroyed while 1 propagates, 1 > 0
// poisons. A moved-from guard no longer owns the lock and never poisons.
LockedPlayer::Guard::~Guard() {
  // A holder that leaves by an exception poisons the lock, as the player may be half-updated.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
    // Written while lock_ still holds the mutex, as members are destroyed after this body; every
    // later lock() then returns this text as a PoisonError.
    owner_->poison_ = "a holder of the player's lock stopped with an error";
  }
}

LockedPlayer::LockedPlayer(std::unique_ptr<Player> player) : player_(std::move(player)) {}
LockedPlayer::~LockedPlayer() = default;

// Blocks until the mutex is free. When poisoned, the local lock releases the mutex on return;
// otherwise its ownership moves into the Guard and lasts until the Guard is destroyed.
std::expected<LockedPlayer::Guard, PoisonError> LockedPlayer::lock() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (poison_) return std::unexpected(PoisonError{*poison_});
  return Guard(*this, std::move(lock));
}

// Takes the same mutex, so it waits while a Guard is alive; calling it from a thread that holds a
// Guard locks a non-recursive mutex twice.
bool LockedPlayer::is_poisoned() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return poison_.has_value();
}

// Overwrites any earlier reason; from then on lock() fails just as after a holder stopped with an
// exception.
void LockedPlayer::poison_for_testing(std::string reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  poison_ = std::move(reason);
}

// ---- PlayerBuilder ---------------------------------------------------------------------------

PlayerBuilder::PlayerBuilder() = default;
PlayerBuilder::~PlayerBuilder() = default;
PlayerBuilder::PlayerBuilder(PlayerBuilder&&) noexcept = default;
PlayerBuilder& PlayerBuilder::operator=(PlayerBuilder&&) noexcept = default;

// Each setter replaces any earlier value, moving back ends in, and returns the builder for
// chaining.
PlayerBuilder& PlayerBuilder::with_movie(Movie movie) { movie_ = std::move(movie); return *this; }
PlayerBuilder& PlayerBuilder::with_renderer(std::unique_ptr<RenderBackend> r) { renderer_ = std::move(r); return *this; }
PlayerBuilder& PlayerBuilder::with_storage(std::unique_ptr<StorageBackend> s) { storage_ = std::move(s); return *this; }
PlayerBuilder& PlayerBuilder::with_navigator(std::unique_ptr<NavigatorBackend> n) { navigator_ = std::move(n); return *this; }
PlayerBuilder& PlayerBuilder::with_ui(std::unique_ptr<UiBackend> ui) { ui_ = std::move(ui); return *this; }
PlayerBuilder& PlayerBuilder::with_audio(std::unique_ptr<AudioBackend> a) { audio_ = std::move(a); return *this; }
PlayerBuilder& PlayerBuilder::with_fs_commands(std::unique_ptr<FsCommandProvider> f) { fs_commands_ = std::move(f); return *this; }
// Settings setters only record values; build() copies them into the player's parts.
PlayerBuilder& PlayerBuilder::with_autoplay(bool v) { settings_.autoplay = v; return *this; }
PlayerBuilder& PlayerBuilder::with_quality(Quality v) { settings_.quality = v; return *this; }
PlayerBuilder& PlayerBuilder::with_scale_mode(ScaleMode v) { settings_.scale_mode = v; return *this; }
PlayerBuilder& PlayerBuilder::with_align(StageAlign v) { settings_.align = v; return *this; }
PlayerBuilder& PlayerBuilder::with_forced_align(bool v) { settings_.forced_align = v; return *this; }
PlayerBuilder& PlayerBuilder::with_forced_scale_mode(bool v) { settings_.forced_scale_mode = v; return *this; }
PlayerBuilder& PlayerBuilder::with_letterbox(Letterbox v) { settings_.letterbox = v; return *this; }
PlayerBuilder& PlayerBuilder::with_fullscreen(bool v) { settings_.fullscreen = v; return *this; }
PlayerBuilder& PlayerBuilder::with_allow_fullscreen(bool v) { settings_.allow_fullscreen = v; return *this; }
PlayerBuilder& PlayerBuilder::with_player_runtime(PlayerRuntime v) { settings_.player_runtime = v; return *this; }
PlayerBuilder& PlayerBuilder::with_player_mode(PlayerMode v) { settings_.player_mode = v; return *this; }
PlayerBuilder& PlayerBuilder::with_load_behavior(LoadBehavior v) { settings_.load_behavior = v; return *this; }
PlayerBuilder& PlayerBuilder::with_avm2_optimizer(bool v) { settings_.avm2_optimizer = v; return *this; }
PlayerBuilder& PlayerBuilder::with_max_execution_duration(std::chrono::nanoseconds v) {
  settings_.max_execution_duration = v;
  return *this;
}
PlayerBuilder& PlayerBuilder::with_player_version(std::optional<uint8_t> v) { settings_.player_version = v; return *this; }
PlayerBuilder& PlayerBuilder::with_frame_rate(std::optional<double> v) { settings_.frame_rate = v; return *this; }
// Stored as given, replacing any earlier viewport.
PlayerBuilder& PlayerBuilder::with_viewport_dimensions(uint32_t width, uint32_t height, double scale_factor) {
  settings_.viewport = ViewportDimensions{.width = width, .height = height, .scale_factor = scale_factor};
  return *this;
}
// The clock is shared, so the caller may keep its own reference; an empty pointer is passed on as
// empty.
PlayerBuilder& PlayerBuilder::with_date_clock(std::shared_ptr<const avm1::DateClock> clock) {
  date_clock_ = std::move(clock);
  return *this;
}

// Back ends and the clock are moved out, so a second build() finds null back ends, gets the
// defaults below and no clock; settings are copied and stay.
std::shared_ptr<LockedPlayer> PlayerBuilder::build() {
  // Each back end not given becomes one that does nothing, except storage, which becomes an
  // in-memory store.
  detail::PlayerParts parts{
      .settings = settings_,
      .movie = std::move(movie_),
      .renderer = renderer_ ? std::move(renderer_) : std::make_unique<NullRenderer>(),
      .storage = storage_ ? std::move(storage_) : std::make_unique<MemoryStorage>(),
      .navigator = navigator_ ? std::move(navigator_) : std::make_unique<NullNavigator>(),
      .ui = ui_ ? std::move(ui_) : std::make_unique<NullUi>(),
      .audio = audio_ ? std::move(audio_) : std::make_unique<NullAudio>(),
      .fs_commands = fs_commands_ ? std::move(fs_commands_) : std::make_unique<NullFsCommands>(),
      .date_clock = std::move(date_clock_),
  };
  // Ownership runs LockedPlayer, then Player, then PlayerCore; the shared pointer lets several
  // holders reach one player through its mutex.
  auto core = std::make_unique<detail::PlayerCore>(std::move(parts));
  return std::make_shared<LockedPlayer>(std::make_unique<Player>(std::move(core)));
}

// ---- Simple back ends ------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> MemoryStorage::get(std::string_view name) {
  // A linear search in insertion order; the stored bytes are returned as a copy.
  for (const auto& [key, value] : entries_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// An existing name is overwritten in place, keeping its position; a new one is appended, so each
// name is stored at most once. It always returns true.
bool MemoryStorage::put(std::string_view name, std::span<const uint8_t> value) {
  for (auto& [key, stored] : entries_) {
    if (key == name) {
      stored.assign(value.begin(), value.end());
      return true;
    }
  }
  entries_.emplace_back(std::string(name), std::vector<uint8_t>(value.begin(), value.end()));
  return true;
}

// Removes every entry with this name; an absent name changes nothing.
void MemoryStorage::remove(std::string_view name) {
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == name; });
}

}  // namespace platform::swf
