#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace platform::swf::avm1 {

class Object;

// A script value: undefined, null, boolean, number, string, object (owned by the VM's heap) or a
// movie clip. A clip is held by its target path from the root ("_level0.hand"), not by pointer, so
// a value kept across frames never dangles: the path is resolved again on each use and a clip that
// is gone reads as undefined.
class Value {
 public:
  enum class Type : std::uint8_t { Undefined, Null, Boolean, Number, String, Object, Clip };

  Value() = default;
  static Value undefined() { return {}; }
  static Value null() { return Value(Null{}); }
  static Value boolean(bool b) { return Value(b); }
  static Value number(double d) { return Value(d); }
  static Value string(std::string s) { return Value(std::move(s)); }
  static Value object(Object* o) { return o ? Value(o) : null(); }
  // A clip by its dot path from the root: "_level0" for the root, "_level0.a.b" below it.
  static Value clip(std::string dot_path) { return Value(ClipPath{std::move(dot_path)}); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_undefined() const { return type() == Type::Undefined; }
  bool is_null() const { return type() == Type::Null; }
  bool is_boolean() const { return type() == Type::Boolean; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_object() const { return type() == Type::Object; }
  bool is_clip() const { return type() == Type::Clip; }

  // Accessors for the held kind; calling the wrong one is a programming error.
  bool as_boolean() const { return std::get<bool>(data_); }
  double as_number() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  Object* as_object() const { return std::get<Object*>(data_); }
  const std::string& clip_path() const { return std::get<ClipPath>(data_).path; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  struct Null {
    friend bool operator==(Null, Null) = default;
  };
  struct ClipPath {
    std::string path;
    friend bool operator==(const ClipPath&, const ClipPath&) = default;
  };
  explicit Value(Null n) : data_(n) {}
  explicit Value(bool b) : data_(b) {}
  explicit Value(double d) : data_(d) {}
  explicit Value(std::string s) : data_(std::move(s)) {}
  explicit Value(Object* o) : data_(o) {}
  explicit Value(ClipPath c) : data_(std::move(c)) {}

  std::variant<std::monostate, Null, bool, double, std::string, Object*, ClipPath> data_;
};

}  // namespace platform::swf::avm1
