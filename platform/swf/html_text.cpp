/*
 * Turns the HTML subset of text fields into spans of text that each share one CharFormat, and
 * writes spans back out as HTML. parse_html hands the input to a single-use HtmlReader, which
 * walks it once. Text collects in a pending buffer, and each known tag first flushes that buffer
 * as a span in the current format, then pushes or pops a format on a stack whose bottom entry
 * holds the base format. Paragraph ends are stored as '\r' inside span text, and to_html splits on
 * them to write one <P> per paragraph. The remaining functions convert between CharFormat and
 * script TextFormats, clamping sizes and margins the same way the parser does.
 */
#include "platform/swf/html_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/swf/avm1/convert.hpp"
#include "platform/swf/script/convert.hpp"

namespace platform::swf::detail {
namespace {

// Formats nest no deeper than this; tags opened past it keep the format they met.
constexpr size_t kMaxNesting = 64;
// The longest entity looked for after '&' ("&#x10FFFF;" and the named ones fit).
constexpr size_t kMaxEntity = 10;

// Tag and attribute names, entity names and align values all compare without regard to case.
constexpr auto same_name = avm1::equal_ignoring_case;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decodes the entity at html[i] == '&' into `out`; the number of bytes it took, 0 when there is
// none (the '&' is then a character of its own).
size_t decode_entity(std::string_view html, size_t i, std::string& out) {
  // The search for ';' covers only the first kMaxEntity characters after the '&', so an '&' far
  // from any ';' costs a bounded amount and the read stays linear. For "&amp;" at i = 0, end is 4,
  // name is "amp" and 5 bytes are taken.
  size_t end = html.substr(0, std::min(html.size(), i + kMaxEntity + 1)).find(';', i + 1);
  if (end == std::string_view::npos) return 0;
  std::string_view name = html.substr(i + 1, end - i - 1);
  static constexpr std::pair<std::string_view, std::string_view> named[] = {
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xc2\xa0"}};
  for (const auto& [entity, text] : named) {
    if (same_name(name, entity)) {
      out += text;
      return end - i + 1;
    }
  }
  // The numeric forms are '#' followed by decimal digits, or "#x"/"#X" followed by hex digits.
  // Every character after that must parse, so "&#12a;" stays as text.
  if (name.size() < 2 || name[0] != '#') return 0;
  bool hex = name[1] == 'x' || name[1] == 'X';
  std::string_view digits = name.substr(hex ? 2 : 1);
  uint32_t cp = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
  if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty()) return 0;
  // A zero, out-of-range or surrogate code point still consumes the whole entity but adds nothing
  // to the output.
  if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return end - i + 1;  // dropped
  script::append_utf8(out, cp);
  return end - i + 1;
}

struct Attribute {
  std::string_view name, value;
};

// The tag between '<' and '>': its name, whether it closes, and its attributes.
struct Tag {
  std::string_view name{};
  bool closing = false;
  std::vector<Attribute> attributes{};
  // Returns the first attribute whose name matches, or an empty view when none does; has() tells
  // an absent attribute apart from an empty one.
  std::string_view get(std::string_view attribute) const {
    for (const Attribute& a : attributes) {
      if (same_name(a.name, attribute)) return a.value;
    }
    return {};
  }
  bool has(std::string_view attribute) const {
    return std::any_of(attributes.begin(), attributes.end(), [&](const Attribute& a) { return same_name(a.name, attribute); });
  }
};

// Splits the tag body without copying it: every name and value is a view into `body`. A leading
// '/' marks a closing tag. Attribute values may be quoted with either quote mark, unquoted up to
// the next space, or left out. For `font size = "+2"` the name is "font" and size's value is "+2".
Tag read_tag(std::string_view body) {
  Tag tag;
  size_t i = 0;
  while (i < body.size() && is_space(body[i])) ++i;
  if (i < body.size() && body[i] == '/') tag.closing = true, ++i;
  size_t start = i;
  while (i < body.size() && !is_space(body[i]) && body[i] != '/') ++i;
  tag.name = body.substr(start, i - start);
  while (i < body.size()) {
    while (i < body.size() && (is_space(body[i]) || body[i] == '/')) ++i;
    start = i;
    while (i < body.size() && !is_space(body[i]) && body[i] != '=' && body[i] != '/') ++i;
    Attribute a{body.substr(start, i - start), {}};
    while (i < body.size() && is_space(body[i])) ++i;
    if (i < body.size() && body[i] == '=') {
      ++i;
      while (i < body.size() && is_space(body[i])) ++i;
      if (i < body.size() && (body[i] == '"' || body[i] == '\'')) {
        char quote = body[i++];
        size_t end = body.find(quote, i);
        if (end == std::string_view::npos) end = body.size();
        a.value = body.substr(i, end - i);
        // An unclosed quote runs to the end of the body; min keeps i within it.
        i = std::min(end + 1, body.size());
      } else {
        start = i;
        while (i < body.size() && !is_space(body[i])) ++i;
        a.value = body.substr(start, i - start);
      }
    }
    // An attribute with no name, as in "= x", is dropped.
    if (!a.name.empty()) tag.attributes.push_back(a);
    else if (i < body.size()) ++i;  // a stray character
  }
  return tag;
}

// std::from_chars takes no leading '+' for doubles, so it is stripped first; a leading '-' passes
// through. Trailing text is allowed, so "14px" gives 14. Infinities and NaN are refused.
std::optional<double> number(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr == text.data() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Accepts "#RRGGBB", "0xRRGGBB" or bare hex and keeps the low 24 bits, so "#FF8000" gives
// 0xFF8000. Trailing non-hex characters are ignored. More hex digits than fit in 32 bits make
// from_chars fail, and no colour is returned.
std::optional<uint32_t> color(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  else if (text.size() > 2 && text[0] == '0' && avm1::ascii_lower(text[1]) == 'x') text.remove_prefix(2);
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || ptr == text.data()) return std::nullopt;
  return value & 0xffffff;
}

std::optional<TextAlign> align(std::string_view text) {
  if (same_name(text, "left")) return TextAlign::Left;
  if (same_name(text, "right")) return TextAlign::Right;
  if (same_name(text, "center")) return TextAlign::Center;
  if (same_name(text, "justify")) return TextAlign::Justify;
  return std::nullopt;
}

// Single-use: read() moves spans_ out, so each reader parses one input.
class HtmlReader {
 public:
  // stack_ starts with the base format under an empty name. pop never removes that first entry, so
  // current() always has a format.
  HtmlReader(const CharFormat& base, bool multiline) : multiline_(multiline) { stack_.push_back({"", base}); }

