// Type-checks a WGSL module and writes Vulkan GLSL 450 for each of its entry points.
//
// Every name of the module is renamed in the GLSL so that no WGSL name can clash with a GLSL
// keyword or built-in: module-scope names become "w_" + name ("x" + the name with each '_' written
// "_1" when it starts with '_' or holds "__", which GLSL reserves), and locals and parameters
// "l<n>" + that, numbered per function. Names of our own (main, in_*, out_*, result, wgsl_rem,
// block_*, buffer_*) cannot take those forms.
// Abstract numbers (literals without a suffix) are written in the concrete type their context
// gives them. Separate textures and samplers stay separate and are combined at each sample.
#include "platform/wgsl/translate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace platform::gpu::wgsl {

// One record for every named thing the checker knows: structs, module variables and constants,
// functions, parameters and locals. Which pointer fields are set depends on `kind`. Symbols live
// in the translator's std::deque, so the pointers that syntax nodes and other symbols keep stay
// valid while more are added.
struct Symbol {
  enum class Kind { Struct, Uniform, Handle, Private, ModuleConst, Function, Param, Let, Var, LocalConst };
  Kind kind;
  std::string name;
  Pos pos;
  Type type;
  // The name written into the GLSL. declare() and local_name() set it. For a uniform it is a
  // member access into the block that entry() declares, for example "buffer_w_u.value".
  std::string glsl;
  StructDecl* decl = nullptr;
  GlobalDecl* global = nullptr;
  Function* fn = nullptr;
  // Set for module and local constants. const_int() follows it to fold indexes, and emit() uses it
  // with an abstract type to pick the ci_/cu_/cf_ form.
  const Expr* const_init = nullptr;  // of a constant
  // A constant whose type stays abstract is written once per concrete scalar it may become
  // ("ci_", "cu_", "cf_" + its name); the failure of a form that cannot be made is kept here.
  std::map<Scalar, CompileError> variant_errors;
  // -1 means the attribute is absent. global() requires both for uniforms and handles and refuses
  // both on private variables.
  int group = -1;
  int binding = -1;
  // resolve_struct() and module_const() use state 1 to detect a cycle. global() sets 2 at once for
  // variables, because their initializers are checked as constant expressions and cannot name
  // another variable.
  int state = 0;  // 0 not yet checked, 1 being checked, 2 done
  // Functions: what they call and which module variables they touch.
  std::vector<Symbol*> callees;
  // Uniform, handle and private variables named in this function's own body, in first-use order,
  // with no duplicates. entry() merges them over all reached functions.
  std::vector<Symbol*> resources;
  // Position of the first `discard` or fragment-only built-in in this function's own body. entry()
  // refuses a vertex entry point that reaches any function where this is set.
  std::optional<Pos> fragment_only;
  std::string fragment_only_what;
  // Set by signature() from @vertex or @fragment. A set stage makes the function an entry point:
  // run() emits it, and user_call() refuses to call it.
  std::optional<Stage> stage;
};

namespace {

// WGSL spelling of a scalar, used only in error messages.
std::string scalar_name(Scalar s) {
  switch (s) {
    case Scalar::Bool: return "bool";
    case Scalar::I32: return "i32";
    case Scalar::U32: return "u32";
    case Scalar::F32: return "f32";
    case Scalar::AbstractInt: return "abstract-int";
    case Scalar::AbstractFloat: return "abstract-float";
    case Scalar::None: break;
  }
  return "?";
}

}  // namespace

// WGSL-like spelling for error messages. A matrix prints columns first, matching
// Type::matrix_of(columns, rows) as resolve() calls it, and it always prints f32. A struct prints
// its source name, not its GLSL name.
std::string type_name(const Type& t) {
  switch (t.kind) {
    case Type::Kind::Void: return "void";
    case Type::Kind::Scalar: return scalar_name(t.scalar);
    case Type::Kind::Vector: return fmt::format("vec{}<{}>", t.rows, scalar_name(t.scalar));
    case Type::Kind::Matrix: return fmt::format("mat{}x{}<f32>", t.columns, t.rows);
    case Type::Kind::Struct: return t.decl->name;
    case Type::Kind::Texture2d: return "texture_2d<f32>";
    case Type::Kind::Sampler: return "sampler";
  }
  return "?";
}

namespace {

// All checking errors leave through this function as a thrown CompileError. Nothing is returned on
// failure.
[[noreturn]] void fail(Pos at, const std::string& message) { throw CompileError(at, message); }

// Abstract integers count as float-like because they may still become f32, so `sqrt(4)` passes a
// float-only check.
bool is_float_like(Scalar s) { return s == Scalar::F32 || s == Scalar::AbstractFloat || s == Scalar::AbstractInt; }
bool is_int(Scalar s) { return s == Scalar::I32 || s == Scalar::U32 || s == Scalar::AbstractInt; }

// Gives the default used when nothing in the context settles an abstract value: `1` becomes i32
// and `1.0` becomes f32.
Scalar concrete(Scalar s) {
  if (s == Scalar::AbstractInt) return Scalar::I32;
  if (s == Scalar::AbstractFloat) return Scalar::F32;
  return s;
}
// Only scalars and vectors carry a meaningful component scalar here. Matrices and structs come
// back unchanged.
Type with_scalar(Type t, Scalar s) {
  if (t.kind == Type::Kind::Scalar || t.kind == Type::Kind::Vector) t.scalar = s;
  return t;
}
Type concrete(Type t) { return with_scalar(t, concrete(t.scalar)); }

// Whether a value of scalar `from` may be used where `to` is expected.
bool converts(Scalar from, Scalar to) {
  // Concrete scalars never convert to one another, so i32 is not accepted where f32 is expected.
  // An abstract integer may become any numeric scalar or abstract float, while an abstract float
  // may become only f32.
  if (from == to) return true;
  if (from == Scalar::AbstractInt)
    return to == Scalar::I32 || to == Scalar::U32 || to == Scalar::F32 || to == Scalar::AbstractFloat;
  if (from == Scalar::AbstractFloat) return to == Scalar::F32;
  return false;
}
// The shape must match exactly, and only the component scalar may convert. For example
// vec3<abstract-int> converts to vec3<f32>, while vec3<i32> does not convert to vec3<f32> and vec2
// does not convert to vec3.
bool converts(const Type& from, const Type& to) {
  if (from == to) return true;
  if (from.kind != to.kind || from.rows != to.rows || from.columns != to.columns) return false;
  if (from.kind != Type::Kind::Scalar && from.kind != Type::Kind::Vector) return false;
  return converts(from.scalar, to.scalar);
}

// The scalar both may become, or None.
Scalar common(Scalar a, Scalar b) {
  // The target of the conversion wins. common(abstract-int, f32) is f32, common(abstract-int,
  // abstract-float) is abstract-float, and common(i32, u32) is None.
  if (converts(a, b)) return b;
  if (converts(b, a)) return a;
  return Scalar::None;
}

std::string glsl_scalar(Scalar s) {
  // The scalar is made concrete first, so abstract floats and every scalar other than bool, i32
  // and u32 are written as "float".
  switch (concrete(s)) {
    case Scalar::Bool: return "bool";
    case Scalar::I32: return "int";
    case Scalar::U32: return "uint";
    default: return "float";
  }
}
std::string glsl_type(const Type& t) {
  switch (t.kind) {
    case Type::Kind::Scalar: return glsl_scalar(t.scalar);
    case Type::Kind::Vector: {
      // Indexed by the value of `i` computed below: 1 gives bvec, 2 gives ivec, 3 gives uvec, and
      // 4 gives plain vec for f32. Entry 0 is never used.
      static constexpr const char* kPrefix[] = {"", "b", "i", "u", ""};
      const auto s = concrete(t.scalar);
      const int i = s == Scalar::Bool ? 1 : s == Scalar::I32 ? 2 : s == Scalar::U32 ? 3 : 4;
      return fmt::format("{}vec{}", kPrefix[i], t.rows);
    }
    // GLSL's matCxR also lists columns first, so WGSL mat3x4 becomes mat3x4 unchanged.
    case Type::Kind::Matrix: return fmt::format("mat{}x{}", t.columns, t.rows);
    // Relies on declare() having linked every StructDecl to its Symbol.
    case Type::Kind::Struct: return t.decl->symbol->glsl;
    case Type::Kind::Texture2d: return "texture2D";
    case Type::Kind::Sampler: return "sampler";
    case Type::Kind::Void: break;
  }
  return "void";
}

std::string zero_scalar(Scalar s) {
  switch (concrete(s)) {
    case Scalar::Bool: return "false";
    case Scalar::I32: return "0";
    case Scalar::U32: return "0u";
    default: return "0.0";
  }
}
// A struct's zero value is a constant of its own ("zero_" + its name), so that nested structs
// do not repeat their members' zero values.
std::string zero_value(const Type& t) {
  switch (t.kind) {
    case Type::Kind::Scalar: return zero_scalar(t.scalar);
    case Type::Kind::Vector:
    // GLSL fills a whole vector from one scalar and puts a single scalar on a matrix's diagonal,
    // so both forms come out all zero.
    case Type::Kind::Matrix: return glsl_type(t) + "(" + zero_scalar(t.scalar) + ")";
    case Type::Kind::Struct: return "zero_" + t.decl->symbol->glsl;
    default: break;
  }
  return "";
}
// Writes one constant per struct, for example "const w_A zero_w_A = w_A(zero_w_B);" for `struct A
// { b: B }`. entry() writes these in struct_order_, where a contained struct always comes before
// its container, so every zero constant that is named here is already declared.
std::string struct_zero(const StructDecl& d) {
  std::string out = "const " + d.symbol->glsl + " zero_" + d.symbol->glsl + " = " + d.symbol->glsl + "(";
  for (std::size_t i = 0; i < d.members.size(); ++i) out += (i ? ", " : "") + zero_value(d.members[i].resolved);
  return out + ");\n";
}

// Every scalar other than i32 and u32 takes the "cf_" prefix. A constant `K` whose GLSL name is
// w_K has the forms ci_w_K, cu_w_K and cf_w_K.
std::string variant_name(const std::string& glsl, Scalar s) {
  return (s == Scalar::I32 ? "ci_" : s == Scalar::U32 ? "cu_" : "cf_") + glsl;
}

// Longest chain of structs in structs, constants naming constants, or calls, that is accepted.
constexpr int kMaxChain = 256;

// For example "pos" becomes "w_pos", "_a" becomes "x_1a", and "a__b" becomes "xa_1_1b". Struct
// members are written through this function as well, both when the struct is declared and when a
// member is accessed.
std::string module_name(const std::string& name) {
  if (name.find("__") == std::string::npos && !name.starts_with("_")) return "w_" + name;
  std::string out = "x";
  for (char c : name) out += c == '_' ? std::string("_1") : std::string(1, c);
  return out;
}

// ---- built-in functions ----

enum class Fn {
  // Each kind names a pattern of argument and result types that builtin() checks, and emit_call()
  // uses some kinds to write special forms.
  FloatSame1, FloatVector1, NumSame1, SignedSame1, FloatSame2, FloatVector2, NumSame2, FloatSame3, NumSame3, Mix,
  Length, Distance, Dot, Cross, AllAny, Select, Transpose, Determinant, Saturate, TextureSample, TextureSampleLevel
};

// `name` is the WGSL spelling and `glsl` is the function written in the output. `fragment_only`
// marks functions that a vertex entry point may not reach, and that may not appear in constant
// expressions.
struct BuiltinFn {
  std::string_view name;
  Fn kind;
  std::string_view glsl;
  bool fragment_only = false;
};

// find_builtin() searches this table by name, and the index it returns is stored in Expr::builtin
// for emit_call(). `select` has no GLSL name because emit_call() writes it itself. `saturate`
// becomes clamp with explicit bounds, and `atan2` maps to GLSL's two-argument atan.
constexpr BuiltinFn kBuiltins[] = {
    {"abs", Fn::NumSame1, "abs"},
    {"acos", Fn::FloatSame1, "acos"},
    {"all", Fn::AllAny, "all"},
    {"any", Fn::AllAny, "any"},
    {"asin", Fn::FloatSame1, "asin"},
    {"atan", Fn::FloatSame1, "atan"},
    {"atan2", Fn::FloatSame2, "atan"},
    {"ceil", Fn::FloatSame1, "ceil"},
    {"clamp", Fn::NumSame3, "clamp"},
    {"cos", Fn::FloatSame1, "cos"},
    {"cosh", Fn::FloatSame1, "cosh"},
    {"cross", Fn::Cross, "cross"},
    {"degrees", Fn::FloatSame1, "degrees"},
    {"determinant", Fn::Determinant, "determinant"},
    {"distance", Fn::Distance, "distance"},
    {"dot", Fn::Dot, "dot"},
    {"dpdx", Fn::FloatSame1, "dFdx", true},
    {"dpdy", Fn::FloatSame1, "dFdy", true},
    {"exp", Fn::FloatSame1, "exp"},
    {"exp2", Fn::FloatSame1, "exp2"},
    {"floor", Fn::FloatSame1, "floor"},
    {"fma", Fn::FloatSame3, "fma"},
    {"fract", Fn::FloatSame1, "fract"},
    {"fwidth", Fn::FloatSame1, "fwidth", true},
    {"inverseSqrt", Fn::FloatSame1, "inversesqrt"},
    {"length", Fn::Length, "length"},
    {"log", Fn::FloatSame1, "log"},
    {"log2", Fn::FloatSame1, "log2"},
    {"max", Fn::NumSame2, "max"},
    {"min", Fn::NumSame2, "min"},
    {"mix", Fn::Mix, "mix"},
    {"normalize", Fn::FloatVector1, "normalize"},
    {"pow", Fn::FloatSame2, "pow"},
    {"radians", Fn::FloatSame1, "radians"},
    {"reflect", Fn::FloatVector2, "reflect"},
    {"round", Fn::FloatSame1, "roundEven"},
    {"saturate", Fn::Saturate, "clamp"},
    {"select", Fn::Select, ""},
    {"sign", Fn::SignedSame1, "sign"},
    {"sin", Fn::FloatSame1, "sin"},
    {"sinh", Fn::FloatSame1, "sinh"},
    {"smoothstep", Fn::FloatSame3, "smoothstep"},
    {"sqrt", Fn::FloatSame1, "sqrt"},
    {"step", Fn::FloatSame2, "step"},
    {"tan", Fn::FloatSame1, "tan"},
    {"tanh", Fn::FloatSame1, "tanh"},
    {"textureSample", Fn::TextureSample, "texture", true},
    {"textureSampleLevel", Fn::TextureSampleLevel, "textureLod"},
    {"transpose", Fn::Transpose, "transpose"},
    {"trunc", Fn::FloatSame1, "trunc"},
};

// Linear search. Returns the table index, or -1 when the name is not a supported built-in.
int find_builtin(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kBuiltins); ++i)
    if (kBuiltins[i].name == name) return static_cast<int>(i);
  return -1;
}

