// The small records many tags share: rectangles, matrices, colour transforms, colours.

#include <algorithm>
#include <cmath>

#include "platform/swf/movie_data.hpp"
#include "platform/swf/reader.hpp"

namespace platform::swf::detail {

// Five bits give the width n of the four signed fields that follow; the final align makes the next
// record start on a whole byte.
Rectangle read_rect(Reader& r) {
  unsigned n = r.ub(5);
  Rectangle rect;
  rect.x_min = r.sb(n);
  rect.x_max = r.sb(n);
  rect.y_min = r.sb(n);
  rect.y_max = r.sb(n);
  r.align();
  return rect;
}

Matrix read_matrix(Reader& r) {
  Matrix m;
  // The scale pair and the rotate/skew pair are each read only when their flag is set; otherwise
  // they keep the values Matrix starts with. The translation is always present.
  if (r.flag()) {
    unsigned n = r.ub(5);
    m.a = r.fb(n);
    m.d = r.fb(n);
  }
  if (r.flag()) {
    unsigned n = r.ub(5);
    m.b = r.fb(n);
    m.c = r.fb(n);
  }
  unsigned n = r.ub(5);
  m.tx = r.sb(n);
  m.ty = r.sb(n);
  r.align();
  return m;
}

ColorTransform read_cxform(Reader& r, bool with_alpha) {
  ColorTransform cx;
  bool has_add = r.flag();
  bool has_mult = r.flag();
  // One 4-bit width serves every term. The add flag is read first, but multipliers come first in
  // the data. Multipliers are 8.8 fixed point, so 256 means 1.0.
  unsigned n = r.ub(4);
  if (has_mult) {
    cx.r_mult = r.sb(n) / 256.0;
    cx.g_mult = r.sb(n) / 256.0;
    cx.b_mult = r.sb(n) / 256.0;
    if (with_alpha) cx.a_mult = r.sb(n) / 256.0;
  }
  if (has_add) {
    cx.r_add = r.sb(n);
    cx.g_add = r.sb(n);
    cx.b_add = r.sb(n);
    if (with_alpha) cx.a_add = r.sb(n);
  }
  r.align();
  return cx;
}

// All four corners are mapped because under rotation or skew any corner can become the extreme
// one.
Extents mapped_extents(const Matrix& m, const Rectangle& r) {
  double xs[4] = {double(r.x_min), double(r.x_max), double(r.x_min), double(r.x_max)};
  double ys[4] = {double(r.y_min), double(r.y_min), double(r.y_max), double(r.y_max)};
  Extents e{.x_min = 1e300, .y_min = 1e300, .x_max = -1e300, .y_max = -1e300};
  for (int i = 0; i < 4; ++i) {
    double x = m.a * xs[i] + m.c * ys[i] + m.tx;
    double y = m.b * xs[i] + m.d * ys[i] + m.ty;
    e.x_min = std::min(e.x_min, x), e.x_max = std::max(e.x_max, x);
    e.y_min = std::min(e.y_min, y), e.y_max = std::max(e.y_max, y);
  }
  return e;
}

Rgba ColorTransform::apply(Rgba c) const {
  auto channel = [](uint8_t v, double mult, double add) {
    // Rounds to the nearest integer, then clamps to 0 to 255.
    double out = std::round(v * mult + add);
    if (!(out > 0)) return uint8_t{0};  // NaN too: multipliers compounded past infinity meet zero
    return static_cast<uint8_t>(std::min(out, 255.0));
  };
  return {channel(c.r, r_mult, r_add), channel(c.g, g_mult, g_add), channel(c.b, b_mult, b_add),
          channel(c.a, a_mult, a_add)};
}

}  // namespace platform::swf::detail
