// Text fields as scripts reach them, their HTML, and device-font text drawn with system fonts.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include "platform/swf/html_text.hpp"
#include "support.hpp"
#include "tools/clock-movie/avm1_assembler.hpp"

namespace {

using namespace swf_test;
using cm::Assembler;
using cm::Op;
namespace detail = platform::swf::detail;

// A device font: a name and no glyphs.
cm::Font device_font(std::string name) {
  // No glyphs, so a field using it is drawn with a system font looked up by this name.
  cm::Font font;
  font.name = std::move(name);
  return font;
}

// A field of `width` x `height` pixels at (x, y) named `name`, in device font `font`.
struct FieldSpec {
  std::string name = "field";
  std::string font = "_sans";
  int32_t x = 20, y = 20, width = 300, height = 60;
  uint16_t size_px = 40;
  std::string text{};
  uint8_t align = 0;
  bool word_wrap = false, multiline = false, html = false;
  std::string variable{};
};

void add_field(cm::Movie& movie, uint16_t id, uint16_t depth, const FieldSpec& f) {
  // Each field gets its own font definition at id + 1000, away from the field ids the tests use.
  movie.define_font(static_cast<uint16_t>(id + 1000), 2, device_font(f.font));
  // Pixel sizes become twips: for example, a 300 x 60 field has bounds 0..6000 by 0..1200.
  cm::EditText e{.bounds = {0, f.width * 20, 0, f.height * 20},
                 .variable = f.variable,
                 .initial_text = f.text,
                 .font = static_cast<uint16_t>(id + 1000),
                 .font_height = static_cast<uint16_t>(f.size_px * 20),
                 .color = cm::Rgba{0, 0, 0, 255},
                 .layout = cm::EditTextLayout{.align = f.align}};
  // Outlines off makes the field device text, drawn through the system font.
  e.use_outlines = false;
  e.word_wrap = f.word_wrap;
  e.multiline = f.multiline;
  e.html = f.html;
  movie.define_edit_text(id, e);
  // The field's origin is at (x, y) pixels; its bounds start at that origin.
  movie.place_object2({.depth = depth, .character = id, .matrix = cm::Matrix::translation(f.x * 20, f.y * 20), .name = f.name});
}

cm::Movie white_movie(uint8_t version = 8) {
  cm::Movie movie(header(550, 400, 50, version));
  movie.set_background_color({255, 255, 255});
  return movie;
}

// The box around the dark pixels inside an area, and how many there are.
struct Ink {
  int count = 0;
  // Start values any real pixel replaces; with no ink the box stays inverted and `count` is 0.
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
};

Ink ink(const Played& p, int x0, int y0, int x1, int y1, uint32_t threshold = 128) {
  Ink out;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      uint32_t c = p.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      // Averages the top three bytes (red, green, blue) of the 0xRRGGBBAA pixel, ignoring alpha:
      // black text gives 0, the white background 255.
      int luma = ((c >> 24) + (c >> 16 & 0xff) + (c >> 8 & 0xff)) / 3;
      if (luma >= static_cast<int>(threshold)) continue;
      ++out.count;
      out.x0 = std::min(out.x0, x), out.y0 = std::min(out.y0, y);
      // `x1` and `y1` are exclusive, one past the last dark pixel.
      out.x1 = std::max(out.x1, x + 1), out.y1 = std::max(out.y1, y + 1);
    }
  }
  return out;
}

// Script pieces: obj.member = value with obj reached by a variable path; out = expression.
void set_member(Assembler& a, std::string_view object, std::string_view member, cm::PushValue value) {
  // SetMember pops the value, the member name and then the object, which GetVariable has resolved
  // from the path.
  a.push({object}).op(Op::GetVariable).push({member, value}).op(Op::SetMember);
}
void get_member_into(Assembler& a, std::string_view out, std::string_view object, std::string_view member) {
  // `out` is pushed first so that it lies under the member's value when SetVariable pops the value
  // and then the name.
  a.push({out}).push({object}).op(Op::GetVariable).push({member}).op(Op::GetMember).op(Op::SetVariable);
}
// object.method(args...) with the arguments given as variable names (or values), result dropped.
void call(Assembler& a, std::string_view object, std::string_view method, std::vector<cm::PushValue> args,
          bool args_are_variables = false) {
  // Pushed last to first, so the first argument lies on top, just under the count.
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    a.push({*it});
    if (args_are_variables) a.op(Op::GetVariable);
  }
  // CallMethod pops the method name, the object and the count, then the arguments; Pop discards
  // the result.
  a.push({static_cast<int32_t>(args.size())}).push({object}).op(Op::GetVariable).push({method}).op(Op::CallMethod).op(Op::Pop);
}

