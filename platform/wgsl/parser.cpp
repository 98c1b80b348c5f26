// Builds the syntax tree of a WGSL module from its tokens.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "platform/wgsl/syntax.hpp"

namespace platform::gpu::wgsl {
namespace {

// Refused as declared names by ident() and as the start of an expression by primary(), apart from
// true and false, which primary() reads as literals.
const std::unordered_set<std::string_view>& keywords() {
  static const std::unordered_set<std::string_view> k = {
      "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default", "diagnostic",
      "discard", "else", "enable", "false", "fn", "for", "if", "let", "loop", "override", "requires", "return",
      "struct", "switch", "true", "var", "while"};
  return k;
}

// Words WGSL keeps for later use: refused as names so that our shaders stay valid WGSL elsewhere.
const std::unordered_set<std::string_view>& reserved_words() {
  static const std::unordered_set<std::string_view> k = {
      "NULL", "Self", "abstract", "active", "alignas", "alignof", "as", "asm", "asm_fragment", "async", "attribute",
      "auto", "await", "become", "binding_array", "cast", "catch", "class", "co_await", "co_return", "co_yield",
      "coherent", "column_major", "common", "compile", "compile_fragment", "concept", "const_cast", "consteval",
      "constexpr", "constinit", "crate", "debugger", "decltype", "delete", "demote", "demote_to_helper", "do",
      "dynamic_cast", "enum", "explicit", "export", "extends", "extern", "external", "fallthrough", "filter", "final",
      "finally", "friend", "from", "fxgroup", "get", "goto", "groupshared", "highp", "impl", "implements", "import",
      "inline", "instanceof", "interface", "layout", "lowp", "macro", "macro_rules", "match", "mediump", "meta", "mod",
      "module", "move", "mut", "mutable", "namespace", "new", "nil", "noexcept", "noinline", "nointerpolation",
      "noperspective", "null", "nullptr", "of", "operator", "package", "packoffset", "partition", "pass", "patch",
      "pixelfragment", "precise", "precision", "premerge", "priv", "protected", "pub", "public", "readonly", "ref",
      "regardless", "register", "reinterpret_cast", "require", "resource", "restrict", "self", "set", "shared",
      "sizeof", "smooth", "snorm", "static", "static_assert", "static_cast", "std", "subroutine", "super", "target",
      "template", "this", "thread_local", "throw", "trait", "try", "type", "typedef", "typeid", "typename", "typeof",
      "union", "unless", "unorm", "unsafe", "unsized", "use", "using", "varying", "virtual", "volatile", "wgsl",
      "where", "with", "writeonly", "yield"};
  return k;
}

// Statement keywords that statement() refuses with a 'not supported' message before reading them
// as anything else; a stray 'case' or 'default' gets the same message.
const std::unordered_set<std::string_view>& unsupported_statements() {
  static const std::unordered_set<std::string_view> k = {"for",      "while",    "loop",         "switch",
                                                         "break",    "continue", "continuing",   "const_assert",
                                                         "case",     "default"};
  return k;
}

// Names that take a template list, so that `<` after them opens one.
bool takes_template(std::string_view name) {
  // Only primary() consults this list; type() reads '<' after any type name as a template list.
  // Thus "vec3<f32>(x)" is a call with a template argument, while "a < b" stays a comparison.
  static const std::unordered_set<std::string_view> k = {
      "vec2",   "vec3",   "vec4",   "mat2x2", "mat2x3", "mat2x4",     "mat3x2",     "mat3x3",
      "mat3x4", "mat4x2", "mat4x3", "mat4x4", "array",  "texture_2d", "texture_1d", "texture_3d",
      "ptr",    "atomic", "texture_cube", "texture_2d_array", "texture_multisampled_2d",
      "texture_storage_2d", "bitcast"};
  return k.contains(name);
}

// Recursive descent over the token vector: at_ indexes the current token and depth_ counts open
// levels of nesting, capped at kMaxNesting by the Depth and Chain guards. Methods hand out
// references into toks_, which stay valid because the vector is never resized after construction;
// close_template() is the only place that edits a token.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : toks_(std::move(tokens)) {}

