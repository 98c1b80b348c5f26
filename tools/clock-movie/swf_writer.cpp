/*
 * Encodes SWF movie structures into bytes. BitWriter packs bit fields most significant bit first
 * and integers little-endian, and the free functions build the format's records on top of it:
 * rectangles, matrices, colour transforms, styles, shape edges and filters. A Shape collects style
 * changes and edges, which write_shape_with_style and write_shape_records turn into bits while a
 * Pen carries the current point and index widths from record to record. Timeline and Movie build
 * each tag body in a scratch BitWriter and append it through write_tag to tags_, counting frames
 * on show_frame. Movie::bytes then adds the stage, rate, frame count, End tag and file header,
 * compressing the body when asked, and any value that cannot be encoded aborts through fail.
 */
#include "tools/clock-movie/swf_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <numbers>

namespace clock_movie {
namespace {

// Every encoding error ends here by printing and aborting, so no writer in this file returns after
// meeting a value it cannot encode.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "swf_writer: %s\n", what);
  std::abort();
}

// Merges several lambdas into one visitor for std::visit; each lambda's call operator becomes one
// overload.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Rounds half away from zero and saturates at the int32 limits, e.g. -2.5 gives -3 and 3e9 gives
// 2147483647.
int32_t round_to_int(double v) {
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// Colour bytes go through u8, so each colour starts on a byte boundary.
void write_rgb(BitWriter& w, Rgba c) {
  w.u8(c.r);
  w.u8(c.g);
  w.u8(c.b);
}
void write_rgba(BitWriter& w, Rgba c) {
  write_rgb(w, c);
  w.u8(c.a);
}
// Callers pass alpha as true for shape version 3 and later and for version 2 text, where colours
// carry a fourth byte.
void write_color(BitWriter& w, Rgba c, bool alpha) {
  if (alpha) {
    write_rgba(w, c);
  } else {
    write_rgb(w, c);
  }
}

// Spread mode, interpolation mode and stop count share one byte as 2, 2 and 4 bits, which caps a
// gradient at 15 stops. Stop colours carry alpha only from shape version 3, and a focal gradient
// adds its focal point as signed 8.8, e.g. -0.5 becomes -128.
void write_gradient(BitWriter& w, const Gradient& g, int shape_version, bool focal) {
  if (g.stops.empty() || g.stops.size() > 15) fail("a gradient has 1 to 15 stops");
  w.ub(static_cast<uint32_t>(g.spread), 2);
  w.ub(static_cast<uint32_t>(g.interpolation), 2);
  w.ub(static_cast<uint32_t>(g.stops.size()), 4);
  for (const GradientStop& s : g.stops) {
    w.u8(s.ratio);
    write_color(w, s.color, shape_version >= 3);
  }
  if (focal) w.s16(to_fixed8(g.focal_point));
}

// Splits an edge whose deltas need more than the 17 bits an edge record holds.
unsigned edge_bits(std::initializer_list<int32_t> deltas) {
  // An edge stores its width as bits - 2 in four bits, so the result starts at 2 and the widest
  // delta decides it. For example, deltas 100 and -3 need 8 and 3 bits, giving 8.
  unsigned bits = 2;
  for (int32_t d : deltas) bits = std::max(bits, signed_bits(d));
  return bits;
}

// Edges are stored as deltas from the last point, and style selections use the index widths of the
// latest style arrays, so both are carried across records here.
struct Pen {
  int32_t x = 0, y = 0;
  unsigned fill_bits = 0, line_bits = 0;
};

void write_straight(BitWriter& w, Pen& pen, int32_t x, int32_t y) {
  const int64_t dx64 = static_cast<int64_t>(x) - pen.x, dy64 = static_cast<int64_t>(y) - pen.y;
  // An edge's width field allows at most 2 + 15 = 17 signed bits, so a longer line is split at its
  // midpoint and each half is written recursively until it fits. For example, a line from x 0 to x
  // 100000 becomes edges to 50000 and then to 100000.
  if (std::llabs(dx64) > 65535 || std::llabs(dy64) > 65535) {
    const auto mx = static_cast<int32_t>((static_cast<int64_t>(pen.x) + x) / 2);
    const auto my = static_cast<int32_t>((static_cast<int64_t>(pen.y) + y) / 2);
    // The first half moves the pen to the midpoint, so the second half's deltas are taken from
    // there.
    write_straight(w, pen, mx, my);
    write_straight(w, pen, x, y);
    return;
  }
  const auto dx = static_cast<int32_t>(dx64), dy = static_cast<int32_t>(dy64);
  w.ub(1, 1);  // edge
  w.ub(1, 1);  // straight
  // A general line stores both deltas. When one delta is zero only the other is written, with a
  // bit saying whether the line is vertical. A zero-length edge takes the vertical form with a
  // 2-bit zero.
  if (dx != 0 && dy != 0) {
    const unsigned bits = edge_bits({dx, dy});
    w.ub(bits - 2, 4);
    w.ub(1, 1);  // general line
    w.sb(dx, bits);
    w.sb(dy, bits);
  } else {
    const bool vertical = dx == 0;
    const int32_t d = vertical ? dy : dx;
    const unsigned bits = edge_bits({d});
    w.ub(bits - 2, 4);
    w.ub(0, 1);
    w.ub(vertical ? 1 : 0, 1);
    w.sb(d, bits);
  }
  pen.x = x;
  pen.y = y;
}

void write_curve(BitWriter& w, Pen& pen, int32_t cx, int32_t cy, int32_t ax, int32_t ay) {
  const int64_t cdx = static_cast<int64_t>(cx) - pen.x, cdy = static_cast<int64_t>(cy) - pen.y;
  const int64_t adx = static_cast<int64_t>(ax) - cx, ady = static_cast<int64_t>(ay) - cy;
  // The control delta is measured from the pen and the anchor delta from the control point, and
  // both must fit 17 bits.
  if (std::llabs(cdx) > 65535 || std::llabs(cdy) > 65535 || std::llabs(adx) > 65535 || std::llabs(ady) > 65535) {
    // de Casteljau at one half.
    const double x0 = pen.x, y0 = pen.y;
    // Splitting at t = 1/2 puts the new controls at the midpoints of the two legs and the shared
    // point at their midpoint. For example, pen (0,0), control (200000,0) and anchor
    // (200000,200000) give (100000,0), (200000,100000) and shared point (150000,50000). A half
    // that is still too long splits again.
    const double c1x = (x0 + cx) / 2, c1y = (y0 + cy) / 2, c2x = (static_cast<double>(cx) + ax) / 2,
                 c2y = (static_cast<double>(cy) + ay) / 2;
    const double mx = (c1x + c2x) / 2, my = (c1y + c2y) / 2;
    write_curve(w, pen, round_to_int(c1x), round_to_int(c1y), round_to_int(mx), round_to_int(my));
    // The second half ends on the exact anchor, so rounding moves only interior points and the
    // next edge starts where the caller expects.
    write_curve(w, pen, round_to_int(c2x), round_to_int(c2y), ax, ay);
    return;
  }
  const auto a = static_cast<int32_t>(cdx), b = static_cast<int32_t>(cdy), c = static_cast<int32_t>(adx),
             d = static_cast<int32_t>(ady);
  const unsigned bits = edge_bits({a, b, c, d});
  w.ub(1, 1);  // edge
  w.ub(0, 1);  // curved
  w.ub(bits - 2, 4);
  w.sb(a, bits);
  w.sb(b, bits);
  w.sb(c, bits);
  w.sb(d, bits);
  pen.x = ax;
  pen.y = ay;
}

void write_style_arrays(BitWriter& w, const std::vector<FillStyle>& fills, const std::vector<LineStyle>& lines,
                        int shape_version) {
  // A count below 255 takes one byte. Otherwise the byte 0xFF is followed by a 16-bit count, which
  // only DefineShape2 and later read; e.g. 300 fills write FF 2C 01.
  auto count = [&](size_t n) {
    if (n < 0xFF) {
      w.u8(static_cast<uint8_t>(n));
    } else {
      if (shape_version < 2) fail("DefineShape holds at most 254 styles of a kind");
      w.u8(0xFF);
      w.u16(static_cast<uint16_t>(n));
    }
  };
  count(fills.size());
  for (const FillStyle& f : fills) write_fill_style(w, f, shape_version);
  count(lines.size());
  for (const LineStyle& l : lines) write_line_style(w, l, shape_version);
}

void write_style_change(BitWriter& w, Pen& pen, const StyleChange& c, int shape_version) {
  if (c.new_styles) {
    // New style arrays first, in a record of their own, so that the selections that follow are
    // written with the new arrays' field widths.
    if (shape_version < 2) fail("new styles inside a shape need DefineShape2 or later");
    // This is a non-edge record with only the new-styles flag set; its move, line and fill flags
    // stay clear so the arrays stand in their own record.
    w.ub(0, 1);
    w.ub(1, 1);
    w.ub(0, 4);
    const auto& [fills, lines] = *c.new_styles;
    // Style arrays start on a byte boundary.
    w.align();
    write_style_arrays(w, fills, lines, shape_version);
    // Index widths follow the new array sizes, e.g. 3 fills need 2 bits. The pen keeps them so
    // this record's selections and those of later records are written at the width the reader now
    // expects.
    pen.fill_bits = unsigned_bits(static_cast<uint32_t>(fills.size()));
    pen.line_bits = unsigned_bits(static_cast<uint32_t>(lines.size()));
    w.ub(pen.fill_bits, 4);
    w.ub(pen.line_bits, 4);
  }
  const bool any = c.line || c.fill1 || c.fill0 || c.move_to;
  if (!any) return;  // an empty change would read as the end of the shape
  w.ub(0, 1);
  w.ub(0, 1);
  w.ub(c.line ? 1 : 0, 1);
  w.ub(c.fill1 ? 1 : 0, 1);
  w.ub(c.fill0 ? 1 : 0, 1);
  w.ub(c.move_to ? 1 : 0, 1);
  // Fields follow the order the reader takes them: move, then fill 0, fill 1 and line. The move is
  // an absolute point, not a delta, with its own 5-bit width.
  if (c.move_to) {
    const auto [x, y] = *c.move_to;
    const unsigned bits = std::max(signed_bits(x), signed_bits(y));
    w.ub(bits, 5);
    w.sb(x, bits);
    w.sb(y, bits);
    pen.x = x;
    pen.y = y;
  }
  // An index that does not fit the current width aborts in ub.
  if (c.fill0) w.ub(*c.fill0, pen.fill_bits);
  if (c.fill1) w.ub(*c.fill1, pen.fill_bits);
  if (c.line) w.ub(*c.line, pen.line_bits);
}

void write_records(BitWriter& w, Pen& pen, const std::vector<ShapeRecord>& records, int shape_version) {
  // Every record shares one pen, so each edge's deltas start from the previous record's end point.
  for (const ShapeRecord& r : records) {
    std::visit(Overloaded{
                   [&](const StyleChange& c) { write_style_change(w, pen, c, shape_version); },
                   [&](const StraightEdge& e) { write_straight(w, pen, e.x, e.y); },
                   [&](const CurvedEdge& e) { write_curve(w, pen, e.control_x, e.control_y, e.anchor_x, e.anchor_y); },
               },
               r);
  }
  w.ub(0, 6);  // end of shape
  w.align();
}

// The box covers every move target, edge end and curve control point, without stroke width.
// Control points can lie outside the drawn curve, so the box may be larger than the outline. With
// no points it stays all zeros.
Rect points_bounds(const std::vector<ShapeRecord>& records) {
  bool any = false;
  Rect r{};
  auto add = [&](int32_t x, int32_t y) {
    if (!any) {
      r = {x, x, y, y};
      any = true;
      return;
    }
    r.x_min = std::min(r.x_min, x);
    r.x_max = std::max(r.x_max, x);
    r.y_min = std::min(r.y_min, y);
    r.y_max = std::max(r.y_max, y);
  };
  for (const ShapeRecord& rec : records) {
    std::visit(Overloaded{
                   [&](const StyleChange& c) {
                     if (c.move_to) add(c.move_to->first, c.move_to->second);
                   },
                   [&](const StraightEdge& e) { add(e.x, e.y); },
                   [&](const CurvedEdge& e) {
                     add(e.control_x, e.control_y);
                     add(e.anchor_x, e.anchor_y);
                   },
               },
               rec);
  }
  return r;
}

// Only versions 1 to 4 map to a tag code; any other version aborts.
uint8_t tag_version_for_shape(int version) {
  switch (version) {
    case 1: return static_cast<uint8_t>(tag::DefineShape);
    case 2: return static_cast<uint8_t>(tag::DefineShape2);
    case 3: return static_cast<uint8_t>(tag::DefineShape3);
    case 4: return static_cast<uint8_t>(tag::DefineShape4);
    default: fail("shape versions are 1 to 4");
  }
}

void write_clip_actions(BitWriter& w, const std::vector<ClipAction>& actions, uint8_t swf_version) {
  // Event flags take 32 bits from SWF 6 and 16 bits before. The block is a reserved zero word and
  // the union of all events, then each event record, closed by zero flags.
  const bool wide = swf_version >= 6;
  auto flags = [&](uint32_t f) {
    if (wide) {
      w.u32(f);
    } else {
      w.u16(static_cast<uint16_t>(f));
    }
  };
  uint32_t all = 0;
  for (const ClipAction& a : actions) all |= a.events;
  w.u16(0);
  flags(all);
  for (const ClipAction& a : actions) {
    flags(a.events);
    const bool key = (a.events & clip_event::KeyPress) != 0;
    // The record length counts the key code byte when key press is among the events, e.g. 10
    // action bytes with key press give 11.
    w.u32(static_cast<uint32_t>(a.actions.size() + (key ? 1 : 0)));
    if (key) w.u8(a.key_code);
    w.bytes(a.actions);
  }
  flags(0);
}

// Optional fields are written from the lowest place_flags bit upward: character, matrix, colour
// transform, ratio, name, clip depth, then clip actions last. The presence tests here must match
// those bits, and the PlaceObject3 fields sit between clip depth and clip actions only when po3 is
// set.
void write_place_common(BitWriter& w, const Place& p, uint8_t swf_version, bool po3) {
  if (p.character) w.u16(*p.character);
  if (p.matrix) write_matrix(w, *p.matrix);
  if (p.color_transform) write_cxform(w, *p.color_transform, true);
  if (p.ratio) w.u16(*p.ratio);
  if (p.name) w.string(*p.name);
  if (p.clip_depth) w.u16(*p.clip_depth);
  if (po3) {
    if (!p.filters.empty()) write_filters(w, p.filters);
    if (p.blend_mode) w.u8(*p.blend_mode);
    if (p.cache_as_bitmap) w.u8(*p.cache_as_bitmap ? 1 : 0);
    if (p.visible) {
      w.u8(*p.visible ? 1 : 0);
      // The background colour is written only when visibility is given and its alpha is non-zero,
      // the same test place_object3 uses for flag 0x40.
      if (p.opaque_background.a != 0) write_rgba(w, p.opaque_background);
    }
  }
  if (!p.clip_actions.empty()) write_clip_actions(w, p.clip_actions, swf_version);
}

}  // namespace

void write_filters(BitWriter& w, const std::vector<Filter>& filters) {
  if (filters.size() > 255) fail("a filter list holds at most 255 filters");
  // A count byte comes first, then each filter as a kind byte followed by its fields. Angles are
  // turned from degrees into radians, and angles, blur and distance are written as 16.16 fixed
  // point, strength as 8.8.
  w.u8(static_cast<uint8_t>(filters.size()));
  for (const Filter& f : filters) {
    w.u8(static_cast<uint8_t>(f.kind));
    const double radians = f.angle * std::numbers::pi / 180;
    // Passes share a byte with other bits: the five low bits for shadow and glow, the top five
    // bits for blur, and four bits for bevel, which is checked below.
    if (f.passes > 31) fail("a filter runs at most 31 passes");
    switch (f.kind) {
      case Filter::Kind::DropShadow:
      case Filter::Kind::Glow:
        write_rgba(w, f.color);
        w.u32(static_cast<uint32_t>(to_fixed16(f.blur_x)));
        w.u32(static_cast<uint32_t>(to_fixed16(f.blur_y)));
        if (f.kind == Filter::Kind::DropShadow) {
          w.u32(static_cast<uint32_t>(to_fixed16(radians)));
          w.u32(static_cast<uint32_t>(to_fixed16(f.distance)));
        }
        w.s16(to_fixed8(f.strength));
        // Bit 0x20 is set unless hide_object is set.
        w.u8(static_cast<uint8_t>((f.inner ? 0x80 : 0) | (f.knockout ? 0x40 : 0) | (f.hide_object ? 0 : 0x20) |
                                  f.passes));
        break;
      case Filter::Kind::Blur:
        w.u32(static_cast<uint32_t>(to_fixed16(f.blur_x)));
        w.u32(static_cast<uint32_t>(to_fixed16(f.blur_y)));
        w.u8(static_cast<uint8_t>(f.passes << 3));
        break;
      case Filter::Kind::Bevel:
        if (f.passes > 15) fail("a bevel runs at most 15 passes");
        write_rgba(w, f.highlight);
        write_rgba(w, f.color);
        w.u32(static_cast<uint32_t>(to_fixed16(f.blur_x)));
        w.u32(static_cast<uint32_t>(to_fixed16(f.blur_y)));
        w.u32(static_cast<uint32_t>(to_fixed16(radians)));
        w.u32(static_cast<uint32_t>(to_fixed16(f.distance)));
        w.s16(to_fixed8(f.strength));
        w.u8(static_cast<uint8_t>((f.inner ? 0x80 : 0) | (f.knockout ? 0x40 : 0) | 0x20 | (f.on_top ? 0x10 : 0) |
                                  f.passes));
        break;
      case Filter::Kind::ColorMatrix:
        // Each matrix entry is written as the 32-bit pattern of its float, in the order of
        // f.matrix.
        for (float v : f.matrix) w.u32(std::bit_cast<uint32_t>(v));
        break;
    }
  }
}

namespace {

// Bits from high to low: clip actions, clip depth, name, ratio, colour transform, matrix,
// character and move. write_place_common writes its fields in the order of these bits, from low to
// high.
uint8_t place_flags(const Place& p) {
  uint8_t f = 0;
  if (!p.clip_actions.empty()) f |= 0x80;
  if (p.clip_depth) f |= 0x40;
  if (p.name) f |= 0x20;
  if (p.ratio) f |= 0x10;
  if (p.color_transform) f |= 0x08;
  if (p.matrix) f |= 0x04;
  if (p.character) f |= 0x02;
  if (p.move) f |= 0x01;
  return f;
}

}  // namespace

// ---- BitWriter ----------------------------------------------------------------------------

void BitWriter::ub(uint32_t value, unsigned bits) {
  // A value with bits above the width aborts instead of being truncated. The bits < 32 guard keeps
  // the shift below the type's width.
  if (bits > 32 || (bits < 32 && (value >> bits) != 0)) fail("an unsigned field is too narrow for its value");
  put(value, bits);
}

// The low bits of value are written most significant first, and a fresh zero byte is started
// whenever the last one is full. For example, 5 in 3 bits after 6 used bits sets the last two bits
// of one byte to 1,0 and the top bit of the next to 1.
void BitWriter::put(uint32_t value, unsigned bits) {
  for (unsigned i = bits; i-- > 0;) {
    if (bit_pos_ == 0) data_.push_back(0);
    if ((value >> i) & 1u) data_.back() |= static_cast<uint8_t>(0x80u >> bit_pos_);
    bit_pos_ = (bit_pos_ + 1) % 8;
  }
}

// The value must fit the two's complement range of the width, e.g. 4 bits hold -8 to 7, and then
// its low bits are written. A 32-bit field needs no check, and a zero-bit field accepts only zero.
void BitWriter::sb(int32_t value, unsigned bits) {
  if (bits < 32 && bits > 0) {
    const int64_t lo = -(int64_t{1} << (bits - 1)), hi = (int64_t{1} << (bits - 1)) - 1;
    if (value < lo || value > hi) fail("a signed field is too narrow for its value");
  } else if (bits == 0 && value != 0) {
    fail("a zero-bit field holds only zero");
  }
  put(static_cast<uint32_t>(value), bits);
}

// The width must come from fixed_bits, since the value is converted to 16.16 before being written.
void BitWriter::fb(double value, unsigned bits) { sb(to_fixed16(value), bits); }

// Drops the rest of the current byte, whose unused low bits are already zero because put starts
// each byte at zero.
void BitWriter::align() { bit_pos_ = 0; }

void BitWriter::u8(uint8_t value) {
  align();
  data_.push_back(value);
}
// Multi-byte integers are little-endian, e.g. 0x1234 is written as 34 12.
void BitWriter::u16(uint16_t value) {
  u8(static_cast<uint8_t>(value));
  u8(static_cast<uint8_t>(value >> 8));
}
void BitWriter::u32(uint32_t value) {
  u16(static_cast<uint16_t>(value));
  u16(static_cast<uint16_t>(value >> 16));
}
void BitWriter::bytes(std::span<const uint8_t> data) {
  align();
  data_.insert(data_.end(), data.begin(), data.end());
}
void BitWriter::string(std::string_view text) {
  align();
  data_.insert(data_.end(), text.begin(), text.end());
  data_.push_back(0);
}
// Hands over the buffer and leaves the writer empty and aligned, so it can be reused.
std::vector<uint8_t> BitWriter::take() {
  align();
  return std::exchange(data_, {});
}

// Returns the bit length of value, 0 for 0; e.g. 5 needs 3.
unsigned unsigned_bits(uint32_t value) {
  unsigned n = 0;
  while (value != 0) {
    ++n;
    value >>= 1;
  }
  return n;
}

// Returns the magnitude bits of the value, or of its complement for negatives, plus a sign bit.
// For example, 5 needs 4, -8 needs 4 and -1 needs 1, while zero needs none.
unsigned signed_bits(int32_t value) {
  if (value == 0) return 0;
  return unsigned_bits(static_cast<uint32_t>(value < 0 ? ~value : value)) + 1;
}

// Converts to 16.16 fixed point, rounded and saturated at int32, e.g. 1.5 gives 98304.
int32_t to_fixed16(double value) { return round_to_int(value * 65536.0); }

// Converts to 8.8 fixed point clamped to int16, e.g. 0.75 gives 192 and 200.0 clamps to 32767.
int16_t to_fixed8(double value) {
  const int32_t v = round_to_int(value * 256.0);
  return static_cast<int16_t>(std::clamp<int32_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// Returns the signed width of the value after 16.16 conversion, e.g. 1.5 becomes 98304 and needs
// 18 bits.
unsigned fixed_bits(double value) { return signed_bits(to_fixed16(value)); }

// ---- Records ------------------------------------------------------------------------------

Matrix Matrix::translation(int32_t x, int32_t y) { return Matrix{.translate_x = x, .translate_y = y}; }

Matrix Matrix::scaling(double sx, double sy, int32_t x, int32_t y) {
  return Matrix{.scale_x = sx, .scale_y = sy, .translate_x = x, .translate_y = y};
}

// The diagonal holds cos·scale and the skew terms hold sin·scale and -sin·scale, e.g. 90 degrees
// gives scales near 0 and skews of scale and -scale.
Matrix Matrix::rotation(double degrees, double scale, int32_t x, int32_t y) {
  const double r = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(r) * scale, s = std::sin(r) * scale;
  return Matrix{.scale_x = c, .scale_y = c, .rotate_skew0 = s, .rotate_skew1 = -s, .translate_x = x, .translate_y = y};
}

// Gradients are drawn on a square 32768 units across centred on the origin. Dividing the box size
// by 32768 stretches that square to width by height, and the result is rotated and then moved to
// (cx, cy).
Matrix Matrix::gradient_box(double width, double height, double degrees, int32_t cx, int32_t cy) {
  const double r = degrees * std::numbers::pi / 180.0;
  const double sx = width / 32768.0, sy = height / 32768.0;
  const double c = std::cos(r), s = std::sin(r);
  return Matrix{.scale_x = c * sx,
                .scale_y = c * sy,
                .rotate_skew0 = s * sx,
                .rotate_skew1 = -s * sy,
                .translate_x = cx,
                .translate_y = cy};
}

void write_rect(BitWriter& w, const Rect& r) {
  // One 5-bit width serves all four coordinates and is sized by the widest, e.g. an x_max of 11000
  // needs 15 bits. The record is aligned before and after, so it starts and ends on a byte.
  const unsigned bits = std::max({signed_bits(r.x_min), signed_bits(r.x_max), signed_bits(r.y_min), signed_bits(r.y_max)});
  w.align();
  w.ub(bits, 5);
  w.sb(r.x_min, bits);
  w.sb(r.x_max, bits);
  w.sb(r.y_min, bits);
  w.sb(r.y_max, bits);
  w.align();
}

void write_matrix(BitWriter& w, const Matrix& m) {
  w.align();
  // Scale and rotate parts are omitted when they hold their identity values of 1 and 0, each
  // marked by one bit. Translation is always present, and a zero translation writes a zero width
  // with no coordinate bits.
  const bool has_scale = m.scale_x != 1.0 || m.scale_y != 1.0;
  w.ub(has_scale ? 1 : 0, 1);
  if (has_scale) {
    // Both scales share one width, e.g. scale_x 1.5 and scale_y 1.0 need 18 and 18 bits after
    // 16.16 conversion.
    const unsigned bits = std::max(fixed_bits(m.scale_x), fixed_bits(m.scale_y));
    w.ub(bits, 5);
    w.fb(m.scale_x, bits);
    w.fb(m.scale_y, bits);
  }
  const bool has_rotate = m.rotate_skew0 != 0.0 || m.rotate_skew1 != 0.0;
  w.ub(has_rotate ? 1 : 0, 1);
  if (has_rotate) {
    const unsigned bits = std::max(fixed_bits(m.rotate_skew0), fixed_bits(m.rotate_skew1));
    w.ub(bits, 5);
    w.fb(m.rotate_skew0, bits);
    w.fb(m.rotate_skew1, bits);
  }
  const unsigned bits = std::max(signed_bits(m.translate_x), signed_bits(m.translate_y));
  w.ub(bits, 5);
  w.sb(m.translate_x, bits);
  w.sb(m.translate_y, bits);
  w.align();
}

void write_cxform(BitWriter& w, const ColorTransform& cx, bool with_alpha) {
  w.align();
  // Multipliers are 8.8 values where 256 means unchanged, and adders are plain offsets. Each group
  // is written only when some term differs from that identity. with_alpha adds the alpha terms to
  // both the test and the output.
  const bool has_mult = cx.mult_r != 256 || cx.mult_g != 256 || cx.mult_b != 256 || (with_alpha && cx.mult_a != 256);
  const bool has_add = cx.add_r != 0 || cx.add_g != 0 || cx.add_b != 0 || (with_alpha && cx.add_a != 0);
  unsigned bits = 0;
  auto widen = [&](int16_t v) { bits = std::max(bits, signed_bits(v)); };
  if (has_mult) {
    widen(cx.mult_r), widen(cx.mult_g), widen(cx.mult_b);
    if (with_alpha) widen(cx.mult_a);
  }
  if (has_add) {
    widen(cx.add_r), widen(cx.add_g), widen(cx.add_b);
    if (with_alpha) widen(cx.add_a);
  }
  // All terms share one 4-bit width, so each must fit 15 signed bits; e.g. a multiplier of 128
  // needs 9.
  if (bits > 15) fail("colour transform terms must fit 15 bits");
  w.ub(has_add ? 1 : 0, 1);
  w.ub(has_mult ? 1 : 0, 1);
  w.ub(bits, 4);
  if (has_mult) {
    w.sb(cx.mult_r, bits), w.sb(cx.mult_g, bits), w.sb(cx.mult_b, bits);
    if (with_alpha) w.sb(cx.mult_a, bits);
  }
  if (has_add) {
    w.sb(cx.add_r, bits), w.sb(cx.add_g, bits), w.sb(cx.add_b, bits);
    if (with_alpha) w.sb(cx.add_a, bits);
  }
  w.align();
}

// ---- Shapes -------------------------------------------------------------------------------

FillStyle FillStyle::solid(Rgba color) { return FillStyle{.kind = FillKind::Solid, .color = color}; }

FillStyle FillStyle::linear(Matrix matrix, std::vector<GradientStop> stops) {
  return FillStyle{.kind = FillKind::LinearGradient, .matrix = matrix, .gradient = {.stops = std::move(stops)}};
}

FillStyle FillStyle::radial(Matrix matrix, std::vector<GradientStop> stops) {
  return FillStyle{.kind = FillKind::RadialGradient, .matrix = matrix, .gradient = {.stops = std::move(stops)}};
}

FillStyle FillStyle::focal(Matrix matrix, std::vector<GradientStop> stops, double focal_point) {
  return FillStyle{.kind = FillKind::FocalGradient,
                   .matrix = matrix,
                   .gradient = {.stops = std::move(stops), .focal_point = focal_point}};
}

FillStyle FillStyle::bitmap_fill(uint16_t bitmap, Matrix matrix, bool clipped, bool smoothed) {
  // clipped picks a clipped rather than a repeating fill, and smoothed picks the smoothed kind
  // over the hard one.
  FillKind kind = clipped ? (smoothed ? FillKind::ClippedBitmap : FillKind::HardClippedBitmap)
                          : (smoothed ? FillKind::RepeatingBitmap : FillKind::HardRepeatingBitmap);
  return FillStyle{.kind = kind, .matrix = matrix, .bitmap = bitmap};
}

void write_fill_style(BitWriter& w, const FillStyle& f, int shape_version) {
  // The kind byte comes first. Solid colours carry alpha from shape version 3, gradients write a
  // matrix and then the gradient, and bitmaps write the bitmap id and then their matrix.
  w.u8(static_cast<uint8_t>(f.kind));
  switch (f.kind) {
    case FillKind::Solid: write_color(w, f.color, shape_version >= 3); break;
    case FillKind::LinearGradient:
    case FillKind::RadialGradient:
      write_matrix(w, f.matrix);
      write_gradient(w, f.gradient, shape_version, false);
      break;
    case FillKind::FocalGradient:
      if (shape_version < 4) fail("focal gradients need DefineShape4");
      write_matrix(w, f.matrix);
      write_gradient(w, f.gradient, shape_version, true);
      break;
    case FillKind::RepeatingBitmap:
    case FillKind::ClippedBitmap:
    case FillKind::HardRepeatingBitmap:
    case FillKind::HardClippedBitmap:
      w.u16(f.bitmap);
      write_matrix(w, f.matrix);
      break;
  }
}

void write_line_style(BitWriter& w, const LineStyle& l, int shape_version) {
  w.u16(l.width);
  // Below shape version 4 a line style is only a width and a colour.
  if (shape_version < 4) {
    write_color(w, l.color, shape_version >= 3);
    return;
  }
  // Version 4 packs caps, join, fill flag, scaling and hinting flags, five reserved bits, no-close
  // and end cap into two bytes. It adds a miter limit only for miter joins, then either a fill
  // style or an RGBA colour.
  w.ub(static_cast<uint32_t>(l.start_cap), 2);
  w.ub(static_cast<uint32_t>(l.join), 2);
  w.ub(l.fill ? 1 : 0, 1);
  w.ub(l.no_hscale ? 1 : 0, 1);
  w.ub(l.no_vscale ? 1 : 0, 1);
  w.ub(l.pixel_hinting ? 1 : 0, 1);
  w.ub(0, 5);
  w.ub(l.no_close ? 1 : 0, 1);
  w.ub(static_cast<uint32_t>(l.end_cap), 2);
  if (l.join == JoinStyle::Miter) w.u16(static_cast<uint16_t>(to_fixed8(l.miter_limit)));
  if (l.fill) {
    write_fill_style(w, *l.fill, shape_version);
  } else {
    write_rgba(w, l.color);
  }
}

void write_shape_records(BitWriter& w, const std::vector<ShapeRecord>& records, unsigned fill_bits,
                         unsigned line_bits, int shape_version) {
  // A fresh pen starts at (0,0) with the given index widths; the caller has already written the
  // width nibbles the reader uses.
  Pen pen{.fill_bits = fill_bits, .line_bits = line_bits};
  write_records(w, pen, records, shape_version);
}

void write_shape_with_style(BitWriter& w, const Shape& shape, int shape_version) {
  write_style_arrays(w, shape.fills, shape.lines, shape_version);
  // Widths follow array sizes, e.g. 2 fills and 1 line give 2 and 1 bits. The same values seed the
  // pen, so selections are written at the width the reader decodes.
  const unsigned fill_bits = unsigned_bits(static_cast<uint32_t>(shape.fills.size()));
  const unsigned line_bits = unsigned_bits(static_cast<uint32_t>(shape.lines.size()));
  w.ub(fill_bits, 4);
  w.ub(line_bits, 4);
  write_shape_records(w, shape.records, fill_bits, line_bits, shape_version);
}

StyleChange& Shape::pending_change() {
  // A trailing style change is reused, so consecutive move, fill, line and new-style calls merge
  // into one record. After an edge, a new record is started.
  if (records.empty() || !std::holds_alternative<StyleChange>(records.back())) records.emplace_back(StyleChange{});
  return std::get<StyleChange>(records.back());
}

Shape& Shape::move_to(int32_t x, int32_t y) {
  pending_change().move_to = std::pair{x, y};
  pen_ = {x, y};
  return *this;
}
Shape& Shape::line_to(int32_t x, int32_t y) {
  records.emplace_back(StraightEdge{x, y});
  pen_ = {x, y};
  return *this;
}
Shape& Shape::curve_to(int32_t cx, int32_t cy, int32_t x, int32_t y) {
  records.emplace_back(CurvedEdge{cx, cy, x, y});
  pen_ = {x, y};
  return *this;
}
Shape& Shape::fill0(uint32_t index) {
  pending_change().fill0 = index;
  return *this;
}
Shape& Shape::fill1(uint32_t index) {
  pending_change().fill1 = index;
  return *this;
}
Shape& Shape::line(uint32_t index) {
  pending_change().line = index;
  return *this;
}
Shape& Shape::new_styles(std::vector<FillStyle> f, std::vector<LineStyle> l) {
  pending_change().new_styles = std::pair{std::move(f), std::move(l)};
  return *this;
}

Shape& Shape::rectangle(int32_t x, int32_t y, int32_t width, int32_t height) {
  // Draws four edges that end back at (x, y), closing the outline.
  move_to(x, y);
  line_to(x + width, y);
  line_to(x + width, y + height);
  line_to(x, y + height);
  return line_to(x, y);
}

Shape& Shape::circle(int32_t cx, int32_t cy, int32_t radius) { return ellipse(cx, cy, radius, radius); }

Shape& Shape::ellipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry) {
  // Eight arcs of 45 degrees; the control point lies on the bisector at r / cos(22.5°).
  const double k = 1.0 / std::cos(std::numbers::pi / 8.0);
  // The outline starts at angle 0 on the right. Each arc's control point lies at the arc's middle
  // angle scaled by k of about 1.0824, e.g. radius 100 puts control points about 108 from the
  // centre.
  move_to(cx + rx, cy);
  for (int i = 1; i <= 8; ++i) {
    const double mid = (i - 0.5) * std::numbers::pi / 4.0, end = i * std::numbers::pi / 4.0;
    // The eighth arc ends on the exact start point instead of a rounded cosine, so the outline
    // closes without a gap.
    curve_to(round_to_int(cx + rx * k * std::cos(mid)), round_to_int(cy + ry * k * std::sin(mid)),
             i == 8 ? cx + rx : round_to_int(cx + rx * std::cos(end)), i == 8 ? cy : round_to_int(cy + ry * std::sin(end)));
  }
  return *this;
}

Shape& Shape::polygon(std::span<const std::pair<int32_t, int32_t>> points) {
  // An empty span draws nothing. Otherwise the last edge returns to the first point, so callers
  // list each corner once.
  if (points.empty()) return *this;
  move_to(points[0].first, points[0].second);
  for (size_t i = 1; i < points.size(); ++i) line_to(points[i].first, points[i].second);
  return line_to(points[0].first, points[0].second);
}

Rect Shape::bounds() const {
  Rect r = points_bounds(records);
  // Half the widest stroke is added on every side. The widest stroke is found across the initial
  // line styles and any styles introduced mid-shape, and the half is rounded up; e.g. width 3 adds
  // 2.
  uint16_t widest = 0;
  for (const LineStyle& l : lines) widest = std::max(widest, l.width);
  for (const ShapeRecord& rec : records) {
    if (const auto* c = std::get_if<StyleChange>(&rec); c && c->new_styles) {
      for (const LineStyle& l : c->new_styles->second) widest = std::max(widest, l.width);
    }
  }
  const int32_t half = (widest + 1) / 2;
  return Rect{r.x_min - half, r.x_max + half, r.y_min - half, r.y_max + half};
}

// ---- Tags ---------------------------------------------------------------------------------

void write_tag(BitWriter& w, uint16_t code, std::span<const uint8_t> body, bool long_form) {
  // The header packs a 10-bit code over a 6-bit length, and 63 in the length marks the long form,
  // whose 32-bit length follows. Bodies under 63 bytes take the short form unless long_form forces
  // the long one; e.g. code 1 with an empty body writes 0x0040.
  if (code > 0x3FF) fail("tag codes have 10 bits");
  if (body.size() > std::numeric_limits<uint32_t>::max()) fail("tag too long");
  if (body.size() < 0x3F && !long_form) {
    w.u16(static_cast<uint16_t>(code << 6 | body.size()));
  } else {
    w.u16(static_cast<uint16_t>(code << 6 | 0x3F));
    w.u32(static_cast<uint32_t>(body.size()));
  }
  w.bytes(body);
}

void Timeline::place_object2(const Place& p) {
  // The body is built in its own writer so write_tag can measure it before it is appended.
  BitWriter b;
  b.u8(place_flags(p));
  b.u16(p.depth);
  write_place_common(b, p, version_, false);
  raw_tag(tag::PlaceObject2, b.take());
}

void Timeline::place_object3(const Place& p) {
  BitWriter b;
  b.u8(place_flags(p));
  // A second flag byte follows the first: opaque background, visible, class name, cache as bitmap,
  // blend mode and filters. Each bit is set under the same test that decides whether its field is
  // written, and the class name comes before the common fields.
  uint8_t f2 = 0;
  if (p.visible && p.opaque_background.a != 0) f2 |= 0x40;
  if (p.visible) f2 |= 0x20;
  if (p.class_name) f2 |= 0x08;
  if (p.cache_as_bitmap) f2 |= 0x04;
  if (p.blend_mode) f2 |= 0x02;
  if (!p.filters.empty()) f2 |= 0x01;
  b.u8(f2);
  b.u16(p.depth);
  if (p.class_name) b.string(*p.class_name);
  write_place_common(b, p, version_, true);
  raw_tag(tag::PlaceObject3, b.take());
}

void Timeline::remove_object2(uint16_t depth) {
  BitWriter b;
  b.u16(depth);
  raw_tag(tag::RemoveObject2, b.take());
}

void Timeline::show_frame() {
  raw_tag(tag::ShowFrame, {});
  // frames_ becomes the movie header's frame count when the header gives none.
  ++frames_;
}

void Timeline::frame_label(std::string_view label) {
  BitWriter b;
  b.string(label);
  raw_tag(tag::FrameLabel, b.take());
}

void Timeline::do_action(std::span<const uint8_t> actions) { raw_tag(tag::DoAction, actions); }

void Timeline::raw_tag(uint16_t code, std::span<const uint8_t> body, bool long_form) {
  // Every tag method ends here, appending to this timeline's own tag stream in call order.
  write_tag(tags_, code, body, long_form);
}

Movie::Movie(MovieHeader header) : Timeline(header.version), header_(header) {}

void Movie::set_background_color(Rgb c) {
  BitWriter b;
  // The tag holds only RGB, so the alpha given here is not written.
  write_rgb(b, Rgba{c.r, c.g, c.b, 255});
  raw_tag(tag::SetBackgroundColor, b.take());
}

void Movie::define_shape(uint16_t id, int version, const Shape& shape, std::optional<Rect> bounds,
                         const Shape4Options& options) {
  const uint8_t code = tag_version_for_shape(version);
  BitWriter b;
  b.u16(id);
  // Bounds default to the outline box widened by strokes. Version 4 adds an edge box without
  // stroke widening, then a flag byte of five reserved bits followed by fill winding rule,
  // non-scaling strokes and scaling strokes.
  write_rect(b, bounds.value_or(shape.bounds()));
  if (version == 4) {
    write_rect(b, options.edge_bounds.value_or(points_bounds(shape.records)));
    b.ub(0, 5);
    b.ub(options.fill_winding_rule ? 1 : 0, 1);
    b.ub(options.non_scaling_strokes ? 1 : 0, 1);
    b.ub(options.scaling_strokes ? 1 : 0, 1);
  }
  write_shape_with_style(b, shape, version);
  raw_tag(code, b.take());
}

void Movie::define_bits_lossless(uint16_t id, uint16_t width, uint16_t height, std::span<const uint8_t> rgb) {
  // Input must be exactly three bytes per pixel. Format 5 stores 32-bit pixels, so each RGB triple
  // gains a leading zero byte, and the pixels are zlib-compressed into a long-form tag.
  if (rgb.size() != size_t{width} * height * 3) fail("define_bits_lossless: three bytes a pixel");
  std::vector<uint8_t> pixels;
  pixels.reserve(size_t{width} * height * 4);
  for (size_t i = 0; i < rgb.size(); i += 3) pixels.insert(pixels.end(), {0, rgb[i], rgb[i + 1], rgb[i + 2]});
  BitWriter b;
  b.u16(id);
  b.u8(5);
  b.u16(width);
  b.u16(height);
  b.bytes(zlib_compress(pixels));
  raw_tag(tag::DefineBitsLossless, b.take(), true);
}

void Movie::define_bits_lossless2(uint16_t id, uint16_t width, uint16_t height, std::span<const uint8_t> rgba) {
  if (rgba.size() != size_t{width} * height * 4) fail("define_bits_lossless2: four bytes a pixel");
  std::vector<uint8_t> pixels;
  pixels.reserve(rgba.size());
  // Each RGBA pixel is reordered to alpha, red, green, blue before compression.
  for (size_t i = 0; i < rgba.size(); i += 4) pixels.insert(pixels.end(), {rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]});
  BitWriter b;
  b.u16(id);
  b.u8(5);
  b.u16(width);
  b.u16(height);
  b.bytes(zlib_compress(pixels));
  raw_tag(tag::DefineBitsLossless2, b.take(), true);
}

void Movie::define_bits_colormapped(uint16_t id, int version, uint16_t width, uint16_t height,
                                    std::span<const Rgba> palette, std::span<const uint8_t> indices) {
  if (palette.empty() || palette.size() > 256) fail("define_bits_colormapped: 1 to 256 colours");
  if (indices.size() != size_t{width} * height) fail("define_bits_colormapped: one index a pixel");
  // Version 2 keeps palette alpha and uses the Lossless2 tag. The palette and the index rows are
  // compressed together, and the count byte stores the palette size minus one, so 256 colours fit.
  const bool alpha = version == 2;
  std::vector<uint8_t> data;
  for (const Rgba& c : palette) {
    data.insert(data.end(), {c.r, c.g, c.b});
    if (alpha) data.push_back(c.a);
  }
  // Index rows are padded to a multiple of 4 bytes, e.g. width 5 gives rows of 8 with 3 zero
  // bytes.
  const size_t row = (size_t{width} + 3) / 4 * 4;
  for (size_t y = 0; y < height; ++y) {
    data.insert(data.end(), indices.begin() + static_cast<ptrdiff_t>(y * width),
                indices.begin() + static_cast<ptrdiff_t>((y + 1) * width));
    data.resize(data.size() + row - width, 0);
  }
  BitWriter b;
  b.u16(id);
  b.u8(3);
  b.u16(width);
  b.u16(height);
  b.u8(static_cast<uint8_t>(palette.size() - 1));
  b.bytes(zlib_compress(data));
  raw_tag(alpha ? tag::DefineBitsLossless2 : tag::DefineBitsLossless, b.take(), true);
}

void Movie::define_bits_jpeg2(uint16_t id, std::span<const uint8_t> jpeg) {
  BitWriter b;
  b.u16(id);
  b.bytes(jpeg);
  raw_tag(tag::DefineBitsJpeg2, b.take(), true);
}

void Movie::jpeg_tables(std::span<const uint8_t> tables) { raw_tag(tag::JpegTables, tables, true); }

void Movie::define_bits(uint16_t id, std::span<const uint8_t> jpeg) {
  BitWriter b;
  b.u16(id);
  b.bytes(jpeg);
  raw_tag(tag::DefineBits, b.take(), true);
}

void Movie::define_button(uint16_t id, int version, const std::vector<ButtonRecord>& records,
                          const std::vector<ButtonCondAction>& actions) {
  // Only versions 1 and 2 are accepted, and version 1 accepts at most one action list.
  if (version != 1 && version != 2) fail("button versions are 1 and 2");
  if (version == 1 && actions.size() > 1) fail("DefineButton holds one action list");
  BitWriter b;
  b.u16(id);
  BitWriter characters;
  for (const ButtonRecord& r : records) {
    // States use the low four bits, and at least one must be set.
    if (r.states == 0 || r.states > 0x0F) fail("a button record shows in one to four states");
    characters.u8(r.states);
    characters.u16(r.character);
    characters.u16(r.depth);
    write_matrix(characters, r.matrix);
    // Version 2 records always carry a colour transform, identity when none is given.
    if (version == 2) write_cxform(characters, r.color_transform.value_or(ColorTransform{}), true);
  }
  characters.u8(0);
  auto character_bytes = characters.take();
  // Version 1 follows the records with the first action list directly, with no offsets.
  if (version == 1) {
    b.bytes(character_bytes);
    if (!actions.empty()) b.bytes(actions.front().actions);
    raw_tag(tag::DefineButton, b.take());
    return;
  }
  b.u8(0);  // not tracked as a menu
  // The offset counts from its own two bytes to the first action, hence 2 plus the records; 0
  // means no actions follow.
  b.u16(actions.empty() ? 0 : static_cast<uint16_t>(2 + character_bytes.size()));
  b.bytes(character_bytes);
  for (size_t i = 0; i < actions.size(); ++i) {
    const size_t size = 4 + actions[i].actions.size();
    if (size > 0xFFFF) fail("a button action holds at most 64 KiB");
    // Each entry's size covers its two size bytes, two condition bytes and its actions, e.g. 10
    // action bytes give 14. The last entry writes 0 to end the chain.
    b.u16(i + 1 == actions.size() ? 0 : static_cast<uint16_t>(size));
    b.u16(actions[i].conditions);
    b.bytes(actions[i].actions);
  }
  raw_tag(tag::DefineButton2, b.take());
}

void Movie::define_button_cxform(uint16_t id, const ColorTransform& cx) {
  BitWriter b;
  b.u16(id);
  // Written without alpha terms.
  write_cxform(b, cx, false);
  raw_tag(tag::DefineButtonCxform, b.take());
}

namespace {

void write_morph_fill(BitWriter& w, const FillStyle& a, const FillStyle& b) {
  // Start and end share one kind. Colours are always RGBA, gradients pair start and end stops
  // entry by entry, and bitmaps share one id with a start and an end matrix.
  if (a.kind != b.kind) fail("a morph fill keeps its kind from start to end");
  w.u8(static_cast<uint8_t>(a.kind));
  switch (a.kind) {
    case FillKind::Solid:
      write_rgba(w, a.color);
      write_rgba(w, b.color);
      break;
    case FillKind::LinearGradient:
    case FillKind::RadialGradient:
    case FillKind::FocalGradient: {
      write_matrix(w, a.matrix);
      write_matrix(w, b.matrix);
      const auto& sa = a.gradient.stops;
      const auto& sb = b.gradient.stops;
      if (sa.size() != sb.size() || sa.empty() || sa.size() > 15) fail("morph gradients pair 1-15 stops");
      w.u8(static_cast<uint8_t>(sa.size()));
      for (size_t i = 0; i < sa.size(); ++i) {
        w.u8(sa[i].ratio);
        write_rgba(w, sa[i].color);
        w.u8(sb[i].ratio);
        write_rgba(w, sb[i].color);
      }
      if (a.kind == FillKind::FocalGradient) {
        w.s16(to_fixed8(a.gradient.focal_point));
        w.s16(to_fixed8(b.gradient.focal_point));
      }
      break;
    }
    case FillKind::RepeatingBitmap:
    case FillKind::ClippedBitmap:
    case FillKind::HardRepeatingBitmap:
    case FillKind::HardClippedBitmap:
      w.u16(a.bitmap);
      write_matrix(w, a.matrix);
      write_matrix(w, b.matrix);
      break;
  }
}

}  // namespace

void Movie::define_morph_shape(uint16_t id, int version, const Shape& start, const Shape& end) {
  // Each style is written as a start/end pair, so both shapes need equal numbers of fills and
  // lines. Version 2 repeats both boxes as edge bounds and sets the scaling-strokes flag.
  if (version != 1 && version != 2) fail("morph shape versions are 1 and 2");
  if (start.fills.size() != end.fills.size() || start.lines.size() != end.lines.size()) {
    fail("a morph shape pairs each start style with an end style");
  }
  BitWriter b;
  b.u16(id);
  write_rect(b, start.bounds());
  write_rect(b, end.bounds());
  if (version == 2) {
    write_rect(b, start.bounds());
    write_rect(b, end.bounds());
    b.u8(0x01);  // scaling strokes
  }
  BitWriter styles;
  auto count = [&](size_t n) {
    if (n < 0xFF) {
      styles.u8(static_cast<uint8_t>(n));
    } else {
      styles.u8(0xFF);
      styles.u16(static_cast<uint16_t>(n));
    }
  };
  count(start.fills.size());
  for (size_t i = 0; i < start.fills.size(); ++i) write_morph_fill(styles, start.fills[i], end.fills[i]);
  count(start.lines.size());
  for (size_t i = 0; i < start.lines.size(); ++i) {
    const LineStyle &a = start.lines[i], &e = end.lines[i];
    styles.u16(a.width);
    styles.u16(e.width);
    // Version 2 line styles take caps, join, no-close and miter limit from the start style only.
    if (version == 2) {
      styles.ub(static_cast<uint32_t>(a.start_cap), 2);
      styles.ub(static_cast<uint32_t>(a.join), 2);
      styles.ub(0, 1);  // colours, not fills
      styles.ub(0, 3);  // no horizontal or vertical scale, no pixel hinting
      styles.ub(0, 5);
      styles.ub(a.no_close ? 1 : 0, 1);
      styles.ub(static_cast<uint32_t>(a.end_cap), 2);
      if (a.join == JoinStyle::Miter) styles.u16(static_cast<uint16_t>(to_fixed8(a.miter_limit)));
    }
    write_rgba(styles, a.color);
    write_rgba(styles, e.color);
  }
  const unsigned fill_bits = unsigned_bits(static_cast<uint32_t>(start.fills.size()));
  const unsigned line_bits = unsigned_bits(static_cast<uint32_t>(start.lines.size()));
  styles.ub(fill_bits, 4);
  styles.ub(line_bits, 4);
  // Start edges carry the style selections. Shape version 3 is passed, so any mid-shape style
  // arrays are written with alpha.
  write_shape_records(styles, start.records, fill_bits, line_bits, 3);
  auto start_part = styles.take();
  // The offset counts from after itself to the end edges.
  b.u32(static_cast<uint32_t>(start_part.size()));
  b.bytes(start_part);
  BitWriter end_edges;
  // End edges use zero index widths, so their records keep only moves and edges; style selections
  // and new arrays are dropped below.
  end_edges.ub(0, 4);
  end_edges.ub(0, 4);
  std::vector<ShapeRecord> end_records;
  for (const ShapeRecord& r : end.records) {
    if (const auto* c = std::get_if<StyleChange>(&r)) {
      if (c->move_to) end_records.push_back(StyleChange{.move_to = c->move_to});
    } else {
      end_records.push_back(r);
    }
  }
  write_shape_records(end_edges, end_records, 0, 0, 3);
  b.bytes(end_edges.take());
  raw_tag(version == 1 ? tag::DefineMorphShape : tag::DefineMorphShape2, b.take(), true);
}

void Movie::define_sprite(uint16_t id, const Sprite& sprite) {
  BitWriter b;
  // The sprite's own tags are nested in this tag and closed by their own End tag.
  b.u16(id);
  b.u16(sprite.frames());
  b.bytes(sprite.tag_bytes());
  write_tag(b, tag::End, {});
  raw_tag(tag::DefineSprite, b.take());
}

void Movie::define_font(uint16_t id, int version, const Font& font, int info_version) {
  if (version < 1 || version > 3) fail("font versions are 1, 2 and 3");
  if (font.name.size() > 255) fail("font names hold at most 255 bytes");
  // The glyph outlines, each its own byte-aligned SHAPE with one fill bit and no line bits.
  std::vector<std::vector<uint8_t>> shapes;
  for (const Glyph& g : font.glyphs) {
    std::vector<ShapeRecord> outline = g.outline;
    // Each glyph must open with a style change that sets fill 0 to 1, and one is inserted when
    // absent. outline is a copy, so font.glyphs stays as given.
    if (outline.empty() || !std::holds_alternative<StyleChange>(outline.front())) outline.insert(outline.begin(), StyleChange{});
    std::get<StyleChange>(outline.front()).fill0 = 1;
    BitWriter s;
    // One fill bit and no line bits, matching the widths passed to write_shape_records.
    s.ub(1, 4);
    s.ub(0, 4);
    write_shape_records(s, outline, 1, 0, 1);
    shapes.push_back(s.take());
  }
  const size_t n = font.glyphs.size();
  if (version == 1) {
    // DefineFont: the offset table and the shapes; DefineFontInfo(2): name, flags and codes.
    BitWriter b;
    b.u16(id);
    // Offsets count from the start of the table, which takes 2 bytes per glyph, e.g. 3 glyphs put
    // the first shape at 6. An offset past 16 bits aborts.
    size_t offset = n * 2;
    for (const auto& s : shapes) {
      if (offset > 0xFFFF) fail("a DefineFont holds at most 64 KiB of glyphs");
      b.u16(static_cast<uint16_t>(offset));
      offset += s.size();
    }
    for (const auto& s : shapes) b.bytes(s);
    raw_tag(tag::DefineFont, b.take());
    // The info version is checked only after the DefineFont tag has been appended.
    if (info_version != 1 && info_version != 2) fail("font information versions are 1 and 2");
    BitWriter info;
    info.u16(id);
    info.u8(static_cast<uint8_t>(font.name.size()));
    info.bytes(std::span(reinterpret_cast<const uint8_t*>(font.name.data()), font.name.size()));
    bool wide = info_version == 2;
    // Codes take 16 bits when the info version is 2 or any code exceeds 255, and flag 0x01 records
    // the choice.
    for (const Glyph& g : font.glyphs) wide = wide || g.code > 0xFF;
    info.u8(static_cast<uint8_t>((font.small_text ? 0x20 : 0) | (font.ansi ? 0x08 : 0) | (font.italic ? 0x04 : 0) |
                                 (font.bold ? 0x02 : 0) | (wide ? 0x01 : 0)));
    if (info_version == 2) info.u8(font.language);
    for (const Glyph& g : font.glyphs) {
      if (wide) {
        info.u16(g.code);
      } else {
        info.u8(static_cast<uint8_t>(g.code));
      }
    }
    raw_tag(info_version == 1 ? tag::DefineFontInfo : tag::DefineFontInfo2, info.take());
    return;
  }
  size_t shapes_size = 0;
  for (const auto& s : shapes) shapes_size += s.size();
  // Offsets widen to 32 bits when n + 1 two-byte entries plus all shapes would pass 0xFFFF, e.g.
  // 10 glyphs with 65600 bytes of shapes.
  const bool wide_offsets = (n + 1) * 2 + shapes_size > 0xFFFF;
  const size_t entry = wide_offsets ? 4 : 2;

  BitWriter b;
  b.u16(id);
  uint8_t flags = 0x04;  // wide codes
  if (font.layout) flags |= 0x80;
  if (font.small_text) flags |= 0x20;
  if (font.ansi) flags |= 0x10;
  if (wide_offsets) flags |= 0x08;
  if (font.italic) flags |= 0x02;
  if (font.bold) flags |= 0x01;
  b.u8(flags);
  b.u8(font.language);
  b.u8(static_cast<uint8_t>(font.name.size()));
  b.bytes(std::span(reinterpret_cast<const uint8_t*>(font.name.data()), font.name.size()));
  b.u16(static_cast<uint16_t>(n));
  // The table has n + 1 entries, the last pointing past the shapes to the code table; with 10
  // glyphs and 2-byte entries the first shape starts at 22.
  size_t offset = (n + 1) * entry;
  auto write_offset = [&](size_t o) {
    if (wide_offsets) {
      b.u32(static_cast<uint32_t>(o));
    } else {
      b.u16(static_cast<uint16_t>(o));
    }
  };
  for (const auto& s : shapes) {
    write_offset(offset);
    offset += s.size();
  }
  write_offset(offset);  // the code table
  for (const auto& s : shapes) b.bytes(s);
  for (const Glyph& g : font.glyphs) b.u16(g.code);
  if (font.layout) {
    b.s16(font.layout->ascent);
    b.s16(font.layout->descent);
    b.s16(font.layout->leading);
    for (const Glyph& g : font.glyphs) b.s16(g.advance);
    // Glyph bounds default to the outline's point box.
    for (const Glyph& g : font.glyphs) write_rect(b, g.bounds.value_or(points_bounds(g.outline)));
    b.u16(0);  // no kerning pairs
  }
  raw_tag(version == 2 ? tag::DefineFont2 : tag::DefineFont3, b.take());
}

void Movie::define_text(uint16_t id, int version, const Rect& bounds, const Matrix& matrix,
                        const std::vector<TextRecord>& records) {
  if (version != 1 && version != 2) fail("text versions are 1 and 2");
  // All glyph entries share one index width and one advance width, each at least 1 bit and sized
  // by the largest value.
  unsigned glyph_bits = 1, advance_bits = 1;
  for (const TextRecord& r : records) {
    if (r.glyphs.size() > 255) fail("a text record holds at most 255 glyphs");
    for (const GlyphEntry& g : r.glyphs) {
      glyph_bits = std::max(glyph_bits, unsigned_bits(g.index));
      advance_bits = std::max(advance_bits, signed_bits(g.advance));
    }
  }
  BitWriter b;
  b.u16(id);
  write_rect(b, bounds);
  write_matrix(b, matrix);
  b.u8(static_cast<uint8_t>(glyph_bits));
  b.u8(static_cast<uint8_t>(advance_bits));
  for (const TextRecord& r : records) {
    // Flag 0x80 marks a style record, and the remaining bits mark which optional fields follow.
    uint8_t flags = 0x80;
    if (r.font) flags |= 0x08;
    if (r.color) flags |= 0x04;
    if (r.y_offset) flags |= 0x02;
    if (r.x_offset) flags |= 0x01;
    b.u8(flags);
    if (r.font) b.u16(*r.font);
    if (r.color) write_color(b, *r.color, version == 2);
    if (r.x_offset) b.s16(*r.x_offset);
    if (r.y_offset) b.s16(*r.y_offset);
    // The height is written only with a font id, after the offsets.
    if (r.font) b.u16(r.height);
    b.u8(static_cast<uint8_t>(r.glyphs.size()));
    for (const GlyphEntry& g : r.glyphs) {
      b.ub(g.index, glyph_bits);
      b.sb(g.advance, advance_bits);
    }
    // Glyph entries are packed bits, so each record is padded to a byte before the next one or the
    // closing zero byte.
    b.align();
  }
  b.u8(0);
  raw_tag(version == 1 ? tag::DefineText : tag::DefineText2, b.take());
}

void Movie::define_edit_text(uint16_t id, const EditText& t) {
  BitWriter b;
  b.u16(id);
  write_rect(b, t.bounds);
  // The first flag byte covers text, wrap, multiline, password, read-only, colour, max length and
  // font. The second covers auto-size, layout, no-select, border, was-static, HTML and outlines,
  // and the fields follow in that order.
  uint8_t f1 = 0, f2 = 0;
  if (t.initial_text) f1 |= 0x80;
  if (t.word_wrap) f1 |= 0x40;
  if (t.multiline) f1 |= 0x20;
  if (t.password) f1 |= 0x10;
  if (t.read_only) f1 |= 0x08;
  if (t.color) f1 |= 0x04;
  if (t.max_length) f1 |= 0x02;
  if (t.font) f1 |= 0x01;
  if (t.auto_size) f2 |= 0x40;
  if (t.layout) f2 |= 0x20;
  if (t.no_select) f2 |= 0x10;
  if (t.border) f2 |= 0x08;
  if (t.was_static) f2 |= 0x04;
  if (t.html) f2 |= 0x02;
  if (t.use_outlines) f2 |= 0x01;
  b.u8(f1);
  b.u8(f2);
  if (t.font) {
    b.u16(*t.font);
    b.u16(t.font_height);
  }
  if (t.color) write_rgba(b, *t.color);
  if (t.max_length) b.u16(*t.max_length);
  if (t.layout) {
    b.u8(t.layout->align);
    b.u16(t.layout->left_margin);
    b.u16(t.layout->right_margin);
    b.u16(t.layout->indent);
    b.s16(t.layout->leading);
  }
  // The variable name is always written, and it comes before any initial text.
  b.string(t.variable);
  if (t.initial_text) b.string(*t.initial_text);
  raw_tag(tag::DefineEditText, b.take());
}

void Movie::do_init_action(uint16_t sprite, std::span<const uint8_t> actions) {
  BitWriter b;
  b.u16(sprite);
  b.bytes(actions);
  raw_tag(tag::DoInitAction, b.take());
}

std::vector<uint8_t> Movie::bytes() const {
  BitWriter body;
  // The body is the stage box, frame rate, frame count, the tags and End.
  write_rect(body, header_.stage);
  // The frame rate is 8.8 fixed point, and the upper clamp is 65535/256, so 50 fps writes 12800
  // and the largest rate rounds to exactly 65535.
  const double rate = std::clamp(header_.frame_rate, 0.0, 255.99609375);
  body.u16(static_cast<uint16_t>(std::lround(rate * 256.0)));
  // frames_ counts show_frame calls and is used unless the header gives a count.
  body.u16(header_.frame_count.value_or(frames_));
  body.bytes(tags_.data());
  write_tag(body, tag::End, {});
  std::vector<uint8_t> rest = body.take();

  BitWriter file;
  file.u8(header_.compressed ? 'C' : 'F');
  file.u8('W');
  file.u8('S');
  file.u8(header_.version);
  // The length counts the 8 header bytes plus the uncompressed body; only the body after those 8
  // bytes is compressed.
  file.u32(static_cast<uint32_t>(8 + rest.size()));
  file.bytes(header_.compressed ? zlib_compress(rest) : rest);
  return file.take();
}

std::vector<uint8_t> zlib_compress(std::span<const uint8_t> data) {
  // The buffer is sized by compressBound, the worst case for this input. The data is compressed at
  // the best level and the buffer is shrunk to the real length, while any failure aborts.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK) {
    fail("zlib could not compress");
  }
  out.resize(size);
  return out;
}

}  // namespace clock_movie
