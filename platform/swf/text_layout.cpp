#include "platform/swf/text_layout.hpp"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>

#include "platform/swf/avm1/convert.hpp"
#include "platform/swf/script/convert.hpp"

namespace platform::swf::detail {
namespace {

constexpr double kGutter = 40;  // twips: 2 pixels inside the box on every side
// Device faces kept for the process; past this many distinct requests, the least useful
// requests (unusual names) all share the fallback face.
constexpr size_t kMaxFaces = 64;

constexpr auto same_name = avm1::equal_ignoring_case;

// Whether a matrix (x' = a x + c y, y' = b x + d y) keeps a field upright: no turn, skew or
// mirror beyond what a tiny rounding of its parts gives.
bool upright(double a, double b, double c, double d) {
  return a > 0 && d > 0 && std::fabs(b) + std::fabs(c) <= (a + d) / 512;
}

// The faces for one device font request: the best match, and the installed fonts in fontconfig's
// order for the request, for characters the match lacks.
struct DeviceFaces {
  cairo_font_face_t* face = nullptr;
  FcPattern* pattern = nullptr;      // the request as fontconfig completed it
  FcFontSet* fallbacks = nullptr;    // made when first needed
  bool sorted = false;
  std::map<int, cairo_font_face_t*> fallback_faces{};  // by index in `fallbacks`
};

struct FaceCache {
  std::mutex mutex;
  std::map<std::tuple<std::string, bool, bool>, DeviceFaces> faces;
};

FaceCache& face_cache() {
  static FaceCache* cache = new FaceCache();  // lives for the process, as fontconfig does
  return *cache;
}

cairo_font_face_t* face_for_pattern(FcPattern* pattern) {
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pattern);
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return nullptr;
  }
  return face;
}

std::optional<DeviceFaces> match_faces(const std::string& family, bool bold, bool italic) {
  std::string name = family;
  if (same_name(family, "_sans")) name = "sans-serif";
  else if (same_name(family, "_serif")) name = "serif";
  else if (same_name(family, "_typewriter")) name = "monospace";
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return std::nullopt;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  // A name that is not installed falls back to sans-serif, as players fall back to their
  // sans-serif device font.
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  cairo_font_face_t* face = match != nullptr ? face_for_pattern(match) : nullptr;
  if (match != nullptr) FcPatternDestroy(match);
  if (face == nullptr) {
    FcPatternDestroy(pattern);
    return std::nullopt;
  }
  return DeviceFaces{.face = face, .pattern = pattern};
}

// The entry for a request, made when first asked for; null when no font matches it.
DeviceFaces* device_faces(FaceCache& cache, std::string_view family, bool bold, bool italic) {
  std::tuple<std::string, bool, bool> key{std::string(family), bold, italic};
  if (auto it = cache.faces.find(key); it != cache.faces.end()) return &it->second;
  if (cache.faces.size() >= kMaxFaces) {
    key = {"_sans", bold, italic};
    if (auto it = cache.faces.find(key); it != cache.faces.end()) return &it->second;
  }
  std::optional<DeviceFaces> faces = match_faces(std::get<0>(key), bold, italic);
  if (!faces) return nullptr;
  return &cache.faces.emplace(std::move(key), std::move(*faces)).first->second;
}

// A device face at a size in twips, unhinted so that advances scale with the size; null when
// cairo cannot make it.
cairo_scaled_font_t* scaled_device_font(cairo_font_face_t* face, double size_twips) {
  cairo_matrix_t font_matrix, ctm;
  cairo_matrix_init_scale(&font_matrix, size_twips, size_twips);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &font_matrix, &ctm, options);
  cairo_font_options_destroy(options);
  if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
    cairo_scaled_font_destroy(scaled);
    return nullptr;
  }
  return scaled;
}