  // Stray ';' between declarations are skipped. Attributes are read before the keyword they
  // precede and passed on to functions and variables, while structs and constants refuse them.
  ModuleSyntax module() {
    ModuleSyntax m;
    while (peek().kind != Tok::End) {
      if (accept(";")) continue;
      auto attrs = attributes();
      const Token& t = peek();
      if (t.kind != Tok::Ident) fail(t, "expected a declaration");
      if (t.text == "struct") {
        no_attributes(attrs, "a struct");
        m.structs.push_back(struct_decl());
      } else if (t.text == "fn") {
        m.functions.push_back(function(std::move(attrs)));
      } else if (t.text == "var" || t.text == "const") {
        if (t.text == "const") no_attributes(attrs, "a constant");
        m.globals.push_back(global(std::move(attrs)));
      } else if (t.text == "override" || t.text == "alias" || t.text == "enable" || t.text == "requires" ||
                 t.text == "diagnostic" || t.text == "const_assert") {
        fail(t, "'" + t.text + "' is not supported");
      } else {
        fail(t, "expected a declaration, found '" + t.text + "'");
      }
    }
    return m;
  }

 private:
  // ---- token helpers ----
  const Token& peek(std::size_t ahead = 0) const {
    const std::size_t i = at_ + ahead;
    // Past the end this returns the last token, which tokenize() always makes End, so any
    // lookahead stays in range.
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  const Token& next() {
    const Token& t = peek();
    // Never steps past the last token, so calling next() at End keeps returning End.
    if (at_ < toks_.size() - 1) ++at_;
    return t;
  }
  bool is(std::string_view text) const {
    const Token& t = peek();
    // Only punctuation and names match; an Int or Float token never does.
    return (t.kind == Tok::Punct || t.kind == Tok::Ident) && t.text == text;
  }
  bool accept(std::string_view text) {
    if (!is(text)) return false;
    next();
    return true;
  }
  [[noreturn]] static void fail(const Token& t, const std::string& message) { throw CompileError(t.pos, message); }
  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::End: return "end of file";
      case Tok::Int:
      case Tok::Float: return "number '" + t.text + "'";
      default: return "'" + t.text + "'";
    }
  }
  const Token& expect(std::string_view text) {
    if (!is(text)) fail(peek(), "expected '" + std::string(text) + "', found " + describe(peek()));
    return next();
  }
  // Used for every name being declared; names that are only referred to go through primary(),
  // which refuses keywords but not reserved words.
  std::string ident(const char* what) {
    const Token& t = peek();
    if (t.kind != Tok::Ident) fail(t, std::string("expected ") + what + ", found " + describe(t));
    if (keywords().contains(t.text) || reserved_words().contains(t.text))
      fail(t, "'" + t.text + "' is a reserved word");
    if (t.text == "_") fail(t, "'_' cannot be used as a name");
    if (t.text.starts_with("__")) fail(t, "names cannot start with two underscores");
    return next().text;
  }

  // Raises depth_ for the scope of one recursive call and lowers it on the way out, also while an
  // exception passes through; if the constructor itself throws, the destructor does not run, and
  // that error ends the parse.
  struct Depth {
    explicit Depth(Parser& p, const Token& at) : p_(p) {
      if (++p_.depth_ > kMaxNesting) throw CompileError(at.pos, "nesting is too deep");
    }
    ~Depth() { --p_.depth_; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
    Parser& p_;
  };

  // A chain of operators builds a tree as deep as the chain is long.
  // Each link counts as one level of nesting until the chain's function returns.
  struct Chain {
    // depth_ is lowered by all links at once when the chain ends, so "a+b+c+d" holds depth_ 3
    // higher for the rest of the loop: the loop does not recurse, but the tree it builds is three
    // levels deep.
    explicit Chain(Parser& p) : p_(p) {}
    ~Chain() { p_.depth_ -= n_; }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    Parser& p_;
    int n_ = 0;
  };
  // Counts the link both in the chain and in depth_, failing at the operator's position once the
  // limit is passed.
  void grow(Chain& chain, const Token& at) {
    ++chain.n_;
    if (++depth_ > kMaxNesting) throw CompileError(at.pos, "expression is too deeply nested");
  }

  // ---- declarations ----
  std::vector<Attribute> attributes() {
    // Reads "@name" with optional "(args)"; both "()" and a trailing comma, as in "@size(4,)", are
    // accepted.
    std::vector<Attribute> out;
    while (is("@")) {
      Attribute a;
      a.pos = next().pos;
      // fail() never returns; the "" only gives the conditional a type.
      a.name = peek().kind == Tok::Ident ? next().text : (fail(peek(), "expected an attribute name"), "");
      if (accept("(")) {
        while (!is(")")) {
          a.args.push_back(expression());
          if (!accept(",")) break;
        }
        expect(")");
      }
      out.push_back(std::move(a));
    }
    return out;
  }