TEST(TextFieldTest, TextSetByInstanceNameIsShownAndReadBack) {
  struct Case {
    const char* name;
    void (*set)(Assembler&);
  };
  const Case cases[] = {
      {"by name", [](Assembler& a) { set_member(a, "time_txt", "text", "10:08"); }},
      {"by dotted variable path", [](Assembler& a) { a.push({"time_txt.text", "10:08"}).op(Op::SetVariable); }},
      {"through _root", [](Assembler& a) { set_member(a, "_root.time_txt", "text", "10:08"); }},
      {"through this", [](Assembler& a) {
         // In a frame script `this` is the main timeline, so its `time_txt` member is the field.
         a.push({"this"}).op(Op::GetVariable).push({"time_txt"}).op(Op::GetMember).push({"text", "10:08"}).op(Op::SetMember);
       }},
      {"through a slash path", [](Assembler& a) { a.push({"/time_txt:text", "10:08"}).op(Op::SetVariable); }},
  };
  for (const Case& c : cases) {
    cm::Movie movie = white_movie();
    add_field(movie, 1, 1, FieldSpec{.name = "time_txt"});
    Assembler a;
    c.set(a);
    get_member_into(a, "out", "time_txt", "text");
    // TypeOf on the field's value, checked against "object".
    a.push({"type"}).get_variable("time_txt").op(Op::TypeOf).op(Op::SetVariable);
    movie.do_action(a.finish());
    movie.show_frame();
    auto p = play(movie.bytes());
    EXPECT_EQ(p->variable("out"), "10:08") << c.name;
    EXPECT_EQ(p->variable("type"), "object") << c.name;  // a text field is no movie clip
    // The field's whole box, 300 x 60 pixels from (20, 20).
    Ink drawn = ink(p, 20, 20, 320, 80);
    EXPECT_GT(drawn.count, 200) << c.name;
    // Inside the field's 2-pixel gutter.
    EXPECT_GE(drawn.x0, 22) << c.name;
    EXPECT_GE(drawn.y0, 22) << c.name;
    EXPECT_EQ(p->last_script_error(), std::nullopt) << c.name;
  }
}

TEST(TextFieldTest, TheSameTextSetAgainDrawsNothingNew) {
  cm::Movie movie = white_movie();
  add_field(movie, 1, 1, FieldSpec{.name = "time_txt"});
  // Both frames set the same text, colour, format and bound variable.
  for (int frame = 0; frame < 2; ++frame) {
    Assembler a;
    set_member(a, "time_txt", "text", "10:08");
    set_member(a, "time_txt", "textColor", 0);
    a.push({"fmt", 0, "TextFormat"}).op(Op::NewObject).op(Op::SetVariable);
    set_member(a, "fmt", "color", 0);
    call(a, "time_txt", "setTextFormat", {"fmt"}, true);  // a format the text already has
    a.push({"bound", "10:08"}).op(Op::SetVariable);
    movie.do_action(a.finish());
    movie.show_frame();
  }
  auto p = play(movie.bytes());
  auto guard = p.lock();
  // Three steps play frame 2, wrap to frame 1 and play frame 2 again; each reruns a script that
  // changes nothing visible.
  for (int frame = 0; frame < 3; ++frame) {
    guard->advance(20);
    EXPECT_FALSE(guard->needs_render()) << frame;
  }
}

TEST(TextFieldTest, FieldsBoundToVariablesShowThemAndWriteThem) {
  cm::Movie movie = white_movie();
  // Two fields with their own bound variables: `shown` at y 20, `other` at y 100.
  add_field(movie, 1, 1, FieldSpec{.name = "shown", .variable = "hours"});
  add_field(movie, 2, 2, FieldSpec{.name = "other", .y = 100, .variable = "minutes"});
  Assembler a;
  a.push({"hours", "10"}).op(Op::SetVariable);  // the variable drives the field
  set_member(a, "other", "text", "08");            // the field drives the variable
  get_member_into(a, "hours_text", "shown", "text");
  movie.do_action(a.finish());
  movie.show_frame();
  auto p = play(movie.bytes());
  EXPECT_EQ(p->variable("hours_text"), "10");
  EXPECT_EQ(p->variable("minutes"), "08");
  EXPECT_GT(ink(p, 20, 20, 320, 80).count, 100);
  EXPECT_GT(ink(p, 20, 100, 320, 160).count, 100);
}

// Draws `text` in a field of each font and returns the movie's picture.
Played fonts_movie(const std::vector<std::string>& fonts, const std::string& text) {
  cm::Movie movie = white_movie();
  for (size_t i = 0; i < fonts.size(); ++i) {
    // Field i is placed at y = 20 + 70i pixels: rows 20, 90, 160 and so on.
    add_field(movie, static_cast<uint16_t>(1 + i), static_cast<uint16_t>(1 + i),
              FieldSpec{.name = "f" + std::to_string(i), .font = fonts[i], .y = static_cast<int32_t>(20 + 70 * i), .text = text});
  }
  movie.show_frame();
  return play(movie.bytes());
}

// Compares two full-width bands of `height` rows starting at `ya` and `yb`.
bool same_pixels(const Played& p, int ya, int yb, int height) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 550; ++x) {
      if (p.at(static_cast<uint32_t>(x), static_cast<uint32_t>(ya + y)) != p.at(static_cast<uint32_t>(x), static_cast<uint32_t>(yb + y))) return false;
    }
  }
  return true;
}

