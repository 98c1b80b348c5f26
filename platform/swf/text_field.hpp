#pragma once
// A text field on the stage: its formatted text, its properties as scripts set them, and its
// layout, made again only after a change.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/swf/avm1/text_field.hpp"
#include "platform/swf/html_text.hpp"
#include "platform/swf/movie_data.hpp"
#include "platform/swf/text_layout.hpp"

namespace platform::swf::detail {

class FieldState final : public avm1::TextField {
 public:
  // A field as DefineEditText describes it.
  FieldState(const EditText& definition, const MovieData& movie);
  // A field made by a script: an empty box of the given size (twips) in the default format.
  FieldState(const Rectangle& bounds, const MovieData& movie);

  // ---- avm1::TextField
  avm1::Value get(avm1::FieldProperty p) override;
  void set(avm1::FieldProperty p, const avm1::Value& v) override;
  avm1::TextFormat text_format(int32_t begin, int32_t end) override;
  void set_text_format(int32_t begin, int32_t end, const avm1::TextFormat& format) override;
  avm1::TextFormat new_text_format() override { return to_text_format(new_format_); }
  void set_new_text_format(const avm1::TextFormat& format) override { apply_text_format(new_format_, format); }
  std::string variable() const override { return variable_; }
  void show_variable(const std::string& text) override;

  // The box after auto-sizing, twips.
  Rectangle bounds();
  // Sets the box's width and height (twips) where given, keeping its top left corner.
  void set_size(std::optional<int32_t> width, std::optional<int32_t> height);
  // The layout of the text as it is now; the same object until something changes.
  std::shared_ptr<const TextLayout> layout();
  // The layout to draw it with where device text is drawn `device_x_scale` times as wide as the
  // layout above draws it (`device_text_squeeze` of the field's matrix to pixels); the same
  // object while neither the field nor the scale changes.
  std::shared_ptr<const TextLayout> layout(double device_x_scale);
  const std::vector<TextSpan>& spans() const { return spans_; }

 private:
  void changed() { layout_.reset(), squeezed_.reset(); }
  LayoutRequest request() const;
  void set_plain(const std::string& text);
  void set_html(const std::string& html);
  void set_spans(std::vector<TextSpan> spans);
  std::string plain_text() const;

  const MovieData& movie_;
  std::optional<uint16_t> font_id_{};
  Rectangle bounds_{};
  std::vector<TextSpan> spans_{};
  CharFormat new_format_{};
  bool html_ = false, multiline_ = false, word_wrap_ = false, embed_fonts_ = false;
  bool border_ = false, background_ = false, selectable_ = true, password_ = false;
  uint32_t border_color_ = 0, background_color_ = 0xffffff;
  std::string auto_size_ = "none";
  std::string type_ = "dynamic";
  double max_chars_ = 0;
  std::string variable_{};
  std::optional<std::string> shown_variable_{};  // the variable's text as last shown
  std::shared_ptr<const TextLayout> layout_{};
  std::shared_ptr<const TextLayout> squeezed_{};  // for drawing at `squeeze_`
  double squeeze_ = 1;
};

}  // namespace platform::swf::detail
