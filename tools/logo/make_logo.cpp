// Draws the maker's logo shown on the message page: a clock face on a transparent square,
// 512 x 512 RGBA. Build and run it from the repository root:
//   tools/logo/make_logo.sh
// which writes tessavane-core/assets/logo.png.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <numbers>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  constexpr int kSide = 512;
  constexpr double kCentre = kSide / 2.0;
  constexpr double kPi = std::numbers::pi;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
  cairo_t* cr = cairo_create(surface);

  // Face: a deep blue disc with a soft radial light and a bright rim.
  cairo_pattern_t* face = cairo_pattern_create_radial(kCentre - 60, kCentre - 80, 20, kCentre, kCentre, 236);
  cairo_pattern_add_color_stop_rgb(face, 0.0, 0.20, 0.36, 0.62);
  cairo_pattern_add_color_stop_rgb(face, 1.0, 0.05, 0.10, 0.24);
  cairo_arc(cr, kCentre, kCentre, 236, 0, 2 * kPi);
  cairo_set_source(cr, face);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(face);
  cairo_set_line_width(cr, 16);
  cairo_set_source_rgb(cr, 0.85, 0.87, 0.90);
  cairo_stroke(cr);

  // Hour marks: long ones at 12, 3, 6 and 9.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i < 60; ++i) {
    const double a = i * kPi / 30.0;
    const bool hour = i % 5 == 0;
    const bool quarter = i % 15 == 0;
    const double outer = 206;
    const double inner = quarter ? 160 : hour ? 176 : 196;
    cairo_set_line_width(cr, quarter ? 14 : hour ? 9 : 3);
    cairo_move_to(cr, kCentre + std::sin(a) * inner, kCentre - std::cos(a) * inner);
    cairo_line_to(cr, kCentre + std::sin(a) * outer, kCentre - std::cos(a) * outer);
    cairo_stroke(cr);
  }

  // Hands at ten past ten, and a red seconds hand.
  auto hand = [&](double angle_deg, double length, double tail, double width) {
    const double a = angle_deg * kPi / 180.0;
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, kCentre - std::sin(a) * tail, kCentre + std::cos(a) * tail);
    cairo_line_to(cr, kCentre + std::sin(a) * length, kCentre - std::cos(a) * length);
    cairo_stroke(cr);
  };
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
  hand(305, 120, 24, 20);
  hand(60, 180, 28, 13);
  cairo_set_source_rgb(cr, 0.90, 0.22, 0.18);
  hand(190, 196, 40, 5);
  cairo_arc(cr, kCentre, kCentre, 14, 0, 2 * kPi);
  cairo_fill(cr);

  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(surface, argv[1]);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[1], cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