TEST(TextFieldTest, DeviceTextIsDrawnWithTheSystemFontItNames) {
  auto p = fonts_movie({"_sans", "_serif", "NoSuchFontAnywhere", "_typewriter", "_typewriter"}, "Hxgp");
  p.save("device_fonts");
  // Placed as players place it: the cap height of a 40-pixel sans-serif face stands on a baseline
  // one ascent below the 2-pixel gutter, the first glyph a side bearing in from it.
  Ink sans = ink(p, 20, 20, 320, 80);
  // 20 for the field, 2 for the gutter, then the "H"'s side bearing.
  EXPECT_NEAR(sans.x0, 26, 2);
  EXPECT_NEAR(sans.y0, 30, 3);  // the top of "H"
  EXPECT_NEAR(sans.y1, 68, 3);  // the descender of "g" and "p"
  // Rows 20 and 90 hold the first two fields, so this compares "_sans" with "_serif".
  EXPECT_FALSE(same_pixels(p, 20, 90, 60));  // serif is another face
  // Row 160 is the unknown name, compared with the "_sans" field at row 20.
  EXPECT_TRUE(same_pixels(p, 20, 160, 60));  // a face that is not installed falls back to sans-serif
  // Monospace: every character takes the same advance.
  auto mono = fonts_movie({"_typewriter", "_typewriter"}, "iiii");
  auto wide = fonts_movie({"_typewriter", "_sans"}, "MMMM");
  Ink narrow_mono = ink(mono, 20, 20, 320, 80), wide_mono = ink(wide, 20, 20, 320, 80);
  // Monospaced "iiii" and "MMMM" end at nearly the same x.
  EXPECT_NEAR(narrow_mono.x1, wide_mono.x1, 24);
  Ink narrow_sans = ink(fonts_movie({"_sans"}, "iiii"), 20, 20, 320, 80);
  Ink wide_sans = ink(wide, 20, 90, 320, 150);
  // The second field of `wide` is "MMMM" in "_sans" at row 90; a proportional face makes it over
  // 60 pixels wider than "iiii".
  EXPECT_GT(wide_sans.x1 - narrow_sans.x1, 60);
}

// "Hxg" in a device-font field of 300 x 60 pixels (20-pixel text, aligned as asked, with or
// without its border) under `field`, inside a clip placed under `parent`.
Played placed_field(const cm::Matrix& field, const cm::Matrix& parent, uint8_t align = 0, bool border = false) {
  cm::Movie movie = white_movie();
  movie.define_font(1000, 2, device_font("_sans"));
  // 6000 x 1200 twips is 300 x 60 pixels; 400 twips is 20-pixel text.
  cm::EditText e{.bounds = {0, 6000, 0, 1200}, .variable = "", .initial_text = "Hxg", .font = 1000,
                 .font_height = 400, .color = cm::Rgba{0, 0, 0, 255}, .layout = cm::EditTextLayout{.align = align}};
  e.use_outlines = false;
  e.border = border;
  movie.define_edit_text(1, e);
  cm::Sprite clip(8);
  clip.place_object2({.depth = 1, .character = 1, .matrix = field});
  clip.show_frame();
  movie.define_sprite(2, clip);
  // The clip carries the parent matrix, and the field inside it carries its own, so the two
  // compose.
  movie.place_object2({.depth = 1, .character = 2, .matrix = parent});
  movie.show_frame();
  return play(movie.bytes());
}

TEST(TextFieldTest, DeviceTextKeepsItsShapeUnderAnUnevenScale) {
  // The box follows the whole matrix; the text is drawn as under the uniform scale of the
  // vertical one, from the gutter's left edge (2 pixels at the horizontal scale) on, and aligned
  // in the box's width at that uniform scale.
  struct Case {
    const char* name;
    double sx, sy;
    bool on_parent;
    uint8_t align;
  };
  const Case cases[] = {
      {"wider than tall", 2.64, 0.82, false, 0},
      {"taller than wide", 0.5, 2, false, 0},
      {"scaled by its clip", 2.64, 0.82, true, 0},
      {"right-aligned", 2, 1, false, 1},
      {"centred", 1.5, 0.6, false, 2},
  };
  for (const Case& c : cases) {
    auto placed = [&](double sx, double sy) {
      cm::Matrix scale = cm::Matrix::scaling(sx, sy, 400, 400);
      return c.on_parent ? placed_field(cm::Matrix{}, scale, c.align) : placed_field(scale, cm::Matrix{}, c.align);
    };
    // The same field is drawn under (sx, sy) and under the uniform (sy, sy) that sets the text's
    // size.
    Played uneven = placed(c.sx, c.sy), uniform = placed(c.sy, c.sy);
    uneven.save(fmt::format("uneven_scale_{}", c.name));
    Ink got = ink(uneven, 0, 0, 550, 400), want = ink(uniform, 0, 0, 550, 400);
    ASSERT_GT(want.count, 50) << c.name;
    // Only the gutter follows the horizontal scale: "wider than tall" gives 2 * (2.64 - 0.82) =
    // 3.64 pixels more on the left.
    EXPECT_NEAR(got.x0 - want.x0, 2 * (c.sx - c.sy), 1.01) << c.name;
    EXPECT_NEAR(got.x1 - got.x0, want.x1 - want.x0, 1) << c.name;
    EXPECT_NEAR(got.y0, want.y0, 1) << c.name;
    EXPECT_NEAR(got.y1, want.y1, 1) << c.name;
    EXPECT_NEAR(got.count, want.count, want.count / 10) << c.name;
  }
}

