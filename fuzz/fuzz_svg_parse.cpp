// Parsing and rasterising SVG documents: any text must give a tree or an error, and a tree must
// rasterise at a small size without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "svg/raster.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view svg(reinterpret_cast<const char*>(data), size);
  auto tree = tessavane_core::svg::parse_svg(svg);
  if (!tree) return 0;
  (void)tessavane_core::svg::rasterize_fit(svg, 24, 24);
  for (std::string_view id : {"a", "g", "hand"}) {
    if (auto node = tree->node_by_id(id)) {
      (void)node->abs_transform();
      (void)node->abs_bounding_box();
      (void)tessavane_core::svg::rasterize_element(*tree, id, 24, 24);
      (void)tessavane_core::svg::rasterize_element_region(*tree, id, 24, 24);
    }
  }
  return 0;
}
