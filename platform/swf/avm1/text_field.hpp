#pragma once
// Text fields as scripts see them: a display object with text, formatting and the properties of a
// TextField, reached by instance name like a clip (Clip::text_field).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/swf/avm1/value.hpp"

namespace platform::swf::avm1 {

// A TextFormat: every entry may be unset (null in scripts). Sizes, margins and leading in pixels,
// colours 0xRRGGBB, align "left", "center", "right" or "justify".
struct TextFormat {
  std::optional<std::string> font{};
  std::optional<double> size{};
  std::optional<std::uint32_t> color{};
  std::optional<bool> bold{}, italic{}, underline{};
  std::optional<std::string> url{}, target{};
  std::optional<std::string> align{};
  std::optional<double> left_margin{}, right_margin{}, indent{}, leading{}, block_indent{};
  bool operator==(const TextFormat&) const = default;
};

// The TextField properties the player keeps, by the names scripts use.
enum class FieldProperty : std::uint8_t {
  Text, HtmlText, Html, TextColor, AutoSize, WordWrap, Multiline, EmbedFonts, Border, BorderColor, Background,
  BackgroundColor, Variable, TextWidth, TextHeight, Length, Selectable, Type, MaxChars, Password, Scroll, MaxScroll,
};

class TextField {
 public:
  virtual ~TextField() = default;

  // Values in script units. The VM converts what scripts set to the property's type first: a
  // string for Text, HtmlText, AutoSize, Variable and Type; a number for colours and MaxChars; a
  // boolean for the flags. Read-only properties (TextWidth, TextHeight, Length, MaxScroll) ignore
  // a set.
  virtual Value get(FieldProperty p) = 0;
  virtual void set(FieldProperty p, const Value& v) = 0;

  // The format that characters [begin, end) share (entries where they differ are unset); the
  // whole text when begin < 0.
  virtual TextFormat text_format(std::int32_t begin, std::int32_t end) = 0;
  // Applies the set entries of `format` to characters [begin, end), cut to the text.
  virtual void set_text_format(std::int32_t begin, std::int32_t end, const TextFormat& format) = 0;
  // The format that text set later takes.
  virtual TextFormat new_text_format() = 0;
  virtual void set_new_text_format(const TextFormat& format) = 0;

  // The variable the field shows ("" for none); the VM keeps the two in step.
  virtual std::string variable() const = 0;
  // Shows `text` (HTML when the field is an HTML field) as the variable's value.
  virtual void show_variable(const std::string& text) = 0;
};

}  // namespace platform::swf::avm1
