#pragma once
// The timers scripts set with setInterval and setTimeout, on the player's own clock.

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
  std::vector<Timer> list;
  std::optional<Timer> running;  // the timer whose call runs now, kept for the collector
  double last_id = 0;
  std::uint64_t last_order = 0;

  std::optional<double> next_due() const {
    std::optional<double> due;
    for (const Timer& t : list)
      if (!due || t.due < *due) due = t.due;
    return due;
  }
  Timer* find(double id) {
    for (Timer& t : list)
      if (t.id == id) return &t;
    return nullptr;
  }
  void clear(double id) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->id == id) {
        list.erase(it);
        return;
      }
    }
  }
};

}  // namespace platform::swf::avm1
