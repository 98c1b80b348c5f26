/*
 * Reads an SVG document's element tree with expat in one pass. For each element it records the
 * name, namespace, id, own transform, filter flag, parent index, subtree end and source byte
 * range, and for the root it also records the view box and aspect settings. on_start appends each
 * element in document order and pushes its index on the Reader's open stack; on_end sets its
 * subtree end and byte range, then pops it. without_unrendered_ids uses the resulting Structure to
 * cut unrendered subtrees that hold ids out of the text, and view_box_transform uses it to map the
 * view box onto a canvas. The Scanner drives the transform, view box and aspect parsers.
 */
#include "platform/svg/structure.hpp"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace platform::svg::detail {
namespace {

// Expat joins the namespace URI and the local name of each element with this byte; on_start splits
// a name at its first occurrence.
constexpr char kNsSeparator = '\x01';

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A cursor over a string_view. Each reader moves pos_ only past what it accepts, so a failed
// number() leaves the position where it was.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // Returns '\0' at the end, which matches none of the characters the callers test for, so they
  // need no separate end check.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void skip_spaces() {
    while (!at_end() && is_space(text_[pos_])) ++pos_;
  }
  // Spaces, then at most one comma, then spaces.
  void skip_separator() {
    skip_spaces();
    if (peek() == ',') {
      ++pos_;
      skip_spaces();
    }
  }
  bool consume(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Reads ASCII letters only; when the next character is not a letter it returns an empty view and
  // does not move.
  std::string_view word() {
    const std::size_t start = pos_;
    while (!at_end() && ((text_[pos_] >= 'a' && text_[pos_] <= 'z') || (text_[pos_] >= 'A' && text_[pos_] <= 'Z'))) {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  // An SVG number: sign, digits with an optional fraction, an optional exponent.
  std::optional<float> number() {
    const std::size_t start = pos_;
    // p scans ahead, and pos_ moves only once the whole token has converted.
    std::size_t p = pos_;
    if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
    const std::size_t digits_start = p;
    while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') ++p;
    // There must be at least one digit before or after the point: "." and "-" alone fail, while
    // "5." and ".5" pass.
    bool any = p > digits_start;
    // Only one point is taken, so ".5.5" reads as two numbers, .5 and .5.
    if (p < text_.size() && text_[p] == '.') {
      const std::size_t frac = ++p;
      while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') ++p;
      any = any || p > frac;
    }
    if (!any) return std::nullopt;
    // An exponent is taken only when digits follow it, so for "2em" the number is 2 and the 'e' is
    // left for the caller.
    if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
      std::size_t q = p + 1;
      if (q < text_.size() && (text_[q] == '+' || text_[q] == '-')) ++q;
      const std::size_t exp_digits = q;
      while (q < text_.size() && text_[q] >= '0' && text_[q] <= '9') ++q;
      if (q > exp_digits) p = q;
    }
    std::string_view token = text_.substr(start, p - start);
    // std::from_chars does not accept a leading '+', so it is dropped here; a sign after the 'e'
    // is accepted.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    double value = 0.0;
    // The token is parsed as a double so that values beyond float range are caught instead of
    // becoming infinity. "1e999" makes from_chars report an error, and "4e38" parses but is above
    // float's max; both give none.
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) return std::nullopt;
    pos_ = p;
    return static_cast<float>(value);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

float radians(float degrees) { return degrees * std::numbers::pi_v<float> / 180.0f; }

// State shared by the expat callbacks through the user-data pointer. open is the stack of elements
// whose end tag has not come yet, with the innermost at the back.
struct Reader {
  XML_Parser parser = nullptr;
  Structure structure;
  std::vector<int> open;  // indices of the open elements
};

// Gives the byte range of the current event. Expat's index counts from the start of all input, so
// the range stays correct across the chunks read_structure feeds. A negative index or count is
// clamped to 0.
std::pair<std::size_t, std::size_t> event_range(XML_Parser parser) {
  const XML_Index index = XML_GetCurrentByteIndex(parser);
  const int count = XML_GetCurrentByteCount(parser);
  const std::size_t start = index < 0 ? 0 : static_cast<std::size_t>(index);
  return {start, start + static_cast<std::size_t>(std::max(count, 0))};
}

// An element with no namespace is metadata only when it is named tessavane; in the SVG namespace,
// metadata, title and desc also count; any other namespace always counts.
bool is_metadata(const ElementInfo& info, bool foreign) {
  if (info.local_name == "tessavane") return true;
  if (foreign) return true;
  return info.in_svg_namespace &&
         (info.local_name == "metadata" || info.local_name == "title" || info.local_name == "desc");
}

// Expat passes attributes as a null-terminated array of name and value pairs, and the first match
// wins. With namespace processing on, prefixed names arrive as URI, separator, local name, so only
// unprefixed names match here.
std::string_view attribute(const XML_Char** attrs, std::string_view name) {
  for (int i = 0; attrs[i] != nullptr; i += 2) {
    if (name == attrs[i]) return attrs[i + 1];
  }
  return {};
}

// Needed because attribute() gives the same empty view for a missing attribute and for an empty
// value.
bool has_attribute(const XML_Char** attrs, std::string_view name) {
  for (int i = 0; attrs[i] != nullptr; i += 2) {
    if (name == attrs[i]) return true;
  }
  return false;
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* reader = static_cast<Reader*>(data);
  ElementInfo info;
  const std::string_view full(name);
  const std::size_t sep = full.find(kNsSeparator);
  bool foreign = false;  // in a namespace other than SVG's
  // Without a separator the element is in no namespace: it is neither SVG nor foreign.
  if (sep == std::string_view::npos) {
    info.local_name = std::string(full);
  } else {
    info.in_svg_namespace = full.substr(0, sep) == kSvgNamespace;
    foreign = !info.in_svg_namespace;
    info.local_name = std::string(full.substr(sep + 1));
  }
  // range_end starts as the end of the start tag; on_end extends it to the end tag.
  const auto [start, end] = event_range(reader->parser);
  info.range_start = start;
  info.range_end = end;
  if (has_attribute(attrs, "id")) {
    info.has_id = true;
    info.id = std::string(attribute(attrs, "id"));
  }
  if (has_attribute(attrs, "transform")) {
    // A transform that does not parse leaves the identity; it is not an error.
    info.own = parse_transform_list(attribute(attrs, "transform")).value_or(Transform{});
  }
  // The parent is the innermost open element. The root gets -1 and stays rendered whatever its
  // name.
  info.parent = reader->open.empty() ? -1 : reader->open.back();
  if (info.parent >= 0) {
    // rendered is inherited: below a metadata or foreign element, every descendant stays
    // unrendered, even an SVG group.
    info.rendered = reader->structure.elements[static_cast<std::size_t>(info.parent)].rendered &&
                    !is_metadata(info, foreign);
  }
  if (has_attribute(attrs, "filter")) {
    // A filter attribute counts only when it holds "url"; the style check looks for the word
    // filter anywhere in the style text.
    info.filtered = attribute(attrs, "filter").find("url") != std::string_view::npos;
  }
  if (has_attribute(attrs, "style")) {
    info.filtered = info.filtered || attribute(attrs, "style").find("filter") != std::string_view::npos;
  }
  // Only the root's start tag sets the content start and reads viewBox and preserveAspectRatio; a
  // viewBox that does not parse is stored as none.
  if (reader->open.empty()) {
    reader->structure.root_content_start = end;
    if (has_attribute(attrs, "viewBox")) reader->structure.view_box = parse_view_box(attribute(attrs, "viewBox"));
    if (has_attribute(attrs, "preserveAspectRatio")) {
      reader->structure.aspect = parse_aspect_ratio(attribute(attrs, "preserveAspectRatio"));
    }
  }
  // The index is pushed before the element is appended, so it equals the element's position in
  // elements.
  reader->open.push_back(static_cast<int>(reader->structure.elements.size()));
  reader->structure.elements.push_back(std::move(info));
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto* reader = static_cast<Reader*>(data);
  if (reader->open.empty()) return;
  ElementInfo& element = reader->structure.elements[static_cast<std::size_t>(reader->open.back())];
  // Every descendant was appended after this element, so the current size is one past the last of
  // them.
  element.subtree_end = reader->structure.elements.size();
  // For an empty-element tag expat reports no bytes here and the position just after it.
  const auto [tag_start, tag_end] = event_range(reader->parser);
  element.range_end = std::max(element.range_end, tag_end);
  reader->open.pop_back();
  // When the root closes, a real end tag marks where the content ends; for a self-closing root the
  // start is reset, so both bounds are 0.
  if (reader->open.empty()) {
    if (tag_end > tag_start) {
      reader->structure.root_content_end = tag_start;
    } else {
      reader->structure.root_content_start = 0;  // <svg .../>
    }
  }
}

// Frees the parser on every return path of read_structure, parse errors included.
struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

std::expected<Structure, std::string> read_structure(std::string_view text) {
  // Namespace processing is on, so on_start receives names as URI, kNsSeparator, local name.
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(XML_ParserCreateNS("UTF-8", kNsSeparator));
  if (!parser) return std::unexpected(std::string("out of memory"));
  Reader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  // Internal entities only: parameter and external entities are never fetched.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  // Input is fed in chunks of 1 GiB because XML_Parse takes an int length. The do-while sends an
  // empty text to expat once, marked final.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  std::size_t offset = 0;
  do {
    const std::size_t n = std::min(kChunk, text.size() - offset);
    const bool last = offset + n == text.size();
    if (XML_Parse(parser.get(), text.data() + offset, static_cast<int>(n), last) == XML_STATUS_ERROR) {
      // Expat's column is 0-based, so one is added to give a 1-based column.
      return std::unexpected(std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
                             std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                             std::to_string(XML_GetCurrentColumnNumber(parser.get()) + 1));
    }
    offset += n;
  } while (offset < text.size());
  // An empty element list is returned as an error rather than as a Structure.
  if (reader.structure.elements.empty()) return std::unexpected(std::string("no root element"));
  return std::move(reader.structure);
}

std::optional<std::string> without_unrendered_ids(std::string_view text, const Structure& structure) {
  const std::vector<ElementInfo>& elements = structure.elements;
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  // Walks the elements top-down. A rendered element steps into its children, and an unrendered one
  // is taken as a whole and skipped past. For svg(0) > metadata(1) > g id="e"(2), rect(3):
  // metadata's subtree_end is 3, its subtree holds an id, so its range is cut and i jumps to 3.
  for (std::size_t i = 0; i < elements.size();) {
    const ElementInfo& e = elements[i];
    // max makes each step at least one, so the loop always advances.
    const std::size_t end = std::max(e.subtree_end, i + 1);
    if (e.rendered) {
      ++i;
      continue;
    }
    bool any_id = false;
    for (std::size_t j = i; j < end && j < elements.size(); ++j) any_id = any_id || elements[j].has_id;
    // An unrendered subtree without any id stays in the text.
    if (any_id) cuts.emplace_back(e.range_start, e.range_end);
    i = end;
  }
  if (cuts.empty()) return std::nullopt;
  std::size_t offset = 0;
  // Cuts are in document order and never nest, so each must start at or after the end of the one
  // before. Any range that does not begin with '<' and end with '>' inside the text drops the
  // whole edit.
  for (const auto& [start, end] : cuts) {
    // Ranges from entity expansions do not point at the element's own bytes.
    if (start < offset || end <= start || end > text.size() || text[start] != '<' || text[end - 1] != '>') {
      return std::nullopt;
    }
    offset = end;
  }
  // The second pass copies the text between the cuts only after the first pass has checked every
  // range.
  std::string out;
  out.reserve(text.size());
  offset = 0;
  for (const auto& [start, end] : cuts) {
    out.append(text.substr(offset, start - offset));
    offset = end;
  }
  out.append(text.substr(offset));
  return out;
}

// Each function is pre-concatenated onto the result, so the leftmost one applies to points last.
// "translate(1,2)scale(3)" gives the row 3,0,0,3,1,2, and an empty or all-space text gives the
// identity.
std::optional<Transform> parse_transform_list(std::string_view text) {
  Scanner s(text);
  Transform result;
  s.skip_spaces();
  while (!s.at_end()) {
    const std::string_view name = s.word();
    s.skip_spaces();
    // Spaces are allowed between the name and '('; a missing name or parenthesis fails the whole
    // list.
    if (name.empty() || !s.consume('(')) return std::nullopt;
    float args[6];
    int count = 0;
    s.skip_spaces();
    while (!s.consume(')')) {
      // A seventh argument fails at once, so args is never overrun.
      if (count == 6) return std::nullopt;
      const std::optional<float> v = s.number();
      // A list that never closes also fails here: at the end peek gives '\0', and number() finds
      // no digits.
      if (!v) return std::nullopt;
      args[count++] = *v;
      s.skip_separator();
    }
    Transform t;
    // Each name is accepted only with its own argument counts; any other count, such as scale with
    // three, gives none.
    if (name == "matrix" && count == 6) {
      t = Transform::from_row(args[0], args[1], args[2], args[3], args[4], args[5]);
    } else if (name == "translate" && (count == 1 || count == 2)) {
      t = Transform::from_translate(args[0], count == 2 ? args[1] : 0.0f);
    } else if (name == "scale" && (count == 1 || count == 2)) {
      t = Transform::from_scale(args[0], count == 2 ? args[1] : args[0]);
    } else if (name == "rotate" && (count == 1 || count == 3)) {
      const float a = radians(args[0]);
      const float c = std::cos(a), sn = std::sin(a);
      t = Transform::from_row(c, sn, -sn, c, 0.0f, 0.0f);
      if (count == 3) {
        // rotate(a cx cy) is translate(cx,cy) rotate(a) translate(-cx,-cy): rotate(90 10 10) maps
        // (20,10) to (10,20).
        t = Transform::from_translate(args[1], args[2]).pre_concat(t).pre_concat(
            Transform::from_translate(-args[1], -args[2]));
      }
    } else if (name == "skewX" && count == 1) {
      // skewX puts tan(angle) in the kx slot, so x gains y times the tangent.
      t = Transform::from_row(1.0f, 0.0f, std::tan(radians(args[0])), 1.0f, 0.0f, 0.0f);
    } else if (name == "skewY" && count == 1) {
      // skewY puts tan(angle) in the ky slot, so y gains x times the tangent.
      t = Transform::from_row(1.0f, std::tan(radians(args[0])), 0.0f, 1.0f, 0.0f, 0.0f);
    } else {
      return std::nullopt;
    }
    result = result.pre_concat(t);
    // Functions may be separated by spaces or one comma, or written with nothing between them.
    s.skip_separator();
  }
  return result;
}

// Reads four numbers, separated by spaces or single commas. Trailing text, or a width or height
// that is not positive, gives none; "0 0 -10 5" is refused.
std::optional<ViewBox> parse_view_box(std::string_view text) {
  Scanner s(text);
  float v[4];
  s.skip_spaces();
  for (float& x : v) {
    const std::optional<float> n = s.number();
    if (!n) return std::nullopt;
    x = *n;
    s.skip_separator();
  }
  if (!s.at_end() || !(v[2] > 0.0f) || !(v[3] > 0.0f)) return std::nullopt;
  return ViewBox{v[0], v[1], v[2], v[3]};
}

// This parser never fails: an unknown alignment keeps the centred default, and a leading "defer"
// is skipped.
AspectRatio parse_aspect_ratio(std::string_view text) {
  Scanner s(text);
  AspectRatio r;
  s.skip_spaces();
  std::string_view align = s.word();
  if (align == "defer") {
    s.skip_spaces();
    align = s.word();
  }
  if (align == "none") {
    r.none = true;
  } else if (align.size() == 8 && align[0] == 'x' && align[4] == 'Y') {
    auto place = [](std::string_view p) { return p == "Min" ? 0.0f : p == "Max" ? 1.0f : 0.5f; };
    r.align_x = place(align.substr(1, 3));
    r.align_y = place(align.substr(5, 3));
  }
  s.skip_spaces();
  // Any word other than "slice" after the alignment, or none at all, means meet.
  r.slice = s.word() == "slice";
  return r;
}

Transform view_box_transform(const Structure& structure, float width, float height) {
  if (!structure.view_box) return Transform{};
  const ViewBox& vb = *structure.view_box;
  // For a 200x100 canvas and view box 10 0 100 100: sx is 2 and sy is 1. Meet takes s = 1, so tx =
  // -10 + 0.5*(200-100) = 40 and ty = 0.
  float sx = width / vb.width;
  float sy = height / vb.height;
  if (structure.aspect.none) {
    // none scales each axis on its own and ignores the alignment.
    return Transform::from_row(sx, 0.0f, 0.0f, sy, -vb.x * sx, -vb.y * sy);
  }
  // slice takes the larger scale so the view box covers the canvas; meet takes the smaller so the
  // view box fits inside it.
  const float s = structure.aspect.slice ? std::max(sx, sy) : std::min(sx, sy);
  const float tx = -vb.x * s + structure.aspect.align_x * (width - vb.width * s);
  const float ty = -vb.y * s + structure.aspect.align_y * (height - vb.height * s);
  return Transform::from_row(s, 0.0f, 0.0f, s, tx, ty);
}

}  // namespace platform::svg::detail