  static void no_attributes(const std::vector<Attribute>& attrs, const char* what) {
    // Reports at the first attribute; only its name is quoted.
    if (!attrs.empty()) throw CompileError(attrs.front().pos, std::string("attribute '@") + attrs.front().name +
                                                                  "' is not allowed on " + what);
  }

  // Members are separated by commas and a trailing comma is accepted. Reaching End inside the body
  // is reported at the opening '{' with the struct's name, checked at each of the three points
  // where a member or '}' is due; an empty struct is refused and one ';' after '}' is skipped.
  std::unique_ptr<StructDecl> struct_decl() {
    auto s = std::make_unique<StructDecl>();
    s->pos = next().pos;
    s->name = ident("a struct name");
    const Token& open = expect("{");
    const Pos open_pos = open.pos;
    for (;;) {
      if (peek().kind == Tok::End)
        throw CompileError(open_pos, "struct '" + s->name + "' is not closed: expected '}'");
      if (accept("}")) break;
      Member m;
      m.attrs = attributes();
      if (peek().kind == Tok::End)
        throw CompileError(open_pos, "struct '" + s->name + "' is not closed: expected '}'");
      m.pos = peek().pos;
      m.name = ident("a member name");
      expect(":");
      m.type = type();
      s->members.push_back(std::move(m));
      if (peek().kind == Tok::End)
        throw CompileError(open_pos, "struct '" + s->name + "' is not closed: expected '}'");
      if (accept("}")) break;
      if (!accept(",")) fail(peek(), "expected ',' or '}' after a struct member, found " + describe(peek()));
    }
    if (s->members.empty()) throw CompileError(s->pos, "struct '" + s->name + "' has no members");
    accept(";");
    return s;
  }

  // For "var<storage, read>" the address space and its position are kept, while the access mode is
  // only checked as a name. Type and initializer are both optional here.
  std::unique_ptr<GlobalDecl> global(std::vector<Attribute> attrs) {
    auto g = std::make_unique<GlobalDecl>();
    const Token& kw = next();
    g->pos = kw.pos;
    g->attrs = std::move(attrs);
    if (kw.text == "var") {
      g->kind = GlobalDecl::Kind::Var;
      if (is("<")) {
        next();
        g->space_pos = peek().pos;
        g->space = ident("an address space");
        if (accept(",")) ident("an access mode");
        expect(">");
      }
    } else {
      g->kind = GlobalDecl::Kind::Const;
    }
    // pos moves from the keyword to the name, so the declaration ends up positioned at its name.
    g->pos = peek().pos;
    g->name = ident("a name");
    if (accept(":")) g->type = type();
    if (accept("=")) g->init = expression();
    expect(";");
    return g;
  }

  std::unique_ptr<Function> function(std::vector<Attribute> attrs) {
    auto f = std::make_unique<Function>();
    // Skips 'fn'; parameters take a trailing comma, and attributes after "->" belong to the
    // result.
    next();
    f->attrs = std::move(attrs);
    f->pos = peek().pos;
    f->name = ident("a function name");
    expect("(");
    while (!is(")")) {
      Param p;
      p.attrs = attributes();
      p.pos = peek().pos;
      p.name = ident("a parameter name");
      expect(":");
      p.type = type();
      f->params.push_back(std::move(p));
      if (!accept(",")) break;
    }
    expect(")");
    if (accept("->")) {
      f->result_attrs = attributes();
      f->result = type();
    }
    f->body = block();
    return f;
  }

  TypeExpr type() {
    const Token& at = peek();
    // Nested types such as "vec4<vec4<f32>>" count one level each, which bounds how deep a type
    // can go.
    Depth depth(*this, at);
    TypeExpr t;
    t.pos = at.pos;
    if (at.kind != Tok::Ident) fail(at, "expected a type, found " + describe(at));
    t.name = next().text;
    if (is("<")) {
      next();
      for (;;) {
        // Any integer template argument is refused, so "array<f32, 4>" fails here on the 4.
        if (peek().kind == Tok::Int) fail(peek(), "arrays are not supported");
        t.args.push_back(type());
        if (!accept(",")) break;
      }
      close_template();
    }
    return t;
  }

