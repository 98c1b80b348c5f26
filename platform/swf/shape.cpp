// DefineShape 1-4 and glyph shapes: styles, shape records, and the closed fill contours and
// line runs built from the edges.

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "platform/swf/movie_data.hpp"
#include "platform/swf/reader.hpp"

namespace platform::swf::detail {
namespace {

// Builds the contours of one style set from the edges as the records give them.
class LayerBuilder {
 public:
  // Keeps one edge list per fill style and one list of line runs per line style, indexed by style
  // number minus 1.
  explicit LayerBuilder(size_t fills, size_t lines) : fill_edges_(fills), line_runs_(lines) {}

  // Style numbers count from 1, and 0 means no style. A number beyond the style arrays is ignored
  // rather than indexed.
  void edge(const Segment& s, uint32_t fill0, uint32_t fill1, uint32_t line) {
    if (fill1 != 0 && fill1 <= fill_edges_.size()) fill_edges_[fill1 - 1].push_back(s);
    if (fill0 != 0 && fill0 <= fill_edges_.size() && fill0 != fill1) {
      // An edge with the fill on its fill0 side is stored reversed, with from and to swapped and
      // the control point kept, so that all edges of one fill run the same way and chain head to
      // tail.
      fill_edges_[fill0 - 1].push_back(Segment{s.to, s.control, s.from, s.curved});
    }
    // When fill0 equals fill1, the fill1 push above happened and the fill0 push was skipped, so
    // pop_back removes exactly that edge.
    if (fill0 == fill1 && fill0 != 0 && fill0 <= fill_edges_.size()) {
      // The same fill on both sides: the edge runs inside the fill and bounds nothing.
      fill_edges_[fill1 - 1].pop_back();
    }
    if (line != 0 && line <= line_runs_.size()) {
      auto& runs = line_runs_[line - 1];
      // A run continues only when the new edge starts where its last edge ended. After edges A→B
      // and B→C, an edge starting at D begins a new run.
      if (runs.empty() || runs.back().back().to != s.from) runs.emplace_back();
      runs.back().push_back(s);
    }
  }

  void finish(ShapeLayer& layer) {
    layer.fill_paths.resize(fill_edges_.size());
    // Each fill's edges are closed independently into that fill's contours.
    for (size_t i = 0; i < fill_edges_.size(); ++i) layer.fill_paths[i] = close(fill_edges_[i]);
    layer.line_paths = std::move(line_runs_);
  }

  // Joins directed edges into closed contours by their end points, in time linear in the
  // number of edges however many of them meet at one point.
  static std::vector<Contour> close(const std::vector<Segment>& edges) {
    std::vector<Contour> contours;
    // The edges starting at each point, last first; used ones are dropped as they are met, so
    // each is passed over at most once.
    std::unordered_map<uint64_t, std::vector<size_t>> by_start;
    by_start.reserve(edges.size());
    // x fills the high 32 bits and y the low 32. Casting through uint32_t keeps the bit pattern of
    // negative coordinates, so distinct points give distinct keys.
    auto key = [](Point p) { return static_cast<uint64_t>(static_cast<uint32_t>(p.x)) << 32 | static_cast<uint32_t>(p.y); };
    // Indices are pushed in descending order, so the back of each list holds the lowest index, and
    // that edge is taken first.
    for (size_t i = edges.size(); i-- > 0;) by_start[key(edges[i].from)].push_back(i);
    std::vector<bool> used(edges.size(), false);
    // Tries the hint first, the edge after the current one in record order, which costs no lookup.
    // Otherwise it returns the lowest-index unused edge starting at p, popping used ones off the
    // back for good.
    auto take_from = [&](Point p, size_t hint) -> std::optional<size_t> {
      if (hint < edges.size() && !used[hint] && edges[hint].from == p) return hint;
      auto it = by_start.find(key(p));
      if (it == by_start.end()) return std::nullopt;
      auto& starting = it->second;
      while (!starting.empty() && used[starting.back()]) starting.pop_back();
      if (starting.empty()) return std::nullopt;
      return starting.back();
    };
    // Every edge still unused opens a new contour, so each edge ends up in exactly one contour.
    for (size_t first = 0; first < edges.size(); ++first) {
      if (used[first]) continue;
      Contour contour;
      size_t current = first;
      used[current] = true;
      contour.push_back(edges[current]);
      while (contour.back().to != contour.front().from) {
        auto next = take_from(contour.back().to, current + 1);
        // When no unused edge continues from the end point, the contour is kept open as far as it
        // got.
        if (!next) break;
        current = *next;
        used[current] = true;
        contour.push_back(edges[current]);
      }
      contours.push_back(std::move(contour));
    }
    return contours;
  }

