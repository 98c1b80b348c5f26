#pragma once
// A small SWF writer: enough of the file format to author clock movies and the test movies of
// the player engine. Coordinates are twips (20 to a pixel) unless a name says otherwise.
//
//   clock_movie::Movie movie({.version = 7, .stage = {0, 11000, 0, 8000}, .frame_rate = 50});
//   movie.set_background_color({0, 0, 0});
//   clock_movie::Shape dot;
//   dot.fills = {clock_movie::FillStyle::solid({255, 0, 0})};
//   dot.fill1(1).move_to(0, 0).line_to(200, 0).line_to(200, 200).line_to(0, 200).line_to(0, 0);
//   movie.define_shape(1, 3, dot);
//   movie.place_object2({.depth = 1, .character = 1, .matrix = clock_movie::Matrix::translation(100, 100)});
//   movie.show_frame();
//   std::vector<uint8_t> swf = movie.bytes();

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace clock_movie {

// Pixels as twips, rounded half away from zero; a constant expression, so that designs can hold
// their positions as constants.
constexpr int32_t px(double pixels) { return static_cast<int32_t>(pixels * 20.0 + (pixels >= 0 ? 0.5 : -0.5)); }

// Writes bit-packed fields most significant bit first, as the format's records are packed, and
// whole-byte little-endian values. Byte writes align first.
class BitWriter {
 public:
  void ub(uint32_t value, unsigned bits);  // unsigned, the low `bits` bits of value
  void sb(int32_t value, unsigned bits);   // signed, two's complement in `bits` bits
  void fb(double value, unsigned bits);    // signed 16.16 fixed point in `bits` bits
  void align();                            // pads the current byte with zero bits

  void u8(uint8_t value);
  void u16(uint16_t value);
  void u32(uint32_t value);
  void s16(int16_t value) { u16(static_cast<uint16_t>(value)); }
  void bytes(std::span<const uint8_t> data);
  void string(std::string_view text);  // the text and a terminating zero byte

  const std::vector<uint8_t>& data() const { return data_; }  // whole bytes written so far
  std::vector<uint8_t> take();                                // aligns, then hands the bytes out

 private:
  void put(uint32_t value, unsigned bits);  // the low `bits` bits, unchecked

  std::vector<uint8_t> data_;
  unsigned bit_pos_ = 0;  // bits used of data_.back(); 0 when aligned
};

// The fewest bits that hold value as a signed / unsigned field; 16.16 fixed point for fixed_bits.
unsigned signed_bits(int32_t value);
unsigned unsigned_bits(uint32_t value);
unsigned fixed_bits(double value);
int32_t to_fixed16(double value);  // 16.16
int16_t to_fixed8(double value);   // 8.8

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct Rect {
  int32_t x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  bool operator==(const Rect&) const = default;
};

// [scale_x rotate_skew1 translate_x; rotate_skew0 scale_y translate_y]: x' = a x + c y + tx,
// y' = b x + d y + ty with a = scale_x, b = rotate_skew0, c = rotate_skew1, d = scale_y.
struct Matrix {
  double scale_x = 1, scale_y = 1;
  double rotate_skew0 = 0, rotate_skew1 = 0;
  int32_t translate_x = 0, translate_y = 0;

  static Matrix translation(int32_t x, int32_t y);
  static Matrix scaling(double sx, double sy, int32_t x = 0, int32_t y = 0);
  // Rotation by `degrees` clockwise on screen (y points down), then scale, then translation.
  static Matrix rotation(double degrees, double scale = 1, int32_t x = 0, int32_t y = 0);
  // Maps the gradient square (-16384..16384 twips on both axes) onto a box of the given size
  // centred on (cx, cy), turned by `degrees`.
  static Matrix gradient_box(double width, double height, double degrees, int32_t cx, int32_t cy);
  bool operator==(const Matrix&) const = default;
};

// Colour transform with alpha: each channel c' = c * mult / 256 + add. Identity by default.
struct ColorTransform {
  int16_t mult_r = 256, mult_g = 256, mult_b = 256, mult_a = 256;
  int16_t add_r = 0, add_g = 0, add_b = 0, add_a = 0;
  bool operator==(const ColorTransform&) const = default;
};

void write_rect(BitWriter& w, const Rect& rect);
void write_matrix(BitWriter& w, const Matrix& matrix);
void write_cxform(BitWriter& w, const ColorTransform& cx, bool with_alpha);

// ---- Shapes -------------------------------------------------------------------------------

enum class SpreadMode : uint8_t { Pad = 0, Reflect = 1, Repeat = 2 };
enum class InterpolationMode : uint8_t { Normal = 0, Linear = 1 };

struct GradientStop {
  uint8_t ratio;  // 0-255 along the gradient
  Rgba color;
};

struct Gradient {
  std::vector<GradientStop> stops;  // 1-15
  SpreadMode spread = SpreadMode::Pad;
  InterpolationMode interpolation = InterpolationMode::Normal;
  double focal_point = 0;  // focal gradients: -1..1 along the x axis
};

enum class FillKind : uint8_t {
  Solid = 0x00,
  LinearGradient = 0x10,
  RadialGradient = 0x12,
  FocalGradient = 0x13,  // DefineShape4
  RepeatingBitmap = 0x40,
  ClippedBitmap = 0x41,
  HardRepeatingBitmap = 0x42,
  HardClippedBitmap = 0x43,
};

struct FillStyle {
  FillKind kind = FillKind::Solid;
  Rgba color{};          // Solid
  Matrix matrix{};       // gradients and bitmaps
  Gradient gradient{};   // gradients
  uint16_t bitmap = 0;   // bitmaps: the character id

  static FillStyle solid(Rgba color);
  static FillStyle linear(Matrix matrix, std::vector<GradientStop> stops);
  static FillStyle radial(Matrix matrix, std::vector<GradientStop> stops);
  static FillStyle focal(Matrix matrix, std::vector<GradientStop> stops, double focal_point);
  static FillStyle bitmap_fill(uint16_t bitmap, Matrix matrix, bool clipped = true, bool smoothed = true);
};

enum class CapStyle : uint8_t { Round = 0, None = 1, Square = 2 };
enum class JoinStyle : uint8_t { Round = 0, Bevel = 1, Miter = 2 };

struct LineStyle {
  uint16_t width = 20;  // twips
  Rgba color{};
  // DefineShape4 only:
  CapStyle start_cap = CapStyle::Round;
  CapStyle end_cap = CapStyle::Round;
  JoinStyle join = JoinStyle::Round;
  double miter_limit = 3;            // with JoinStyle::Miter
  std::optional<FillStyle> fill{};   // a fill instead of the colour
  bool no_hscale = false, no_vscale = false, pixel_hinting = false, no_close = false;
};

// One shape record, in absolute twips; encoding turns positions into deltas.
struct StyleChange {
  std::optional<std::pair<int32_t, int32_t>> move_to{};
  std::optional<uint32_t> fill0{}, fill1{}, line{};  // 1-based style indices, 0 for none
  std::optional<std::pair<std::vector<FillStyle>, std::vector<LineStyle>>> new_styles{};
};
struct StraightEdge {
  int32_t x, y;  // end point
};
struct CurvedEdge {
  int32_t control_x, control_y, anchor_x, anchor_y;
};
using ShapeRecord = std::variant<StyleChange, StraightEdge, CurvedEdge>;

// A shape: style arrays and records. The builder calls append records; style selections
// gather into one style-change record until the next edge.
struct Shape {
  std::vector<FillStyle> fills;
  std::vector<LineStyle> lines;
  std::vector<ShapeRecord> records;

  Shape& move_to(int32_t x, int32_t y);
  Shape& line_to(int32_t x, int32_t y);
  Shape& curve_to(int32_t control_x, int32_t control_y, int32_t x, int32_t y);
  Shape& fill0(uint32_t index);
  Shape& fill1(uint32_t index);
  Shape& line(uint32_t index);
  Shape& new_styles(std::vector<FillStyle> fills, std::vector<LineStyle> lines);

  // Conveniences, each starting with a move: closed outlines drawn with the current styles.
  Shape& rectangle(int32_t x, int32_t y, int32_t width, int32_t height);
  Shape& circle(int32_t cx, int32_t cy, int32_t radius);  // eight quadratic curves
  Shape& ellipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry);
  Shape& polygon(std::span<const std::pair<int32_t, int32_t>> points);

  // The bounds of every point drawn (control points included), grown by half the widest line.
  Rect bounds() const;

 private:
  StyleChange& pending_change();
  std::pair<int32_t, int32_t> pen_{0, 0};
};

