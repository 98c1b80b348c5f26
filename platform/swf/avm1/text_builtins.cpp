// TextField and TextFormat: text fields as scripts reach them by name, their properties, and the
// format objects that setTextFormat and its kin take and give.
#include <array>
#include <cmath>

#include "platform/swf/avm1/convert.hpp"
#include "platform/swf/avm1/interpreter.hpp"
#include "platform/swf/avm1/text_field.hpp"

namespace platform::swf::avm1 {
namespace {

using Args = std::span<const Value>;

struct FieldName {
  std::string_view name;
  FieldProperty property;
};

constexpr std::array<FieldName, 22> field_names = {{
    {"text", FieldProperty::Text},
    {"htmlText", FieldProperty::HtmlText},
    {"html", FieldProperty::Html},
    {"textColor", FieldProperty::TextColor},
    {"autoSize", FieldProperty::AutoSize},
    {"wordWrap", FieldProperty::WordWrap},
    {"multiline", FieldProperty::Multiline},
    {"embedFonts", FieldProperty::EmbedFonts},
    {"border", FieldProperty::Border},
    {"borderColor", FieldProperty::BorderColor},
    {"background", FieldProperty::Background},
    {"backgroundColor", FieldProperty::BackgroundColor},
    {"variable", FieldProperty::Variable},
    {"textWidth", FieldProperty::TextWidth},
    {"textHeight", FieldProperty::TextHeight},
    {"length", FieldProperty::Length},
    {"selectable", FieldProperty::Selectable},
    {"type", FieldProperty::Type},
    {"maxChars", FieldProperty::MaxChars},
    {"password", FieldProperty::Password},
    {"scroll", FieldProperty::Scroll},
    {"maxscroll", FieldProperty::MaxScroll},
}};

// The TextFormat entries in the order of the constructor's arguments, then blockIndent.
constexpr std::array<std::string_view, 14> format_names = {
    "font", "size", "color", "bold", "italic", "underline", "url", "target", "align", "leftMargin", "rightMargin",
    "indent", "leading", "blockIndent"};

// Gives null when `self` resolves to no clip or to a clip without a text field; each TextField
// method below then does nothing and returns undefined.
TextField* field_of(Interpreter& vm, const Value& self) {
  Clip* clip = vm.resolve_clip(self);
  return clip != nullptr ? clip->text_field() : nullptr;
}

// A character index, -1 for the whole text; at most one below the largest int, so that the index
// after it still fits.
std::int32_t index_arg(Interpreter& vm, const Value& v) {
  // NaN becomes 0, and the rest is truncated and clamped: 3.7 gives 3, -5 gives -1, and 3e9 gives
  // 2147483646, so the `begin + 1` in the callers cannot overflow.
  const double d = vm.to_number(v);
  if (std::isnan(d)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(d), -1.0, 2147483646.0));
}

// (format), (index, format) or (begin, end, format); the range is [begin, end), whole for -1.
Value field_set_text_format(Interpreter& vm, const Value& self, Args args) {
  TextField* field = field_of(vm, self);
  if (field == nullptr || args.empty()) return {};
  // The format is always the last argument. With four or more arguments the first two are the
  // range and the ones between are ignored.
  const TextFormat format = vm.text_format_of(args.back());
  std::int32_t begin = -1, end = -1;
  // A single index covers one character: (5, format) gives [5, 6).
  if (args.size() == 2) begin = index_arg(vm, args[0]), end = begin + 1;
  if (args.size() >= 3) begin = index_arg(vm, args[0]), end = index_arg(vm, args[1]);
  // With two or more arguments, a begin that clamped to -1 sets nothing. Only the one-argument
  // form reaches the whole-text case of TextField::set_text_format.
  if (args.size() >= 2 && begin < 0) return {};
  field->set_text_format(begin, end, format);
  return {};
}

Value field_get_text_format(Interpreter& vm, const Value& self, Args args) {
  TextField* field = field_of(vm, self);
  if (field == nullptr) return {};
  std::int32_t begin = -1, end = -1;
  // Unlike setTextFormat, an explicit negative begin passes through here, and
  // TextField::text_format reads it as the whole text.
  if (args.size() == 1) begin = index_arg(vm, args[0]), end = begin + 1;
  if (args.size() >= 2) begin = index_arg(vm, args[0]), end = index_arg(vm, args[1]);
  // Each call builds a new TextFormat object, so changing it does not change the field until it is
  // passed back to setTextFormat.
  return vm.text_format_object(field->text_format(begin, end));
}

Value field_set_new_text_format(Interpreter& vm, const Value& self, Args args) {
  // Only the first argument is read; a missing field or empty argument list leaves the new-text
  // format unchanged.
  if (TextField* field = field_of(vm, self); field != nullptr && !args.empty())
    field->set_new_text_format(vm.text_format_of(args[0]));
  return {};
}

Value field_get_new_text_format(Interpreter& vm, const Value& self, Args) {
  TextField* field = field_of(vm, self);
  return field != nullptr ? vm.text_format_object(field->new_text_format()) : Value{};
}

// Serves as both the call and the construct behaviour of TextField, so scripts get text fields
// only from createTextField.
Value no_op(Interpreter&, const Value&, Args) { return {}; }

Value text_format_construct(Interpreter& vm, const Value&, Args args) {
  // Built on textformat_proto, so install_text_field must have run first.
  Object* o = vm.heap.make(Object::Kind::Plain, vm.textformat_proto);
  for (std::size_t i = 0; i < format_names.size(); ++i) {
    // Every entry is set. A missing or undefined argument becomes null, which text_format_of reads
    // as unset; blockIndent is set from a fourteenth argument, else null.
    const Value v = i < args.size() && !args[i].is_undefined() ? args[i] : Value::null();
    vm.set_member(Value::object(o), format_names[i], v);
  }
  return Value::object(o);
}

// createTextField(name, depth, x, y, width, height): the new field (SWF 8 and later give it back).
Value clip_create_text_field(Interpreter& vm, const Value& self, Args args) {
  Clip* clip = vm.resolve_clip(self);
  // Fewer than six arguments, or a self that is no clip, creates nothing.
  if (clip == nullptr || args.size() < 6) return {};
  const std::string name = vm.to_string(args[0]);
  const double depth = vm.to_number(args[1]);
  double box[4];
  for (int i = 0; i < 4; ++i) {
    const double d = vm.to_number(args[2 + i]);
    // A non-finite coordinate or size becomes 0, and finite ones are held within ±1e7 pixels.
    box[i] = std::isfinite(d) ? std::clamp(d, -1.0e7, 1.0e7) : 0;
  }
  // A non-finite depth returns undefined without creating a field; the clamp below keeps the
  // truncated depth within int32.
  if (!std::isfinite(depth)) return {};
  Clip* field = clip->create_text_field(name, static_cast<std::int32_t>(std::clamp(std::trunc(depth), -2.0e9, 2.0e9)),
                                        box[0], box[1], std::max(0.0, box[2]), std::max(0.0, box[3]));
  // Below SWF 8 the field is still created, but the call returns undefined.
  return vm.version >= 8 ? vm.clip_value(field) : Value{};
}

}  // namespace

