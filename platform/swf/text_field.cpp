/*
 * Keeps one stage text field as a list of formatted spans plus the properties scripts read and
 * write, and lays it out only when asked. Every setter that alters what is drawn goes through
 * set_spans or changed(), which drops both cached layouts. layout() then rebuilds lazily, and
 * under auto-size it first resizes bounds_ to fit the text. layout(double) always runs layout()
 * first so that it works from the resized box. Character positions in the text-format calls count
 * UTF-8 code points across all spans in order.
 */
#include "platform/swf/text_field.hpp"

#include <algorithm>
#include <cmath>

namespace platform::swf::detail {
namespace {

// Code points in UTF-8 text.
size_t count_chars(std::string_view s) {
  // Counts every byte that is not a continuation byte (10xxxxxx), so "é" (two bytes) counts as
  // one.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xc0) != 0x80; }));
}

// The byte offset of code point `index` in `s` (its size past the end).
size_t byte_of_char(std::string_view s, size_t index) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes never start a code point; for "aéb", index 2 gives byte 3 and index 3
    // gives 4, the size.
    if ((static_cast<uint8_t>(s[i]) & 0xc0) == 0x80) continue;
    if (chars++ == index) return i;
  }
  return s.size();
}

// Unsets every entry of `into` that differs in `other`.
void keep_common(avm1::TextFormat& into, const avm1::TextFormat& other) {
  auto keep = [](auto& a, const auto& b) {
    // The entries are optionals, so an entry set on one side and unset on the other also differs
    // and is cleared.
    if (a != b) a.reset();
  };
  keep(into.font, other.font);
  keep(into.size, other.size);
  keep(into.color, other.color);
  keep(into.bold, other.bold);
  keep(into.italic, other.italic);
  keep(into.underline, other.underline);
  keep(into.url, other.url);
  keep(into.target, other.target);
  keep(into.align, other.align);
  keep(into.left_margin, other.left_margin);
  keep(into.right_margin, other.right_margin);
  keep(into.indent, other.indent);
  keep(into.leading, other.leading);
  keep(into.block_indent, other.block_indent);
}

// No coercion: a string "true" is false, and a numeric string is 0.
bool flag(const avm1::Value& v) { return v.is_boolean() && v.as_boolean(); }
double number(const avm1::Value& v) { return v.is_number() ? v.as_number() : 0; }
std::string text(const avm1::Value& v) { return v.is_string() ? v.as_string() : std::string(); }

uint32_t color_of(const avm1::Value& v) {
  double n = number(v);
  if (!std::isfinite(n)) return 0;
  // Truncates and wraps modulo 2^32 before keeping the low 24 bits; fmod keeps the sign, so -1
  // becomes 0xffffffff and then 0xffffff. NaN and infinities give 0.
  return static_cast<uint32_t>(static_cast<int64_t>(std::fmod(std::trunc(n), 4294967296.0))) & 0xffffff;
}

}  // namespace

FieldState::FieldState(const EditText& e, const MovieData& movie) : movie_(movie), font_id_(e.font_id), bounds_(e.bounds) {
  if (e.font_id) {
    const Character* c = movie.character(*e.font_id);
    if (const Font* font = c != nullptr ? std::get_if<Font>(c) : nullptr) {
      new_format_.font = font->name;
      new_format_.bold = font->bold;
      new_format_.italic = font->italic;
    }
  }
  // DefineEditText sizes are in twips, and the format keeps pixels (20 twips each).
  new_format_.size = e.height / 20.0;
  new_format_.color = static_cast<uint32_t>(e.color.r) << 16 | static_cast<uint32_t>(e.color.g) << 8 | e.color.b;
  // Align codes 1, 2 and 3 map to right, center and justify; any other value is left.
  new_format_.align = e.align == 1 ? TextAlign::Right : e.align == 2 ? TextAlign::Center : e.align == 3 ? TextAlign::Justify : TextAlign::Left;
  new_format_.left_margin = e.left_margin / 20.0;
  new_format_.right_margin = e.right_margin / 20.0;
  new_format_.indent = e.indent / 20.0;
  new_format_.leading = e.leading / 20.0;
  html_ = e.html;
  multiline_ = e.multiline;
  word_wrap_ = e.word_wrap;
  embed_fonts_ = e.use_outlines;
  border_ = e.border;
  background_ = e.border;
  variable_ = e.variable;
  // Runs last because parsing reads new_format_ and multiline_, which must already hold the
  // definition's values.
  if (html_) set_html(e.initial_text);
  else set_plain(e.initial_text);
}