// Shape records alone (fill and line bits as given), as fonts store their glyphs.
void write_shape_records(BitWriter& w, const std::vector<ShapeRecord>& records, unsigned fill_bits,
                         unsigned line_bits, int shape_version);
void write_fill_style(BitWriter& w, const FillStyle& fill, int shape_version);
void write_line_style(BitWriter& w, const LineStyle& line, int shape_version);
// SHAPEWITHSTYLE: the style arrays, the bit counts and the records.
void write_shape_with_style(BitWriter& w, const Shape& shape, int shape_version);

struct Shape4Options {
  std::optional<Rect> edge_bounds{};  // default: the shape's bounds without the lines
  bool fill_winding_rule = false;      // non-zero winding instead of even-odd
  bool non_scaling_strokes = false;
  bool scaling_strokes = true;
};

// ---- Placement ----------------------------------------------------------------------------

// Clip events as written in a 32-bit CLIPEVENTFLAGS field (the low 16 bits below SWF 6).
namespace clip_event {
inline constexpr uint32_t Load = 0x01, EnterFrame = 0x02, Unload = 0x04, MouseMove = 0x08, MouseDown = 0x10,
                          MouseUp = 0x20, KeyDown = 0x40, KeyUp = 0x80, Data = 0x100, Initialize = 0x200,
                          Press = 0x400, Release = 0x800, ReleaseOutside = 0x1000, RollOver = 0x2000,
                          RollOut = 0x4000, DragOver = 0x8000, DragOut = 0x10000, KeyPress = 0x20000,
                          Construct = 0x40000;
}

