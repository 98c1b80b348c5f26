// Init actions and classes registered for library symbols, played through the whole player.
#include <gtest/gtest.h>

#include "support.hpp"
#include "tools/clock-movie/avm1_assembler.hpp"

namespace {

using namespace swf_test;
using cm::Assembler;
using cm::Op;

constexpr uint16_t kSymbol = 2;

// order = order + letter, on the root
void append_order(Assembler& a, const char* letter) {
  a.push({"_root"}).op(Op::GetVariable).push({"order", "_root"}).op(Op::GetVariable).push({"order"}).op(Op::GetMember);
  a.push({letter}).op(Op::Add2).op(Op::SetMember);
}

// Init actions for the symbol: order = "I", then a class Sym whose constructor appends "C" and whose
// prototype has kind = "sym", registered for the linkage name "Sym".
std::vector<uint8_t> class_init() {
  Assembler a;
  a.push({"_root"}).op(Op::GetVariable).push({"order", "I"}).op(Op::SetMember);
  a.push({"_global"}).op(Op::GetVariable).push({"Sym"});
  auto body = a.define_function("", {});
  append_order(a, "C");
  a.end_function(body);
  a.op(Op::SetMember);
  a.push({"_global"}).op(Op::GetVariable).push({"Sym"}).op(Op::GetMember).push({"prototype"}).op(Op::GetMember);
  a.push({"kind", "sym"}).op(Op::SetMember);
  a.push({"Sym"}).op(Op::GetVariable).push({"Sym", 2, "Object"}).op(Op::GetVariable).push({"registerClass"});
  a.op(Op::CallMethod).op(Op::Pop);
  return a.finish();
}

// A sprite whose first frame appends "S" and stops.
cm::Sprite symbol_sprite() {
  cm::Sprite sprite(7);
  Assembler a;
  append_order(a, "S");
  a.op(Op::Stop);
  sprite.do_action(a.finish());
  sprite.show_frame();
  return sprite;
}

TEST(ClassTest, InitActionsRunOnceBeforeTheClassClipsAndFrameScriptsOfTheirFrame) {
  cm::Movie movie(header());
  movie.define_sprite(kSymbol, symbol_sprite());
  export_symbol(movie, kSymbol, "Sym");
  movie.do_init_action(kSymbol, class_init());
  movie.place_object2({.depth = 1, .character = kSymbol, .name = "mc"});
  Assembler a;
  append_order(a, "F");
  a.push({"kind"}).get_variable("mc").push({"kind"}).op(Op::GetMember).op(Op::SetVariable);
  a.push({"is"}).get_variable("mc").get_variable("Sym").op(Op::InstanceOf).op(Op::SetVariable);
  movie.do_action(a.finish());
  movie.show_frame();
  movie.show_frame();  // the main timeline loops back over the init actions

  auto p = play(movie.bytes());
  EXPECT_EQ(p->variable("order"), "ICSF");
  EXPECT_EQ(p->variable("kind"), "sym");
  EXPECT_EQ(p->variable("is"), "true");
  p.step(20);
  p.step(20);
  EXPECT_EQ(p->variable("order"), "ICSFF");  // init actions once; the clip stays constructed
  EXPECT_EQ(p->last_script_error(), std::nullopt);
}

TEST(ClassTest, AGotoFromAScriptFindsTheClassesOfTheFramesItReaches) {
  cm::Movie movie(header());
  movie.define_sprite(kSymbol, symbol_sprite());
  export_symbol(movie, kSymbol, "Sym");
  Assembler first;
  first.goto_frame(2);
  append_order(first, "G");
  first.push({"kind"}).get_variable("mc").push({"kind"}).op(Op::GetMember).op(Op::SetVariable);
  movie.do_action(first.finish());
  movie.show_frame();
  movie.show_frame();
  movie.do_init_action(kSymbol, class_init());
  movie.place_object2({.depth = 1, .character = kSymbol, .name = "mc"});
  Assembler third;
  third.op(Op::Stop);
  movie.do_action(third.finish());
  movie.show_frame();

  auto p = play(movie.bytes());
  EXPECT_EQ(p->variable("kind"), "sym");
  EXPECT_EQ(p->variable("order"), "ICGS");
  EXPECT_EQ(p->last_script_error(), std::nullopt);
}

}  // namespace
