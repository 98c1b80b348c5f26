#pragma once
// Small movies that try to crash, hang or exhaust the player: each is a few bytes or KiB that
// unfolds into deep recursion, huge allocations or quadratic work in a naive player.

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/clock-movie/abc_assembler.hpp"
#include "tools/clock-movie/avm1_assembler.hpp"
#include "tools/clock-movie/swf_writer.hpp"

namespace hostile {

namespace cm = clock_movie;
using Bytes = std::vector<uint8_t>;

inline cm::MovieHeader header(bool compressed = false) {
  return cm::MovieHeader{.version = 8, .compressed = compressed, .stage = {0, 11000, 0, 8000}, .frame_rate = 25};
}

inline cm::Shape square(int32_t size = 400) {
  cm::Shape s;
  s.fills = {cm::FillStyle::solid({200, 0, 0})};
  s.fill1(1).rectangle(0, 0, size, size);
  return s;
}

// Sprite 1 places sprite 1 on its first frame.
inline Bytes self_placing() {
  cm::Movie movie(header());
  cm::Sprite sprite(8);
  sprite.place_object2({.depth = 1, .character = 1, .matrix = cm::Matrix::translation(20, 20)});
  sprite.show_frame();
  movie.define_sprite(1, sprite);
  movie.place_object2({.depth = 1, .character = 1});
  movie.show_frame();
  return movie.bytes();
}

// Sprites 1 and 2 place each other.
inline Bytes mutually_placing() {
  cm::Movie movie(header());
  cm::Sprite one(8), two(8);
  one.place_object2({.depth = 1, .character = 2});
  one.show_frame();
  two.place_object2({.depth = 1, .character = 1});
  two.show_frame();
  movie.define_sprite(1, one);
  movie.define_sprite(2, two);
  movie.place_object2({.depth = 1, .character = 1});
  movie.show_frame();
  return movie.bytes();
}

// Sprite k places sprite k - 1, down to a square: a chain `length` clips deep, with no cycle.
// With `copies` of 2 each sprite places the one below it twice, and the tree doubles at each
// level.
inline Bytes sprite_chain(uint16_t length, int copies = 1) {
  cm::Movie movie(header());
  movie.define_shape(1, 1, square());
  for (uint16_t id = 2; id <= length + 1; ++id) {
    cm::Sprite sprite(8);
    for (int c = 0; c < copies; ++c) {
      sprite.place_object2({.depth = static_cast<uint16_t>(c + 1), .character = static_cast<uint16_t>(id - 1)});
    }
    sprite.show_frame();
    movie.define_sprite(id, sprite);
  }
  movie.place_object2({.depth = 1, .character = static_cast<uint16_t>(length + 1)});
  movie.show_frame();
  return movie.bytes();
}

// `masks` masks each over every one of `shapes` shapes that follow them.
inline Bytes many_masks(uint16_t masks, uint16_t shapes) {
  cm::Movie movie(header());
  movie.define_shape(1, 1, square());
  uint16_t depth = 1;
  for (uint16_t i = 0; i < masks; ++i) movie.place_object2({.depth = depth++, .character = 1, .clip_depth = 65535});
  for (uint16_t i = 0; i < shapes; ++i) movie.place_object2({.depth = depth++, .character = 1});
  movie.show_frame();
  return movie.bytes();
}

// A compressed movie of up to `file_bytes` uncompressed, all one tag repeated: a few hundred KiB of
// file for hundreds of MiB of tags.
inline Bytes repeated_tag(const Bytes& tag, size_t file_bytes) {
  Bytes body;
  // The stage rectangle (5-bit field size 0), the frame rate and the frame count.
  body.push_back(0);
  body.push_back(0), body.push_back(25), body.push_back(1), body.push_back(0);
  size_t count = (file_bytes - 8 - body.size()) / tag.size();
  Bytes out = {'C', 'W', 'S', 8, 0, 0, 0, 0};
  size_t length = 8 + body.size() + count * tag.size();
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  z_stream z{};
  deflateInit(&z, 1);
  Bytes chunk;
  for (size_t i = 0; i < 65536; ++i) chunk.insert(chunk.end(), tag.begin(), tag.end());
  Bytes buffer(1 << 20);
  auto feed = [&](const uint8_t* data, size_t size, int flush) {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  };
  feed(body.data(), body.size(), Z_NO_FLUSH);
  for (size_t left = count; left > 0;) {
    size_t n = std::min<size_t>(left, 65536);
    feed(chunk.data(), n * tag.size(), Z_NO_FLUSH);
    left -= n;
  }
  feed(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// DoAction tags each holding an End action.
inline Bytes end_actions(size_t file_bytes) { return repeated_tag({0x01, 0x03, 0x00}, file_bytes); }
inline Bytes frame_labels(size_t file_bytes) { return repeated_tag({0xc1, 0x0a, 0x00}, file_bytes); }  // FrameLabel ""

// `count` lossless bitmaps of `side` x `side` pixels, all transparent black.
inline Bytes big_bitmaps(int count, uint16_t side) {
  Bytes pixels(static_cast<size_t>(side) * side * 4, 0);
  uLongf size = compressBound(pixels.size());
  Bytes compressed(size);
  compress2(compressed.data(), &size, pixels.data(), pixels.size(), 1);
  compressed.resize(size);
  pixels = {};
  cm::Movie movie(header());
  for (int i = 0; i < count; ++i) {
    cm::BitWriter body;
    body.u16(static_cast<uint16_t>(i + 1));
    body.u8(5);
    body.u16(side);
    body.u16(side);
    body.bytes(compressed);
    auto bytes = body.take();
    movie.raw_tag(cm::tag::DefineBitsLossless2, bytes, true);
  }
  movie.show_frame();
  return movie.bytes();
}

// An HTML text field whose text is `count` "&lt;" entities.
inline Bytes many_entities(size_t count) {
  cm::Movie movie(header(true));
  std::string text;
  text.reserve(count * 4);
  for (size_t i = 0; i < count; ++i) text += "&lt;";
  movie.define_edit_text(1, {.bounds = {0, 4000, 0, 400}, .variable = "", .initial_text = std::move(text), .html = true,
                             .use_outlines = false});
  movie.place_object2({.depth = 1, .character = 1});
  movie.show_frame();
  return movie.bytes();
}

// One shape of about `edges` edges: thin triangles fanned around one point, which every third
// edge starts from.
inline Bytes many_edges(int edges) {
  cm::Movie movie(header(true));
  cm::Shape s;
  s.fills = {cm::FillStyle::solid({0, 0, 200})};
  s.fill1(1);
  for (int i = 0; i < edges / 3; ++i) {
    s.move_to(0, 0).line_to(4000, i).line_to(4000, i + 1).line_to(0, 0);
  }
  movie.define_shape(1, 3, s);
  movie.place_object2({.depth = 1, .character = 1, .matrix = cm::Matrix::translation(2000, 2000)});
  movie.show_frame();
  return movie.bytes();
}

// Numbers at the ends of their ranges: edges that run past 32 bits of twips, and nested clips
// scaled, moved and faded beyond what anything can draw.
inline Bytes extreme_numbers() {
  cm::Movie movie(header());
  cm::BitWriter shape;
  shape.u16(1);
  cm::write_rect(shape, {0, 100, 0, 100});
  shape.u8(1), shape.u8(0), shape.u8(0), shape.u8(0);  // one solid fill
  shape.u8(0);                                          // no line styles
  shape.ub(1, 4), shape.ub(0, 4);
  // A move to the far right, then edges that go on to the right past 32 bits of twips and back.
  shape.ub(0, 1), shape.ub(0x05, 5), shape.ub(31, 5), shape.sb(1073741823, 31), shape.sb(0, 31), shape.ub(1, 1);
  for (int i = 0; i < 40000; ++i) {  // straight edges, 17-bit deltas, horizontal
    shape.ub(1, 1), shape.ub(1, 1), shape.ub(15, 4), shape.ub(0, 1), shape.ub(0, 1);
    shape.sb(i < 20000 ? 65535 : -65535, 17);
  }
  shape.ub(0, 6);
  auto shape_bytes = shape.take();
  movie.raw_tag(cm::tag::DefineShape, shape_bytes);

  cm::Sprite inner(8);
  inner.place_object2({.depth = 1, .character = 1});
  inner.show_frame();
  movie.define_sprite(2, inner);
  cm::Sprite outer(8);
  outer.place_object2({.depth = 1, .character = 2, .name = std::string("inner")});
  outer.show_frame();
  movie.define_sprite(3, outer);
  movie.place_object2({.depth = 1, .character = 3, .name = std::string("outer")});
  clock_movie::Assembler a;
  for (const char* target : {"outer", "outer.inner"}) {
    for (const char* property : {"_alpha", "_x", "_y", "_xscale", "_yscale"}) {
      a.push({std::string(target) + "." + property, 1e308}).op(clock_movie::Op::SetVariable);
    }
    a.push({std::string(target) + "._width", 4e9}).op(clock_movie::Op::SetVariable);
    a.push({"w", std::string(target) + "._width"}).op(clock_movie::Op::GetVariable);
    a.op(clock_movie::Op::SetVariable);
  }
  movie.do_action(a.finish());
  movie.show_frame();
  return movie.bytes();
}

// ---- Scripts that run away. Each would hold the player for as long as a run may last, on every
// frame, if the player ran its scripts for ever.

// Two frames that the timeline plays over and over: sprite 2 (a square, named "clip", with
// `clip_actions`) at (0, 0) pixels on the first, moved to (100, 0) on the second. `script` is the
// first frame's actions.
inline Bytes two_frames(std::vector<uint8_t> script, std::vector<cm::ClipAction> clip_actions = {}) {
  cm::Movie movie(header());
  movie.define_shape(1, 1, square());
  cm::Sprite clip(8);
  clip.place_object2({.depth = 1, .character = 1});
  clip.show_frame();
  movie.define_sprite(2, clip);
  movie.place_object2({.depth = 1,
                       .character = 2,
                       .matrix = cm::Matrix::translation(0, 0),
                       .name = std::string("clip"),
                       .clip_actions = std::move(clip_actions)});
  movie.do_action(std::move(script));
  movie.show_frame();
  movie.place_object2({.depth = 1, .move = true, .matrix = cm::Matrix::translation(2000, 0)});
  movie.show_frame();
  return movie.bytes();
}

inline void endless_loop(cm::Assembler& a) {
  auto top = a.new_label();
  a.bind(top).jump(top);
}

inline std::vector<uint8_t> endless_actions() {
  cm::Assembler a;
  endless_loop(a);
  return a.finish();
}

// _root.onEnterFrame = function () { for (;;) {} }
inline Bytes endless_on_enter_frame() {
  cm::Assembler a;
  a.push({"onEnterFrame"});
  auto f = a.define_function("", {});
  endless_loop(a);
  a.end_function(f);
  a.op(cm::Op::SetVariable);
  return two_frames(a.finish());
}

// onClipEvent (enterFrame) { for (;;) {} } on the square.
inline Bytes endless_clip_event() {
  return two_frames({}, {cm::ClipAction{.events = cm::clip_event::EnterFrame, .actions = endless_actions()}});
}

// The first frame's actions loop for ever; the timeline comes back to them every other frame.
inline Bytes endless_frame_script() { return two_frames(endless_actions()); }

// if (!id) id = setInterval(function () { for (;;) {} }, 100)
inline Bytes endless_timer() {
  cm::Assembler a;
  auto set = a.new_label();
  a.push({"id"}).op(cm::Op::GetVariable).if_true(set);
  a.push({"id", 100});
  auto f = a.define_function("", {});
  endless_loop(a);
  a.end_function(f);
  a.push({2, "setInterval"}).op(cm::Op::CallFunction).op(cm::Op::SetVariable);
  a.bind(set);
  return two_frames(a.finish());
}

// function again() { again() }  _root.onEnterFrame = again
inline Bytes unbounded_recursion() {
  cm::Assembler a;
  auto f = a.define_function("again", {});
  a.push({0, "again"}).op(cm::Op::CallFunction).op(cm::Op::Pop);
  a.end_function(f);
  a.push({"onEnterFrame", "again"}).op(cm::Op::GetVariable).op(cm::Op::SetVariable);
  return two_frames(a.finish());
}

// A computation at start-up that runs past the limits once, then a clip that behaves:
// _root.onEnterFrame = function () { ticks++ }  if (!done) { done = true; ticks = 0; for (;;) {} }
inline Bytes start_up_past_a_limit() {
  cm::Assembler a;
  a.push({"onEnterFrame"});
  auto f = a.define_function("", {});
  a.push({"ticks", "ticks"}).op(cm::Op::GetVariable).op(cm::Op::Increment).op(cm::Op::SetVariable);
  a.end_function(f);
  a.op(cm::Op::SetVariable);
  auto skip = a.new_label();
  a.push({"done"}).op(cm::Op::GetVariable).if_true(skip);
  a.push({"done", true}).op(cm::Op::SetVariable);
  a.push({"ticks", 0}).op(cm::Op::SetVariable);
  endless_loop(a);
  a.bind(skip);
  return two_frames(a.finish());
}

// ---- ActionScript 3

namespace abc = cm::abc;

// An ActionScript 3 movie of one frame whose document class `Main extends MovieClip` runs, after
// super(), the code that `constructor` writes; that may add methods to the file and traits to the
// class.
inline Bytes as3_movie(const std::function<void(abc::File&, abc::Code&, std::vector<abc::Trait>&)>& constructor) {
  cm::Movie movie(cm::MovieHeader{.version = 10, .compressed = false, .stage = {0, 11000, 0, 8000}, .frame_rate = 25});
  abc::file_attributes(movie);
  abc::File f;
  auto body = [&f](const abc::Code& code, uint32_t params = 0) {
    abc::Method signature;
    signature.param_types.assign(params, 0);
    uint32_t m = f.method(signature);
    f.body(m, code, {.max_stack = 16, .local_count = params + 2, .max_scope_depth = 8});
    return m;
  };
  abc::Code ctor;
  ctor.op(abc::Op::GetLocal0).op(abc::Op::PushScope).op(abc::Op::GetLocal0).op(abc::Op::ConstructSuper, 0);
  std::vector<abc::Trait> traits;
  constructor(f, ctor, traits);
  ctor.op(abc::Op::ReturnVoid);
  abc::Code empty;
  empty.op(abc::Op::ReturnVoid);
  const uint32_t name = f.qname("", "Main");
  uint32_t main = f.add_class({.name = name,
                               .super_name = f.qname("flash.display", "MovieClip"),
                               .instance_init = body(ctor),
                               .instance_traits = std::move(traits),
                               .class_init = body(empty)});
  // The script defines the class as a compiler does: its bases pushed as scopes around newclass.
  abc::Code script;
  script.op(abc::Op::GetLocal0).op(abc::Op::PushScope).op(abc::Op::GetScopeObject, 0);
  for (const char* base : {"Object", "MovieClip"}) script.op(abc::Op::GetLex, f.qname("", base)).op(abc::Op::PushScope);
  script.op(abc::Op::GetLex, f.qname("", "MovieClip")).op(abc::Op::NewClass, main);
  script.op(abc::Op::PopScope).op(abc::Op::PopScope).op(abc::Op::InitProperty, name).op(abc::Op::ReturnVoid);
  f.script(body(script), {abc::Trait::class_(name, main)});
  abc::do_abc(movie, f.bytes(), "frame1");
  abc::symbol_class(movie, {{0, "Main"}});
  movie.define_shape(1, 1, square());
  movie.place_object2({.depth = 1, .character = 1});
  movie.show_frame();
  return movie.bytes();
}

// A method of one parameter (an event) whose body is `code` after `getlocal0; pushscope`.
inline uint32_t as3_handler(abc::File& f, const std::function<void(abc::Code&)>& code) {
  abc::Code c;
  c.op(abc::Op::GetLocal0).op(abc::Op::PushScope);
  code(c);
  c.op(abc::Op::ReturnVoid);
  abc::Method signature;
  signature.param_types = {0};
  uint32_t m = f.method(signature);
  f.body(m, c, {.max_stack = 16, .local_count = 3, .max_scope_depth = 8});
  return m;
}

inline void as3_endless_loop(abc::Code& c) {
  auto top = c.new_label();
  c.bind(top).op(abc::Op::Label).jump(abc::Op::Jump, top);
}

// addEventListener("enterFrame", handler), with `handler` a method of Main.
inline void as3_listen(abc::File& f, abc::Code& ctor, std::vector<abc::Trait>& traits, std::string_view type,
                       uint32_t handler) {
  traits.push_back(abc::Trait::method(f.qname("", "handler"), handler));
  ctor.op(abc::Op::GetLocal0).op(abc::Op::PushString, f.string(type));
  ctor.op(abc::Op::GetLocal0).op(abc::Op::GetProperty, f.qname("", "handler"));
  ctor.op(abc::Op::CallPropVoid, f.qname("", "addEventListener"), 2);
}

// addEventListener("enterFrame", function (e) { for (;;) {} })
inline Bytes as3_endless_enter_frame() {
  return as3_movie([](abc::File& f, abc::Code& ctor, std::vector<abc::Trait>& traits) {
    as3_listen(f, ctor, traits, "enterFrame", as3_handler(f, as3_endless_loop));
  });
}

// addEventListener("enterFrame", handler) where handler(e) calls handler(e).
inline Bytes as3_unbounded_recursion() {
  return as3_movie([](abc::File& f, abc::Code& ctor, std::vector<abc::Trait>& traits) {
    uint32_t handler = as3_handler(f, [&f](abc::Code& c) {
      c.op(abc::Op::GetLocal0).op(abc::Op::GetLocal1).op(abc::Op::CallPropVoid, f.qname("", "handler"), 1);
    });
    as3_listen(f, ctor, traits, "enterFrame", handler);
  });
}

// timer = new Timer(100); timer.addEventListener("timer", function (e) { for (;;) {} }); timer.start()
inline Bytes as3_endless_timer() {
  return as3_movie([](abc::File& f, abc::Code& ctor, std::vector<abc::Trait>& traits) {
    const uint32_t timer = f.qname("", "timer"), handler = f.qname("", "handler");
    traits.push_back(abc::Trait::slot(timer));
    traits.push_back(abc::Trait::method(handler, as3_handler(f, as3_endless_loop)));
    ctor.op(abc::Op::GetLocal0).op(abc::Op::FindPropStrict, f.qname("", "Timer")).push_byte(100);
    ctor.op(abc::Op::ConstructProp, f.qname("", "Timer"), 1).op(abc::Op::Dup);
    ctor.op(abc::Op::PushString, f.string("timer")).op(abc::Op::GetLocal0).op(abc::Op::GetProperty, handler);
    ctor.op(abc::Op::CallPropVoid, f.qname("", "addEventListener"), 2).op(abc::Op::Dup);
    ctor.op(abc::Op::CallPropVoid, f.qname("", "start"), 0).op(abc::Op::InitProperty, timer);
  });
}


// ---- Scripts that try to hold the player: each is an action list that runs in the first frame
// (or sets a handler that runs on every frame) of an otherwise empty movie made by `movie`, and
// should end at one of the script machine's limits.

namespace script {

using cm::Assembler;
using cm::Op;

// object.method(args...), the result left on the stack; `object` is a variable path.
inline void call(Assembler& a, const char* object, const char* method, std::vector<cm::PushValue> args = {}) {
  for (auto it = args.rbegin(); it != args.rend(); ++it) a.push({*it});
  a.push({static_cast<int32_t>(args.size())}).get_variable(object).push({method}).op(Op::CallMethod);
}
// The body `count` times (for ever when `count` is negative), counting in variable `i`.
template <class Body>
void repeat(Assembler& a, int32_t count, Body&& body) {
  a.push({"i", 0}).op(Op::SetVariable);
  auto top = a.new_label(), done = a.new_label();
  a.bind(top);
  if (count >= 0) a.get_variable("i").push({count}).op(Op::Less2).op(Op::Not).if_true(done);
  body();
  a.push({"i"}).get_variable("i").op(Op::Increment).op(Op::SetVariable).jump(top);
  a.bind(done);
}
// name = a string of 2^doublings copies of "x".
inline void long_string(Assembler& a, const char* name, int doublings) {
  a.push({name, "x"}).op(Op::SetVariable);
  for (int d = 0; d < doublings; ++d) a.push({name}).get_variable(name).op(Op::PushDuplicate).op(Op::Add2).op(Op::SetVariable);
}
// A one-frame movie whose frame runs `actions`.
inline Bytes movie(const Bytes& actions) {
  cm::Movie movie(header());
  movie.do_action(actions);
  movie.show_frame();
  return movie.bytes();
}
// Actions that make the root run `body` on every frame (onEnterFrame).
template <class Body>
Bytes on_every_frame(Body&& body) {
  Assembler a;
  a.push({"_root"}).op(Op::GetVariable).push({"onEnterFrame"});
  auto f = a.define_function("", {});
  body(a);
  a.end_function(f);
  a.op(Op::SetMember);
  return a.finish();
}

// `intervals` times setInterval(f, 0) (10000 are kept), and a timeout whose call sets two more each time.
inline Bytes many_timers(int32_t intervals) {
  Assembler a;
  auto f = a.define_function("f", {});
  a.push({"n"}).get_variable("n").op(Op::Increment).op(Op::SetVariable);
  a.end_function(f);
  auto g = a.define_function("g", {});
  for (int k = 0; k < 2; ++k) a.push({0}).get_variable("g").push({2, "setTimeout"}).op(Op::CallFunction).op(Op::Pop);
  a.end_function(g);
  a.push({0}).get_variable("g").push({2, "setTimeout"}).op(Op::CallFunction).op(Op::Pop);
  repeat(a, intervals, [&] { a.push({0}).get_variable("f").push({2, "setInterval"}).op(Op::CallFunction).op(Op::Pop); });
  return a.finish();
}

// for (;;) { a.shift(); a.push(1); } on an array of `length` elements, on every frame.
inline Bytes endless_shift(int32_t length) {
  return on_every_frame([&](Assembler& a) {
    a.push({"a", length, 1, "Array"}).op(Op::NewObject).op(Op::SetVariable);
    repeat(a, -1, [&] {
      call(a, "a", "shift");
      a.op(Op::Pop);
      call(a, "a", "push", {1});
      a.op(Op::Pop);
    });
  });
}

// `children` empty clips made on the root, then the last one's _x read `lookups` times by name.
inline Bytes lookups_among_children(int32_t children, int32_t lookups) {
  Assembler a;
  repeat(a, children, [&] {
    a.get_variable("i").push({"c"}).get_variable("i").op(Op::Add2).push({2}).get_variable("_root");
    a.push({"createEmptyMovieClip"}).op(Op::CallMethod).op(Op::Pop);
  });
  const std::string last = "_root.c" + std::to_string(children - 1) + "._x";
  a.push({"x", 0}).op(Op::SetVariable);
  repeat(a, lookups, [&] { a.push({"x"}).get_variable(last).op(Op::SetVariable); });
  return a.finish();
}

// `count` distinct strings of 2^doublings bytes pushed into one array.
inline Bytes strings_into_an_array(int32_t count, int doublings = 19) {
  Assembler a;
  long_string(a, "s", doublings);
  a.push({"keep", 0}).op(Op::InitArray).op(Op::SetVariable);
  repeat(a, count, [&] {
    a.get_variable("s").get_variable("i").op(Op::Add2).push({1}).get_variable("keep").push({"push"});
    a.op(Op::CallMethod).op(Op::Pop);
  });
  return a.finish();
}
// An array that holds a string of 512 KiB, doubled by concat 40 times.
inline Bytes concat_doubling() {
  Assembler a;
  long_string(a, "s", 19);
  a.push({"keep"}).get_variable("s").push({1}).op(Op::InitArray).op(Op::SetVariable);
  repeat(a, 40, [&] {
    a.push({"keep"}).get_variable("keep").push({1}).get_variable("keep").push({"concat"}).op(Op::CallMethod);
    a.op(Op::SetVariable);
  });
  return a.finish();
}

// a.sort(compare) where compare empties the array and sorts it again, on every frame; and a join
// whose elements' toString empties the array.
inline Bytes sort_that_empties_its_array() {
  return on_every_frame([](Assembler& a) {
    a.push({"a"});
    for (int k = 0; k < 64; ++k) a.push({(k * 37) % 64});
    a.push({64}).op(Op::InitArray).op(Op::SetVariable);
    a.push({"cmp"});
    auto f = a.define_function("", {"x", "y"});
    a.get_variable("a").push({"length", 0}).op(Op::SetMember);
    call(a, "a", "sort");
    a.op(Op::Pop);
    a.get_variable("x").get_variable("y").op(Op::Subtract).op(Op::Return);
    a.end_function(f);
    a.op(Op::SetVariable);
    a.get_variable("cmp").push({1}).get_variable("a").push({"sort"}).op(Op::CallMethod).op(Op::Pop);
    a.push({"o", 0}).op(Op::InitObject).op(Op::SetVariable);
    a.get_variable("o").push({"toString"});
    auto g = a.define_function("", {});
    a.get_variable("a").push({"length", 0}).op(Op::SetMember);
    a.push({"o"}).op(Op::Return);
    a.end_function(g);
    a.op(Op::SetMember);
    a.push({"a"}).get_variable("o").get_variable("o").get_variable("o").push({3}).op(Op::InitArray).op(Op::SetVariable);
    call(a, "a", "join");
    a.op(Op::Pop);
  });
}

}  // namespace script

}  // namespace hostile
