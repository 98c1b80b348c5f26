// The writer's records against encodings worked out by hand from the file format's layout.
#include <zlib.h>

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "tools/clock-movie/avm1_assembler.hpp"
#include "tools/clock-movie/clock_movie.hpp"
#include "tools/clock-movie/swf_writer.hpp"

namespace {

using namespace clock_movie;
using Bytes = std::vector<uint8_t>;

// Packs a string of '0' and '1' (spaces ignored) most significant bit first, zero padded.
Bytes bits(std::string_view text) {
  BitWriter w;
  for (char c : text) {
    // Any other character is skipped, so expected strings can group fields with spaces and run
    // over adjacent literals. Each '0' or '1' becomes one 1-bit field.
    if (c == '0' || c == '1') w.ub(c == '1' ? 1 : 0, 1);
  }
  return w.take();
}

// Joins byte groups in order. Each bits() group is padded to a whole byte on its own, so a new
// group marks a place where the record itself is byte aligned.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Decompresses a zlib stream into a buffer of size bytes and then trims it to the length
// uncompress reports. So size is only an upper bound, and a failed stream fails the expectation
// without stopping the test.
Bytes inflate(std::span<const uint8_t> data, size_t size) {
  Bytes out(size);
  uLongf length = size;
  EXPECT_EQ(uncompress(out.data(), &length, data.data(), static_cast<uLong>(data.size())), Z_OK);
  out.resize(length);
  return out;
}

// Signed widths count a sign bit: 1 needs "01", -1 fits in "1", -4 is "100", and 11000 is below
// 2^14, so 14 bits plus sign. Zero takes no bits. 1.0 in 16.16 is 65536 = 2^16, 17 bits plus sign;
// 50.0 in 8.8 is 12800.
TEST(BitWriter, FieldWidths) {
  EXPECT_EQ(signed_bits(0), 0u);
  EXPECT_EQ(signed_bits(1), 2u);
  EXPECT_EQ(signed_bits(-1), 1u);
  EXPECT_EQ(signed_bits(-4), 3u);
  EXPECT_EQ(signed_bits(11000), 15u);
  EXPECT_EQ(unsigned_bits(255), 8u);
  EXPECT_EQ(fixed_bits(1.0), 18u);
  EXPECT_EQ(to_fixed8(50.0), 50 * 256);
}

TEST(Records, StageRectangle) {
  // 550 x 400 pixels: 15 bits a field.
  BitWriter w;
  // Fields run xmin, xmax, ymin, ymax at 20 units a pixel (11000 / 550). The 5-bit width 01111 and
  // four 15-bit fields make 65 bits, or 9 bytes; 0x78 is 01111 followed by the first three zero
  // bits of xmin.
  write_rect(w, {0, 11000, 0, 8000});
  EXPECT_EQ(w.take(), (Bytes{0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00}));
}

TEST(Records, Matrices) {
  struct Case {
    Matrix matrix;
    std::string_view expected;
  };
  // Each pair takes the width of its larger value. 0.5 is 0x8000 in 16.16, 16 bits plus sign (17);
  // 0.25 is 0x4000 and needs 16; the translation pair 1, 0 needs 2. An absent scale or rotation
  // costs only its 0 flag bit.
  const Case cases[] = {
      // no scale, no rotation, 8 translate bits: 100 and -20
      {Matrix::translation(100, -20), "0 0 01000 01100100 11101100"},
      // scale 0.5 both ways (17 bits), no rotation, no translation
      {Matrix::scaling(0.5, 0.5), "1 10001 01000000000000000 01000000000000000 0 00000"},
      // rotation terms only: 0.25 and -0.25 in 16 bits; translation 1, 0 in 2 bits
      {Matrix{.rotate_skew0 = 0.25, .rotate_skew1 = -0.25, .translate_x = 1},
       "0 1 10000 0100000000000000 1100000000000000 00010 01 00"},
  };
  // A fresh writer per case keeps each comparison to that one matrix padded to bytes, and the case
  // text printed on failure names it.
  for (const Case& c : cases) {
    BitWriter w;
    write_matrix(w, c.matrix);
    EXPECT_EQ(w.take(), bits(c.expected)) << c.expected;
  }
}

TEST(Records, ColourTransforms) {
  BitWriter w;
  // The writer is reused, so each expectation relies on take() handing over the bytes and starting
  // empty. With only mult_a set, the other multipliers go out as 256 (1.0 in 8.8), 9 bits plus
  // sign, so all four take 10.
  write_cxform(w, ColorTransform{.mult_a = 128}, true);
  EXPECT_EQ(w.take(), bits("0 1 1010 0100000000 0100000000 0100000000 0010000000"));
  // Without alpha only three add terms follow, and -1, 0 and 3 fit in 3 signed bits.
  write_cxform(w, ColorTransform{.add_r = -1, .add_b = 3}, false);
  EXPECT_EQ(w.take(), bits("1 0 0011 111 000 011"));
  write_cxform(w, ColorTransform{}, true);
  EXPECT_EQ(w.take(), bits("0 0 0000"));
}

TEST(Shapes, RecordsWithStyles) {
  Shape s;
  s.fills = {FillStyle::solid({255, 0, 0, 255})};
  // fill1(1) before move_to lands in the same style-change record as the move. Edge deltas are
  // relative to the previous point: (100, 0), (3, -4), then control (10, 0) and anchor (0, 10).
  s.fill1(1).move_to(20, 20).line_to(120, 20).line_to(123, 16).curve_to(133, 16, 133, 26);
  BitWriter w;
  // With 1 as the last argument, the solid fill goes out as three RGB bytes. The 4-bit edge width
  // holds the bit count minus 2: 0110 is 8 bits for 100, and 0001 is 3 bits for (3, -4).
  write_shape_with_style(w, s, 1);
  const Bytes expected = cat({
      {0x01, 0x00, 0xFF, 0x00, 0x00, 0x00},  // one solid fill (RGB), no lines
      bits("0001 0000"                       // one fill bit, no line bits
           "0 0 0 1 0 1 00110 010100 010100 1"  // move to (20, 20), fill 1
           "1 1 0110 0 0 01100100"               // horizontal 100
           "1 1 0001 1 011 100"                  // general line (3, -4)
           "1 0 0011 01010 00000 00000 01010"    // curve (10, 0) then (0, 10)
           "000000"),                            // end
  });
  EXPECT_EQ(w.take(), expected);
}

TEST(Shapes, StylesOfLaterVersions) {
  BitWriter w;
  // At 3 the same solid fill keeps all four RGBA bytes.
  write_fill_style(w, FillStyle::solid({1, 2, 3, 4}), 3);
  EXPECT_EQ(w.take(), (Bytes{0x00, 1, 2, 3, 4}));

  // A linear gradient: identity matrix, pad / normal, two stops with alpha.
  write_fill_style(w, FillStyle::linear(Matrix{}, {{0, {1, 2, 3, 4}}, {255, {5, 6, 7, 8}}}), 3);
  // Matrix{} writes only its two flags and a zero translate width. The next byte packs spread,
  // interpolation and the 4-bit stop count, and each stop is a ratio byte followed by RGBA.
  EXPECT_EQ(w.take(), cat({{0x10}, bits("0 0 00000"), bits("00 00 0010"), {0, 1, 2, 3, 4, 255, 5, 6, 7, 8}}));

  // A focal gradient adds its focal point as 8.8.
  FillStyle focal = FillStyle::focal(Matrix{}, {{0, {1, 2, 3, 4}}}, -0.5);
  focal.gradient.spread = SpreadMode::Reflect;
  focal.gradient.interpolation = InterpolationMode::Linear;
  write_fill_style(w, focal, 4);
  // -0.5 in 8.8 is -128, or 0xFF80, written little endian after the single stop. Reflect and
  // Linear both encode as 01.
  EXPECT_EQ(w.take(), cat({{0x13}, bits("0 0 00000"), bits("01 01 0001"), {0, 1, 2, 3, 4}, {0x80, 0xFF}}));

  write_fill_style(w, FillStyle::bitmap_fill(9, Matrix{}, true, false), 3);
  // The bitmap id 9 follows the type byte as two little-endian bytes, then the matrix.
  EXPECT_EQ(w.take(), cat({{0x43, 9, 0}, bits("0 0 00000")}));

  // LINESTYLE2: width 40, square start cap, miter join (limit 2), no fill, round end cap.
  write_line_style(w,
                   LineStyle{.width = 40,
                             .color = {9, 8, 7, 6},
                             .start_cap = CapStyle::Square,
                             .end_cap = CapStyle::None,
                             .join = JoinStyle::Miter,
                             .miter_limit = 2,
                             .pixel_hinting = true},
                   4);
  // The bits run start cap 10 and join 10, four single flags ending with pixel hinting, five
  // zeros, one flag, then the end cap. CapStyle::None encodes as 01. A miter limit of 2 in 8.8 is
  // 512, bytes 0x00 0x02.
  EXPECT_EQ(w.take(), cat({{40, 0}, bits("10 10 0 0 0 1 00000 0 01"), {0x00, 0x02}, {9, 8, 7, 6}}));
  // The plain LINESTYLE of DefineShape3.
  write_line_style(w, LineStyle{.width = 20, .color = {9, 8, 7, 6}}, 3);
  EXPECT_EQ(w.take(), (Bytes{20, 0, 9, 8, 7, 6}));
}

TEST(Shapes, NewStylesAndLongEdges) {
  Shape s;
  // 70000 needs 17 bits plus sign, but the 4-bit width field (bits minus 2) tops out at 17. So the
  // edge is split into two of 35000.
  s.fill1(0).new_styles({FillStyle::solid({1, 2, 3, 255})}, {}).fill1(1).move_to(0, 0).line_to(0, 70000);
  BitWriter w;
  // The records start with 0 fill and 0 line bits. After the new style arrays the widths become 1
  // fill bit and 0 line bits for the records that follow, and the last argument 2 writes the new
  // colour as RGB.
  write_shape_records(w, s.records, 0, 0, 2);
  const Bytes expected = cat({
      bits("0 1 0000"),              // new styles alone
      {0x01, 0x00, 1, 2, 3, 0x00},  // the new style arrays, byte aligned
      bits("0001 0000"              // one fill bit, no line bits
           "0 0 0 1 0 1 00000 1"    // move to (0, 0), fill 1 = 1 in the new width
           "1 1 1111 0 1 01000100010111000"  // vertical 35000 twice: too long for one edge
           "1 1 1111 0 1 01000100010111000"
           "000000"),
  });
  // The builder gathered the style selections: fill1(0) was replaced by fill1(1).
  EXPECT_EQ(w.take(), expected);
}

TEST(Shapes, BoundsIncludeControlPointsAndHalfTheLine) {
  Shape s;
  s.lines = {LineStyle{.width = 40}};
  s.line(1).move_to(0, 0).curve_to(100, -50, 200, 0);
  // The control point (100, -50) pulls ymin to -50, and half the 40-wide line widens each side by
  // 20. So x 0..200 becomes -20..220 and y -50..0 becomes -70..20.
  EXPECT_EQ(s.bounds(), (Rect{-20, 220, -70, 20}));
}

TEST(Tags, ShortAndLongHeaders) {
  BitWriter w;
  const Bytes body{1, 2, 3};
  // A short header is code << 6 | length, as 16 bits little endian: SetBackgroundColor 9 gives 576
  // + 3 = 0x0243.
  write_tag(w, tag::SetBackgroundColor, body);
  EXPECT_EQ(w.take(), (Bytes{0x43, 0x02, 1, 2, 3}));
  // true forces the long form even for 3 bytes: 63 in the length bits, then a 32-bit length. 20 <<
  // 6 | 63 = 0x053F.
  write_tag(w, tag::DefineBitsLossless, body, true);
  EXPECT_EQ(w.take(), (Bytes{0x3F, 0x05, 3, 0, 0, 0, 1, 2, 3}));
  // A 63-byte body cannot use the short form, because 63 in the length bits marks a long header.
  // DoAction 12 gives 0x033F.
  const Bytes long_body(63, 0);
  write_tag(w, tag::DoAction, long_body);
  const Bytes out = w.take();
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x3F, 0x03, 63, 0, 0, 0}));
}