// All properties keep their member defaults, and there are no spans until text is set.
FieldState::FieldState(const Rectangle& bounds, const MovieData& movie) : movie_(movie), bounds_(bounds) {}

void FieldState::set_plain(const std::string& text) {
  std::vector<TextSpan> spans;
  append_span(spans, normalise_breaks(text), new_format_);
  set_spans(std::move(spans));
}

void FieldState::set_html(const std::string& html) { set_spans(parse_html(html, new_format_, multiline_)); }

void FieldState::set_spans(std::vector<TextSpan> spans) {
  // Clocks set the same text frame after frame: that is no change, and nothing is drawn again.
  if (spans == spans_) return;
  spans_ = std::move(spans);
  changed();
}

std::string FieldState::plain_text() const {
  std::string out;
  // Span texts joined in order, with their formats dropped.
  for (const TextSpan& s : spans_) out += s.text;
  return out;
}

void FieldState::show_variable(const std::string& text) {
  // Skips re-parsing when the variable shows the same text again, so an unchanged variable costs
  // no layout.
  if (shown_variable_ == text) return;
  shown_variable_ = text;
  if (html_) set_html(text);
  else set_plain(text);
}

avm1::Value FieldState::get(avm1::FieldProperty p) {
  using P = avm1::FieldProperty;
  using V = avm1::Value;
  switch (p) {
    case P::Text: return V::string(plain_text());
    // With html off, the plain text is returned, not markup.
    case P::HtmlText: return V::string(html_ ? to_html(spans_) : plain_text());
    case P::Html: return V::boolean(html_);
    // Reads the first span's colour only, or the new-text colour when there are no spans.
    case P::TextColor: return V::number(spans_.empty() ? new_format_.color : spans_.front().format.color);
    case P::AutoSize: return V::string(auto_size_);
    case P::WordWrap: return V::boolean(word_wrap_);
    case P::Multiline: return V::boolean(multiline_);
    case P::EmbedFonts: return V::boolean(embed_fonts_);
    case P::Border: return V::boolean(border_);
    case P::BorderColor: return V::number(border_color_);
    case P::Background: return V::boolean(background_);
    case P::BackgroundColor: return V::number(background_color_);
    case P::Variable: return variable_.empty() ? V::null() : V::string(variable_);
    // layout() may resize an auto-sized box before the width is read.
    case P::TextWidth: return V::number(layout()->text_width);
    case P::TextHeight: return V::number(std::floor(layout()->text_height));  // whole pixels, as players give it
    case P::Length: return V::number(static_cast<double>(count_chars(plain_text())));
    case P::Selectable: return V::boolean(selectable_);
    case P::Type: return V::string(type_);
    // A limit of 0 means none and reads as null.
    case P::MaxChars: return max_chars_ > 0 ? V::number(max_chars_) : V::null();
    case P::Password: return V::boolean(password_);
    case P::Scroll: return V::number(1);
    case P::MaxScroll: return V::number(1);
  }
  return V::undefined();
}

