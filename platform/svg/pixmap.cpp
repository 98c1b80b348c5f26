/*
 * Keeps premultiplied RGBA bytes and checks sizes when a pixmap is made. draw_pixmap composites
 * through cairo: it copies both pixmaps into new ARGB32 surfaces, paints the source over the
 * target, and copies the target back. to_cairo and from_cairo convert between the byte order of
 * the pixmap and cairo's native 32-bit words, without changing the premultiplication.
 */
#include "platform/svg/pixmap.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/svg/cairo_bridge.hpp"

namespace platform::svg {

Pixmap::Pixmap(uint32_t width, uint32_t height)
    : width_(width), height_(height), data_(static_cast<std::size_t>(width) * height * 4, 0) {}

// A side of 0, a side over 32767 or more than 2^28 pixels gives no pixmap. The product is taken in
// 64 bits so it cannot wrap.
std::optional<Pixmap> Pixmap::create(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  if (width > kMaxSide || height > kMaxSide) return std::nullopt;
  if (uint64_t{width} * height > kMaxPixels) return std::nullopt;
  return Pixmap(width, height);
}

uint32_t Pixmap::pixel(uint32_t x, uint32_t y) const {
  // Each pixel takes 4 bytes. An index past the end of the buffer makes at() throw
  // std::out_of_range.
  const std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * 4;
  return (uint32_t{data_.at(at)} << 24) | (uint32_t{data_.at(at + 1)} << 16) | (uint32_t{data_.at(at + 2)} << 8) |
         uint32_t{data_.at(at + 3)};
}

void Pixmap::fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Rounds to the nearest value. For example, c = 200 and a = 128 give (25600 + 127) / 255 = 100.
  auto premultiply = [a](uint8_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
  const uint8_t px[4] = {premultiply(r), premultiply(g), premultiply(b), a};
  for (std::size_t i = 0; i < data_.size(); i += 4) std::memcpy(&data_[i], px, 4);
}

void Pixmap::draw_pixmap(const Pixmap& source, const Transform& transform, float opacity, FilterQuality filter) {
  detail::SurfacePtr target = detail::to_cairo(*this);
  detail::SurfacePtr image = detail::to_cairo(source);
  // If cairo refuses either surface, this pixmap is left unchanged.
  if (!target || !image) return;
  {
    // The context is destroyed at the end of this block, before from_cairo reads the target back.
    detail::ContextPtr cr(cairo_create(target.get()));
    const cairo_matrix_t m = detail::to_cairo_matrix(transform);
    cairo_set_matrix(cr.get(), &m);
    // A non-invertible matrix puts the context into an error state. Returning here leaves the
    // pixmap unchanged.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return;  // a degenerate transform draws nothing
    cairo_set_source_surface(cr.get(), image.get(), 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr.get());
    cairo_pattern_set_filter(pattern, filter == FilterQuality::Nearest    ? CAIRO_FILTER_NEAREST
                                      : filter == FilterQuality::Bilinear ? CAIRO_FILTER_BILINEAR
                                                                          : CAIRO_FILTER_BEST);
    // Outside the source's bounds nothing is drawn, not repeated edge pixels.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    cairo_paint_with_alpha(cr.get(), std::clamp(static_cast<double>(opacity), 0.0, 1.0));
  }
  detail::from_cairo(target.get(), *this);
}

namespace detail {

cairo_matrix_t to_cairo_matrix(const Transform& t) {
  cairo_matrix_t m;
  // cairo's argument order is xx, yx, xy, yy, x0, y0, so ky is passed before kx.
  cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
  return m;
}

SurfacePtr to_cairo(const Pixmap& pixmap) {
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pixmap.width()),
                                                static_cast<int>(pixmap.height())));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  // Flushing before writing to the surface memory directly lets cairo finish any pending drawing
  // first.
  cairo_surface_flush(surface.get());
  unsigned char* base = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const std::span<const uint8_t> src = pixmap.data();
  for (uint32_t y = 0; y < pixmap.height(); ++y) {
    // Rows are found through cairo's stride, which may be wider than width × 4.
    unsigned char* row = base + static_cast<std::ptrdiff_t>(y) * stride;
    const uint8_t* in = src.data() + static_cast<std::size_t>(y) * pixmap.width() * 4;
    for (uint32_t x = 0; x < pixmap.width(); ++x, in += 4) {
      // The bytes 10 20 30 40 become the word 0x40102030. Both sides are premultiplied, so only
      // the order of the channels changes.
      const uint32_t word = (uint32_t{in[3]} << 24) | (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
      std::memcpy(row + x * 4, &word, 4);
    }
  }
  // Tells cairo that its memory was changed from outside.
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

void from_cairo(cairo_surface_t* surface, Pixmap& pixmap) {
  cairo_surface_flush(surface);
  const unsigned char* base = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::span<uint8_t> dst = pixmap.data();
  for (uint32_t y = 0; y < pixmap.height(); ++y) {
    const unsigned char* row = base + static_cast<std::ptrdiff_t>(y) * stride;
    uint8_t* out = dst.data() + static_cast<std::size_t>(y) * pixmap.width() * 4;
    for (uint32_t x = 0; x < pixmap.width(); ++x, out += 4) {
      uint32_t word;
      // Reverses to_cairo: alpha leaves the top byte, and red, green and blue go back to the first
      // three bytes.
      std::memcpy(&word, row + x * 4, 4);
      out[0] = static_cast<uint8_t>(word >> 16);
      out[1] = static_cast<uint8_t>(word >> 8);
      out[2] = static_cast<uint8_t>(word);
      out[3] = static_cast<uint8_t>(word >> 24);
    }
  }
}

}  // namespace detail
}  // namespace platform::svg
