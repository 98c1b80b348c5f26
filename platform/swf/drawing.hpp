#pragma once
// A shape drawn by calls rather than read from a tag: a clip's drawing API (pen moves, lines,
// curves, solid and gradient fills). It is kept as the fills and lines of a defined shape, so the
// rasteriser draws both alike. Knows nothing of the script machines that drive it.

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/swf/movie_data.hpp"

namespace platform::swf::detail {

class Drawing {
 public:
  // Lines drawn from now on use `style`; none: they are not stroked.
  void set_line(std::optional<LineStyle> style);
  // Starts a fill at the pen (closing any fill still open); the moves and lines that follow
  // outline it until end_fill. A fill is drawn above what was drawn before it.
  void begin_fill(const FillStyle& fill);
  // Closes the open fill with a straight edge back to where its outline started.
  void end_fill();
  void move_to(Point to);
  void line_to(Point to);
  void curve_to(Point control, Point to);

  bool empty() const { return segments_ == 0; }
  // Edges drawn since the last clear (each counted once for its fill and once for its line).
  size_t segments() const { return segments_; }
  // The box around everything drawn, line widths included (twips); empty when nothing is.
  const Rectangle& bounds() const { return bounds_; }
  // What is drawn so far as a shape, open fills and lines included. The shape does not change
  // while anyone holds it: the next change makes a new one.
  std::shared_ptr<const Character> shape();

 private:
  ShapeLayer& layer();
  void edge(const Segment& segment);
  void close_contour();  // ends the outline of the open fill (closed) at the pen
  void end_run();        // ends the run of the current line at the pen
  void grow(Point p, double half_width);
  void changed() { snapshot_.reset(); }

  Shape shape_{};
  std::optional<size_t> fill_{};  // the open fill, in the last layer
  std::optional<size_t> line_{};  // the current line style, in the last layer
  Contour contour_{};             // the open fill's outline so far
  Contour run_{};                 // the current line's run so far
  Point pen_{};
  Point contour_start_{};
  size_t segments_ = 0;
  Rectangle bounds_{};
  bool has_bounds_ = false;
  std::shared_ptr<const Character> snapshot_{};
};

// Whether a shape drawn with `to_stage` covers `point` (stage twips): inside a fill or on a line.
bool shape_covers(const Shape& shape, const Matrix& to_stage, double x, double y);

}  // namespace platform::swf::detail