// One font at one size as the layout uses it: advances, metrics and outlines in twips.
class LayoutFont {
 public:
  // An embedded font, or else the device face that `format` asks for.
  LayoutFont(const Font* embedded, const CharFormat& format, cairo_font_face_t* face, double size_twips)
      : embedded_(embedded), face_(face), family_(format.font), bold_(format.bold), italic_(format.italic),
        size_(size_twips) {
    if (embedded_ != nullptr) {
      scale_ = size_twips / embedded_->units_per_em;
      if (embedded_->has_layout) {
        // In whole twips, as players measure an embedded font's lines.
        ascent_ = std::floor(embedded_->ascent * scale_);
        descent_ = std::floor(embedded_->descent * scale_);
      } else {
        ascent_ = size_twips * 0.8;
        descent_ = size_twips * 0.2;
      }
      return;
    }
    if (face == nullptr) return;
    scaled_ = scaled_device_font(face, size_twips);
    if (scaled_ == nullptr) return;
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(scaled_, &extents);
    ascent_ = extents.ascent;
    descent_ = extents.descent;
  }
  ~LayoutFont() {
    if (scaled_ != nullptr) cairo_scaled_font_destroy(scaled_);
    for (auto& [face, scaled] : fallbacks_) {
      if (scaled != nullptr) cairo_scaled_font_destroy(scaled);
    }
  }
  LayoutFont(const LayoutFont&) = delete;
  LayoutFont& operator=(const LayoutFont&) = delete;

  struct GlyphInfo {
    unsigned long index = 0;
    const Glyph* embedded = nullptr;
    cairo_scaled_font_t* device = nullptr;  // the face that draws it: this font's or a fallback
    double advance = 0;
    bool present = false;
  };

  const GlyphInfo& glyph(uint32_t cp) {
    auto [it, inserted] = glyphs_.try_emplace(cp);
    if (!inserted) return it->second;
    GlyphInfo& info = it->second;
    if (embedded_ != nullptr) {
      info.embedded = cp <= 0xffff ? embedded_->by_code(static_cast<uint16_t>(cp)) : nullptr;
      info.present = info.embedded != nullptr;
      if (info.present) info.advance = embedded_->has_layout ? info.embedded->advance * scale_ : ascent_ * 0.6;
    } else if (scaled_ != nullptr && !find_glyph(scaled_, cp, info)) {
      // The face lacks it (it would draw its missing-glyph box): the nearest installed face that
      // has it draws it, else nothing does.
      cairo_font_face_t* other = device_fallback_face(family_, bold_, italic_, cp);
      if (other != nullptr && other != face_) {
        if (cairo_scaled_font_t* fallback = fallback_font(other)) find_glyph(fallback, cp, info);
      }
    }
    return info;
  }

  // Adds the outline of a glyph with its origin at (x, y), `x_scale` times as wide as the font
  // draws it, to the path of `cr`.
  void outline(cairo_t* cr, const GlyphInfo& info, double x, double y, double x_scale = 1) const {
    if (embedded_ != nullptr && info.embedded != nullptr) {
      cairo_save(cr);
      cairo_translate(cr, x, y);
      cairo_scale(cr, scale_, scale_);
      for (const Contour& contour : info.embedded->contours) {
        if (contour.empty()) continue;
        cairo_move_to(cr, contour.front().from.x, contour.front().from.y);
        for (const Segment& s : contour) {
          if (s.curved) {
            double x0, y0;
            cairo_get_current_point(cr, &x0, &y0);
            cairo_curve_to(cr, x0 + 2.0 / 3.0 * (s.control.x - x0), y0 + 2.0 / 3.0 * (s.control.y - y0),
                           s.to.x + 2.0 / 3.0 * (s.control.x - s.to.x), s.to.y + 2.0 / 3.0 * (s.control.y - s.to.y),
                           s.to.x, s.to.y);
          } else {
            cairo_line_to(cr, s.to.x, s.to.y);
          }
        }
        cairo_close_path(cr);
      }
      cairo_restore(cr);
    } else if (info.device != nullptr && info.present) {
      cairo_save(cr);
      cairo_set_scaled_font(cr, info.device);
      cairo_translate(cr, x, y);
      cairo_scale(cr, x_scale, 1);
      cairo_glyph_t g{info.index, 0, 0};
      cairo_glyph_path(cr, &g, 1);
      cairo_restore(cr);
    }
  }