TEST(Movie, UncompressedFile) {
  Movie movie({.version = 6, .compressed = false, .stage = {0, 11000, 0, 8000}, .frame_rate = 50});
  movie.set_background_color({0x10, 0x20, 0x30});
  movie.show_frame();
  movie.show_frame();
  // The file length 32 counts the 8-byte header too: 8 + 9 + 4 + 5 + 4 + 2. The 8.8 frame rate
  // comes fraction byte first, and the frame count 2 comes from the two show_frame calls.
  const Bytes expected = cat({
      {'F', 'W', 'S', 6, 32, 0, 0, 0},
      {0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00},  // stage
      {0x00, 0x32, 0x02, 0x00},                                // 50.0 fps, two frames
      {0x43, 0x02, 0x10, 0x20, 0x30},                          // SetBackgroundColor
      {0x40, 0x00, 0x40, 0x00},                                // ShowFrame twice
      {0x00, 0x00},                                            // End
  });
  EXPECT_EQ(movie.bytes(), expected);
}

TEST(Movie, CompressedFileHoldsTheSameBody) {
  // The header's frame_count 7 appears in the file although show_frame is called once. Offset 17
  // assumes the 8-byte header plus a 9-byte default stage rectangle.
  MovieHeader header{.version = 7, .compressed = false, .frame_rate = 12.5, .frame_count = 7};
  Movie plain(header);
  header.compressed = true;
  Movie packed(header);
  for (Movie* m : {&plain, &packed}) {
    m->set_background_color({1, 2, 3});
    m->show_frame();
  }
  const Bytes fws = plain.bytes(), cws = packed.bytes();
  ASSERT_GT(cws.size(), 8u);
  // Only the signature differs: the version and the uncompressed length bytes are kept, and
  // everything after byte 8 is one zlib stream.
  EXPECT_EQ(Bytes(cws.begin(), cws.begin() + 8), cat({{'C', 'W', 'S', 7}, Bytes(fws.begin() + 4, fws.begin() + 8)}));
  EXPECT_EQ(inflate(std::span(cws).subspan(8), fws.size()), Bytes(fws.begin() + 8, fws.end()));
  // 12.5 fps as 8.8 and the frame count given in the header.
  EXPECT_EQ(Bytes(fws.begin() + 17, fws.begin() + 21), (Bytes{0x80, 0x0C, 7, 0}));
}

