/*
 * Picks an element's renderer from the alternative held in its transform and returns it as the
 * common ElementRenderer result. Any creation error is passed through with its text unchanged.
 */
#include "renderer/svg/element/element.hpp"

#include <variant>

#include "renderer/svg/element/digit.hpp"
#include "renderer/svg/element/glyph.hpp"
#include "renderer/svg/element/hand.hpp"
#include "renderer/svg/element/sprite.hpp"

namespace tessavane_core::renderer::svg::element {
namespace {

// Widens a concrete renderer's result to the base-class result; the error string moves across as
// it is.
template <typename Renderer>
ElementRendererResult upcast(std::expected<std::unique_ptr<Renderer>, std::string> made) {
  if (!made) return std::unexpected(std::move(made.error()));
  return std::unique_ptr<ElementRenderer>(std::move(*made));
}

}  // namespace

ElementRendererResult create_element_renderer(metadata::ClockElement element) {
  if (std::holds_alternative<metadata::transform::Rotate>(element.transform)) {
    return upcast(HandRenderer::create(std::move(element)));
  }
  if (std::holds_alternative<metadata::transform::Text>(element.transform)) {
    return upcast(DigitRenderer::create(std::move(element)));
  }
  if (const auto* sprite = std::get_if<metadata::transform::Sprite>(&element.transform)) {
    // A Sprite with glyphs is drawn as glyph digits; a Sprite without them uses the ten-frame
    // sprite renderer.
    if (sprite->glyphs) return upcast(GlyphRenderer::create(std::move(element)));
    return upcast(SpriteRenderer::create(std::move(element)));
  }
  // Reached by any transform alternative not matched above.
  return std::unexpected(std::string("Visibility transform not yet supported"));
}

}  // namespace tessavane_core::renderer::svg::element
