#include "platform/swf/avm1/vm.hpp"

namespace platform::swf::avm1 {

class Interpreter {
 public:
  Interpreter(std::uint8_t version, std::shared_ptr<const DateClock> clock, Limits limits)
      : version_(version), clock_(std::move(clock)), limits_(limits) {}
  std::uint8_t version_;
  std::shared_ptr<const DateClock> clock_;
  Limits limits_;
};

ObjectRoot::~ObjectRoot() { unlink(); }
ObjectRoot::ObjectRoot(ObjectRoot&&) noexcept {}
ObjectRoot& ObjectRoot::operator=(ObjectRoot&&) noexcept { return *this; }
void ObjectRoot::unlink() {}

Vm::Vm(std::uint8_t swf_version, std::shared_ptr<const DateClock> clock, Limits limits)
    : impl_(std::make_unique<Interpreter>(swf_version, std::move(clock), limits)) {}
Vm::~Vm() = default;
Vm::Vm(Vm&&) noexcept = default;
Vm& Vm::operator=(Vm&&) noexcept = default;

std::expected<void, Error> Vm::run(std::span<const std::uint8_t>, Clip&, Clip&) {
  return std::unexpected(Error{"scripts are not supported yet"});
}
Value Vm::get_variable(Clip&, Clip&, std::string_view) { return {}; }
void Vm::set_variable(Clip&, Clip&, std::string_view, const Value&) {}
std::string Vm::to_string(const Value&) const { return {}; }
double Vm::to_number(const Value&) const { return 0; }
void Vm::collect() {}
void Vm::set_trace_sink(std::function<void(std::string_view)>) {}
void Vm::set_random_seed(std::uint64_t) {}
std::uint8_t Vm::swf_version() const { return impl_->version_; }
std::size_t Vm::live_objects() const { return 0; }

}  // namespace platform::swf::avm1