TEST(Movie, PlaceObjectsWithEveryField) {
  Movie movie({.version = 7, .compressed = false});
  Assembler a;
  movie.place_object2({.depth = 3,
                       .character = 4,
                       .move = true,
                       .matrix = Matrix{},
                       .color_transform = ColorTransform{},
                       .ratio = 5,
                       .name = "hand",
                       .clip_depth = 6,
                       .clip_actions = {{.events = clip_event::EnterFrame, .actions = a.op(Op::Play).finish()}}});
  // The second flag byte 0x22 announces a blend mode and visibility, which follow depth and
  // character as one byte each: 3 and 0.
  movie.place_object3({.depth = 2, .character = 1, .blend_mode = 3, .visible = false});
  movie.remove_object2(3);
  // The expected bytes end with RemoveObject2, so tag_bytes holds no file header and no closing
  // End tag.
  const Bytes& tags = movie.tag_bytes();
  const Bytes po2_body = cat({
      {0xFF, 3, 0, 4, 0},
      bits("0 0 00000"),  // matrix
      bits("0 0 0000"),   // colour transform
      {5, 0, 'h', 'a', 'n', 'd', 0, 6, 0},
      {0, 0, 0x02, 0, 0, 0},                    // clip actions: all events
      {0x02, 0, 0, 0, 2, 0, 0, 0, 0x06, 0x00},  // enterFrame: Play, End
      {0, 0, 0, 0},
  });
  const Bytes po3_body = cat({{0x02, 0x22, 2, 0, 1, 0, 3, 0}});
  // The low byte is (26 << 6 | size) & 0xFF and the high byte 26 >> 2 equals (26 << 6) >> 8. This
  // holds only while the body stays under 63 bytes (po2_body is 36). RemoveObject2, code 28, gives
  // 0x0702.
  const Bytes expected = cat({
      {static_cast<uint8_t>(26 << 6 | po2_body.size()), 26 >> 2},
      po2_body,
      {static_cast<uint8_t>(70 << 6 | po3_body.size()), 70 >> 2},
      po3_body,
      {0x02, 0x07, 3, 0},  // RemoveObject2
  });
  EXPECT_EQ(tags, expected);
}

