#pragma once
// Affine transforms and rectangles in 32-bit floats, as the SVG layer and the pixmap use them.

#include <optional>

namespace platform::svg {

struct Point {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const Point&) const = default;
};

// Maps (x, y) to (sx x + kx y + tx, ky x + sy y + ty).
struct Transform {
  float sx = 1.0f;
  float ky = 0.0f;
  float kx = 0.0f;
  float sy = 1.0f;
  float tx = 0.0f;
  float ty = 0.0f;

  static Transform identity() { return {}; }
  static Transform from_row(float sx, float ky, float kx, float sy, float tx, float ty) {
    return {sx, ky, kx, sy, tx, ty};
  }
  static Transform from_translate(float tx, float ty) { return {1.0f, 0.0f, 0.0f, 1.0f, tx, ty}; }
  static Transform from_scale(float sx, float sy) { return {sx, 0.0f, 0.0f, sy, 0.0f, 0.0f}; }

  // this x other: `other` applies first.
  Transform pre_concat(const Transform& other) const;
  // other x this: `this` applies first.
  Transform post_concat(const Transform& other) const;
  // None when the transform cannot be inverted (or its inverse is not finite).
  std::optional<Transform> invert() const;
  bool is_identity() const { return *this == Transform{}; }

  using Point = svg::Point;
  Point map_point(float x, float y) const;

  bool operator==(const Transform&) const = default;
};

// Edges of an axis-aligned rectangle.
struct Rect {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;

  float width() const { return right - left; }
  float height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

}  // namespace platform::svg
