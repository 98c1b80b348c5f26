#pragma once
// An assembler for AVM1 action bytes (the bytecode of DoAction tags, clip actions and function
// bodies), with labels whose branch offsets are fixed up when the code is finished.
//
//   clock_movie::Assembler a;
//   auto done = a.new_label();
//   a.push({"hours"}).op(clock_movie::Op::GetVariable).op(clock_movie::Op::Not).if_true(done);
//   a.push({"hours", 12}).op(clock_movie::Op::SetVariable);
//   a.bind(done);
//   std::vector<uint8_t> bytes = a.finish();  // ends with the End action

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace clock_movie {

// Action codes. Actions from 0x80 up carry a length and data and have their own methods below;
// the rest are written with `op`.
enum class Op : uint8_t {
  End = 0x00,
  NextFrame = 0x04,
  PreviousFrame = 0x05,
  Play = 0x06,
  Stop = 0x07,
  ToggleQuality = 0x08,
  StopSounds = 0x09,
  Add = 0x0A,
  Subtract = 0x0B,
  Multiply = 0x0C,
  Divide = 0x0D,
  Equals = 0x0E,
  Less = 0x0F,
  And = 0x10,
  Or = 0x11,
  Not = 0x12,
  StringEquals = 0x13,
  StringLength = 0x14,
  StringExtract = 0x15,
  Pop = 0x17,
  ToInteger = 0x18,
  GetVariable = 0x1C,
  SetVariable = 0x1D,
  SetTarget2 = 0x20,
  StringAdd = 0x21,
  GetProperty = 0x22,
  SetProperty = 0x23,
  CloneSprite = 0x24,
  RemoveSprite = 0x25,
  Trace = 0x26,
  StartDrag = 0x27,
  EndDrag = 0x28,
  StringLess = 0x29,
  Throw = 0x2A,
  CastOp = 0x2B,
  ImplementsOp = 0x2C,
  RandomNumber = 0x30,
  MbStringLength = 0x31,
  CharToAscii = 0x32,
  AsciiToChar = 0x33,
  GetTime = 0x34,
  MbStringExtract = 0x35,
  MbCharToAscii = 0x36,
  MbAsciiToChar = 0x37,
  Delete = 0x3A,
  Delete2 = 0x3B,
  DefineLocal = 0x3C,
  CallFunction = 0x3D,
  Return = 0x3E,
  Modulo = 0x3F,
  NewObject = 0x40,
  DefineLocal2 = 0x41,
  InitArray = 0x42,
  InitObject = 0x43,
  TypeOf = 0x44,
  TargetPath = 0x45,
  Enumerate = 0x46,
  Add2 = 0x47,
  Less2 = 0x48,
  Equals2 = 0x49,
  ToNumber = 0x4A,
  ToString = 0x4B,
  PushDuplicate = 0x4C,
  StackSwap = 0x4D,
  GetMember = 0x4E,
  SetMember = 0x4F,
  Increment = 0x50,
  Decrement = 0x51,
  CallMethod = 0x52,
  NewMethod = 0x53,
  InstanceOf = 0x54,
  Enumerate2 = 0x55,
  BitAnd = 0x60,
  BitOr = 0x61,
  BitXor = 0x62,
  BitLShift = 0x63,
  BitRShift = 0x64,
  BitURShift = 0x65,
  StrictEquals = 0x66,
  Greater = 0x67,
  StringGreater = 0x68,
  Extends = 0x69,
  // Actions with data.
  GotoFrame = 0x81,
  GetUrl = 0x83,
  StoreRegister = 0x87,
  ConstantPool = 0x88,
  WaitForFrame = 0x8A,
  SetTarget = 0x8B,
  GotoLabel = 0x8C,
  WaitForFrame2 = 0x8D,
  DefineFunction2 = 0x8E,
  Try = 0x8F,
  With = 0x94,
  Push = 0x96,
  Jump = 0x99,
  GetUrl2 = 0x9A,
  DefineFunction = 0x9B,
  If = 0x9D,
  Call = 0x9E,
  GotoFrame2 = 0x9F,
};

// Indices of the clip properties for GetProperty and SetProperty.
namespace property {
inline constexpr int X = 0, Y = 1, XScale = 2, YScale = 3, CurrentFrame = 4, TotalFrames = 5, Alpha = 6,
                     Visible = 7, Width = 8, Height = 9, Rotation = 10, Target = 11, FramesLoaded = 12, Name = 13,
                     DropTarget = 14, Url = 15, HighQuality = 16, FocusRect = 17, SoundBufTime = 18,
                     Quality = 19, XMouse = 20, YMouse = 21;
}

// One value of a Push action; the constructor picks the pushed type.
struct Null {};
struct Undefined {};
struct Register {
  uint8_t index;
};
struct Constant {
  uint16_t index;  // into the constant pool; one byte when below 256
};
struct Float {
  float value;  // pushed as a 32-bit float
};

class PushValue {
 public:
  using Data = std::variant<std::string, Float, Null, Undefined, Register, bool, double, int32_t, Constant>;
  PushValue(const char* s) : data_(std::string(s)) {}
  PushValue(std::string_view s) : data_(std::string(s)) {}
  PushValue(std::string s) : data_(std::move(s)) {}
  PushValue(Float f) : data_(f) {}
  PushValue(Null n) : data_(n) {}
  PushValue(Undefined u) : data_(u) {}
  PushValue(Register r) : data_(r) {}
  PushValue(bool b) : data_(b) {}
  PushValue(double d) : data_(d) {}
  PushValue(int32_t i) : data_(i) {}
  PushValue(Constant c) : data_(c) {}
  const Data& data() const { return data_; }

 private:
  Data data_;
};

struct RegisterParam {
  uint8_t register_index;  // 0: the parameter lives in a variable, not a register
  std::string name;
};

// DefineFunction2's flags.
namespace function_flag {
inline constexpr uint16_t PreloadThis = 0x0001, SuppressThis = 0x0002, PreloadArguments = 0x0004,
                          SuppressArguments = 0x0008, PreloadSuper = 0x0010, SuppressSuper = 0x0020,
                          PreloadRoot = 0x0040, PreloadParent = 0x0080, PreloadGlobal = 0x0100;
}

class Assembler {
 public:
  struct Label {
    size_t id;
  };
  // A function or with block whose body size is written at its end.
  struct Block {
    size_t size_at;  // position of the 16-bit size
    size_t body_start;
  };

  Label new_label();
  Assembler& bind(Label label);  // the label stands for the next action written

  Assembler& op(Op code);  // an action without data
  Assembler& push(std::initializer_list<PushValue> values);
  Assembler& constant_pool(const std::vector<std::string>& constants);
  Assembler& jump(Label target);
  Assembler& if_true(Label target);  // pops a value; branches when it is true
  Assembler& store_register(uint8_t index);
  Assembler& goto_frame(uint16_t frame);  // 0-based
  Assembler& goto_label(std::string_view label);
  Assembler& goto_frame2(bool play, uint16_t scene_bias = 0);  // pops the frame
  Assembler& get_url(std::string_view url, std::string_view target);
  Assembler& get_url2(uint8_t flags);
  Assembler& set_target(std::string_view target);
  Assembler& wait_for_frame(uint16_t frame, uint8_t skip);
  Assembler& wait_for_frame2(uint8_t skip);
  Assembler& with_begin(Block& block);  // pops the object; the block's actions run with it
  Assembler& with_end(const Block& block);

  // A function's body is written between begin and end; end writes the body's size.
  Block define_function(std::string_view name, const std::vector<std::string>& params);
  Block define_function2(std::string_view name, uint8_t register_count, uint16_t flags,
                         const std::vector<RegisterParam>& params);
  Assembler& end_function(const Block& block);

  // An action as given: a code and its data (for codes from 0x80 up) or none.
  Assembler& raw(uint8_t code, const std::vector<uint8_t>& data = {});

  // Conveniences for the common shapes of clock scripts.
  Assembler& get_variable(std::string_view name);  // push name, GetVariable
  Assembler& set_variable_to_top(std::string_view name);  // value on top: push name, swap, SetVariable

  size_t size() const { return code_.size(); }
  // The bytes with every branch fixed up, followed by the End action. The assembler is left empty.
  std::vector<uint8_t> finish();
  // The bytes with branches fixed up, without an End action (for code spliced elsewhere).
  std::vector<uint8_t> finish_without_end();

 private:
  void header(Op code, size_t length);
  void u8(uint8_t v) { code_.push_back(v); }
  void u16(uint16_t v);
  void string(std::string_view s);
  void branch(Op code, Label target);

  std::vector<uint8_t> code_;
  std::vector<std::ptrdiff_t> labels_;  // -1 while unbound
  struct Fixup {
    size_t offset_at;  // position of the 16-bit offset
    size_t label;
  };
  std::vector<Fixup> fixups_;
};

}  // namespace clock_movie
