// Reads arbitrary bytes as an ABC file (the payload of a DoABC tag), and walks what a reader
// accepted the way the machine uses it: every index a parsed file holds must point into its table.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/swf/avm2/abc.hpp"

using namespace platform::swf::avm2;

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto file = parse_abc(bytes)) (void)walk(*file);
  if (auto tag = parse_do_abc(bytes, true)) (void)parse_abc(tag->abc);
  return 0;
}
