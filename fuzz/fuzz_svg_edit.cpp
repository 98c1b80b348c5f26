// Editing SVG text by byte ranges. The first line of the input is the id to edit, the rest the
// document. Whatever the text, the editors must not crash, and removing nothing must give back
// the input byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "svg/processor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view id = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
  const std::string_view svg = newline == std::string_view::npos ? input : input.substr(newline + 1);

  const std::string replaced = tessavane_core::svg::replace_text(svg, id, "42");
  if (replaced != svg && replaced.find("42") == std::string::npos) std::abort();

  const std::vector<std::string> ids{std::string(id), "a"};
  const auto removed = tessavane_core::svg::remove_elements(svg, ids);
  if (removed && removed->size() > svg.size()) std::abort();

  const auto untouched = tessavane_core::svg::remove_elements(svg, {});
  if (untouched.has_value() != removed.has_value()) std::abort();
  if (untouched && *untouched != svg) std::abort();
  return 0;
}