  // Closes a template list; a '>>' or '>=' token gives up its first '>'.
  void close_template() {
    // The lexer joins ">>" and ">=" greedily, so "vec2<vec2<f32>>" ends in one ">>" token: the
    // inner list cuts it to ">" in place and the outer list then reads that ">". The column moves
    // on by one to point at what is left. toks_[at_] is always in range because at_ never passes
    // the last token.
    Token& t = toks_[at_];
    if (t.kind == Tok::Punct && (t.text == ">>" || t.text == ">=" || t.text == ">>=")) {
      t.text.erase(0, 1);
      ++t.pos.column;
      return;
    }
    expect(">");
  }

  // ---- statements ----
  std::vector<StmtPtr> block() {
    // Each block counts as one level of nesting; an unclosed one is reported at its '{', and empty
    // statements inside are skipped.
    const Token& open = expect("{");
    const Pos open_pos = open.pos;
    Depth depth(*this, open);
    std::vector<StmtPtr> out;
    for (;;) {
      if (peek().kind == Tok::End) throw CompileError(open_pos, "block is not closed: expected '}'");
      if (accept("}")) break;
      if (accept(";")) continue;
      out.push_back(statement());
    }
    return out;
  }

  StmtPtr statement() {
    // Tried in order: block, refused keyword, declaration, if, return, discard, "_ =", then an
    // assignment or call that starts with an operand.
    const Token& t = peek();
    auto s = std::make_unique<Stmt>();
    s->pos = t.pos;
    if (t.kind == Tok::Punct && t.text == "@") fail(t, "attributes on statements are not supported");
    if (t.kind == Tok::Punct && t.text == "{") {
      s->kind = Stmt::Kind::Block;
      s->body = block();
      return s;
    }
    if (t.kind == Tok::Ident) {
      if (unsupported_statements().contains(t.text)) fail(t, "'" + t.text + "' statements are not supported");
      if (t.text == "let" || t.text == "var" || t.text == "const") {
        s->kind = t.text == "let" ? Stmt::Kind::Let : t.text == "var" ? Stmt::Kind::Var : Stmt::Kind::Const;
        next();
        if (s->kind == Stmt::Kind::Var && is("<")) {
          next();
          const std::string space = ident("an address space");
          // Only "var<function>" is accepted inside a function, and the error points at the var
          // keyword.
          if (space != "function") fail(t, "a function's variables cannot be in address space '" + space + "'");
          expect(">");
        }
        s->pos = peek().pos;
        s->name = ident("a name");
        if (accept(":")) s->type = type();
        // let and const always need an initializer; var takes one only when '=' follows.
        if (s->kind != Stmt::Kind::Var || is("=")) {
          expect("=");
          s->value = expression();
        }
        expect(";");
        return s;
      }
      if (t.text == "if") return if_statement();
      if (t.text == "return") {
        next();
        s->kind = Stmt::Kind::Return;
        if (!is(";")) s->value = expression();
        expect(";");
        return s;
      }
      if (t.text == "discard") {
        next();
        s->kind = Stmt::Kind::Discard;
        expect(";");
        return s;
      }
      // "_ = e;" assigns with no target, which stays null.
      if (t.text == "_") {
        next();
        s->kind = Stmt::Kind::Assign;
        s->op = "=";
        expect("=");
        s->value = expression();
        expect(";");
        return s;
      }
    }
    // unary() rather than expression(), so the target stops before any binary operator: in "a +
    // b;" it reads only a, the '+' is neither an assignment nor a call, and the statement fails at
    // a.
    ExprPtr lhs = unary();
    const Token& op = peek();
    if (op.kind == Tok::Punct && (op.text == "++" || op.text == "--")) fail(op, "'" + op.text + "' is not supported");
    if (op.kind == Tok::Punct && (op.text == "=" || op.text == "+=" || op.text == "-=" || op.text == "*=" ||
                                  op.text == "/=" || op.text == "%=")) {
      s->kind = Stmt::Kind::Assign;
      s->op = next().text;
      s->target = std::move(lhs);
      s->value = expression();
      expect(";");
      return s;
    }
    if (op.kind == Tok::Punct && (op.text == "&=" || op.text == "|=" || op.text == "^=" || op.text == "<<=" ||
                                  op.text == ">>="))
      fail(op, "operator '" + op.text + "' is not supported");
    // Only a call may stand alone as a statement, as in "f(x);".
    if (lhs->kind != Expr::Kind::Call) fail(t, "expected a statement");
    s->kind = Stmt::Kind::Call;
    s->value = std::move(lhs);
    expect(";");
    return s;
  }

