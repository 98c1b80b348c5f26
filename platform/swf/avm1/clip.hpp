#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  // A new empty text field at `depth` (a script depth) with its box in this clip's pixels,
  // replacing what stood there; null when it cannot be made.
  virtual Clip* create_text_field(std::string_view /*name*/, std::int32_t /*depth*/, double /*x*/, double /*y*/,
                                  double /*width*/, double /*height*/) {
    return nullptr;
  }
};

}  // namespace platform::swf::avm1