TextFormat Interpreter::text_format_of(const Value& v) {
  TextFormat f;
  // A non-object, such as a number or undefined, gives a format with every entry unset.
  if (!v.is_object()) return f;
  auto entry = [&](std::string_view name) -> std::optional<Value> {
    Value e = get_member(v, name);
    // Undefined or null entries stay unset, matching the nulls the constructor and
    // text_format_object store.
    if (e.is_undefined() || e.is_null()) return std::nullopt;
    return e;
  };
  auto text = [&](std::string_view name, std::optional<std::string>& out) {
    if (auto e = entry(name)) out = to_string(*e);
  };
  auto number = [&](std::string_view name, std::optional<double>& out) {
    if (auto e = entry(name)) {
      const double d = to_number(*e);
      // NaN and infinities are dropped, leaving the entry unset.
      if (std::isfinite(d)) out = d;
    }
  };
  auto flag = [&](std::string_view name, std::optional<bool>& out) {
    if (auto e = entry(name)) out = to_boolean(*e);
  };
  text("font", f.font);
  number("size", f.size);
  std::optional<double> color;
  number("color", color);
  // The colour is taken as a 32-bit integer and cut to 24 bits: -1 gives 0xffffff, and 0x1ff0000
  // gives 0xff0000.
  if (color) f.color = static_cast<std::uint32_t>(to_int32(*color)) & 0xffffff;
  flag("bold", f.bold);
  flag("italic", f.italic);
  flag("underline", f.underline);
  text("url", f.url);
  text("target", f.target);
  text("align", f.align);
  number("leftMargin", f.left_margin);
  number("rightMargin", f.right_margin);
  number("indent", f.indent);
  number("leading", f.leading);
  number("blockIndent", f.block_indent);
  return f;
}

