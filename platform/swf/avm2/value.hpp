#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace platform::swf::avm2 {

struct Object;

// The bytes of the strings a machine's scripts made: each string counts once, by its length, from
// when it is made until its last copy goes. The machine makes its account current while it runs
// (`StringAccount::Scope`), so that a string made then is counted whoever makes it.
class StringAccount {
 public:
  std::size_t bytes() const { return bytes_; }

  // Makes `account` the one new strings count against, until the scope ends.
  class Scope {
   public:
    explicit Scope(StringAccount* account) : previous_(std::exchange(current_, account)) {}
    ~Scope() { current_ = previous_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    StringAccount* previous_;
  };

  // The account lives while its machine or one of the strings it counts does.
  static StringAccount* open() { return new StringAccount; }
  void hold() { ++holders_; }
  void release();

 private:
  friend class SharedString;
  StringAccount() = default;
  std::size_t bytes_ = 0;
  std::size_t holders_ = 1;
  static thread_local StringAccount* current_;
};

// A string's text, shared by the copies of a value and never changed once made, so that copying a
// value does not copy its text. Not thread-safe: a machine's values stay on the thread running it.
class SharedString {
 public:
  explicit SharedString(std::string text);
  SharedString(const SharedString& other) noexcept : box_(other.box_) {
    if (box_) ++box_->refs;
  }
  SharedString(SharedString&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  SharedString& operator=(SharedString other) noexcept {
    std::swap(box_, other.box_);
    return *this;
  }
  ~SharedString() {
    if (box_ && --box_->refs == 0) destroy(box_);
  }

  const std::string& text() const;
  bool same(const SharedString& other) const { return box_ == other.box_; }

  // What a string takes besides its text, as it is counted.
  static constexpr std::size_t kOverhead = 48;

 private:
  struct Box {
    std::size_t refs = 1;
    StringAccount* account = nullptr;
    std::string text;
  };
  static void destroy(Box* box) noexcept;
  Box* box_;
};

// A script value: undefined, null, boolean, number, string or an object of the machine's heap.
// `int` and `uint` values are numbers whose value is integral and in range; the instructions that
// make them (convert_i, add_i...) keep them so.
class Value {
 public:
  enum class Type : std::uint8_t { Undefined, Null, Boolean, Number, String, Object };

  Value() = default;
  static Value undefined() { return {}; }
  static Value null() { return Value(Null{}); }
  static Value boolean(bool b) { return Value(b); }
  static Value number(double d) { return Value(d); }
  static Value string(std::string s) { return Value(SharedString(std::move(s))); }
  static Value string(SharedString s) { return Value(std::move(s)); }
  static Value object(Object* o) { return o ? Value(o) : null(); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_undefined() const { return type() == Type::Undefined; }
  bool is_null() const { return type() == Type::Null; }
  bool is_nullish() const { return is_undefined() || is_null(); }
  bool is_boolean() const { return type() == Type::Boolean; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_object() const { return type() == Type::Object; }

  bool as_boolean() const { return std::get<bool>(data_); }
  double as_number() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<SharedString>(data_).text(); }
  const SharedString& shared_string() const { return std::get<SharedString>(data_); }
  Object* as_object() const { return std::get<Object*>(data_); }

 private:
  struct Null {};
  explicit Value(Null n) : data_(n) {}
  explicit Value(bool b) : data_(b) {}
  explicit Value(double d) : data_(d) {}
  explicit Value(SharedString s) : data_(std::move(s)) {}
  explicit Value(Object* o) : data_(o) {}

  std::variant<std::monostate, Null, bool, double, SharedString, Object*> data_;
};

}  // namespace platform::swf::avm2