  std::vector<TextSpan> read(std::string_view html) {
    // Once no '>' follows, no tag can follow either: the rest is text.
    size_t last_close = html.rfind('>');
    size_t i = 0;
    while (i < html.size()) {
      char c = html[i];
      // The find for '>' below must succeed, because last_close lies beyond i.
      if (c == '<' && last_close != std::string_view::npos && last_close > i) {
        size_t end = html.find('>', i);
        tag(read_tag(html.substr(i + 1, end - i - 1)));
        i = end + 1;
      } else if (c == '&') {
        std::string decoded;
        size_t taken = decode_entity(html, i, decoded);
        // An unrecognised entity keeps its '&' as a literal character, and the characters after it
        // are read as plain text.
        if (taken == 0) decoded += '&', taken = 1;
        if (decoded == "\n" || decoded == "\r") line_break();  // as a line break in the source
        else pending_ += decoded;
        i += taken;
      } else if (c == '\r' || c == '\n') {
        // "\r\n" gives one paragraph mark, not two.
        if (c == '\r' && i + 1 < html.size() && html[i + 1] == '\n') ++i;
        ++i;
        line_break();
      } else {
        // A run of plain characters at once.
        size_t end = i + 1;
        while (end < html.size() && html[end] != '<' && html[end] != '&' && html[end] != '\r' && html[end] != '\n') ++end;
        pending_.append(html.substr(i, end - i));
        i = end;
      }
    }
    flush();
    // A closing </p> that leaves the very last mark has that mark dropped, so "<p>a</p>" yields
    // "a" and to_html writes it back as one paragraph instead of adding an empty one. Any text or
    // break after the </p> clears closed_paragraph_ and keeps the mark.
    if (closed_paragraph_ && !spans_.empty() && spans_.back().text.ends_with('\r')) {
      spans_.back().text.pop_back();
      if (spans_.back().text.empty()) spans_.pop_back();
    }
    return std::move(spans_);
  }

 private:
  // name is a view of the tag's text in the input, and is used only while read() runs.
  struct Open {
    std::string_view name;
    CharFormat format;
  };

  const CharFormat& current() const { return stack_.back().format; }

  // Empties pending_ into spans_ in the current format. Once any text is flushed, the last mark no
  // longer comes from a closing paragraph.
  void flush() {
    if (!pending_.empty()) append_span(spans_, pending_, current());
    if (!pending_.empty()) closed_paragraph_ = false;
    pending_.clear();
  }

