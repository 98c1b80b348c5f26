// Reads arbitrary bytes as an ABC file (the payload of a DoABC tag), walks what the reader accepted
// the way the machine uses it, then runs the file's scripts in the machine under tight limits,
// constructs a class as a document class would be, and collects the heap.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/swf/avm2/abc.hpp"
#include "platform/swf/avm2/vm.hpp"

using namespace platform::swf::avm2;

namespace {

// Every index a parsed file holds must point into its table.
std::size_t walk(const AbcFile& f) {
  std::size_t sum = 0;
  for (const Multiname& m : f.pool.multinames) {
    sum += f.pool.strings.at(m.name).size();
    if (m.kind == mn_kind::kQName) sum += f.pool.namespaces.at(m.ns).kind;
    for (std::uint32_t ns : f.pool.ns_sets.at(m.ns_set)) sum += f.pool.namespaces.at(ns).name;
  }
  for (const MethodInfo& m : f.methods) {
    if (m.body) sum += f.bodies.at(*m.body).code.size();
  }
  for (const MethodBody& b : f.bodies) sum += f.methods.at(b.method).flags;
  for (std::size_t i = 0; i < f.instances.size(); ++i) {
    sum += f.methods.at(f.instances[i].init).flags + f.methods.at(f.classes.at(i).init).flags;
  }
  return sum;
}

struct StillClock final : DateClock {
  mutable double t = 0;
  double now_ms() const override { return 1797436997250.0; }
  std::int32_t local_offset_minutes(double) const override { return -300; }
  double monotonic_ms() const override { return t += 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto tag = parse_do_abc(bytes, true)) (void)parse_abc(tag->abc);
  auto file = parse_abc(bytes);
  if (!file) return 0;
  (void)walk(*file);
  Limits limits;
  limits.max_instructions = 50000;
  limits.max_call_depth = 64;
  limits.max_stack = 4096;
  limits.max_string_length = 1 << 16;
  limits.max_heap_bytes = 8 << 20;
  Vm vm(std::make_shared<StillClock>(), limits);
  vm.set_trace_sink([](std::string_view) {});
  (void)vm.load(bytes);
  for (const InstanceInfo& inst : file->instances) {
    const Multiname& m = file->pool.multinames[inst.name];
    (void)vm.construct(file->string(m.name));
    break;
  }
  vm.collect();
  return 0;
}