// WGSL built-ins that are recognised but not translated. call() checks this set before
// constructors and the table, so these names get a "not supported" message instead of "unknown
// function".
bool known_unsupported_builtin(std::string_view name) {
  static const std::unordered_set<std::string_view> k = {
      "textureLoad", "textureDimensions", "textureSampleBias", "textureSampleGrad", "textureSampleCompare",
      "textureSampleCompareLevel", "textureSampleBaseClampToEdge", "textureStore", "textureGather",
      "textureNumLevels", "textureNumLayers", "textureNumSamples", "textureGatherCompare", "bitcast",
      "arrayLength", "countOneBits", "countLeadingZeros", "countTrailingZeros", "reverseBits", "extractBits",
      "insertBits", "firstLeadingBit", "firstTrailingBit", "modf", "frexp", "ldexp", "faceForward", "refract",
      "quantizeToF16", "pack4x8snorm", "pack4x8unorm", "pack2x16snorm", "pack2x16unorm", "pack2x16float",
      "unpack4x8snorm", "unpack4x8unorm", "unpack2x16snorm", "unpack2x16unorm", "unpack2x16float",
      "workgroupBarrier", "storageBarrier", "textureBarrier", "atomicLoad", "atomicStore", "atomicAdd",
      "dpdxCoarse", "dpdxFine", "dpdyCoarse", "dpdyFine", "fwidthCoarse", "fwidthFine", "workgroupUniformLoad"};
  return k.contains(name);
}

// Starts at 1, so a call_kind of 0 matches none of these. A call statement is accepted only when
// its kind is kUserFn.
enum CallKind { kStructCtor = 1, kUserFn, kTypeCtor, kBuiltin };

// Layout of a uniform's type, in WGSL's rules and in std140; they must agree.
struct Layout {
  unsigned align = 0;
  unsigned size = 0;
};
// Rounds n up to a multiple of k. For example round_up(16, 20) is 32 and round_up(4, 8) is 8.
unsigned round_up(unsigned k, unsigned n) { return (n + k - 1) / k * k; }

// WGSL uniform layout. vec2 aligns to 8 and vec3 and vec4 align to 16, with size 4 per component,
// so vec3 has size 12. A matrix is its column count times the padded column size: mat3x3 has a
// column of size 12 padded to 16, giving 48. A struct places members at aligned offsets and rounds
// its size to its largest alignment.
Layout wgsl_layout(const Type& t) {
  switch (t.kind) {
    case Type::Kind::Scalar: return {4, 4};
    case Type::Kind::Vector: return {t.rows == 2 ? 8u : 16u, 4u * t.rows};
    case Type::Kind::Matrix: {
      const Layout col = wgsl_layout(Type::vector_of(Scalar::F32, t.rows));
      return {col.align, t.columns * round_up(col.align, col.size)};
    }
    case Type::Kind::Struct: {
      unsigned offset = 0, align = 0;
      for (const auto& m : t.decl->members) {
        const Layout l = wgsl_layout(m.resolved);
        offset = round_up(l.align, offset) + l.size;
        align = std::max(align, l.align);
      }
      return {align, round_up(align, offset)};
    }
    default: return {4, 4};
  }
}
// std140 differs from the WGSL layout only for matrices, whose column stride is always 16, and for
// structs, whose alignment is rounded up to 16. For example mat2x2 takes 32 bytes here but 16 in
// WGSL.
Layout std140_layout(const Type& t) {
  switch (t.kind) {
    case Type::Kind::Matrix: return {16, 16u * t.columns};
    case Type::Kind::Struct: {
      unsigned offset = 0, align = 0;
      for (const auto& m : t.decl->members) {
        const Layout l = std140_layout(m.resolved);
        offset = round_up(l.align, offset) + l.size;
        align = std::max(align, l.align);
      }
      align = round_up(16, align);
      return {align, round_up(align, offset)};
    }
    default: return wgsl_layout(t);
  }
}

// Refuses a uniform type whose WGSL layout std140 cannot reproduce.
void check_uniform_layout(const Type& t, Pos at, const std::string& var) {
  if (t.kind == Type::Kind::Struct) {
    unsigned w = 0, s = 0;
    for (const auto& m : t.decl->members) {
      if (m.resolved.kind == Type::Kind::Scalar && m.resolved.scalar == Scalar::Bool)
        fail(at, fmt::format("uniform '{}' cannot hold a bool (member '{}' of '{}')", var, m.name, t.decl->name));
      const Layout lw = wgsl_layout(m.resolved), ls = std140_layout(m.resolved);
      w = round_up(lw.align, w);
      s = round_up(ls.align, s);
      if (w != s || lw.size != ls.size)
        fail(at, fmt::format("the layout of member '{}' of '{}' in uniform '{}' is not supported", m.name,
                             t.decl->name, var));
      check_uniform_layout(m.resolved, at, var);
      // The offsets advance by each layout's own size and are realigned at the next member, so a
      // difference caused by a struct's padded size shows up at the member that follows it.
      w += lw.size;
      s += ls.size;
    }
    return;
  }
  // A uniform of non-struct type only needs equal sizes, because it sits at offset 0. For example
  // a bare mat2x2 uniform is refused, with 16 bytes against 32.
  if (t.kind == Type::Kind::Scalar && t.scalar == Scalar::Bool) fail(at, fmt::format("uniform '{}' cannot hold a bool", var));
  if (wgsl_layout(t).size != std140_layout(t).size)
    fail(at, fmt::format("the layout of {} in uniform '{}' is not supported", type_name(t), var));
}

// One entry-point input or output as io_of() reads it from attributes. `location` is used for
// Location and `builtin` for Builtin. `interpolation` ends in a space when it is non-empty, so it
// can be written directly before "in" or "out".
struct Io {
  enum class Kind { Location, Builtin };
  Kind kind;
  int location = -1;
  std::string builtin;
  std::string interpolation;  // GLSL qualifiers
  Pos pos;
};