TEST(TextFieldTest, TurnedSkewedOrMirroredDeviceTextIsLeftOut) {
  // Players leave such a field out whole, its border too; a matrix upright on screen draws it,
  // however it is made up.
  struct Case {
    const char* name;
    cm::Matrix field, parent;
    bool drawn;
  };
  cm::Matrix skew = cm::Matrix::translation(400, 400);
  // A skew term of 0.5 gives a sheared matrix; `rounding` gives one that is only 0.001 off
  // upright.
  skew.rotate_skew1 = 0.5;
  cm::Matrix rounding = cm::Matrix::translation(400, 400);
  rounding.rotate_skew1 = 0.001;
  const Case cases[] = {
      {"turned", cm::Matrix::rotation(30, 1, 2000, 400), {}, false},
      {"skewed", skew, {}, false},
      {"mirrored", cm::Matrix::scaling(-1, 1, 8000, 400), {}, false},
      {"upside down", cm::Matrix::scaling(1, -1, 400, 2000), {}, false},
      {"in a turned clip", {}, cm::Matrix::rotation(90, 1, 4000, 400), false},
      {"mirrored in a mirrored clip", cm::Matrix::scaling(-1, 1), cm::Matrix::scaling(-1, 1, 8000, 400), true},
      {"upright but for rounding", rounding, {}, true},
  };
  for (const Case& c : cases) {
    Played p = placed_field(c.field, c.parent, 0, true);
    p.save(fmt::format("device_text_{}", c.name));
    // Each field has a border, so a field that is drawn always shows ink.
    EXPECT_EQ(ink(p, 0, 0, 550, 400).count > 0, c.drawn) << c.name;
  }
}

// Whether fontconfig's best match for `family` is that family and has `code_point`.
bool installed_with(const char* family, uint32_t code_point) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  // Fills in configuration and default properties so that the match is the one fontconfig would
  // pick for this name.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  // No match means the family is reported as absent.
  if (match == nullptr) return false;
  FcChar8* name = nullptr;
  FcCharSet* chars = nullptr;
  // The best match must be the very family asked for, not a substitute, and must cover the code
  // point.
  bool has = FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch &&
             std::string_view(reinterpret_cast<const char*>(name)) == family &&
             FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch && FcCharSetHasChar(chars, code_point);
  // `name` and `chars` belong to `match`, so they are read before it is destroyed.
  FcPatternDestroy(match);
  return has;
}

TEST(TextFieldTest, CharactersTheFaceLacksComeFromAnotherFaceOrAreLeftOut) {
  // U+2602 (an umbrella) is in DejaVu Sans and not in Liberation Sans; U+0378 and U+10FFFD are in
  // no installed face.
  ASSERT_TRUE(installed_with("DejaVu Sans", 0x2602));
  ASSERT_FALSE(installed_with("Liberation Sans", 0x2602));
  ASSERT_TRUE(installed_with("Liberation Sans", 'A'));
  // Row 20 uses the face without the umbrella, row 90 the face that has it.
  auto p = fonts_movie({"Liberation Sans", "DejaVu Sans"}, "\u2602");
  p.save("device_text_fallback");
  Ink fallback = ink(p, 20, 20, 320, 80), own = ink(p, 20, 90, 320, 150);
  EXPECT_GT(own.count, 200);
  // Within 5%: the fallback draws the same glyph as the face that owns it.
  EXPECT_NEAR(fallback.count, own.count, own.count / 20);
  EXPECT_NEAR(fallback.x1 - fallback.x0, own.x1 - own.x0, 1);
  EXPECT_NEAR(fallback.y1 - fallback.y0, own.y1 - own.y0, 1);

  // Drawn as nothing, taking no room: not the face's missing-glyph box.
  cm::Movie movie = white_movie();
  add_field(movie, 1, 1, FieldSpec{.name = "lacking", .font = "Liberation Sans", .text = "A\u0378\U0010FFFDB"});
  add_field(movie, 2, 2, FieldSpec{.name = "plain", .font = "Liberation Sans", .y = 90, .text = "AB"});
  movie.show_frame();
  auto none = play(movie.bytes());
  none.save("device_text_nowhere");
  EXPECT_GT(ink(none, 20, 20, 320, 80).count, 200);
  // Characters that are nowhere add no ink and no advance, so "A", the two missing code points and
  // "B" draw exactly as "AB".
  EXPECT_TRUE(same_pixels(none, 20, 90, 60));
}