 private:
  std::vector<std::vector<Segment>> fill_edges_;
  // One list of connected runs per line style.
  std::vector<std::vector<Contour>> line_runs_;
};

// `from` moved by `by`, kept within the 32 bits of twips a point holds.
int32_t moved(int32_t from, int32_t by) {
  // The sum is taken in 64 bits before clamping: 2147483000 + 1000 gives INT32_MAX instead of
  // wrapping negative.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{from} + by, INT32_MIN, INT32_MAX));
}

// Values 0 and 3 both give a round cap.
Cap cap_of(uint32_t v) { return v == 1 ? Cap::None : v == 2 ? Cap::Square : Cap::Round; }

}  // namespace

uint16_t read_count(Reader& r, bool extended) {
  uint16_t count = r.u8();
  // Only with `extended` does 0xff announce a 16-bit count; otherwise it is the count 255.
  if (count == 0xff && extended) count = r.u16();
  return count;
}

// Reads the 16 flag bits in front of a version 4 line style. A miter limit follows only for a
// miter join. The return value says whether a fill style follows in place of a colour.
bool read_line_ends(Reader& r, LineStyle& l) {
  l.start_cap = cap_of(r.ub(2));
  uint32_t join = r.ub(2);
  l.join = join == 1 ? Join::Bevel : join == 2 ? Join::Miter : Join::Round;
  bool has_fill = r.flag();
  r.ub(3);  // no horizontal scale, no vertical scale, pixel hinting
  // Five bits skipped without being read into anything.
  r.ub(5);
  l.no_close = r.flag();
  l.end_cap = cap_of(r.ub(2));
  if (join == 2) l.miter_limit = r.fixed8();
  return has_fill;
}

// The 4-bit field plus 2 gives the bit width of every delta, so a 0 there means 2-bit deltas. For
// a curve, the control point is a delta from the pen and the anchor is a delta from the control
// point.
Segment read_edge(Reader& r, Point pen) {
  Segment s;
  s.from = pen;
  bool straight = r.flag();
  unsigned n = r.ub(4) + 2;
  if (straight) {
    int32_t dx = 0, dy = 0;
    if (r.flag()) {
      dx = r.sb(n);
      dy = r.sb(n);
    } else if (r.flag()) {
      dy = r.sb(n);
    } else {
      dx = r.sb(n);
    }
    s.to = {moved(pen.x, dx), moved(pen.y, dy)};
    // A straight edge keeps its control point on its end.
    s.control = s.to;
  } else {
    int32_t cx = r.sb(n), cy = r.sb(n), ax = r.sb(n), ay = r.sb(n);
    s.curved = true;
    s.control = {moved(pen.x, cx), moved(pen.y, cy)};
    s.to = {moved(s.control.x, ax), moved(s.control.y, ay)};
  }
  return s;
}

namespace {

// Overrunning the tag is checked once at the end, after the matrix, the 2-bit spread and
// interpolation fields, up to 15 stops (from a 4-bit count) and the optional focal point.
std::expected<void, Error> read_gradient(Reader& r, int version, Gradient& g, bool focal) {
  g.matrix = read_matrix(r);
  g.spread = static_cast<uint8_t>(r.ub(2));
  g.interpolation = static_cast<uint8_t>(r.ub(2));
  unsigned count = r.ub(4);
  for (unsigned i = 0; i < count; ++i) {
    GradientStop stop;
    stop.ratio = r.u8();
    // Colours carry alpha from version 3 on.
    stop.color = version >= 3 ? read_rgba(r) : read_rgb(r);
    g.stops.push_back(stop);
  }
  // The focal point is an 8.8 fixed value clamped to [-1, 1].
  if (focal) g.focal = std::clamp(r.fixed8(), -1.0, 1.0);
  if (r.failed()) return std::unexpected(Error{"A gradient runs past the end of its tag"});
  return {};
}

std::expected<FillStyle, Error> read_fill(Reader& r, int version) {
  FillStyle f;
  uint8_t type = r.u8();
  switch (type) {
    case 0x00:
      f.kind = FillStyle::Kind::Solid;
      f.color = version >= 3 ? read_rgba(r) : read_rgb(r);
      break;
    case 0x10:
    case 0x12:
    case 0x13: {
      f.kind = type == 0x10 ? FillStyle::Kind::Linear : type == 0x12 ? FillStyle::Kind::Radial : FillStyle::Kind::Focal;
      if (auto g = read_gradient(r, version, f.gradient, type == 0x13); !g) return std::unexpected(g.error());
      break;
    }
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
      f.kind = FillStyle::Kind::Bitmap;
      f.bitmap_id = r.u16();
      f.bitmap_matrix = read_matrix(r);
      // The low two bits pick the bitmap mode: 0x40 repeats and smooths, 0x41 smooths without
      // repeating, 0x42 repeats without smoothing, and 0x43 does neither.
      f.bitmap_repeat = type == 0x40 || type == 0x42;
      f.bitmap_smooth = type == 0x40 || type == 0x41;
      break;
    default:
      return std::unexpected(Error{fmt::format("Unknown fill style type 0x{:02x}", type)});
  }
  if (r.failed()) return std::unexpected(Error{"A fill style runs past the end of its tag"});
  return f;
}

std::expected<std::vector<FillStyle>, Error> read_fills(Reader& r, int version) {
  // 16-bit extended counts apply from DefineShape2 on.
  uint16_t count = read_count(r, version >= 2);
  // The claimed count is checked against the bytes left before reserve, so a count the tag could
  // not hold is refused rather than allocated.
  if (!r.can_hold(count, 4)) {
    return std::unexpected(Error{fmt::format("A shape claims {} fill styles, more than its tag can hold", count)});
  }
  std::vector<FillStyle> fills;
  fills.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    auto f = read_fill(r, version);
    if (!f) return std::unexpected(f.error());
    fills.push_back(std::move(*f));
  }
  return fills;
}

std::expected<std::vector<LineStyle>, Error> read_lines(Reader& r, int version) {
  // Line style counts always allow the 16-bit form.
  uint16_t count = read_count(r, true);
  if (!r.can_hold(count, version >= 4 ? 4 : 5)) {
    return std::unexpected(Error{fmt::format("A shape claims {} line styles, more than its tag can hold", count)});
  }
  std::vector<LineStyle> lines;
  lines.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    LineStyle l;
    l.width = r.u16();
    if (version >= 4) {
      // A solid fill collapses to a plain colour, and any other fill is kept as the line's fill.
      if (read_line_ends(r, l)) {
        auto f = read_fill(r, version);
        if (!f) return std::unexpected(f.error());
        if (f->kind == FillStyle::Kind::Solid) {
          l.color = f->color;
        } else {
          l.fill = std::move(*f);
        }
      } else {
        l.color = read_rgba(r);
      }
    } else {
      l.color = version >= 3 ? read_rgba(r) : read_rgb(r);
    }
    if (r.failed()) return std::unexpected(Error{"A line style runs past the end of its tag"});
    lines.push_back(std::move(l));
  }
  return lines;
}

