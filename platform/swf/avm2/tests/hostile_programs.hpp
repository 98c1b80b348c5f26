#pragma once
// Hostile ActionScript 3 code, written with the ABC assembler: natives whose callbacks change the
// array they work through, loops whose every turn makes a native move, compare, copy or convert a
// large input, throws caught inside their own handler, and strings that fill memory. Each program
// is the body of a method whose locals 1 to 5 are free and whose `this` takes dynamic properties:
// the machine's tests run them as a script, the player's hostile tests in a document class.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/clock-movie/abc_assembler.hpp"

namespace hostile_as3 {

namespace abc = clock_movie::abc;
using abc::Op;

// Writes code into a method body, adding what it names to the file.
// Its handlers go to `exceptions`.
using Program = std::function<void(abc::File&, abc::Code&, std::vector<abc::Exception>& exceptions)>;

struct Scaffold {
  abc::File& f;
  abc::Code& c;
  uint32_t q(std::string_view name) { return f.qname("", name); }
  void push_int(int32_t v) { c.op(Op::PushInt, f.integer(v)); }
  void push_string(std::string_view s) { c.op(Op::PushString, f.string(s)); }
  // new Array(n): n elements, all undefined.
  void new_array(int32_t n) {
    c.op(Op::FindPropStrict, q("Array"));
    push_int(n);
    c.op(Op::ConstructProp, q("Array"), 1);
  }
  // "x" doubled `doublings` times: a string of 2^doublings bytes.
  void long_string(int doublings, std::string_view unit = "x") {
    push_string(unit);
    for (int i = 0; i < doublings; ++i) c.op(Op::Dup).op(Op::Add);
  }
  // The value on the stack as the dynamic property `name` of the innermost scope's base.
  void set_shared(std::string_view name) { c.op(Op::GetGlobalScope).op(Op::Swap).op(Op::SetProperty, q(name)); }
  void get_shared(std::string_view name) { c.op(Op::GetLex, q(name)); }
  // A function of `params` parameters whose body `body` writes; it closes over the scopes there are.
  void new_function(const std::function<void(Scaffold&)>& body, uint32_t params = 2) {
    abc::Code code;
    Scaffold inner{f, code};
    body(inner);
    abc::Method signature;
    signature.param_types.assign(params, 0);
    uint32_t m = f.method(signature);
    f.body(m, code, {.max_stack = 16, .local_count = params + 2, .max_scope_depth = 8});
    c.op(Op::NewFunction, m);
  }
  // { name: function }
  void object_with_method(std::string_view name, const std::function<void(Scaffold&)>& body) {
    push_string(name);
    new_function(body, 0);
    c.op(Op::NewObject, 1);
  }
  // `body` again and again, for ever.
  void forever(const std::function<void()>& body) {
    abc::Label top = c.new_label();
    c.bind(top);
    body();
    c.jump(Op::Jump, top);
  }
  // trace(shared array `a`.length)
  void trace_length() {
    c.op(Op::FindPropStrict, q("trace"));
    get_shared("a");
    c.op(Op::GetProperty, q("length")).op(Op::CallPropVoid, q("trace"), 1);
  }
  // a.length = 0 on the shared array.
  void empty_shared() {
    get_shared("a");
    c.push_byte(0).op(Op::SetProperty, q("length"));
  }
  // [5, 3, 1, 4, 2] as the shared array `a`.
  void shared_array() {
    for (int v : {5, 3, 1, 4, 2}) c.push_byte(static_cast<int8_t>(v));
    c.op(Op::NewArray, 5);
    set_shared("a");
  }
};

// ---- Callbacks that change the array a native works through. Each traces a.length at its end.

// a.sort(compare) whose compare empties the array and sorts the empty one.
inline void sort_compare_empties(abc::File& f, abc::Code& c, std::vector<abc::Exception>&) {
  Scaffold s{f, c};
  s.shared_array();
  s.get_shared("a");
  s.new_function([](Scaffold& g) {
    g.empty_shared();
    g.get_shared("a");
    g.c.op(Op::CallPropVoid, g.q("sort"), 0);
    g.c.push_byte(1).op(Op::ReturnValue);
  });
  c.op(Op::CallPropVoid, s.q("sort"), 1);
  s.trace_length();
}

// a.join() whose first element's toString empties the array.
inline void join_to_string_empties(abc::File& f, abc::Code& c, std::vector<abc::Exception>&) {
  Scaffold s{f, c};
  s.shared_array();
  s.get_shared("a");
  c.push_byte(0);
  s.object_with_method("toString", [](Scaffold& g) {
    g.empty_shared();
    g.push_string("emptied");
    g.c.op(Op::ReturnValue);
  });
  c.op(Op::SetProperty, f.multiname_l(f.ns_set({f.ns(abc::kPackageNs, "")})));
  s.get_shared("a");
  c.op(Op::CallPropVoid, s.q("join"), 0);
  s.trace_length();
}

// a.<method>(from) where from's valueOf empties the array and gives 3: indexOf, lastIndexOf,
// slice and splice read the length after it.
inline Program position_empties(std::string method, bool needle_first) {
  return [method, needle_first](abc::File& f, abc::Code& c, std::vector<abc::Exception>&) {
    Scaffold s{f, c};
    s.shared_array();
    s.get_shared("a");
    if (needle_first) c.push_byte(1);
    s.object_with_method("valueOf", [](Scaffold& g) {
      g.empty_shared();
      g.c.push_byte(3).op(Op::ReturnValue);
    });
    c.op(Op::CallPropVoid, s.q(method), needle_first ? 2 : 1);
    s.trace_length();
  };
}

// a.forEach(f) and a.map(f) whose f empties the array on its first call.
inline Program each_empties(std::string method) {
  return [method](abc::File& f, abc::Code& c, std::vector<abc::Exception>&) {
    Scaffold s{f, c};
    s.shared_array();
    s.get_shared("a");
    s.new_function([](Scaffold& g) {
      g.empty_shared();
      g.c.op(Op::PushTrue).op(Op::ReturnValue);
    }, 3);
    c.op(Op::CallPropVoid, s.q(method), 1);
    s.trace_length();
  };
}

// ---- Loops whose every turn makes a native work through a large input. None ends by itself: only
// the work limits stop them.

// for (;;) { a.<first>(); a.<second>(1) } on an Array of `n` elements: shift and push, pop and
// unshift.
inline Program move_all(std::string first, std::string second, int32_t n) {
  return [=](abc::File& f, abc::Code& c, std::vector<abc::Exception>&) {
    Scaffold s{f, c};
    s.new_array(n);
    c.op(Op::SetLocal1);
    s.forever([&] {
      c.op(Op::GetLocal1).op(Op::CallPropVoid, s.q(first), 0);
      c.op(Op::GetLocal1).push_byte(1).op(Op::CallPropVoid, s.q(second), 1);
    });
  };
}

// for (;;) a.<method>(args...) on an Array of `n` elements, with small integer arguments.
inline Program call_on_array(std::string method, std::vector<int8_t> args, int32_t n) {
  return [=](abc::File& f, abc::Code& c, std::vector<abc::Exception>&) {
    Scaffold s{f, c};
    s.new_array(n);
    c.op(Op::SetLocal1);
    s.forever([&] {
      c.op(Op::GetLocal1);
      for (int8_t a : args) c.push_byte(a);
      c.op(Op::CallPropVoid, s.q(method), static_cast<uint32_t>(args.size()));
    });
  };
}

// for (;;) s.<method>(args...) on a string of 2^19 bytes, with string arguments.
inline Program call_on_string(std::string method, std::vector<std::string> args) {
  return [=](abc::File& f, abc::Code& c, std::vector<abc::Exception>&) {
    Scaffold s{f, c};
    s.long_string(19);
    c.op(Op::SetLocal1);
    s.forever([&] {
      c.op(Op::GetLocal1);
      for (const auto& a : args) s.push_string(a);
      c.op(Op::CallPropVoid, s.q(method), static_cast<uint32_t>(args.size()));
    });
  };
}

// for (;;) { s + s; s == t } on two strings of 2^19 bytes that differ in their last byte.
inline void long_string_operators(abc::File& f, abc::Code& c, std::vector<abc::Exception>&) {
  Scaffold s{f, c};
  s.long_string(19);
  c.op(Op::SetLocal1);
  s.long_string(18);
  c.op(Op::Dup).op(Op::Add);
  c.op(Op::SetLocal2);
  s.forever([&] {
    c.op(Op::GetLocal1).op(Op::GetLocal1).op(Op::Add).op(Op::Pop);
    c.op(Op::GetLocal1).op(Op::GetLocal2).op(Op::Equals).op(Op::Pop);
  });
}

// A handler whose range holds the throw it catches: each catch throws again.
inline void throw_in_own_handler(abc::File&, abc::Code& c, std::vector<abc::Exception>& exceptions) {
  abc::Label from = c.new_label(), to = c.new_label();
  c.push_byte(1);
  c.bind(from);
  c.op(Op::Throw);
  c.bind(to);
  exceptions.push_back({.from = from, .to = to, .target = from});
}

// ---- Memory

// `count` strings of 2^19 bytes each, distinct (s + i) or all the same one, pushed into one Array.
inline Program strings_in_array(int32_t count, bool distinct) {
  return [=](abc::File& f, abc::Code& c, std::vector<abc::Exception>&) {
    Scaffold s{f, c};
    c.op(Op::NewArray, 0);
    s.set_shared("a");
    s.long_string(19);
    c.op(Op::SetLocal2);
    c.push_byte(0).op(Op::SetLocal3);
    abc::Label top = c.new_label();
    c.bind(top);
    s.get_shared("a");
    c.op(Op::GetLocal2);
    if (distinct) c.op(Op::GetLocal3).op(Op::Add);
    c.op(Op::CallPropVoid, s.q("push"), 1);
    c.op(Op::IncLocalI, 3).op(Op::GetLocal3);
    s.push_int(count);
    c.jump(Op::IfLt, top);
    s.trace_length();
  };
}

}  // namespace hostile_as3
