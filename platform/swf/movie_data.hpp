#pragma once
// A loaded movie as the player keeps it: the header, the characters of its dictionary and the
// control tags of each frame of the main timeline and of every sprite.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/swf/player.hpp"

namespace platform::swf::detail {

class Reader;

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// x' = a x + c y + tx, y' = b x + d y + ty; translations in twips.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const Matrix&) const = default;
  Matrix operator*(const Matrix& inner) const {  // this after inner
    return {a * inner.a + c * inner.b,   b * inner.a + d * inner.b,   a * inner.c + c * inner.d,
            b * inner.c + d * inner.d,   a * inner.tx + c * inner.ty + tx, b * inner.tx + d * inner.ty + ty};
  }
};

// The box around `r` mapped by `m`, not rounded.
struct Extents {
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};
Extents mapped_extents(const Matrix& m, const Rectangle& r);

// Channel' = channel * mult + add, on 0-255 values.
struct ColorTransform {
  double r_mult = 1, g_mult = 1, b_mult = 1, a_mult = 1;
  double r_add = 0, g_add = 0, b_add = 0, a_add = 0;
  bool operator==(const ColorTransform&) const = default;
  ColorTransform operator*(const ColorTransform& inner) const {  // this after inner
    return {r_mult * inner.r_mult, g_mult * inner.g_mult, b_mult * inner.b_mult, a_mult * inner.a_mult,
            inner.r_add * r_mult + r_add, inner.g_add * g_mult + g_add, inner.b_add * b_mult + b_add,
            inner.a_add * a_mult + a_add};
  }
  Rgba apply(Rgba c) const;
};

struct GradientStop {
  uint8_t ratio = 0;
  Rgba color{};
};

struct Gradient {
  Matrix matrix{};  // maps the gradient square (-16384..16384 twips) onto the shape
  uint8_t spread = 0;         // 0 pad, 1 reflect, 2 repeat
  uint8_t interpolation = 0;  // 0 normal RGB, 1 linear RGB
  std::vector<GradientStop> stops{};
  double focal = 0;  // -1..1, focal gradients only
};

struct FillStyle {
  enum class Kind : uint8_t { Solid, Linear, Radial, Focal, Bitmap };
  Kind kind = Kind::Solid;
  Rgba color{};
  Gradient gradient{};
  uint16_t bitmap_id = 0;
  Matrix bitmap_matrix{};
  bool bitmap_repeat = true;
  bool bitmap_smooth = true;
};

enum class Cap : uint8_t { Round, None, Square };
enum class Join : uint8_t { Round, Bevel, Miter };

struct LineStyle {
  uint16_t width = 0;  // twips
  Rgba color{};
  Cap start_cap = Cap::Round;
  Cap end_cap = Cap::Round;
  Join join = Join::Round;
  double miter_limit = 3;
  bool no_close = false;
  std::optional<FillStyle> fill{};
};

struct Point {
  int32_t x = 0, y = 0;  // twips
  bool operator==(const Point&) const = default;
};

struct Segment {
  Point from{}, control{}, to{};
  bool curved = false;
};

// One closed contour or one open polyline: a start point and the segments after it.
using Contour = std::vector<Segment>;

struct ShapeLayer {
  std::vector<FillStyle> fills{};
  std::vector<LineStyle> lines{};
  std::vector<std::vector<Contour>> fill_paths{};  // per fill style: its closed contours
  std::vector<std::vector<Contour>> line_paths{};  // per line style: its connected runs
};

struct Shape {
  Rectangle bounds{};
  std::vector<ShapeLayer> layers{};
};

// An edge with the styles on its sides and along it (1-based, 0 for none).
struct StyledSegment {
  Segment segment{};
  uint32_t fill0 = 0, fill1 = 0, line = 0;
};

// Fills a layer's contours and line runs from its edges in drawing order.
void build_paths(ShapeLayer& layer, std::span<const StyledSegment> edges);

// A number no other bitmap made in this process has: drawing keeps tinted copies by it.
uint64_t new_bitmap_serial();

struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels{};  // premultiplied 0xAARRGGBB, cairo's ARGB32
  uint64_t serial = new_bitmap_serial();
};

struct ClipAction {
  uint32_t events = 0;  // the event flags of the record
  std::vector<uint8_t> actions{};
};
namespace clip_event {
inline constexpr uint32_t kLoad = 0x01;
inline constexpr uint32_t kEnterFrame = 0x02;
inline constexpr uint32_t kUnload = 0x04;
}  // namespace clip_event