  // No parentheses are required around the condition. "else if" is stored as an else_body holding
  // the one nested If, and the Depth guard makes each link of an else-if chain one more level of
  // nesting.
  StmtPtr if_statement() {
    const Token& kw = next();
    Depth depth(*this, kw);
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::Kind::If;
    s->pos = kw.pos;
    s->value = expression();
    s->body = block();
    if (accept("else")) {
      s->has_else = true;
      if (is("if")) {
        s->else_body.push_back(if_statement());
      } else {
        s->else_body = block();
      }
    }
    return s;
  }

  // ---- expressions ----
  ExprPtr make(Expr::Kind kind, const Token& t) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->pos = t.pos;
    return e;
  }

  // Precedence climbs through expression (&& and ||), relational, additive, multiplicative, unary,
  // postfix and primary, each calling the next. One chain may use only one logical operator: "a &&
  // b || c" fails, "(a && b) || c" passes. Bitwise '&', '|' and '^' left over after the chain are
  // refused.
  ExprPtr expression() {
    const Token& first = peek();
    Depth depth(*this, first);
    ExprPtr lhs = relational();
    if (is("&&") || is("||")) {
      const std::string op = peek().text;
      Chain chain(*this);
      while (is(op)) {
        const Token& t = next();
        grow(chain, t);
        auto e = make(Expr::Kind::Binary, t);
        e->text = op;
        e->args.push_back(std::move(lhs));
        e->args.push_back(relational());
        lhs = std::move(e);
      }
      if (is("&&") || is("||")) fail(peek(), "mixing '&&' and '||' needs parentheses");
    }
    if (is("&") || is("|") || is("^")) fail(peek(), "operator '" + peek().text + "' is not supported");
    return lhs;
  }

  // Allows at most one comparison: "a < b" passes, "a < b < c" fails at the second '<'. Each
  // operator is matched against the whole token, so trying '<' before '<=' cannot misread "<=".
  ExprPtr relational() {
    ExprPtr lhs = additive();
    if (is("<<") || is(">>")) fail(peek(), "operator '" + peek().text + "' is not supported");
    static constexpr std::string_view kOps[] = {"<", ">", "<=", ">=", "==", "!="};
    for (auto op : kOps) {
      if (is(op)) {
        const Token& t = next();
        auto e = make(Expr::Kind::Binary, t);
        e->text = std::string(op);
        e->args.push_back(std::move(lhs));
        e->args.push_back(additive());
        for (auto again : kOps)
          if (is(again)) fail(peek(), "comparisons cannot be chained without parentheses");
        return e;
      }
    }
    return lhs;
  }

  // Left-associative: "a - b - c" builds (a - b) - c, each link one level deeper.
  ExprPtr additive() {
    ExprPtr lhs = multiplicative();
    Chain chain(*this);
    while (is("+") || is("-")) {
      const Token& t = next();
      grow(chain, t);
      auto e = make(Expr::Kind::Binary, t);
      e->text = t.text;
      e->args.push_back(std::move(lhs));
      e->args.push_back(multiplicative());
      lhs = std::move(e);
    }
    return lhs;
  }

  ExprPtr multiplicative() {
    ExprPtr lhs = unary();
    Chain chain(*this);
    while (is("*") || is("/") || is("%")) {
      const Token& t = next();
      grow(chain, t);
      auto e = make(Expr::Kind::Binary, t);
      e->text = t.text;
      e->args.push_back(std::move(lhs));
      e->args.push_back(unary());
      lhs = std::move(e);
    }
    return lhs;
  }

  // "- -x" recurses once per sign, each under its own Depth. "--x" is a single '--' token and is
  // refused, as are '~' and unary '&' and '*'.
  ExprPtr unary() {
    const Token& t = peek();
    Depth depth(*this, t);
    if (t.kind == Tok::Punct && (t.text == "-" || t.text == "!")) {
      next();
      auto e = make(Expr::Kind::Unary, t);
      e->text = t.text;
      e->args.push_back(unary());
      return e;
    }
    if (t.kind == Tok::Punct && (t.text == "~" || t.text == "&" || t.text == "*"))
      fail(t, "operator '" + t.text + "' is not supported");
    if (t.kind == Tok::Punct && t.text == "--") fail(t, "operator '--' is not supported");
    return postfix(primary());
  }

