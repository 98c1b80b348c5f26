#pragma once
// An assembler for ActionScript byte code files (ABC, the payload of DoABC tags): constant pools
// with interned entries, method signatures and bodies, classes and scripts, and a code builder
// with labels whose branch offsets are fixed up when the code is finished. With it the player
// engine's tests write small ActionScript 3 movies.
//
//   clock_movie::abc::File f;
//   clock_movie::abc::Code c;
//   c.op(Op::GetLocal0).op(Op::PushScope);
//   c.op(Op::FindPropStrict, f.qname("", "trace")).push_string(f, "hi").op(Op::CallPropVoid, f.qname("", "trace"), 1);
//   c.op(Op::ReturnVoid);
//   uint32_t init = f.method({});
//   f.body(init, c, {.max_stack = 4, .local_count = 1, .max_scope_depth = 1});
//   f.script(init, {});
//   std::vector<uint8_t> abc = f.bytes();

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tools/clock-movie/swf_writer.hpp"

namespace clock_movie::abc {

enum class Op : uint8_t {
  Bkpt = 0x01, Nop = 0x02, Throw = 0x03, GetSuper = 0x04, SetSuper = 0x05, Dxns = 0x06, DxnsLate = 0x07,
  Kill = 0x08, Label = 0x09, IfNlt = 0x0C, IfNle = 0x0D, IfNgt = 0x0E, IfNge = 0x0F, Jump = 0x10,
  IfTrue = 0x11, IfFalse = 0x12, IfEq = 0x13, IfNe = 0x14, IfLt = 0x15, IfLe = 0x16, IfGt = 0x17, IfGe = 0x18,
  IfStrictEq = 0x19, IfStrictNe = 0x1A, LookupSwitch = 0x1B, PushWith = 0x1C, PopScope = 0x1D,
  NextName = 0x1E, HasNext = 0x1F, PushNull = 0x20, PushUndefined = 0x21, NextValue = 0x23,
  PushByte = 0x24, PushShort = 0x25, PushTrue = 0x26, PushFalse = 0x27, PushNaN = 0x28, Pop = 0x29,
  Dup = 0x2A, Swap = 0x2B, PushString = 0x2C, PushInt = 0x2D, PushUInt = 0x2E, PushDouble = 0x2F,
  PushScope = 0x30, PushNamespace = 0x31, HasNext2 = 0x32, NewFunction = 0x40, Call = 0x41,
  Construct = 0x42, CallMethod = 0x43, CallStatic = 0x44, CallSuper = 0x45, CallProperty = 0x46,
  ReturnVoid = 0x47, ReturnValue = 0x48, ConstructSuper = 0x49, ConstructProp = 0x4A, CallPropLex = 0x4C,
  CallSuperVoid = 0x4E, CallPropVoid = 0x4F, ApplyType = 0x53, NewObject = 0x55, NewArray = 0x56,
  NewActivation = 0x57, NewClass = 0x58, GetDescendants = 0x59, NewCatch = 0x5A, FindPropStrict = 0x5D,
  FindProperty = 0x5E, FindDef = 0x5F, GetLex = 0x60, SetProperty = 0x61, GetLocal = 0x62, SetLocal = 0x63,
  GetGlobalScope = 0x64, GetScopeObject = 0x65, GetProperty = 0x66, InitProperty = 0x68,
  DeleteProperty = 0x6A, GetSlot = 0x6C, SetSlot = 0x6D, GetGlobalSlot = 0x6E, SetGlobalSlot = 0x6F,
  ConvertS = 0x70, EscXElem = 0x71, EscXAttr = 0x72, ConvertI = 0x73, ConvertU = 0x74, ConvertD = 0x75,
  ConvertB = 0x76, ConvertO = 0x77, CheckFilter = 0x78, Coerce = 0x80, CoerceB = 0x81, CoerceA = 0x82,
  CoerceI = 0x83, CoerceD = 0x84, CoerceS = 0x85, AsType = 0x86, AsTypeLate = 0x87, CoerceU = 0x88,
  CoerceO = 0x89, Negate = 0x90, Increment = 0x91, IncLocal = 0x92, Decrement = 0x93, DecLocal = 0x94,
  TypeOf = 0x95, Not = 0x96, BitNot = 0x97, Add = 0xA0, Subtract = 0xA1, Multiply = 0xA2, Divide = 0xA3,
  Modulo = 0xA4, LShift = 0xA5, RShift = 0xA6, URShift = 0xA7, BitAnd = 0xA8, BitOr = 0xA9, BitXor = 0xAA,
  Equals = 0xAB, StrictEquals = 0xAC, LessThan = 0xAD, LessEquals = 0xAE, GreaterThan = 0xAF,
  GreaterEquals = 0xB0, InstanceOf = 0xB1, IsType = 0xB2, IsTypeLate = 0xB3, In = 0xB4,
  IncrementI = 0xC0, DecrementI = 0xC1, IncLocalI = 0xC2, DecLocalI = 0xC3, NegateI = 0xC4, AddI = 0xC5,
  SubtractI = 0xC6, MultiplyI = 0xC7, GetLocal0 = 0xD0, GetLocal1 = 0xD1, GetLocal2 = 0xD2,
  GetLocal3 = 0xD3, SetLocal0 = 0xD4, SetLocal1 = 0xD5, SetLocal2 = 0xD6, SetLocal3 = 0xD7,
  Debug = 0xEF, DebugLine = 0xF0, DebugFile = 0xF1, BkptLine = 0xF2, Timestamp = 0xF3,
};

// Namespace and multiname kinds as the file writes them.
inline constexpr uint8_t kPackageNs = 0x16, kPackageInternalNs = 0x17, kProtectedNs = 0x18, kPrivateNs = 0x05,
                         kNamespaceNs = 0x08, kStaticProtectedNs = 0x1A;

struct Label {
  size_t id = 0;
};

// The instructions of one method body.
class Code {
 public:
  Code& op(Op op);                                    // an instruction without operands
  Code& op(Op op, uint32_t operand);                  // one u30 operand (getscopeobject: one byte)
  Code& op(Op op, uint32_t operand1, uint32_t operand2);  // two u30 operands (calls, hasnext2)
  Code& push_byte(int8_t value);
  Code& push_short(int16_t value);
  Code& raw(std::vector<uint8_t> bytes);              // anything, for damaged code

