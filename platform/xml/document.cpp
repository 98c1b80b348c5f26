/*
 * Builds a Document by running expat over the source in namespace-triplet mode and turning its
 * callbacks into one flat vector of nodes linked by parent and child ids. A stack of open elements
 * supplies each new node's parent. A pending text run gathers character data and CDATA pieces
 * until the next markup event flushes it as a single text node. Entity declarations are tracked as
 * a reference graph so that too-deep nesting stops the parse. A Reader serves one parse: construct
 * it over the source, then call run once.
 */
#include "platform/xml/document.hpp"

#include <algorithm>
#include <climits>
#include <deque>
#include <unordered_map>

#include <expat.h>
#include <fmt/format.h>

namespace platform::xml {
namespace {

// Separates namespace URI, local name and prefix in the names expat reports. XML 1.0 allows
// no U+0001 anywhere in a document, so it cannot occur inside any of the three.
constexpr char kNamespaceSeparator = '\x01';

// Largest piece handed to expat at once (its length argument is an int).
constexpr std::size_t kChunk = std::size_t{1} << 30;

// The views point into the name string expat passed to the callback, so on_start copies them into
// the node before returning.
struct SplitName {
  std::string_view uri;
  std::string_view local;
  std::string_view prefix;
};

// Expat reports "local", "uri SEP local" or "uri SEP local SEP prefix".
SplitName split_name(std::string_view name) {
  // For example "urn:t\x01id\x01t" gives uri "urn:t", local "id" and prefix "t". A name with no
  // separator is all local name, with empty uri and prefix.
  const std::size_t first = name.find(kNamespaceSeparator);
  if (first == std::string_view::npos) return {{}, name, {}};
  const std::string_view uri = name.substr(0, first);
  std::string_view rest = name.substr(first + 1);
  const std::size_t second = rest.find(kNamespaceSeparator);
  if (second == std::string_view::npos) return {uri, rest, {}};
  return {uri, rest.substr(0, second), rest.substr(second + 1)};
}

// The names of the entities that `value` refers to with `marker` ("&" or "%") ... ";".
std::vector<std::string> referenced_entities(std::string_view value, char marker) {
  // The search resumes one byte after each marker, not after the semicolon. So "&&a;" first tries
  // "&a", skips it for the '&', then reports "a". Character references ("#...") and candidates
  // holding white space or markup characters are skipped.
  std::vector<std::string> names;
  std::size_t at = 0;
  while ((at = value.find(marker, at)) != std::string_view::npos) {
    const std::size_t semicolon = value.find(';', at + 1);
    if (semicolon == std::string_view::npos) break;
    const std::string_view name = value.substr(at + 1, semicolon - at - 1);
    at += 1;
    if (name.empty() || name.front() == '#') continue;
    if (name.find_first_of(" \t\r\n&%<>\"'") != std::string_view::npos) continue;
    names.emplace_back(name);
  }
  return names;
}

}  // namespace

// Only an attribute with neither prefix nor namespace can match, so a prefixed "a:hide" is never
// found under "hide" or "a:hide".
std::optional<std::string_view> Node::attribute(std::string_view name) const {
  for (const Attribute& a : attributes) {
    if (a.prefix.empty() && a.namespace_uri.empty() && a.local_name == name) return a.value;
  }
  return std::nullopt;
}

std::string Error::text() const { return fmt::format("{} at line {}, column {}", message, line, column); }

class Reader {
 public:
  // If expat cannot create a parser, parser_ stays null and run reports "out of memory" instead of
  // parsing. Every callback finds this object again through the user-data pointer.
  explicit Reader(std::string_view source) : source_(source) {
    parser_ = XML_ParserCreateNS("UTF-8", kNamespaceSeparator);
    if (parser_ == nullptr) return;
    XML_SetUserData(parser_, this);
    XML_SetReturnNSTriplet(parser_, XML_TRUE);
    XML_SetElementHandler(parser_, &Reader::on_start, &Reader::on_end);
    XML_SetCharacterDataHandler(parser_, &Reader::on_text);
    XML_SetCdataSectionHandler(parser_, &Reader::on_cdata_start, &Reader::on_cdata_end);
    XML_SetCommentHandler(parser_, &Reader::on_comment);
    XML_SetProcessingInstructionHandler(parser_, &Reader::on_instruction);
    XML_SetEntityDeclHandler(parser_, &Reader::on_entity_decl);
    // External entities: no handler is installed, so expat never asks for one to be loaded,
    // and external parameter entities (the external DTD subset included) are never parsed.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  ~Reader() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  // Copying is removed because expat keeps this object's address as its user data and the
  // destructor frees the parser.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The source is fed in pieces of at most kChunk bytes so the int length never overflows. The
  // do-while makes even an empty source get one final XML_Parse call, which is how "no element
  // found" is reported.
  std::expected<Document, Error> run() {
    if (parser_ == nullptr) return std::unexpected(Error{"out of memory", 1, 1});
    std::size_t offset = 0;
    do {
      const std::size_t length = std::min(kChunk, source_.size() - offset);
      // Only the piece that reaches the end of the source is marked final, so expat checks
      // document completeness just once.
      const bool last = offset + length == source_.size();
      if (XML_Parse(parser_, source_.data() + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        return std::unexpected(error());
      }
      offset += length;
    } while (offset < source_.size());
    // The node vector moves into the result only after the final piece parses, so a failed parse
    // never yields a partial document.
    Document document;
    document.nodes_ = std::move(nodes_);
    return document;
  }

 private:
  // Describes one text run still being gathered. start comes from its first piece, end is the
  // largest end seen, and text is the expanded data appended so far.
  struct PendingText {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
  };

  struct Entity {
    std::vector<std::string> refs;
    std::size_t depth = 0;  // 0 while undeclared
  };

  Error error() const {
    // A refusal wins over expat's own message, because stopping the parser leaves only a generic
    // abort code. Expat's columns count from 0, so 1 is added to match its 1-based lines.
    std::string message = refusal_.empty() ? XML_ErrorString(XML_GetErrorCode(parser_)) : refusal_;
    return Error{std::move(message), static_cast<std::uint64_t>(XML_GetCurrentLineNumber(parser_)),
                 static_cast<std::uint64_t>(XML_GetCurrentColumnNumber(parser_)) + 1};
  }

  // A negative byte index is clamped to 0 and a negative count to none, so the range never wraps
  // around in size_t.
  ByteRange event_range() const {
    const auto index = XML_GetCurrentByteIndex(parser_);
    const auto count = XML_GetCurrentByteCount(parser_);
    const std::size_t start = index < 0 ? 0 : static_cast<std::size_t>(index);
    return {start, start + static_cast<std::size_t>(std::max(count, 0))};
  }

  // Node ids are indices into nodes_, handed out in document order. The parent is the innermost
  // open element, or kNoNode when nothing is open, which is only the case for the root.
  NodeId append(Node node) {
    const NodeId id = nodes_.size();
    node.parent = open_.empty() ? kNoNode : open_.back();
    if (!open_.empty()) nodes_[open_.back()].children.push_back(id);
    nodes_.push_back(std::move(node));
    return id;
  }

  // The start is fixed by the first piece. The end only ever grows, because pieces from an entity
  // expansion all report the range of the same reference.
  void extend_text(ByteRange range, std::string_view data) {
    if (!pending_) {
      pending_ = PendingText{range.start, range.end, {}};
    } else {
      pending_->end = std::max(pending_->end, range.end);
    }
    pending_->text.append(data);
  }

  // Runs before every other markup event, so a text node ends where the next tag, comment or
  // processing instruction begins.
  void flush_text() {
    if (!pending_) return;
    Node node;
    node.kind = NodeKind::Text;
    node.range = {pending_->start, pending_->end};
    node.text = std::move(pending_->text);
    pending_.reset();
    append(std::move(node));
  }

  // Only the first message is kept. Stopping without resume makes the current XML_Parse call
  // return an error, which run turns into error().
  void refuse(std::string message) {
    if (refusal_.empty()) refusal_ = std::move(message);
    XML_StopParser(parser_, XML_FALSE);
  }

  // Records a declared entity and the nesting depth its expansion can reach; refuses the
  // document once some chain of references (or a cycle) goes deeper than kMaxEntityDepth.
  void declare_entity(std::string key, std::vector<std::string> refs) {
    // A second declaration of the same name changes nothing, since its depth is already set. An
    // entry with depth 0 exists only because an earlier declaration referred to it.
    if (auto found = entities_.find(key); found != entities_.end() && found->second.depth != 0) return;
    // users_ holds the reverse edges, so a depth change can be passed on to every entity that
    // refers to the changed one.
    for (const std::string& r : refs) users_[r].push_back(key);
    entities_[key].refs = std::move(refs);
    std::deque<std::string> work{std::move(key)};
    while (!work.empty()) {
      const std::string name = std::move(work.front());
      work.pop_front();
      Entity& entity = entities_[name];
      std::size_t depth = 1;
      // Depth is 1 plus the deepest declared entity referred to. Undeclared or external names
      // count as nothing. In a chain where e0 is "x" and each e{i} refers to e{i-1}, e63 reaches
      // 64, the limit, and e64 reaches 65 and is refused.
      for (const std::string& r : entity.refs) {
        if (auto found = entities_.find(r); found != entities_.end()) depth = std::max(depth, found->second.depth + 1);
      }
      // Stopping when the depth does not change ends the propagation for acyclic graphs. A cycle
      // keeps raising depths until the limit is passed, which is why cycles are refused rather
      // than looping.
      if (depth == entity.depth) continue;
      entity.depth = depth;
      if (depth > kMaxEntityDepth) {
        refuse(fmt::format("entity references nested more than {} deep", kMaxEntityDepth));
        return;
      }
      if (auto found = users_.find(name); found != users_.end()) {
        for (const std::string& user : found->second) {
          if (entities_.contains(user) && entities_[user].depth != 0) work.push_back(user);
        }
      }
    }
  }

  static Reader& self(void* data) { return *static_cast<Reader*>(data); }

  // Text before the tag is flushed first, so it becomes an earlier sibling. The attribute array
  // holds name/value pairs ending in null. The new element is pushed onto open_ after it is
  // appended, so it becomes the parent of the nodes that follow.
  static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    Reader& r = self(data);
    r.flush_text();
    Node node;
    node.kind = NodeKind::Element;
    node.range = r.event_range();
    const SplitName split = split_name(name);
    node.local_name = split.local;
    node.prefix = split.prefix;
    node.namespace_uri = split.uri;
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      const SplitName an = split_name(a[0]);
      node.attributes.push_back(Attribute{std::string(an.local), std::string(an.prefix), std::string(an.uri), a[1]});
    }
    r.open_.push_back(r.append(std::move(node)));
  }