// A bitmap filter of PlaceObject3 or a button record, as the player draws it. Sizes are in
// stage pixels.
struct Filter {
  enum class Kind : uint8_t { DropShadow, Blur, Glow, Bevel, ColorMatrix };
  Kind kind = Kind::Blur;
  Rgba color{};      // the shadow or glow; a bevel's shadow
  Rgba highlight{};  // a bevel's highlight
  double blur_x = 0, blur_y = 0;
  double angle = 0;     // radians, clockwise on screen
  double distance = 0;  // pixels
  double strength = 1;
  bool inner = false;
  bool knockout = false;
  bool hide_object = false;  // a drop shadow drawn without the object (composite source off)
  bool on_top = false;       // a bevel on top of the object instead of inside it
  uint8_t passes = 1;        // the quality: box blurs run one after another
  // A colour matrix's four rows (red, green, blue, alpha out) of five: the factors of red, green,
  // blue and alpha in, and an offset in 0-255 units; applied to unpremultiplied colour.
  std::array<float, 20> matrix{};
  bool operator==(const Filter&) const = default;
};

// How far a list of filters spreads an object's pixels, in stage pixels on each side.
double filter_reach(const std::vector<Filter>& filters);

struct PlaceObject {
  uint16_t depth = 0;
  bool move = false;
  std::optional<uint16_t> character{};
  std::optional<Matrix> matrix{};
  std::optional<ColorTransform> color_transform{};
  std::optional<uint16_t> ratio{};
  std::optional<std::string> name{};
  std::optional<uint16_t> clip_depth{};
  std::vector<ClipAction> clip_actions{};
  std::optional<bool> visible{};
  std::optional<std::vector<Filter>> filters{};
};

struct RemoveObject {
  uint16_t depth = 0;
};

struct DoAction {
  std::vector<uint8_t> actions{};
};

struct SetBackground {
  Rgba color{};
};

// DoInitAction: actions that run once, before the first clip of `sprite` is made and before the
// frame's other actions.
struct InitAction {
  uint16_t sprite = 0;
  std::vector<uint8_t> actions{};
};

using ControlTag = std::variant<PlaceObject, RemoveObject, DoAction, SetBackground, InitAction>;

struct Timeline {
  uint16_t frame_count = 0;
  std::vector<std::vector<ControlTag>> frames{};  // one list per frame, in order
  std::vector<std::pair<std::string, uint16_t>> labels{};  // label, 0-based frame
};

struct Sprite {
  Timeline timeline{};
};

struct Glyph {
  std::vector<Contour> contours{};  // closed, filled with the text colour
  uint16_t code = 0;
  double advance = 0;  // in glyph units
};

struct Font {
  std::string name{};
  bool bold = false;
  bool italic = false;
  double units_per_em = 1024;  // 20480 for DefineFont3
  std::vector<Glyph> glyphs{};
  double ascent = 0, descent = 0, leading = 0;  // glyph units
  bool has_layout = false;
  const Glyph* by_code(uint16_t code) const;
};

struct TextGlyph {
  uint32_t index = 0;
  int32_t advance = 0;  // twips
};

struct TextRun {
  uint16_t font_id = 0;
  Rgba color{};
  int32_t x = 0, y = 0;  // twips
  uint16_t height = 0;   // twips
  std::vector<TextGlyph> glyphs{};
};

struct Text {
  Rectangle bounds{};
  Matrix matrix{};
  std::vector<TextRun> runs{};
};

struct EditText {
  Rectangle bounds{};
  std::optional<uint16_t> font_id{};
  uint16_t height = 240;  // twips
  Rgba color{0, 0, 0, 255};
  uint8_t align = 0;  // 0 left, 1 right, 2 centre, 3 justify
  uint16_t left_margin = 0, right_margin = 0, indent = 0;
  int16_t leading = 0;
  bool html = false;
  bool use_outlines = false;
  bool word_wrap = false;
  bool multiline = false;
  bool border = false;
  std::string variable{};
  std::string initial_text{};
};

// One character of a button and the states it shows in.
struct ButtonRecord {
  uint8_t states = 0;  // kUp | kOver | kDown | kHitTest
  uint16_t character = 0;
  uint16_t depth = 0;
  Matrix matrix{};
  ColorTransform color_transform{};
  std::vector<Filter> filters{};
  static constexpr uint8_t kUp = 0x01, kOver = 0x02, kDown = 0x04, kHitTest = 0x08;
};

struct ButtonAction {
  uint16_t conditions = 0;  // the events that run it (DefineButton's is a release)
  std::vector<uint8_t> actions{};
};

// DefineButton/DefineButton2. No pointer reaches the player, so a button stays in its up state
// and its actions never run; they are kept with it all the same.
struct Button {
  std::vector<ButtonRecord> records{};
  std::vector<ButtonAction> actions{};
  bool track_as_menu = false;
};

// An edge of a morph shape: where it lies at ratio 0 and at ratio 1, and its styles.
struct MorphEdge {
  Segment start{}, end{};
  uint32_t fill0 = 0, fill1 = 0, line = 0;  // 1-based, 0 for none
};


