// The movie-clip methods as the interpreter hands them to a clip: the drawing API's arguments,
// and clips that scripts make and remove.
#include <cmath>

#include <gtest/gtest.h>

#include "platform/swf/avm1/tests/fake_clip.hpp"
#include "platform/swf/avm1/vm.hpp"
#include "tools/clock-movie/avm1_assembler.hpp"

namespace {

using namespace avm1_test;
using clock_movie::Assembler;
using clock_movie::Op;
using clock_movie::PushValue;

// object.method(args...), the result dropped.
void run(Assembler& a, const char* object, const char* method, std::vector<PushValue> args = {}) {
  for (auto it = args.rbegin(); it != args.rend(); ++it) a.push({*it});
  a.push({static_cast<int32_t>(args.size())}).get_variable(object).push({method}).op(Op::CallMethod).op(Op::Pop);
}

class ClipApiVmTest : public ::testing::Test {
 protected:
  void run_code(Assembler& a) {
    code = a.finish();
    auto r = vm.run(code, root, root);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  std::string var(std::string_view path) { return vm.to_string(vm.get_variable(root, root, path)); }

  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
  FakeClip root;
  Vm vm{7, clock};
  std::vector<std::uint8_t> code;
};

// A gradient over the square 100..300 in each of the matrix forms scripts write, as the geometry
// matrix the clip is given (over the 1638.4-pixel gradient box).
TEST_F(ClipApiVmTest, GradientMatricesInEveryFormMapTheSameBox) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, PushValue>> matrix;
  };
  const Case cases[] = {
      {"box", {{"matrixType", "box"}, {"x", 100}, {"y", 100}, {"w", 200}, {"h", 200}, {"r", 0}}},
      {"geometry", {{"a", 200 / 1638.4}, {"b", 0}, {"c", 0}, {"d", 200 / 1638.4}, {"tx", 200}, {"ty", 200}}},
      {"3x3", {{"a", 200}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 200}, {"f", 0}, {"g", 200}, {"h", 200}, {"i", 1}}},
  };
  for (const Case& c : cases) {
    root.drawn.clear();
    Assembler a;
    a.push({"m"});
    for (const auto& [key, value] : c.matrix) a.push({key, value});
    a.push({static_cast<int32_t>(c.matrix.size())}).op(Op::InitObject).op(Op::SetVariable);
    a.get_variable("m");
    a.push({255, 0, 2}).op(Op::InitArray);            // ratios [0, 255]
    a.push({50, 100, 2}).op(Op::InitArray);           // alphas [100, 50]
    a.push({0x0000FF, 0xFF0000, 2}).op(Op::InitArray);  // colours [red, blue]
    a.push({"radial", 5}).get_variable("_root").push({"beginGradientFill"}).op(Op::CallMethod).op(Op::Pop);
    run_code(a);
    ASSERT_EQ(root.drawn.size(), 1u) << c.name;
    const DrawCommand& d = root.drawn[0];
    EXPECT_EQ(d.kind, DrawCommand::Kind::BeginGradientFill) << c.name;
    EXPECT_TRUE(d.radial);
    ASSERT_EQ(d.stops.size(), 2u);
    EXPECT_EQ(d.stops[0].rgb, 0xFF0000u);
    EXPECT_EQ(d.stops[1].alpha, 50);
    EXPECT_EQ(d.stops[1].ratio, 255);
    EXPECT_NEAR(d.gradient.a, 200 / 1638.4, 1e-9) << c.name;
    EXPECT_NEAR(d.gradient.d, 200 / 1638.4, 1e-9) << c.name;
    EXPECT_NEAR(d.gradient.b, 0, 1e-9) << c.name;
    EXPECT_NEAR(d.gradient.tx, 200, 1e-9) << c.name;
    EXPECT_NEAR(d.gradient.ty, 200, 1e-9) << c.name;
  }
}