  Label new_label();
  Code& bind(Label label);                            // the label stands at the current position
  Code& jump(Op op, Label target);                    // Jump and the If* branches
  Code& lookup_switch(Label default_target, const std::vector<Label>& cases);

  uint32_t position() const { return static_cast<uint32_t>(bytes_.size()); }
  uint32_t position_of(Label label) const;            // of a bound label
  std::vector<uint8_t> finish() const;                // branch offsets filled in

 private:
  void u30(uint32_t value);
  struct Fixup {
    size_t at;         // where the s24 goes
    size_t base;       // the position the offset counts from
    size_t label;
  };
  std::vector<uint8_t> bytes_;
  std::vector<std::optional<size_t>> labels_;
  std::vector<Fixup> fixups_;
};

struct Constant {
  uint8_t kind = 0;  // 0 undefined, 0x01 string, 0x03 int, 0x04 uint, 0x06 double, 0x0A false, 0x0B true, 0x0C null
  uint32_t index = 0;
};

struct Trait {
  enum class Kind : uint8_t { Slot = 0, Method = 1, Getter = 2, Setter = 3, Class = 4, Function = 5, Const = 6 };
  uint32_t name = 0;  // a QName index
  Kind kind = Kind::Slot;
  uint8_t attributes = 0;  // 1 final, 2 override
  uint32_t slot_id = 0;
  uint32_t type_name = 0;
  Constant value{};
  uint32_t index = 0;  // method or class index