  // Member and index accesses chain left to right, so "a.b[i].c" builds Member(Index(Member(a, b),
  // i), c) with one nesting level per link. A member node takes the position of its member name.
  ExprPtr postfix(ExprPtr base) {
    Chain chain(*this);
    for (;;) {
      if (is(".")) {
        const Token& t = next();
        grow(chain, t);
        auto e = make(Expr::Kind::Member, t);
        if (peek().kind != Tok::Ident) fail(peek(), "expected a member name, found " + describe(peek()));
        e->pos = peek().pos;
        e->text = next().text;
        e->args.push_back(std::move(base));
        base = std::move(e);
      } else if (is("[")) {
        const Token& t = next();
        grow(chain, t);
        auto e = make(Expr::Kind::Index, t);
        e->args.push_back(std::move(base));
        e->args.push_back(expression());
        expect("]");
        base = std::move(e);
      } else {
        return base;
      }
    }
  }

  ExprPtr primary() {
    const Token& t = peek();
    if (t.kind == Tok::Int) {
      next();
      auto e = make(Expr::Kind::IntLit, t);
      std::string digits = t.text;
      if (digits.back() == 'i' || digits.back() == 'u') {
        e->suffix = digits.back();
        digits.pop_back();
      }
      const bool hex = digits.size() > 1 && (digits[1] == 'x' || digits[1] == 'X');
      // The suffix is stripped and a "0x" prefix is detected by the second character; strtoull
      // then reads the digits, so "0x10u" gives suffix 'u' and value 16. The lexer's cap keeps the
      // value within long long.
      e->int_value = static_cast<long long>(std::strtoull(hex ? digits.c_str() + 2 : digits.c_str(), nullptr, hex ? 16 : 10));
      e->text = t.text;
      return e;
    }
    if (t.kind == Tok::Float) {
      next();
      auto e = make(Expr::Kind::FloatLit, t);
      std::string digits = t.text;
      if (digits.back() == 'f') {
        e->suffix = 'f';
        digits.pop_back();
      }
      // strtod reports ERANGE for overflow and underflow alike; only a nonzero result is refused,
      // so "1e999" fails while an underflow that gives zero passes.
      errno = 0;
      e->float_value = std::strtod(digits.c_str(), nullptr);
      if (errno == ERANGE && e->float_value != 0) fail(t, "floating-point literal is out of range");
      e->text = t.text;
      return e;
    }
    if (t.kind == Tok::Punct && t.text == "(") {
      next();
      ExprPtr e = expression();
      expect(")");
      return e;
    }
    if (t.kind == Tok::Ident) {
      if (t.text == "true" || t.text == "false") {
        next();
        auto e = make(Expr::Kind::BoolLit, t);
        e->bool_value = t.text == "true";
        e->text = t.text;
        return e;
      }
      // Keywords other than true and false cannot start an expression; reserved words can, as only
      // declared names are checked for them.
      if (keywords().contains(t.text)) fail(t, "expected an expression, found '" + t.text + "'");
      next();
      std::vector<TypeExpr> targs;
      // A template list is read only after names in takes_template(); such a name must then be
      // called, as "vec3<f32>" alone fails as a type used as a value.
      if (takes_template(t.text) && is("<")) {
        next();
        for (;;) {
          if (peek().kind == Tok::Int) fail(peek(), "arrays are not supported");
          targs.push_back(type());
          if (!accept(",")) break;
        }
        close_template();
      }
      // Any name followed by '(' becomes a Call, functions and constructors such as "f32(x)"
      // alike; arguments take a trailing comma.
      if (is("(")) {
        next();
        auto e = make(Expr::Kind::Call, t);
        e->text = t.text;
        e->template_args = std::move(targs);
        while (!is(")")) {
          e->args.push_back(expression());
          if (!accept(",")) break;
        }
        expect(")");
        return e;
      }
      if (!targs.empty()) fail(t, "type '" + t.text + "' used as a value");
      auto e = make(Expr::Kind::Ident, t);
      e->text = t.text;
      return e;
    }
    fail(t, "expected an expression, found " + describe(t));
  }

  std::vector<Token> toks_;
  std::size_t at_ = 0;
  // Levels of nesting open at this moment, raised by Depth and Chain.
  int depth_ = 0;
};

}  // namespace

// Lexes the whole source first, then parses it; errors from either step arrive as CompileError.
ModuleSyntax parse(std::string_view source) { return Parser(tokenize(source)).module(); }

}  // namespace platform::gpu::wgsl
