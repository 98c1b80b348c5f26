// DefineFont 1-3 with DefineFontInfo/2, DefineText/2 and DefineEditText.

#include <fmt/format.h>

#include <algorithm>
#include <climits>

#include "platform/swf/movie_data.hpp"
#include "platform/swf/reader.hpp"

namespace platform::swf::detail {

// Reads font, static text and text field tags from a Reader into Font, Text and EditText records,
// reporting each malformed tag as an Error through std::expected. parse_font reads one tag holding
// the offset table, glyph shapes, codes and optional layout. parse_font1 reads only the shapes,
// and parse_font_info later fills in the name, style flags and codes of that same Font, so it must
// run after the glyph count is known. Both font readers cut glyph shapes through
// read_glyph_shapes. by_code finds a glyph by a linear scan, so with duplicate codes the first
// glyph wins.
const Glyph* Font::by_code(uint16_t code) const {
  for (const Glyph& g : glyphs) {
    if (g.code == code) return &g;
  }
  return nullptr;
}

// The glyph shapes of a font's offset table: glyph i lies from offsets[i] to offsets[i + 1].
static std::expected<void, Error> read_glyph_shapes(std::span<const uint8_t> table, const std::vector<uint32_t>& offsets,
                                                    Font& font) {
  // Callers pass at least one offset, so count never wraps; a single offset yields no glyphs.
  size_t count = offsets.size() - 1;
  font.glyphs.resize(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t start = offsets[i], end = offsets[i + 1];
    // Rejecting start > end keeps end - start from wrapping, and the table bound keeps subspan
    // inside the tag.
    if (start > end || end > table.size()) {
      return std::unexpected(Error{fmt::format("Glyph {} of a font lies outside its tag", i)});
    }
    // Each glyph gets its own Reader over just its bytes, so a shape cannot read into its
    // neighbour.
    Reader glyph(table.subspan(start, end - start));
    auto contours = parse_glyph(glyph);
    if (!contours) return std::unexpected(contours.error());
    font.glyphs[i].contours = std::move(*contours);
  }
  return {};
}

std::expected<Font, Error> parse_font(Reader& r, int version) {
  Font font;
  uint8_t flags = r.u8();
  bool has_layout = flags & 0x80;
  bool wide_offsets = flags & 0x08;
  // Version 3 fonts always use 16-bit codes, whatever the flag says.
  bool wide_codes = (flags & 0x04) || version >= 3;
  font.italic = flags & 0x02;
  font.bold = flags & 0x01;
  r.u8();  // language
  auto name = r.take(r.u8());
  font.name.assign(name.begin(), name.end());
  while (!font.name.empty() && font.name.back() == '\0') font.name.pop_back();
  uint16_t count = r.u16();
  font.units_per_em = version >= 3 ? 20480 : 1024;
  font.has_layout = has_layout;
  if (r.failed()) return std::unexpected(Error{"A font definition is truncated"});
  // Checked before the offsets vector is sized, so a huge claimed count fails instead of
  // allocating.
  if (!r.can_hold(count, wide_offsets ? 4 : 2)) {
    return std::unexpected(Error{fmt::format("A font claims {} glyphs, more than its tag can hold", count)});
  }
  // Offsets are counted from the start of the offset table.
  auto table = r.bytes().subspan(r.position());
  std::vector<uint32_t> offsets(count + 1u);
  for (uint32_t i = 0; i <= count; ++i) {
    // An empty font has no code-table entry after its offsets, so nothing is read.
    if (i == count && count == 0) break;
    offsets[i] = wide_offsets ? r.u32() : r.u16();
  }
  if (r.failed()) return std::unexpected(Error{"A font's offset table is truncated"});
  // With no glyphs this evaluates to 0, since nothing has been read past the table start;
  // otherwise the extra last offset locates the code table.
  uint32_t code_table = count == 0 ? static_cast<uint32_t>(r.position() - (r.bytes().size() - table.size())) : offsets[count];
  if (code_table > table.size()) return std::unexpected(Error{"A font's code table lies past the end of its tag"});
  if (auto read = read_glyph_shapes(table, offsets, font); !read) return std::unexpected(read.error());
  Reader rest(table.subspan(code_table));
  // Codes follow in glyph order, one per glyph.
  for (auto& g : font.glyphs) g.code = wide_codes ? rest.u16() : rest.u8();
  if (has_layout) {
    font.ascent = rest.u16();
    font.descent = rest.u16();
    font.leading = rest.i16();
    // Advances exist only with layout; without it they stay at their defaults.
    for (auto& g : font.glyphs) g.advance = rest.i16();
    // Glyph bounds and kerning are not used.
  }
  if (rest.failed()) return std::unexpected(Error{"A font's code or layout table is truncated"});
  return font;
}

std::expected<Font, Error> parse_font1(Reader& r) {
  // An offset table (its first entry gives its own size) and the glyph shapes; the names and
  // codes come later in DefineFontInfo, and DefineText gives the advances.
  Font font;
  auto table = r.rest();
  // An empty tag is a font with no glyphs, not an error.
  if (table.empty()) return font;
  Reader offsets_reader(table);
  uint16_t first = offsets_reader.u16();
  // The first offset is the offset table's own size at two bytes an entry, so it must be even and
  // inside the tag; 6 means three glyphs.
  if (offsets_reader.failed() || first % 2 != 0 || first > table.size()) {
    return std::unexpected(Error{"A font's offset table is malformed"});
  }
  size_t count = first / 2;
  if (count == 0) return font;
  std::vector<uint32_t> offsets(count + 1);
  offsets[0] = first;
  for (size_t i = 1; i < count; ++i) offsets[i] = offsets_reader.u16();
  // The last glyph runs to the end of the tag.
  offsets[count] = static_cast<uint32_t>(table.size());
  if (auto read = read_glyph_shapes(table, offsets, font); !read) return std::unexpected(read.error());
  return font;
}

std::expected<void, Error> parse_font_info(Reader& r, int version, Font& font) {
  auto name = r.take(r.u8());
  uint8_t flags = r.u8();
  if (version >= 2) r.u8();  // language
  if (r.failed()) return std::unexpected(Error{"A font information tag is truncated"});
  font.name.assign(name.begin(), name.end());
  while (!font.name.empty() && font.name.back() == '\0') font.name.pop_back();
  // These style bits sit in different positions from DefineFont2's flags.
  font.italic = flags & 0x04;
  font.bold = flags & 0x02;
  bool wide_codes = (flags & 0x01) || version >= 2;
  // One code is read for each glyph already present, so a tag with fewer codes fails.
  for (auto& g : font.glyphs) g.code = wide_codes ? r.u16() : r.u8();
  if (r.failed()) return std::unexpected(Error{"A font information tag has fewer codes than its font has glyphs"});
  return {};
}

std::expected<Text, Error> parse_text(Reader& r, int version) {
  Text text;
  text.bounds = read_rect(r);
  text.matrix = read_matrix(r);
  unsigned glyph_bits = r.u8();
  unsigned advance_bits = r.u8();
  // Field widths above 32 bits are rejected before any bit read.
  if (glyph_bits > 32 || advance_bits > 32) return std::unexpected(Error{"A text's glyph field sizes are invalid"});
  TextRun style;
  bool first = true;
  while (true) {
    uint8_t flags = r.u8();
    if (r.failed()) return std::unexpected(Error{"Text records run past the end of their tag"});
    if (flags == 0) break;
    TextRun run;
    run.font_id = style.font_id;
    run.color = style.color;
    // Only the first run starts at x 0; later runs without an x continue from the previous run's
    // end.
    run.x = first ? 0 : style.x;
    run.y = style.y;
    run.height = style.height;
    if (flags & 0x08) run.font_id = r.u16();
    if (flags & 0x04) run.color = version >= 2 ? read_rgba(r) : read_rgb(r);
    if (flags & 0x01) run.x = r.i16();
    if (flags & 0x02) run.y = r.i16();
    // The height shares the font flag and is present only with a font id.
    if (flags & 0x08) run.height = r.u16();
    unsigned count = r.u8();
    // Every entry is counted as at least one bit, so that entries of no bits cannot make more
    // glyphs than the tag has bits.
    if (uint64_t{count} * std::max(1u, glyph_bits + advance_bits) > uint64_t{r.remaining()} * 8) {
      return std::unexpected(Error{"Text glyph entries run past the end of their tag"});
    }
    int64_t x = run.x;
    for (unsigned i = 0; i < count; ++i) {
      TextGlyph g;
      g.index = r.ub(glyph_bits);
      g.advance = r.sb(advance_bits);
      // Clamping keeps a long run of advances from overflowing, for example INT32_MAX plus 500
      // stays INT32_MAX.
      x = std::clamp<int64_t>(x + g.advance, INT32_MIN, INT32_MAX);
      run.glyphs.push_back(g);
    }
    // Each run's glyph entries are padded to a whole byte before the next flags byte.
    r.align();
    style = run;
    style.x = static_cast<int32_t>(x);  // the next run continues where this one ended
    first = false;
    text.runs.push_back(std::move(run));
  }
  return text;
}

std::expected<EditText, Error> parse_edit_text(Reader& r) {
  EditText e;
  e.bounds = read_rect(r);
  uint8_t flags = r.u8();
  uint8_t flags2 = r.u8();
  e.word_wrap = flags & 0x40;
  e.multiline = flags & 0x20;
  e.border = flags2 & 0x08;
  e.html = flags2 & 0x02;
  e.use_outlines = flags2 & 0x01;
  if (flags & 0x01) e.font_id = r.u16();
  // The font class name is skipped, but it still brings a height field.
  if (flags2 & 0x80) (void)r.cstring();
  if ((flags & 0x01) || (flags2 & 0x80)) e.height = r.u16();
  if (flags & 0x04) e.color = read_rgba(r);
  if (flags & 0x02) r.u16();  // maximum length
  if (flags2 & 0x20) {
    e.align = r.u8();
    e.left_margin = r.u16();
    e.right_margin = r.u16();
    e.indent = r.u16();
    e.leading = r.i16();
  }
  // The variable name is always present, possibly empty.
  e.variable = r.cstring();
  if (flags & 0x80) e.initial_text = r.cstring();
  if (r.failed()) return std::unexpected(Error{"A text field definition is truncated"});
  return e;
}

}  // namespace platform::swf::detail
