#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace platform::swf::avm2 {

struct Object;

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
  static Value string(std::string s) { return Value(std::move(s)); }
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
  const std::string& as_string() const { return std::get<std::string>(data_); }
  Object* as_object() const { return std::get<Object*>(data_); }

 private:
  struct Null {};
  explicit Value(Null n) : data_(n) {}
  explicit Value(bool b) : data_(b) {}
  explicit Value(double d) : data_(d) {}
  explicit Value(std::string s) : data_(std::move(s)) {}
  explicit Value(Object* o) : data_(o) {}

  std::variant<std::monostate, Null, bool, double, std::string, Object*> data_;
};

}  // namespace platform::swf::avm2
