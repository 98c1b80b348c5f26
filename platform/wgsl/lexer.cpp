// Splits WGSL source into tokens with their line and column.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/wgsl/syntax.hpp"

namespace platform::gpu::wgsl {
namespace {

// Longer names are refused (GLSL compilers limit the length of a token).
constexpr std::size_t kMaxNameLength = 255;

// ASCII only: any byte of a UTF-8 character is neither a name start nor a name character, so it
// reaches punct() and is refused there.
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// at_ is the byte offset and pos_ the line and column at that offset; every consumed byte goes
// through advance() to keep them in step. Tokens are scanned ahead with a separate end offset and
// consumed only once accepted, so fail() points at the token's first character.
class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}

  // The result always ends in exactly one End token, placed after any trailing blanks; the parser
  // relies on it to stop.
  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      skip_blank();
      Token t;
      t.pos = pos_;
      if (at_ >= src_.size()) {
        t.kind = Tok::End;
        out.push_back(std::move(t));
        return out;
      }
      const char c = src_[at_];
      if (is_ident_start(c)) {
        std::size_t end = at_;
        while (end < src_.size() && is_ident_char(src_[end])) ++end;
        // Counted in bytes, which equals characters here: a 256-letter name fails, a 255-letter
        // one passes.
        if (end - at_ > kMaxNameLength) fail("name is too long");
        t.kind = Tok::Ident;
        t.text = std::string(src_.substr(at_, end - at_));
        advance(end - at_);
      } else if (is_digit(c) || (c == '.' && at_ + 1 < src_.size() && is_digit(src_[at_ + 1]))) {
        t = number();
      } else {
        t.kind = Tok::Punct;
        t.text = punct();
      }
      out.push_back(std::move(t));
    }
  }

 private:
  [[noreturn]] void fail(const std::string& message) const { throw CompileError(pos_, message); }

  void advance(std::size_t n) {
    // Stops at the end of the source even if n asks for more; a tab counts as one column like any
    // other character.
    for (std::size_t i = 0; i < n && at_ < src_.size(); ++i, ++at_) {
      const auto c = static_cast<unsigned char>(src_[at_]);
      if (c == '\n') {
        ++pos_.line;
        pos_.column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++pos_.column;  // count characters, not the continuation bytes of UTF-8
      }
    }
  }

  bool starts(std::string_view s) const { return src_.substr(at_, s.size()) == s; }

  // A line comment stops before its '\n', which the next pass takes as a blank.
  void skip_blank() {
    while (at_ < src_.size()) {
      const char c = src_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        advance(1);
      } else if (starts("//")) {
        while (at_ < src_.size() && src_[at_] != '\n') advance(1);
      } else if (starts("/*")) {
        const Pos open = pos_;
        int depth = 0;
        do {
          if (at_ >= src_.size()) throw CompileError(open, "unterminated block comment");
          if (starts("/*")) {
            ++depth;
            advance(2);
          } else if (starts("*/")) {
            --depth;
            advance(2);
          } else {
            advance(1);
          }
        } while (depth > 0);
      } else {
        return;
      }
    }
  }

  Token number() {
    Token t;
    t.pos = pos_;
    std::size_t end = at_;
    auto digits = [&] {
      std::size_t n = 0;
      while (end < src_.size() && is_digit(src_[end])) ++end, ++n;
      return n;
    };
    // "0x1F" gives body "1F" and text "0x1F"; a bare "0x", or a '.', 'p' or 'P' right after the
    // digits, is refused.
    if (starts("0x") || starts("0X")) {
      end += 2;
      std::size_t n = 0;
      while (end < src_.size() && is_hex(src_[end])) ++end, ++n;
      if (end < src_.size() && (src_[end] == '.' || src_[end] == 'p' || src_[end] == 'P'))
        fail("hexadecimal floating-point literals are not supported");
      if (n == 0) fail("hexadecimal literal without digits");
      const std::string body(src_.substr(at_ + 2, end - at_ - 2));
      t.kind = Tok::Int;
      t.text = std::string(src_.substr(at_, end - at_));
      finish_int(t, body, 16, end);
      return t;
    }
    const std::size_t whole = digits();
    bool is_float = false;
    if (end < src_.size() && src_[end] == '.') {
      ++end;
      digits();
      is_float = true;
    }
    if (end < src_.size() && (src_[end] == 'e' || src_[end] == 'E')) {
      ++end;
      if (end < src_.size() && (src_[end] == '+' || src_[end] == '-')) ++end;
      if (digits() == 0) fail("exponent without digits");
      is_float = true;
    }
    const std::string body(src_.substr(at_, end - at_));
    // An integer followed by 'f' or 'h' is a float, so "1f" becomes Float "1f"; the check below
    // then refuses "01f" but passes "0.5" and "0e1".
    if (!is_float && end < src_.size() && (src_[end] == 'f' || src_[end] == 'h')) is_float = true;
    if (is_float) {
      char suffix = 0;
      if (end < src_.size() && (src_[end] == 'f' || src_[end] == 'h')) suffix = src_[end++];
      if (suffix == 'h') fail("f16 literals are not supported");
      if (whole > 1 && body[0] == '0' && body.find_first_of(".eE") == std::string::npos)
        fail("leading zeros are not allowed in a number");
      // "1.5x" is refused rather than split into a number and a name.
      if (end < src_.size() && is_ident_char(src_[end])) fail("malformed number");
      t.kind = Tok::Float;
      t.text = body + (suffix ? "f" : "");
      advance(end - at_);
      return t;
    }
    if (whole > 1 && body[0] == '0') fail("leading zeros are not allowed in a number");
    t.kind = Tok::Int;
    t.text = body;
    finish_int(t, body, 10, end);
    return t;
  }

  // Validates an integer literal's digits and suffix; the value is read again by the parser.
  void finish_int(Token& t, const std::string& body, int base, std::size_t end) {
    char suffix = 0;
    if (end < src_.size() && (src_[end] == 'i' || src_[end] == 'u')) suffix = src_[end++];
    if (end < src_.size() && is_ident_char(src_[end])) fail("malformed number");
    errno = 0;
    // errno is cleared first because strtoull only sets it on failure. The cap is the largest
    // signed 64-bit value, so the parser's later conversion to long long never goes negative.
    const unsigned long long v = std::strtoull(body.c_str(), nullptr, base);
    if (errno == ERANGE || v > 0x7FFFFFFFFFFFFFFFull) fail("integer literal is too large");
    t.text += suffix ? std::string(1, suffix) : std::string();
    advance(end - at_);
  }

  std::string punct() {
    // Multi-character operators are tried first, three-character ones before two, so "<<=" is
    // never split into "<<" and "=".
    static constexpr std::string_view kLong[] = {"<<=", ">>=", "->", "&&", "||", "==", "!=", "<=", ">=", "<<", ">>",
                                                 "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "++", "--"};
    for (auto p : kLong) {
      if (starts(p)) {
        advance(p.size());
        return std::string(p);
      }
    }
    const char c = src_[at_];
    static constexpr std::string_view kShort = "(){}[];:,.<>=+-*/%!&|^~@";
    // Only printable ASCII is quoted in the message.
    if (kShort.find(c) == std::string_view::npos) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u < 0x7F) fail(std::string("unexpected character '") + c + "'");
      fail("unexpected character");
    }
    advance(1);
    return std::string(1, c);
  }

  std::string_view src_;
  std::size_t at_ = 0;
  Pos pos_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view source) { return Lexer(source).run(); }

}  // namespace platform::gpu::wgsl
