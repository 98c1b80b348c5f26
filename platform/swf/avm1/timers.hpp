#pragma once
// The timers scripts set with setInterval and setTimeout, on the player's own clock.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/swf/avm1/value.hpp"

namespace platform::swf::avm1 {

class Heap;

struct Timer {
  double id = 0;
  double due = 0;       // ms on the player's clock
  double interval = 0;  // ms; the delay of a timeout
  bool repeat = false;  // setInterval
  Value target;         // the function, or the object whose method is called
  std::string method;   // "" to call `target` itself
  std::vector<Value> args;
  std::uint64_t order = 0;  // ties between timers due at once go to the one set first
};

struct Timers {
  // A shorter interval or delay would let one timer hold the player; players keep them about this long.
  static constexpr double min_interval_ms = 10;

  double now_ms = 0;
  bool update_requested = false;
  std::vector<Timer> list;       // in the order they fall due: by due time, then by order
  std::optional<Timer> running;  // the timer whose call runs now, kept for the collector
  double last_id = 0;
  std::uint64_t last_order = 0;

  static bool before(const Timer& a, const Timer& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; }
  void add(Timer t) { list.insert(std::ranges::upper_bound(list, t, before), std::move(t)); }
  std::optional<double> next_due() const {
    if (list.empty()) return std::nullopt;
    return list.front().due;
  }
  void clear(double id) {
    if (auto it = std::ranges::find(list, id, &Timer::id); it != list.end()) list.erase(it);
  }
};

}  // namespace platform::swf::avm1