TEST(TextFieldTest, WrapsWordsAndAlignsLines) {
  // Left, right, centre without wrap; then wrapped and not.
  cm::Movie movie = white_movie();
  // Three 300-pixel fields at x 20 (right edge at 320), one above the other, each aligned a
  // different way.
  add_field(movie, 1, 1, FieldSpec{.name = "left", .y = 10, .size_px = 20, .text = "abc"});
  add_field(movie, 2, 2, FieldSpec{.name = "right", .y = 80, .size_px = 20, .text = "abc", .align = 1});
  add_field(movie, 3, 3, FieldSpec{.name = "centre", .y = 150, .size_px = 20, .text = "abc", .align = 2});
  // A 120-pixel-wide box at x 350 with room for many lines; the field below it holds the same text
  // on one line.
  add_field(movie, 4, 4, FieldSpec{.name = "wrapped", .x = 350, .y = 10, .width = 120, .height = 300, .size_px = 20,
                                   .text = "one two three four five six", .word_wrap = true, .multiline = true});
  add_field(movie, 5, 5, FieldSpec{.name = "single", .x = 350, .y = 320, .width = 120, .height = 60, .size_px = 20,
                                   .text = "one two three four five six"});
  Assembler a;
  get_member_into(a, "wrapped_height", "wrapped", "textHeight");
  get_member_into(a, "single_height", "single", "textHeight");
  movie.do_action(a.finish());
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("wrap_align");
  Ink left = ink(p, 20, 10, 320, 70), right = ink(p, 20, 80, 320, 140), centre = ink(p, 20, 150, 320, 210);
  // 20 for the field plus the 2-pixel gutter, then a little bearing.
  EXPECT_NEAR(left.x0, 23, 2);
  // The right edge 320 minus the 2-pixel gutter.
  EXPECT_NEAR(right.x1, 318, 2);
  // The centre of the field spanning x 20..320.
  EXPECT_NEAR((centre.x0 + centre.x1) / 2.0, 170, 2);
  // The same text has the same width, however it is aligned.
  EXPECT_EQ(left.x1 - left.x0, right.x1 - right.x0);
  // Wrapped at spaces onto several lines that stay inside the box.
  Ink wrapped = ink(p, 350, 10, 470, 310);
  // The box's right edge 470 minus the gutter.
  EXPECT_LE(wrapped.x1, 468);
  // The single-line field's `textHeight` is taken as one line's height.
  double line = std::stod(p->variable("single_height").value_or("0"));
  double lines = std::stod(p->variable("wrapped_height").value_or("0")) / line;
  EXPECT_GE(std::lround(lines), 3);
  EXPECT_GT(wrapped.y1 - wrapped.y0, 2 * line);
}

TEST(TextFieldTest, HtmlTextTagsFormatTheText) {
  cm::Movie movie = white_movie();
  add_field(movie, 1, 1, FieldSpec{.name = "rich", .y = 10, .width = 500, .height = 200, .size_px = 20, .multiline = true, .html = true});
  Assembler a;
  set_member(a, "rich", "htmlText",
             "<p align=\"right\"><font color=\"#ff0000\" size=\"30\">Red</font></p><p>plain<br><b>bold</b> &amp; done</p>");
  get_member_into(a, "out", "rich", "text");
  movie.do_action(a.finish());
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("html_text");
  // Paragraph ends and <br> both become "\r" in `text`, and "&amp;" becomes "&".
  EXPECT_EQ(p->variable("out"), "Red\rplain\rbold & done");
  // The red word on the right, larger than the rest.
  int red = 0, red_x0 = 550;
  for (uint32_t y = 10; y < 60; ++y) {
    for (uint32_t x = 20; x < 520; ++x) {
      uint32_t c = p.at(x, y);
      // Pixels mostly red: red channel above 200, green and blue below 60.
      if ((c >> 24) > 200 && (c >> 16 & 0xff) < 60 && (c >> 8 & 0xff) < 60) ++red, red_x0 = std::min(red_x0, static_cast<int>(x));
    }
  }
  EXPECT_GT(red, 100);
  // The field spans x 20..520, so a right-aligned word starts well past 400.
  EXPECT_GT(red_x0, 400);
  // Three lines in all: the <br> broke one.
  Ink rest = ink(p, 20, 45, 520, 210);
  // The two lines under the red one reach over 35 pixels from top to bottom.
  EXPECT_GT(rest.y1 - rest.y0, 35);
}

