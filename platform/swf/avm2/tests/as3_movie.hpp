#pragma once
// Helpers for writing small ActionScript 3 programs with the ABC assembler, as a compiler lays
// them out: a script whose initialiser pushes the global scope and defines classes with newclass,
// classes whose methods begin by pushing `this` as a scope.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/swf/avm1/tests/fake_clip.hpp"
#include "platform/swf/avm2/vm.hpp"
#include "tools/clock-movie/abc_assembler.hpp"

namespace avm2_test {

namespace abc = clock_movie::abc;
using abc::Op;

// Both machines read the time through the same seam, so their tests share the clock that stands still.
using TestClock = avm1_test::FixedClock;

// A machine on a test clock whose trace output is collected line by line.
struct Machine {
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::vector<std::string> lines;
  platform::swf::avm2::Vm vm;
  explicit Machine(platform::swf::avm2::Limits limits = {}) : vm(clock, limits) {
    vm.set_trace_sink([this](std::string_view s) { lines.emplace_back(s); });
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