void FieldState::set(avm1::FieldProperty p, const avm1::Value& v) {
  using P = avm1::FieldProperty;
  auto toggle = [&](bool& field) {
    // Calls changed() only when the flag really flips; a non-boolean value sets it false.
    if (field != flag(v)) field = flag(v), changed();
  };
  switch (p) {
    case P::Text:
      set_plain(text(v));
      // Recording the text keeps a later show_variable of the same text from parsing it again.
      if (!variable_.empty()) shown_variable_ = text(v);
      return;
    case P::HtmlText:
      if (html_) set_html(text(v));
      else set_plain(text(v));
      if (!variable_.empty()) shown_variable_ = text(v);
      return;
    // Only changes how later text is read; the existing spans and layout stay as they are.
    case P::Html: html_ = flag(v); return;
    case P::TextColor: {
      uint32_t c = color_of(v);
      new_format_.color = c;
      std::vector<TextSpan> spans;
      // Each span is a copy, so spans_ stays untouched until set_spans compares and replaces it.
      for (TextSpan s : spans_) s.format.color = c, append_span(spans, s.text, s.format);
      set_spans(std::move(spans));
      return;
    }
    case P::AutoSize: {
      std::string mode = text(v);
      // true means "left" and false means "none"; any string other than left, center or right
      // becomes "none".
      if (v.is_boolean()) mode = v.as_boolean() ? "left" : "none";
      if (mode != "left" && mode != "center" && mode != "right") mode = "none";
      if (mode != auto_size_) auto_size_ = mode, changed();
      return;
    }
    case P::WordWrap: toggle(word_wrap_); return;
    // Only later set_html parses read it, so there is nothing to lay out again.
    case P::Multiline: multiline_ = flag(v); return;
    case P::EmbedFonts: toggle(embed_fonts_); return;
    case P::Border: toggle(border_); return;
    case P::Background: toggle(background_); return;
    case P::BorderColor:
      if (color_of(v) != border_color_) border_color_ = color_of(v), changed();
      return;
    case P::BackgroundColor:
      if (color_of(v) != background_color_) background_color_ = color_of(v), changed();
      return;
    case P::Variable:
      variable_ = v.is_string() ? v.as_string() : std::string();
      // Clearing it makes the next show_variable apply even if its text matches the last one
      // shown.
      shown_variable_.reset();
      return;
    case P::Selectable: selectable_ = flag(v); return;
    case P::Type: type_ = text(v) == "input" ? "input" : "dynamic"; return;
    // 3.7 gives 3; negative values and NaN give 0, because std::max keeps 0.0 when the comparison
    // with NaN is false.
    case P::MaxChars: max_chars_ = std::max(0.0, std::trunc(number(v))); return;
    case P::Password: password_ = flag(v); return;
    default: return;  // read-only
  }
}

avm1::TextFormat FieldState::text_format(int32_t begin, int32_t end) {
  // A negative begin selects the whole text.
  if (begin < 0) begin = 0, end = INT32_MAX;
  // An empty or reversed range reads the single character at begin, without stepping past
  // INT32_MAX.
  if (end <= begin) end = begin < INT32_MAX ? begin + 1 : INT32_MAX;  // the character at `begin`
  std::optional<avm1::TextFormat> common;
  int32_t at = 0;
  for (const TextSpan& s : spans_) {
    // Caps each span's count so that at + n stays within int32 for one huge span.
    int32_t n = static_cast<int32_t>(std::min<size_t>(count_chars(s.text), INT32_MAX / 2));
    // Overlap test: with spans "ab" at 0 and "cd" at 2, the range 1..3 takes in both.
    if (at + n > begin && at < end) {
      avm1::TextFormat f = to_text_format(s.format);
      if (common) keep_common(*common, f);
      else common = f;
    }
    at += n;
    if (at >= end) break;
  }
  // When no span overlaps, as with empty text, the new-text format answers.
  return common.value_or(to_text_format(new_format_));
}

