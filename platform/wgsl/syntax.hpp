// The syntax tree of a WGSL module, as the parser builds it and the translator annotates it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::gpu::wgsl {

struct Pos {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

// A failure at a place in the source; `compile` turns it into an Error.
struct CompileError : std::runtime_error {
  CompileError(Pos at, const std::string& message) : std::runtime_error(message), pos(at) {}
  Pos pos;
};

// ---- types as the checker knows them --------------------------------------------------------

enum class Scalar : std::uint8_t { None, Bool, I32, U32, F32, AbstractInt, AbstractFloat };

struct StructDecl;

struct Type {
  enum class Kind : std::uint8_t { Void, Scalar, Vector, Matrix, Struct, Texture2d, Sampler };
  Kind kind = Kind::Void;
  Scalar scalar = Scalar::None;  // of a scalar, or the element of a vector or matrix
  std::uint8_t rows = 0;         // vector size, or a matrix's rows
  std::uint8_t columns = 0;      // a matrix's columns
  const StructDecl* decl = nullptr;

  static Type scalar_of(Scalar s) { return {Kind::Scalar, s, 0, 0, nullptr}; }
  static Type vector_of(Scalar s, int n) { return {Kind::Vector, s, static_cast<std::uint8_t>(n), 0, nullptr}; }
  static Type matrix_of(int c, int r) {
    return {Kind::Matrix, Scalar::F32, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(c), nullptr};
  }
  bool operator==(const Type&) const = default;
  bool is_scalar() const { return kind == Kind::Scalar; }
  bool is_vector() const { return kind == Kind::Vector; }
  bool is_numeric_sv() const {  // numeric scalar or vector
    return (kind == Kind::Scalar || kind == Kind::Vector) && scalar != Scalar::Bool;
  }
  bool is_bool_sv() const { return (kind == Kind::Scalar || kind == Kind::Vector) && scalar == Scalar::Bool; }
  bool is_abstract() const { return scalar == Scalar::AbstractInt || scalar == Scalar::AbstractFloat; }
  bool is_handle() const { return kind == Kind::Texture2d || kind == Kind::Sampler; }
};

std::string type_name(const Type& t);

// ---- tokens ----------------------------------------------------------------------------------

enum class Tok : std::uint8_t { End, Ident, Int, Float, Punct };

struct Token {
  Tok kind = Tok::End;
  Pos pos;
  std::string text;  // identifier, punctuation, or the literal as written
};

std::vector<Token> tokenize(std::string_view source);

// ---- syntax tree ---------------------------------------------------------------------------

struct TypeExpr {
  Pos pos;
  std::string name;
  std::vector<TypeExpr> args;  // template arguments
};

struct Symbol;

struct Expr {
  enum class Kind : std::uint8_t { IntLit, FloatLit, BoolLit, Ident, Call, Member, Index, Unary, Binary };
  Kind kind;
  Pos pos;
  std::string text;               // literal text, identifier, callee or member name, operator
  std::vector<TypeExpr> template_args;  // of a call such as vec4<f32>(...)
  std::vector<std::unique_ptr<Expr>> args;  // operands, call arguments; base first for Member/Index
  // Literal values.
  long long int_value = 0;
  double float_value = 0;
  bool bool_value = false;
  char suffix = 0;  // 'i', 'u' or 'f' when the literal names its type

  // Filled by the checker.
  Type type;
  bool is_ref = false;       // names memory (can be assigned when `mutable_ref`)
  bool mutable_ref = false;
  Symbol* symbol = nullptr;  // Ident: what it names; Call: the user function or struct
  int call_kind = 0;         // see translate.cpp
  int builtin = -1;          // built-in function index
  Scalar as = Scalar::None;  // the concrete scalar an abstract value becomes in its context
};
using ExprPtr = std::unique_ptr<Expr>;

struct Attribute {
  Pos pos;
  std::string name;
  std::vector<ExprPtr> args;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;

struct Stmt {
  enum class Kind : std::uint8_t { Let, Var, Const, Assign, If, Return, Block, Call, Discard };
  Kind kind;
  Pos pos;
  std::string name;                 // declared name
  std::optional<TypeExpr> type;     // declared type
  std::string op;                   // assignment operator: "=", "+=", ...
  ExprPtr target;                   // assignment target (null for `_ =`)
  ExprPtr value;                    // initializer, assigned value, condition, returned value, call
  std::vector<StmtPtr> body;        // then-block or block
  std::vector<StmtPtr> else_body;   // else-block (an `else if` is one If statement in it)
  bool has_else = false;
  Symbol* symbol = nullptr;         // the declared local
};

struct Member {
  Pos pos;
  std::string name;
  TypeExpr type;
  std::vector<Attribute> attrs;
  Type resolved;
};

struct StructDecl {
  Pos pos;
  std::string name;
  std::vector<Member> members;
  Symbol* symbol = nullptr;
};

struct GlobalDecl {
  enum class Kind : std::uint8_t { Var, Const };
  Kind kind;
  Pos pos;
  std::string name;
  std::string space;  // var<...>: "uniform", "private", or "" for handles
  Pos space_pos;
  std::optional<TypeExpr> type;
  ExprPtr init;
  std::vector<Attribute> attrs;
  Symbol* symbol = nullptr;
};

struct Param {
  Pos pos;
  std::string name;
  TypeExpr type;
  std::vector<Attribute> attrs;
  Symbol* symbol = nullptr;
};

struct Function {
  Pos pos;
  std::string name;
  std::vector<Attribute> attrs;
  std::vector<Param> params;
  std::optional<TypeExpr> result;
  std::vector<Attribute> result_attrs;
  std::vector<StmtPtr> body;
  Symbol* symbol = nullptr;
};

struct ModuleSyntax {
  std::vector<std::unique_ptr<StructDecl>> structs;
  std::vector<std::unique_ptr<GlobalDecl>> globals;
  std::vector<std::unique_ptr<Function>> functions;
};

// Parses a whole module; throws CompileError.
ModuleSyntax parse(std::string_view source);

// Deepest nesting of expressions, statements and types that the parser accepts.
inline constexpr int kMaxNesting = 128;

}  // namespace platform::gpu::wgsl