  bool embedded() const { return embedded_ != nullptr; }
  double ascent() const { return ascent_; }
  double descent() const { return descent_; }

 private:
  // Fills `info` from `font` when it has a glyph of its own for `cp` (glyph 0 is the font's
  // missing-glyph shape).
  static bool find_glyph(cairo_scaled_font_t* font, uint32_t cp, GlyphInfo& info) {
    std::string utf8;
    script::append_utf8(utf8, cp);
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    bool found = false;
    if (cairo_scaled_font_text_to_glyphs(font, 0, 0, utf8.c_str(), -1, &glyphs, &count, nullptr, nullptr, nullptr) ==
            CAIRO_STATUS_SUCCESS &&
        count == 1 && glyphs[0].index != 0) {
      cairo_text_extents_t extents;
      cairo_scaled_font_glyph_extents(font, glyphs, 1, &extents);
      info.index = glyphs[0].index;
      info.device = font;
      info.advance = extents.x_advance;
      info.present = true;
      found = true;
    }
    cairo_glyph_free(glyphs);
    return found;
  }

  cairo_scaled_font_t* fallback_font(cairo_font_face_t* face) {
    auto [it, inserted] = fallbacks_.try_emplace(face, nullptr);
    if (inserted) it->second = scaled_device_font(face, size_);
    return it->second;
  }

  const Font* embedded_ = nullptr;
  cairo_font_face_t* face_ = nullptr;
  std::string family_;
  bool bold_ = false, italic_ = false;
  double size_ = 0;
  cairo_scaled_font_t* scaled_ = nullptr;
  std::map<cairo_font_face_t*, cairo_scaled_font_t*> fallbacks_{};
  double scale_ = 1;
  double ascent_ = 0, descent_ = 0;
  std::unordered_map<uint32_t, GlyphInfo> glyphs_{};
};

// One UTF-8 code point from `s` at `i`; moves `i` on. Malformed bytes read as themselves.
uint32_t next_code_point(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i++);
  if (b0 < 0x80) return b0;
  int extra = b0 >= 0xf0 ? 3 : b0 >= 0xe0 ? 2 : b0 >= 0xc0 ? 1 : 0;
  uint32_t cp = b0 & (0x3f >> extra);
  for (int k = 0; k < extra && i < s.size() && (byte(i) & 0xc0) == 0x80; ++k) cp = cp << 6 | (byte(i++) & 0x3f);
  return cp;
}

struct Item {
  uint32_t cp = 0;
  const CharFormat* format = nullptr;
  LayoutFont* font = nullptr;
  const LayoutFont::GlyphInfo* glyph = nullptr;
  double advance = 0;
};