TEST_F(ClipApiVmTest, DrawingCallsWithoutTheirArgumentsDrawNothing) {
  Assembler a;
  run(a, "_root", "lineTo", {10});
  run(a, "_root", "curveTo", {1, 2, 3});
  run(a, "_root", "moveTo", {"x", 3});
  run(a, "_root", "beginGradientFill", {"conic"});
  run(a, "_root", "lineStyle");
  run(a, "_root", "lineStyle", {400, 0x123456, 150, false, "normal", "square", "miter", 0});
  run(a, "_root", "beginFill");
  run_code(a);
  ASSERT_EQ(root.drawn.size(), 4u);
  EXPECT_EQ(root.drawn[0].kind, DrawCommand::Kind::EndFill);  // an unknown gradient type fills nothing
  EXPECT_EQ(root.drawn[1].kind, DrawCommand::Kind::NoLine);
  const DrawCommand& line = root.drawn[2];
  EXPECT_EQ(line.kind, DrawCommand::Kind::LineStyle);
  EXPECT_EQ(line.thickness, 255);
  EXPECT_EQ(line.rgb, 0x123456u);
  EXPECT_EQ(line.alpha, 100);
  EXPECT_EQ(line.caps, DrawCommand::Cap::Square);
  EXPECT_EQ(line.joints, DrawCommand::Join::Miter);
  EXPECT_EQ(line.miter_limit, 1);
  EXPECT_EQ(root.drawn[3].kind, DrawCommand::Kind::EndFill);
}

// A clip value is its path: once the clip is gone, it reads as undefined, and a new clip made
// under the same name answers for it.
TEST_F(ClipApiVmTest, ARemovedClipReadsAsUndefinedUntilAnotherTakesItsName) {
  Assembler a;
  a.push({"c", 5, "c", 2}).get_variable("_root").push({"createEmptyMovieClip"}).op(Op::CallMethod).op(Op::SetVariable);
  a.push({"c.mark", 1}).op(Op::SetVariable);
  a.push({"before"}).get_variable("c.mark").op(Op::SetVariable);
  run(a, "c", "removeMovieClip");
  a.push({"gone"}).get_variable("c.mark").op(Op::TypeOf).op(Op::SetVariable);
  a.push({6, "c", 2}).get_variable("_root").push({"createEmptyMovieClip"}).op(Op::CallMethod).op(Op::Pop);
  a.push({"again", 0}).get_variable("c").push({"getDepth"}).op(Op::CallMethod).op(Op::SetVariable);
  run_code(a);
  EXPECT_EQ(var("before"), "1");
  EXPECT_EQ(var("gone"), "undefined");
  EXPECT_EQ(var("again"), "6");
}

// A button is an object with the display properties and the button's methods, not a movie clip's;
// its prototype outlives a script that takes the global Button away.
TEST_F(ClipApiVmTest, ButtonsAreObjectsWithDisplayProperties) {
  FakeClip& button = root.add("b", 3);
  button.button = true;
  Assembler first;
  first.push({"_global"}).op(Op::GetVariable).push({"Button"}).op(Op::Delete).op(Op::Pop);
  run_code(first);
  vm.collect();
  Assembler a;
  a.push({"t"}).get_variable("b").op(Op::TypeOf).op(Op::SetVariable);
  a.get_variable("b").push({"_alpha", 40}).op(Op::SetMember);
  a.push({"depth", 0}).get_variable("b").push({"getDepth"}).op(Op::CallMethod).op(Op::SetVariable);
  a.push({"goto"}).get_variable("b").push({"gotoAndStop"}).op(Op::GetMember).op(Op::TypeOf).op(Op::SetVariable);
  a.push({"clip"}).get_variable("_root").op(Op::TypeOf).op(Op::SetVariable);
  run_code(a);
  EXPECT_EQ(var("t"), "object");
  EXPECT_EQ(button.get_property(Property::Alpha), Value::number(40));
  EXPECT_EQ(var("depth"), "3");
  EXPECT_EQ(var("goto"), "undefined");
  EXPECT_EQ(var("clip"), "movieclip");
}

}  // namespace