  // The end tag's bytes extend the range the start tag began. The text flush comes first, so
  // trailing text is attached to this element before it closes.
  static void XMLCALL on_end(void* data, const XML_Char*) {
    Reader& r = self(data);
    r.flush_text();
    if (r.open_.empty()) return;
    Node& node = r.nodes_[r.open_.back()];
    r.open_.pop_back();
    // For an empty-element tag expat reports no bytes here and the position just after it.
    node.range.end = std::max(node.range.end, r.event_range().end);
  }

  // Expat may split one run of character data over several calls, for example at line ends and
  // references. They all add to the same pending run.
  static void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    Reader& r = self(data);
    r.extend_text(r.event_range(), std::string_view(text, static_cast<std::size_t>(length)));
  }

  // An empty piece at each CDATA marker stretches the range over "<![CDATA[" and "]]>". It also
  // opens a pending run, so even an empty section becomes a text node.
  static void XMLCALL on_cdata_start(void* data) {
    Reader& r = self(data);
    r.extend_text(r.event_range(), {});
  }

  static void XMLCALL on_cdata_end(void* data) {
    Reader& r = self(data);
    r.extend_text(r.event_range(), {});
  }

  // Comments and processing instructions end a text run but become no node themselves, so
  // "a<!--x-->b" gives two text nodes.
  static void XMLCALL on_comment(void* data, const XML_Char*) { self(data).flush_text(); }