TEST(TextFieldTest, TextFormatsApplyToTextAndToTextSetLater) {
  cm::Movie movie = white_movie();
  add_field(movie, 1, 1, FieldSpec{.name = "a", .y = 10, .size_px = 12, .text = "before"});
  add_field(movie, 2, 2, FieldSpec{.name = "b", .y = 90, .size_px = 12, .text = "x"});
  add_field(movie, 3, 3, FieldSpec{.name = "c", .y = 170, .size_px = 12, .text = ""});
  Assembler a;
  a.push({"fmt", 0, "TextFormat"}).op(Op::NewObject).op(Op::SetVariable);
  set_member(a, "fmt", "color", 0x0000ff);
  set_member(a, "fmt", "size", 30);
  // setTextFormat changes the characters already in `a`; `b`'s text is replaced afterwards, and
  // `c` gets the format only for text set after it.
  call(a, "a", "setTextFormat", {"fmt"}, true);  // applies to the text there
  call(a, "b", "setTextFormat", {"fmt"}, true);
  set_member(a, "b", "text", "after");            // new text takes the field's new-text format
  call(a, "c", "setNewTextFormat", {"fmt"}, true);
  set_member(a, "c", "text", "New");
  // `got` is pushed first, then the argument count 0 and the field; CallMethod leaves the format
  // object, whose `size` is read and stored.
  a.push({"got"}).push({0}).push({"a"}).op(Op::GetVariable).push({"getTextFormat"}).op(Op::CallMethod);
  a.push({"size"}).op(Op::GetMember).op(Op::SetVariable);
  // Set after the format, so `a`'s text becomes green, not blue.
  set_member(a, "a", "textColor", 0x00ff00);
  movie.do_action(a.finish());
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("text_format");
  EXPECT_EQ(p->variable("got"), "30");
  auto colour = [&](int y0, int y1, uint32_t want) {
    int n = 0;
    for (uint32_t y = static_cast<uint32_t>(y0); y < static_cast<uint32_t>(y1); ++y)
      for (uint32_t x = 20; x < 320; ++x) n += p.at(x, y) == want;
    return n;
  };
  // Exact 0x00ff00ff pixels: the green set by `textColor`.
  EXPECT_GT(colour(10, 70, 0x00ff00ffu), 50);   // textColor recoloured the formatted text
  EXPECT_EQ(colour(90, 150, 0x0000ffffu), 0);   // replaced text lost the format
  EXPECT_GT(ink(p, 20, 90, 320, 150).count, 20);
  EXPECT_GT(colour(170, 230, 0x0000ffffu), 50);
  // The new text format's 30-pixel size makes `c`'s ink taller than its own 12-pixel size would.
  EXPECT_GT(ink(p, 20, 170, 320, 230).y1 - ink(p, 20, 170, 320, 230).y0, 18);  // 30 pixels tall
}

TEST(TextFieldTest, TextFormatIndicesAtTheLargestIntLeaveTheText) {
  // Ranges that start at the largest index a script can give: nothing there, nothing changed.
  cm::Movie movie = white_movie();
  add_field(movie, 1, 1, FieldSpec{.name = "a", .y = 10, .size_px = 12, .text = "abc"});
  Assembler a;
  a.push({"fmt", 0, "TextFormat"}).op(Op::NewObject).op(Op::SetVariable);
  set_member(a, "fmt", "size", 30);
  // The largest 32-bit int.
  const int32_t last = 2147483647;
  const std::vector<std::pair<const char*, std::vector<int32_t>>> calls = {
      {"getTextFormat", {last}}, {"getTextFormat", {last, 0}}, {"setTextFormat", {last}}, {"setTextFormat", {last, 0}}};
  for (const auto& [method, indices] : calls) {
    const bool set = std::string_view(method) == "setTextFormat";
    // The format is pushed first, so it is the last argument: setTextFormat(last, fmt) and
    // setTextFormat(last, 0, fmt).
    if (set) a.push({"fmt"}).op(Op::GetVariable);
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) a.push({*it});
    // The count includes the format for the set calls.
    a.push({static_cast<int32_t>(indices.size() + (set ? 1 : 0))}).push({"a"}).op(Op::GetVariable);
    a.push({method}).op(Op::CallMethod).op(Op::Pop);
  }
  a.push({"got"}).push({0}).push({"a"}).op(Op::GetVariable).push({"getTextFormat"}).op(Op::CallMethod);
  a.push({"size"}).op(Op::GetMember).op(Op::SetVariable);
  movie.do_action(a.finish());
  movie.show_frame();
  auto p = play(movie.bytes());
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  // The field's own 12-pixel size is unchanged.
  EXPECT_EQ(p->variable("got"), "12");
}

