// The SVG clock's background: the viewBox half sizes and the cut of clock elements, on any text.
// Neither may crash; the halves are the defaults or half of what the text holds, and the cut
// never makes the text longer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metadata/parser.hpp"
#include "renderer/svg/renderer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessavane_core;
  const std::string_view svg(reinterpret_cast<const char*>(data), size);
  const auto half = renderer::svg::view_box_half_size(svg);
  if (svg.find("viewBox=\"") == std::string_view::npos && (half[0] != 300.0f || half[1] != 300.0f)) std::abort();

  const std::vector<metadata::ClockElement> elements = {
      {.id = "hand",
       .transform = metadata::transform::Rotate{.angle_expr = metadata::parse_value_expr("minute * 6"),
                                                .center = std::nullopt,
                                                .pivot = std::string("pivot")}},
      {.id = "digits", .transform = metadata::transform::Sprite{.value_expr = metadata::parse_value_expr("second % 10"),
                                                                .glyphs = std::nullopt}},
  };
  const auto background = renderer::svg::extract_background(svg, elements, {"glass"});
  if (background.background_svg.size() > svg.size()) std::abort();
  return 0;
}
