// Movies made to crash, hang or exhaust the player play within its limits or are refused.

#include <gtest/gtest.h>

#include <algorithm>

#include "hostile_movies.hpp"
#include "platform/log/capture.hpp"
#include "support.hpp"

namespace {

using namespace swf_test;

constexpr std::string_view kCore = "platform::swf::player_core";

size_t count_containing(const std::vector<std::string>& messages, std::string_view part) {
  return static_cast<size_t>(std::count_if(messages.begin(), messages.end(),
                                           [&](const std::string& m) { return m.find(part) != std::string::npos; }));
}

TEST(HostileTest, ClipsThatPlaceThemselvesStopAtTheNestingLimitOnceAndPlayOn) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  for (const Case& c : {Case{"itself", hostile::self_placing()}, Case{"each other", hostile::mutually_placing()},
                  Case{"a chain of 20000", hostile::sprite_chain(20000)}}) {
    auto& log = platform::log::capture();
    log.clear();
    Played p = play(c.bytes);
    for (int frame = 0; frame < 5; ++frame) p.step(40);
    EXPECT_EQ(p->current_frame(), 1) << c.name;
    auto warnings = log.messages(kCore);
    EXPECT_EQ(count_containing(warnings, "Clips nest deeper than 256 levels"), 1u) << c.name;
  }
}

TEST(HostileTest, TheChainDrawsItsSquareAtTheLimitAndNothingBelow) {
  // 300 sprites over the square: the square is 301 levels down, past the limit, so the stage
  // stays white; 200 sprites bring it within the limit.
  for (auto [length, drawn] : {std::pair<uint16_t, bool>{200, true}, {300, false}}) {
    Played p = play(hostile::sprite_chain(length));
    p.step(40);
    EXPECT_EQ(p.at(5, 5) == 0xc80000ff, drawn) << length;
  }
}

TEST(HostileTest, DoublingSpritesStopAtTheMemoryBudget) {
  auto& log = platform::log::capture();
  log.clear();
  Played p = play(hostile::sprite_chain(24, 2));
  p.step(40);
  EXPECT_EQ(count_containing(log.messages(kCore), "memory budget"), 1u);
  EXPECT_EQ(p.at(5, 5), 0xc80000ffu);
}

TEST(HostileTest, ManyMasksOverManyShapesDrawWithinTheStageLimit) {
  auto& log = platform::log::capture();
  log.clear();
  Played p = play(hostile::many_masks(20000, 20000));
  p.step(40);
  EXPECT_EQ(count_containing(log.messages(kCore), "mask shapes over the stage"), 1u);
  // A few masks over a few shapes are far below the limit and draw.
  log.clear();
  Played small = play(hostile::many_masks(3, 3));
  EXPECT_EQ(small.at(5, 5), 0xc80000ffu);
  EXPECT_TRUE(log.messages(kCore).empty());
}

TEST(HostileTest, ExtremeNumbersAndLargeShapesPlay) {
  // Under the sanitizers, numbers past their ranges would show as undefined behaviour; a shape
  // whose edges meet at one point would take minutes to join edge by edge.
  Played extreme = play(hostile::extreme_numbers());
  for (int frame = 0; frame < 3; ++frame) extreme.step(40);

  Played fan = play(hostile::many_edges(30000));
  EXPECT_EQ(fan.at(150, 105), 0x0000c8ffu);  // inside the fan, drawn
}

}  // namespace
