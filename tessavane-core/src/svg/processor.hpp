#pragma once
// Editing SVG text by byte ranges: everything outside the edited ranges stays as written.

#include <expected>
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

}  // namespace tessavane_core::svg
