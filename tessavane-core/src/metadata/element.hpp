#pragma once
// The records of an SVG clock's metadata: the formula of each moving part (ValueExpr), the
// clock elements with their transforms, glyph placements and options.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "view.hpp"

namespace tessavane_core::metadata {

// An owning pointer that copies what it points to: the children of an expression tree.
template <typename T>
class Box {
 public:
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  const T& operator*() const { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }
  bool operator==(const Box& other) const { return *ptr_ == *other.ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};

class ValueExpr;

namespace expr {
struct Formula {
  std::string text;  // already trimmed; evaluated by the formula calculator
  bool operator==(const Formula&) const = default;
};
struct TimeField {
  std::string name;  // "hour", "minute", "second" or "ampm"
  bool operator==(const TimeField&) const = default;
};
struct Divide {
  Box<ValueExpr> child;
  uint32_t divisor;
  bool operator==(const Divide&) const = default;
};
struct Modulo {
  Box<ValueExpr> child;
  uint32_t divisor;
  bool operator==(const Modulo&) const = default;
};
struct Multiply {
  Box<ValueExpr> child;
  float factor;
  bool operator==(const Multiply&) const = default;
};
struct Add {
  Box<ValueExpr> left;
  Box<ValueExpr> right;
  bool operator==(const Add&) const = default;
};
}  // namespace expr

// The formula of one clock element. Never changed after it is built; copies are deep.
class ValueExpr {
 public:
  using Variant = std::variant<expr::Formula, expr::TimeField, expr::Divide, expr::Modulo, expr::Multiply, expr::Add>;

  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  ValueExpr(Alternative&& alternative) : value_(std::forward<Alternative>(alternative)) {}

  const Variant& variant() const { return value_; }

  // The value at this time of day. Pure: no state, no logging. Whole-number division or
  // remainder by 0 gives 0.
  float eval(const ClockTime& time) const;

  bool operator==(const ValueExpr&) const = default;

 private:
  Variant value_;
};

// The formula calculator that evaluates the raw text of a Formula.
float evaluate_formula(std::string_view text, const ClockTime& time);

// Divide(TimeField("minute"), 10), Multiply(TimeField("hour"), 30.0), Formula("...")
std::string debug_text(const ValueExpr& expression);

using Point = std::pair<float, float>;  // x, y in document units

// Whole milliseconds, the full 64-bit unsigned range.
using FadeDuration = std::chrono::duration<uint64_t, std::milli>;

// Where the glyph digits of a sprite element stand.
struct GlyphPlacement {
  std::string prefix;               // id prefix of the ten glyph groups
  std::string marker;               // id of the marker element
  std::optional<Point> position;    // the marker's centre, once resolved
  std::optional<FadeDuration> fade; // cross-fade length; none means no cross-fade
  bool operator==(const GlyphPlacement&) const = default;
};

namespace transform {
struct Rotate {
  ValueExpr angle_expr;              // degrees
  std::optional<Point> center;       // the point the hand turns about
  std::optional<std::string> pivot;  // id of the marker whose centre gives `center`
  bool operator==(const Rotate&) const = default;
};
struct Text {
  ValueExpr value_expr;
  bool operator==(const Text&) const = default;
};
struct Sprite {
  ValueExpr value_expr;
  std::optional<GlyphPlacement> glyphs;
  bool operator==(const Sprite&) const = default;
};
struct Visibility {
  ValueExpr condition_expr;
  bool operator==(const Visibility&) const = default;
};
}  // namespace transform

using ElementTransform = std::variant<transform::Rotate, transform::Text, transform::Sprite, transform::Visibility>;

struct ClockElement {
  std::string id;  // the id of the group it animates, as written
  ElementTransform transform;
  bool operator==(const ClockElement&) const = default;
};

struct ClockOption {
  std::string name;               // "seconds" and "glass" are known
  std::vector<std::string> hide;  // ids the option hides, in order
  bool operator==(const ClockOption&) const = default;
};

// Rotate { angle_expr: ..., center: Some((150.0, 150.0)), pivot: Some("m") }
std::string debug_text(const ElementTransform& transform);
// GlyphPlacement { prefix: "p", marker: "m", position: None, fade: Some(300ms) }
std::string debug_text(const GlyphPlacement& placement);
// 0ns, 250ms, 1s, 1.5s, 1.005s
std::string debug_text(FadeDuration duration);

}  // namespace tessavane_core::metadata