  static void XMLCALL on_instruction(void* data, const XML_Char*, const XML_Char*) { self(data).flush_text(); }

  static void XMLCALL on_entity_decl(void* data, const XML_Char* name, int is_parameter_entity, const XML_Char* value,
                                     int value_length, const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*) {
    if (value == nullptr) return;  // external: never loaded
    Reader& r = self(data);
    // Keys carry their marker, so a general and a parameter entity with the same name stay apart.
    // For example, <!ENTITY e1 "&e0;"> is stored as "&e1" with refs {"&e0"}.
    const std::string_view text(value, static_cast<std::size_t>(std::max(value_length, 0)));
    const char marker = is_parameter_entity ? '%' : '&';
    std::vector<std::string> refs;
    for (std::string& ref : referenced_entities(text, marker)) refs.push_back(marker + std::move(ref));
    r.declare_entity(marker + std::string(name), std::move(refs));
  }

  // A view only: the caller's source must outlive the Reader, as it does within Document::parse.
  std::string_view source_;
  XML_Parser parser_ = nullptr;
  std::vector<Node> nodes_;
  // Ids of the elements whose end tag has not yet been seen, innermost last.
  std::vector<NodeId> open_;
  std::optional<PendingText> pending_;
  std::unordered_map<std::string, Entity> entities_;
  std::unordered_map<std::string, std::vector<std::string>> users_;
  std::string refusal_;
};

std::expected<Document, Error> Document::parse(std::string_view source) {
  Reader reader(source);
  return reader.run();
}

}  // namespace platform::xml
