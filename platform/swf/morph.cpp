// DefineMorphShape/2: start and end styles and edges, and the shape between them at a ratio.

#include <fmt/format.h>

#include <algorithm>

#include "platform/swf/movie_data.hpp"
#include "platform/swf/reader.hpp"

namespace platform::swf::detail {
namespace {

// Each morph fill is one type byte followed by start and end values interleaved, and both styles
// get the same kind. 0x00 is solid; 0x10, 0x12 and 0x13 are linear, radial and focal gradients;
// 0x40 to 0x43 are bitmaps. Any other type byte is an error.
std::expected<void, Error> read_fill(Reader& r, FillStyle& start, FillStyle& end) {
  uint8_t type = r.u8();
  switch (type) {
    case 0x00:
      start.kind = end.kind = FillStyle::Kind::Solid;
      start.color = read_rgba(r);
      end.color = read_rgba(r);
      break;
    case 0x10:
    case 0x12:
    case 0x13: {
      start.kind = end.kind = type == 0x10   ? FillStyle::Kind::Linear
                              : type == 0x12 ? FillStyle::Kind::Radial
                                             : FillStyle::Kind::Focal;
      start.gradient.matrix = read_matrix(r);
      end.gradient.matrix = read_matrix(r);
      // One flags byte serves both gradients: spread in the top two bits, interpolation in bits
      // 4–5 and the stop count in the low four. For example, 0x52 gives spread 1, interpolation 1
      // and two stops.
      uint8_t flags = r.u8();
      start.gradient.spread = end.gradient.spread = static_cast<uint8_t>(flags >> 6);
      start.gradient.interpolation = end.gradient.interpolation = static_cast<uint8_t>((flags >> 4) & 3);
      unsigned count = flags & 0x0f;
      for (unsigned i = 0; i < count; ++i) {
        // Each stop pair is read start then end, so both gradients always have the same number of
        // stops.
        GradientStop a, b;
        a.ratio = r.u8();
        a.color = read_rgba(r);
        b.ratio = r.u8();
        b.color = read_rgba(r);
        start.gradient.stops.push_back(a);
        end.gradient.stops.push_back(b);
      }
      if (type == 0x13) {
        start.gradient.focal = std::clamp(r.fixed8(), -1.0, 1.0);
        end.gradient.focal = std::clamp(r.fixed8(), -1.0, 1.0);
      }
      break;
    }
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
      start.kind = end.kind = FillStyle::Kind::Bitmap;
      start.bitmap_id = end.bitmap_id = r.u16();
      start.bitmap_matrix = read_matrix(r);
      end.bitmap_matrix = read_matrix(r);
      // 0x40 repeats and smooths, 0x41 only smooths, 0x42 only repeats, and 0x43 does neither.
      start.bitmap_repeat = end.bitmap_repeat = type == 0x40 || type == 0x42;
      start.bitmap_smooth = end.bitmap_smooth = type == 0x40 || type == 0x41;
      break;
    default:
      return std::unexpected(Error{fmt::format("Unknown morph fill style type 0x{:02x}", type)});
  }
  // The reader is checked once, after all the fields, so a truncated style is reported here and
  // not partway through.
  if (r.failed()) return std::unexpected(Error{"A morph fill style runs past the end of its tag"});
  return {};
}

// Both widths come first. Version 1 then has two colours; later versions have the shared line-end
// settings, then either a fill pair or two colours.
std::expected<void, Error> read_line(Reader& r, int version, LineStyle& start, LineStyle& end) {
  start.width = r.u16();
  // Held aside because end is overwritten below by the copy of start, so its width is set last.
  uint16_t end_width = r.u16();
  if (version == 1) {
    start.color = read_rgba(r);
    end.color = read_rgba(r);
  } else {
    bool has_fill = read_line_ends(r, start);
    end = start;  // the same caps, join and miter limit
    if (has_fill) {
      FillStyle a, b;
      if (auto f = read_fill(r, a, b); !f) return f;
      // A solid line fill is folded into the two colours, so the line needs no fill.
      if (a.kind == FillStyle::Kind::Solid) {
        start.color = a.color;
        end.color = b.color;
      } else {
        start.fill = std::move(a);
        end.fill = std::move(b);
      }
    } else {
      start.color = read_rgba(r);
      end.color = read_rgba(r);
    }
  }
  end.width = end_width;
  if (r.failed()) return std::unexpected(Error{"A morph line style runs past the end of its tag"});
  return {};
}

// Takes the midpoint in 64 bits so that extreme coordinates do not overflow. The halving truncates
// toward zero, so going from 3 to 0 gives 2.
int32_t halfway(int32_t from, int32_t to) { return static_cast<int32_t>(from + (int64_t{to} - from) / 2); }

// One record of a morph's edge shapes: an edge, or a change of pen or styles.
struct Record {
  // false marks a style change, whose segment.to holds the pen after any move.
  bool edge = false;
  Segment segment{};
  std::optional<uint32_t> fill0{}, fill1{}, line{};
};

// Reads one bit-packed edge list up to its end record. Style-change records carry optional style
// indices and an absolute pen move. Edge records are read from the current pen, which then moves
// to the edge's end.
std::expected<std::vector<Record>, Error> read_edges(Reader& r) {
  std::vector<Record> records;
  unsigned fill_bits = r.ub(4);
  unsigned line_bits = r.ub(4);
  Point pen{};
  while (true) {
    // Checked before each record, so a list that runs out of bits ends with an error instead of
    // looping.
    if (r.failed()) return std::unexpected(Error{"A morph shape's edges run past the end of its tag"});
    Record rec;
    if (!r.flag()) {
      uint32_t flags = r.ub(5);
      // Five zero flag bits end the list.
      if (flags == 0) break;
      if (flags & 0x01) {
        unsigned n = r.ub(5);
        pen.x = r.sb(n);
        pen.y = r.sb(n);
      }
      if (flags & 0x02) rec.fill0 = r.ub(fill_bits);
      if (flags & 0x04) rec.fill1 = r.ub(fill_bits);
      if (flags & 0x08) rec.line = r.ub(line_bits);
      // Style arrays inside the edges are refused; the morph's styles come only from its header.
      if (flags & 0x10) return std::unexpected(Error{"A morph shape carries new styles"});
      rec.segment.to = pen;  // the pen after the change
      records.push_back(rec);
      continue;
    }
    rec.edge = true;
    Segment& s = rec.segment = read_edge(r, pen);
    // A straight edge bends about its middle if its partner is a curve.
    if (!s.curved) s.control = {halfway(pen.x, s.to.x), halfway(pen.y, s.to.y)};
    pen = s.to;
    records.push_back(rec);
  }
  // Moves back to a byte boundary after the bit-packed records.
  r.align();
  return records;
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

int32_t lerp_i(int32_t a, int32_t b, double t) {
  return static_cast<int32_t>(std::lround(lerp(a, b, t)));
}

Point lerp(Point a, Point b, double t) { return {lerp_i(a.x, b.x, t), lerp_i(a.y, b.y, t)}; }

uint8_t lerp_u8(uint8_t a, uint8_t b, double t) {
  // Rounds to the nearest integer and clamps to 0..255 before narrowing.
  return static_cast<uint8_t>(std::clamp(std::lround(lerp(a, b, t)), 0l, 255l));
}

Rgba lerp(Rgba a, Rgba b, double t) {
  return {lerp_u8(a.r, b.r, t), lerp_u8(a.g, b.g, t), lerp_u8(a.b, b.b, t), lerp_u8(a.a, b.a, t)};
}

Matrix lerp(const Matrix& a, const Matrix& b, double t) {
  return {lerp(a.a, b.a, t), lerp(a.b, b.b, t), lerp(a.c, b.c, t), lerp(a.d, b.d, t), lerp(a.tx, b.tx, t),
          lerp(a.ty, b.ty, t)};
}

// Starts from a copy of the start style, so kind, spread, interpolation, bitmap id and bitmap
// flags come from it. Stops pair up by index, up to the shorter list.
FillStyle lerp(const FillStyle& a, const FillStyle& b, double t) {
  FillStyle f = a;
  f.color = lerp(a.color, b.color, t);
  f.gradient.matrix = lerp(a.gradient.matrix, b.gradient.matrix, t);
  f.gradient.focal = lerp(a.gradient.focal, b.gradient.focal, t);
  for (size_t i = 0; i < f.gradient.stops.size() && i < b.gradient.stops.size(); ++i) {
    f.gradient.stops[i].ratio = lerp_u8(a.gradient.stops[i].ratio, b.gradient.stops[i].ratio, t);
    f.gradient.stops[i].color = lerp(a.gradient.stops[i].color, b.gradient.stops[i].color, t);
  }
  f.bitmap_matrix = lerp(a.bitmap_matrix, b.bitmap_matrix, t);
  return f;
}

Rectangle lerp(const Rectangle& a, const Rectangle& b, double t) {
  return {lerp_i(a.x_min, b.x_min, t), lerp_i(a.x_max, b.x_max, t), lerp_i(a.y_min, b.y_min, t),
          lerp_i(a.y_max, b.y_max, t)};
}

}  // namespace

// Reads the bounds, the style pairs and then two edge lists. The start edges follow the styles,
// and the end edges begin at the offset stored after the header. Each start edge is then paired
// with an end edge into a MorphEdge that carries the style indices in force at it.
std::expected<MorphShape, Error> parse_morph_shape(Reader& r, int version) {
  MorphShape morph;
  morph.start_bounds = read_rect(r);
  morph.end_bounds = read_rect(r);
  if (version >= 2) {
    (void)read_rect(r);  // edge bounds at the start
    (void)read_rect(r);  // and at the end
    r.u8();              // stroke scaling flags
  }
  uint32_t offset = r.u32();
  // The offset counts from just after the u32 itself.
  size_t end_edges_at = r.position() + offset;
  if (r.failed() || end_edges_at > r.bytes().size()) {
    return std::unexpected(Error{"A morph shape's end edges lie past the end of its tag"});
  }
  uint16_t fills = read_count(r, true);
  if (!r.can_hold(fills, 9)) return std::unexpected(Error{"A morph shape claims more fill styles than its tag holds"});
  morph.start_fills.resize(fills);
  morph.end_fills.resize(fills);
  for (uint16_t i = 0; i < fills; ++i) {
    if (auto f = read_fill(r, morph.start_fills[i], morph.end_fills[i]); !f) return std::unexpected(f.error());
  }
  uint16_t lines = read_count(r, true);
  if (!r.can_hold(lines, 12)) return std::unexpected(Error{"A morph shape claims more line styles than its tag holds"});
  morph.start_lines.resize(lines);
  morph.end_lines.resize(lines);
  for (uint16_t i = 0; i < lines; ++i) {
    if (auto l = read_line(r, version, morph.start_lines[i], morph.end_lines[i]); !l) return std::unexpected(l.error());
  }
  auto start = read_edges(r);
  if (!start) return std::unexpected(start.error());
  // The end edges get their own reader starting at the offset, and the main reader is then moved
  // to the end of the tag.
  Reader end_reader(r.bytes().subspan(end_edges_at));
  auto end = read_edges(end_reader);
  if (!end) return std::unexpected(end.error());
  r.skip(r.remaining());
  // Each edge of the start shape has its partner, in order, among the end shape's edges.
  uint32_t fill0 = 0, fill1 = 0, line = 0;
  size_t k = 0;
  // fill0, fill1 and line carry over until a record changes them. Style records in the end list
  // are skipped, and any end edges left after pairing are ignored.
  for (const Record& rec : *start) {
    if (!rec.edge) {
      if (rec.fill0) fill0 = *rec.fill0;
      if (rec.fill1) fill1 = *rec.fill1;
      if (rec.line) line = *rec.line;
      continue;
    }
    while (k < end->size() && !(*end)[k].edge) ++k;
    if (k == end->size()) return std::unexpected(Error{"A morph shape has fewer end edges than start edges"});
    morph.edges.push_back(MorphEdge{rec.segment, (*end)[k++].segment, fill0, fill1, line});
  }
  return morph;
}

Shape morph_at(const MorphShape& morph, uint16_t ratio) {
  // A ratio of 0 gives the start shape and 65535 the end shape; 32768 gives a t of about 0.50001.
  double t = ratio / 65535.0;
  Shape shape;
  shape.bounds = lerp(morph.start_bounds, morph.end_bounds, t);
  ShapeLayer layer;
  for (size_t i = 0; i < morph.start_fills.size(); ++i) layer.fills.push_back(lerp(morph.start_fills[i], morph.end_fills[i], t));
  for (size_t i = 0; i < morph.start_lines.size(); ++i) {
    const LineStyle &a = morph.start_lines[i], &b = morph.end_lines[i];
    LineStyle l = a;
    l.width = static_cast<uint16_t>(lerp_i(a.width, b.width, t));
    l.color = lerp(a.color, b.color, t);
    // A line fill is blended only when both ends have one; otherwise the start's fill, copied
    // above, is kept.
    if (a.fill && b.fill) l.fill = lerp(*a.fill, *b.fill, t);
    layer.lines.push_back(std::move(l));
  }
  std::vector<StyledSegment> edges;
  edges.reserve(morph.edges.size());
  for (const MorphEdge& e : morph.edges) {
    Segment s;
    s.from = lerp(e.start.from, e.end.from, t);
    s.to = lerp(e.start.to, e.end.to, t);
    s.control = lerp(e.start.control, e.end.control, t);
    // An edge is drawn curved if either end is curved; a straight partner already has its midpoint
    // as its control point.
    s.curved = e.start.curved || e.end.curved;
    edges.push_back({s, e.fill0, e.fill1, e.line});
  }
  // All the edges go into one layer and refer to the blended style arrays by index.
  build_paths(layer, edges);
  shape.layers.push_back(std::move(layer));
  return shape;
}

}  // namespace platform::swf::detail
