// The rasteriser's two short cuts must draw exactly what drawing everything at once draws:
// large areas cut into bands drawn on several threads, and frames started from a backdrop of
// the stage's unchanged bottom items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/swf/draw_list.hpp"
#include "tools/clock-movie/clock_movie.hpp"

namespace {

namespace swf = platform::swf;
namespace detail = platform::swf::detail;

constexpr uint32_t kWidth = 1100, kHeight = 800;  // large enough to be drawn in bands

struct Stage {
  std::shared_ptr<detail::MovieData> movie;
  detail::View view;
  std::vector<detail::DrawItem> items;

  // Every shape of the clock movie (gradients, marks, hands, the translucent glass), each turned
  // by its own angle about the stage centre, over a blue background and letterbox bars.
  Stage() {
    auto loaded = detail::load_movie(clock_movie::write_clock_movie());
    EXPECT_TRUE(loaded.has_value());
    movie = *loaded;
    view = detail::make_view(movie->stage, swf::ViewportDimensions{kWidth, kHeight, 1.0}, swf::ScaleMode::ShowAll,
                             swf::StageAlign{}, swf::Letterbox::On, swf::Color{20, 40, 200, 255}, swf::Quality::High);
    uint64_t uid = 0;
    for (const auto& [id, character] : movie->characters) {
      if (!std::holds_alternative<detail::Shape>(character)) continue;
      items.push_back(detail::DrawItem{.uid = ++uid, .character = &character, .movie = movie.get()});
      turn(items.size() - 1, 17.0 * static_cast<double>(uid));
    }
  }

  // Places item `i` turned by `degrees` about the centre of the stage.
  void turn(size_t i, double degrees) {
    const double r = degrees * M_PI / 180, cx = 275 * 20, cy = 200 * 20;
    const double c = std::cos(r), s = std::sin(r);
    // Shapes drawn about the origin are moved to the centre; the others are turned in place.
    const bool centred = detail::character_bounds(*items[i].character).x_min < 0;
    const double ox = centred ? cx : 0, oy = centred ? cy : 0;
    items[i].matrix = detail::Matrix{c, s, -s, c, cx - c * (cx - ox) + s * (cy - oy), cy - s * (cx - ox) - c * (cy - oy)};
    items[i].bounds = detail::item_bounds(view, detail::character_bounds(*items[i].character), items[i].matrix, 2);
  }

  std::vector<uint8_t> draw(swf::PixelRect area, const detail::Backdrop* backdrop = nullptr,
                            std::vector<uint8_t> image = {}) const {
    if (image.empty()) image.assign(size_t{kWidth} * kHeight * 4, 0x5a);
    detail::rasterise(view, items, image, kWidth * 4, area, backdrop);
    return image;
  }
  std::vector<uint8_t> draw_all() const { return draw({0, 0, int32_t(kWidth), int32_t(kHeight)}); }
};

int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

TEST(RasterBands, BandsDrawWhatSmallTilesDraw) {
  Stage stage;
  ASSERT_GE(stage.items.size(), 8u);
  const std::vector<uint8_t> whole = stage.draw_all();
  std::vector<uint8_t> tiled(whole.size(), 0x5a);
  for (int32_t y = 0; y < int32_t(kHeight); y += 97) {
    for (int32_t x = 0; x < int32_t(kWidth); x += 131) tiled = stage.draw({x, y, 131, 97}, nullptr, std::move(tiled));
  }
  // Cairo's scan converter may round an antialiased edge pixel differently when the edge is
  // clipped: a few levels, never a shifted or missing picture.
  EXPECT_LE(max_difference(whole, tiled), 16);
  // Not blank: the letterbox bar is black, the dial is drawn.
  EXPECT_EQ(whole[(400 * kWidth + 2) * 4 + 3], 0xff);
  EXPECT_NE(whole[(400 * kWidth + 2) * 4], whole[(400 * kWidth + 550) * 4]);
}

TEST(RasterBands, AreaOutsideIsLeftAlone) {
  Stage stage;
  const swf::PixelRect area{100, 50, 900, 700};  // large enough for bands
  const std::vector<uint8_t> image = stage.draw(area);
  for (uint32_t y = 0; y < kHeight; y += 7) {
    for (uint32_t x = 0; x < kWidth; x += 5) {
      const bool inside = int32_t(x) >= area.x && int32_t(x) < area.x + area.width && int32_t(y) >= area.y &&
                          int32_t(y) < area.y + area.height;
      if (!inside) {
        ASSERT_EQ(image[(y * kWidth + x) * 4], 0x5a) << x << "," << y;
      }
    }
  }
}

// Each frame turns some items; the frame drawn over the backdrop must equal the frame drawn
// whole, and the backdrop holds what the rule says.
TEST(Backdrop, FramesStartedFromItMatchWholeFrames) {
  Stage stage;
  const size_t n = stage.items.size();
  struct Frame {
    std::vector<size_t> turned;  // items that move this frame
    size_t held;                 // items the backdrop holds afterwards
  };
  const std::vector<Frame> frames = {
      {{n - 1}, n - 1},         // the top item moves: everything below is kept
      {{n - 1}, n - 1},         // again: the same backdrop serves
      {{n - 2, n - 1}, n - 2},  // one it holds moved: drawn anew for what stayed
      {{0}, 0},                 // the bottom item moves: nothing to keep
      {{n - 3}, n - 3},         // it held none: drawn for what stayed
      {{n - 1}, n - 3},         // more stayed, once: kept as it is
      {{n - 1}, n - 1},         // as many twice running: grown
  };
  std::vector<detail::DrawItem> drawn = stage.items;
  detail::Backdrop backdrop;
  double angle = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    for (size_t i : frames[f].turned) stage.turn(i, angle += 23);
    const size_t unchanged = detail::unchanged_prefix(drawn, stage.items);
    backdrop.prepare(stage.view, stage.items, unchanged);
    EXPECT_EQ(backdrop.count(), frames[f].held) << "frame " << f;
    EXPECT_TRUE(stage.draw({0, 0, int32_t(kWidth), int32_t(kHeight)}, &backdrop) == stage.draw_all()) << "frame " << f;
    drawn = stage.items;
  }
}

TEST(Backdrop, AChangedViewDrawsItAnew) {
  Stage stage;
  detail::Backdrop backdrop;
  stage.turn(stage.items.size() - 1, 5);
  backdrop.prepare(stage.view, stage.items, stage.items.size() - 1);
  ASSERT_EQ(backdrop.count(), stage.items.size() - 1);
  stage.view.background = swf::Color{200, 10, 10, 255};
  backdrop.prepare(stage.view, stage.items, stage.items.size() - 1);
  EXPECT_TRUE(stage.draw({0, 0, int32_t(kWidth), int32_t(kHeight)}, &backdrop) == stage.draw_all());
}

}  // namespace
