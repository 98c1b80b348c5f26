#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "platform/swf/avm1/date_clock.hpp"
#include "platform/swf/avm2/abc.hpp"
#include "platform/swf/avm2/node.hpp"
#include "platform/swf/avm2/value.hpp"

namespace platform::swf::avm2 {

// Both script machines read the time through the same seam.
using DateClock = avm1::DateClock;

// Bounds on one script run and on the machine's memory. A run that passes one is stopped with an
// error that no script can catch; the machine stays usable.
struct Limits {
  std::chrono::milliseconds max_duration{15000};  // of one run, on DateClock::monotonic_ms
  std::uint64_t max_instructions = 200'000'000;    // of one run, whatever the clock says
  std::uint32_t max_stack = 65536;                 // values on the operand and scope stacks together
  std::uint32_t max_call_depth = 150;              // nested calls
  std::size_t max_string_length = 1 << 20;         // bytes of one string
  std::size_t max_heap_bytes = 64 << 20;           // live objects and what they hold
};

class Interpreter;

// One per player: loads ABC files, runs their scripts and keeps the script state between runs.
// Not thread-safe: one thread at a time.
class Vm {
 public:
  explicit Vm(std::shared_ptr<const DateClock> clock, Limits limits = {});
  ~Vm();
  Vm(Vm&&) noexcept;
  Vm& operator=(Vm&&) noexcept;

  // Reads an ABC file and runs its entry script (the last one), as a DoABC tag does. The other
  // scripts run when one of their definitions is first used. A damaged file is refused; an error
  // from the entry script stops it, and what it did until then stays done.
  std::expected<void, Error> load(std::span<const std::uint8_t> abc);

  // Constructs a class by its name ("Main", "clock.Hand") with no arguments, as the document
  // class is constructed. The object lives as long as the machine.
  std::expected<Value, Error> construct(std::string_view class_name);

  // Frame events: dispatches an event of this type ("enterFrame", "exitFrame") to every object
  // listening for it, then fires the timers that are due on the clock. Each is one run.
  std::expected<void, Error> broadcast(std::string_view type);
  std::expected<void, Error> run_timers();

  // ---- The display list
  // The player's display list, which the display classes work on. The host stays until the machine
  // goes or another is set.
  void set_display_host(DisplayHost* host);
  // Constructs the class named `class_name` on `node` (the document class on the main timeline, a
  // symbol's class on a clip the timeline placed): the new object stands for the node. One run.
  std::expected<void, Error> construct_on(Node& node, std::string_view class_name);
  // Whether the node has a script object, i.e. scripts reached it or a class was constructed on it.
  static bool has_script_object(const Node& node) { return node.script_object() != nullptr; }
  // Calls the frame script that addFrameScript gave for `frame` (0-based) of the node's timeline,
  // if it has one. One run.
  std::expected<void, Error> run_frame_script(Node& node, std::uint32_t frame);
  // Dispatches an event of `type` ("added", "addedToStage") to the node's script object and, with
  // `descendants`, to those of the nodes below it. One run.
  std::expected<void, Error> dispatch(Node& node, std::string_view type, bool descendants = false);
  // Dispatches an event of `type` ("resize") to the stage's listeners. One run.
  std::expected<void, Error> dispatch_stage(std::string_view type);
  // "removed" to a node the timeline took off the stage, then "removedFromStage" to it and those
  // below it, in one run: what only the display list held lives until both are sent.
  std::expected<void, Error> dispatch_removed(Node& node);
  // Gives the declared instance-name slots of the node's script object the children of those
  // names, after the timeline placed new ones. One run.
  std::expected<void, Error> fill_child_slots(Node& node);
  // Whether a script is running: the player is being called from it.
  bool running() const;

  std::string to_string(const Value& v);

  // Frees objects that nothing reaches any more; also runs by itself between runs as a script allocates.
  void collect();
  std::size_t live_objects() const;

  void set_trace_sink(std::function<void(std::string_view)> sink);

 private:
  std::unique_ptr<Interpreter> impl_;
};

}  // namespace platform::swf::avm2
