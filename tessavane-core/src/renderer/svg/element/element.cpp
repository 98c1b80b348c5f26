#include "renderer/svg/element/element.hpp"
#include "renderer/svg/element/glyph.hpp"

#include <variant>

namespace tessavane_core::renderer::svg::element {

ElementRendererResult create_element_renderer(metadata::ClockElement element) {
  if (std::holds_alternative<metadata::transform::Visibility>(element.transform))
    return std::unexpected(std::string("Visibility transform not yet supported"));
  return std::unexpected(std::string("Element renderers are not available in this build"));
}

}  // namespace tessavane_core::renderer::svg::element
