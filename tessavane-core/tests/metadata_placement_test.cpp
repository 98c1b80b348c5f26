// A clock's metadata container may stand anywhere in its document: at the top, between the
// groups or at the end, the clock is the same.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "element_fixture.hpp"
#include "metadata/parser.hpp"
#include "svg/processor.hpp"
#include "svg/raster.hpp"

namespace {

using namespace tessavane_core;

// The path is built from TESSAVANE_SOURCE_DIR or, when it is unset, from the working directory.
// The read is not checked, so a missing file surfaces later as a parse failure.
std::string read_data(const std::string& name) {
  const char* root = std::getenv("TESSAVANE_SOURCE_DIR");
  std::ifstream file(std::string(root != nullptr ? root : ".") + "/tessavane-core/tests/data/" + name,
                     std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void replace(std::string& text, const std::string& placeholder, const std::string& with) {
  // Each placeholder must occur in the template. find returning npos would make replace throw
  // std::out_of_range.
  text.replace(text.find(placeholder), placeholder.size(), with);
}

// The placement clock with its metadata at "TOP", "MIDDLE" or "END".
std::string clock_with_metadata_at(const std::string& where) {
  std::string text = read_data("placement_clock.svg.in");
  const std::string metadata = read_data("placement_metadata.svg.in");
  // All three placeholders are replaced, the chosen one with the metadata and the others with
  // nothing. The three documents therefore differ only in where the metadata stands.
  for (const std::string place : {"TOP", "MIDDLE", "END"}) {
    replace(text, "{" + place + "}", place == where ? metadata : "");
  }
  return text;
}

// TOP comes first, so each later place is compared with the top placement.
const std::vector<std::string> kPlaces = {"TOP", "MIDDLE", "END"};

TEST(MetadataPlacement, SameElementsAndMarkersWherever) {
  std::optional<std::vector<metadata::ClockElement>> first;
  for (const std::string& place : kPlaces) {
    auto elements = metadata::parse_elements(clock_with_metadata_at(place));
    ASSERT_TRUE(elements) << place << ": " << elements.error();
    ASSERT_EQ(elements->size(), 4u) << place;
    // std::get throws std::bad_variant_access if element 1 is not a Rotate or element 3 is not a
    // Sprite, so the types are checked too.
    const auto& hand = std::get<metadata::transform::Rotate>(elements->at(1).transform);
    ASSERT_TRUE(hand.center) << place;
    EXPECT_NEAR(hand.center->first, 50.0f, 0.01f) << place;
    EXPECT_NEAR(hand.center->second, 50.0f, 0.01f) << place;
    // The glyphs stand at the middle of the hand's group, whose id the metadata also names.
    const auto& glyphs = std::get<metadata::transform::Sprite>(elements->at(3).transform).glyphs;
    ASSERT_TRUE(glyphs && glyphs->position) << place;
    EXPECT_NEAR(glyphs->position->first, 53.0f, 0.01f) << place;
    EXPECT_NEAR(glyphs->position->second, 30.0f, 0.01f) << place;
    if (first) {
      EXPECT_EQ(*elements, *first) << place;
    }
    first = std::move(*elements);
  }
}

TEST(MetadataPlacement, SameRasterisedGroupsWherever) {
  std::optional<std::vector<std::vector<uint8_t>>> first;
  for (const std::string& place : kPlaces) {
    auto tree = svg::parse_svg(clock_with_metadata_at(place));
    ASSERT_TRUE(tree) << tree.error();
    std::vector<std::vector<uint8_t>> images;
    for (const std::string id : {"hand", "digit", "s_3", "g_8"}) {
      // Each id is rasterised twice: on a 400x200 canvas and cropped at scale 2. Both images go
      // into one list, which must be identical for every placement.
      auto full = svg::rasterize_element(*tree, id, 400, 200);
      ASSERT_TRUE(full) << place << " " << id << ": " << full.error();
      images.emplace_back(full->data().begin(), full->data().end());
      auto cropped = svg::rasterize_element_cropped(*tree, id, 2.0f);
      ASSERT_TRUE(cropped) << place << " " << id << ": " << cropped.error();
      images.emplace_back(cropped->pixmap.data().begin(), cropped->pixmap.data().end());
    }
    auto node = tree->node_by_id("hand");
    ASSERT_TRUE(node);
    // "hand" must remain a group node wherever the metadata stands.
    EXPECT_TRUE(node->is_group()) << place;
    if (first) {
      EXPECT_TRUE(images == *first) << place;
    }
    first = std::move(images);
  }
}

TEST(MetadataPlacement, DigitTextIsEditedWherever) {
  std::optional<std::vector<uint8_t>> first;
  for (const std::string& place : kPlaces) {
    const std::string svg = clock_with_metadata_at(place);
    // replace_text must find the "digit" text node wherever the metadata stands, so the edited
    // document has to differ from the input.
    const std::string edited = svg::replace_text(svg, "digit", "42");
    ASSERT_NE(edited, svg) << place;
    EXPECT_NE(edited.find(">42</text>"), std::string::npos) << place;
    auto image = svg::rasterize_fit(edited, 200, 100);
    ASSERT_TRUE(image) << image.error();
    std::vector<uint8_t> pixels(image->data().begin(), image->data().end());
    if (first) {
      EXPECT_TRUE(pixels == *first) << place;
    }
    first = std::move(pixels);
  }
}

class MetadataPlacementFrames : public tessavane_test::ElementGpu {};

TEST_F(MetadataPlacementFrames, SameFramesWherever) {
  using namespace tessavane_core::renderer::svg::element;
  std::optional<std::vector<uint8_t>> first;
  for (const std::string& place : kPlaces) {
    auto doc = tessavane_test::Document::parse(clock_with_metadata_at(place));
    ASSERT_TRUE(doc);
    auto elements = metadata::parse_elements(doc->text);
    ASSERT_TRUE(elements) << elements.error();
    std::vector<std::unique_ptr<ElementRenderer>> renderers;
    std::vector<ElementRenderer*> drawn;
    // Every element is prepared with a 400x200 context before drawing. renderers owns them, while
    // drawn holds raw pointers that stay valid only as long as renderers lives.
    const PrepareContext ctx = context(*doc, 400, 200);
    for (metadata::ClockElement& element : *elements) {
      auto renderer = create_element_renderer(std::move(element));
      ASSERT_TRUE(renderer) << renderer.error();
      auto prepared = (*renderer)->prepare(ctx);
      ASSERT_TRUE(prepared) << place << ": " << prepared.error();
      drawn.push_back(renderer->get());
      renderers.push_back(std::move(*renderer));
    }
    // A fixed time of 3:42:07 makes the frames comparable across placements.
    const tessavane_test::Frame frame = draw(drawn, {.hour = 3, .minute = 42, .second = 7}, 400, 200, {100, 50});
    frame.dump("placement-" + place);
    if (first) {
      EXPECT_TRUE(frame.rgba == *first) << place;
    }
    first = frame.rgba;
  }
}

}  // namespace
