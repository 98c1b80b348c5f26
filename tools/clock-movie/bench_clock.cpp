/*
 * Builds the benchmark clock SWF. It defines a bezel, a dial, the marks, three hand shapes each
 * wrapped in a one-frame sprite, a cap, a glass highlight and an empty controller sprite, then
 * places them by depth and shows a single frame. The hand sprites are placed with PlaceObject3,
 * which gives them instance names and drop-shadow filters. The controller carries an enterFrame
 * clip action whose AVM1 bytes, built by turn_hands, read the local time and set each named hand's
 * _rotation through _root. Every character id is defined before the placement that uses it.
 */
#include "tools/clock-movie/bench_clock.hpp"

#include <cmath>
#include <numbers>

#include "tools/clock-movie/avm1_assembler.hpp"
#include "tools/clock-movie/swf_writer.hpp"

namespace clock_movie {
namespace {

// The centre of the 550 x 400 stage, converted to twips by px; the radii stay in pixels and are
// converted where they are drawn.
constexpr int32_t kCentreX = px(275), kCentreY = px(200);
constexpr double kBezelRadius = 186, kDialRadius = 168;

// Character ids counting up from 1; each define_* call takes one, and the placements and sprites
// refer to them.
enum : uint16_t {
  kBezel = 1,
  kDial,
  kMarks,
  kHourShape,
  kHourSprite,
  kMinuteShape,
  kMinuteSprite,
  kSecondShape,
  kSecondSprite,
  kCap,
  kGlass,
  kController,
};

Shape disc(double radius, FillStyle fill) {
  Shape s;
  s.fills = {std::move(fill)};
  s.fill1(1).circle(0, 0, px(radius));
  return s;
}

// A bar from `inner` to `outer` along `degrees` clockwise from 12 o'clock, `width` wide.
void add_mark(Shape& s, double degrees, double inner, double outer, double width) {
  const double r = degrees * std::numbers::pi / 180.0;
  // (ux, uy) is the unit direction on a screen whose y grows downward, so 0 degrees gives (0, -1),
  // straight up; (vx, vy) is that direction turned a quarter clockwise, e.g. 90 degrees gives u =
  // (1, 0) and v = (0, 1).
  const double ux = std::sin(r), uy = -std::cos(r), vx = -uy, vy = ux;
  auto at = [&](double along, double side) {
    return std::pair{px(ux * along + vx * side), px(uy * along + vy * side)};
  };
  // The corners run inner-left, outer-left, outer-right, inner-right, tracing the bar's outline in
  // order.
  const std::pair<int32_t, int32_t> points[] = {at(inner, -width / 2), at(outer, -width / 2), at(outer, width / 2),
                                                at(inner, width / 2)};
  s.polygon(points);
}

// A hand pointing to 12 o'clock from the pivot at the origin, tapering to its tip.
Shape hand(double length, double tail, double width, Rgba colour) {
  Shape s;
  s.fills = {FillStyle::solid(colour)};
  // The base sits `tail` below the pivot at full width and narrows to half width at the tip,
  // `length` above it.
  const std::pair<int32_t, int32_t> points[] = {
      {px(-width / 2), px(tail)}, {px(-width / 4), px(-length)}, {px(width / 4), px(-length)}, {px(width / 2), px(tail)}};
  s.fill1(1).polygon(points);
  return s;
}

Sprite holding(uint16_t shape) {
  Sprite sprite(8);
  sprite.place_object2({.depth = 1, .character = shape});
  sprite.show_frame();
  return sprite;
}

// onClipEvent(enterFrame) {
//   now = new Date(); h = now.getHours(); m = now.getMinutes(); s = now.getSeconds();
//   _root.hour_hand._rotation = h % 12 * 30 + m / 2;
//   _root.minute_hand._rotation = m * 6 + s / 10;
//   _root.second_hand._rotation = s * 6;
// }
std::vector<uint8_t> turn_hands() {
  Assembler a;
  // Pushes the argument count 0 and then "Date"; NewObject pops both and leaves the new Date on
  // top for set_variable_to_top to store in now.
  a.push({0, "Date"}).op(Op::NewObject).set_variable_to_top("now");
  auto read = [&](const char* method, const char* into) {
    // CallMethod pops the method name, the object and the argument count 0, and its result is
    // stored in `into`.
    a.push({0}).get_variable("now").push({method}).op(Op::CallMethod).set_variable_to_top(into);
  };
  read("getHours", "h");
  read("getMinutes", "m");
  read("getSeconds", "s");
  // Leaves the hand clip and "_rotation" on the stack, so the value computed next completes
  // SetMember's three operands.
  auto rotation_of = [&](const char* clip) { a.get_variable("_root").push({clip}).op(Op::GetMember).push({"_rotation"}); };
  rotation_of("hour_hand");
  // E.g. at 15:30:20, 15 % 12 * 30 = 90 plus 30 / 2 = 15 gives 105 degrees; the seconds do not
  // move this hand.
  a.get_variable("h").push({12}).op(Op::Modulo).push({30}).op(Op::Multiply);
  a.get_variable("m").push({2}).op(Op::Divide).op(Op::Add2).op(Op::SetMember);
  rotation_of("minute_hand");
  // At 30 minutes 20 seconds, 30 * 6 = 180 plus 20 / 10 = 2 gives 182 degrees.
  a.get_variable("m").push({6}).op(Op::Multiply);
  a.get_variable("s").push({10}).op(Op::Divide).op(Op::Add2).op(Op::SetMember);
  rotation_of("second_hand");
  a.get_variable("s").push({6}).op(Op::Multiply).op(Op::SetMember);
  return a.finish();
}

Filter shadow() {
  return Filter{.kind = Filter::Kind::DropShadow,
                .color = {0, 0, 0, 110},
                .blur_x = 5,
                .blur_y = 5,
                .angle = 45,
                .distance = 4,
                .strength = 1,
                .passes = 2};
}

}  // namespace

std::vector<uint8_t> write_bench_clock_movie() {
  Movie movie({.version = 8, .compressed = true, .stage = {0, px(550), 0, px(400)}, .frame_rate = 24});
  movie.set_background_color({0x2b, 0x30, 0x38});

  // A brushed bezel lit from the top left, and a dial lighter towards its centre.
  const double bezel = px(kBezelRadius * 2);
  movie.define_shape(kBezel, 3,
                     disc(kBezelRadius, FillStyle::linear(Matrix::gradient_box(bezel, bezel, 45, 0, 0),
                                                          {{0, {0xfa, 0xfa, 0xfa, 255}},
                                                           {120, {0xb4, 0xb8, 0xbe, 255}},
                                                           {255, {0x4a, 0x4e, 0x56, 255}}})));
  // The gradient box is 2.2 times the dial radius and moved 20 px up, so the lightest point is
  // above the centre and the gradient's far end lies beyond the dial's edge.
  const double dial = px(kDialRadius * 2.2);
  movie.define_shape(kDial, 3,
                     disc(kDialRadius, FillStyle::radial(Matrix::gradient_box(dial, dial, 0, 0, px(-20)),
                                                         {{0, {0xff, 0xff, 0xf6, 255}},
                                                          {200, {0xe6, 0xe2, 0xd4, 255}},
                                                          {255, {0xb8, 0xb2, 0xa2, 255}}})));
  Shape marks;
  marks.fills = {FillStyle::solid({0x22, 0x22, 0x28, 255})};
  marks.fill1(1);
  // Every fifth of the 60 marks, at 6 degrees apart, is a long hour mark: 9 wide at 0, 15, 30 and
  // 45, and 6 wide otherwise. The rest are short marks 2 wide.
  for (int i = 0; i < 60; ++i) {
    if (i % 5 == 0) add_mark(marks, i * 6.0, 132, 158, i % 15 == 0 ? 9 : 6);
    else add_mark(marks, i * 6.0, 150, 158, 2);
  }
  movie.define_shape(kMarks, 3, marks);

  movie.define_shape(kHourShape, 3, hand(92, 16, 11, {0x1c, 0x1e, 0x24, 255}));
  movie.define_sprite(kHourSprite, holding(kHourShape));
  movie.define_shape(kMinuteShape, 3, hand(140, 18, 8, {0x1c, 0x1e, 0x24, 255}));
  movie.define_sprite(kMinuteSprite, holding(kMinuteShape));
  movie.define_shape(kSecondShape, 3, hand(152, 32, 3, {0xc8, 0x1e, 0x1e, 255}));
  movie.define_sprite(kSecondSprite, holding(kSecondShape));
  movie.define_shape(kCap, 3, disc(7, FillStyle::solid({0xc8, 0x1e, 0x1e, 255})));

  // The glass: a highlight over the upper part of the dial, fading downwards.
  Shape glass;
  glass.fills = {FillStyle::linear(Matrix::gradient_box(px(200), px(200), 90, 0, px(-70)),
                                   {{0, {255, 255, 255, 150}}, {170, {255, 255, 255, 40}}, {255, {255, 255, 255, 0}}})};
  glass.fill1(1).ellipse(0, px(-70), px(140), px(95));
  movie.define_shape(kGlass, 3, glass);

  // The clip that turns the hands; it draws nothing.
  Sprite controller(8);
  controller.show_frame();
  movie.define_sprite(kController, controller);

  // Every visible part is drawn about the origin, so each is placed with this one translation.
  const Matrix centre = Matrix::translation(kCentreX, kCentreY);
  movie.place_object2({.depth = 1, .character = kBezel, .matrix = centre});
  movie.place_object2({.depth = 2, .character = kDial, .matrix = centre});
  movie.place_object2({.depth = 3, .character = kMarks, .matrix = centre});
  // These instance names are what turn_hands looks up under _root; a different name would leave
  // that hand unturned.
  movie.place_object3({.depth = 4, .character = kHourSprite, .matrix = centre, .name = "hour_hand", .filters = {shadow()}});
  movie.place_object3(
      {.depth = 5, .character = kMinuteSprite, .matrix = centre, .name = "minute_hand", .filters = {shadow()}});
  movie.place_object3(
      {.depth = 6, .character = kSecondSprite, .matrix = centre, .name = "second_hand", .filters = {shadow()}});
  movie.place_object2({.depth = 7, .character = kCap, .matrix = centre});
  movie.place_object2({.depth = 8, .character = kGlass, .matrix = centre});
  // The controller has no matrix because it draws nothing. Its enterFrame action sets all three
  // rotations on every frame.
  movie.place_object2({.depth = 9,
                       .character = kController,
                       .name = "clock",
                       .clip_actions = {ClipAction{.events = clip_event::EnterFrame, .actions = turn_hands()}}});
  movie.show_frame();
  return movie.bytes();
}

}  // namespace clock_movie
