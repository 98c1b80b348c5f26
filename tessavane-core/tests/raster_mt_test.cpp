/*
 * Calls the font database and the rasteriser from several threads at once and checks that they
 * share one state. The first test races eight threads: half ask for the system fonts directly,
 * half reach them by parsing a document with text. It expects one shared database and a single
 * load message. The second test rasterises the same document on six threads and checks each
 * result.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/log/capture.hpp"
#include "svg/raster.hpp"

namespace {

using namespace tessavane_core::svg;

TEST(SystemFontDatabase, LoadsOnceWhenManyThreadsAskAtOnce) {
  auto& log = platform::log::capture();
  log.clear();
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<const FontDatabase>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, i] {
      if (i % 2 == 0) {
        seen[static_cast<std::size_t>(i)] = system_font_database();
      } else {
        auto tree = parse_svg(R"svg(<svg xmlns="http://www.w3.org/2000/svg"><text y="9">1</text></svg>)svg");
        if (tree) seen[static_cast<std::size_t>(i)] = tree->fonts();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& db : seen) {
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db, seen[0]);
  }
  EXPECT_GT(seen[0]->face_count(), 0u);
  // One record under the raster target shows the fonts were loaded once for all eight threads.
  EXPECT_EQ(log.messages("tessavane_core::svg::raster").size(), 1u);
}

TEST(Rasterize, RunsOnSeveralThreadsAtOnce) {
  static constexpr const char* kDoc = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">
    <g id="g"><circle cx="20" cy="20" r="10" fill="#0f0"/></g><text x="2" y="38" font-size="8">12</text></svg>)svg";
  std::vector<std::thread> threads;
  std::vector<int> ok(6, 0);
  for (std::size_t i = 0; i < ok.size(); ++i) {
    threads.emplace_back([&ok, i] {
      auto fit = rasterize_fit(kDoc, 80, 80);
      auto tree = parse_svg(kDoc);
      if (!fit || !tree) return;
      auto cropped = rasterize_element_cropped(*tree, "g", 2.0f);
      // 80 x 80 fits the 40 x 40 document at scale 2, so the circle's centre (20, 20) lands on
      // pixel (40, 40).
      ok[i] = fit->pixel(40, 40) == 0x00ff00ffu && cropped.has_value();
    });
  }
  for (auto& t : threads) t.join();
  for (int v : ok) EXPECT_EQ(v, 1);
}

}  // namespace
