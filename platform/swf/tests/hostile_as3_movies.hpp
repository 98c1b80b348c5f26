/*
 * Builds an uncompressed version-10 SWF of one frame whose document class Main, a MovieClip
 * subclass, runs a hostile program either in its constructor or in an enterFrame handler. The
 * program writes opcodes and exception entries into a method body. The constructor body or the
 * tick method receives that code, and movie wraps the classes in an ABC file and a script, then
 * into FileAttributes, DoABC and SymbolClass tags.
 */
#pragma once
// ActionScript 3 movies that run a hostile program (platform/swf/avm2/tests/hostile_programs.hpp)
// in the constructor of their document class, once, or in its enterFrame listener, on every frame.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/swf/avm2/tests/hostile_programs.hpp"
#include "tools/clock-movie/abc_assembler.hpp"
#include "tools/clock-movie/swf_writer.hpp"

namespace hostile_as3 {

enum class When { Constructed, EveryFrame };

// class Main extends MovieClip { function Main() { super(); <program> } } on a 550 x 400 stage, or
// with EveryFrame: function Main() { super(); addEventListener("enterFrame", tick) }
// function tick(e) { <program> }
inline std::vector<uint8_t> movie(const Program& program, When when = When::Constructed) {
  namespace cm = clock_movie;
  abc::File f;
  auto q = [&](std::string_view name) { return f.qname("", name); };
  auto scoped = [] {
    abc::Code c;
    c.op(Op::GetLocal0).op(Op::PushScope);
    return c;
  };
  // Each parameter type is 0, the ABC "any" type; every body gets the same fixed stack, local and
  // scope limits, which the program's code must fit in.
  auto method = [&](const abc::Code& code, uint32_t params, std::vector<abc::Exception> exceptions = {}) {
    abc::Method signature;
    signature.param_types.assign(params, 0);
    uint32_t m = f.method(signature);
    f.body(m, code, {.max_stack = 16, .local_count = 8, .max_scope_depth = 8, .exceptions = std::move(exceptions)});
    return m;
  };
  abc::Code ctor = scoped();
  ctor.op(Op::GetLocal0).op(Op::ConstructSuper, 0);
  std::vector<abc::Exception> ctor_exceptions;
  std::vector<abc::Trait> traits;
  if (when == When::Constructed) {
    // The program's code follows super(), and its exception entries belong to the constructor
    // body.
    program(f, ctor, ctor_exceptions);
  } else {
    abc::Code tick = scoped();
    std::vector<abc::Exception> exceptions;
    program(f, tick, exceptions);
    tick.op(Op::ReturnVoid);
    traits.push_back(abc::Trait::method(q("tick"), method(tick, 1, std::move(exceptions))));
    // Pushes this as receiver, the event name, then this.tick as a bound method, the two arguments
    // for addEventListener.
    ctor.op(Op::GetLocal0).op(Op::PushString, f.string("enterFrame")).op(Op::GetLocal0).op(Op::GetProperty, q("tick"));
    ctor.op(Op::CallPropVoid, q("addEventListener"), 2);
  }
  ctor.op(Op::ReturnVoid);
  abc::Code empty = scoped();
  empty.op(Op::ReturnVoid);
  uint32_t main = f.add_class({.name = q("Main"),
                               .super_name = f.qname("flash.display", "MovieClip"),
                               .instance_init = method(ctor, 0, std::move(ctor_exceptions)),
                               .instance_traits = std::move(traits),
                               .class_init = method(empty, 0)});
  abc::Code script = scoped();
  // Leaves the global object on the stack so the final InitProperty stores Main on it.
  script.op(Op::GetScopeObject, 0);
  // Each base is pushed as a scope before NewClass and popped by the two PopScopes after it.
  for (const char* base : {"Object", "MovieClip"}) script.op(Op::GetLex, q(base)).op(Op::PushScope);
  script.op(Op::GetLex, q("MovieClip")).op(Op::NewClass, main).op(Op::PopScope).op(Op::PopScope);
  script.op(Op::InitProperty, q("Main")).op(Op::ReturnVoid);
  f.script(method(script, 0), {abc::Trait::class_(q("Main"), main)});
  // Stage bounds are in twips: 11000 x 8000 is 550 x 400 pixels.
  cm::Movie movie(cm::MovieHeader{.version = 10, .compressed = false, .stage = {0, 11000, 0, 8000}, .frame_rate = 25});
  abc::file_attributes(movie);
  abc::do_abc(movie, f.bytes(), "frame1");
  // Character id 0 binds Main as the document class.
  abc::symbol_class(movie, {{0, "Main"}});
  movie.show_frame();
  return movie.bytes();
}

}  // namespace hostile_as3
