/*
 * Forwards each public call to the Interpreter it owns, then runs a collection so that objects a
 * run left unreachable are freed before control returns to the player. Calls that run script code
 * go through run_guarded, and its result is kept and returned only after the collection. The
 * frame-script, child-slot and removal entries first look up the node's script object and return
 * success without a run when there is none.
 */
#include "platform/swf/avm2/vm.hpp"

#include "platform/swf/avm2/interpreter.hpp"

namespace platform::swf::avm2 {

// The destructor and move operations are defined here, where Interpreter is a complete type,
// because the header only declares it and std::unique_ptr needs the full type to delete it.
Vm::Vm(std::shared_ptr<const DateClock> clock, Limits limits)
    : impl_(std::make_unique<Interpreter>(std::move(clock), limits)) {}
Vm::~Vm() = default;
Vm::Vm(Vm&&) noexcept = default;
Vm& Vm::operator=(Vm&&) noexcept = default;

std::expected<void, Error> Vm::load(std::span<const std::uint8_t> abc) {
  auto result = impl_->load(abc);
  // The collection runs even when loading failed, because the result is captured first.
  impl_->collect();
  return result;
}

std::expected<Value, Error> Vm::construct(std::string_view class_name) {
  auto result = impl_->construct_by_name(class_name);
  impl_->collect();
  return result;
}

std::expected<void, Error> Vm::broadcast(std::string_view type) {
  auto result = impl_->run_guarded([&] { impl_->broadcast(type); });
  impl_->collect();
  return result;
}

std::expected<void, Error> Vm::run_timers() {
  auto result = impl_->run_guarded([&] { impl_->run_timers(); });
  impl_->collect();
  return result;
}

void Vm::set_display_host(DisplayHost* host) { impl_->set_display_host(host); }

std::expected<void, Error> Vm::construct_on(Node& node, std::string_view class_name) {
  auto result = impl_->construct_on_node(node, class_name);
  impl_->collect();
  return result;
}

std::expected<void, Error> Vm::run_frame_script(Node& node, std::uint32_t frame) {
  Object* o = node.script_object();
  if (o == nullptr) return {};
  Value fn;
  // Every entry is scanned, so when the same frame was given more than once the last script wins:
  // with {(0, a), (2, b), (0, c)}, frame 0 runs c.
  for (const auto& [f, script] : o->frame_scripts) {
    if (f == frame) fn = script;
  }
  if (!fn.is_object()) return {};
  // The frame script is called with the node's object as this and with no arguments.
  auto result = impl_->run_guarded([&] { impl_->call(fn, Value::object(o), {}); });
  impl_->collect();
  return result;
}

std::expected<void, Error> Vm::dispatch(Node& node, std::string_view type, bool descendants) {
  auto result = impl_->run_guarded([&] { impl_->dispatch_display_event(node, type, descendants); });
  impl_->collect();
  return result;
}

std::expected<void, Error> Vm::fill_child_slots(Node& node) {
  Object* o = node.script_object();
  if (o == nullptr) return {};
  auto result = impl_->run_guarded([&] { Display::fill_child_slots(*impl_, o); });
  impl_->collect();
  return result;
}

std::expected<void, Error> Vm::dispatch_stage(std::string_view type) {
  auto result = impl_->run_guarded([&] { Display::dispatch_stage(*impl_, type); });
  impl_->collect();
  return result;
}

std::expected<void, Error> Vm::dispatch_removed(Node& node) {
  // Both events are sent in one guarded run, "removed" first and then "removedFromStage" to the
  // node and those below it.
  auto result = impl_->run_guarded([&] {
    impl_->dispatch_display_event(node, "removed", false);
    impl_->dispatch_display_event(node, "removedFromStage", true);
  });
  impl_->collect();
  return result;
}

bool Vm::running() const { return impl_->running(); }

std::string Vm::to_string(const Value& v) { return impl_->to_string_outside(v); }

void Vm::collect() { impl_->collect(); }
std::size_t Vm::live_objects() const { return impl_->live_objects(); }
void Vm::set_trace_sink(std::function<void(std::string_view)> sink) { impl_->set_trace_sink(std::move(sink)); }

}  // namespace platform::swf::avm2
