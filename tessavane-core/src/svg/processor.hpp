#pragma once
// Editing SVG text by byte ranges (everything outside the edited ranges stays as written), and
// reading the view box from the text.

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessavane_core::svg {

// Replaces the first direct text of the first `text` element within the first element whose
// id is `id` (that element included). `new_text` goes in verbatim. When anything is missing or
// the text is not well-formed XML, an unchanged copy comes back. Elements inside a "tessavane"
// metadata container (any namespace) never match: they name the groups they animate.
std::string replace_text(std::string_view svg, std::string_view id, std::string_view new_text);

// Cuts out every element whose id is one of `ids`, nested ones with their outer element.
// Error: "Failed to parse SVG: {}".
std::expected<std::string, std::string> remove_elements(std::string_view svg, std::span<const std::string> ids);

// The width and height of the first viewBox="..." anywhere in the text: its value split at runs
// of white space must give four pieces, of which the third and fourth are read as decimal
// floats (units such as px do not read). Each side is none when it cannot be read, both when
// there is no such value.
using ViewBoxSize = std::array<std::optional<float>, 2>;
ViewBoxSize view_box_size(std::string_view svg);

}  // namespace tessavane_core::svg
