// The ABC reader: files written by the assembler read back whole, and damaged files are refused
// with an error that says what is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/swf/avm2/abc.hpp"
#include "tools/clock-movie/abc_assembler.hpp"

namespace {

using namespace platform::swf::avm2;
namespace asm_ = clock_movie::abc;
using asm_::Op;

// A class Hand extends Object with a slot, a getter and a method, and a script that defines it.
std::vector<uint8_t> small_file() {
  // The known-good input for several tests: one class Hand and one script that defines it, with a
  // slot default, an optional parameter and an exception range for the reader to read back.
  asm_::File f;
  asm_::Code empty;
  // One body of just returnvoid, used for both the instance and the class initialiser.
  empty.op(Op::ReturnVoid);
  // The instance initialiser is named "Hand" so the round-trip test can check that method names
  // survive.
  uint32_t iinit = f.method({.name = "Hand"});
  f.body(iinit, empty, {.local_count = 1});
  uint32_t cinit = f.method({});
  f.body(cinit, empty);
  uint32_t getter = f.method({.return_type = f.qname("", "Number")});
  asm_::Code g;
  g.op(Op::GetLocal0).op(Op::GetProperty, f.qname("", "angle")).op(Op::ReturnValue);
  f.body(getter, g);
  // One Number parameter whose optional default is the double 6.5, which the round trip reads back
  // from the doubles pool.
  uint32_t turn = f.method({.param_types = {f.qname("", "Number")}, .optional = {{0x06, f.number(6.5)}}});
  asm_::Code t;
  auto start = t.new_label(), end = t.new_label(), handler = t.new_label(), done = t.new_label();
  // The try range covers pushbyte 0 (two bytes) and pop (one byte), so it runs from offset 0 to 3,
  // as the round-trip test expects; the handler pops the caught value and falls into returnvoid.
  t.bind(start).push_byte(0).op(Op::Pop).bind(end).jump(Op::Jump, done);
  t.bind(handler).op(Op::Pop).bind(done).op(Op::ReturnVoid);
  f.body(turn, t, {.exceptions = {{start, end, handler, 0, 0}}});
  // The trait order, slot, getter, method, matters: the round-trip test looks them up by index 0,
  // 1 and 2, and the slot's default -30 is read back from the integer pool.
  uint32_t hand = f.add_class({.name = f.qname("", "Hand"),
                               .super_name = f.qname("", "Object"),
                               .instance_init = iinit,
                               .instance_traits = {asm_::Trait::slot(f.qname("", "angle"), 0, f.qname("", "Number"),
                                                                     {0x03, f.integer(-30)}),
                                                   asm_::Trait::method(f.qname("", "degrees"), getter,
                                                                       asm_::Trait::Kind::Getter),
                                                   asm_::Trait::method(f.qname("", "turn"), turn)},
                               .class_init = cinit});
  uint32_t script = f.method({});
  asm_::Code s;
  // A script initialiser that pushes its global object as a scope, as compiled scripts do.
  s.op(Op::GetLocal0).op(Op::PushScope).op(Op::ReturnVoid);
  f.body(script, s);
  f.script(script, {asm_::Trait::class_(f.qname("", "Hand"), hand, 1)});
  return f.bytes();
}

TEST(AbcReader, ReadsBackWhatTheAssemblerWrote) {
  auto file = parse_abc(small_file());
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_EQ(file->instances.size(), 1u);
  ASSERT_EQ(file->classes.size(), 1u);
  ASSERT_EQ(file->scripts.size(), 1u);
  const InstanceInfo& hand = file->instances[0];
  // Trait and class names are indices into the multiname pool, and the multiname's own name and
  // namespace are indices again.
  const Multiname& name = file->pool.multinames[hand.name];
  EXPECT_EQ(name.kind, mn_kind::kQName);
  EXPECT_EQ(file->string(name.name), "Hand");
  EXPECT_EQ(file->pool.namespaces[name.ns].kind, ns_kind::kPackage);
  ASSERT_EQ(hand.traits.size(), 3u);
  EXPECT_EQ(hand.traits[0].kind, TraitKind::Slot);
  EXPECT_EQ(file->pool.ints[hand.traits[0].value.index], -30);
  EXPECT_EQ(hand.traits[1].kind, TraitKind::Getter);
  const MethodInfo& turn = file->methods[hand.traits[2].index];
  ASSERT_EQ(turn.optional.size(), 1u);
  EXPECT_EQ(file->pool.doubles[turn.optional[0].index], 6.5);
  ASSERT_TRUE(turn.body);
  const MethodBody& body = file->bodies[*turn.body];
  ASSERT_EQ(body.exceptions.size(), 1u);
  EXPECT_EQ(body.exceptions[0].from, 0u);
  EXPECT_EQ(body.exceptions[0].to, 3u);
  // target is an offset into the body's code; the byte there must be the handler's pop.
  EXPECT_EQ(body.code[body.exceptions[0].target], static_cast<uint8_t>(Op::Pop));
  EXPECT_EQ(file->scripts[0].traits[0].kind, TraitKind::Class);
  EXPECT_EQ(file->string(file->methods[hand.init].name), "Hand");
}

// Tests the assembler's encoding that the reader relies on: iftrue is four bytes and its offset 1
// skips the one-byte nop, so label a falls at 5.
TEST(AbcReader, BranchOffsetsCountFromTheNextInstructionAndSwitchesFromTheirOwn) {
  asm_::Code c;
  auto a = c.new_label(), b = c.new_label();
  c.jump(Op::IfTrue, a).op(Op::Nop).bind(a).lookup_switch(b, {a, b}).bind(b).op(Op::ReturnVoid);
  auto bytes = c.finish();
  // iftrue +1 skips the nop.
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5), testing::ElementsAre(0x11, 1, 0, 0, 0x02));
  // lookupswitch at 5: default b at 5+1+3+1+6 = 16 is +11; case 0 is a (+0).
  EXPECT_EQ(bytes[5], 0x1B);
  // After the default offset 11 comes the case count, one less than the two cases given, then case
  // a at offset 0 and case b at 11.
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin() + 6, bytes.begin() + 16),
              testing::ElementsAre(11, 0, 0, 1, 0, 0, 0, 11, 0, 0));
}