// Values outside the f32 range, including infinities and NaN, are refused. The value is rounded to
// float and printed by fmt in its shortest form, and ".0" is added when that form looks like an
// integer, so 2 prints as "2.0" and GLSL reads it as a float.
std::string float_literal(double v, Pos at) {
  if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
    fail(at, "value cannot be represented as f32");
  std::string s = fmt::format("{}", static_cast<float>(v));
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Checks one parsed module and writes its GLSL. It annotates the syntax tree in place (types,
// symbols, settled scalars, call kinds) and then reads those annotations back to emit each entry
// point.
class Translator {
 public:
  explicit Translator(ModuleSyntax& m) : m_(m) {}

  // The order of these phases matters. All module names are declared first, so declarations may
  // appear in any order. Structs come before globals, whose types may name structs. Every
  // signature is read before any body, so a call can check its arguments against a function
  // declared further down. entry() comes last because it relies on the callees, resources and
  // constant order that checking filled in.
  std::vector<GlslEntry> run() {
    declare();
    for (auto& s : m_.structs) resolve_struct(*s->symbol);
    for (auto& g : m_.globals) global(*g->symbol);
    for (auto& f : m_.functions) signature(*f->symbol);
    for (auto& f : m_.functions) body(*f->symbol);
    std::vector<GlslEntry> out;
    for (auto& f : m_.functions) {
      if (f->symbol->stage) out.push_back(entry(*f->symbol));
    }
    if (out.empty()) fail({1, 1}, "the module has no entry point");
    return out;
  }

 private:
  // emplace_back on the deque keeps every earlier Symbol at its address.
  Symbol& add(Symbol::Kind kind, const std::string& name, Pos pos) {
    auto& s = symbols_.emplace_back();
    s.kind = kind;
    s.name = name;
    s.pos = pos;
    return s;
  }

  // Structs, module variables, constants and functions share one namespace, so any repeated name
  // fails and the error gives the position of the first declaration.
  void declare_module(Symbol& s) {
    auto [it, fresh] = module_.emplace(s.name, &s);
    if (!fresh)
      fail(s.pos, fmt::format("'{}' is already declared at {}:{}", s.name, it->second->pos.line, it->second->pos.column));
    s.glsl = module_name(s.name);
  }

  void declare() {
    for (auto& d : m_.structs) {
      auto& s = add(Symbol::Kind::Struct, d->name, d->pos);
      s.decl = d.get();
      d->symbol = &s;
      declare_module(s);
    }
    for (auto& g : m_.globals) {
      auto kind = Symbol::Kind::ModuleConst;
      if (g->kind == GlobalDecl::Kind::Var)
        kind = g->space == "uniform" ? Symbol::Kind::Uniform : g->space == "private" ? Symbol::Kind::Private : Symbol::Kind::Handle;
      auto& s = add(kind, g->name, g->pos);
      s.global = g.get();
      g->symbol = &s;
      declare_module(s);
      // entry() names the block separately from module_name(), as block_<name> with the instance
      // buffer_<name>, so this text must keep the same pattern.
      if (kind == Symbol::Kind::Uniform) s.glsl = "buffer_" + s.glsl + ".value";  // the block that holds it
    }
    for (auto& f : m_.functions) {
      auto& s = add(Symbol::Kind::Function, f->name, f->pos);
      s.fn = f.get();
      f->symbol = &s;
      declare_module(s);
    }
  }

  // ---- types ----

  Type resolve(const TypeExpr& t) {
    auto no_args = [&] {
      if (!t.args.empty()) fail(t.pos, fmt::format("type '{}' takes no template arguments", t.name));
    };
    // Reads the single template argument as a scalar. float_only restricts it to f32 for matrices
    // and texture_2d. Vectors accept any scalar, including bool.
    auto element = [&](bool float_only) -> Scalar {
      if (t.args.size() != 1) fail(t.pos, fmt::format("'{}' needs one component type, as in {}<f32>", t.name, t.name));
      const Type e = resolve(t.args[0]);
      if (e.kind != Type::Kind::Scalar || (float_only && e.scalar != Scalar::F32))
        fail(t.args[0].pos, fmt::format("'{}' cannot have components of type {}", t.name, type_name(e)));
      return e.scalar;
    };
    if (auto it = module_.find(t.name); it != module_.end()) {
      if (it->second->kind != Symbol::Kind::Struct) fail(t.pos, fmt::format("'{}' is not a type", t.name));
      no_args();
      return Type{Type::Kind::Struct, Scalar::None, 0, 0, it->second->decl};
    }
    const std::string& n = t.name;
    if (n == "f32" || n == "i32" || n == "u32" || n == "bool") {
      no_args();
      return Type::scalar_of(n == "f32" ? Scalar::F32 : n == "i32" ? Scalar::I32 : n == "u32" ? Scalar::U32 : Scalar::Bool);
    }
    if (n.size() == 4 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4')
      return Type::vector_of(element(false), n[3] - '0');
    // The shorthand forms vec3f, vec3i and vec3u. The f16 forms such as vec3h fall through to the
    // unsupported list further down.
    if (n.size() == 5 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4' && (n[4] == 'f' || n[4] == 'i' || n[4] == 'u')) {
      no_args();
      return Type::vector_of(n[4] == 'f' ? Scalar::F32 : n[4] == 'i' ? Scalar::I32 : Scalar::U32, n[3] - '0');
    }
    // matCxR<f32> and matCxRf, with the first digit giving the columns. Other spellings, such as
    // mat2x2h, continue to the checks below.
    if (n.size() >= 6 && n.starts_with("mat") && n[3] >= '2' && n[3] <= '4' && n[4] == 'x' && n[5] >= '2' && n[5] <= '4') {
      if (n.size() == 6) {
        element(true);
        return Type::matrix_of(n[3] - '0', n[5] - '0');
      }
      if (n.size() == 7 && n[6] == 'f') {
        no_args();
        return Type::matrix_of(n[3] - '0', n[5] - '0');
      }
    }
    if (n == "texture_2d") {
      element(true);
      return Type{Type::Kind::Texture2d, Scalar::None, 0, 0, nullptr};
    }
    if (n == "sampler") {
      no_args();
      return Type{Type::Kind::Sampler, Scalar::None, 0, 0, nullptr};
    }
    static const std::unordered_set<std::string_view> kUnsupported = {
        "f16", "array", "ptr", "atomic", "sampler_comparison", "texture_1d", "texture_3d", "texture_cube",
        "texture_2d_array", "texture_cube_array", "texture_multisampled_2d", "texture_depth_2d",
        "texture_depth_2d_array", "texture_depth_cube", "texture_depth_cube_array", "texture_depth_multisampled_2d",
        "texture_storage_1d", "texture_storage_2d", "texture_storage_2d_array", "texture_storage_3d",
        "texture_external", "vec2h", "vec3h", "vec4h"};
    // Names a type that is known but not translated, for example array, any f16 matrix, or any
    // texture other than texture_2d.
    if (kUnsupported.contains(n) || (n.starts_with("mat") && n.ends_with("h")))
      fail(t.pos, fmt::format("type '{}' is not supported", n));
    fail(t.pos, fmt::format("unknown type '{}'", n));
  }

  // Resolves member types depth-first, so struct_order_ lists each struct after every struct it
  // contains, which is the order GLSL needs for declarations. Meeting a struct in state 1 means a
  // cycle, as in `struct A { b: B }` with `struct B { a: A }`. chain_ limits how deep the nesting
  // may go.
  void resolve_struct(Symbol& s) {
    if (s.state == 2) return;
    if (s.state == 1) fail(s.pos, fmt::format("struct '{}' contains itself", s.name));
    if (++chain_ > kMaxChain) fail(s.pos, "structs are nested too deeply");
    s.state = 1;
    std::unordered_set<std::string> names;
    for (auto& m : s.decl->members) {
      if (!names.insert(m.name).second) fail(m.pos, fmt::format("member '{}' is declared twice", m.name));
      // A member type that names a struct is resolved before resolve() is called on it. Any other
      // module name reaches resolve(), which rejects it as "not a type".
      if (auto it = module_.find(m.type.name); it != module_.end() && it->second->kind == Symbol::Kind::Struct)
        resolve_struct(*it->second);
      m.resolved = resolve(m.type);
      if (m.resolved.is_handle()) fail(m.type.pos, "a struct cannot hold a texture or sampler");
      // Only the attribute names are checked here. Their arguments are checked by io_of(), and
      // only when the struct is used as the input or output of an entry point.
      for (const auto& a : m.attrs) {
        if (a.name != "location" && a.name != "builtin" && a.name != "interpolate")
          unsupported_attribute(a);
      }
    }
    s.state = 2;
    --chain_;
    struct_order_.push_back(&s);
  }

  // Always throws. Attributes WGSL knows get a "not supported here" message, and all other names
  // are called unknown.
  void unsupported_attribute(const Attribute& a) {
    static const std::unordered_set<std::string_view> kKnown = {
        "align", "binding", "builtin", "compute", "const", "diagnostic", "fragment", "group", "id", "interpolate",
        "invariant", "location", "blend_src", "must_use", "size", "vertex", "workgroup_size"};
    if (kKnown.contains(a.name)) fail(a.pos, fmt::format("attribute '@{}' is not supported here", a.name));
    fail(a.pos, fmt::format("unknown attribute '@{}'", a.name));
  }

  // Only a plain integer literal up to 0x7FFFFFFF is accepted. A negative value is written in WGSL
  // as a unary minus, not a literal, so @location(-1) is refused here as well.
  static int int_argument(const Attribute& a) {
    if (a.args.size() != 1 || a.args[0]->kind != Expr::Kind::IntLit || a.args[0]->int_value > 0x7FFFFFFF)
      fail(a.pos, fmt::format("'@{}' needs one whole number, as in @{}(0)", a.name, a.name));
    return static_cast<int>(a.args[0]->int_value);
  }
  // Reads the identifier at position i, for example `centroid` in @interpolate(flat, centroid).
  static std::string name_argument(const Attribute& a, std::size_t i = 0) {
    if (a.args.size() <= i || a.args[i]->kind != Expr::Kind::Ident)
      fail(a.pos, fmt::format("'@{}' needs a name", a.name));
    return a.args[i]->text;
  }

  // ---- module-scope variables and constants ----

  void global(Symbol& s) {
    if (s.state == 2) return;
    GlobalDecl& g = *s.global;
    if (s.kind == Symbol::Kind::ModuleConst) {
      module_const(s);
      return;
    }
    s.state = 2;
    if (!g.type) fail(g.pos, fmt::format("'{}' needs a type", g.name));
    s.type = resolve(*g.type);
    for (const auto& a : g.attrs) {
      if (a.name == "group") s.group = int_argument(a);
      else if (a.name == "binding") s.binding = int_argument(a);
      else unsupported_attribute(a);
    }
    // Uniforms and handles must carry both @group and @binding, and private variables must carry
    // neither.
    const bool bound = s.kind == Symbol::Kind::Uniform || s.kind == Symbol::Kind::Handle;
    if (bound && (s.group < 0 || s.binding < 0))
      fail(g.pos, fmt::format("'{}' needs @group and @binding", g.name));
    if (!bound && (s.group >= 0 || s.binding >= 0))
      fail(g.pos, fmt::format("'{}' cannot have @group or @binding", g.name));
    switch (s.kind) {
      case Symbol::Kind::Uniform:
        if (s.type.is_handle()) fail(g.pos, "textures and samplers are declared without an address space");
        check_uniform_layout(s.type, g.pos, g.name);
        break;
      case Symbol::Kind::Handle:
        if (!g.space.empty()) fail(g.space_pos, fmt::format("address space '{}' is not supported", g.space));
        if (!s.type.is_handle())
          fail(g.pos, fmt::format("'{}' needs an address space, as in var<private> or var<uniform>", g.name));
        break;
      default:
        if (s.type.is_handle()) fail(g.pos, "textures and samplers are declared without an address space");
        break;
    }
    // Only private variables may have an initializer, and it is checked in constant context, which
    // rules out variables, user calls and texture sampling. entry() writes it as the initial value
    // of the GLSL global.
    if (g.init) {
      if (s.kind != Symbol::Kind::Private) fail(g.init->pos, fmt::format("'{}' cannot have an initializer", g.name));
      const bool saved = std::exchange(const_context_, true);
      expr(*g.init);
      const_context_ = saved;
      expect(*g.init, s.type, "initialize '" + g.name + "'");
    }
  }

  // Called either from run() or at the first use of the constant inside another initializer or
  // body, whichever comes first. Because dependencies finish first, const_order_ lists every
  // constant after the constants it names. The local scopes and fn_ are set aside so that the
  // names at the point of use stay invisible to the initializer and its uses are not recorded on
  // the current function.
  void module_const(Symbol& s) {
    GlobalDecl& g = *s.global;
    // State 1 here means a cycle, as in `const a = b; const b = a;`.
    if (s.state == 1) fail(g.pos, fmt::format("'{}' is defined in terms of itself", g.name));
    if (++chain_ > kMaxChain) fail(g.pos, "constants refer to each other too deeply");
    s.state = 1;
    if (!g.init) fail(g.pos, fmt::format("constant '{}' needs a value", g.name));
    auto saved_scopes = std::move(scopes_);
    scopes_.clear();
    Symbol* saved_fn = std::exchange(fn_, nullptr);
    const bool saved_const = std::exchange(const_context_, true);
    expr(*g.init);
    const_context_ = saved_const;
    fn_ = saved_fn;
    scopes_ = std::move(saved_scopes);
    // Without a declared type the constant keeps the initializer's type, which may be abstract. An
    // abstract constant is written later in several forms by const_variants().
    s.type = g.type ? resolve(*g.type) : g.init->type;
    if (g.type) expect(*g.init, s.type, "initialize '" + g.name + "'");
    value_type(*g.init, "a constant");
    s.const_init = g.init.get();
    s.state = 2;
    --chain_;
    const_order_.push_back(&s);
  }

  // ---- functions ----

  void signature(Symbol& s) {
    Function& f = *s.fn;
    for (const auto& a : f.attrs) {
      if (a.name == "vertex" || a.name == "fragment") {
        if (s.stage) fail(a.pos, "a function can be only one entry point");
        s.stage = a.name == "vertex" ? Stage::Vertex : Stage::Fragment;
      } else if (a.name == "compute" || a.name == "workgroup_size") {
        fail(a.pos, "compute shaders are not supported");
      } else if (a.name != "must_use") {
        unsupported_attribute(a);
      }
    }
    std::unordered_set<std::string> names;
    for (auto& p : f.params) {
      if (!names.insert(p.name).second) fail(p.pos, fmt::format("parameter '{}' is declared twice", p.name));
      auto& ps = add(Symbol::Kind::Param, p.name, p.pos);
      ps.type = resolve(p.type);
      p.symbol = &ps;
      if (!p.attrs.empty() && !s.stage)
        fail(p.attrs.front().pos, "only the parameters of an entry point take attributes");
    }
    if (f.result) s.type = resolve(*f.result);
    if (!f.result_attrs.empty() && !s.stage)
      fail(f.result_attrs.front().pos, "only the result of an entry point takes attributes");
    if (s.type.is_handle()) fail(f.result->pos, "a function cannot return a texture or sampler");
  }

  // Parameters live in an outer scope and the body's statements in a second one. declare_local()
  // checks only the innermost scope, so a top-level `let` in the body may reuse a parameter's
  // name.
  void body(Symbol& s) {
    Function& f = *s.fn;
    fn_ = &s;
    local_counter_ = 0;
    scopes_.clear();
    scopes_.emplace_back();
    for (auto& p : f.params) {
      p.symbol->glsl = local_name(p.name);
      scopes_.back()[p.name] = p.symbol;
    }
    scopes_.emplace_back();
    statements(f.body);
    scopes_.clear();
    if (s.type.kind != Type::Kind::Void && !returns(f.body))
      fail(f.pos, fmt::format("function '{}' can end without returning a value", f.name));
    fn_ = nullptr;
  }

  // Conservative: a return counts when it sits directly in the list, inside a nested block, or in
  // both branches of an if-else. So `if c { return 1; } return 0;` passes, while an if without an
  // else never counts.
  static bool returns(const std::vector<StmtPtr>& body) {
    for (const auto& s : body) {
      if (s->kind == Stmt::Kind::Return) return true;
      if (s->kind == Stmt::Kind::Block && returns(s->body)) return true;
      if (s->kind == Stmt::Kind::If && s->has_else && returns(s->body) && returns(s->else_body)) return true;
    }
    return false;
  }

  // The number keeps shadowed names distinct in GLSL. For example the first local `x` becomes
  // "l0w_x" and the second declaration `_t` becomes "l1x_1t". The counter restarts in each
  // function, so the same names recur in different GLSL functions.
  std::string local_name(const std::string& name) { return fmt::format("l{}{}", local_counter_++, module_name(name)); }

  // Innermost scope first, then the module, so a local hides a module name of the same spelling.
  Symbol* lookup(const std::string& name) {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
      if (auto f = it->find(name); f != it->end()) return f->second;
    if (auto f = module_.find(name); f != module_.end()) return f->second;
    return nullptr;
  }

  // Only the innermost scope is checked for a duplicate, so inner blocks may shadow outer locals.
  Symbol& declare_local(Symbol::Kind kind, const Stmt& s) {
    auto& scope = scopes_.back();
    if (scope.contains(s.name))
      fail(s.pos, fmt::format("'{}' is already declared in this scope", s.name));
    auto& l = add(kind, s.name, s.pos);
    l.glsl = local_name(s.name);
    scope[s.name] = &l;
    return l;
  }

  void statements(std::vector<StmtPtr>& body) {
    for (auto& s : body) statement(*s);
  }

  void statement(Stmt& s) {
    switch (s.kind) {
      case Stmt::Kind::Let:
      case Stmt::Kind::Var:
      case Stmt::Kind::Const: {
        const bool is_const = s.kind == Stmt::Kind::Const;
        if (!s.type && !s.value) fail(s.pos, fmt::format("'{}' needs a type or a value", s.name));
        if (s.value) {
          // A const's initializer, and anything inside an existing constant context, is checked as
          // a constant expression. A let or var initializer is checked normally.
          const bool saved = std::exchange(const_context_, const_context_ || is_const);
          expr(*s.value);
          const_context_ = saved;
          value_type(*s.value, "a variable");
        }
        Type t;
        if (s.type) {
          t = resolve(*s.type);
          if (t.is_handle()) fail(s.type->pos, "a variable cannot hold a texture or sampler");
          if (s.value) expect(*s.value, t, "initialize '" + s.name + "'");
        } else {
          // A let or var without a type takes the concrete type, so `let x = 1;` is i32 and the
          // literal is settled to i32. A local const keeps its abstract type, so that each use can
          // pick the form it needs.
          t = is_const ? s.value->type : concrete(s.value->type);
          if (!is_const) settle(*s.value, t.scalar);
        }
        auto& l = declare_local(s.kind == Stmt::Kind::Let ? Symbol::Kind::Let
                                : s.kind == Stmt::Kind::Var ? Symbol::Kind::Var
                                                            : Symbol::Kind::LocalConst,
                                s);
        l.type = t;
        if (is_const) l.const_init = s.value.get();
        s.symbol = &l;
        break;
      }
      case Stmt::Kind::Assign: {
        expr(*s.value);
        // The phony assignment `_ = value` still checks the value and settles it to its concrete
        // type. emit_statement() writes it as a bare expression unless it is a texture or sampler.
        if (!s.target) {  // `_ = value`
          if (s.value->type.kind == Type::Kind::Void) fail(s.value->pos, "the call has no value");
          settle(*s.value, concrete(s.value->type.scalar));
          break;
        }
        expr(*s.target);
        const Expr& t = *s.target;
        const Expr* root = &t;
        while ((root->kind == Expr::Kind::Member || root->kind == Expr::Kind::Index)) root = root->args[0].get();
        if (root->kind == Expr::Kind::Ident && !root->mutable_ref) fail(t.pos, fmt::format("cannot assign to '{}'", root->text));
        // Also refuses swizzles of more than one component, which member() never marks as
        // references.
        if (!t.mutable_ref) fail(t.pos, "cannot assign to this expression");
        if (s.op == "=") {
          expect(*s.value, t.type, "assign to this");
        } else {
          // The arithmetic operator is taken from the first character, so "+=" checks as "+". The
          // result must equal the target's type: `v *= m` with v a vec3<f32> and m a mat3x3
          // passes, while `f *= v` with f an f32 gives vec3<f32> and fails.
          const std::string op = s.op.substr(0, 1);
          const Type r = binary_type(op, t.type, s.value->type, s.pos);
          if (r != t.type)
            fail(s.pos, fmt::format("'{}' of {} and {} gives {}, not {}", s.op, type_name(t.type),
                                    type_name(s.value->type), type_name(r), type_name(t.type)));
          settle(*s.value, t.type.scalar);
        }
        break;
      }
      case Stmt::Kind::If: {
        expr(*s.value);
        // The condition must be exactly bool. Vectors of bool and numbers are refused.
        if (s.value->type != Type::scalar_of(Scalar::Bool))
          fail(s.value->pos, fmt::format("the condition must be a bool, not {}", type_name(s.value->type)));
        scoped(s.body);
        if (s.has_else) scoped(s.else_body);
        break;
      }
      case Stmt::Kind::Return: {
        const Type& want = fn_->type;
        if (!s.value) {
          if (want.kind != Type::Kind::Void) fail(s.pos, fmt::format("'{}' must return a {}", fn_->name, type_name(want)));
          break;
        }
        expr(*s.value);
        if (want.kind == Type::Kind::Void) fail(s.value->pos, fmt::format("'{}' returns no value", fn_->name));
        expect(*s.value, want, "return it from '" + fn_->name + "'");
        break;
      }
      case Stmt::Kind::Block: scoped(s.body); break;
      case Stmt::Kind::Call: {
        expr(*s.value);
        // Only user functions may stand as statements. Built-ins and constructors used this way
        // are refused because their value would be discarded.
        if (s.value->call_kind != kUserFn) fail(s.value->pos, "the value of this call is not used");
        break;
      }
      case Stmt::Kind::Discard:
        // Only the first position is kept. Functions that are never reached from a vertex entry
        // point never trigger the error.
        if (!fn_->fragment_only) {
          fn_->fragment_only = s.pos;
          fn_->fragment_only_what = "'discard'";
        }
        break;
    }
  }

  void scoped(std::vector<StmtPtr>& body) {
    scopes_.emplace_back();
    statements(body);
    scopes_.pop_back();
  }

  // The value must be usable as `want`; fixes the type of abstract numbers in it.
  void expect(Expr& e, const Type& want, const std::string& what) {
    if (!converts(e.type, want))
      fail(e.pos, fmt::format("type mismatch: cannot use {} to {}, which needs {}", type_name(e.type), what, type_name(want)));
    settle(e, want.scalar);
  }
  // Records in e.as the scalar that an abstract expression is to be written in. Only the
  // expression itself is marked, and emit() passes the scalar down to its abstract operands. For
  // example `let x: u32 = 3;` sets `as` to u32, which emits "3u". Concrete expressions and a None
  // scalar leave it unchanged.
  static void settle(Expr& e, Scalar s) {
    if (e.type.is_abstract() && s != Scalar::None && !e.type.is_handle()) {
      if (!converts(e.type.scalar, s))
        fail(e.pos, fmt::format("type mismatch: {} cannot become {}", type_name(e.type), scalar_name(s)));
      e.as = s;
    }
  }
  static void value_type(const Expr& e, const char* what) {
    if (e.type.kind == Type::Kind::Void) fail(e.pos, "the call has no value");
    if (e.type.is_handle()) fail(e.pos, fmt::format("{} cannot hold a texture or sampler", what));
  }

  // ---- expressions ----

  void expr(Expr& e) {
    switch (e.kind) {
      case Expr::Kind::IntLit:
        if (e.suffix == 'i' && e.int_value > 0x7FFFFFFF) fail(e.pos, "value does not fit in i32");
        if (e.suffix == 'u' && e.int_value > 0xFFFFFFFFll) fail(e.pos, "value does not fit in u32");
        e.type = Type::scalar_of(e.suffix == 'i' ? Scalar::I32 : e.suffix == 'u' ? Scalar::U32 : Scalar::AbstractInt);
        return;
      case Expr::Kind::FloatLit:
        e.type = Type::scalar_of(e.suffix == 'f' ? Scalar::F32 : Scalar::AbstractFloat);
        // An f-suffixed float is checked now. Abstract floats are checked by float_literal() when
        // they are written.
        if (e.suffix == 'f') float_literal(e.float_value, e.pos);
        return;
      case Expr::Kind::BoolLit: e.type = Type::scalar_of(Scalar::Bool); return;
      case Expr::Kind::Ident: ident(e); return;
      case Expr::Kind::Call: call(e); return;
      case Expr::Kind::Member: member(e); return;
      case Expr::Kind::Index: index(e); return;
      case Expr::Kind::Unary: unary(e); return;
      case Expr::Kind::Binary: binary(e); return;
    }
  }

  void ident(Expr& e) {
    Symbol* s = lookup(e.text);
    if (!s) {
      if (find_builtin(e.text) >= 0) fail(e.pos, fmt::format("'{}' is a function, not a value", e.text));
      fail(e.pos, fmt::format("unknown identifier '{}'", e.text));
    }
    switch (s->kind) {
      case Symbol::Kind::Struct: fail(e.pos, fmt::format("'{}' is a type, not a value", e.text));
      case Symbol::Kind::Function: fail(e.pos, fmt::format("'{}' is a function, not a value", e.text));
      // A constant is checked at its first use if run() has not reached it yet.
      case Symbol::Kind::ModuleConst: global(*s); break;
      case Symbol::Kind::Uniform:
      case Symbol::Kind::Handle:
      case Symbol::Kind::Private:
        if (const_context_) fail(e.pos, fmt::format("'{}' is not a constant", e.text));
        global(*s);
        // Records the variable on the function being checked, so that entry() declares it only for
        // entry points that reach it.
        if (fn_ && std::find(fn_->resources.begin(), fn_->resources.end(), s) == fn_->resources.end())
          fn_->resources.push_back(s);
        // Textures and samplers are not references. Uniforms are references but not mutable, so an
        // assignment to one fails in statement().
        e.is_ref = s->kind != Symbol::Kind::Handle;
        e.mutable_ref = s->kind == Symbol::Kind::Private;
        break;
      case Symbol::Kind::Var:
        // Falls through to the constant-context check, so neither a var nor a let may appear in a
        // constant expression.
        e.is_ref = e.mutable_ref = true;
        [[fallthrough]];
      case Symbol::Kind::Let:
      case Symbol::Kind::Param:
        if (const_context_) fail(e.pos, fmt::format("'{}' is not a constant", e.text));
        break;
      case Symbol::Kind::LocalConst: break;
    }
    e.symbol = s;
    e.type = s->type;
  }

  void member(Expr& e) {
    Expr& base = *e.args[0];
    expr(base);
    const Type& t = base.type;
    if (t.kind == Type::Kind::Struct) {
      for (const auto& m : t.decl->members) {
        if (m.name == e.text) {
          e.type = m.resolved;
          e.is_ref = base.is_ref;
          e.mutable_ref = base.mutable_ref;
          return;
        }
      }
      fail(e.pos, fmt::format("'{}' has no member '{}'", t.decl->name, e.text));
    }
    // Swizzles: at most four letters, all taken from one set (xyzw or rgba), and each within the
    // vector's size. `.xz` on vec2 fails because z is index 2, and `.xg` fails because it mixes
    // the sets. rgba letters are rewritten in e.text as xyzw, which is what emit() writes.
    if (t.kind != Type::Kind::Vector) fail(e.pos, fmt::format("{} has no member '{}'", type_name(t), e.text));
    if (e.text.size() > 4) fail(e.pos, fmt::format("invalid swizzle '{}'", e.text));
    std::string glsl;
    bool xyzw = false, rgba = false;
    for (char c : e.text) {
      const auto i = std::string_view("xyzw").find(c), j = std::string_view("rgba").find(c);
      const auto k = i != std::string_view::npos ? i : j;
      xyzw |= i != std::string_view::npos;
      rgba |= j != std::string_view::npos;
      if (k == std::string_view::npos || xyzw == rgba || k >= t.rows)
        fail(e.pos, fmt::format("invalid swizzle '{}' of {}", e.text, type_name(t)));
      glsl += "xyzw"[k];
    }
    e.text = glsl;
    e.type = e.text.size() == 1 ? Type::scalar_of(t.scalar) : Type::vector_of(t.scalar, static_cast<int>(e.text.size()));
    // Only a single-component swizzle stays assignable.
    e.is_ref = base.is_ref && e.text.size() == 1;
    e.mutable_ref = e.is_ref && base.mutable_ref;
  }

  // The index is settled to i32. A vector index gives a component and a matrix index gives an f32
  // column of `rows` components. Only an index that const_int() can fold is bounds-checked, for
  // example `v[3]` on a vec3. Any other index is written unchecked.
  void index(Expr& e) {
    Expr& base = *e.args[0];
    Expr& idx = *e.args[1];
    expr(base);
    expr(idx);
    if (idx.type.kind != Type::Kind::Scalar || !is_int(idx.type.scalar))
      fail(idx.pos, fmt::format("an index must be an integer, not {}", type_name(idx.type)));
    settle(idx, Scalar::I32);
    int size = 0;
    if (base.type.kind == Type::Kind::Vector) {
      e.type = Type::scalar_of(base.type.scalar);
      size = base.type.rows;
    } else if (base.type.kind == Type::Kind::Matrix) {
      e.type = Type::vector_of(Scalar::F32, base.type.rows);
      size = base.type.columns;
    } else {
      fail(e.pos, fmt::format("{} cannot be indexed", type_name(base.type)));
    }
    if (const auto k = const_int(idx); k && (*k < 0 || *k >= size))
      fail(e.pos, fmt::format("index {} is out of bounds for {}", *k, type_name(base.type)));
    e.is_ref = base.is_ref;
    e.mutable_ref = base.mutable_ref;
  }

  // The value of an integer expression made of literals and constants, when it has one.
  static std::optional<long long> const_int(const Expr& e, int depth = 0) {
    constexpr long long kLimit = 1ll << 40;  // far beyond any index; keeps the arithmetic in range
    if (depth > kMaxNesting * 2 || !is_int(e.type.scalar) || e.type.kind != Type::Kind::Scalar) return std::nullopt;
    switch (e.kind) {
      case Expr::Kind::IntLit: return e.int_value < kLimit ? std::optional(e.int_value) : std::nullopt;
      case Expr::Kind::Ident:
        if (e.symbol && e.symbol->const_init) return const_int(*e.symbol->const_init, depth + 1);
        return std::nullopt;
      case Expr::Kind::Unary:
        if (auto v = const_int(*e.args[0], depth + 1); v && e.text == "-") return -*v;
        return std::nullopt;
      case Expr::Kind::Binary: {
        const auto a = const_int(*e.args[0], depth + 1), b = const_int(*e.args[1], depth + 1);
        if (!a || !b) return std::nullopt;
        long long r = 0;
        if (e.text == "+") r = *a + *b;
        else if (e.text == "-") r = *a - *b;
        else if (e.text == "*") r = *a * *b;
        else if (e.text == "/" && *b != 0) r = *a / *b;
        else if (e.text == "%" && *b != 0) r = *a % *b;
        else return std::nullopt;
        if (r <= -kLimit || r >= kLimit) return std::nullopt;
        return r;
      }
      default: return std::nullopt;
    }
  }

  // '!' needs a bool or a bool vector. '-' needs a numeric value that is not u32. The type is
  // kept, including an abstract one.
  void unary(Expr& e) {
    Expr& v = *e.args[0];
    expr(v);
    if (e.text == "!") {
      if (!v.type.is_bool_sv()) fail(e.pos, fmt::format("'!' cannot be applied to {}", type_name(v.type)));
    } else if (!v.type.is_numeric_sv() || v.type.scalar == Scalar::U32) {
      fail(e.pos, fmt::format("'-' cannot be applied to {}", type_name(v.type)));
    }
    e.type = v.type;
  }

  // Computes the result type of a binary operator without changing its operands. For example `1 +
  // 2.0` gives abstract-float and `2.0 * v` with v a vec3<f32> gives vec3<f32>. Comparisons need
  // operands of the same shape and give bool or a bool vector. Ordering comparisons refuse bool,
  // while == and != accept it.
  Type binary_type(const std::string& op, const Type& l, const Type& r, Pos at) {
    auto mismatch = [&]() -> Type {
      fail(at, fmt::format("type mismatch: operator '{}' cannot be applied to {} and {}", op, type_name(l), type_name(r)));
    };
    if (op == "&&" || op == "||") {
      if (l != Type::scalar_of(Scalar::Bool) || r != l) mismatch();
      return l;
    }
    const bool sv = (l.is_scalar() || l.is_vector()) && (r.is_scalar() || r.is_vector());
    if (op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=") {
      if (!sv || l.kind != r.kind || l.rows != r.rows) mismatch();
      const Scalar c = common(l.scalar, r.scalar);
      if (c == Scalar::None || ((op != "==" && op != "!=") && c == Scalar::Bool)) mismatch();
      return l.is_vector() ? Type::vector_of(Scalar::Bool, l.rows) : Type::scalar_of(Scalar::Bool);
    }
    if (sv) {
      if (!l.is_numeric_sv() || !r.is_numeric_sv()) mismatch();
      Scalar c = common(l.scalar, r.scalar);
      if (c == Scalar::None) mismatch();
      if (l.is_vector() && r.is_vector() && l.rows != r.rows) mismatch();
      // Integer division of abstract values is folded when the checker can (see binary());
      // otherwise it is done in i32.
      if ((op == "/" || op == "%") && c == Scalar::AbstractInt && !(l.is_scalar() && r.is_scalar())) c = Scalar::I32;
      // Mixing a scalar with a vector takes the vector's shape, so scalar-vector arithmetic gives
      // a vector.
      return with_scalar(l.is_vector() ? l : r, c);
    }
    // Matrix arithmetic: + and - need identical matrices. A matrix times a vector with `columns`
    // components gives `rows` components, so mat3x4 times vec3 gives vec4. A vector times a matrix
    // needs `rows` components and gives `columns`. A matrix product needs the left matrix's
    // columns to equal the right matrix's rows.
    const bool lm = l.kind == Type::Kind::Matrix, rm = r.kind == Type::Kind::Matrix;
    auto float_ok = [](const Type& t) { return is_float_like(t.scalar); };
    if ((op == "+" || op == "-") && lm && l == r) return l;
    if (op == "*") {
      if (lm && rm && l.columns == r.rows) return Type::matrix_of(r.columns, l.rows);
      if (lm && r.is_vector() && float_ok(r) && r.rows == l.columns) return Type::vector_of(Scalar::F32, l.rows);
      if (rm && l.is_vector() && float_ok(l) && l.rows == r.rows) return Type::vector_of(Scalar::F32, r.columns);
      if (lm && r.is_scalar() && float_ok(r)) return l;
      if (rm && l.is_scalar() && float_ok(l)) return r;
    }
    return mismatch();
  }

  void binary(Expr& e) {
    Expr& l = *e.args[0];
    Expr& r = *e.args[1];
    expr(l);
    expr(r);
    e.type = binary_type(e.text, l.type, r.type, e.pos);
    // Abstract integer division and remainder are folded when possible. A constant zero divisor
    // fails, and a form that cannot be folded, such as one involving a built-in call, falls back
    // to i32 so that it is computed at run time.
    if (e.type.scalar == Scalar::AbstractInt && (e.text == "/" || e.text == "%")) {
      if (const auto divisor = const_int(r); divisor && *divisor == 0) fail(e.pos, "division by zero");
      if (!const_int(e)) e.type.scalar = Scalar::I32;
    }
    const bool comparison = e.type.scalar == Scalar::Bool && e.text != "&&" && e.text != "||";
    if (comparison) {
      // Both sides of a comparison are written in one concrete scalar. With x a u32, `x < 1`
      // writes the 1 as "1u".
      const Scalar c = concrete(common(l.type.scalar, r.type.scalar));
      settle(l, c);
      settle(r, c);
    } else if (!e.type.is_abstract()) {
      // A concrete result settles abstract operands to its own scalar. A result without a scalar,
      // such as a matrix, settles them to f32.
      settle(l, e.type.scalar == Scalar::None ? Scalar::F32 : e.type.scalar);
      settle(r, e.type.scalar == Scalar::None ? Scalar::F32 : e.type.scalar);
    }
  }

  // The callee of a type constructor: its type, with scalar None where it is to be inferred.
  std::optional<Type> constructor_type(const Expr& e) {
    const std::string& n = e.text;
    // Forms with an explicit component type go through resolve(), which also reports f16 forms
    // such as vec3h as unsupported. A bare vecN keeps scalar None so that the arguments decide it.
    // A name that is not a type gives no value, and call() then looks it up as a built-in.
    if (!e.template_args.empty() || n == "f32" || n == "i32" || n == "u32" || n == "bool" ||
        (n.size() == 5 && n.starts_with("vec") && (n[4] == 'f' || n[4] == 'i' || n[4] == 'u' || n[4] == 'h')) ||
        (n.size() == 7 && n.starts_with("mat") && (n[6] == 'f' || n[6] == 'h'))) {
      return resolve(TypeExpr{e.pos, n, e.template_args});
    }
    if (n.size() == 4 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4')
      return Type::vector_of(Scalar::None, n[3] - '0');
    if (n.size() == 6 && n.starts_with("mat") && n[3] >= '2' && n[3] <= '4' && n[4] == 'x' && n[5] >= '2' && n[5] <= '4')
      return Type::matrix_of(n[3] - '0', n[5] - '0');
    if (n == "array") fail(e.pos, "arrays are not supported");
    return std::nullopt;
  }

  // Local names are searched before module names, so a local that shares a function's name makes
  // the call fail as "not a function". Struct and user calls check their own arguments. Every
  // other call has its arguments checked here first, and a void argument is refused.
  void call(Expr& e) {
    Symbol* s = nullptr;
    for (auto it = scopes_.rbegin(); it != scopes_.rend() && !s; ++it)
      if (auto f = it->find(e.text); f != it->end()) s = f->second;
    if (!s) {
      if (auto f = module_.find(e.text); f != module_.end()) s = f->second;
    }
    if (s && e.template_args.empty()) {
      if (s->kind == Symbol::Kind::Struct) return struct_constructor(e, *s);
      if (s->kind == Symbol::Kind::Function) return user_call(e, *s);
      fail(e.pos, fmt::format("'{}' is not a function", e.text));
    }
    for (auto& a : e.args) {
      expr(*a);
      if (a->type.kind == Type::Kind::Void) fail(a->pos, "the call has no value");
    }
    if (known_unsupported_builtin(e.text)) fail(e.pos, fmt::format("built-in function '{}' is not supported", e.text));
    if (auto t = constructor_type(e)) return type_constructor(e, *t);
    const int b = find_builtin(e.text);
    if (b < 0) fail(e.pos, fmt::format("unknown function '{}'", e.text));
    builtin(e, b);
  }

  // With no arguments this is the struct's zero value. Otherwise there must be exactly one
  // argument per member, each convertible to that member's type.
  void struct_constructor(Expr& e, Symbol& s) {
    e.call_kind = kStructCtor;
    e.symbol = &s;
    e.type = Type{Type::Kind::Struct, Scalar::None, 0, 0, s.decl};
    const auto& members = s.decl->members;
    if (!e.args.empty() && e.args.size() != members.size())
      fail(e.pos, fmt::format("'{}' takes {} values, not {}", s.name, members.size(), e.args.size()));
    for (std::size_t i = 0; i < e.args.size(); ++i) {
      expr(*e.args[i]);
      expect(*e.args[i], members[i].resolved, "initialize member '" + members[i].name + "'");
    }
  }

  // Parameter types are known even for a function declared later, because run() reads every
  // signature before any body. The callee is recorded so that entry() emits it and can detect
  // recursion.
  void user_call(Expr& e, Symbol& s) {
    if (const_context_) fail(e.pos, fmt::format("'{}' cannot be called in a constant expression", e.text));
    if (s.stage) fail(e.pos, fmt::format("entry point '{}' cannot be called", e.text));
    e.call_kind = kUserFn;
    e.symbol = &s;
    e.type = s.type;
    const auto& params = s.fn->params;
    if (e.args.size() != params.size())
      fail(e.pos, fmt::format("'{}' takes {} arguments, not {}", s.name, params.size(), e.args.size()));
    for (std::size_t i = 0; i < e.args.size(); ++i) {
      expr(*e.args[i]);
      expect(*e.args[i], params[i].symbol->type, "pass as parameter '" + params[i].name + "'");
    }
    if (fn_ && std::find(fn_->callees.begin(), fn_->callees.end(), &s) == fn_->callees.end()) fn_->callees.push_back(&s);
  }

  // Scalars take zero arguments or one scalar to convert. Vectors take zero arguments (which needs
  // a component type), one vector of the same size to convert, or scalars and vectors whose
  // component counts add up to the size. A single scalar is also accepted and fills every
  // component. Matrices take zero arguments, a copy, one column per column, or every component.
  void type_constructor(Expr& e, Type t) {
    e.call_kind = kTypeCtor;
    auto bad = [&]() -> void {
      std::string args;
      for (const auto& a : e.args) args += (args.empty() ? "" : ", ") + type_name(a->type);
      fail(e.pos, fmt::format("no constructor '{}' takes ({})", e.text, args));
    };
    for (const auto& a : e.args)
      if (a->type.is_handle() || a->type.kind == Type::Kind::Struct) bad();
    const std::size_t n = e.args.size();
    if (t.kind == Type::Kind::Scalar) {
      if (n > 1 || (n == 1 && !e.args[0]->type.is_scalar())) bad();
      if (n == 1) {  // a conversion: an abstract value becomes the target type when it can, else its own
        const Scalar from = e.args[0]->type.scalar;
        // `f32(1)` writes the literal as f32. `i32(2.5)` cannot settle 2.5 as i32, so the literal
        // stays f32 and the GLSL int() constructor converts it.
        settle(*e.args[0], converts(from, t.scalar) ? t.scalar : concrete(from));
      }
      e.type = t;
      return;
    }
    if (t.kind == Type::Kind::Vector) {
      if (n == 0) {
        if (t.scalar == Scalar::None) fail(e.pos, fmt::format("'{}()' needs a component type, as in {}<f32>()", e.text, e.text));
      } else if (n == 1 && e.args[0]->type.is_vector()) {  // conversion
        const Type& a = e.args[0]->type;
        if (a.rows != t.rows) bad();
        if (t.scalar == Scalar::None) t.scalar = a.scalar;
        settle(*e.args[0], concrete(a.scalar));
      } else {
        int count = 0;
        Scalar c = t.scalar;
        for (const auto& a : e.args) {
          if (!a->type.is_scalar() && !a->type.is_vector()) bad();
          count += a->type.is_vector() ? a->type.rows : 1;
          // Folds the component scalar over all arguments. `vec3(1, 2.0, 3)` gives abstract-float,
          // which stays abstract and is settled by its use. `vec3<f32>(1, 2, 3)` gives f32, while
          // an i32 argument in that call makes the common scalar None and fails.
          c = c == Scalar::None ? a->type.scalar : common(c, a->type.scalar);
          if (c == Scalar::None) bad();
        }
        if (t.scalar != Scalar::None && c != t.scalar) bad();
        if (count != t.rows && !(n == 1 && count == 1)) bad();
        t.scalar = c;
        // Arguments are settled only once the vector's scalar is concrete. An abstract vector's
        // arguments follow the scalar chosen when the vector itself is written.
        if (!t.is_abstract())
          for (auto& a : e.args) settle(*a, t.scalar);
      }
      e.type = t;
      return;
    }
    // Matrices: zero, copy, columns or every component.
    if (n == 1 && e.args[0]->type == t) {
    } else if (n == t.columns) {
      for (auto& a : e.args) {
        if (!converts(a->type, Type::vector_of(Scalar::F32, t.rows))) bad();
        settle(*a, Scalar::F32);
      }
    } else if (n == static_cast<std::size_t>(t.columns * t.rows)) {
      for (auto& a : e.args) {
        if (!converts(a->type, Type::scalar_of(Scalar::F32))) bad();
        settle(*a, Scalar::F32);
      }
    } else if (n != 0) {
      bad();
    }
    e.type = t;
  }

  // The common type of built-in arguments, made concrete.
  Type same_args(Expr& e, std::size_t first, std::size_t count, bool float_only) {
    Type t = e.args[first]->type;
    for (std::size_t i = first; i < first + count; ++i) {
      const Type& a = e.args[i]->type;
      if (!a.is_scalar() && !a.is_vector()) argument_error(e);
      if (a.kind != t.kind || a.rows != t.rows) argument_error(e);
      t.scalar = common(t.scalar, a.scalar);
      if (t.scalar == Scalar::None) argument_error(e);
    }
    if (float_only && !is_float_like(t.scalar)) argument_error(e);
    if (t.is_abstract()) {  // abstract arguments give an abstract result, made concrete by its use
      if (float_only) t.scalar = Scalar::AbstractFloat;
      return t;
    }
    t.scalar = float_only ? Scalar::F32 : concrete(t.scalar);
    for (std::size_t i = first; i < first + count; ++i) settle(*e.args[i], t.scalar);
    return t;
  }

  [[noreturn]] static void argument_error(const Expr& e) {
    std::string args;
    for (const auto& a : e.args) args += (args.empty() ? "" : ", ") + type_name(a->type);
    fail(e.pos, fmt::format("no overload of '{}' takes ({})", e.text, args));
  }

  void builtin(Expr& e, int b) {
    const BuiltinFn& fnd = kBuiltins[b];
    e.call_kind = kBuiltin;
    e.builtin = b;
    auto arity = [&](std::size_t n) {
      if (e.args.size() != n) fail(e.pos, fmt::format("'{}' takes {} arguments, not {}", e.text, n, e.args.size()));
    };
    // Recorded even in helper functions. entry() refuses a vertex entry point only if it actually
    // reaches the function.
    if (fnd.fragment_only && fn_ && !fn_->fragment_only) {
      fn_->fragment_only = e.pos;
      fn_->fragment_only_what = "'" + e.text + "'";
    }
    // Other built-ins are allowed in constants. For example `const a = abs(-2);` is accepted and
    // written as a call in the GLSL constant.
    if (const_context_ && (fnd.kind == Fn::TextureSample || fnd.kind == Fn::TextureSampleLevel || fnd.fragment_only))
      fail(e.pos, fmt::format("'{}' cannot be used in a constant expression", e.text));
    switch (fnd.kind) {
      case Fn::FloatSame1:
      case Fn::Saturate: arity(1); e.type = same_args(e, 0, 1, true); break;
      case Fn::FloatVector1:
        arity(1);
        e.type = same_args(e, 0, 1, true);
        if (!e.type.is_vector()) argument_error(e);
        break;
      case Fn::NumSame1:
        arity(1);
        e.type = same_args(e, 0, 1, false);
        if (e.type.scalar == Scalar::Bool) argument_error(e);
        break;
      case Fn::SignedSame1:
        arity(1);
        e.type = same_args(e, 0, 1, false);
        if (e.type.scalar == Scalar::Bool || e.type.scalar == Scalar::U32) argument_error(e);
        break;
      case Fn::FloatSame2: arity(2); e.type = same_args(e, 0, 2, true); break;
      case Fn::FloatVector2:
        arity(2);
        e.type = same_args(e, 0, 2, true);
        if (!e.type.is_vector()) argument_error(e);
        break;
      case Fn::NumSame2:
        arity(2);
        e.type = same_args(e, 0, 2, false);
        if (e.type.scalar == Scalar::Bool) argument_error(e);
        break;
      case Fn::FloatSame3: arity(3); e.type = same_args(e, 0, 3, true); break;
      case Fn::NumSame3:
        arity(3);
        e.type = same_args(e, 0, 3, false);
        if (e.type.scalar == Scalar::Bool) argument_error(e);
        break;
      case Fn::Mix:
        arity(3);
        // mix with a vector and a scalar factor checks the two values together and the factor on
        // its own, so `mix(a, b, 0.5)` works with vec3 values.
        if (e.args[0]->type.is_vector() && e.args[2]->type.is_scalar()) {
          e.type = same_args(e, 0, 2, true);
          same_args(e, 2, 1, true);
        } else {
          e.type = same_args(e, 0, 3, true);
        }
        break;
      case Fn::Length: arity(1); e.type = Type::scalar_of(same_args(e, 0, 1, true).scalar); break;
      case Fn::Distance: arity(2); e.type = Type::scalar_of(same_args(e, 0, 2, true).scalar); break;
      case Fn::Dot: {
        arity(2);
        const Type t = same_args(e, 0, 2, false);
        // Integer dot products are allowed here, and emit_call() writes them with the wgsl_dot
        // helpers because GLSL's dot() takes floating-point vectors only.
        if (!t.is_vector() || t.scalar == Scalar::Bool) argument_error(e);
        e.type = Type::scalar_of(t.scalar);
        break;
      }
      case Fn::Cross:
        arity(2);
        e.type = same_args(e, 0, 2, true);
        if (e.type != Type::vector_of(Scalar::F32, 3)) argument_error(e);
        break;
      case Fn::AllAny:
        arity(1);
        if (!e.args[0]->type.is_bool_sv()) argument_error(e);
        e.type = Type::scalar_of(Scalar::Bool);
        break;
      case Fn::Select: {
        arity(3);
        // WGSL's select(f, t, cond): the first two arguments must agree. The condition is a bool,
        // or a bool vector of the same size when the values are vectors.
        const Type t = same_args(e, 0, 2, false);
        const Type& c = e.args[2]->type;
        if (!(c == Type::scalar_of(Scalar::Bool) || (t.is_vector() && c == Type::vector_of(Scalar::Bool, t.rows))))
          argument_error(e);
        e.type = t;
        break;
      }
      case Fn::Transpose: {
        arity(1);
        const Type& m = e.args[0]->type;
        if (m.kind != Type::Kind::Matrix) argument_error(e);
        e.type = Type::matrix_of(m.rows, m.columns);
        break;
      }
      case Fn::Determinant: {
        arity(1);
        const Type& m = e.args[0]->type;
        if (m.kind != Type::Kind::Matrix || m.rows != m.columns) argument_error(e);
        e.type = Type::scalar_of(Scalar::F32);
        break;
      }
      case Fn::TextureSample:
      case Fn::TextureSampleLevel: {
        const bool level = fnd.kind == Fn::TextureSampleLevel;
        // The offset forms are refused before the arity check so that they get a specific message
        // instead of an argument-count error.
        if (e.args.size() == (level ? 5u : 4u)) fail(e.pos, fmt::format("'{}' with an offset is not supported", e.text));
        arity(level ? 4 : 3);
        if (e.args[0]->type.kind != Type::Kind::Texture2d || e.args[1]->type.kind != Type::Kind::Sampler ||
            !converts(e.args[2]->type, Type::vector_of(Scalar::F32, 2)) ||
            (level && !converts(e.args[3]->type, Type::scalar_of(Scalar::F32))))
          argument_error(e);
        settle(*e.args[2], Scalar::F32);
        if (level) settle(*e.args[3], Scalar::F32);
        e.type = Type::vector_of(Scalar::F32, 4);
        break;
      }
    }
  }

  // ---- GLSL ----

  std::string emit(const Expr& e, Scalar as = Scalar::None) {
    Scalar eff = e.type.scalar;
    if (e.type.is_abstract()) eff = as != Scalar::None ? as : e.as != Scalar::None ? e.as : concrete(e.type.scalar);
    // Abstract operands take the scalar their parent settled on.
    auto sub = [&](const Expr& a) { return emit(a, e.type.is_abstract() && a.type.is_abstract() ? eff : Scalar::None); };
    switch (e.kind) {
      case Expr::Kind::IntLit:
      case Expr::Kind::FloatLit: {
        const double v = e.kind == Expr::Kind::IntLit ? static_cast<double>(e.int_value) : e.float_value;
        switch (eff) {
          case Scalar::I32:
            // Writing fails here when a value cannot take the scalar its context chose, for
            // example an abstract integer above 0x7FFFFFFF written as i32.
            if (e.kind == Expr::Kind::FloatLit) fail(e.pos, "a floating-point value cannot become i32");
            if (e.int_value > 0x7FFFFFFF) fail(e.pos, "value does not fit in i32");
            return fmt::format("{}", e.int_value);
          case Scalar::U32:
            if (e.kind == Expr::Kind::FloatLit) fail(e.pos, "a floating-point value cannot become u32");
            if (e.int_value > 0xFFFFFFFFll) fail(e.pos, "value does not fit in u32");
            return fmt::format("{}u", e.int_value);
          default: return float_literal(v, e.pos);
        }
      }
      case Expr::Kind::BoolLit: return e.bool_value ? "true" : "false";
      case Expr::Kind::Ident:
        // An abstract constant is written as the variant for this use's scalar. If that variant
        // could not be made, the error stored by const_variants() is thrown here, at the first
        // use. Module constants are written before any function and local constants before the
        // statements that follow them, so the stored errors always exist by then.
        if (e.symbol->const_init && e.symbol->type.is_abstract()) {
          if (auto f = e.symbol->variant_errors.find(eff); f != e.symbol->variant_errors.end()) throw f->second;
          return variant_name(e.symbol->glsl, eff);
        }
        return e.symbol->glsl;
      case Expr::Kind::Member: {
        const Expr& base = *e.args[0];
        // Struct members are renamed with module_name(), matching the struct declarations that
        // entry() writes.
        if (base.type.kind == Type::Kind::Struct) return sub(base) + "." + module_name(e.text);
        return sub(base) + "." + e.text;
      }
      // The index is written without a forced scalar because index() has already settled it to
      // i32.
      case Expr::Kind::Index: return sub(*e.args[0]) + "[" + emit(*e.args[1]) + "]";
      case Expr::Kind::Unary:
        // GLSL's '!' takes only a scalar bool, so bool vectors use not().
        if (e.text == "!" && e.type.is_vector()) return "not(" + sub(*e.args[0]) + ")";
        return "(" + e.text + sub(*e.args[0]) + ")";
      case Expr::Kind::Binary: return emit_binary(e, eff);
      case Expr::Kind::Call: return emit_call(e, eff);
    }
    return "";
  }

  // The forms of an abstract constant; a form that cannot be made fails where it is used.
  std::string const_variants(Symbol& c, const std::string& pad) {
    std::string out;
    c.variant_errors.clear();
    for (Scalar s : {Scalar::I32, Scalar::U32, Scalar::F32}) {
      if (!converts(c.type.scalar, s)) continue;
      try {
        out += pad + "const " + glsl_type(with_scalar(c.type, s)) + " " + variant_name(c.glsl, s) + " = " +
               emit(*c.const_init, s) + ";\n";
      } catch (const CompileError& e) {
        c.variant_errors.emplace(s, e);
      }
    }
    return out;
  }

  // Abstract integer division here is always foldable, because binary() changed the type to i32
  // otherwise. For example `7 / 2` is written "(3)" as i32, "3u" as u32 and "3.0" as f32. The
  // range of the folded value is checked against the chosen scalar.
  std::string emit_binary(const Expr& e, Scalar eff) {
    if (e.type.scalar == Scalar::AbstractInt && (e.text == "/" || e.text == "%")) {  // folded, as WGSL does
      const long long v = *const_int(e);
      if (eff == Scalar::F32) return float_literal(static_cast<double>(v), e.pos);
      if (eff == Scalar::U32 && (v < 0 || v > 0xFFFFFFFFll)) fail(e.pos, "value does not fit in u32");
      if (eff == Scalar::I32 && (v < -0x80000000ll || v > 0x7FFFFFFF)) fail(e.pos, "value does not fit in i32");
      return eff == Scalar::U32 ? fmt::format("{}u", v) : fmt::format("({})", v);
    }
    const Expr& l = *e.args[0];
    const Expr& r = *e.args[1];
    const std::string& op = e.text;
    const bool comparison = e.type.scalar == Scalar::Bool && op != "&&" && op != "||";
    Scalar operand = eff;
    if (comparison) operand = concrete(common(l.type.scalar, r.type.scalar));
    // Abstract operands of matrix arithmetic are written as f32, so `m * 2` becomes "(m * 2.0)".
    if (e.type.kind == Type::Kind::Matrix || l.type.kind == Type::Kind::Matrix || r.type.kind == Type::Kind::Matrix)
      operand = Scalar::F32;
    const std::string a = emit(l, l.type.is_abstract() ? operand : Scalar::None);
    const std::string b = emit(r, r.type.is_abstract() ? operand : Scalar::None);
    // In GLSL, == between vectors gives a single bool, so component-wise comparisons use GLSL's
    // relational functions instead.
    if (comparison && l.type.is_vector()) {
      static const std::map<std::string, std::string> kNames = {{"==", "equal"},         {"!=", "notEqual"},
                                                                {"<", "lessThan"},       {"<=", "lessThanEqual"},
                                                                {">", "greaterThan"},    {">=", "greaterThanEqual"}};
      return kNames.at(op) + "(" + a + ", " + b + ")";
    }
    // The float remainder uses the wgsl_rem helpers that entry() defines. These take matching
    // types, so a scalar operand is spread into a vector: `v % 2.0` on a vec3 becomes "wgsl_rem(v,
    // vec3(2.0))".
    if (op == "%" && (eff == Scalar::F32)) {
      const std::string t = glsl_type(concrete(with_scalar(e.type, Scalar::F32)));
      return "wgsl_rem(" + (l.type.is_scalar() && e.type.is_vector() ? t + "(" + a + ")" : a) + ", " +
             (r.type.is_scalar() && e.type.is_vector() ? t + "(" + b + ")" : b) + ")";
    }
    // Every other binary operator is written in parentheses with its WGSL spelling. The
    // parentheses keep the tree's grouping, so GLSL's precedence never changes the meaning.
    return "(" + a + " " + op + " " + b + ")";
  }

  // Writes args[from..] separated by commas. A given `as` is passed to every argument, and emit()
  // applies it only to abstract ones.
  std::string emit_args(const Expr& e, std::size_t from = 0, Scalar as = Scalar::None) {
    std::string out;
    for (std::size_t i = from; i < e.args.size(); ++i) out += (i > from ? ", " : "") + emit(*e.args[i], as);
    return out;
  }

  std::string emit_call(const Expr& e, Scalar eff) {
    switch (e.call_kind) {
      case kStructCtor:
        if (e.args.empty()) return zero_value(e.type);
        return e.symbol->glsl + "(" + emit_args(e) + ")";
      case kUserFn: return e.symbol->glsl + "(" + emit_args(e) + ")";
      case kTypeCtor: {
        // An abstract constructor takes the scalar its use chose, so `vec3(1, 2, 3)` written where
        // f32 is needed becomes "vec3(1.0, 2.0, 3.0)".
        const Type t = with_scalar(e.type, eff);
        if (e.args.empty()) return zero_value(t);
        return glsl_type(t) + "(" + emit_args(e, 0, e.type.is_abstract() ? eff : Scalar::None) + ")";
      }
      default: break;
    }
    const BuiltinFn& b = kBuiltins[e.builtin];
    const Scalar as = e.type.is_abstract() ? eff : Scalar::None;  // abstract arguments become the result's scalar
    switch (b.kind) {
      case Fn::Saturate: return "clamp(" + emit(*e.args[0], as) + ", 0.0, 1.0)";
      case Fn::NumSame1:
        // For u32, abs() is the value itself, so no GLSL call is written.
        if (eff == Scalar::U32) return "(" + emit(*e.args[0], as) + ")";  // abs() of an unsigned value
        break;
      case Fn::Dot:
        if (eff != Scalar::F32) return "wgsl_dot(" + emit_args(e, 0, as) + ")";
        break;
      case Fn::AllAny:
        // all() and any() of a scalar bool are the value itself. GLSL's versions take vectors
        // only.
        if (e.args[0]->type.is_scalar()) return "(" + emit(*e.args[0]) + ")";
        break;
      case Fn::Select: {
        // WGSL's select gives `t` when the condition is true. GLSL's mix with a bvec picks its
        // second argument where the condition is true, so the vector form keeps the same meaning.
        const std::string f = emit(*e.args[0], as), t = emit(*e.args[1], as), c = emit(*e.args[2]);
        if (e.args[2]->type.is_vector()) return "mix(" + f + ", " + t + ", " + c + ")";
        return "(" + c + " ? " + t + " : " + f + ")";
      }
      case Fn::TextureSample:
      case Fn::TextureSampleLevel:
        // Textures and samplers are declared separately and combined with sampler2D() at each
        // call.
        return std::string(b.glsl) + "(sampler2D(" + emit(*e.args[0]) + ", " + emit(*e.args[1]) + "), " +
               emit_args(e, 2) + ")";
      default: break;
    }
    // Every other built-in is written as its GLSL name applied to the same arguments.
    return std::string(b.glsl) + "(" + emit_args(e, 0, as) + ")";
  }

  void emit_statements(const std::vector<StmtPtr>& body, std::string& out, int depth) {
    for (const auto& s : body) emit_statement(*s, out, depth);
  }

  // Indents two spaces per depth. A local constant of abstract type is written as its typed
  // variants instead of one declaration. A let is written as a plain GLSL variable, not a const. A
  // declaration without an initializer gets its type's zero value.
  void emit_statement(const Stmt& s, std::string& out, int depth) {
    const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
    switch (s.kind) {
      case Stmt::Kind::Let:
      case Stmt::Kind::Var:
      case Stmt::Kind::Const: {
        const Symbol& l = *s.symbol;
        if (s.kind == Stmt::Kind::Const && l.type.is_abstract()) {
          out += const_variants(*s.symbol, pad);
          break;
        }
        const std::string init = s.value ? emit(*s.value) : zero_value(l.type);
        out += pad + (s.kind == Stmt::Kind::Const ? "const " : "") + glsl_type(l.type) + " " + l.glsl + " = " + init + ";\n";
        break;
      }
      case Stmt::Kind::Assign:
        if (!s.target) {
          if (!s.value->type.is_handle()) out += pad + emit(*s.value) + ";\n";
        } else if (s.op == "%=" && s.target->type.scalar == Scalar::F32) {
          const std::string t = emit(*s.target);
          const std::string v = emit(*s.value);
          const bool splat = s.value->type.is_scalar() && s.target->type.is_vector();
          out += pad + t + " = wgsl_rem(" + t + ", " + (splat ? glsl_type(s.target->type) + "(" + v + ")" : v) + ");\n";
        } else {
          // Other compound operators are copied with their WGSL spelling.
          out += pad + emit(*s.target) + " " + s.op + " " + emit(*s.value) + ";\n";
        }
        break;
      case Stmt::Kind::If:
        out += pad + "if (" + emit(*s.value) + ") {\n";
        emit_statements(s.body, out, depth + 1);
        out += pad + "}";
        if (s.has_else) {
          out += " else {\n";
          emit_statements(s.else_body, out, depth + 1);
          out += pad + "}";
        }
        out += "\n";
        break;
      case Stmt::Kind::Return: out += pad + (s.value ? "return " + emit(*s.value) + ";\n" : "return;\n"); break;
      case Stmt::Kind::Block:
        out += pad + "{\n";
        emit_statements(s.body, out, depth + 1);
        out += pad + "}\n";
        break;
      case Stmt::Kind::Call: out += pad + emit(*s.value) + ";\n"; break;
      case Stmt::Kind::Discard: out += pad + "discard;\n"; break;
    }
  }

  // Parameters use the local names assigned in body(). The result type and names come from
  // signature() and declare().
  std::string emit_function(const Symbol& s) {
    const Function& f = *s.fn;
    std::string out = glsl_type(s.type) + " " + s.glsl + "(";
    for (std::size_t i = 0; i < f.params.size(); ++i)
      out += (i ? ", " : "") + glsl_type(f.params[i].symbol->type) + " " + f.params[i].symbol->glsl;
    out += ") {\n";
    emit_statements(f.body, out, 1);
    return out + "}\n\n";
  }

  // ---- entry points ----

  Io io_of(const std::vector<Attribute>& attrs, Pos at, const std::string& what, const Type& t) {
    std::optional<Io> io;
    std::string interpolation;
    for (const auto& a : attrs) {
      if (a.name == "location" || a.name == "builtin") {
        if (io) fail(a.pos, fmt::format("{} has more than one @location or @builtin", what));
        io = Io{};
        io->pos = a.pos;
        if (a.name == "location") {
          io->kind = Io::Kind::Location;
          io->location = int_argument(a);
        } else {
          io->kind = Io::Kind::Builtin;
          io->builtin = name_argument(a);
        }
      } else if (a.name == "interpolate") {
        const std::string type = name_argument(a);
        if (type == "flat") interpolation = "flat ";
        else if (type == "linear") interpolation = "noperspective ";
        else if (type != "perspective") fail(a.pos, fmt::format("unknown interpolation type '{}'", type));
        if (a.args.size() > 1) {
          const std::string sampling = name_argument(a, 1);
          if (sampling == "centroid" || sampling == "sample") interpolation += sampling + " ";
          else if (sampling != "center") fail(a.pos, fmt::format("unknown interpolation sampling '{}'", sampling));
        }
      } else {
        unsupported_attribute(a);
      }
    }
    if (!io) fail(at, fmt::format("{} needs @location or @builtin", what));
    if (io->kind == Io::Kind::Location) {
      if (!t.is_numeric_sv()) fail(at, fmt::format("{} of type {} cannot be passed between stages", what, type_name(t)));
      if ((t.scalar == Scalar::I32 || t.scalar == Scalar::U32) && interpolation.empty()) interpolation = "flat ";
    }
    io->interpolation = interpolation;
    return *io;
  }

  // The GLSL of a built-in value, checked for its stage, direction and type.
  static std::string builtin_io(const Io& io, Stage stage, bool input, const Type& t) {
    struct Known {
      std::string_view name;
      Stage stage;
      bool input;
      Type type;
      std::string_view glsl;
    };
    static const Known kKnown[] = {
        {"position", Stage::Vertex, false, Type::vector_of(Scalar::F32, 4), "gl_Position"},
        {"position", Stage::Fragment, true, Type::vector_of(Scalar::F32, 4), "gl_FragCoord"},
        {"vertex_index", Stage::Vertex, true, Type::scalar_of(Scalar::U32), "uint(gl_VertexIndex)"},
        {"instance_index", Stage::Vertex, true, Type::scalar_of(Scalar::U32), "uint(gl_InstanceIndex)"},
        {"front_facing", Stage::Fragment, true, Type::scalar_of(Scalar::Bool), "gl_FrontFacing"},
        {"frag_depth", Stage::Fragment, false, Type::scalar_of(Scalar::F32), "gl_FragDepth"},
    };
    bool known = false;
    for (const auto& k : kKnown) {
      if (k.name != io.builtin) continue;
      known = true;
      if (k.stage != stage || k.input != input) continue;
      if (k.type != t) fail(io.pos, fmt::format("@builtin({}) must be {}, not {}", io.builtin, type_name(k.type), type_name(t)));
      return std::string(k.glsl);
    }
    if (known)
      fail(io.pos, fmt::format("@builtin({}) is not an {} of a {} shader", io.builtin, input ? "input" : "output",
                               stage == Stage::Vertex ? "vertex" : "fragment"));
    fail(io.pos, fmt::format("built-in value '{}' is not supported", io.builtin));
  }

  // Builds one complete GLSL program for one entry point: the helper functions, every struct and
  // its zero constant, every module constant, and only the resources and functions this entry
  // point reaches. These are followed by a main() that reads the inputs, calls the entry point and
  // writes its outputs.
  GlslEntry entry(Symbol& ep) {
    const Stage stage = *ep.stage;
    const Function& f = *ep.fn;
    // Everything the entry point reaches, callees first.
    std::vector<Symbol*> order;
    std::set<Symbol*> done, active;
    // A depth-first post-order walk, so every function is emitted after the functions it calls,
    // which GLSL needs when no prototypes are written. Meeting a function that is still active
    // means it calls itself, directly or through others.
    auto visit = [&](auto&& self, Symbol* s) -> void {
      if (done.contains(s)) return;
      if (active.contains(s)) fail(s->pos, fmt::format("function '{}' calls itself; recursion is not allowed", s->name));
      if (active.size() > kMaxChain) fail(s->pos, "calls are nested too deeply");
      active.insert(s);
      for (Symbol* c : s->callees) self(self, c);
      active.erase(s);
      done.insert(s);
      order.push_back(s);
    };
    visit(visit, &ep);
    std::vector<Symbol*> resources;
    for (Symbol* s : order) {
      // Checked over every function reached, including helpers, and the error points at the first
      // such use in the offending function.
      if (stage == Stage::Vertex && s->fragment_only)
        fail(*s->fragment_only, fmt::format("{} can only be used in a fragment shader", s->fragment_only_what));
      for (Symbol* r : s->resources)
        if (std::find(resources.begin(), resources.end(), r) == resources.end()) resources.push_back(r);
    }

    std::string out = "#version 450\n\n";
    // WGSL's floating-point remainder truncates, where GLSL's mod() floors.
    for (const char* t : {"float", "vec2", "vec3", "vec4"})
      out += fmt::format("{0} wgsl_rem({0} a, {0} b) {{ return a - b * trunc(a / b); }}\n", t);
    // GLSL's dot() takes floating-point vectors only.
    for (const char* s : {"int", "uint"}) {
      for (int n = 2; n <= 4; ++n) {
        // For n = 3 with int this writes "int wgsl_dot(ivec3 a, ivec3 b) { return a.x * b.x + a.y
        // * b.y + a.z * b.z; }".
        out += fmt::format("{0} wgsl_dot({1}vec{2} a, {1}vec{2} b) {{ return a.x * b.x + a.y * b.y", s, s[0] == 'i' ? "i" : "u", n);
        out += n >= 3 ? std::string(" + a.z * b.z") : "";
        out += n == 4 ? std::string(" + a.w * b.w") : "";
        out += "; }\n";
      }
    }
    out += "\n";
    for (const Symbol* s : struct_order_) {
      out += "struct " + s->glsl + " {\n";
      for (const auto& m : s->decl->members) out += "  " + glsl_type(m.resolved) + " " + module_name(m.name) + ";\n";
      out += "};\n\n";
    }
    for (const Symbol* s : struct_order_) out += struct_zero(*s->decl);
    for (Symbol* c : const_order_) {
      if (c->type.is_abstract()) out += const_variants(*c, "");
      else out += "const " + glsl_type(c->type) + " " + c->glsl + " = " + emit(*c->const_init) + ";\n";
    }
    // Detects only clashes among the resources this entry point reaches. Two variables sharing a
    // binding pass as long as no single entry point uses both.
    std::map<std::pair<int, int>, const Symbol*> bindings;
    for (const Symbol* r : resources) {
      if (r->kind == Symbol::Kind::Private) {
        // A private variable becomes a GLSL global, set from its initializer or from the type's
        // zero value.
        out += glsl_type(r->type) + " " + r->glsl + " = " + (r->global->init ? emit(*r->global->init) : zero_value(r->type)) + ";\n";
        continue;
      }
      auto [it, fresh] = bindings.emplace(std::make_pair(r->group, r->binding), r);
      if (!fresh)
        fail(r->pos, fmt::format("'{}' and '{}' share @group({}) @binding({})", it->second->name, r->name, r->group, r->binding));
      if (r->kind == Symbol::Kind::Uniform) {
        const std::string name = module_name(r->name);
        // The member must be named "value" to match the name that declare() gave the uniform. For
        // a uniform `u` this writes block_w_u with the instance buffer_w_u.
        out += fmt::format("layout(set = {}, binding = {}, std140) uniform block_{} {{\n  {} value;\n}} buffer_{};\n",
                           r->group, r->binding, name, glsl_type(r->type), name);
      } else {
        out += fmt::format("layout(set = {}, binding = {}) uniform {} {};\n", r->group, r->binding, glsl_type(r->type), r->glsl);
      }
    }
    out += "\n";
    for (Symbol* s : order) out += emit_function(*s);

    // main(): read the inputs, run the entry point, write the outputs.
    std::string decls, call_args, writes;
    std::set<int> in_locations, out_locations;
    bool position = false;
    // A built-in input is passed as its GLSL expression. A location input is declared as a GLSL
    // "in" with the given name, and a repeated location fails. Interpolation qualifiers are
    // written only on fragment inputs.
    auto input = [&](const Io& io, const Type& t, const std::string& name) -> std::string {
      if (io.kind == Io::Kind::Builtin) return builtin_io(io, stage, true, t);
      if (!in_locations.insert(io.location).second) fail(io.pos, fmt::format("@location({}) is used twice", io.location));
      decls += fmt::format("layout(location = {}) {}in {} {};\n", io.location, stage == Stage::Fragment ? io.interpolation : "",
                           glsl_type(t), name);
      return name;
    };
    for (std::size_t i = 0; i < f.params.size(); ++i) {
      const Param& p = f.params[i];
      const Type& t = p.symbol->type;
      if (t.kind == Type::Kind::Struct && p.attrs.empty()) {
        std::string parts;
        for (std::size_t j = 0; j < t.decl->members.size(); ++j) {
          const Member& m = t.decl->members[j];
          const Io io = io_of(m.attrs, m.pos, fmt::format("member '{}' of entry-point input '{}'", m.name, p.name), m.resolved);
          parts += (j ? ", " : "") + input(io, m.resolved, fmt::format("in_{}_{}", i, j));
        }
        call_args += (i ? ", " : "") + t.decl->symbol->glsl + "(" + parts + ")";
      } else {
        const Io io = io_of(p.attrs, p.pos, fmt::format("entry-point input '{}'", p.name), t);
        call_args += (i ? ", " : "") + input(io, t, fmt::format("in_{}", i));
      }
    }
    // A built-in output is assigned directly, and `position` notes a write to gl_Position. A
    // location output is declared as a GLSL "out", with interpolation only on vertex outputs, and
    // is then assigned from `value`.
    auto output = [&](const Io& io, const Type& t, const std::string& name, const std::string& value) {
      if (io.kind == Io::Kind::Builtin) {
        const std::string target = builtin_io(io, stage, false, t);
        position |= target == "gl_Position";
        writes += "  " + target + " = " + value + ";\n";
        return;
      }
      if (!out_locations.insert(io.location).second) fail(io.pos, fmt::format("@location({}) is used twice", io.location));
      decls += fmt::format("layout(location = {}) {}out {} {};\n", io.location, stage == Stage::Vertex ? io.interpolation : "",
                           glsl_type(t), name);
      writes += "  " + name + " = " + value + ";\n";
    };
    const Type& rt = ep.type;
    // A struct result without attributes is split into one output per member, named out_<member>.
    // Any other non-void result goes to out_0.
    if (rt.kind == Type::Kind::Struct && f.result_attrs.empty()) {
      for (std::size_t j = 0; j < rt.decl->members.size(); ++j) {
        const Member& m = rt.decl->members[j];
        const Io io = io_of(m.attrs, m.pos, fmt::format("member '{}' of the result of '{}'", m.name, f.name), m.resolved);
        output(io, m.resolved, fmt::format("out_{}", j), "result." + module_name(m.name));
      }
    } else if (rt.kind != Type::Kind::Void) {
      const Io io = io_of(f.result_attrs, f.result->pos, fmt::format("the result of '{}'", f.name), rt);
      output(io, rt, "out_0", "result");
    }
    // Checked only after every output has been seen, since the position may be any member of a
    // result struct.
    if (stage == Stage::Vertex && !position) fail(f.pos, fmt::format("vertex shader '{}' must output @builtin(position)", f.name));
    out += decls + "\nvoid main() {\n";
    // The result is held in `result`, which the writes read as "result" or "result.<member>".
    if (rt.kind == Type::Kind::Void) {
      out += "  " + ep.glsl + "(" + call_args + ");\n";
    } else {
      out += "  " + glsl_type(rt) + " result = " + ep.glsl + "(" + call_args + ");\n";
    }
    out += writes + "}\n";
    return GlslEntry{f.name, stage, std::move(out)};
  }

  // The parsed module. It is annotated in place and must outlive the translator.
  ModuleSyntax& m_;
  // Owns every Symbol. A deque keeps their addresses stable as symbols are added.
  std::deque<Symbol> symbols_;
  std::unordered_map<std::string, Symbol*> module_;
  // Stack of local scopes for the function being checked, innermost last. It is empty while
  // module-level declarations are checked.
  std::vector<std::unordered_map<std::string, Symbol*>> scopes_;
  // Structs in the order their GLSL must be declared, with each contained struct first.
  std::vector<Symbol*> struct_order_;
  // Constants in dependency order, filled by module_const().
  std::vector<Symbol*> const_order_;
  // The function whose body is being checked, or null at module scope. Uses are recorded on it.
  Symbol* fn_ = nullptr;
  int local_counter_ = 0;
  // Current depth of the struct or constant chain being resolved, compared against kMaxChain.
  int chain_ = 0;
  // True while a constant expression is checked, where variables, user calls, texture sampling and
  // fragment-only built-ins are refused.
  bool const_context_ = false;
};

}  // namespace

// Parses the source and checks it as a whole. Every checking failure leaves as a CompileError
// thrown from fail(), so the caller gets either all entry points or an error.
std::vector<GlslEntry> translate(std::string_view source) {
  ModuleSyntax m = parse(source);
  return Translator(m).run();
}

}  // namespace platform::gpu::wgsl