class Layouter {
 public:
  explicit Layouter(const LayoutRequest& request) : request_(request) {
    // Unbounded, so that cairo keeps glyphs wherever they lie.
    surface_ = cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr);
    cr_ = cairo_create(surface_);
  }
  ~Layouter() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Layouter(const Layouter&) = delete;
  Layouter& operator=(const Layouter&) = delete;

  TextLayout run() {
    TextLayout out;
    out.bounds = request_.bounds;
    out.device_text = !request_.embed_fonts;
    out.border = request_.border;
    out.background = request_.background;
    auto rgba = [](uint32_t c) {
      return Rgba{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), 255};
    };
    out.border_color = rgba(request_.border_color);
    out.background_color = rgba(request_.background_color);
    static const CharFormat kDefault{};
    const CharFormat* last_format = &kDefault;
    std::vector<Item> paragraph;
    double y = request_.bounds.y_min + kGutter;
    bool first_line = true;
    auto finish_paragraph = [&] {
      lay_out_paragraph(paragraph, *last_format, y, first_line, out);
      paragraph.clear();
    };
    if (request_.spans != nullptr) {
      for (const TextSpan& span : *request_.spans) {
        LayoutFont* font = font_for(span.format);
        last_format = &span.format;
        std::string_view text = span.text;
        for (size_t i = 0; i < text.size();) {
          uint32_t cp = next_code_point(text, i);
          if (cp == '\r' || cp == '\n') {
            has_text_ = true;
            finish_paragraph();
            continue;
          }
          if (cp == '\t') cp = ' ';
          if (cp < 0x20) continue;
          has_text_ = true;
          Item item{cp, &span.format, font, &font->glyph(cp), 0};
          item.advance = item.glyph->present ? item.glyph->advance : 0;
          paragraph.push_back(item);
        }
      }
    }
    if (!paragraph.empty() || ends_with_break() || out.lines == 0) finish_paragraph();
    if (!has_text_) out.lines = 0, out.text_height = 0, out.text_width = 0;
    flush_fill(out);
    return out;
  }

 private:
  bool ends_with_break() const {
    if (request_.spans == nullptr) return false;
    for (auto it = request_.spans->rbegin(); it != request_.spans->rend(); ++it) {
      if (!it->text.empty()) return it->text.back() == '\r' || it->text.back() == '\n';
    }
    return false;
  }

  LayoutFont* font_for(const CharFormat& f) {
    double size = std::clamp(f.size, 0.0, 1000.0) * 20;
    const Font* embedded = request_.embed_fonts ? find_embedded(f) : nullptr;
    cairo_font_face_t* face = embedded != nullptr ? nullptr : device_font_face(f.font, f.bold, f.italic);
    for (auto& [key, font] : fonts_) {
      if (std::get<0>(key) == embedded && std::get<1>(key) == face && std::get<2>(key) == size) return font.get();
    }
    fonts_.emplace_back(std::tuple{embedded, face, size}, std::make_unique<LayoutFont>(embedded, f, face, size));
    return fonts_.back().second.get();
  }

  const Font* find_embedded(const CharFormat& f) const {
    if (request_.movie == nullptr) return nullptr;
    auto usable = [&](const Character* c) -> const Font* {
      const Font* font = c != nullptr ? std::get_if<Font>(c) : nullptr;
      return font != nullptr && !font->glyphs.empty() ? font : nullptr;
    };
    if (request_.font_id) {
      const Font* own = usable(request_.movie->character(*request_.font_id));
      if (own != nullptr && same_name(own->name, f.font)) return own;
    }
    const Font* by_name = nullptr;
    for (const auto& [id, c] : request_.movie->characters) {
      const Font* font = usable(&c);
      if (font == nullptr || !same_name(font->name, f.font)) continue;
      if (font->bold == f.bold && font->italic == f.italic) return font;
      if (by_name == nullptr) by_name = font;
    }
    return by_name;
  }

  // Breaks a paragraph into lines, places them from `y` down and adds their outlines.
  void lay_out_paragraph(const std::vector<Item>& items, const CharFormat& fallback, double& y, bool& first_line,
                         TextLayout& out) {
    const CharFormat& pf = items.empty() ? fallback : *items.front().format;
    const Rectangle& b = request_.bounds;
    double left = b.x_min + kGutter + (pf.left_margin + pf.block_indent) * 20;
    double right = b.x_max - kGutter - pf.right_margin * 20;
    size_t start = 0;
    bool first_of_paragraph = true;
    do {
      double indent = first_of_paragraph ? pf.indent * 20 : 0;
      double room = right - left - indent;
      size_t end = start;
      double width = 0;
      if (request_.word_wrap) {
        size_t last_break = start;  // after the last space that fits
        while (end < items.size()) {
          double w = width + items[end].advance;
          bool space = items[end].cp == ' ';
          if (!space && w > room && end > start) {
            if (last_break > start) end = last_break;
            break;
          }
          width = w;
          ++end;
          if (space) last_break = end;
        }
      } else {
        end = items.size();
      }
      emit_line(items, start, end, pf, fallback, left + indent, right, y, first_line, out);
      first_line = false;
      first_of_paragraph = false;
      start = end;
    } while (start < items.size());
  }

  void emit_line(const std::vector<Item>& items, size_t start, size_t end, const CharFormat& pf,
                 const CharFormat& fallback, double left, double right, double& y, bool first_line, TextLayout& out) {
    double ascent = 0, descent = 0, width = 0, visible_width = 0;
    for (size_t i = start; i < end; ++i) {
      ascent = std::max(ascent, items[i].font->ascent());
      descent = std::max(descent, items[i].font->descent());
      width += items[i].advance;
      if (items[i].cp != ' ') visible_width = width;
    }
    if (start == end) {
      LayoutFont* font = font_for(pf.font.empty() ? fallback : pf);
      ascent = font->ascent();
      descent = font->descent();
    }
    double leading = pf.leading * 20;
    if (!first_line) y += leading;
    double baseline = y + ascent;
    double x = left;
    if (pf.align == TextAlign::Right) x = right - visible_width;
    if (pf.align == TextAlign::Center) x = left + (right - left - visible_width) / 2;
    // Device text is drawn `squeeze` times as wide from the gutter's left edge on.
    const double squeeze = request_.embed_fonts ? 1 : std::clamp(request_.device_x_scale, 1e-3, 1e3);
    const double origin = request_.bounds.x_min + kGutter;
    // Drawing clips to the box, so glyphs wholly outside it (a size's width of overhang allowed)
    // get no outline: a long line costs its advances, not its outlines.
    const Rectangle& box = request_.bounds;
    const bool rows_visible = baseline - ascent <= box.y_max && baseline + descent >= box.y_min;
    for (size_t i = start; i < end; ++i) {
      const Item& item = items[i];
      const double at = origin + (x - origin) * squeeze, advance = item.advance * squeeze;
      const double reach = item.format->size * 20 * squeeze;
      x += item.advance;
      if (!rows_visible || at + advance + reach < box.x_min || at - reach > box.x_max) continue;
      if (item.cp != ' ' && item.glyph->present) {
        set_fill_color(item.format->color, item.font->embedded(), out);
        item.font->outline(cr_, *item.glyph, at, baseline, squeeze);
      }
      if (item.format->underline) {
        set_fill_color(item.format->color, false, out);
        double size = item.format->size * 20;
        cairo_rectangle(cr_, at, baseline + size * 0.1, advance, std::max(20.0, size * 0.05));
      }
    }
    y = baseline + descent;
    ++out.lines;
    out.text_width = std::max(out.text_width, visible_width / 20);
    // Players count the leading after every line, the last one too.
    out.text_height = (y + leading - request_.bounds.y_min - kGutter) / 20;
  }

  void set_fill_color(uint32_t color, bool even_odd, TextLayout& out) {
    if (has_color_ && color == color_ && even_odd == even_odd_) return;
    flush_fill(out);
    color_ = color;
    even_odd_ = even_odd;
    has_color_ = true;
  }

  void flush_fill(TextLayout& out) {
    if (!has_color_) return;
    cairo_path_t* path = cairo_copy_path(cr_);
    if (path->status == CAIRO_STATUS_SUCCESS && path->num_data > 0) {
      TextFill fill;
      fill.color = Rgba{static_cast<uint8_t>(color_ >> 16), static_cast<uint8_t>(color_ >> 8), static_cast<uint8_t>(color_), 255};
      fill.even_odd = even_odd_;
      fill.path.assign(path->data, path->data + path->num_data);
      out.fills.push_back(std::move(fill));
    }
    cairo_path_destroy(path);
    cairo_new_path(cr_);
  }

  const LayoutRequest& request_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
  std::vector<std::pair<std::tuple<const Font*, cairo_font_face_t*, double>, std::unique_ptr<LayoutFont>>> fonts_{};
  uint32_t color_ = 0;
  bool even_odd_ = false;
  bool has_color_ = false;
  bool has_text_ = false;
};

}  // namespace

