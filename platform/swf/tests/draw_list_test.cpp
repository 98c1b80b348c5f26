// What changed between two frames' item lists: the areas to draw again and how many bottom items
// stayed as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/swf/draw_list.hpp"

namespace {

namespace swf = platform::swf;
namespace detail = platform::swf::detail;

// Two separate Shape objects, so an item pointing at kOther differs from one pointing at kShape
// only in which character it points to; the "middle changed" case expects that alone to count as a
// change.
const detail::Character kShape = detail::Shape{};
const detail::Character kOther = detail::Shape{};

// Item `uid` at a 10 x 10 box of its own, far from the others'.
detail::DrawItem item(uint64_t uid, double x = 0) {
  // The box starts at uid * 100 + x and the matrix moves by the same x, so moving an item changes
  // both at once: item(3, 50) sits at 350 where item(3) sat at 300.
  return detail::DrawItem{.uid = uid,
                          .character = &kShape,
                          .matrix = detail::Matrix{.tx = x},
                          .bounds = swf::PixelRect{static_cast<int32_t>(uid * 100 + x), 0, 10, 10}};
}

// `areas` lists the expected redraw rectangles in order, and `unchanged` counts the leading items
// that are equal in both lists.
struct DiffCase {
  std::string name;
  std::vector<detail::DrawItem> before, after;
  std::vector<swf::PixelRect> areas;
  size_t unchanged;
};

TEST(DiffItems, FindsTheAreasThatChanged) {
  detail::DrawItem recoloured = item(2);
  recoloured.character = &kOther;
  detail::DrawItem relabelled = item(3);
  relabelled.text = std::make_shared<const detail::TextLayout>();
  // Worked example, "bottom moved": the old box at 100 and the new one at 105, each 10 wide, merge
  // into one area 15 wide starting at 100.
  const std::vector<DiffCase> cases = {
      {"same", {item(1), item(2), item(3)}, {item(1), item(2), item(3)}, {}, 3},
      {"top moved", {item(1), item(2), item(3)}, {item(1), item(2), item(3, 50)}, {{300, 0, 10, 10}, {350, 0, 10, 10}}, 2},
      {"middle changed", {item(1), item(2), item(3)}, {item(1), recoloured, item(3)}, {{200, 0, 10, 10}}, 1},
      {"text changed", {item(1), item(2), item(3)}, {item(1), item(2), relabelled}, {{300, 0, 10, 10}}, 2},
      {"bottom moved", {item(1), item(2)}, {item(1, 5), item(2)}, {{100, 0, 15, 10}}, 0},
      {"removed", {item(1), item(2), item(3)}, {item(1), item(3)}, {{200, 0, 10, 10}}, 1},
      {"added", {item(1), item(2)}, {item(1), item(2), item(4)}, {{400, 0, 10, 10}}, 2},
      // Items that change places: only the bounds of those that moved among the others.
      {"swapped", {item(1), item(2), item(3)}, {item(1), item(3), item(2)}, {{300, 0, 10, 10}}, 1},
      {"raised to the top", {item(1), item(2), item(3), item(4)}, {item(2), item(3), item(4), item(1)},
       {{100, 0, 10, 10}}, 0},
      {"swapped and moved", {item(1), item(2), item(3)}, {item(1), item(3), item(2, 50)},
       {{200, 0, 10, 10}, {250, 0, 10, 10}, {300, 0, 10, 10}}, 1},
      {"all gone", {item(1), item(2)}, {}, {{100, 0, 10, 10}, {200, 0, 10, 10}}, 0},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    const detail::StageDiff diff = detail::diff_items(c.before, c.after);
    EXPECT_EQ(diff.areas, c.areas);
    EXPECT_EQ(diff.unchanged, c.unchanged);
    // unchanged_prefix must give the same count as diff_items in every case.
    EXPECT_EQ(diff.unchanged, detail::unchanged_prefix(c.before, c.after));
  }
}

// All 20 items move 1 px, which would give 40 boxes, or 20 if each old box merged with its new
// one.
TEST(DiffItems, ManyScatteredAreasBecomeOne) {
  std::vector<detail::DrawItem> before, after;
  for (uint64_t uid = 1; uid <= 20; ++uid) {
    before.push_back(item(uid));
    after.push_back(item(uid, 1));
  }
  const detail::StageDiff diff = detail::diff_items(before, after);
  // Boxes run from item 1's old box at 100 to item 20's new box, which ends at 2001 + 10 = 2011;
  // that gives one area 1911 wide.
  EXPECT_EQ(diff.areas, (std::vector<swf::PixelRect>{{100, 0, 1911, 10}}));
}

}  // namespace
