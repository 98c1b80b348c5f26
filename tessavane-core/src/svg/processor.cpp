/*
 * Edits SVG text by splicing the byte ranges that the XML parser reports, so every byte outside an
 * edit keeps its written form. replace_text walks the parsed nodes in document order and marks
 * those under a "tessavane" element. It takes the first unmarked element with the id, finds a text
 * element below it depth-first and swaps the range of that element's first direct text child.
 * remove_elements collects the ranges of all matching elements and copies the gaps between them.
 * view_box_size does not use the parser; it searches the raw string.
 */
#include "svg/processor.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "metadata/syntax.hpp"
#include "platform/xml/document.hpp"
#include "text.hpp"

namespace tessavane_core::svg {
namespace {

using platform::xml::Document;
using platform::xml::kNoNode;
using platform::xml::NodeId;

bool has_id(const platform::xml::Node& node, std::string_view id) {
  if (!node.is_element()) return false;
  const std::optional<std::string_view> value = node.attribute("id");
  return value && *value == id;
}

// The first element named `text` (any namespace) among `start` and its descendants, in
// document order.
NodeId find_text_element(const Document& doc, NodeId start) {
  // Children are pushed in reverse, so the first child pops next, which gives document order
  // without recursion.
  std::vector<NodeId> stack{start};
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    const platform::xml::Node& node = doc.node(id);
    if (!node.is_element()) continue;
    // Only the local name is compared, so a prefixed text element matches as well.
    if (node.local_name == "text") return id;
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) stack.push_back(*child);
  }
  return kNoNode;
}

}  // namespace

std::string replace_text(std::string_view svg, std::string_view id, std::string_view new_text) {
  auto doc = Document::parse(svg);
  // Text that does not parse comes back unchanged, with no error, unlike remove_elements.
  if (!doc) return std::string(svg);
  const auto nodes = doc->nodes();
  // Entries of the clock's metadata carry the ids of the groups they animate; they are never
  // the element meant. Parents come before their children in document order.
  std::vector<bool> in_metadata(nodes.size(), false);
  NodeId owner = kNoNode;
  for (NodeId i = 0; i < nodes.size(); ++i) {
    const platform::xml::Node& node = nodes[i];
    // The flag is inherited only from a parent already visited. A node with no parent keeps false.
    if (node.parent != kNoNode && node.parent < i) {
      const platform::xml::Node& parent = nodes[node.parent];
      // The tessavane container itself takes its flag from its own parent, so only its descendants
      // are excluded.
      in_metadata[i] = in_metadata[node.parent] || (parent.is_element() && parent.local_name == "tessavane");
    }
    if (!in_metadata[i] && has_id(node, id)) {
      owner = i;
      // The search stops at the first match, so later elements with the same id are never edited.
      break;
    }
  }
  if (owner == kNoNode) return std::string(svg);
  const NodeId text_element = find_text_element(*doc, owner);
  if (text_element == kNoNode) return std::string(svg);
  // Only direct text children are considered; text held only in a nested child element leaves the
  // copy unchanged.
  for (const NodeId child : doc->node(text_element).children) {
    const platform::xml::Node& node = doc->node(child);
    if (!node.is_text()) continue;
    std::string out;
    // The reservation is exact: the original length minus the replaced range plus the new text.
    out.reserve(svg.size() - (node.range.end - node.range.start) + new_text.size());
    out.append(svg.substr(0, node.range.start));
    out.append(new_text);
    out.append(svg.substr(node.range.end));
    return out;
  }
  return std::string(svg);
}

std::expected<std::string, std::string> remove_elements(std::string_view svg, std::span<const std::string> ids) {
  auto doc = Document::parse(svg);
  if (!doc) return std::unexpected(fmt::format("Failed to parse SVG: {}", doc.error().text()));

  // Ranges in document order, then sorted by start; equal starts keep document order.
  std::vector<std::pair<platform::xml::ByteRange, std::size_t>> ranges;
  for (const platform::xml::Node& node : doc->nodes()) {
    if (!node.is_element()) continue;
    const std::optional<std::string_view> value = node.attribute("id");
    // Each range is paired with its discovery index, so the sort below can break ties by document
    // order.
    if (value && std::find(ids.begin(), ids.end(), *value) != ids.end()) ranges.emplace_back(node.range, ranges.size());
  }
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
    return a.first.start != b.first.start ? a.first.start < b.first.start : a.second < b.second;
  });

  std::string out;
  out.reserve(svg.size());
  std::size_t offset = 0;
  for (const auto& [range, order] : ranges) {
    // Example: for ranges [10,50) and a nested [20,30), the second starts below offset 50 and is
    // skipped.
    if (range.start < offset) continue;  // inside a range already cut out
    out.append(svg.substr(offset, range.start - offset));
    // Taking the maximum keeps the offset from ever moving backwards.
    offset = std::max(offset, range.end);
  }
  out.append(svg.substr(offset));
  return out;
}

ViewBoxSize view_box_size(std::string_view svg) {
  constexpr std::string_view kOpen = "viewBox=\"";
  // Plain search, so the first viewBox=" anywhere counts, even inside a comment or on an inner
  // element.
  const size_t at = svg.find(kOpen);
  if (at == std::string_view::npos) return {};
  const size_t start = at + kOpen.size();
  const size_t end = svg.find('"', start);
  if (end == std::string_view::npos) return {};
  const std::vector<std::string_view> pieces = text::split_white_space(svg.substr(start, end - start));
  if (pieces.size() != 4) return {};
  // Example: "0 0 200 100" gives {200, 100}. A side that parse_f32 cannot read is left empty by
  // itself.
  return {metadata::parse_f32(pieces[2]), metadata::parse_f32(pieces[3])};
}

}  // namespace tessavane_core::svg