  static Trait slot(uint32_t name, uint32_t slot_id = 0, uint32_t type = 0, Constant value = {});
  static Trait constant(uint32_t name, uint32_t slot_id, uint32_t type, Constant value);
  static Trait method(uint32_t name, uint32_t method, Kind kind = Kind::Method, uint8_t attributes = 0);
  static Trait class_(uint32_t name, uint32_t class_index, uint32_t slot_id = 0);
};

struct Method {
  std::vector<uint32_t> param_types{};  // multiname indices, 0 for any
  uint32_t return_type = 0;
  std::string name{};
  uint8_t flags = 0;                   // 0x01 arguments, 0x02 activation, 0x04 rest (0x08 is set for optional)
  std::vector<Constant> optional{};    // defaults of the last parameters
};

struct Exception {
  Label from, to, target;
  uint32_t type = 0;      // multiname, 0 for any
  uint32_t var_name = 0;  // multiname
};

struct BodyOptions {
  uint32_t max_stack = 16;
  uint32_t local_count = 1;
  uint32_t init_scope_depth = 0;
  uint32_t max_scope_depth = 8;
  std::vector<Exception> exceptions{};
  std::vector<Trait> traits{};  // activation slots
};

struct Class {
  uint32_t name = 0;        // QName
  uint32_t super_name = 0;  // multiname, 0 for none (Object only)
  uint8_t flags = 0x01;     // 1 sealed, 2 final, 4 interface, 8 protected namespace
  uint32_t protected_ns = 0;
  std::vector<uint32_t> interfaces{};
  uint32_t instance_init = 0;  // method
  std::vector<Trait> instance_traits{};
  uint32_t class_init = 0;  // method
  std::vector<Trait> class_traits{};
};

// One ABC file under construction. Pool entries are interned: asking twice gives the same index.
class File {
 public:
  uint32_t string(std::string_view text);
  uint32_t integer(int32_t value);
  uint32_t uinteger(uint32_t value);
  uint32_t number(double value);
  uint32_t ns(uint8_t kind, std::string_view name);
  uint32_t ns_set(std::vector<uint32_t> namespaces);
  uint32_t qname(uint32_t ns_index, std::string_view name);
  // A name in a public package ("" for the top level, "flash.display"...).
  uint32_t qname(std::string_view package, std::string_view name) { return qname(ns(kPackageNs, package), name); }
  uint32_t multiname(std::string_view name, uint32_t ns_set_index);
  uint32_t multiname_l(uint32_t ns_set_index);  // the name comes from the stack
  uint32_t rtqname_l();
  uint32_t type_name(uint32_t base, std::vector<uint32_t> params);
  // Any multiname record as given, for damaged files.
  uint32_t raw_multiname(std::vector<uint8_t> record);

  uint32_t method(const Method& method);
  void body(uint32_t method, const Code& code, const BodyOptions& options = {});
  uint32_t add_class(const Class& c);
  void script(uint32_t init, std::vector<Trait> traits);

  std::vector<uint8_t> bytes() const;

 private:
  struct Body {
    uint32_t method;
    std::vector<uint8_t> code;
    BodyOptions options;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> exceptions;  // resolved from/to/target
  };
  std::vector<std::string> strings_;
  std::vector<int32_t> ints_;
  std::vector<uint32_t> uints_;
  std::vector<double> doubles_;
  std::vector<std::pair<uint8_t, uint32_t>> namespaces_;
  std::vector<std::vector<uint32_t>> ns_sets_;
  std::vector<std::vector<uint8_t>> multinames_;  // encoded records
  std::vector<Method> methods_;
  std::vector<Class> classes_;
  std::vector<std::pair<uint32_t, std::vector<Trait>>> scripts_;
  std::vector<Body> bodies_;
};

// ---- SWF tags of ActionScript 3 movies ------------------------------------------------------

// FileAttributes with the ActionScript 3 flag (SWF 8+: the first tag of the file).
void file_attributes(Timeline& timeline, bool actionscript3 = true);
// DoABC (tag 82) with flags and a name; `lazy` sets the lazy-initialise flag.
void do_abc(Timeline& timeline, std::span<const uint8_t> abc, std::string_view name = "", bool lazy = true);
// SymbolClass: ties character ids (0 for the main timeline) to class names.
void symbol_class(Timeline& timeline, const std::vector<std::pair<uint16_t, std::string>>& symbols);

}  // namespace clock_movie::abc
