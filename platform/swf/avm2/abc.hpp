#pragma once
// An ActionScript byte code file (ABC), the payload of a DoABC tag, as the machine keeps it: the
// constant pools, method signatures, classes, scripts and method bodies. Every index the file holds
// is checked against the table it points into when the file is read, so code that uses a parsed
// file may index the tables without further checks. Instruction streams are kept as bytes and
// decoded, bounds-checked, when they run.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/swf/avm1/run_limit.hpp"

namespace platform::swf::avm2 {

// Both script machines say which of their limits stopped a run.
using RunLimit = avm1::RunLimit;

struct Error {
  std::string message;
  RunLimit limit = RunLimit::None;  // the limit that stopped the run, if that is what stopped it
};

// Namespace kinds as the file writes them.
namespace ns_kind {
inline constexpr std::uint8_t kNamespace = 0x08, kPackage = 0x16, kPackageInternal = 0x17, kProtected = 0x18,
                              kExplicit = 0x19, kStaticProtected = 0x1A, kPrivate = 0x05;
}

struct Namespace {
  std::uint8_t kind = 0;
  std::uint32_t name = 0;  // string index; 0 for no name
};

// Multiname kinds as the file writes them.
namespace mn_kind {
inline constexpr std::uint8_t kQName = 0x07, kQNameA = 0x0D, kRTQName = 0x0F, kRTQNameA = 0x10,
                              kRTQNameL = 0x11, kRTQNameLA = 0x12, kMultiname = 0x09, kMultinameA = 0x0E,
                              kMultinameL = 0x1B, kMultinameLA = 0x1C, kTypeName = 0x1D;
}

struct Multiname {
  std::uint8_t kind = 0;      // 0 for entry 0 (the any name, "*")
  std::uint32_t ns = 0;       // QName: namespace index
  std::uint32_t name = 0;     // QName, RTQName, Multiname: string index (0: any name)
  std::uint32_t ns_set = 0;   // Multiname, MultinameL: namespace-set index
  std::uint32_t base = 0;     // TypeName: multiname index of the generic type (Vector)
  std::vector<std::uint32_t> params{};  // TypeName: multiname indices of the type parameters