// Reads shape records until the end record. With `styled`, style changes may bring new style
// arrays; glyphs have none and fill with style 1.
std::expected<std::vector<ShapeLayer>, Error> read_records(Reader& r, int version, ShapeLayer first, bool styled) {
  std::vector<ShapeLayer> layers;
  // These widths size the style index fields. They are read again whenever new style arrays
  // arrive.
  unsigned fill_bits = r.ub(4);
  unsigned line_bits = r.ub(4);
  ShapeLayer layer = std::move(first);
  // A glyph gets a single fill slot, style 1.
  size_t fill_count = styled ? layer.fills.size() : 1;
  // Held by pointer so that it can be replaced when a record brings new styles.
  auto builder = std::make_unique<LayerBuilder>(fill_count, layer.lines.size());
  uint32_t fill0 = 0, fill1 = 0, line = 0;
  Point pen{};
  // Finishes the current layer into `layers` and starts an empty one. The caller must give the
  // empty layer its styles and a new builder.
  auto close_layer = [&] {
    builder->finish(layer);
    layers.push_back(std::move(layer));
    layer = ShapeLayer{};
  };
  while (true) {
    if (r.failed()) return std::unexpected(Error{"Shape records run past the end of their tag"});
    bool edge = r.flag();
    if (!edge) {
      // Flags 0x01 move the pen, 0x02 and 0x04 set fill0 and fill1, 0x08 sets the line, and 0x10
      // brings new styles. All five clear is the end record.
      uint32_t flags = r.ub(5);
      if (flags == 0) break;
      if (flags & 0x01) {
        unsigned n = r.ub(5);
        // A move sets the pen absolutely, not relative to where it was.
        pen.x = r.sb(n);
        pen.y = r.sb(n);
      }
      if (flags & 0x02) fill0 = r.ub(fill_bits);
      if (flags & 0x04) fill1 = r.ub(fill_bits);
      if (flags & 0x08) line = r.ub(line_bits);
      if ((flags & 0x10) && styled) {
        // Edges read after new styles belong to the new layer, so the one built so far is closed
        // first.
        close_layer();
        auto fills = read_fills(r, version);
        if (!fills) return std::unexpected(fills.error());
        auto lines = read_lines(r, version);
        if (!lines) return std::unexpected(lines.error());
        layer.fills = std::move(*fills);
        layer.lines = std::move(*lines);
        builder = std::make_unique<LayerBuilder>(layer.fills.size(), layer.lines.size());
        fill_bits = r.ub(4);
        line_bits = r.ub(4);
      } else if (flags & 0x10) {
        return std::unexpected(Error{"A glyph shape carries new styles"});
      }
      continue;
    }
    Segment s = read_edge(r, pen);
    if (r.failed()) return std::unexpected(Error{"Shape records run past the end of their tag"});
    // The next edge starts where this one ends.
    pen = s.to;
    if (styled) {
      builder->edge(s, fill0, fill1, line);
    } else {
      // Glyphs fill whatever either side selects; the even-odd rule needs no direction.
      builder->edge(s, 0, (fill0 != 0 || fill1 != 0) ? 1 : 0, 0);
    }
  }
  // Shape records are bit-packed, so the reader is realigned to a byte after the end record.
  r.align();
  // The last layer is always closed, so at least one layer is returned.
  close_layer();
  return layers;
}

}  // namespace

