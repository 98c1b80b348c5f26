#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/swf/avm1/clip.hpp"
#include "platform/swf/avm1/date_clock.hpp"
#include "platform/swf/avm1/run_limit.hpp"
#include "platform/swf/avm1/value.hpp"

namespace platform::swf::avm1 {

struct Error {
  std::string message;
  RunLimit limit = RunLimit::None;  // the limit that stopped the run, if that is what stopped it
};

// Bounds on one script run and on the VM's memory. A run that passes one is stopped with an error;
// the VM stays usable.
struct Limits {
  std::chrono::milliseconds max_duration{15000};  // wall time of one run (DateClock::monotonic_ms)
  std::uint64_t max_actions = 100'000'000;         // actions of one run, whatever the clock says
  std::uint32_t max_stack = 8192;                  // values on the operand stack
  std::uint32_t max_call_depth = 200;              // nested function calls
  std::uint32_t max_scope_depth = 64;              // nested `with` blocks
  std::size_t max_string_length = 1 << 20;         // bytes of one string
  std::size_t max_heap_bytes = 64 << 20;           // live objects and the strings they hold
  std::size_t max_timers = 10000;                  // intervals and timeouts set at once
};

class Interpreter;

// One per player. Runs action lists against the player's clips and keeps the script state
// (globals, objects, functions) between runs. Not thread-safe: one thread at a time.
class Vm {
 public:
  Vm(std::uint8_t swf_version, std::shared_ptr<const DateClock> clock, Limits limits = {});
  ~Vm();
  Vm(Vm&&) noexcept;
  Vm& operator=(Vm&&) noexcept;

  // Runs one action list (a frame's DoAction, a clip event's or init actions) with `target` as
  // `this` and as the timeline its variables and frame actions address. An error means the script
  // was stopped (execution limit, malformed code, memory); what it did until then stays done.
  // Called while a script runs (a goto it made reached init actions), the list runs inside it.
  std::expected<void, Error> run(std::span<const std::uint8_t> actions, Clip& root, Clip& target);
  bool running() const;  // a script is running: the player is being called from it

  // The player calls this for every clip it makes from a library symbol (timeline placement,
  // attachMovie, duplicateMovieClip) once the clip is on the display list: when a class is
  // registered for the symbol's linkage name (Object.registerClass), the clip takes its prototype
  // and the constructor runs on the clip, inside the running script if there is one.
  std::expected<void, Error> construct_clip(Clip& root, Clip& clip, std::string_view symbol);

  // Calls the event handler property `name` of `clip` ("onEnterFrame", "onLoad", "onUnload"), found on
  // the clip or through its prototypes, with the clip as `this`; nothing happens when it holds no
  // function. An error means the handler was stopped, as for run.
  std::expected<void, Error> call_handler(Clip& root, Clip& clip, std::string_view name);
  // Whether that property holds a function now (it is only looked up: no script runs).
  bool has_handler(Clip& clip, std::string_view name);

  // The size scripts read as Stage.width and Stage.height, in pixels: the movie's own size, as a
  // player reports it while it shows the movie whole ("showAll"), whatever the viewport.
  void set_stage_size(double width, double height);

  // Timers (setInterval, setTimeout) run on the player's own clock, in milliseconds, which the player
  // moves on as it plays: scripts that set a timer count from the time set here.
  void set_time(double ms);
  // When the next timer falls due; none while no timer is set.
  std::optional<double> next_timer_due() const;
  // Runs the timers due at the current time, in the order they fall due, each once; an interval is
  // due again one interval later (calls it missed by more than that are dropped). Each call is a run
  // of its own: one that is stopped goes to `stopped`, and the others still run.
  void run_due_timers(Clip& root, const std::function<void(const Error&)>& stopped);
  // Drops every timer, as when the player switches the scripts off; may be called from `stopped`.
  void clear_timers();
  // Whether a script asked for the stage to be drawn now (updateAfterEvent) since the last call.
  bool take_update_request();

  // Variables by path, as text fields bound to a variable and movie parameters address them:
  // "hours", "/clip:var", "_root.a.b", "_parent.x". A missing one reads undefined; setting one on a
  // path that leads nowhere does nothing.
  Value get_variable(Clip& root, Clip& scope, std::string_view path);
  void set_variable(Clip& root, Clip& scope, std::string_view path, const Value& v);

  // The format's conversions for this movie's version.
  std::string to_string(const Value& v) const;
  double to_number(const Value& v) const;

  // Frees objects that nothing reaches any more. Runs also happen by themselves as a script allocates.
  void collect();

  // Where `trace` goes (nowhere by default).
  void set_trace_sink(std::function<void(std::string_view)> sink);
  // Seeds Math.random and the RandomNumber action.
  void set_random_seed(std::uint64_t seed);

  std::uint8_t swf_version() const;
  std::size_t live_objects() const;  // for tests and diagnostics

 private:
  std::unique_ptr<Interpreter> impl_;
};

}  // namespace platform::swf::avm1