// A text field's _x and _y are its box's top left corner, wherever its bounds start from its origin
// and however it is scaled; setting them moves the box there.
TEST(TextFieldTest, PositionIsTheBoxsTopLeftCorner) {
  cm::Movie movie = white_movie();
  movie.define_font(1000, 2, device_font("_sans"));
  // The bounds start 40 twips (2 pixels) before the origin on both axes: placed at 2000 twips (100
  // pixels), the box's left edge is at 98.
  cm::EditText box{.bounds = {-40, 2000, -40, 600}, .variable = "", .font = 1000, .font_height = 400,
                   .color = cm::Rgba{0, 0, 0, 255}};
  box.use_outlines = false;
  box.border = true;
  movie.define_edit_text(1, box);
  // The same definition with new bounds starting 20 pixels after the origin.
  box.bounds = {400, 2000, 400, 1000};
  movie.define_edit_text(2, box);
  movie.place_object2({.depth = 1, .character = 1, .matrix = cm::Matrix::translation(2000, 2000), .name = "placed"});
  movie.place_object2({.depth = 2, .character = 1, .matrix = cm::Matrix::translation(2000, 6000), .name = "moved"});
  movie.place_object2({.depth = 3, .character = 2, .matrix = cm::Matrix::translation(6000, 2000), .name = "scaled"});
  Assembler a;
  get_member_into(a, "placed_x", "placed", "_x");
  set_member(a, "moved", "_x", 300);
  set_member(a, "moved", "_y", 300);
  get_member_into(a, "moved_y", "moved", "_y");
  // `scaled` stands at 300 pixels with its box starting 20 pixels in; doubling x makes that 40, so
  // `_x` reads 340.
  set_member(a, "scaled", "_xscale", 200);
  get_member_into(a, "scaled_x", "scaled", "_x");
  movie.do_action(a.finish());
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("field_position");
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  EXPECT_EQ(p->variable("placed_x"), "98");
  EXPECT_EQ(p->variable("moved_y"), "300");
  EXPECT_EQ(p->variable("scaled_x"), "340");
  // The moved field's border (a hairline on the box's edge) starts at (300, 300).
  Ink moved = ink(p, 250, 250, 450, 400);
  EXPECT_NEAR(moved.x0, 300, 1);
  EXPECT_NEAR(moved.y0, 300, 1);
}

// An auto-sized field of an embedded font is as high as its lines in whole twips of ascent and
// descent, each with its leading (the last one too), and its gutters; textHeight is whole pixels.
TEST(TextFieldTest, EmbeddedFontLinesMeasureAsPlayersMeasureThem) {
  struct Case {
    uint16_t size_twips;
    int16_t leading_twips;
    const char* text_height;
    const char* height;
  };
  // Each case gives the text size and leading in twips, then the expected `textHeight` and
  // `_height` strings.
  const Case cases[] = {{260, 40, "16", "20.8"}, {260, 0, "14", "18.8"}, {1040, 200, "69", "73.45"}};
  for (const Case& c : cases) {
    cm::Movie movie = white_movie();
    cm::Font font;
    font.name = "Tall";
    // Ascent and descent in the font's units; the glyph is a bar of 900 units above the baseline.
    font.layout = cm::FontLayout{.ascent = 920, .descent = 252, .leading = 0};
    cm::Glyph one;
    one.code = '1';
    one.advance = 1024;
    one.outline = {cm::StyleChange{.move_to = std::pair{0, -900}}, cm::StraightEdge{500, -900},
                   cm::StraightEdge{500, 0}, cm::StraightEdge{0, 0}, cm::StraightEdge{0, -900}};
    font.glyphs = {one};
    movie.define_font(1, 2, font);
    // The field's bounds start 40 twips before its origin on both axes.
    movie.define_edit_text(2, cm::EditText{.bounds = {-40, 160, -40, 340}, .variable = "", .font = 1,
                                           .font_height = c.size_twips, .color = cm::Rgba{0, 0, 0, 255},
                                           .layout = cm::EditTextLayout{.leading = c.leading_twips}});
    movie.place_object2({.depth = 1, .character = 2, .name = "f"});
    Assembler a;
    // With auto-size on before the text is set, the box is sized to that text.
    set_member(a, "f", "autoSize", true);
    set_member(a, "f", "text", "1");
    get_member_into(a, "text_height", "f", "textHeight");
    get_member_into(a, "height", "f", "_height");
    movie.do_action(a.finish());
    movie.show_frame();
    auto p = play(movie.bytes());
    EXPECT_EQ(p->variable("text_height"), c.text_height) << c.size_twips;
    EXPECT_EQ(p->variable("height"), c.height) << c.size_twips;
  }
}

TEST(TextFieldTest, CreatedFieldsAutoSizeAroundTheirText) {
  cm::Movie movie = white_movie();
  Assembler a;
  for (auto [name, depth, mode] : {std::tuple{"l", 1, "left"}, {"c", 2, "center"}, {"r", 3, "right"}}) {
    // Arguments are pushed last to first, so the call is createTextField(name, depth, 100, 20 + 60
    // * depth, 200, 100): fields at y 80, 140 and 200, starting at x 100 and 200 pixels wide.
    a.push({100, 200, 20 + 60 * depth, 100, depth, name, 6, "_root"}).op(Op::GetVariable).push({"createTextField"});
    a.op(Op::CallMethod).op(Op::Pop);
    set_member(a, name, "border", true);
    set_member(a, name, "autoSize", mode);
    set_member(a, name, "text", "auto sized");
  }
  a.push({"width"}).push({"l"}).op(Op::GetVariable).push({"_width"}).op(Op::GetMember).op(Op::SetVariable);
  a.push({"text_width"}).push({"l"}).op(Op::GetVariable).push({"textWidth"}).op(Op::GetMember).op(Op::SetVariable);
  a.push({"type"}).push({"l"}).op(Op::GetVariable).op(Op::TypeOf).op(Op::SetVariable);
  movie.do_action(a.finish());
  movie.show_frame();
  auto p = play(movie.bytes());
  p.save("auto_size");
  EXPECT_EQ(p->last_script_error(), std::nullopt);
  double width = std::stod(p->variable("width").value_or("0"));
  double text_width = std::stod(p->variable("text_width").value_or("0"));
  EXPECT_GT(text_width, 20);
  // The box is the text plus a 2-pixel gutter on each side.
  EXPECT_NEAR(width, text_width + 4, 0.1);
  // The border hugs the text: from the anchored side for left and right, around the centre.
  Ink l = ink(p, 0, 80, 550, 100), c = ink(p, 0, 140, 550, 160), r = ink(p, 0, 200, 550, 220);
  // "left" keeps its left edge at x 100.
  EXPECT_NEAR(l.x0, 100, 1);
  EXPECT_NEAR(l.x1 - l.x0, width, 2);
  // "center" stays around x 200, the middle of the 100..300 box it was created with.
  EXPECT_NEAR((c.x0 + c.x1) / 2.0, 200, 2);
  // "right" keeps the right edge at 300.
  EXPECT_NEAR(r.x1, 300, 2);
}

