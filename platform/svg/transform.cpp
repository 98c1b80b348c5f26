/*
 * Affine transforms kept as a 2x3 matrix. map_point gives (sx*x + kx*y + tx, ky*x + sy*y + ty),
 * and pre_concat multiplies so that the argument applies first. invert works in double and refuses
 * singular or non-finite results.
 */
#include "platform/svg/transform.hpp"

#include <cmath>

namespace platform::svg {

Transform Transform::pre_concat(const Transform& o) const {
  return {
      sx * o.sx + kx * o.ky,      ky * o.sx + sy * o.ky,      sx * o.kx + kx * o.sy,
      ky * o.kx + sy * o.sy,      sx * o.tx + kx * o.ty + tx, ky * o.tx + sy * o.ty + ty,
  };
}

// Swapping the roles of pre_concat makes the argument apply last.
Transform Transform::post_concat(const Transform& o) const { return o.pre_concat(*this); }

std::optional<Transform> Transform::invert() const {
  const double det = double{sx} * sy - double{kx} * ky;
  if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
  const double inv = 1.0 / det;
  const Transform r{
      static_cast<float>(sy * inv),
      static_cast<float>(-ky * inv),
      static_cast<float>(-kx * inv),
      static_cast<float>(sx * inv),
      static_cast<float>((double{kx} * ty - double{sy} * tx) * inv),
      static_cast<float>((double{ky} * tx - double{sx} * ty) * inv),
  };
  // A finite determinant can still give an entry beyond float's range once it is narrowed, as the
  // inverse of a very small scale does.
  for (float v : {r.sx, r.ky, r.kx, r.sy, r.tx, r.ty}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return r;
}

Transform::Point Transform::map_point(float x, float y) const { return {sx * x + kx * y + tx, ky * x + sy * y + ty}; }

}  // namespace platform::svg
