// Runs arbitrary bytes as an action list against a small clip tree, constructs a clip from a
// symbol the script may have given a class, then reads back what a player would (a bound
// variable, a conversion), calls the handlers and timers it set, and collects the heap.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/swf/avm1/tests/fake_clip.hpp"
#include "platform/swf/avm1/vm.hpp"

using namespace avm1_test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto clock = std::make_shared<FixedClock>();
  clock->now = 1797436997250.0;
  clock->offset_minutes = -300;
  FakeClip root;
  FakeClip& hand = root.add("hand");
  hand.add("inner");
  root.add("face");

  Limits limits;
  limits.max_actions = 20000;
  limits.max_stack = 2048;
  limits.max_string_length = 1 << 16;
  limits.max_heap_bytes = 8 << 20;
  limits.max_timers = 8;
  const std::uint8_t version = size > 0 && (data[0] & 1) ? 6 : 7;
  Vm vm(version, clock, limits);
  vm.set_trace_sink([](std::string_view) {});
  const std::span<const std::uint8_t> actions(data, size);
  (void)vm.run(actions, root, root);
  (void)vm.run(actions, root, hand);
  // Handlers and timers the script set, as the player calls them.
  (void)vm.call_handler(root, hand, "onEnterFrame");
  for (double ms : {10.0, 1000.0, 1e9}) {
    vm.set_time(ms);
    vm.run_due_timers(root, [](const Error&) {});
  }
  (void)vm.take_update_request();
  // A clip made from a symbol that the script may have registered a class for.
  (void)vm.construct_clip(root, root.add("made"), "sym");
  (void)vm.to_string(vm.get_variable(root, root, "x"));
  (void)vm.to_string(vm.get_variable(root, hand, "_root.hand.inner.x"));
  vm.collect();
  return 0;
}