// The reverse of text_format_of: each unset entry becomes null, and all fourteen entries are
// always present.
Value Interpreter::text_format_object(const TextFormat& f) {
  Object* o = heap.make(Object::Kind::Plain, textformat_proto);
  const Value self = Value::object(o);
  auto put = [&](std::string_view name, Value v) { set_member(self, name, v); };
  auto text = [](const std::optional<std::string>& s) { return s ? Value::string(*s) : Value::null(); };
  auto number = [](const std::optional<double>& d) { return d ? Value::number(*d) : Value::null(); };
  auto flag = [](const std::optional<bool>& b) { return b ? Value::boolean(*b) : Value::null(); };
  put("font", text(f.font));
  put("size", number(f.size));
  put("color", f.color ? Value::number(*f.color) : Value::null());
  put("bold", flag(f.bold));
  put("italic", flag(f.italic));
  put("underline", flag(f.underline));
  put("url", text(f.url));
  put("target", text(f.target));
  put("align", text(f.align));
  put("leftMargin", number(f.left_margin));
  put("rightMargin", number(f.right_margin));
  put("indent", number(f.indent));
  put("leading", number(f.leading));
  put("blockIndent", number(f.block_indent));
  return self;
}

// Returns false and leaves `out` untouched when `name` matches no entry of field_names.
bool Interpreter::field_get(Clip& clip, TextField& field, std::string_view name, Value& out) {
  for (const FieldName& f : field_names) {
    if (!names_equal(name, f.name)) continue;
    if (f.property == FieldProperty::Text || f.property == FieldProperty::HtmlText ||
        f.property == FieldProperty::Length) {
      // Reads of the text first pull the bound variable's current value into the field, so a
      // script that changed the variable sees it here.
      sync_field_variable(clip, field);
    }
    out = field.get(f.property);
    return true;
  }
  return false;
}

bool Interpreter::field_set(Clip& clip, TextField& field, std::string_view name, const Value& v) {
  for (const FieldName& f : field_names) {
    if (!names_equal(name, f.name)) continue;
    switch (f.property) {
      case FieldProperty::Text:
      case FieldProperty::HtmlText: {
        // The same string is stored in the field and, below, in the variable on the parent clip,
        // where sync_field_variable also reads it.
        const Value text = Value::string(to_string(v));
        field.set(f.property, text);
        // A field bound to a variable writes what it is given there too.
        const std::string variable = field.variable();
        if (!variable.empty() && clip.parent() != nullptr) set_variable_in(*clip.parent(), variable, text);
        break;
      }
      case FieldProperty::Variable:
        // Undefined and null are stored as null; anything else is stored as its string, which
        // names the variable to bind.
        field.set(f.property, v.is_undefined() || v.is_null() ? Value::null() : Value::string(to_string(v)));
        break;
      case FieldProperty::AutoSize:
        // A boolean autoSize stays boolean; any other value is stored as its string.
        field.set(f.property, v.is_boolean() ? v : Value::string(to_string(v)));
        break;
      case FieldProperty::Type:
        field.set(f.property, Value::string(to_string(v)));
        break;
      case FieldProperty::TextColor:
      case FieldProperty::BorderColor:
      case FieldProperty::BackgroundColor:
      case FieldProperty::MaxChars:
      case FieldProperty::Scroll:
        // The number is passed on unchecked, NaN included.
        field.set(f.property, Value::number(to_number(v)));
        break;
      default:
        // The flags get a boolean. So do the read-only properties that reach here, which TextField
        // ignores on set.
        field.set(f.property, Value::boolean(to_boolean(v)));
        break;
    }
    return true;
  }
  return false;
}

void Interpreter::sync_field_variable(Clip& clip, TextField& field) {
  const std::string variable = field.variable();
  // Looks in the parent clip, the same place field_set writes to. An unbound field or a root clip
  // does nothing.
  if (variable.empty() || clip.parent() == nullptr) return;
  const Value value = get_variable_in(*clip.parent(), variable);
  // An undefined variable leaves the field's text as it was.
  if (!value.is_undefined()) field.show_variable(to_string(value));
}

void Interpreter::install_text_field() {
  // Both prototypes are made before the natives and constructors that use them are defined.
  textfield_proto = heap.make(Object::Kind::Plain, object_proto);
  textformat_proto = heap.make(Object::Kind::Plain, object_proto);
  define_constructor("TextField", no_op, no_op, textfield_proto);
  define_natives(textfield_proto, {
      {"setTextFormat", field_set_text_format}, {"getTextFormat", field_get_text_format},
      {"setNewTextFormat", field_set_new_text_format}, {"getNewTextFormat", field_get_new_text_format}});
  // The same function serves a call and `new`, so TextFormat(...) without `new` also builds a
  // format object.
  define_constructor("TextFormat", text_format_construct, text_format_construct, textformat_proto);
  define_native(movieclip_proto, "createTextField", clip_create_text_field);
}

}  // namespace platform::swf::avm1
