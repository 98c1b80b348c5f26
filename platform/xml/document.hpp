#pragma once
// An XML document read into elements and text nodes, each with the byte range it occupies in
// the source, so that callers can edit the source text by ranges without writing XML back out.
//
// Reading rules:
// - The source is UTF-8 whatever its declaration says. Namespaces are processed: every element
//   and attribute has a local name, the prefix it was written with and its namespace URI. An
//   undeclared prefix is an error.
// - A document type declaration is accepted. Internal entities are expanded; nothing external
//   is ever loaded (a reference to an external entity contributes nothing). Expansion is bounded:
//   expat's amplification limit stays on, and entity references nested more than
//   kMaxEntityDepth deep are refused.
// - Attribute values arrive normalised as XML prescribes (references resolved, white space
//   folded). Default values declared in the document type declaration are included.
// - There is no limit on the number of nodes.
//
// Byte ranges ([start, end) offsets into the source):
// - An element runs from the "<" of its start tag to the end of its end tag, or of its
//   empty-element tag.
// - A text node is one run of character data between two pieces of other markup (tags,
//   comments, processing instructions). Character and entity references and CDATA sections
//   inside the run belong to it: the range covers them as written, "<![CDATA[" and "]]>"
//   included; the node's text is their expanded content. A CDATA section on its own (even an
//   empty one) is a text node.
// - Content that comes from expanding an internal entity has no source of its own: its
//   elements and text carry the range of the reference ("&name;") that produced it, and a text
//   run that flows into or out of such content stretches over the reference.
// - Comments, processing instructions and the document type declaration are not nodes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::xml {

inline constexpr std::size_t kMaxEntityDepth = 64;

using NodeId = std::size_t;
inline constexpr NodeId kNoNode = static_cast<NodeId>(-1);

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;  // one past the last byte
  bool operator==(const ByteRange&) const = default;
};

struct Attribute {
  std::string local_name;
  std::string prefix;         // empty when written without one
  std::string namespace_uri;  // empty when in no namespace
  std::string value;
};

enum class NodeKind { Element, Text };

struct Node {
  NodeKind kind = NodeKind::Element;
  ByteRange range;
  NodeId parent = kNoNode;  // kNoNode for the root element
  std::vector<NodeId> children;  // element and text children, in order

  // Elements only.
  std::string local_name;
  std::string prefix;
  std::string namespace_uri;
  std::vector<Attribute> attributes;

  // Text nodes only: the character data with references resolved and line ends normalised.
  std::string text;

  bool is_element() const { return kind == NodeKind::Element; }
  bool is_text() const { return kind == NodeKind::Text; }

  // The value of the attribute written as `name` without a prefix, if there is one.
  std::optional<std::string_view> attribute(std::string_view name) const;
};

// Why a document could not be read, as expat words it (or our own words for a refused entity
// nesting), with the 1-based line and column where reading stopped.
struct Error {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // "{message} at line {line}, column {column}"
  std::string text() const;
  bool operator==(const Error&) const = default;
};

class Document {
 public:
  static std::expected<Document, Error> parse(std::string_view source);

  // Every node in document order: each element before its descendants, siblings in the order
  // written. The root element is node 0.
  std::span<const Node> nodes() const { return nodes_; }
  const Node& node(NodeId id) const { return nodes_[id]; }
  const Node& root_element() const { return nodes_.front(); }

  // The source bytes of a node.
  std::string_view source_of(NodeId id, std::string_view source) const {
    const ByteRange& r = nodes_[id].range;
    return source.substr(r.start, r.end - r.start);
  }

 private:
  friend class Reader;
  std::vector<Node> nodes_;
};

}  // namespace platform::xml
