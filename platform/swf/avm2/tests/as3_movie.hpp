#pragma once
// Helpers for writing small ActionScript 3 programs with the ABC assembler, as a compiler lays
// them out: a script whose initialiser pushes the global scope and defines classes with newclass,
// classes whose methods begin by pushing `this` as a scope.

#include <string>
#include <vector>

#include "platform/swf/avm1/date_clock.hpp"
#include "tools/clock-movie/abc_assembler.hpp"

namespace avm2_test {

namespace abc = clock_movie::abc;
using abc::Op;

struct TestClock final : platform::swf::avm1::DateClock {
  double now = 0;
  std::int32_t offset_minutes = 0;
  mutable double monotonic = 0;
  double step_per_read = 0;  // how far the monotonic clock moves each time it is read
  double now_ms() const override { return now; }
  std::int32_t local_offset_minutes(double) const override { return offset_minutes; }
  double monotonic_ms() const override {
    const double t = monotonic;
    monotonic += step_per_read;
    return t;
  }
};

// A method body that begins with `getlocal0; pushscope`, as compiled methods do.
inline abc::Code method_code() {
  abc::Code c;
  c.op(Op::GetLocal0).op(Op::PushScope);
  return c;
}

inline uint32_t add_method(abc::File& f, abc::Code& code, abc::Method signature = {}, uint32_t locals = 4) {
  uint32_t m = f.method(signature);
  f.body(m, code, {.max_stack = 16, .local_count = locals, .init_scope_depth = 0, .max_scope_depth = 8});
  return m;
}

// Appends to a script initialiser the code that defines class `index` (named `name`) whose base
// classes, outermost first, are `bases` ("Object" first): the bases are pushed as scopes around
// newclass and the class is stored in the global object.
inline void define_class(abc::File& f, abc::Code& script, uint32_t index, const std::string& name,
                         const std::vector<std::string>& bases) {
  script.op(Op::GetScopeObject, 0);
  for (const auto& b : bases) script.op(Op::GetLex, f.qname("", b)).op(Op::PushScope);
  script.op(Op::GetLex, f.qname("", bases.back()));
  script.op(Op::NewClass, index);
  for (size_t i = 0; i < bases.size(); ++i) script.op(Op::PopScope);
  script.op(Op::InitProperty, f.qname("", name));
}

// trace(<value on the stack>) for code that has pushed one value.
inline void trace_top(abc::File& f, abc::Code& c) {
  // findpropstrict must come before the argument; swap them into place.
  c.op(Op::FindPropStrict, f.qname("", "trace")).op(Op::Swap).op(Op::CallPropVoid, f.qname("", "trace"), 1);
}

}  // namespace avm2_test