void FieldState::set_text_format(int32_t begin, int32_t end, const avm1::TextFormat& format) {
  if (begin < 0) begin = 0, end = INT32_MAX;
  // An empty or reversed range changes nothing.
  if (end <= begin) return;
  std::vector<TextSpan> out;
  int32_t at = 0;
  for (const TextSpan& s : spans_) {
    int32_t n = static_cast<int32_t>(std::min<size_t>(count_chars(s.text), INT32_MAX / 2));
    // Maps the range into this span: a span at 2 with 3 chars and a range of 3..10 gives 1..3.
    int32_t from = std::clamp(begin - at, 0, n), to = std::clamp(end - at, 0, n);
    size_t b0 = byte_of_char(s.text, static_cast<size_t>(from)), b1 = byte_of_char(s.text, static_cast<size_t>(to));
    CharFormat changed_format = s.format;
    apply_text_format(changed_format, format);
    // Splits each span into before, inside and after pieces; outside the range the middle piece is
    // empty.
    append_span(out, std::string_view(s.text).substr(0, b0), s.format);
    append_span(out, std::string_view(s.text).substr(b0, b1 - b0), changed_format);
    append_span(out, std::string_view(s.text).substr(b1), s.format);
    at += n;
  }
  set_spans(std::move(out));
}

void FieldState::set_size(std::optional<int32_t> width, std::optional<int32_t> height) {
  Rectangle b = bounds_;
  // Sums in int64 and clamps, so a large width cannot overflow; a negative size counts as 0.
  if (width) b.x_max = static_cast<int32_t>(std::clamp<int64_t>(int64_t{b.x_min} + std::max(*width, 0), INT32_MIN, INT32_MAX));
  if (height) b.y_max = static_cast<int32_t>(std::clamp<int64_t>(int64_t{b.y_min} + std::max(*height, 0), INT32_MIN, INT32_MAX));
  // An unchanged box keeps its cached layouts.
  if (!(b == bounds_)) bounds_ = b, changed();
}

Rectangle FieldState::bounds() {
  // Auto-sizing moves bounds_ only during layout, so layout runs first.
  if (auto_size_ != "none") layout();
  return bounds_;
}

LayoutRequest FieldState::request() const {
  return LayoutRequest{.bounds = bounds_, .spans = &spans_, .word_wrap = word_wrap_, .embed_fonts = embed_fonts_,
                       .movie = &movie_, .font_id = font_id_, .border = border_, .background = background_,
                       .border_color = border_color_, .background_color = background_color_};
}

std::shared_ptr<const TextLayout> FieldState::layout(double device_x_scale) {
  // Runs first because auto-size may move bounds_, which the request below copies.
  std::shared_ptr<const TextLayout> plain = layout();  // sizes the box first
  // Embedded outlines are drawn as laid out, so only device text needs a squeezed layout.
  if (embed_fonts_ || device_x_scale == 1) return plain;
  if (squeezed_ && squeeze_ == device_x_scale) return squeezed_;
  LayoutRequest request = this->request();
  request.device_x_scale = device_x_scale;
  squeezed_ = std::make_shared<const TextLayout>(lay_out_text(request));
  squeeze_ = device_x_scale;
  return squeezed_;
}

std::shared_ptr<const TextLayout> FieldState::layout() {
  if (layout_) return layout_;
  LayoutRequest request = this->request();
  TextLayout laid = lay_out_text(request);
  if (auto_size_ != "none") {
    // The box fits the text and its gutters; the side the mode names stays where it is.
    Rectangle b = bounds_;
    // The height is the text height in twips plus 80, the 40-twip gutter on each side; for a
    // text_height of 12.5 that is 250 + 80 = 330.
    b.y_max = b.y_min + static_cast<int32_t>(std::lround(laid.text_height * 20)) + 80;
    // With word wrap the width stays fixed, because the lines were broken to fit it.
    if (!word_wrap_) {
      int32_t width = static_cast<int32_t>(std::lround(laid.text_width * 20)) + 80;
      if (auto_size_ == "left") b.x_max = b.x_min + width;
      else if (auto_size_ == "right") b.x_min = b.x_max - width;
      else b.x_min = (b.x_min + b.x_max - width) / 2, b.x_max = b.x_min + width;
    }
    if (!(b == bounds_)) {
      bounds_ = b;
      request.bounds = b;
      // Line positions depend on the box, so the text is laid out again inside the new bounds.
      laid = lay_out_text(request);
    }
  }
  layout_ = std::make_shared<const TextLayout>(std::move(laid));
  return layout_;
}

}  // namespace platform::swf::detail
