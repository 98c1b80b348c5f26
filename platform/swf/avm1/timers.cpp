// setInterval, setTimeout and their clearing functions, updateAfterEvent, and running the timers
// that fall due as the player's clock moves on.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/swf/avm1/interpreter.hpp"

namespace platform::swf::avm1 {
namespace {

using Args = std::span<const Value>;

bool is_function(const Value& v) { return v.is_object() && v.as_object()->is_function(); }

// `ms` after `now`, and always later than `now`, so that no timer set or re-armed in a round of
// due timers falls due in that round again.
double due_after(double now, double ms) {
  const double due = now + ms;
  return due > now ? due : std::nextafter(now, std::numeric_limits<double>::infinity());
}

// setInterval(function, ms, args...) or setInterval(object, "method", ms, args...); setTimeout alike.
// The timer's id, or undefined when the arguments name nothing to call.
Value set_timer(Interpreter& vm, Args args, bool repeat) {
  Timers& timers = vm.timers;
  Timer t;
  std::size_t next = 0;
  if (!args.empty() && is_function(args[0])) {
    t.target = args[0];
    next = 1;
  } else if (args.size() >= 2 && (args[0].is_object() || args[0].is_clip())) {
    t.target = args[0];
    t.method = vm.to_string(args[1]);
    next = 2;
  } else {
    return {};
  }
  if (timers.size() >= vm.limits.max_timers) return {};  // refused, as past any other limit
  double ms = next < args.size() ? vm.to_number(args[next]) : 0;
  if (!(ms >= Timers::min_interval_ms)) ms = Timers::min_interval_ms;  // NaN too
  if (next + 1 < args.size()) t.args.assign(args.begin() + static_cast<std::ptrdiff_t>(next + 1), args.end());
  if (!vm.allocate(sizeof(Timer) + t.method.size()) || !vm.allocate_values(t.args)) return {};
  t.interval = ms;
  t.repeat = repeat;
  t.due = due_after(timers.now_ms, ms);
  t.id = ++timers.last_id;
  t.order = ++timers.last_order;
  timers.add(std::move(t));
  return Value::number(timers.last_id);
}

Value set_interval(Interpreter& vm, const Value&, Args args) { return set_timer(vm, args, true); }
Value set_timeout(Interpreter& vm, const Value&, Args args) { return set_timer(vm, args, false); }
Value clear_timer(Interpreter& vm, const Value&, Args args) {
  if (!args.empty()) vm.timers.clear(vm.to_number(args[0]));
  return {};
}
Value update_after_event(Interpreter& vm, const Value&, Args) {
  vm.timers.update_requested = true;
  return {};
}

}  // namespace

void Interpreter::install_timers() {
  define_natives(global, {{"setInterval", set_interval}, {"clearInterval", clear_timer},
                          {"setTimeout", set_timeout}, {"clearTimeout", clear_timer},
                          {"updateAfterEvent", update_after_event}});
}

void Interpreter::run_due_timers(Clip& root, const std::function<void(const Error&)>& stopped) {
  if (!frames_.empty()) return;
  const double now = timers.now_ms;
  // Timers that a call sets wait for the next round, however short their delay.
  const std::uint64_t set_before = timers.last_order;
  for (;;) {
    // The first in due order of those due now and set before this round.
    std::optional<Timer> due = timers.take_due(now, set_before);
    if (!due) break;
    timers.running = std::move(due);
    if (timers.running->repeat) {
      Timer again = *timers.running;
      again.due += again.interval;
      if (!(again.due > now)) again.due = due_after(now, again.interval);  // fallen behind: the missed calls are dropped
      timers.add(std::move(again));
    }
    const Timer& t = *timers.running;
    if (!begin_run(root)) break;
    Value fn = t.target, self;
    if (!t.method.empty()) {
      self = t.target;
      fn = get_member(t.target, t.method);
    }
    if (is_function(fn)) call_function(fn.as_object(), self, t.args);
    timers.running.reset();
    if (auto result = end_run(); !result && stopped) stopped(result.error());
  }
  timers.running.reset();
}

}  // namespace platform::swf::avm1
