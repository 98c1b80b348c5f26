#include "svg/processor.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "platform/xml/document.hpp"
#include "text.hpp"

namespace tessavane_core::svg {
namespace {

using platform::xml::Document;
using platform::xml::kNoNode;
using platform::xml::NodeId;

// The standard decimal reading of a 32-bit float: sign, digits, point, exponent, or inf,
// infinity and nan in any case. Nothing else may follow.
std::optional<float> read_float(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  std::string_view body = piece;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  auto equals_nocase = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
  };
  if (equals_nocase(body, "inf") || equals_nocase(body, "infinity")) {
    return negative ? -INFINITY : INFINITY;
  }
  if (equals_nocase(body, "nan")) return NAN;
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) {
    return std::nullopt;
  }
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range: infinity or zero, as the decimal reading rounds.
    const double wide = std::strtod(std::string(body).c_str(), nullptr);
    value = static_cast<float>(wide);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

bool has_id(const platform::xml::Node& node, std::string_view id) {
  if (!node.is_element()) return false;
  const std::optional<std::string_view> value = node.attribute("id");
  return value && *value == id;
}

// The first element named `text` (any namespace) among `start` and its descendants, in
// document order.
NodeId find_text_element(const Document& doc, NodeId start) {
  std::vector<NodeId> stack{start};
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    const platform::xml::Node& node = doc.node(id);
    if (!node.is_element()) continue;
    if (node.local_name == "text") return id;
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) stack.push_back(*child);
  }
  return kNoNode;
}

}  // namespace

std::string replace_text(std::string_view svg, std::string_view id, std::string_view new_text) {
  auto doc = Document::parse(svg);
  if (!doc) return std::string(svg);
  const auto nodes = doc->nodes();
  // Entries of the clock's metadata carry the ids of the groups they animate; they are never
  // the element meant. Parents come before their children in document order.
  std::vector<bool> in_metadata(nodes.size(), false);
  NodeId owner = kNoNode;
  for (NodeId i = 0; i < nodes.size(); ++i) {
    const platform::xml::Node& node = nodes[i];
    if (node.parent != kNoNode && node.parent < i) {
      const platform::xml::Node& parent = nodes[node.parent];
      in_metadata[i] = in_metadata[node.parent] || (parent.is_element() && parent.local_name == "tessavane");
    }
    if (!in_metadata[i] && has_id(node, id)) {
      owner = i;
      break;
    }
  }
  if (owner == kNoNode) return std::string(svg);
  const NodeId text_element = find_text_element(*doc, owner);
  if (text_element == kNoNode) return std::string(svg);
  for (const NodeId child : doc->node(text_element).children) {
    const platform::xml::Node& node = doc->node(child);
    if (!node.is_text()) continue;
    std::string out;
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
    if (value && std::find(ids.begin(), ids.end(), *value) != ids.end()) ranges.emplace_back(node.range, ranges.size());
  }
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
    return a.first.start != b.first.start ? a.first.start < b.first.start : a.second < b.second;
  });

  std::string out;
  out.reserve(svg.size());
  std::size_t offset = 0;
  for (const auto& [range, order] : ranges) {
    if (range.start < offset) continue;  // inside a range already cut out
    out.append(svg.substr(offset, range.start - offset));
    offset = std::max(offset, range.end);
  }
  out.append(svg.substr(offset));
  return out;
}

ViewBoxSize view_box_size(std::string_view svg) {
  constexpr std::string_view kOpen = "viewBox=\"";
  const size_t at = svg.find(kOpen);
  if (at == std::string_view::npos) return {};
  const size_t start = at + kOpen.size();
  const size_t end = svg.find('"', start);
  if (end == std::string_view::npos) return {};
  const std::vector<std::string_view> pieces = text::split_white_space(svg.substr(start, end - start));
  if (pieces.size() != 4) return {};
  return {read_float(pieces[2]), read_float(pieces[3])};
}

}  // namespace tessavane_core::svg