// DefineMorphShape/2: one set of styles, each with a start and an end, and the edges between.
struct MorphShape {
  Rectangle start_bounds{}, end_bounds{};
  std::vector<FillStyle> start_fills{}, end_fills{};
  std::vector<LineStyle> start_lines{}, end_lines{};
  std::vector<MorphEdge> edges{};
};

// The shape a morph shows at `ratio` (0-65535).
Shape morph_at(const MorphShape& morph, uint16_t ratio);

using Character = std::variant<Shape, Bitmap, Sprite, Font, Text, EditText, Button, MorphShape>;

// ActionScript 3 code as the file carries it: the body of a DoABC tag (tag 82 has flags and a
// name before the code, tag 72 the code alone), kept for the ActionScript 3 machine to read.
struct AbcBlock {
  std::vector<uint8_t> tag_body{};
  bool with_header = true;
  uint16_t frame = 0;  // 0-based frame of the main timeline that holds it
};

// A SymbolClass link: a character (0 for the main timeline) and the class its instances are.
struct SymbolClass {
  uint16_t character = 0;
  std::string class_name{};
};

struct MovieData {
  bool compressed = false;
  uint8_t version = 0;
  uint32_t file_length = 8;
  std::vector<uint8_t> body{};
  Rectangle stage{};
  uint16_t frame_rate_8_8 = 0;
  uint16_t frame_count = 0;
  std::map<uint16_t, Character> characters{};
  Timeline timeline{};
  std::map<std::string, uint16_t> exports{};  // ExportAssets: the names scripts attach symbols by
  std::vector<std::string> unsupported_tags{};  // names of tags met and skipped, once each
  bool actionscript3 = false;                    // FileAttributes says the scripts are ActionScript 3
  std::vector<AbcBlock> abc_blocks{};
  std::vector<SymbolClass> symbol_classes{};
  size_t loaded_bytes = 0;  // what the decoded movie holds of its memory budget
  // A linkage name of a symbol (ExportAssets), or nullptr.
  const std::string* export_name(uint16_t id) const {
    for (const auto& [name, exported] : exports)
      if (exported == id) return &name;
    return nullptr;
  }

  const Character* character(uint16_t id) const {
    auto it = characters.find(id);
    return it == characters.end() ? nullptr : &it->second;
  }
};

// A character's own bounds in twips (sprites have none of their own).
Rectangle character_bounds(const Character& character);

std::expected<std::shared_ptr<MovieData>, Error> load_movie(std::span<const uint8_t> bytes);
// Reads the tag stream after the header into the dictionary and the main timeline.
std::expected<void, Error> parse_tags(MovieData& movie, Reader& reader);

// Record readers shared by the tag parsers.
Rectangle read_rect(Reader& r);
Matrix read_matrix(Reader& r);
ColorTransform read_cxform(Reader& r, bool with_alpha);
Rgba read_rgb(Reader& r);
Rgba read_rgba(Reader& r);
// A count of fill or line styles; `extended` ones may hold 0xff and more.
uint16_t read_count(Reader& r, bool extended);
// The caps, join and miter limit of a DefineShape4 or DefineMorphShape2 line style after its
// width; true if a fill follows instead of a colour.
bool read_line_ends(Reader& r, LineStyle& l);
// An edge record after its edge flag, starting at `pen`; a straight edge has its control point
// at its end.
Segment read_edge(Reader& r, Point pen);

std::expected<Shape, Error> parse_shape(Reader& r, int version);  // DefineShape 1-4 after the id
std::expected<Bitmap, Error> parse_bits_lossless(Reader& r, int version);
std::expected<Bitmap, Error> parse_bits_jpeg(Reader& r, int version, std::span<const uint8_t> tables);
std::expected<Font, Error> parse_font(Reader& r, int version);  // DefineFont2/3 after the id
std::expected<Font, Error> parse_font1(Reader& r);                // DefineFont after the id
// DefineFontInfo/2 after the font id: the name, style and character codes of a DefineFont.
std::expected<void, Error> parse_font_info(Reader& r, int version, Font& font);
std::expected<Button, Error> parse_button(Reader& r, int version);  // DefineButton/2 after the id
std::expected<MorphShape, Error> parse_morph_shape(Reader& r, int version);  // after the id
std::expected<std::vector<Filter>, Error> parse_filters(Reader& r);
std::expected<Text, Error> parse_text(Reader& r, int version);   // DefineText/2 after the id
std::expected<EditText, Error> parse_edit_text(Reader& r);
std::expected<PlaceObject, Error> parse_place_object(Reader& r, int version, uint8_t swf_version);
// Closed contours from the glyph or shape records of a font glyph.
std::expected<std::vector<Contour>, Error> parse_glyph(Reader& r);

}  // namespace platform::swf::detail
