// The metadata parser on arbitrary documents: elements (with a stand-in drawing for the
// markers), options and the hidden ids; every record prints.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metadata/parser.hpp"

namespace {

// A drawing in which every id of even length is a node, on a canvas whose width the input sets
// (0 included).
struct EvenIds : tessavane_core::metadata::MarkerTree {
  explicit EvenIds(float width) : width(width) {}
  float width;
  tessavane_core::metadata::CanvasSize canvas_size() const override { return {width, 453.5f}; }
  std::optional<tessavane_core::metadata::BoundingBox> bounding_box(std::string_view id) const override {
    if (id.size() % 2 != 0) return std::nullopt;
    const auto n = static_cast<float>(id.size());
    return tessavane_core::metadata::BoundingBox{n, n, 2 * n, 3 * n};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessavane_core::metadata;
  const std::string_view svg(reinterpret_cast<const char*>(data), size);
  const MarkerTreeParser drawing = [](std::string_view text) -> std::expected<std::unique_ptr<MarkerTree>, std::string> {
    if (text.size() % 3 == 0) return std::unexpected(std::string("refused"));
    return std::make_unique<EvenIds>(static_cast<float>(text.size() % 5) * 60.0f);
  };
  if (auto elements = parse_elements(svg, drawing)) {
    for (const ClockElement& element : *elements) {
      if (debug_text(element.transform).empty()) std::abort();
    }
  } else if (elements.error().empty()) {
    std::abort();
  }
  if (auto options = parse_options(svg)) {
    const auto hidden = hidden_option_ids(*options, tessavane_core::ClockSettings{false, false, std::nullopt});
    std::size_t total = 0;
    for (const ClockOption& option : *options) {
      if (option.name == "seconds" || option.name == "glass") total += option.hide.size();
    }
    if (hidden.size() != total) std::abort();
  }
  return 0;
}