cairo_font_face_t* device_font_face(std::string_view family, bool bold, bool italic) {
  FaceCache& cache = face_cache();
  std::lock_guard lock(cache.mutex);
  DeviceFaces* faces = device_faces(cache, family, bold, italic);
  return faces != nullptr ? faces->face : nullptr;
}

cairo_font_face_t* device_fallback_face(std::string_view family, bool bold, bool italic, uint32_t code_point) {
  FaceCache& cache = face_cache();
  std::lock_guard lock(cache.mutex);
  DeviceFaces* faces = device_faces(cache, family, bold, italic);
  if (faces == nullptr) return nullptr;
  if (!faces->sorted) {
    // Trimmed: a font that adds no character to those before it is left out.
    FcResult result = FcResultNoMatch;
    faces->fallbacks = FcFontSort(nullptr, faces->pattern, FcTrue, nullptr, &result);
    faces->sorted = true;
  }
  if (faces->fallbacks == nullptr) return nullptr;
  for (int i = 0; i < faces->fallbacks->nfont; ++i) {
    FcPattern* font = faces->fallbacks->fonts[i];
    FcCharSet* chars = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, code_point)) {
      continue;
    }
    if (auto it = faces->fallback_faces.find(i); it != faces->fallback_faces.end()) return it->second;
    FcPattern* prepared = FcFontRenderPrepare(nullptr, faces->pattern, font);
    cairo_font_face_t* face = prepared != nullptr ? face_for_pattern(prepared) : nullptr;
    if (prepared != nullptr) FcPatternDestroy(prepared);
    faces->fallback_faces.emplace(i, face);
    return face;
  }
  return nullptr;
}