struct ClipAction {
  uint32_t events = 0;
  std::vector<uint8_t> actions;  // AVM1 bytes, with their closing End action
  uint8_t key_code = 0;          // with clip_event::KeyPress
};

// A bitmap filter of PlaceObject3 or DefineButton2. Sizes in pixels, the angle in degrees
// (clockwise on screen), the strength 0-255.
struct Filter {
  enum class Kind : uint8_t { DropShadow = 0, Blur = 1, Glow = 2, Bevel = 3, ColorMatrix = 6 };
  Kind kind = Kind::Blur;
  Rgba color{0, 0, 0, 255};          // drop shadow, glow; a bevel's shadow
  Rgba highlight{255, 255, 255, 255};  // bevel
  double blur_x = 4, blur_y = 4;
  double angle = 45, distance = 4;   // drop shadow, bevel
  double strength = 1;
  bool inner = false, knockout = false, hide_object = false, on_top = false;
  uint8_t passes = 1;
  // A colour matrix, row by row (red, green, blue, alpha out): four factors and an offset in
  // 0-255 units. The identity unless set.
  std::array<float, 20> matrix{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
};

struct Place {
  uint16_t depth = 1;
  std::optional<uint16_t> character{};
  bool move = false;  // modify the object at depth instead of placing a new one
  std::optional<Matrix> matrix{};
  std::optional<ColorTransform> color_transform{};
  std::optional<uint16_t> ratio{};
  std::optional<std::string> name{};
  std::optional<uint16_t> clip_depth{};
  std::vector<ClipAction> clip_actions{};
  // PlaceObject3 only:
  std::optional<std::string> class_name{};
  std::optional<uint8_t> blend_mode{};
  std::optional<bool> cache_as_bitmap{};
  std::optional<bool> visible{};
  Rgba opaque_background{0, 0, 0, 0};  // written with `visible`
  std::vector<Filter> filters{};
};

// ---- Buttons and morph shapes ---------------------------------------------------------------

struct ButtonRecord {
  uint8_t states = 0x01;  // 1 up, 2 over, 4 down, 8 hit test
  uint16_t character = 0;
  uint16_t depth = 1;
  Matrix matrix{};
  std::optional<ColorTransform> color_transform{};  // DefineButton2 only
};

struct ButtonCondAction {
  uint16_t conditions = 0x0008;  // release inside
  std::vector<uint8_t> actions;   // AVM1 bytes with their End action
};

// ---- Text ---------------------------------------------------------------------------------

struct Glyph {
  uint16_t code = 0;                   // the character
  std::vector<ShapeRecord> outline{};  // drawn with fill style 1 (set by the writer)
  int16_t advance = 0;                 // with a layout
  std::optional<Rect> bounds{};        // with a layout; default: the outline's bounds
};

struct FontLayout {
  int16_t ascent = 0, descent = 0, leading = 0;
};

struct Font {
  std::string name;
  std::vector<Glyph> glyphs;
  std::optional<FontLayout> layout{};
  bool bold = false, italic = false, small_text = false, ansi = false;
  uint8_t language = 0;
};

struct GlyphEntry {
  uint32_t index;   // into the font's glyphs
  int32_t advance;  // twips
};

struct TextRecord {
  std::optional<uint16_t> font{};
  uint16_t height = 0;  // with a font
  std::optional<Rgba> color{};
  std::optional<int16_t> x_offset{}, y_offset{};
  std::vector<GlyphEntry> glyphs;
};

void write_filters(BitWriter& w, const std::vector<Filter>& filters);

struct EditTextLayout {
  uint8_t align = 0;  // 0 left, 1 right, 2 centre, 3 justify
  uint16_t left_margin = 0, right_margin = 0, indent = 0;
  int16_t leading = 0;
};

struct EditText {
  Rect bounds{};
  std::string variable;  // the bound variable, "" for none
  std::optional<std::string> initial_text{};
  std::optional<uint16_t> font{};
  uint16_t font_height = 240;  // twips, with a font
  std::optional<Rgba> color{};
  std::optional<uint16_t> max_length{};
  std::optional<EditTextLayout> layout{};
  bool word_wrap = false, multiline = false, password = false, read_only = true, auto_size = false,
       no_select = true, border = false, was_static = false, html = false, use_outlines = true;
};

// ---- Timelines and the movie --------------------------------------------------------------

namespace tag {
inline constexpr uint16_t End = 0, ShowFrame = 1, DefineShape = 2, PlaceObject = 4, RemoveObject = 5,
                          SetBackgroundColor = 9, DefineText = 11, DoAction = 12, DefineBitsLossless = 20,
                          DefineBitsJpeg2 = 21, DefineShape2 = 22, PlaceObject2 = 26, RemoveObject2 = 28,
                          DefineShape3 = 32, DefineText2 = 33, DefineBitsLossless2 = 36, DefineEditText = 37,
                          DefineSprite = 39, FrameLabel = 43, DefineFont2 = 48, DoInitAction = 59,
                          PlaceObject3 = 70, DefineFont3 = 75, DefineShape4 = 83, DefineBits = 6,
                          JpegTables = 8, DefineFont = 10, DefineFontInfo = 13, DefineFontInfo2 = 62,
                          DefineButton = 7, DefineButton2 = 34, DefineButtonCxform = 23, DefineMorphShape = 46,
                          DefineMorphShape2 = 84;
}

// Writes a tag header and body: the short form below 63 bytes unless `long_form`.
void write_tag(BitWriter& w, uint16_t code, std::span<const uint8_t> body, bool long_form = false);

// Control tags, shared by the main timeline and sprites.
class Timeline {
 public:
  explicit Timeline(uint8_t swf_version) : version_(swf_version) {}

