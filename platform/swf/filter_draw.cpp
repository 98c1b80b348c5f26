// Filters on a picture of premultiplied ARGB32 pixels: blur, drop shadow, glow, bevel and colour
// matrix.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "platform/swf/draw_list.hpp"

namespace platform::swf::detail {
namespace {

using Plane = std::vector<float>;

// A box of `size` pixels (fractional sizes weigh the two outer pixels in part) along rows or
// columns of `plane`, with transparent pixels beyond its edges. Only the stretch of a line that
// the box reaches from its non-zero values can change: a filtered object is mostly empty
// picture around it (a thin hand turned across its bounding box), so lines are worked on from
// their first to their last non-zero value, grown by the box.
void box_blur(Plane& plane, int width, int height, double size, bool along_rows) {
  if (size <= 1) return;
  double half = (size - 1) / 2;
  int full = static_cast<int>(half);
  float part = static_cast<float>(half - full);
  float norm = static_cast<float>(1 / size);
  int length = along_rows ? width : height;
  int lines = along_rows ? height : width;
  std::vector<float> line(static_cast<size_t>(length)), sums(static_cast<size_t>(length) + 1);
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> float& {
      return along_rows ? plane[static_cast<size_t>(l) * width + i] : plane[static_cast<size_t>(i) * width + l];
    };
    int first = 0;
    while (first < length && at(first) == 0) ++first;
    if (first == length) continue;  // nothing here to spread
    int last = length - 1;
    while (at(last) == 0) --last;
    int from = std::max(0, first - full - 1), to = std::min(length, last + full + 2);
    for (int i = from; i < to; ++i) line[i] = at(i);
    sums[from] = 0;
    for (int i = from; i < to; ++i) sums[i + 1] = sums[i] + line[i];
    auto value = [&](int i) { return i >= from && i < to ? line[i] : 0.f; };
    for (int i = from; i < to; ++i) {
      int lo = std::max(from, i - full), hi = std::min(to, i + full + 1);
      float sum = sums[hi] - sums[lo] + part * (value(i - full - 1) + value(i + full + 1));
      at(i) = sum * norm;
    }
  }
}

void blur(Plane& plane, int width, int height, double x, double y, int passes) {
  for (int p = 0; p < passes; ++p) {
    box_blur(plane, width, height, x, true);
    box_blur(plane, width, height, y, false);
  }
}

float channel(uint32_t pixel, int shift) { return static_cast<float>((pixel >> shift) & 0xff) / 255.f; }

Plane alpha_of(std::span<const uint32_t> pixels) {
  Plane a(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) a[i] = channel(pixels[i], 24);
  return a;
}

// The plane moved by (dx, dy) whole pixels; what comes in from outside is `outside`.
Plane shifted(const Plane& plane, int width, int height, int dx, int dy, float outside) {
  if (dx == 0 && dy == 0) return plane;
  Plane out(plane.size(), outside);
  for (int y = 0; y < height; ++y) {
    int sy = y - dy;
    if (sy < 0 || sy >= height) continue;
    for (int x = 0; x < width; ++x) {
      int sx = x - dx;
      if (sx >= 0 && sx < width) out[static_cast<size_t>(y) * width + x] = plane[static_cast<size_t>(sy) * width + sx];
    }
  }
  return out;
}

struct Premultiplied {
  float a = 0, r = 0, g = 0, b = 0;
};

Premultiplied premultiplied(Rgba c) {
  float a = c.a / 255.f;
  return {a, c.r / 255.f * a, c.g / 255.f * a, c.b / 255.f * a};
}

uint32_t pack(float a, float r, float g, float b) {
  auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
  uint32_t A = byte(a);
  return A << 24 | std::min(byte(r), A) << 16 | std::min(byte(g), A) << 8 | std::min(byte(b), A);
}

Premultiplied unpack(uint32_t p) { return {channel(p, 24), channel(p, 16), channel(p, 8), channel(p, 0)}; }

Premultiplied over(Premultiplied top, Premultiplied under) {
  float k = 1 - top.a;
  return {top.a + under.a * k, top.r + under.r * k, top.g + under.g * k, top.b + under.b * k};
}

Premultiplied scaled(Premultiplied c, float k) { return {c.a * k, c.r * k, c.g * k, c.b * k}; }

void blur_filter(std::span<uint32_t> pixels, int width, int height, const Filter& f, double scale) {
  Plane planes[4];
  for (int c = 0; c < 4; ++c) {
    planes[c].resize(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) planes[c][i] = channel(pixels[i], 24 - 8 * c);
    blur(planes[c], width, height, f.blur_x * scale, f.blur_y * scale, f.passes);
  }
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = pack(planes[0][i], planes[1][i], planes[2][i], planes[3][i]);
}

// Drop shadow and glow: the object's blurred outline in one colour, under the object (outside)
// or over it (inside). The shadow at a pixel is the blurred outline `(dx, dy)` pixels back; past
// the picture's edges the outline is empty (outside) or full (inside).
void shadow_filter(std::span<uint32_t> pixels, int width, int height, const Filter& f, double scale) {
  Plane shape = alpha_of(pixels);
  if (f.inner) {
    for (float& v : shape) v = 1 - v;
  }
  blur(shape, width, height, f.blur_x * scale, f.blur_y * scale, f.passes);
  double d = f.kind == Filter::Kind::DropShadow ? f.distance * scale : 0;
  int dx = static_cast<int>(std::lround(std::cos(f.angle) * d)), dy = static_cast<int>(std::lround(std::sin(f.angle) * d));
  const float beyond = f.inner ? 1.f : 0.f;
  const float strength = static_cast<float>(f.strength);
  Premultiplied colour = premultiplied(f.color);
  // Where no shadow falls, an outer shadow drawn with its object leaves the object as it is.
  const bool object_kept_without_shadow = !f.inner && !f.knockout && !f.hide_object;
  for (int y = 0; y < height; ++y) {
    const int sy = y - dy;
    if ((sy < 0 || sy >= height) && object_kept_without_shadow) continue;
    for (int x = 0; x < width; ++x) {
      const int sx = x - dx;
      const bool inside = sy >= 0 && sy < height && sx >= 0 && sx < width;
      float amount = std::min(1.f, (inside ? shape[static_cast<size_t>(sy) * width + sx] : beyond) * strength);
      if (amount <= 0 && object_kept_without_shadow) continue;
      uint32_t& pixel = pixels[static_cast<size_t>(y) * width + x];
      Premultiplied object = unpack(pixel);
      Premultiplied shadow = scaled(colour, amount);
      Premultiplied out;
      if (f.inner) {
        shadow = scaled(shadow, object.a);  // inside the object only
        out = f.knockout ? shadow : over(shadow, f.hide_object ? Premultiplied{} : object);
      } else if (f.knockout) {
        out = scaled(shadow, 1 - object.a);
      } else {
        out = f.hide_object ? shadow : over(object, shadow);
      }
      pixel = pack(out.a, out.r, out.g, out.b);
    }
  }
}

// Bevel: light on the edges that face away from the angle, shadow on those that face it.
void bevel_filter(std::span<uint32_t> pixels, int width, int height, const Filter& f, double scale) {
  Plane source = alpha_of(pixels);
  Plane shape = source;
  blur(shape, width, height, f.blur_x * scale, f.blur_y * scale, f.passes);
  double d = f.distance * scale;
  int dx = static_cast<int>(std::lround(std::cos(f.angle) * d)), dy = static_cast<int>(std::lround(std::sin(f.angle) * d));
  // Inside an edge that faces the light, the object lies away from the light and not toward it.
  Plane toward = shifted(shape, width, height, dx, dy, 0), away = shifted(shape, width, height, -dx, -dy, 0);
  Premultiplied highlight = premultiplied(f.highlight), shadow_colour = premultiplied(f.color);
  for (size_t i = 0; i < pixels.size(); ++i) {
    float diff = (away[i] - toward[i]) * static_cast<float>(f.strength);
    Premultiplied edge = diff > 0 ? scaled(highlight, std::min(1.f, diff)) : scaled(shadow_colour, std::min(1.f, -diff));
    Premultiplied object = unpack(pixels[i]);
    Premultiplied out;
    if (f.on_top) {
      out = f.knockout ? edge : over(edge, object);
    } else if (f.inner) {
      edge = scaled(edge, source[i]);
      out = f.knockout ? edge : over(edge, object);
    } else {
      edge = scaled(edge, 1 - source[i]);
      out = f.knockout ? edge : over(object, edge);
    }
    pixels[i] = pack(out.a, out.r, out.g, out.b);
  }
}

// Colour matrix: each pixel's unpremultiplied colour and alpha, in 0-255 units, through the four
// rows of factors and offsets, each result held to 0-255. A pixel with no alpha stays transparent
// whatever the matrix, as players draw it: an offset does not fill the picture around an object.
// Sums are taken in double, so that factors as large as a float holds cannot overflow.
void color_matrix_filter(std::span<uint32_t> pixels, const Filter& f) {
  const std::array<float, 20>& m = f.matrix;
  static const std::array<double, 256> unpremultiply = [] {
    std::array<double, 256> k{};
    for (size_t a = 1; a < k.size(); ++a) k[a] = 255.0 / static_cast<double>(a);
    return k;
  }();
  auto row = [&m](int r, const double (&in)[4]) {
    const float* k = &m[static_cast<size_t>(r) * 5];
    return std::clamp(k[0] * in[0] + k[1] * in[1] + k[2] * in[2] + k[3] * in[3] + k[4], 0.0, 255.0);
  };
  for (uint32_t& pixel : pixels) {
    const uint32_t a = pixel >> 24;
    if (a == 0) continue;
    const double k = unpremultiply[a];
    const double in[4] = {((pixel >> 16) & 0xff) * k, ((pixel >> 8) & 0xff) * k, (pixel & 0xff) * k,
                          static_cast<double>(a)};
    const double alpha = row(3, in);
    const uint32_t A = static_cast<uint32_t>(alpha + 0.5);
    // Premultiplied by the unrounded alpha, rounded to the nearest, never above the alpha.
    auto channel = [&](int r) { return std::min(static_cast<uint32_t>(row(r, in) * alpha / 255 + 0.5), A); };
    pixel = A << 24 | channel(0) << 16 | channel(1) << 8 | channel(2);
  }
}

}  // namespace

void apply_filters(std::span<uint32_t> pixels, int width, int height, const std::vector<Filter>& filters,
                   double scale) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) return;
  pixels = pixels.first(static_cast<size_t>(width) * height);
  for (const Filter& f : filters) {
    switch (f.kind) {
      case Filter::Kind::Blur: blur_filter(pixels, width, height, f, scale); break;
      case Filter::Kind::DropShadow:
      case Filter::Kind::Glow: shadow_filter(pixels, width, height, f, scale); break;
      case Filter::Kind::Bevel: bevel_filter(pixels, width, height, f, scale); break;
      case Filter::Kind::ColorMatrix: color_matrix_filter(pixels, f); break;
    }
  }
}

}  // namespace platform::swf::detail
