/*
 * Helpers that turn test movies into playing players drawn on the CPU back end. `header` and
 * `square` build movie pieces, with sizes given in pixels converted to twips, and `export_symbol`
 * writes a raw export tag. `FixedClock` feeds Date a fixed time and offset. `play` parses the
 * bytes, builds an autoplaying letterboxed player that renders into the canvas held by `Played`,
 * and steps it 0 ms so that frame 1 has run and been drawn. `Played` then takes the player's lock
 * for each step, variable read or pixel read-back.
 */
#pragma once
// Test movies played on the CPU back end, with pixel read-backs.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/swf/avm1/date_clock.hpp"
#include "platform/swf/cpu_backend.hpp"
#include "platform/swf/player.hpp"
#include "tools/clock-movie/swf_writer.hpp"

namespace swf_test {

namespace cm = clock_movie;
namespace swf = platform::swf;

inline cm::MovieHeader header(int width = 550, int height = 400, double fps = 50, uint8_t version = 7) {
  // The stage is in twips, 20 to the pixel: for example, 550 x 400 pixels becomes x 0..11000 and y
  // 0..8000.
  return cm::MovieHeader{.version = version, .compressed = false, .stage = {0, width * 20, 0, height * 20},
                         .frame_rate = fps};
}

// A square of `size` twips at (x, y) in one solid colour.
inline cm::Shape square(cm::Rgba color, int32_t size = 2000) {
  cm::Shape s;
  s.fills = {cm::FillStyle::solid(color)};
  s.fill1(1).rectangle(0, 0, size, size);
  return s;
}

// Exports character `id` under the linkage name `name` (an ExportAssets tag).
inline void export_symbol(cm::Movie& movie, uint16_t id, const char* name) {
  // The tag body is a count of one, then the character id and its linkage name; the tag code is
  // 56.
  cm::BitWriter b;
  b.u16(1);
  b.u16(id);
  b.string(name);
  movie.raw_tag(56, b.take());
}

// Both times are fixed: `now_ms` returns `utc_ms`, and the local offset ignores the time it is
// asked about.
struct FixedClock final : swf::avm1::DateClock {
  double utc_ms = 0;
  int32_t offset_minutes = 0;
  double now_ms() const override { return utc_ms; }
  int32_t local_offset_minutes(double) const override { return offset_minutes; }
};

struct Played {
  // Shared with the CPU back end that `play` builds, so `at` reads what the last render drew.
  std::shared_ptr<swf::CpuCanvas> canvas = std::make_shared<swf::CpuCanvas>();
  std::shared_ptr<swf::LockedPlayer> player;

  // Each of these takes the player's lock; `operator->` keeps its guard until the end of the full
  // expression that uses the pointer.
  swf::Player& operator*() { return *lock(); }
  swf::Player* operator->() { return &*lock(); }
  swf::LockedPlayer::Guard lock() {
    auto guard = player->lock();
    EXPECT_TRUE(guard.has_value());
    return std::move(*guard);
  }
  // Advances by `ms` and draws when the player asks for it.
  void step(double ms) {
    auto guard = lock();
    guard->advance(ms);
    // Renders only when the player asks, so a frame that changes nothing leaves the old pixels in
    // the canvas.
    if (guard->needs_render()) guard->render();
  }
  // Returns the pixel packed as 0xRRGGBBAA: opaque red reads 0xff0000ff.
  uint32_t at(uint32_t x, uint32_t y) const { return canvas->rgba(x, y); }

  // Writes the canvas as a PNG when SWF_TEST_PNG_DIR is set, to look at.
  void save(const std::string& name) const {
    const char* dir = std::getenv("SWF_TEST_PNG_DIR");
    if (dir == nullptr) return;
    // Wraps the canvas memory without copying it: 4 bytes a pixel, rows `width * 4` bytes apart.
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(canvas->pixels.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(canvas->width),
        static_cast<int>(canvas->height), static_cast<int>(canvas->width * 4));
    cairo_surface_write_to_png(s, (std::string(dir) + "/" + name + ".png").c_str());
    cairo_surface_destroy(s);
  }
};

inline Played play(const std::vector<uint8_t>& bytes, uint32_t width = 550, uint32_t height = 400,
                   std::shared_ptr<const swf::avm1::DateClock> clock = nullptr,
                   std::vector<std::pair<std::string, std::string>> parameters = {}) {
  Played p;
  auto movie = swf::Movie::from_bytes(bytes, "file:///test.swf", std::nullopt);
  // A movie that fails to parse fails the test, and an empty movie is put in its place so that the
  // player can still be built.
  EXPECT_TRUE(movie.has_value()) << (movie ? "" : movie.error().message);
  if (!movie) movie = swf::Movie();
  for (auto& pair : parameters) movie->parameters().push_back(pair);
  p.player = swf::PlayerBuilder()
                 .with_movie(std::move(*movie))
                 .with_renderer(swf::make_cpu_backend(p.canvas))
                 .with_autoplay(true)
                 .with_letterbox(swf::Letterbox::On)
                 .with_viewport_dimensions(width, height, 1.0)
                 .with_date_clock(std::move(clock))
                 .build();
  // Running frame 1 at once means callers see its scripts' effects and its picture straight away.
  p.step(0);
  return p;
}

}  // namespace swf_test