TEST(AbcReader, RefusesDamagedFiles) {
  std::vector<uint8_t> good = small_file();
  ASSERT_TRUE(parse_abc(good));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // Copies the good file and overwrites bytes from offset at; the replacement must fit inside the
  // file.
  auto with = [&](size_t at, std::vector<uint8_t> replacement) {
    std::vector<uint8_t> b = good;
    std::copy(replacement.begin(), replacement.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  // Each case only has to name its fault somewhere in the message, so the checks hold however the
  // reader words the rest.
  std::vector<Case> cases = {
      {"empty", {}, "ends early"},
      {"wrong version", {16, 0, 47, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "ABC version 47.16 is not supported"},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 3), "ABC data is damaged"},
      {"huge string count", {16, 0, 46, 0, 0, 0, 0, 0xff, 0xff, 0x03}, "strings cannot fit"},
      {"oversized number", {16, 0, 46, 0, 0xff, 0xff, 0xff, 0xff, 0x7f}, "too large for a count"},
      {"trailing bytes", [&] { auto b = good; b.push_back(0); return b; }(), "bytes follow the last method body"},
      // Integers 0, uints 0, doubles 0, then one string "x" and a namespace of kind 0x42.
      {"unknown namespace kind", {16, 0, 46, 0, 0, 0, 0, 2, 1, 'x', 2, 0x42, 1}, "unknown kind 0x42"},
      {"namespace names a string out of range", {16, 0, 46, 0, 0, 0, 0, 2, 1, 'x', 2, 0x16, 5},
       "string index 5 is out of range"},
      {"multiname of unknown kind", {16, 0, 46, 0, 0, 0, 0, 0, 0, 0, 2, 0x33}, "multiname 1 has the unknown kind 0x33"},
      {"type name with no base", {16, 0, 46, 0, 0, 0, 0, 0, 0, 0, 2, 0x1D, 7, 0}, "type name 1 has no valid base"},
      {"header byte flipped", with(2, {45}), "ABC version 45.16"},
  };
  // ASSERT_FALSE stops the test at the first case that is accepted, naming it.
  for (const Case& c : cases) {
    auto result = parse_abc(c.bytes);
    ASSERT_FALSE(result) << c.what;
    EXPECT_THAT(result.error().message, testing::HasSubstr(c.message)) << c.what;
  }
}

TEST(AbcReader, RefusesBodiesThatDoNotFitTheirMethods) {
  asm_::File f;
  asm_::Code c;
  c.op(Op::ReturnVoid);
  uint32_t m = f.method({});
  f.body(m, c);
  // A second body for the same method must be refused rather than replacing the first.
  f.body(m, c);
  f.script(m, {});
  auto twice = parse_abc(f.bytes());
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error().message, testing::HasSubstr("method 0 has two bodies"));

  asm_::File g;
  asm_::Code d;
  auto a = d.new_label(), b = d.new_label();
  d.bind(a).op(Op::Nop).bind(b).op(Op::ReturnVoid);
  uint32_t n = g.method({});
  // The range starts at b (offset 1) and ends at a (offset 0), so it ends before it starts, and
  // the reader reports it as lying outside the body.
  g.body(n, d, {.exceptions = {{b, a, a, 0, 0}}});
  g.script(n, {});
  auto backwards = parse_abc(g.bytes());
  ASSERT_FALSE(backwards);
  EXPECT_THAT(backwards.error().message, testing::HasSubstr("exception handler of method body 0 lies outside"));
}

// Every strict prefix, from empty up to one byte short, must fail cleanly; the whole file passing
// is checked in the test above.
TEST(AbcReader, EveryPrefixOfAFileIsRefusedWithoutCrashing) {
  std::vector<uint8_t> good = small_file();
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(parse_abc(std::span(good).first(n))) << n;
  }
}

TEST(DoAbcTag, SplitsFlagsNameAndCode) {
  // Four flag bytes read as 1, then the name "frame1" and its zero byte, 11 bytes in all, leaving
  // 4 bytes of code out of the 15.
  std::vector<uint8_t> body = {1, 0, 0, 0, 'f', 'r', 'a', 'm', 'e', '1', 0, 16, 0, 46, 0};
  auto tag = parse_do_abc(body, true);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->flags, 1u);
  EXPECT_EQ(tag->name, "frame1");
  EXPECT_EQ(tag->abc.size(), 4u);
  // Without the flag and name header the whole body is the code.
  auto plain = parse_do_abc(body, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->abc.size(), body.size());
  // Two bytes cannot hold the four flag bytes.
  EXPECT_FALSE(parse_do_abc(std::vector<uint8_t>{1, 0}, true));
  // A name with no terminating zero is refused.
  auto unterminated = parse_do_abc(std::vector<uint8_t>{0, 0, 0, 0, 'a', 'b'}, true);
  ASSERT_FALSE(unterminated);
  EXPECT_THAT(unterminated.error().message, testing::HasSubstr("has no end"));
}

}  // namespace
