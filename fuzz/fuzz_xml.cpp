// The XML reader on arbitrary bytes: it either refuses them or gives a consistent tree whose
// byte ranges lie inside the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/xml/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  auto document = platform::xml::Document::parse(source);
  if (!document) {
    if (document.error().text().empty() || document.error().line == 0 || document.error().column == 0) std::abort();
    return 0;
  }
  const auto nodes = document->nodes();
  if (nodes.empty() || !nodes.front().is_element()) std::abort();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& node = nodes[i];
    if (node.range.start > node.range.end || node.range.end > size) std::abort();
    if (i == 0 ? node.parent != platform::xml::kNoNode : node.parent >= i) std::abort();
    for (auto child : node.children) {
      if (child <= i || child >= nodes.size() || nodes[child].parent != i) std::abort();
    }
    if (node.is_element()) {
      (void)node.attribute("id");
      (void)document->source_of(i, source);
    }
  }
  return 0;
}