  void place_object2(const Place& place);
  void place_object3(const Place& place);
  void remove_object2(uint16_t depth);
  void show_frame();
  void frame_label(std::string_view label);
  void do_action(std::span<const uint8_t> actions);  // AVM1 bytes with their End action
  // Any tag, as given: for tags this writer has no method for, and for malformed input.
  void raw_tag(uint16_t code, std::span<const uint8_t> body, bool long_form = false);

  uint16_t frames() const { return frames_; }
  const std::vector<uint8_t>& tag_bytes() const { return tags_.data(); }
  uint8_t version() const { return version_; }

 protected:
  BitWriter tags_;
  uint8_t version_;
  uint16_t frames_ = 0;
};

class Sprite : public Timeline {
 public:
  using Timeline::Timeline;
};

struct MovieHeader {
  uint8_t version = 7;
  bool compressed = true;               // CWS (zlib) instead of FWS
  Rect stage{0, 11000, 0, 8000};        // twips
  double frame_rate = 50;               // stored as 8.8 fixed point
  std::optional<uint16_t> frame_count{};  // default: the ShowFrame tags on the main timeline
};

class Movie : public Timeline {
 public:
  explicit Movie(MovieHeader header);

  void set_background_color(Rgb color);
  // version 1-4 for DefineShape, DefineShape2, 3 and 4. Versions 1 and 2 drop colour alpha.
  void define_shape(uint16_t id, int version, const Shape& shape, std::optional<Rect> bounds = std::nullopt,
                    const Shape4Options& options = {});
  // 24-bit pixels (format 5), rows top to bottom, three bytes (r, g, b) a pixel.
  void define_bits_lossless(uint16_t id, uint16_t width, uint16_t height, std::span<const uint8_t> rgb);
  // 32-bit pixels with alpha (format 5), four bytes (r, g, b, a) a pixel, premultiplied.
  void define_bits_lossless2(uint16_t id, uint16_t width, uint16_t height, std::span<const uint8_t> rgba);
  // Colour-mapped pixels (format 3): one palette index a pixel. Version 1 keeps the palette's
  // alpha out (DefineBitsLossless), version 2 keeps it (DefineBitsLossless2).
  void define_bits_colormapped(uint16_t id, int version, uint16_t width, uint16_t height, std::span<const Rgba> palette,
                               std::span<const uint8_t> indices);
  void define_bits_jpeg2(uint16_t id, std::span<const uint8_t> jpeg);
  // JPEGTables: the encoding tables that every DefineBits after it uses.
  void jpeg_tables(std::span<const uint8_t> tables);
  // DefineBits: JPEG data without its tables.
  void define_bits(uint16_t id, std::span<const uint8_t> jpeg);
  // DefineButton (version 1: one action, run on release) or DefineButton2.
  void define_button(uint16_t id, int version, const std::vector<ButtonRecord>& records,
                     const std::vector<ButtonCondAction>& actions = {});
  void define_button_cxform(uint16_t id, const ColorTransform& cx);
  // DefineMorphShape (version 1) or DefineMorphShape2 (2): `start`'s styles and records, each
  // style with its partner in `end`'s, and `end`'s edges in the same order as `start`'s.
  void define_morph_shape(uint16_t id, int version, const Shape& start, const Shape& end);
  void define_sprite(uint16_t id, const Sprite& sprite);
  // version 1, 2 or 3 (DefineFont3 glyphs are in units of 1/20 of DefineFont2's). Version 1
  // writes DefineFont and, after it, DefineFontInfo (`info_version` 1) or DefineFontInfo2 (2)
  // with the name and codes; it has no layout.
  void define_font(uint16_t id, int version, const Font& font, int info_version = 1);
  // version 1 or 2 (DefineText2 keeps colour alpha).
  void define_text(uint16_t id, int version, const Rect& bounds, const Matrix& matrix,
                   const std::vector<TextRecord>& records);
  void define_edit_text(uint16_t id, const EditText& text);
  void do_init_action(uint16_t sprite, std::span<const uint8_t> actions);

  // The whole file: header, tags and the closing End tag.
  std::vector<uint8_t> bytes() const;

 private:
  MovieHeader header_;
};

// zlib helpers, shared with the tests.
std::vector<uint8_t> zlib_compress(std::span<const uint8_t> data);

}  // namespace clock_movie
