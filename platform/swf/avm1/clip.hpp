#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/swf/avm1/object_root.hpp"
#include "platform/swf/avm1/value.hpp"

namespace platform::swf::avm1 {

class TextField;

// The clip properties that GetProperty / SetProperty address by number, in the format's order.
enum class Property : std::uint8_t {
  X = 0, Y, XScale, YScale, CurrentFrame, TotalFrames, Alpha, Visible, Width, Height,
  Rotation, Target, FramesLoaded, Name, DropTarget, Url, HighQuality, FocusRect, SoundBufTime,
  Quality, XMouse, YMouse,
};
inline constexpr int property_count = 22;

// A point, a box and an affine map in a clip's pixels: x' = a x + c y + tx, y' = b x + d y + ty.
struct ClipPoint {
  double x = 0, y = 0;
};
struct ClipRect {
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};
struct ClipMatrix {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// A clip's colour transform as the Color object sees it: channel' = channel * mult + add, on 0-255.
struct ClipColor {
  double r_mult = 1, g_mult = 1, b_mult = 1, a_mult = 1;
  double r_add = 0, g_add = 0, b_add = 0, a_add = 0;
};

// One call of the drawing API, in the clip's pixels. Colours are 0xRRGGBB with an alpha of 0-100.
struct DrawCommand {
  enum class Kind : std::uint8_t { Clear, LineStyle, NoLine, BeginFill, BeginGradientFill, EndFill, MoveTo, LineTo, CurveTo };
  enum class Cap : std::uint8_t { Round, None, Square };
  enum class Join : std::uint8_t { Round, Bevel, Miter };
  struct Stop {
    std::uint32_t rgb = 0;
    double alpha = 100;
    double ratio = 0;  // 0-255
  };
  Kind kind = Kind::Clear;
  double x = 0, y = 0;                // MoveTo, LineTo, CurveTo (the anchor)
  double control_x = 0, control_y = 0;  // CurveTo
  std::uint32_t rgb = 0;              // LineStyle, BeginFill
  double alpha = 100;                 // LineStyle, BeginFill
  double thickness = 0;               // LineStyle: 0 is a hairline
  Cap caps = Cap::Round;              // LineStyle
  Join joints = Join::Round;          // LineStyle
  double miter_limit = 3;             // LineStyle
  bool radial = false;                // BeginGradientFill: linear or radial
  std::vector<Stop> stops{};          // BeginGradientFill
  ClipMatrix gradient{};              // BeginGradientFill: maps the gradient box (-819.2..819.2) to the clip
  std::uint8_t spread = 0;            // BeginGradientFill: 0 pad, 1 reflect, 2 repeat
  bool linear_rgb = false;            // BeginGradientFill
  double focal = 0;                   // BeginGradientFill: -1..1 for a radial gradient
};

// The most stops a gradient fill takes; more are ignored.
inline constexpr std::size_t max_gradient_stops = 15;

// Depths as scripts number them: the timeline's depth d is d - 16384 here, and scripts place their
// own clips from 0 up to max_script_depth.
inline constexpr std::int32_t timeline_depth_offset = 16384;
inline constexpr std::int32_t min_script_depth = -16384;
inline constexpr std::int32_t max_script_depth = 2130690044;

// A movie clip (a sprite instance or the main timeline) as scripts see it. The player implements it;
// the VM calls the player only through this interface.
//
// The VM refers to clips by path (see Value::clip) and finds them again through parent() and
// child_by_name() from the root handed to Vm::run, so a clip pointer is only used during one call
// into the VM. Every child that scripts can reach needs a non-empty name; the player names unnamed
// instances "instanceN" as players do.
class Clip {
 public:
  virtual ~Clip() = default;

  virtual Clip* parent() = 0;                              // nullptr for the root
  virtual Clip* child_by_name(std::string_view name) = 0;  // case-insensitive below SWF 7
  virtual std::string name() const = 0;                    // "" for the root
  // This timeline's variables. The clip just keeps the root; the VM creates the object on first use.
  virtual ObjectRoot& variables() = 0;

  // Values in script units: _x/_y/_width/_height in pixels, _xscale/_yscale/_alpha in per cent,
  // _rotation in degrees (-180..180), _visible boolean, _currentframe 1-based, _totalframes,
  // _framesloaded counts. The VM answers _target and _name itself; a clip answers undefined for a
  // property it does not keep. Setting a property to the value it already has is no change.
  virtual Value get_property(Property p) = 0;
  virtual void set_property(Property p, const Value& v) = 0;  // v is already a number, bool or string

  virtual void play() = 0;
  virtual void stop() = 0;
  virtual void goto_frame(std::uint32_t frame_index, bool and_play) = 0;  // 0-based; clamped by the clip
  virtual bool goto_label(std::string_view label, bool and_play) = 0;     // false: no such label
  virtual void next_frame() = 0;
  virtual void previous_frame() = 0;

  // A text field is reached by name like a clip; it answers this with its TextField side.
  virtual TextField* text_field() { return nullptr; }
  // A button is reached by name like a clip too, with the display properties (_x, _alpha,
  // _visible, ...) and none of the movie-clip methods.
  virtual bool is_button() const { return false; }
  // A new empty text field at `depth` (a script depth) with its box in this clip's pixels,
  // replacing what stood there; null when it cannot be made.
  virtual Clip* create_text_field(std::string_view /*name*/, std::int32_t /*depth*/, double /*x*/, double /*y*/,
                                  double /*width*/, double /*height*/) {
    return nullptr;
  }

  // ---- The movie-clip API. A clip that does not keep a display list answers as an empty clip.
  // New clips stand at `depth` (a script depth) of this clip, or of its parent for a duplicate,
  // replacing what stood there. They come back null when they cannot be made: a depth out of
  // range, an unknown symbol, or the movie's limits (memory, nesting).
  virtual Clip* create_empty_child(std::string_view /*name*/, std::int32_t /*depth*/) { return nullptr; }
  // A child made from the symbol exported under `symbol` (ExportAssets).
  virtual Clip* attach_child(std::string_view /*symbol*/, std::string_view /*name*/, std::int32_t /*depth*/) {
    return nullptr;
  }
  // A copy of this clip beside it: the same symbol, placement, colour, clip events and drawing.
  virtual Clip* duplicate(std::string_view /*name*/, std::int32_t /*depth*/) { return nullptr; }
  // The export name of the symbol the clip was made from ("" when it has none).
  virtual std::string symbol_name() const { return {}; }
  // Takes the clip off the display list; false for the root and for clips at timeline depths.
  virtual bool remove() { return false; }
  virtual std::int32_t script_depth() const { return 0; }
  // The depth just above the highest depth in use among the children, at least 0.
  virtual std::int32_t next_highest_depth() const { return 0; }
  // Moves the clip to `depth` of its parent, the clip there (if any) to where this one stood.
  virtual bool swap_depth(std::int32_t /*depth*/) { return false; }
  virtual bool swap_with(Clip& /*sibling*/) { return false; }

  // The clip's pixels to the root's pixels.
  virtual ClipMatrix to_root() { return {}; }
  // The box around what the clip shows (its drawing, shapes and children) in its own pixels; none
  // for a clip that shows nothing.
  virtual std::optional<ClipRect> bounds() { return std::nullopt; }
  // Whether the clip's shapes (not only their box) cover a point given in the root's pixels.
  virtual bool covers(ClipPoint /*root_point*/) { return false; }

  virtual ClipColor color() { return {}; }
  virtual void set_color(const ClipColor& /*color*/) {}

  virtual void draw(const DrawCommand& /*command*/) {}
};

}  // namespace platform::swf::avm1