TEST(Movie, SpriteFrameLabelAndActions) {
  Movie movie({.version = 7, .compressed = false});
  Sprite sprite(7);
  sprite.frame_label("go");
  sprite.do_action(Bytes{0x07, 0x00});
  sprite.show_frame();
  // The sprite's tags, its own End tag included, become one tag body: 2 + 2 + 5 + 4 + 2 + 2 = 17
  // bytes, and 39 << 6 | 17 = 0x09D1.
  movie.define_sprite(9, sprite);
  EXPECT_EQ(movie.tag_bytes(), (Bytes{
                                   0xD1, 0x09,  // DefineSprite, 17 bytes
                                   9, 0, 1, 0,  // id, one frame
                                   0xC3, 0x0A, 'g', 'o', 0,  // FrameLabel
                                   0x02, 0x03, 0x07, 0x00,   // DoAction: Stop, End
                                   0x40, 0x00,               // ShowFrame
                                   0x00, 0x00,               // End
                               }));
}

TEST(Movie, LosslessBitmaps) {
  Movie movie({.version = 7, .compressed = false});
  const Bytes rgba{10, 20, 30, 40, 50, 60, 70, 80};
  // After the 6-byte long header come id 3, format byte 5, width 2 and height 1, and the zlib data
  // starts at 13. Alpha moves to the front while the colour bytes stay unchanged, so 10, 20, 30,
  // 40 becomes 40, 10, 20, 30.
  movie.define_bits_lossless2(3, 2, 1, rgba);
  const Bytes& tags = movie.tag_bytes();
  ASSERT_GT(tags.size(), 13u);
  EXPECT_EQ(Bytes(tags.begin(), tags.begin() + 2), (Bytes{0x3F, 0x09}));  // DefineBitsLossless2, long form
  EXPECT_EQ(Bytes(tags.begin() + 6, tags.begin() + 13), (Bytes{3, 0, 5, 2, 0, 1, 0}));
  EXPECT_EQ(inflate(std::span(tags).subspan(13), 64), (Bytes{40, 10, 20, 30, 80, 50, 60, 70}));  // ARGB

  Movie mapped({.version = 7, .compressed = false});
  const Rgba palette[] = {{1, 2, 3, 255}, {4, 5, 6, 255}};
  const uint8_t indices[] = {0, 1, 1, 0, 1, 0};  // 3 x 2: rows padded to four bytes
  // Each palette entry is three RGB bytes, and the size byte is the entry count minus one. Each
  // 3-byte row gains a zero byte: 0 1 1 | 0, then 0 1 0 | 0.
  mapped.define_bits_colormapped(4, 1, 3, 2, palette, indices);
  const Bytes& t = mapped.tag_bytes();
  EXPECT_EQ(Bytes(t.begin() + 6, t.begin() + 14), (Bytes{4, 0, 3, 3, 0, 2, 0, 1}));
  EXPECT_EQ(inflate(std::span(t).subspan(14), 64), (Bytes{1, 2, 3, 4, 5, 6, 0, 1, 1, 0, 0, 1, 0, 0}));
}

