#pragma once
// Text fields laid out into filled outlines: lines broken where the text or the field's width asks,
// aligned and placed as players place them (a 2-pixel gutter inside the box, the first baseline
// one ascent below it, lines one ascent, descent and leading apart). Glyphs come from the
// movie's embedded fonts or, for device fonts, from the system's fonts through fontconfig.
//
// Device text keeps its glyphs' shape on screen whatever the field's scale: it is drawn at the size
// the field's vertical scale gives, from the box's top left gutter, and clipped to the box, which
// follows the field's whole transform. A field in device fonts that is turned, skewed or mirrored
// on screen is not drawn at all, as players leave it out.
//
// Laying out uses fonts, one layout at a time in the process; a finished layout is plain outlines
// that any thread may draw.

#include <cairo.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/swf/html_text.hpp"
#include "platform/swf/movie_data.hpp"

namespace platform::swf::detail {

// An outline in field twips, kept as cairo path data.
struct TextFill {
  Rgba color{};
  bool even_odd = false;  // embedded glyphs fill even-odd, system glyphs non-zero
  std::vector<cairo_path_data_t> path{};
};

struct TextLayout {
  Rectangle bounds{};  // the field's box, twips
  bool device_text = false;  // drawn in device fonts
  bool border = false, background = false;
  Rgba border_color{0, 0, 0, 255}, background_color{255, 255, 255, 255};
  std::vector<TextFill> fills{};
  double text_width = 0, text_height = 0;  // pixels, as textWidth and textHeight read
  size_t lines = 0;
};

struct LayoutRequest {
  Rectangle bounds{};
  const std::vector<TextSpan>* spans = nullptr;
  bool word_wrap = false;
  bool embed_fonts = false;  // draw with the movie's embedded glyphs
  // Device text only: how many times as wide as the field's own horizontal scale would draw it the
  // text is drawn, the ratio of the field's vertical to horizontal scale on screen
  // (`device_text_squeeze`). The lines are broken and aligned as at 1.
  double device_x_scale = 1;
  const MovieData* movie = nullptr;
  std::optional<uint16_t> font_id{};  // the field's own font, searched first
  bool border = false, background = false;
  uint32_t border_color = 0, background_color = 0xffffff;
};

TextLayout lay_out_text(const LayoutRequest& request);

// Draws a layout in field twips under the current matrix of `cr`, which maps to pixels; a layout
// in device fonts is left out where that matrix turns, skews or mirrors it.
void draw_text_layout(cairo_t* cr, const TextLayout& layout, const ColorTransform& cx);

// The `device_x_scale` that device text in a field mapped to pixels by `to_pixels` is laid out
// with: the vertical scale over the horizontal one, or 1 where the field is not drawn upright.
double device_text_squeeze(const Matrix& to_pixels);

// The system font that device text in `family` is drawn with: "_sans", "_serif" and
// "_typewriter" are the generic families, any other name is looked up by name and falls back to
// the sans-serif family when it is not installed. The face is shared and lives for the process;
// the caller takes a reference of its own (cairo_font_face_reference) if it keeps it.
cairo_font_face_t* device_font_face(std::string_view family, bool bold, bool italic);

// For a character that the face above lacks: the installed face nearest to it (in fontconfig's
// order for the request) that has `code_point`, or null when no installed face has it. Shared and
// kept for the process, as above.
cairo_font_face_t* device_fallback_face(std::string_view family, bool bold, bool italic, uint32_t code_point);

}  // namespace platform::swf::detail
