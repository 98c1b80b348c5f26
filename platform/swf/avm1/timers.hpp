#pragma once
// The timers scripts set with setInterval and setTimeout, on the player's own clock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/swf/avm1/value.hpp"

namespace platform::swf::avm1 {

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

// The timers waiting, in the order they fall due, with each found by its id: adding, clearing and
// taking the next due timer cost O(log n) however many are set.
class Timers {
 public:
  // A shorter interval or delay would let one timer hold the player; players keep them about this long.
  static constexpr double min_interval_ms = 10;

  double now_ms = 0;
  bool update_requested = false;
  std::optional<Timer> running;  // the timer whose call runs now, kept for the collector
  double last_id = 0;
  std::uint64_t last_order = 0;

  std::size_t size() const { return queue_.size(); }
  void add(Timer t) {
    const Key key{t.due, t.order};
    ids_[t.id] = key;
    queue_.emplace(key, std::move(t));
  }
  std::optional<double> next_due() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.begin()->first.first;
  }
  // The first timer in due order, when it is due at `now` and was set by `set_before` at the latest,
  // taken off the queue.
  std::optional<Timer> take_due(double now, std::uint64_t set_before) {
    if (queue_.empty()) return std::nullopt;
    auto first = queue_.begin();
    if (first->first.first > now || first->second.order > set_before) return std::nullopt;
    Timer t = std::move(first->second);
    queue_.erase(first);
    ids_.erase(t.id);
    return t;
  }
  void clear(double id) {
    auto it = ids_.find(id);
    if (it == ids_.end()) return;
    queue_.erase(it->second);
    ids_.erase(it);
  }
  void clear_all() {
    queue_.clear();
    ids_.clear();
  }
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const auto& [key, t] : queue_) fn(t);
  }

 private:
  using Key = std::pair<double, std::uint64_t>;  // due, order
  std::map<Key, Timer> queue_;
  std::unordered_map<double, Key> ids_;
};

}  // namespace platform::swf::avm1