TEST(Movie, FontsAndText) {
  Movie movie({.version = 7, .compressed = false});
  Shape outline;
  outline.move_to(0, 0).line_to(100, 0);
  movie.define_font(1, 2,
                    Font{.name = "Ab",
                         .glyphs = {Glyph{.code = 'A', .outline = outline.records, .advance = 300}},
                         .layout = FontLayout{.ascent = 800, .descent = 200, .leading = 10}});
  // One fill bit and no line bits. The move to (0, 0) also selects fill0 = 1, though the outline
  // selected none. Then come the 100-wide line and the end record: 42 bits, 6 bytes.
  const Bytes glyph = bits("0001 0000 000011 00000 1 11 0110 0 0 01100100 000000");
  // Offsets count from the table's start: the glyph follows the two 2-byte entries at 4, and the
  // code table sits at 4 + 6 = 10. Ascent 800 is 0x0320 and advance 300 is 0x012C; bounds take 8
  // bits because 100 needs 7 plus sign.
  const Bytes body = cat({
      {1, 0, 0x84, 0, 2, 'A', 'b', 1, 0},  // id, layout + wide codes, language, name, one glyph
      {4, 0, static_cast<uint8_t>(4 + glyph.size()), 0},  // offset of the glyph, of the code table
      glyph,
      {'A', 0},
      {0x20, 0x03, 0xC8, 0x00, 0x0A, 0x00},  // ascent, descent, leading
      {0x2C, 0x01},                          // advance 300
      bits("01000 00000000 01100100 00000000 00000000"),  // bounds 0..100, 0..0
      {0, 0},                                          // no kerning
  });
  const Bytes& tags = movie.tag_bytes();
  ASSERT_GE(tags.size(), 6u);
  EXPECT_EQ(Bytes(tags.begin(), tags.begin() + 2), (Bytes{static_cast<uint8_t>(48 << 6 | body.size()), 48 >> 2}));
  EXPECT_EQ(Bytes(tags.begin() + 2, tags.end()), body);

  Movie text({.version = 7, .compressed = false});
  text.define_text(2, 1, {0, 0, 0, 0}, Matrix{},
                   {TextRecord{.font = 1, .height = 240, .color = Rgba{255, 0, 0, 255}, .glyphs = {{0, 200}}}});
  // 0x8C is the record-type bit with the font and colour flags. Glyph indices take 1 bit and
  // advances 9, since 200 needs 8 plus sign. The last 0 ends the records.
  const Bytes text_body = cat({
      {2, 0},
      bits("00000"),       // empty bounds
      bits("0 0 00000"),   // identity matrix
      {1, 9},              // glyph bits, advance bits
      {0x8C, 1, 0, 255, 0, 0, 240, 0, 1},
      bits("0 011001000"),  // glyph 0, advance 200
      {0},
  });
  EXPECT_EQ(Bytes(text.tag_bytes().begin() + 2, text.tag_bytes().end()), text_body);

  Movie edit({.version = 7, .compressed = false});
  edit.define_edit_text(5, EditText{.bounds = {0, 2000, 0, 400}, .variable = "time", .font = 1, .color = Rgba{1, 2, 3, 4}});
  // 2000 is the widest value at 11 bits plus sign, so all four bounds take 12. The height 240
  // appears though none was given.
  const Bytes edit_body = cat({
      {5, 0},
      bits("01100 000000000000 011111010000 000000000000 000110010000"),
      {0x0D, 0x11, 1, 0, 240, 0, 1, 2, 3, 4, 't', 'i', 'm', 'e', 0},
  });
  EXPECT_EQ(Bytes(edit.tag_bytes().begin() + 2, edit.tag_bytes().end()), edit_body);
}