TEST(HtmlTextTest, ParsesTheCommonTagsAndEntities) {
  struct Case {
    const char* html;
    bool multiline;
    std::vector<std::pair<std::string, std::string>> spans;  // text and a summary of its format
  };
  // Summarises a span's format as: font, size, colour as six hex digits, b/i/u flags, alignment.
  auto summary = [](const detail::CharFormat& f) {
    return fmt::format("{} {} #{:06x}{}{}{} {}", f.font, f.size, f.color, f.bold ? " b" : "", f.italic ? " i" : "",
                       f.underline ? " u" : "", detail::align_name(f.align));
  };
  // A default format reads as Times New Roman 12, black, left. Non-multiline text joins paragraphs
  // without "\r"; size "+4" adds to the enclosing 20; unknown entities, a bare "&" or a bare "<"
  // stay as text; unknown or unmatched tags are dropped and their text is kept.
  const std::vector<Case> cases = {
      {"plain", true, {{"plain", "Times New Roman 12 #000000 left"}}},
      {"<p align=\"center\">a</p><p align='right'>b</p>", true,
       {{"a\r", "Times New Roman 12 #000000 center"}, {"b", "Times New Roman 12 #000000 right"}}},
      {"<p>a</p><p>b</p>", false, {{"ab", "Times New Roman 12 #000000 left"}}},
      {"a<br>b<BR/>c", true, {{"a\rb\rc", "Times New Roman 12 #000000 left"}}},
      {"<FONT FACE=\"_sans\" SIZE=\"20\" COLOR=\"#FF8000\">x<font size=\"+4\">y</font></FONT>z", true,
       {{"x", "_sans 20 #ff8000 left"}, {"y", "_sans 24 #ff8000 left"}, {"z", "Times New Roman 12 #000000 left"}}},
      {"<b>b<i>bi</i></b><u>u</u>", true,
       {{"b", "Times New Roman 12 #000000 b left"}, {"bi", "Times New Roman 12 #000000 b i left"},
        {"u", "Times New Roman 12 #000000 u left"}}},
      {"&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&bogus;&", true, {{"<>&\"'AB&bogus;&", "Times New Roman 12 #000000 left"}}},
      {"<unknown attr=1>kept</unknown>", true, {{"kept", "Times New Roman 12 #000000 left"}}},
      {"a < b", true, {{"a < b", "Times New Roman 12 #000000 left"}}},
      {"</b></font>x", true, {{"x", "Times New Roman 12 #000000 left"}}},
  };
  for (const Case& c : cases) {
    // Spans inherit from the default `CharFormat` given here.
    auto spans = detail::parse_html(c.html, detail::CharFormat{}, c.multiline);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& s : spans) got.emplace_back(s.text, summary(s.format));
    EXPECT_EQ(got, c.spans) << c.html;
  }
}

TEST(HtmlTextTest, WritesParagraphsBackAsHtml) {
  detail::CharFormat red;
  red.color = 0xff0000;
  red.bold = true;
  red.align = detail::TextAlign::Center;
  // The "\r" ends the centred paragraph, so `c` opens a new, left-aligned one.
  std::vector<detail::TextSpan> spans = {{"a<b\r", red}, {"c", detail::CharFormat{}}};
  // Every paragraph is written with its full font attributes, and "<" in the text is escaped.
  EXPECT_EQ(detail::to_html(spans),
            "<P ALIGN=\"CENTER\"><FONT FACE=\"Times New Roman\" SIZE=\"12\" COLOR=\"#FF0000\" LETTERSPACING=\"0\" "
            "KERNING=\"0\"><B>a&lt;b</B></FONT></P><P ALIGN=\"LEFT\"><FONT FACE=\"Times New Roman\" SIZE=\"12\" "
            "COLOR=\"#000000\" LETTERSPACING=\"0\" KERNING=\"0\">c</FONT></P>");
  // Parsing the written HTML gives back the same spans.
  EXPECT_EQ(detail::parse_html(detail::to_html(spans), detail::CharFormat{}, true), spans);
}

}  // namespace
