#pragma once
// Formatted text of text fields: runs of characters that share one format, the HTML subset that
// text fields read and write, and conversions from and to script TextFormats.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/swf/avm1/text_field.hpp"

namespace platform::swf::detail {

enum class TextAlign : uint8_t { Left, Right, Center, Justify };

// A character's whole format. Sizes, margins and leading in pixels, colour 0xRRGGBB.
struct CharFormat {
  std::string font = "Times New Roman";
  double size = 12;
  uint32_t color = 0;
  bool bold = false, italic = false, underline = false;
  std::string url{}, target{};
  TextAlign align = TextAlign::Left;
  double left_margin = 0, right_margin = 0, indent = 0, leading = 0, block_indent = 0;
  bool operator==(const CharFormat&) const = default;
};

// Characters in one format. Text is UTF-8; '\r' ends a paragraph.
struct TextSpan {
  std::string text{};
  CharFormat format{};
  bool operator==(const TextSpan&) const = default;
};

// Appends `text` in `format`, joining it to the last span when they share the format.
void append_span(std::vector<TextSpan>& spans, std::string_view text, const CharFormat& format);

// The spans of a text field's HTML: <p align>, <br>, <font face size color>, <b>, <i>, <u>, <a
// href target>, <li>, <textformat leftmargin rightmargin indent leading blockindent>, and the
// character entities. Other tags are dropped and their content kept. One pass over the input, in
// time linear in its length whatever it holds. Outside a multiline field, paragraphs and breaks
// do not break lines.
std::vector<TextSpan> parse_html(std::string_view html, const CharFormat& base, bool multiline);

// The spans written back as HTML, one <P> per paragraph, the way players write it.
std::string to_html(const std::vector<TextSpan>& spans);

// Line breaks in plain text set by scripts: "\r\n" and "\n" become '\r'.
std::string normalise_breaks(std::string_view text);

// TextFormat entries over a whole format and back.
avm1::TextFormat to_text_format(const CharFormat& format);
void apply_text_format(CharFormat& format, const avm1::TextFormat& changes);
std::string_view align_name(TextAlign align);

}  // namespace platform::swf::detail
