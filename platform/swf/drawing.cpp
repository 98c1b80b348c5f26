/*
 * Records a shape drawn by pen calls into the layers of a Shape: fills collect closed contours and
 * lines collect open runs, each filed under the index of its style in the last layer. Every edge
 * goes through edge(), which appends to the open contour and run, grows the bounding box and drops
 * the cached snapshot. shape() copies the state, adds the open fill closed and the open run to the
 * copy, and caches it until the next change. shape_covers hit-tests a point against a shape by
 * mapping the point back to shape twips and asking cairo.
 */
#include "platform/swf/drawing.hpp"

#include <algorithm>
#include <cmath>

#include <cairo.h>

namespace platform::swf::detail {
namespace {

// The extreme of a quadratic curve along one axis between its ends, when it has one there.
std::optional<double> curve_extreme(double p0, double p1, double p2) {
  // The derivative of the quadratic is zero at t = (p0 - p1) / (p0 - 2 p1 + p2); a zero
  // denominator means the axis has no turn. Example: 0, 10, 0 gives t = 0.5 and an extreme of 5.
  const double denominator = p0 - 2 * p1 + p2;
  if (denominator == 0) return std::nullopt;
  const double t = (p0 - p1) / denominator;
  // The negated test also drops a NaN t. An extreme at an end is already covered by the end
  // points.
  if (!(t > 0 && t < 1)) return std::nullopt;
  return (1 - t) * (1 - t) * p0 + 2 * t * (1 - t) * p1 + t * t * p2;
}

// Each quadratic becomes a cairo cubic whose two controls lie two thirds of the way from each end
// toward the quadratic control, which traces the same curve.
void trace(cairo_t* cr, const Contour& contour, bool close) {
  if (contour.empty()) return;
  cairo_move_to(cr, contour.front().from.x, contour.front().from.y);
  for (const Segment& s : contour) {
    if (s.curved) {
      const double x0 = s.from.x, y0 = s.from.y;
      cairo_curve_to(cr, x0 + 2.0 / 3.0 * (s.control.x - x0), y0 + 2.0 / 3.0 * (s.control.y - y0),
                     s.to.x + 2.0 / 3.0 * (s.control.x - s.to.x), s.to.y + 2.0 / 3.0 * (s.control.y - s.to.y), s.to.x,
                     s.to.y);
    } else {
      cairo_line_to(cr, s.to.x, s.to.y);
    }
  }
  if (close) cairo_close_path(cr);
}

}  // namespace

// Makes the first layer on demand, so every style has a layer to go in; fills and lines only ever
// index into the last layer.
ShapeLayer& Drawing::layer() {
  if (shape_.layers.empty()) shape_.layers.emplace_back();
  return shape_.layers.back();
}

// The open run is filed under the old style before the switch. Each style gets a path list at the
// same index, so lines and line_paths stay parallel.
void Drawing::set_line(std::optional<LineStyle> style) {
  end_run();
  line_.reset();
  if (style) {
    ShapeLayer& l = layer();
    l.lines.push_back(*style);
    l.line_paths.emplace_back();
    line_ = l.lines.size() - 1;
  }
}

void Drawing::begin_fill(const FillStyle& fill) {
  end_fill();
  end_run();
  // A fill goes in a layer of its own above what was drawn before, so that it covers the lines
  // drawn earlier; the current line style carries on into that layer.
  std::optional<LineStyle> line;
  // The line style is copied before a new layer is made, since the old index does not point into
  // the new layer.
  if (line_) line = layer().lines[*line_];
  const ShapeLayer& last = layer();
  if (!last.fills.empty() || !last.lines.empty()) {
    shape_.layers.emplace_back();
    line_.reset();
    // Adding the style again in the new layer gives it an index there.
    if (line) set_line(line);
  }
  ShapeLayer& l = layer();
  l.fills.push_back(fill);
  l.fill_paths.emplace_back();
  fill_ = l.fills.size() - 1;
  // The outline starts at the pen, so end_fill closes back to where begin_fill was called unless a
  // move_to restarts it.
  contour_start_ = pen_;
  changed();
}

void Drawing::end_fill() {
  if (!fill_) return;
  close_contour();
  fill_.reset();
  changed();
}

void Drawing::close_contour() {
  if (contour_.empty()) return;
  // The closing edge is added only when the outline has not already come back to its start.
  if (contour_.back().to != contour_start_) contour_.push_back(Segment{.from = pen_, .to = contour_start_});
  layer().fill_paths[*fill_].push_back(std::move(contour_));
  // Cleared after the move, since a moved-from vector is left valid but unspecified.
  contour_.clear();
}

void Drawing::end_run() {
  if (run_.empty()) return;
  layer().line_paths[*line_].push_back(std::move(run_));
  run_.clear();
}

// A move ends the current line run and closes the fill outline, then both start again at the new
// point.
void Drawing::move_to(Point to) {
  end_run();
  if (fill_) close_contour();
  pen_ = to;
  contour_start_ = to;
}

void Drawing::line_to(Point to) { edge(Segment{.from = pen_, .to = to}); }

void Drawing::curve_to(Point control, Point to) {
  edge(Segment{.from = pen_, .control = control, .to = to, .curved = true});
}

void Drawing::edge(const Segment& segment) {
  pen_ = segment.to;
  // With neither a fill nor a line, the bounds and the snapshot are left as they are.
  if (!fill_ && !line_) return;  // the pen moves; nothing shows
  if (fill_) {
    contour_.push_back(segment);
    ++segments_;
  }
  if (line_) {
    run_.push_back(segment);
    // An edge that is both filled and stroked adds 2 to segments_.
    ++segments_;
  }
  // Bounds grow by half the current line's width around each end, rounded up to whole twips; a
  // fill-only edge grows by 0.
  const double half_width = line_ ? layer().lines[*line_].width / 2.0 : 0;
  grow(segment.from, half_width);
  grow(segment.to, half_width);
  // A curve can bulge past its ends. Each axis's turning point is paired with the start's other
  // coordinate, so it stretches the box on that axis only.
  if (segment.curved) {
    const auto ex = curve_extreme(segment.from.x, segment.control.x, segment.to.x);
    const auto ey = curve_extreme(segment.from.y, segment.control.y, segment.to.y);
    auto at = [](double v) { return static_cast<int32_t>(std::lround(v)); };
    if (ex) grow(Point{at(*ex), segment.from.y}, half_width);
    if (ey) grow(Point{segment.from.x, at(*ey)}, half_width);
  }
  changed();
}

void Drawing::grow(Point p, double half_width) {
  const auto w = static_cast<int32_t>(std::ceil(half_width));
  const Rectangle r{p.x - w, p.x + w, p.y - w, p.y + w};
  // The first point sets the box outright, so an empty starting box never counts as a point at 0,
  // 0.
  if (!has_bounds_) {
    bounds_ = r;
    has_bounds_ = true;
    return;
  }
  bounds_ = {std::min(bounds_.x_min, r.x_min), std::max(bounds_.x_max, r.x_max), std::min(bounds_.y_min, r.y_min),
             std::max(bounds_.y_max, r.y_max)};
}

std::shared_ptr<const Character> Drawing::shape() {
  // While nothing has changed the same snapshot is returned, so holders see a shape that stays
  // fixed.
  if (snapshot_) return snapshot_;
  Shape shape = shape_;
  shape.bounds = bounds_;
  // The open fill and run go into the copy only, and are left open in the drawing itself.
  if (!shape.layers.empty()) {
    ShapeLayer& last = shape.layers.back();
    if (fill_ && !contour_.empty()) {
      Contour closed = contour_;
      if (closed.back().to != contour_start_) closed.push_back(Segment{.from = pen_, .to = contour_start_});
      last.fill_paths[*fill_].push_back(std::move(closed));
    }
    if (line_ && !run_.empty()) last.line_paths[*line_].push_back(run_);
  }
  snapshot_ = std::make_shared<const Character>(std::move(shape));
  return snapshot_;
}

bool shape_covers(const Shape& shape, const Matrix& to_stage, double x, double y) {
  const double det = to_stage.a * to_stage.d - to_stage.b * to_stage.c;
  // A determinant that is near zero or not finite cannot be inverted, and the point then counts as
  // not covered.
  if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return false;
  // The point in the shape's own twips.
  const double dx = x - to_stage.tx, dy = y - to_stage.ty;
  // The inverse of the 2 x 2 part, applied to the offset from the translation, gives the point in
  // shape twips.
  const double lx = (to_stage.d * dx - to_stage.c * dy) / det;
  const double ly = (-to_stage.b * dx + to_stage.a * dy) / det;
  if (!std::isfinite(lx) || !std::isfinite(ly)) return false;
  // The 1 x 1 surface only gives cairo a context for its path queries; nothing is drawn to it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  bool hit = false;
  for (const ShapeLayer& layer : shape.layers) {
    // Even-odd: a point inside two overlapping contours of one fill counts as outside it.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (const auto& contours : layer.fill_paths) {
      cairo_new_path(cr);
      for (const Contour& contour : contours) trace(cr, contour, true);
      if (cairo_in_fill(cr, lx, ly)) hit = true;
    }
    // Lines are tested only while no fill has hit, each with a width of at least 20 twips, so a
    // very thin line still catches points near it.
    for (size_t i = 0; i < layer.line_paths.size() && i < layer.lines.size() && !hit; ++i) {
      cairo_new_path(cr);
      for (const Contour& run : layer.line_paths[i]) trace(cr, run, false);
      cairo_set_line_width(cr, std::max<double>(layer.lines[i].width, 20));
      if (cairo_in_stroke(cr, lx, ly)) hit = true;
    }
    if (hit) break;
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return hit;
}

}  // namespace platform::swf::detail