TextLayout lay_out_text(const LayoutRequest& request) {
  // Cairo's fonts are not safe to use from several threads at once: players on different threads
  // lay their text out one at a time. Drawing a finished layout uses no font.
  static std::mutex* layout_mutex = new std::mutex();
  std::lock_guard lock(*layout_mutex);
  return Layouter(request).run();
}

double device_text_squeeze(const Matrix& to_pixels) {
  if (!upright(to_pixels.a, to_pixels.b, to_pixels.c, to_pixels.d)) return 1;
  double squeeze = to_pixels.d / to_pixels.a;
  return std::isfinite(squeeze) ? squeeze : 1;
}

void draw_text_layout(cairo_t* cr, const TextLayout& layout, const ColorTransform& cx) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (layout.device_text && !upright(m.xx, m.yx, m.xy, m.yy)) return;
  const Rectangle& b = layout.bounds;
  auto set = [&](Rgba c) {
    Rgba t = cx.apply(c);
    cairo_set_source_rgba(cr, t.r / 255.0, t.g / 255.0, t.b / 255.0, t.a / 255.0);
  };
  cairo_new_path(cr);
  cairo_rectangle(cr, b.x_min, b.y_min, b.x_max - b.x_min, b.y_max - b.y_min);
  if (layout.background) {
    set(layout.background_color);
    cairo_fill_preserve(cr);
  }
  if (layout.border) {
    // A one-pixel line on the box's edge, whatever the scale: stroked in pixels.
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_line_width(cr, 1);
    set(layout.border_color);
    cairo_stroke_preserve(cr);
    cairo_restore(cr);
  }
  cairo_clip(cr);
  for (const TextFill& fill : layout.fills) {
    cairo_new_path(cr);
    cairo_set_fill_rule(cr, fill.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_path_t path{CAIRO_STATUS_SUCCESS, const_cast<cairo_path_data_t*>(fill.path.data()),
                      static_cast<int>(fill.path.size())};
    cairo_append_path(cr, &path);
    set(fill.color);
    cairo_fill(cr);
  }
}

}  // namespace platform::swf::detail