  // Returns true at the very start, so a leading <p> adds no empty paragraph.
  bool at_line_start() const {
    if (!pending_.empty()) return pending_.back() == '\r';
    return spans_.empty() || spans_.back().text.ends_with('\r');
  }

  // A paragraph mark takes the format of the character before it.
  void line_break() {
    // Single-line fields drop breaks entirely, so no '\r' ever reaches their spans.
    if (!multiline_) return;
    flush();
    if (!spans_.empty() && !spans_.back().text.ends_with('\r')) {
      spans_.back().text += '\r';
    } else {
      // With no span yet, or right after another mark, the empty paragraph's mark takes the
      // current format.
      append_span(spans_, "\r", current());
    }
    closed_paragraph_ = false;
  }

  // Past kMaxNesting the tag is counted in ignored_ instead of pushed. The next closing known tag,
  // whatever its name, uses up that count first.
  void push(std::string_view name, const CharFormat& format) {
    if (stack_.size() >= kMaxNesting) {
      ++ignored_;
      return;
    }
    stack_.push_back({name, format});
  }

  void pop(std::string_view name) {
    if (ignored_ > 0) {
      --ignored_;
      return;
    }
    // Searches from the top for the nearest open tag of the same name, then closes it and
    // everything opened after it. In "<b><i>x</b>y" the y is neither bold nor italic. A closing
    // tag with no match changes nothing.
    for (size_t k = stack_.size(); k-- > 1;) {
      if (same_name(stack_[k].name, name)) {
        stack_.resize(k);
        return;
      }
    }
  }

  void tag(const Tag& t) {
    std::string_view n = t.name;
    bool paragraph = same_name(n, "p") || same_name(n, "li");
    bool known = paragraph || same_name(n, "font") || same_name(n, "b") || same_name(n, "i") || same_name(n, "u") ||
                 same_name(n, "a") || same_name(n, "textformat");
    // br and sbr break the line whether written as opening or closing tags, and they are never
    // pushed.
    if (same_name(n, "br") || same_name(n, "sbr")) {
      line_break();
      return;
    }
    // Unknown tags do not even flush, so the text on both sides of them joins into one run.
    if (!known) return;
    // Text read so far keeps the format it was read in.
    flush();
    if (t.closing) {
      // A closing paragraph always ends with a mark; the flag lets read() drop that mark if
      // nothing follows it.
      if (paragraph) {
        line_break();
        closed_paragraph_ = true;
      }
      pop(n);
      return;
    }
    // An opening paragraph starts a new line only if text precedes it on the current line, so
    // "</p><p>" gives one mark, not two.
    if (paragraph && !at_line_start()) line_break();
    // Each tag starts from the enclosing format and changes only its own fields.
    CharFormat f = current();
    if (paragraph) {
      if (auto a = align(t.get("align"))) f.align = *a;
    } else if (same_name(n, "font")) {
      if (t.has("face") && !t.get("face").empty()) f.font = std::string(t.get("face"));
      std::string_view size = t.get("size");
      if (auto s = number(size)) {
        // A signed size is relative: with size 12, "+2" gives 14 and "-2" gives 10, while "2"
        // gives 2. The result is clamped to 0..1000.
        bool relative = !size.empty() && (size.front() == '+' || size.front() == '-');
        f.size = std::clamp(relative ? f.size + *s : *s, 0.0, 1000.0);
      }
      if (auto c = color(t.get("color"))) f.color = *c;
    } else if (same_name(n, "b")) {
      f.bold = true;
    } else if (same_name(n, "i")) {
      f.italic = true;
    } else if (same_name(n, "u")) {
      f.underline = true;
    } else if (same_name(n, "a")) {
      // An <a> without href or target sets them to empty instead of keeping the outer link.
      f.url = std::string(t.get("href"));
      f.target = std::string(t.get("target"));
    } else {  // textformat
      auto set = [&](std::string_view name, double& field) {
        if (auto v = number(t.get(name))) field = std::clamp(*v, -1000.0, 1000.0);
      };
      set("leftmargin", f.left_margin);
      set("rightmargin", f.right_margin);
      set("indent", f.indent);
      set("leading", f.leading);
      set("blockindent", f.block_indent);
    }
    // Paragraph tags are pushed too, so their align holds until their closing tag.
    push(n, f);
  }

