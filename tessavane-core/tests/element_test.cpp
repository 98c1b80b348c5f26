// Choosing the renderer for a clock element.

#include <gtest/gtest.h>

#include "renderer/svg/element/element.hpp"

namespace {

using namespace tessavane_core;
using namespace tessavane_core::renderer::svg::element;

TEST(CreateElementRenderer, RefusesVisibility) {
  metadata::ClockElement element{.id = "blink",
                                 .transform = metadata::transform::Visibility{metadata::expr::TimeField{"second"}}};
  auto renderer = create_element_renderer(std::move(element));
  ASSERT_FALSE(renderer);
  EXPECT_EQ(renderer.error(), "Visibility transform not yet supported");
}

}  // namespace