TEST(Assembler, PushesEveryType) {
  Assembler a;
  // 1.0 is a double (type 6), stored high 32-bit word first: 00 00 F0 3F, then four zeros.
  // Constant{3} fits one byte (type 8), while 300 needs two (type 9, 0x012C). The length 33 counts
  // every type byte and value.
  a.push({"a", Float{1.5f}, Null{}, Undefined{}, Register{2}, true, 1.0, 7, Constant{3}, Constant{300}});
  EXPECT_EQ(a.finish(), (Bytes{0x96, 33, 0,  0, 'a', 0,  1, 0, 0, 0xC0, 0x3F,  2,  3,  4, 2,  5, 1,
                               6, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0,  7, 7, 0, 0, 0,  8, 3,  9, 0x2C, 0x01,  0}));
}

TEST(Assembler, BranchesForwardAndBack) {
  Assembler a;
  const auto skip = a.new_label(), top = a.new_label();
  // Offsets count from the end of the branch: Jump ends at 5 and Stop sits at 6, so +1 skips Play.
  // If ends at 12, so reaching 0 takes -12, or 0xFFF4.
  a.bind(top).jump(skip).op(Op::Play).bind(skip).op(Op::Stop).if_true(top);
  // Jump +1 over Play; If back to the start from the end of its own action (offset -12).
  EXPECT_EQ(a.finish(), (Bytes{0x99, 2, 0, 1, 0, 0x06, 0x07, 0x9D, 2, 0, 0xF4, 0xFF, 0x00}));
}