  bool attribute() const;
  bool runtime_name() const;       // the name comes from the stack
  bool runtime_namespace() const;  // the namespace comes from the stack
};

struct ConstantPool {
  // Entry 0 of each table stands for "none" (0, NaN, the empty string, any namespace or name).
  std::vector<std::int32_t> ints{0};
  std::vector<std::uint32_t> uints{0};
  std::vector<double> doubles{0};
  std::vector<std::string> strings{""};
  std::vector<Namespace> namespaces{Namespace{}};
  std::vector<std::vector<std::uint32_t>> ns_sets{{}};
  std::vector<Multiname> multinames{Multiname{}};
};

// Kinds of constant values for optional parameters and slot defaults.
namespace value_kind {
inline constexpr std::uint8_t kInt = 0x03, kUInt = 0x04, kDouble = 0x06, kUtf8 = 0x01, kTrue = 0x0B,
                              kFalse = 0x0A, kNull = 0x0C, kUndefined = 0x00;
// Namespace kinds (0x08, 0x16...) also name namespace constants.
}

struct Constant {
  std::uint8_t kind = value_kind::kUndefined;
  std::uint32_t index = 0;
};

namespace method_flags {
inline constexpr std::uint8_t kNeedArguments = 0x01, kNeedActivation = 0x02, kNeedRest = 0x04,
                              kHasOptional = 0x08, kSetDxns = 0x40, kHasParamNames = 0x80;
}

struct MethodInfo {
  std::vector<std::uint32_t> param_types{};  // multiname indices, 0 for any
  std::uint32_t return_type = 0;
  std::uint32_t name = 0;  // string index
  std::uint8_t flags = 0;
  std::vector<Constant> optional{};  // defaults of the last parameters
  std::optional<std::uint32_t> body{};  // index into AbcFile::bodies
};

enum class TraitKind : std::uint8_t { Slot = 0, Method = 1, Getter = 2, Setter = 3, Class = 4, Function = 5, Const = 6 };

namespace trait_attr {
inline constexpr std::uint8_t kFinal = 0x1, kOverride = 0x2, kMetadata = 0x4;
}

struct Trait {
  std::uint32_t name = 0;  // a QName's multiname index
  TraitKind kind = TraitKind::Slot;
  std::uint8_t attributes = 0;
  std::uint32_t slot_id = 0;     // Slot, Const, Class, Function: 0 lets the machine choose
  std::uint32_t type_name = 0;   // Slot, Const: multiname index
  Constant value{};              // Slot, Const: the default
  std::uint32_t index = 0;       // Method, Getter, Setter, Function: method; Class: class index
};

namespace instance_flags {
inline constexpr std::uint8_t kSealed = 0x01, kFinal = 0x02, kInterface = 0x04, kProtectedNs = 0x08;
}

struct InstanceInfo {
  std::uint32_t name = 0;        // QName multiname index
  std::uint32_t super_name = 0;  // multiname index, 0 for none
  std::uint8_t flags = 0;
  std::uint32_t protected_ns = 0;
  std::vector<std::uint32_t> interfaces{};  // multiname indices
  std::uint32_t init = 0;                   // method index of the constructor
  std::vector<Trait> traits{};
};

struct ClassInfo {
  std::uint32_t init = 0;  // method index of the class (static) initialiser
  std::vector<Trait> traits{};
};

struct ScriptInfo {
  std::uint32_t init = 0;
  std::vector<Trait> traits{};
};

struct ExceptionInfo {
  std::uint32_t from = 0, to = 0, target = 0;  // byte offsets into the body's code
  std::uint32_t type = 0;                      // multiname index, 0 catches everything
  std::uint32_t var_name = 0;                  // multiname index
};

struct MethodBody {
  std::uint32_t method = 0;
  std::uint32_t max_stack = 0;
  std::uint32_t local_count = 0;
  std::uint32_t init_scope_depth = 0;
  std::uint32_t max_scope_depth = 0;
  std::vector<std::uint8_t> code{};
  std::vector<ExceptionInfo> exceptions{};
  std::vector<Trait> traits{};  // the activation object's slots
};

struct AbcFile {
  std::uint16_t minor_version = 16;
  std::uint16_t major_version = 46;
  ConstantPool pool{};
  std::vector<MethodInfo> methods{};
  std::vector<InstanceInfo> instances{};
  std::vector<ClassInfo> classes{};  // one per instance, same index
  std::vector<ScriptInfo> scripts{};
  std::vector<MethodBody> bodies{};

  // The text of a string index and the local name and namespace name of a QName.
  const std::string& string(std::uint32_t index) const { return pool.strings[index]; }
};

// Reads the operands of a method body's instructions from `code` at `pc`, which the caller owns and
// steps. Reading past the end calls `PastEnd{}()`, which must not return.
template <class PastEnd>
struct CodeReader {
  const std::vector<std::uint8_t>& code;
  std::size_t& pc;
  std::uint8_t u8() {
    if (pc >= code.size()) PastEnd{}();
    return code[pc++];
  }
  std::uint32_t u30() {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 5; ++i) {
      std::uint8_t b = u8();
      v |= static_cast<std::uint32_t>(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) break;
    }
    return v;
  }
  std::int32_t s24() {
    std::uint32_t v = u8();
    v |= static_cast<std::uint32_t>(u8()) << 8;
    v |= static_cast<std::uint32_t>(u8()) << 16;
    if (v & 0x800000) v |= 0xff000000u;
    return static_cast<std::int32_t>(v);
  }
};

// Reads a whole ABC file. Damaged or inconsistent data (a table running past the end, an index out
// of range, an unknown kind) is refused with an error that says what and where.
std::expected<AbcFile, Error> parse_abc(std::span<const std::uint8_t> bytes);

// The payload of the two DoABC tags: tag 82 carries flags and a name before the ABC bytes, tag 72
// the bytes alone.
struct DoAbc {
  std::uint32_t flags = 0;  // 1: lazy initialise
  std::string name{};
  std::span<const std::uint8_t> abc{};
};
std::expected<DoAbc, Error> parse_do_abc(std::span<const std::uint8_t> tag_body, bool with_header);

}  // namespace platform::swf::avm2
