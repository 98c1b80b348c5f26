// flash.text: TextField on the player's text fields (the same fields the first machine's scripts
// use), TextFormat as a plain object of optional entries, and the constant classes.
#include <cmath>
#include <algorithm>
#include <cstdint>

#include "platform/swf/avm1/text_field.hpp"
#include "platform/swf/avm2/interpreter.hpp"

namespace platform::swf::avm2 {
namespace {

using V = const Value&;
using A = std::span<const Value>;
using F = avm1::FieldProperty;

// Reading past the end of the arguments gives undefined, so a setter called with none behaves as
// if given undefined.
Value arg(A args, std::size_t i) { return i < args.size() ? args[i] : Value::undefined(); }

// A non-object receiver raises error 1009. An object with no display node gives null, and callers
// treat that as a detached field: getters return a default and setters do nothing.
avm1::TextField* field_of(Interpreter& vm, V self) {
  if (!self.is_object()) vm.throw_error("TypeError", "Cannot access a property or method of a null object reference.", 1009);
  Node* n = self.as_object()->node;
  return n != nullptr ? n->clip().text_field() : nullptr;
}

// Booleans, numbers and strings carry over unchanged; every other kind of first-machine value
// becomes null.
Value from_avm1(const avm1::Value& v) {
  if (v.is_boolean()) return Value::boolean(v.as_boolean());
  if (v.is_number()) return Value::number(v.as_number());
  if (v.is_string()) return Value::string(v.as_string());
  return Value::null();
}

// How a property's value is given to the field.
enum class As : std::uint8_t { String, Number, Boolean };

// Kind only picks the default for a detached field ("", 0 or false); an attached field's value is
// converted by from_avm1 whatever Kind is.
template <F Prop, As Kind>
Value field_get(Interpreter& vm, V self, A) {
  avm1::TextField* f = field_of(vm, self);
  if (f == nullptr) return Kind == As::String ? Value::string("") : Kind == As::Number ? Value::number(0) : Value::boolean(false);
  return from_avm1(f->get(Prop));
}

// The first argument is converted by Kind. Strings turn null or undefined into an empty string
// rather than "null". Booleans are false for undefined, null, 0, NaN and the empty string, and
// true otherwise: "0" is true because it is a non-empty string.
template <F Prop, As Kind>
Value field_set(Interpreter& vm, V self, A args) {
  avm1::TextField* f = field_of(vm, self);
  if (f == nullptr) return {};
  Value v = arg(args, 0);
  switch (Kind) {
    case As::String: f->set(Prop, avm1::Value::string(v.is_nullish() ? std::string() : vm.to_string(v))); break;
    case As::Number: f->set(Prop, avm1::Value::number(vm.to_number(v))); break;
    case As::Boolean: {
      bool b = v.is_boolean() ? v.as_boolean() : !(v.is_nullish() || (v.is_number() && (v.as_number() == 0 || std::isnan(v.as_number()))) ||
                                                   (v.is_string() && v.as_string().empty()));
      f->set(Prop, avm1::Value::boolean(b));
      break;
    }
  }
  return {};
}

// The order of these names is the order of the TextFormat constructor's positional arguments: the
// first argument is the font, the second the size, and so on for all fourteen.
constexpr const char* kFormatNames[] = {"font", "size", "color", "bold", "italic", "underline", "url", "target",
                                        "align", "leftMargin", "rightMargin", "indent", "leading", "blockIndent"};

// Each entry the format leaves unset becomes null on the object, so a script can tell "not given"
// from a real value.
Value format_object(Interpreter& vm, const avm1::TextFormat& f) {
  Object* o = vm.make(Object::Kind::Plain, vm.native_class("TextFormat"));
  auto text = [](const std::optional<std::string>& s) { return s ? Value::string(*s) : Value::null(); };
  auto number = [](const std::optional<double>& d) { return d ? Value::number(*d) : Value::null(); };
  auto flag = [](const std::optional<bool>& b) { return b ? Value::boolean(*b) : Value::null(); };
  o->set_prop("font", text(f.font));
  o->set_prop("size", number(f.size));
  o->set_prop("color", f.color ? Value::number(*f.color) : Value::null());
  o->set_prop("bold", flag(f.bold));
  o->set_prop("italic", flag(f.italic));
  o->set_prop("underline", flag(f.underline));
  o->set_prop("url", text(f.url));
  o->set_prop("target", text(f.target));
  o->set_prop("align", text(f.align));
  o->set_prop("leftMargin", number(f.left_margin));
  o->set_prop("rightMargin", number(f.right_margin));
  o->set_prop("indent", number(f.indent));
  o->set_prop("leading", number(f.leading));
  o->set_prop("blockIndent", number(f.block_indent));
  return Value::object(o);
}

// This is the reverse of format_object. A non-object gives a format with every entry unset. Null
// or undefined entries stay unset, and so do numbers that come out NaN or infinite.
avm1::TextFormat format_of(Interpreter& vm, V v) {
  avm1::TextFormat f;
  if (!v.is_object()) return f;
  auto get = [&](const char* name) { return vm.get_property(v, name); };
  auto text = [&](const char* name) -> std::optional<std::string> {
    Value x = get(name);
    return x.is_nullish() ? std::nullopt : std::optional(vm.to_string(x));
  };
  auto number = [&](const char* name) -> std::optional<double> {
    Value x = get(name);
    if (x.is_nullish()) return std::nullopt;
    double d = vm.to_number(x);
    return std::isfinite(d) ? std::optional(d) : std::nullopt;
  };
  auto flag = [&](const char* name) -> std::optional<bool> {
    Value x = get(name);
    if (x.is_nullish()) return std::nullopt;
    // Booleans are kept as they are; any other value counts as true when its number is not zero,
    // so 1 is true and 0 is false.
    return x.is_boolean() ? x.as_boolean() : vm.to_number(x) != 0;
  };
  f.font = text("font");
  f.size = number("size");
  // The colour is converted to a 32-bit unsigned value and then only its low 24 bits are kept:
  // 0x12345678 becomes 0x345678.
  if (auto c = number("color")) f.color = to_uint32(*c) & 0xffffff;
  f.bold = flag("bold");
  f.italic = flag("italic");
  f.underline = flag("underline");
  f.url = text("url");
  f.target = text("target");
  f.align = text("align");
  f.left_margin = number("leftMargin");
  f.right_margin = number("rightMargin");
  f.indent = number("indent");
  f.leading = number("leading");
  f.block_indent = number("blockIndent");
  return f;
}

// A range of characters as setTextFormat and getTextFormat take it: the whole text when `begin` is
// -1 or not given, the character at `begin` when `end` is not given.
std::pair<std::int32_t, std::int32_t> range_of(Interpreter& vm, A args, std::size_t first) {
  // A missing or undefined index, or one whose number is NaN, reads as -1. Other values are
  // truncated and clamped to [-1, 2147483647], so 3.7 gives 3 and -5 gives -1.
  auto index = [&](std::size_t i) -> double {
    if (i >= args.size() || args[i].is_undefined()) return -1;
    double d = vm.to_number(args[i]);
    return std::isnan(d) ? -1 : std::clamp(std::trunc(d), -1.0, 2147483647.0);
  };
  double begin = index(first), end = index(first + 1);
  // Any negative begin means the whole text, whatever end says.
  if (begin < 0) return {-1, -1};
  // With only a begin given, the range is that one character: (4) gives {4, 5}, while (4, 10)
  // stays {4, 10}.
  if (end < 0) end = begin + 1;
  // begin + 1 can reach 2147483648 when begin is at the clamp limit, so end is capped before the
  // cast to int32.
  return {static_cast<std::int32_t>(begin), static_cast<std::int32_t>(std::min(end, 2147483647.0))};
}

}  // namespace

void Display::install_text(Interpreter& vm) {
  ClassDef* interactive = vm.native_class("InteractiveObject");
  ClassDef* object = vm.native_class("Object");
  ClassDef* field = vm.define_native(
      "TextField", interactive,
      [](Interpreter& vm, V cls, A) {
        Object* o = vm.make(Object::Kind::Plain, cls.as_object()->class_def);
        attach_node(vm, o, NodeKind::TextField, "");
        return Value::object(o);
      },
      nullptr);
  vm.add_getter(field, "text", field_get<F::Text, As::String>, field_set<F::Text, As::String>);
  vm.add_getter(field, "htmlText", field_get<F::HtmlText, As::String>, [](Interpreter& vm, V self, A args) {
    // Text set as HTML is read as HTML, whatever the field was before.
    if (avm1::TextField* f = field_of(vm, self)) f->set(F::Html, avm1::Value::boolean(true));
    // The Html flag is set before the text, so the text is stored while the field is already in
    // HTML mode.
    return field_set<F::HtmlText, As::String>(vm, self, args);
  });
  vm.add_getter(field, "textColor", field_get<F::TextColor, As::Number>, field_set<F::TextColor, As::Number>);
  vm.add_getter(field, "autoSize", field_get<F::AutoSize, As::String>, field_set<F::AutoSize, As::String>);
  vm.add_getter(field, "wordWrap", field_get<F::WordWrap, As::Boolean>, field_set<F::WordWrap, As::Boolean>);
  vm.add_getter(field, "multiline", field_get<F::Multiline, As::Boolean>, field_set<F::Multiline, As::Boolean>);
  vm.add_getter(field, "embedFonts", field_get<F::EmbedFonts, As::Boolean>, field_set<F::EmbedFonts, As::Boolean>);
  vm.add_getter(field, "border", field_get<F::Border, As::Boolean>, field_set<F::Border, As::Boolean>);
  vm.add_getter(field, "borderColor", field_get<F::BorderColor, As::Number>, field_set<F::BorderColor, As::Number>);
  vm.add_getter(field, "background", field_get<F::Background, As::Boolean>, field_set<F::Background, As::Boolean>);
  vm.add_getter(field, "backgroundColor", field_get<F::BackgroundColor, As::Number>,
                field_set<F::BackgroundColor, As::Number>);
  vm.add_getter(field, "selectable", field_get<F::Selectable, As::Boolean>, field_set<F::Selectable, As::Boolean>);
  vm.add_getter(field, "type", field_get<F::Type, As::String>, field_set<F::Type, As::String>);
  vm.add_getter(field, "maxChars", field_get<F::MaxChars, As::Number>, field_set<F::MaxChars, As::Number>);
  vm.add_getter(field, "displayAsPassword", field_get<F::Password, As::Boolean>, field_set<F::Password, As::Boolean>);
  // textWidth, textHeight and length are registered without a setter.
  vm.add_getter(field, "textWidth", field_get<F::TextWidth, As::Number>);
  vm.add_getter(field, "textHeight", field_get<F::TextHeight, As::Number>);
  vm.add_getter(field, "length", field_get<F::Length, As::Number>);
  // A field's width and height are its box, not a scale.
  vm.add_getter(
      field, "width",
      [](Interpreter&, V self, A) {
        // Unlike the other properties, width does not go through field_of, so a non-object
        // receiver gives 0 instead of raising an error.
        Node* n = self.is_object() ? self.as_object()->node : nullptr;
        avm1::Value w = n ? n->clip().get_property(avm1::Property::Width) : avm1::Value::number(0);
        return Value::number(w.is_number() ? w.as_number() : 0);
      },
      [](Interpreter& vm, V self, A args) {
        double w = vm.to_number(arg(args, 0));
        // Only a width is passed; the height argument is left empty.
        if (Node* n = self.is_object() ? self.as_object()->node : nullptr) n->set_field_size(w, std::nullopt);
        return Value{};
      });
  vm.add_getter(
      field, "height",
      [](Interpreter&, V self, A) {
        Node* n = self.is_object() ? self.as_object()->node : nullptr;
        avm1::Value h = n ? n->clip().get_property(avm1::Property::Height) : avm1::Value::number(0);
        return Value::number(h.is_number() ? h.as_number() : 0);
      },
      [](Interpreter& vm, V self, A args) {
        double h = vm.to_number(arg(args, 0));
        if (Node* n = self.is_object() ? self.as_object()->node : nullptr) n->set_field_size(std::nullopt, h);
        return Value{};
      });
  vm.add_getter(
      field, "defaultTextFormat",
      [](Interpreter& vm, V self, A) {
        avm1::TextField* f = field_of(vm, self);
        // A detached field yields a format object whose entries are all null.
        return format_object(vm, f ? f->new_text_format() : avm1::TextFormat{});
      },
      [](Interpreter& vm, V self, A args) {
        // Null and undefined raise error 2007. Any other non-object value passes the check and
        // becomes an empty format through format_of.
        if (arg(args, 0).is_nullish()) vm.throw_error("TypeError", "Parameter format must be non-null.", 2007);
        if (avm1::TextField* f = field_of(vm, self)) f->set_new_text_format(format_of(vm, arg(args, 0)));
        return Value{};
      });
  vm.add_method(field, "setTextFormat", [](Interpreter& vm, V self, A args) {
    if (arg(args, 0).is_nullish()) vm.throw_error("TypeError", "Parameter format must be non-null.", 2007);
    avm1::TextField* f = field_of(vm, self);
    if (f == nullptr) return Value{};
    auto [begin, end] = range_of(vm, args, 1);
    // A whole-text range is sent as (-1, INT32_MAX): setTextFormat(fmt) covers everything, and
    // setTextFormat(fmt, 2) covers the single character at 2.
    f->set_text_format(begin, begin < 0 ? INT32_MAX : end, format_of(vm, arg(args, 0)));
    return Value{};
  });
  vm.add_method(field, "getTextFormat", [](Interpreter& vm, V self, A args) {
    avm1::TextField* f = field_of(vm, self);
    // Unlike setTextFormat, a whole-text range is passed on as (-1, -1).
    auto [begin, end] = range_of(vm, args, 0);
    return format_object(vm, f ? f->text_format(begin, end) : avm1::TextFormat{});
  });
  vm.add_method(field, "appendText", [](Interpreter& vm, V self, A args) {
    avm1::TextField* f = field_of(vm, self);
    if (f == nullptr) return Value{};
    avm1::Value now = f->get(F::Text);
    // A current text that is not a string counts as empty, so appending "x" to it gives "x".
    std::string text = vm.checked_string((now.is_string() ? now.as_string() : std::string()) + vm.to_string(arg(args, 0)));
    f->set(F::Text, avm1::Value::string(std::move(text)));
    return Value{};
  });

  ClassDef* format = vm.define_native(
      "TextFormat", object,
      [](Interpreter& vm, V, A args) {
        // The constructor starts from an all-null format. Each positional argument that is not
        // undefined is stored as given, without conversion, and arguments past the fourteenth are
        // ignored. For example, new TextFormat("Arial", 12) sets the font and size and leaves the
        // rest null.
        Value f = format_object(vm, avm1::TextFormat{});
        for (std::size_t i = 0; i < args.size() && i < std::size(kFormatNames); ++i) {
          if (!args[i].is_undefined()) f.as_object()->set_prop(kFormatNames[i], args[i]);
        }
        return f;
      },
      nullptr);
  (void)format;

  // Each constant class is defined with no constructor and gets one string constant per pair; for
  // example, TextFieldAutoSize.LEFT is "left".
  for (auto [cls, names] :
       {std::pair{"TextFieldAutoSize", std::vector<std::pair<const char*, const char*>>{
                                           {"NONE", "none"}, {"LEFT", "left"}, {"CENTER", "center"}, {"RIGHT", "right"}}},
        {"TextFormatAlign", {{"LEFT", "left"}, {"CENTER", "center"}, {"RIGHT", "right"}, {"JUSTIFY", "justify"}}},
        {"TextFieldType", {{"DYNAMIC", "dynamic"}, {"INPUT", "input"}}},
        {"AntiAliasType", {{"NORMAL", "normal"}, {"ADVANCED", "advanced"}}}}) {
    ClassDef* c = vm.define_native(cls, object, nullptr, nullptr);
    for (auto [name, value] : names) vm.add_constant(c, name, Value::string(value));
  }
  // Fonts tied to symbols are drawn by the player; a script only names them.
  ClassDef* font = vm.define_native(
      "Font", object, [](Interpreter& vm, V cls, A) { return Value::object(vm.make(Object::Kind::Plain, cls.as_object()->class_def)); },
      nullptr);
  // registerFont accepts any arguments, does nothing and returns undefined.
  vm.add_method(font, "registerFont", [](Interpreter&, V, A) { return Value{}; }, true);
}

}  // namespace platform::swf::avm2