std::expected<Shape, Error> parse_shape(Reader& r, int version) {
  Shape shape;
  shape.bounds = read_rect(r);
  if (version >= 4) {
    (void)read_rect(r);  // edge bounds
    r.u8();              // winding rule and stroke scaling flags
  }
  auto fills = read_fills(r, version);
  if (!fills) return std::unexpected(fills.error());
  auto lines = read_lines(r, version);
  if (!lines) return std::unexpected(lines.error());
  ShapeLayer first{.fills = std::move(*fills), .lines = std::move(*lines)};
  auto layers = read_records(r, version, std::move(first), true);
  if (!layers) return std::unexpected(layers.error());
  shape.layers = std::move(*layers);
  return shape;
}

std::expected<std::vector<Contour>, Error> parse_glyph(Reader& r) {
  // The version only affects style reading, which glyph records never reach because new styles in
  // a glyph are refused.
  auto layers = read_records(r, 3, ShapeLayer{}, false);
  if (!layers) return std::unexpected(layers.error());
  std::vector<Contour> contours;
  for (auto& layer : *layers) {
    for (auto& path : layer.fill_paths) {
      for (auto& c : path) contours.push_back(std::move(c));
    }
  }
  return contours;
}

// Builds contours from edges that arrive already decoded with their style numbers, following the
// same rules as edges read from records.
void build_paths(ShapeLayer& layer, std::span<const StyledSegment> edges) {
  LayerBuilder builder(layer.fills.size(), layer.lines.size());
  for (const StyledSegment& e : edges) builder.edge(e.segment, e.fill0, e.fill1, e.line);
  builder.finish(layer);
}

}  // namespace platform::swf::detail
