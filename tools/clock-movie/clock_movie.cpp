#include "tools/clock-movie/clock_movie.hpp"

#include <cmath>
#include <numbers>

#include "tools/clock-movie/avm1_assembler.hpp"
#include "tools/clock-movie/clock_design.hpp"
#include "tools/clock-movie/swf_writer.hpp"

namespace clock_movie {
namespace {

namespace d = design;

Rgba rgba(d::Colour c, uint8_t a = 255) { return Rgba{c.r, c.g, c.b, a}; }

// Character ids.
enum : uint16_t {
  kBezel = 1,
  kRim,
  kFace,
  kMarks,
  kHourShape,
  kHourSprite,
  kMinuteShape,
  kMinuteSprite,
  kCap,
  kSecondBar,
  kSecondDiscs,
  kSecondDot,
  kSecondSprite,
  kGlassShape,
  kGlassSprite,
  kTicker,
};

// A point at `radius` along the direction `degrees` clockwise from 12 o'clock, offset sideways by
// `side` (positive to the right of the direction), in twips around the origin.
std::pair<int32_t, int32_t> polar(double degrees, double radius, double side) {
  const double r = degrees * std::numbers::pi / 180.0;
  const double ux = std::sin(r), uy = -std::cos(r);  // along
  const double vx = -uy, vy = ux;                    // to the right
  return {px(ux * radius + vx * side), px(uy * radius + vy * side)};
}

// A mark on the dial: a bar from inner to outer radius, `width` wide, clockwise on screen.
void add_mark(Shape& s, double degrees, double inner, double outer, double width) {
  const std::pair<int32_t, int32_t> points[] = {
      polar(degrees, inner, -width / 2),
      polar(degrees, outer, -width / 2),
      polar(degrees, outer, width / 2),
      polar(degrees, inner, width / 2),
  };
  s.polygon(points);
}

Shape disc(int32_t cx, int32_t cy, int32_t radius, FillStyle fill) {
  Shape s;
  s.fills = {std::move(fill)};
  s.fill1(1).circle(cx, cy, radius);
  return s;
}

// A hand pointing up from the pivot: tapered, with a point at the tip.
Shape hand_shape(double length, double tail, double width) {
  Shape s;
  s.fills = {FillStyle::solid(rgba(d::kHands))};
  s.lines = {LineStyle{.width = 20, .color = Rgba{0x60, 0x6c, 0x7a, 200}}};
  const std::pair<int32_t, int32_t> points[] = {
      {px(-width / 2), px(tail)},
      {px(-width * 0.32), px(-length + width)},
      {0, px(-length)},
      {px(width * 0.32), px(-length + width)},
      {px(width / 2), px(tail)},
  };
  // Clockwise on screen, so the fill lies on the right of every edge: fill 1.
  s.fill1(1).line(1).polygon(points);
  return s;
}

Sprite single_shape_sprite(uint8_t version, uint16_t shape) {
  Sprite sprite(version);
  sprite.place_object2({.depth = 1, .character = shape});
  sprite.show_frame();
  return sprite;
}

// The ticker's frame script. It reads the local time, and only when the second has changed turns
// the hands and applies the two parameters to the seconds hand and the glass; the other frames of
// a second change nothing.
std::vector<uint8_t> tick_script() {
  Assembler a;
  auto call_date = [&](const char* method, const char* into) {
    a.push({0}).get_variable("d").push({method}).op(Op::CallMethod);
    a.set_variable_to_top(into);
  };
  a.push({0, "Date"}).op(Op::NewObject).set_variable_to_top("d");
  call_date("getHours", "h");
  call_date("getMinutes", "m");
  call_date("getSeconds", "s");

  // t = h * 3600 + m * 60 + s; nothing to do while it equals the last one shown.
  a.get_variable("h").push({3600}).op(Op::Multiply);
  a.get_variable("m").push({60}).op(Op::Multiply).op(Op::Add2);
  a.get_variable("s").op(Op::Add2);
  a.set_variable_to_top("t");
  const auto done = a.new_label();
  a.get_variable("t").get_variable("last").op(Op::Equals2).if_true(done);
  a.push({"last"}).get_variable("t").op(Op::SetVariable);

  auto member_of_parent = [&](const char* clip, const char* member) {
    a.get_variable("_parent").push({clip}).op(Op::GetMember).push({member});
  };
  member_of_parent(d::kHourHandName, "_rotation");
  a.get_variable("h").push({12}).op(Op::Modulo).push({30}).op(Op::Multiply);
  a.get_variable("m").push({2}).op(Op::Divide).op(Op::Add2);
  a.get_variable("s").push({120}).op(Op::Divide).op(Op::Add2);
  a.op(Op::SetMember);

  member_of_parent(d::kMinuteHandName, "_rotation");
  a.get_variable("m").push({6}).op(Op::Multiply);
  a.get_variable("s").push({10}).op(Op::Divide).op(Op::Add2);
  a.op(Op::SetMember);

  member_of_parent(d::kSecondHandName, "_rotation");
  a.get_variable("s").push({6}).op(Op::Multiply);
  a.op(Op::SetMember);

  // Shown unless the parameter is there with a value other than "true".
  auto visibility = [&](const char* clip, const char* parameter) {
    member_of_parent(clip, "_visible");
    a.get_variable("_root").push({parameter}).op(Op::GetMember).set_variable_to_top("v");
    const auto decided = a.new_label();
    a.get_variable("v").op(Op::TypeOf).push({"undefined"}).op(Op::Equals2);
    a.op(Op::PushDuplicate).if_true(decided).op(Op::Pop);
    a.get_variable("v").push({"true"}).op(Op::Equals2);
    a.bind(decided);
    a.op(Op::SetMember);
  };
  visibility(d::kSecondHandName, "seconds_visible");
  visibility(d::kGlassName, "glass_visible");
  a.bind(done);
  return a.finish();
}

}  // namespace

std::vector<uint8_t> write_clock_movie() {
  const uint8_t version = 7;
  Movie movie({.version = version,
               .compressed = true,
               .stage = {0, px(d::kStageWidth), 0, px(d::kStageHeight)},
               .frame_rate = d::kFrameRate,
               .frame_count = 1});
  movie.set_background_color({0, 0, 0});
  const int32_t cx = px(d::kCentreX), cy = px(d::kCentreY);

  // The bezel: a brushed ring lit from the top left, with a rim turned the other way inside it.
  movie.define_shape(kBezel, 3,
                     disc(cx, cy, px(d::kBezelRadius),
                          FillStyle::linear(Matrix::gradient_box(px(d::kBezelRadius * 2), px(d::kBezelRadius * 2), 45, cx, cy),
                                            {{0, {0xf4, 0xf6, 0xf8, 255}},
                                             {110, {0xa8, 0xae, 0xb6, 255}},
                                             {255, {0x34, 0x38, 0x3e, 255}}})));
  movie.define_shape(kRim, 3,
                     disc(cx, cy, px(d::kRimRadius),
                          FillStyle::linear(Matrix::gradient_box(px(d::kRimRadius * 2), px(d::kRimRadius * 2), 45, cx, cy),
                                            {{0, {0x2a, 0x2e, 0x34, 255}},
                                             {150, {0x8a, 0x90, 0x98, 255}},
                                             {255, {0xe6, 0xea, 0xee, 255}}})));
  // The dial: deep blue, lighter towards a point above the centre.
  movie.define_shape(kFace, 3,
                     disc(cx, cy, px(d::kFaceRadius),
                          FillStyle::radial(Matrix::gradient_box(px(d::kFaceRadius * 2.3), px(d::kFaceRadius * 2.3), 0, cx,
                                                                 cy - px(30)),
                                            {{0, rgba(d::kFaceCentre)}, {255, rgba(d::kFaceEdge)}})));

  Shape marks;
  marks.fills = {FillStyle::solid(rgba(d::kMarks))};
  marks.fill1(1);
  for (int i = 0; i < 60; ++i) {
    const double angle = i * 6.0;
    if (i % 5 == 0) {
      const double width = i == 0 ? 10 : (i % 15 == 0 ? 8 : 6);
      add_mark(marks, angle, d::kHourMarkInner, d::kMarkOuter, width);
    } else {
      add_mark(marks, angle, d::kMinuteMarkInner, d::kMarkOuter, 2);
    }
  }
  // Each mark is drawn about the origin; the shape is placed at the centre.
  movie.define_shape(kMarks, 3, marks);

  movie.define_shape(kHourShape, 3, hand_shape(d::kHourLength, d::kHourTail, d::kHourWidth));
  movie.define_sprite(kHourSprite, single_shape_sprite(version, kHourShape));
  movie.define_shape(kMinuteShape, 3, hand_shape(d::kMinuteLength, d::kMinuteTail, d::kMinuteWidth));
  movie.define_sprite(kMinuteSprite, single_shape_sprite(version, kMinuteShape));
  movie.define_shape(kCap, 3, disc(0, 0, px(d::kCapRadius), FillStyle::solid(rgba(d::kHands))));

  // The seconds hand: a thin bar with a counterweight and a hub, kept as separate shapes so that
  // no outline overlaps another of the same shape.
  Shape bar;
  bar.fills = {FillStyle::solid(rgba(d::kSecondHand))};
  bar.fill1(1).rectangle(px(-d::kSecondWidth / 2.0), px(-d::kSecondLength), px(d::kSecondWidth),
                         px(d::kSecondLength + d::kSecondTail));
  movie.define_shape(kSecondBar, 3, bar);
  Shape discs;
  discs.fills = {FillStyle::solid(rgba(d::kSecondHand))};
  discs.fill1(1).circle(0, px(d::kSecondTail - 8), px(7)).circle(0, 0, px(5.5));
  movie.define_shape(kSecondDiscs, 3, discs);
  movie.define_shape(kSecondDot, 3, disc(0, 0, px(2), FillStyle::solid({0x30, 0x10, 0x0c, 255})));
  Sprite second(version);
  second.place_object2({.depth = 1, .character = kSecondBar});
  second.place_object2({.depth = 2, .character = kSecondDiscs});
  second.place_object2({.depth = 3, .character = kSecondDot});
  second.show_frame();
  movie.define_sprite(kSecondSprite, second);

  // The glass: a soft highlight over the upper half of the dial, fading downwards.
  Shape glass;
  const double glass_rx = d::kFaceRadius * 0.84, glass_ry = d::kFaceRadius * 0.56, glass_y = -d::kFaceRadius * 0.4;
  glass.fills = {FillStyle::linear(Matrix::gradient_box(px(glass_ry * 2), px(glass_ry * 2), 90, 0, px(glass_y)),
                                   {{0, {255, 255, 255, 118}}, {150, {255, 255, 255, 34}}, {255, {255, 255, 255, 0}}})};
  glass.fill1(1).ellipse(0, px(glass_y), px(glass_rx), px(glass_ry));
  movie.define_shape(kGlassShape, 3, glass);
  movie.define_sprite(kGlassSprite, single_shape_sprite(version, kGlassShape));

  // The ticker: two frames, each running the script, so that it runs on every frame of the movie.
  Sprite ticker(version);
  const std::vector<uint8_t> script = tick_script();
  ticker.do_action(script);
  ticker.show_frame();
  ticker.do_action(script);
  ticker.show_frame();
  movie.define_sprite(kTicker, ticker);

  const Matrix at_centre = Matrix::translation(cx, cy);
  movie.place_object2({.depth = 1, .character = kBezel});
  movie.place_object2({.depth = 2, .character = kRim});
  movie.place_object2({.depth = 3, .character = kFace});
  movie.place_object2({.depth = 4, .character = kMarks, .matrix = at_centre});
  movie.place_object2({.depth = 5, .character = kHourSprite, .matrix = at_centre, .name = d::kHourHandName});
  movie.place_object2({.depth = 6, .character = kMinuteSprite, .matrix = at_centre, .name = d::kMinuteHandName});
  movie.place_object2({.depth = 7, .character = kCap, .matrix = at_centre});
  movie.place_object2({.depth = 8, .character = kSecondSprite, .matrix = at_centre, .name = d::kSecondHandName});
  movie.place_object2({.depth = 9, .character = kGlassSprite, .matrix = at_centre, .name = d::kGlassName});
  movie.place_object2({.depth = 10, .character = kTicker, .name = "ticker"});
  movie.show_frame();
  return movie.bytes();
}

}  // namespace clock_movie