  bool multiline_;
  std::vector<Open> stack_;
  size_t ignored_ = 0;
  std::string pending_{};
  std::vector<TextSpan> spans_{};
  bool closed_paragraph_ = false;
};

// Escapes the characters that would end text or a double-quoted attribute value in the written
// HTML.
void escape(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

}  // namespace

void append_span(std::vector<TextSpan>& spans, std::string_view text, const CharFormat& format) {
  // Empty text adds nothing, so this call never creates an empty span.
  if (text.empty()) return;
  if (!spans.empty() && spans.back().format == format) {
    spans.back().text.append(text);
  } else {
    spans.push_back(TextSpan{std::string(text), format});
  }
}

std::vector<TextSpan> parse_html(std::string_view html, const CharFormat& base, bool multiline) {
  return HtmlReader(base, multiline).read(html);
}

// Left, and anything outside the other three cases, gives "left".
std::string_view align_name(TextAlign a) {
  switch (a) {
    case TextAlign::Right: return "right";
    case TextAlign::Center: return "center";
    case TextAlign::Justify: return "justify";
    case TextAlign::Left: break;
  }
  return "left";
}

std::string to_html(const std::vector<TextSpan>& spans) {
  std::string out;
  bool open = false;
  auto open_paragraph = [&](const CharFormat& f) {
    std::string a(align_name(f.align));
    // Uppercases the align name, which holds only lowercase letters, so "center" becomes "CENTER".
    for (char& c : a) c = static_cast<char>(c - 'a' + 'A');
    out += fmt::format("<P ALIGN=\"{}\">", a);
    open = true;
  };
  auto write = [&](std::string_view text, const CharFormat& f) {
    if (text.empty()) return;
    if (!open) open_paragraph(f);
    out += "<FONT FACE=\"";
    escape(out, f.font);
    // COLOR is written as six upper-case hex digits, so 0xff gives "#0000FF".
    out += fmt::format("\" SIZE=\"{}\" COLOR=\"#{:06X}\" LETTERSPACING=\"0\" KERNING=\"0\">", f.size, f.color);
    if (f.bold) out += "<B>";
    if (f.italic) out += "<I>";
    if (f.underline) out += "<U>";
    escape(out, text);
    if (f.underline) out += "</U>";
    if (f.italic) out += "</I>";
    if (f.bold) out += "</B>";
    out += "</FONT>";
  };
  for (const TextSpan& span : spans) {
    std::string_view text = span.text;
    // Each '\r' closes the paragraph open at that point. Text after the last '\r' stays open for
    // the next span.
    for (size_t at; (at = text.find('\r')) != std::string_view::npos; text.remove_prefix(at + 1)) {
      write(text.substr(0, at), span.format);
      if (!open) open_paragraph(span.format);  // an empty paragraph
      out += "</P>";
      open = false;
    }
    write(text, span.format);
  }
  if (open) {
    out += "</P>";
  } else if (!spans.empty() && spans.back().text.ends_with('\r')) {
    open_paragraph(spans.back().format);  // the empty paragraph after a last break
    out += "</P>";
  }
  return out;
}

// "a\r\nb" and "a\nb" both give "a\rb"; a lone '\r' is kept.
std::string normalise_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\n' ? '\r' : text[i];
  }
  return out;
}

// Every field is filled in, with align given as its lowercase name.
avm1::TextFormat to_text_format(const CharFormat& f) {
  return avm1::TextFormat{.font = f.font, .size = f.size, .color = f.color, .bold = f.bold, .italic = f.italic,
                          .underline = f.underline, .url = f.url, .target = f.target,
                          .align = std::string(align_name(f.align)), .left_margin = f.left_margin,
                          .right_margin = f.right_margin, .indent = f.indent, .leading = f.leading,
                          .block_indent = f.block_indent};
}

// Only the fields present in `changes` are applied, clamped as parse_html clamps them. An unknown
// align name leaves align as it was.
void apply_text_format(CharFormat& f, const avm1::TextFormat& c) {
  if (c.font) f.font = *c.font;
  if (c.size) f.size = std::clamp(*c.size, 0.0, 1000.0);
  if (c.color) f.color = *c.color & 0xffffff;
  if (c.bold) f.bold = *c.bold;
  if (c.italic) f.italic = *c.italic;
  if (c.underline) f.underline = *c.underline;
  if (c.url) f.url = *c.url;
  if (c.target) f.target = *c.target;
  if (c.align) {
    if (auto a = align(*c.align)) f.align = *a;
  }
  auto margin = [](std::optional<double> v, double& field) {
    if (v) field = std::clamp(*v, -1000.0, 1000.0);
  };
  margin(c.left_margin, f.left_margin);
  margin(c.right_margin, f.right_margin);
  margin(c.indent, f.indent);
  margin(c.leading, f.leading);
  margin(c.block_indent, f.block_indent);
}

}  // namespace platform::swf::detail