TEST(Assembler, ActionsWithData) {
  Assembler a;
  a.constant_pool({"a", "bc"});
  // set_target("") still writes the zero terminator, so its length is 1.
  a.store_register(1).goto_frame(4).goto_label("x").goto_frame2(true).get_url("u", "t").set_target("");
  EXPECT_EQ(a.finish(), (Bytes{0x88, 7, 0, 2, 0, 'a', 0, 'b', 'c', 0,
                               0x87, 1, 0, 1,
                               0x81, 2, 0, 4, 0,
                               0x8C, 2, 0, 'x', 0,
                               0x9F, 1, 0, 1,
                               0x83, 4, 0, 'u', 0, 't', 0,
                               0x8B, 1, 0, 0,
                               0x00}));
}

TEST(Assembler, FunctionsCarryTheirBodySize) {
  Assembler a;
  auto f = a.define_function("f", {"x"});
  a.push({1}).op(Op::Return);
  // end_function writes the body size once the body exists: push of integer 1 (3 + 1 + 4 bytes)
  // plus Return makes 9.
  a.end_function(f);
  // Length 12 counts the name 2, parameter count 2, registers 1, flags 2 (0x0009 little endian),
  // register-and-name 3 and body size 2.
  auto g = a.define_function2("g", 3, function_flag::PreloadThis | function_flag::SuppressArguments, {{1, "a"}});
  a.op(Op::Return);
  a.end_function(g);
  EXPECT_EQ(a.finish(), (Bytes{0x9B, 8, 0, 'f', 0, 1, 0, 'x', 0, 9, 0,
                               0x96, 5, 0, 7, 1, 0, 0, 0, 0x3E,
                               0x8E, 12, 0, 'g', 0, 1, 0, 3, 0x09, 0x00, 1, 'a', 0, 1, 0,
                               0x3E,
                               0x00}));
}

TEST(ClockMovie, Header) {
  const Bytes swf = write_clock_movie();
  ASSERT_GT(swf.size(), 8u);
  EXPECT_EQ(Bytes(swf.begin(), swf.begin() + 4), (Bytes{'C', 'W', 'S', 7}));
  // swf[7] is cast first because a byte of 128 or more, promoted to int and shifted by 24, would
  // not fit.
  const uint32_t length = swf[4] | swf[5] << 8 | swf[6] << 16 | static_cast<uint32_t>(swf[7]) << 24;
  const Bytes body = inflate(std::span(swf).subspan(8), length);
  // The stored length includes the 8 header bytes that the stream leaves out.
  ASSERT_EQ(body.size() + 8, length);
  // 550 x 400, 50 fps, one frame; the first tag sets a black background.
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 18),
            (Bytes{0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00, 0x00, 0x32, 0x01, 0x00, 0x43, 0x02, 0, 0, 0}));
  // The body ends with the End tag, code 0 and length 0.
  EXPECT_EQ(Bytes(body.end() - 2, body.end()), (Bytes{0, 0}));
}

}  // namespace
