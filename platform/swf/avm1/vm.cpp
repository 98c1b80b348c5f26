/*
 * Forwards each public call of the player-facing VM to the one Interpreter it owns, so the player
 * sees a small interface while all script state stays in that interpreter. A few calls are
 * answered here by touching interpreter fields directly: the clock, the update flag, the trace
 * sink, the random state, the version and the heap size.
 */
#include "platform/swf/avm1/vm.hpp"

#include <utility>

#include "platform/swf/avm1/interpreter.hpp"

namespace platform::swf::avm1 {

Vm::Vm(std::uint8_t swf_version, std::shared_ptr<const DateClock> clock, Limits limits)
    : impl_(std::make_unique<Interpreter>(swf_version, std::move(clock), limits)) {}
Vm::~Vm() = default;
Vm::Vm(Vm&&) noexcept = default;
Vm& Vm::operator=(Vm&&) noexcept = default;

std::expected<void, Error> Vm::run(std::span<const std::uint8_t> actions, Clip& root, Clip& target) {
  return impl_->run(actions, root, target);
}
std::expected<void, Error> Vm::call_handler(Clip& root, Clip& clip, std::string_view name) {
  return impl_->call_handler(root, clip, name);
}
bool Vm::has_handler(Clip& clip, std::string_view name) { return impl_->has_handler(clip, name); }
void Vm::set_stage_size(double width, double height) { impl_->set_stage_size(width, height); }
// Only the timer clock moves; no timer runs until run_due_timers is called.
void Vm::set_time(double ms) { impl_->timers.now_ms = ms; }
std::optional<double> Vm::next_timer_due() const { return impl_->timers.next_due(); }
void Vm::run_due_timers(Clip& root, const std::function<void(const Error&)>& stopped) {
  impl_->run_due_timers(root, stopped);
}
void Vm::clear_timers() { impl_->timers.clear_all(); }
// std::exchange reads the flag and clears it in one step, so a request is reported once and a
// second call returns false until a script asks again.
bool Vm::take_update_request() { return std::exchange(impl_->timers.update_requested, false); }
bool Vm::running() const { return impl_->running(); }
std::expected<void, Error> Vm::construct_clip(Clip& root, Clip& clip, std::string_view symbol) {
  return impl_->construct_clip(root, clip, symbol);
}
Value Vm::get_variable(Clip& root, Clip& scope, std::string_view path) { return impl_->get_variable_at(root, scope, path); }
void Vm::set_variable(Clip& root, Clip& scope, std::string_view path, const Value& v) {
  impl_->set_variable_at(root, scope, path, v);
}
std::string Vm::to_string(const Value& v) const { return impl_->to_string_outside(v); }
double Vm::to_number(const Value& v) const { return impl_->to_number_outside(v); }
void Vm::collect() { impl_->collect(); }
void Vm::set_trace_sink(std::function<void(std::string_view)> sink) { impl_->trace_sink = std::move(sink); }
// The seed becomes the splitmix64 state in Interpreter::random, so the same seed gives the same
// sequence of random numbers.
void Vm::set_random_seed(std::uint64_t seed) { impl_->random_state = seed; }
std::uint8_t Vm::swf_version() const { return impl_->version; }
std::size_t Vm::live_objects() const { return impl_->heap.size(); }

}  // namespace platform::swf::avm1
