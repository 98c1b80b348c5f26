#pragma once
// Moving pixmaps in and out of cairo image surfaces. Cairo's ARGB32 is premultiplied, one
// native-endian 32-bit word a pixel (alpha in the top byte); the pixmap is RGBA bytes.

#include <cairo.h>

#include <memory>

#include "platform/svg/pixmap.hpp"

namespace platform::svg::detail {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// A new ARGB32 surface holding the pixmap's pixels; null when cairo refuses it.
SurfacePtr to_cairo(const Pixmap& pixmap);
// Copies the surface's pixels back; the surface must have the pixmap's size.
void from_cairo(cairo_surface_t* surface, Pixmap& pixmap);

cairo_matrix_t to_cairo_matrix(const Transform& t);

}  // namespace platform::svg::detail
