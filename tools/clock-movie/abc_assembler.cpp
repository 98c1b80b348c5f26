/*
 * Builds ActionScript byte code files in memory and wraps them in SWF tags. Code collects one
 * method body's instructions and records a Fixup for each branch operand, so finish() can write
 * the s24 offsets once the labels are bound. File interns pool entries (strings, numbers,
 * namespaces, namespace sets and encoded multiname records) and stores methods, classes, scripts
 * and bodies. bytes() then serialises all of them in the file's fixed order. A body must be added
 * only after its Code has bound every label its branches and exception ranges use, because
 * File::body resolves them at once.
 */
#include "tools/clock-movie/abc_assembler.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace clock_movie::abc {
namespace {

// Prints the reason and aborts. Every malformed request in this file ends here, so callers never
// get a partial result back.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "abc_assembler: %s\n", what);
  std::abort();
}

// Writes a variable-length unsigned integer, seven bits per byte, low group first, with the high
// bit set when more bytes follow. For example, 300 is 0b100101100 and is written as 0xAC then
// 0x02. Zero still writes one byte because the loop body runs before the test. Nothing here limits
// the value to 30 bits.
void put_u30(std::vector<uint8_t>& out, uint32_t value) {
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
}

// Overwrites three existing bytes at `at` with a signed 24-bit little-endian value. The check
// keeps it within [-8388608, 8388607], and the uint32_t cast gives two's complement, so -1 becomes
// ff ff ff.
void put_s24(std::vector<uint8_t>& out, size_t at, int64_t value) {
  if (value < -(1 << 23) || value >= (1 << 23)) fail("a branch reaches too far");
  uint32_t v = static_cast<uint32_t>(value);
  out[at] = v & 0xff;
  out[at + 1] = (v >> 8) & 0xff;
  out[at + 2] = (v >> 16) & 0xff;
}

// Interns by linear search. It returns the 1-based index of an equal entry, or appends the value
// and returns the new size. The first entry is therefore 1, which leaves index 0 for the pool's
// implied entry.
template <class T>
uint32_t intern(std::vector<T>& table, const T& value) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] == value) return static_cast<uint32_t>(i + 1);
  }
  table.push_back(value);
  return static_cast<uint32_t>(table.size());
}

// Opcodes whose single operand is a u30. Code::op(op) rejects these, while Code::op(op, operand)
// requires them, with GetScopeObject as the one exception.
bool has_operand_u30(Op op) {
  switch (op) {
    case Op::GetSuper: case Op::SetSuper: case Op::Dxns: case Op::Kill: case Op::PushString: case Op::PushInt:
    case Op::PushUInt: case Op::PushDouble: case Op::PushNamespace: case Op::NewFunction: case Op::Call:
    case Op::Construct: case Op::ConstructSuper: case Op::ApplyType: case Op::NewObject: case Op::NewArray:
    case Op::NewClass: case Op::GetDescendants: case Op::NewCatch: case Op::FindPropStrict:
    case Op::FindProperty: case Op::FindDef: case Op::GetLex: case Op::SetProperty: case Op::GetLocal:
    case Op::SetLocal: case Op::GetProperty: case Op::InitProperty: case Op::DeleteProperty: case Op::GetSlot:
    case Op::SetSlot: case Op::GetGlobalSlot: case Op::SetGlobalSlot: case Op::Coerce: case Op::AsType:
    case Op::IncLocal: case Op::DecLocal: case Op::IsType: case Op::IncLocalI: case Op::DecLocalI:
    case Op::DebugLine: case Op::DebugFile: case Op::BkptLine:
      return true;
    default:
      return false;
  }
}

// Opcodes with exactly two u30 operands. Only these pass the three-argument Code::op, and the
// one-argument form rejects them.
bool has_two_operands(Op op) {
  switch (op) {
    case Op::CallMethod: case Op::CallStatic: case Op::CallSuper: case Op::CallProperty: case Op::ConstructProp:
    case Op::CallPropLex: case Op::CallSuperVoid: case Op::CallPropVoid: case Op::HasNext2:
      return true;
    default:
      return false;
  }
}

// Relies on the enum's numeric order: every value from IfNlt (0x0C) through IfStrictNe (0x1A)
// counts as a branch. That range includes Jump (0x10), IfTrue and IfFalse.
bool is_branch(Op op) { return op >= Op::IfNlt && op <= Op::IfStrictNe; }

// Writes a count, then for each trait its name and a byte with the kind in the low four bits and
// the attributes above. Kind-specific fields follow. Slot and Const write the value's kind byte
// only when its index is non-zero. Method, Getter and Setter write a zero before the method index.
// Class and Function write the slot id before the index.
void put_traits(std::vector<uint8_t>& out, const std::vector<Trait>& traits) {
  put_u30(out, static_cast<uint32_t>(traits.size()));
  for (const Trait& t : traits) {
    put_u30(out, t.name);
    out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(t.kind) | (t.attributes << 4)));
    switch (t.kind) {
      case Trait::Kind::Slot:
      case Trait::Kind::Const:
        put_u30(out, t.slot_id);
        put_u30(out, t.type_name);
        put_u30(out, t.value.index);
        if (t.value.index != 0) out.push_back(t.value.kind);
        break;
      case Trait::Kind::Method:
      case Trait::Kind::Getter:
      case Trait::Kind::Setter:
        put_u30(out, 0);
        put_u30(out, t.index);
        break;
      case Trait::Kind::Class:
      case Trait::Kind::Function:
        put_u30(out, t.slot_id);
        put_u30(out, t.index);
        break;
    }
  }
}

}  // namespace

// ---- Code

void Code::u30(uint32_t value) { put_u30(bytes_, value); }

// Refuses opcodes that carry operands, including every branch, so a forgotten operand aborts here
// instead of producing misaligned code.
Code& Code::op(Op op) {
  if (has_operand_u30(op) || has_two_operands(op) || is_branch(op)) fail("this instruction takes operands");
  bytes_.push_back(static_cast<uint8_t>(op));
  return *this;
}

// GetScopeObject is handled before the u30 check because its operand is a single raw byte; an
// operand above 255 aborts.
Code& Code::op(Op op, uint32_t operand) {
  bytes_.push_back(static_cast<uint8_t>(op));
  if (op == Op::GetScopeObject) {
    if (operand > 0xff) fail("getscopeobject takes one byte");
    bytes_.push_back(static_cast<uint8_t>(operand));
    return *this;
  }
  if (!has_operand_u30(op)) fail("this instruction takes no single operand");
  u30(operand);
  return *this;
}

Code& Code::op(Op op, uint32_t operand1, uint32_t operand2) {
  if (!has_two_operands(op)) fail("this instruction takes no two operands");
  bytes_.push_back(static_cast<uint8_t>(op));
  u30(operand1);
  u30(operand2);
  return *this;
}

// Stores the signed byte's bit pattern, so -1 is written as 0xFF.
Code& Code::push_byte(int8_t value) {
  bytes_.push_back(static_cast<uint8_t>(Op::PushByte));
  bytes_.push_back(static_cast<uint8_t>(value));
  return *this;
}

// The value passes through uint16_t before u30 encoding, so a negative becomes large. For example,
// -1 becomes 65535 and is written as ff ff 03.
Code& Code::push_short(int16_t value) {
  bytes_.push_back(static_cast<uint8_t>(Op::PushShort));
  u30(static_cast<uint16_t>(value));
  return *this;
}

// Appends the bytes unchecked; labels, fixups and position() treat them as ordinary code.
Code& Code::raw(std::vector<uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// A new label starts unbound (an empty optional), and its id is its index in labels_.
Label Code::new_label() {
  labels_.emplace_back();
  return Label{labels_.size() - 1};
}

// Records the current byte offset. Binding an id outside labels_, or binding a label twice,
// aborts. A label may be bound before or after the branches that target it.
Code& Code::bind(Label label) {
  if (label.id >= labels_.size() || labels_[label.id]) fail("a label is bound twice or unknown");
  labels_[label.id] = bytes_.size();
  return *this;
}

// Emits the opcode and three zero bytes as the s24 placeholder. The base is the end of those
// bytes, so the offset counts from the next instruction. For example, a Jump at offset 10 has its
// operand at 11..13 and base 14; a label at 20 gives +6, and a label at 0 gives -14.
Code& Code::jump(Op op, Label target) {
  if (!is_branch(op)) fail("not a branch");
  bytes_.push_back(static_cast<uint8_t>(op));
  fixups_.push_back(Fixup{bytes_.size(), bytes_.size() + 3, target.id});
  bytes_.insert(bytes_.end(), 3, 0);
  return *this;
}

// Unlike jump, every offset here counts from the LookupSwitch opcode itself. The layout is the
// opcode, the default s24, a u30 count stored as cases.size() - 1, then one s24 per case. For
// example, with two cases starting at offset 30: the default placeholder sits at 31..33, the count
// byte (1) at 34, and the case placeholders at 35 and 38.
Code& Code::lookup_switch(Label default_target, const std::vector<Label>& cases) {
  if (cases.empty()) fail("lookupswitch needs at least one case");
  size_t base = bytes_.size();
  bytes_.push_back(static_cast<uint8_t>(Op::LookupSwitch));
  fixups_.push_back(Fixup{bytes_.size(), base, default_target.id});
  bytes_.insert(bytes_.end(), 3, 0);
  u30(static_cast<uint32_t>(cases.size() - 1));
  for (Label l : cases) {
    fixups_.push_back(Fixup{bytes_.size(), base, l.id});
    bytes_.insert(bytes_.end(), 3, 0);
  }
  return *this;
}

// Only bound labels have a position. File::body uses this to turn exception labels into byte
// offsets.
uint32_t Code::position_of(Label label) const {
  if (label.id >= labels_.size() || !labels_[label.id]) fail("an unbound label");
  return static_cast<uint32_t>(*labels_[label.id]);
}

// Patches a copy, so finish() can be called again and the builder stays usable. Each offset is the
// label's position minus the fixup's base, and put_s24 checks its range.
std::vector<uint8_t> Code::finish() const {
  std::vector<uint8_t> out = bytes_;
  for (const Fixup& f : fixups_) {
    if (f.label >= labels_.size() || !labels_[f.label]) fail("a branch to a label that is never bound");
    put_s24(out, f.at, static_cast<int64_t>(*labels_[f.label]) - static_cast<int64_t>(f.base));
  }
  return out;
}

// ---- Traits

Trait Trait::slot(uint32_t name, uint32_t slot_id, uint32_t type, Constant value) {
  return Trait{.name = name, .kind = Kind::Slot, .slot_id = slot_id, .type_name = type, .value = value};
}
Trait Trait::constant(uint32_t name, uint32_t slot_id, uint32_t type, Constant value) {
  return Trait{.name = name, .kind = Kind::Const, .slot_id = slot_id, .type_name = type, .value = value};
}
// The kind argument lets the same factory make Getter and Setter traits; slot_id and the other
// fields stay at their defaults.
Trait Trait::method(uint32_t name, uint32_t method, Kind kind, uint8_t attributes) {
  return Trait{.name = name, .kind = kind, .attributes = attributes, .index = method};
}
Trait Trait::class_(uint32_t name, uint32_t class_index, uint32_t slot_id) {
  return Trait{.name = name, .kind = Kind::Class, .slot_id = slot_id, .index = class_index};
}

// ---- File

uint32_t File::string(std::string_view text) { return intern(strings_, std::string(text)); }
uint32_t File::integer(int32_t value) { return intern(ints_, value); }
uint32_t File::uinteger(uint32_t value) { return intern(uints_, value); }
// Compares bit patterns rather than using ==. As a result, 0.0 and -0.0 get separate entries, and
// NaN, which never equals itself, still finds an earlier entry with the same bits.
uint32_t File::number(double value) {
  for (size_t i = 0; i < doubles_.size(); ++i) {
    if (std::bit_cast<uint64_t>(doubles_[i]) == std::bit_cast<uint64_t>(value)) return static_cast<uint32_t>(i + 1);
  }
  doubles_.push_back(value);
  return static_cast<uint32_t>(doubles_.size());
}
// The name is interned as a string first, so the namespace entry holds that string's index. Equal
// kind and name share one entry.
uint32_t File::ns(uint8_t kind, std::string_view name) { return intern(namespaces_, {kind, string(name)}); }
uint32_t File::ns_set(std::vector<uint32_t> namespaces) { return intern(ns_sets_, namespaces); }

// Multinames are interned as their encoded bytes, so identical requests return the same index. The
// record is the kind byte followed by the namespace index and the name's string index, both as
// u30.
uint32_t File::qname(uint32_t ns_index, std::string_view name) {
  std::vector<uint8_t> r{0x07};
  put_u30(r, ns_index);
  put_u30(r, string(name));
  return intern(multinames_, r);
}
uint32_t File::multiname(std::string_view name, uint32_t ns_set_index) {
  std::vector<uint8_t> r{0x09};
  put_u30(r, string(name));
  put_u30(r, ns_set_index);
  return intern(multinames_, r);
}
uint32_t File::multiname_l(uint32_t ns_set_index) {
  std::vector<uint8_t> r{0x1B};
  put_u30(r, ns_set_index);
  return intern(multinames_, r);
}
uint32_t File::rtqname_l() { return intern(multinames_, std::vector<uint8_t>{0x11}); }
// Record layout: the kind byte, the base index, the parameter count, then each parameter index.
uint32_t File::type_name(uint32_t base, std::vector<uint32_t> params) {
  std::vector<uint8_t> r{0x1D};
  put_u30(r, base);
  put_u30(r, static_cast<uint32_t>(params.size()));
  for (uint32_t p : params) put_u30(r, p);
  return intern(multinames_, r);
}
// Appends without interning, so adding the same record twice gives two indices, and it may
// duplicate an interned record.
uint32_t File::raw_multiname(std::vector<uint8_t> record) {
  multinames_.push_back(std::move(record));
  return static_cast<uint32_t>(multinames_.size());
}

// Interns the name now so that bytes() can find it in strings_. Method indices are 0-based, unlike
// pool indices.
uint32_t File::method(const Method& method) {
  Method m = method;
  if (!m.name.empty()) string(m.name);
  methods_.push_back(std::move(m));
  return static_cast<uint32_t>(methods_.size() - 1);
}

// Finishes the code immediately, so every branch label and every exception from/to/target label
// must already be bound. The resolved exceptions keep the order of options.exceptions, and bytes()
// relies on that order to pair them with type and var_name.
void File::body(uint32_t method, const Code& code, const BodyOptions& options) {
  Body b{method, code.finish(), options, {}};
  for (const Exception& e : options.exceptions) {
    b.exceptions.emplace_back(code.position_of(e.from), code.position_of(e.to), code.position_of(e.target));
  }
  bodies_.push_back(std::move(b));
}

// Class indices are 0-based, like method indices.
uint32_t File::add_class(const Class& c) {
  classes_.push_back(c);
  return static_cast<uint32_t>(classes_.size() - 1);
}

void File::script(uint32_t init, std::vector<Trait> traits) { scripts_.emplace_back(init, std::move(traits)); }

// Writes two little-endian u16 header values, then the seven pools in a fixed order. After the
// pools come methods, an empty metadata table, all instance records, all class records, scripts
// and bodies.
std::vector<uint8_t> File::bytes() const {
  std::vector<uint8_t> out;
  auto u16 = [&](uint16_t v) {
    out.push_back(v & 0xff);
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  u16(16);
  u16(46);
  // Pools: counts include the implied entry 0; an empty table is written as 0.
  auto count = [&](size_t n) { put_u30(out, n == 0 ? 0 : static_cast<uint32_t>(n + 1)); };
  // Each int is written as the u30 encoding of its unsigned bit pattern, so -1 takes five bytes.
  count(ints_.size());
  for (int32_t v : ints_) put_u30(out, static_cast<uint32_t>(v));
  count(uints_.size());
  for (uint32_t v : uints_) put_u30(out, v);
  count(doubles_.size());
  // Each double is 8 bytes, least significant byte first.
  for (double d : doubles_) {
    uint64_t bits = std::bit_cast<uint64_t>(d);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  // Method names are interned when methods are added, so the string table is complete here.
  count(strings_.size());
  // Each string is its u30 byte length followed by its bytes, with no terminator.
  for (const std::string& s : strings_) {
    put_u30(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  count(namespaces_.size());
  for (auto [kind, name] : namespaces_) {
    out.push_back(kind);
    put_u30(out, name);
  }
  count(ns_sets_.size());
  for (const auto& set : ns_sets_) {
    put_u30(out, static_cast<uint32_t>(set.size()));
    for (uint32_t ns : set) put_u30(out, ns);
  }
  // Multiname records are already encoded, so they are copied byte for byte.
  count(multinames_.size());
  for (const auto& m : multinames_) out.insert(out.end(), m.begin(), m.end());

  // Unlike the pools, the method count is the plain size with no implied entry.
  put_u30(out, static_cast<uint32_t>(methods_.size()));
  for (const Method& m : methods_) {
    put_u30(out, static_cast<uint32_t>(m.param_types.size()));
    put_u30(out, m.return_type);
    for (uint32_t t : m.param_types) put_u30(out, t);
    // Looks the name up in strings_, where File::method interned it. Interning keeps each string
    // unique, so there is at most one match, and an empty name writes 0.
    uint32_t name = 0;
    if (!m.name.empty()) {
      for (size_t i = 0; i < strings_.size(); ++i) {
        if (strings_[i] == m.name) name = static_cast<uint32_t>(i + 1);
      }
    }
    put_u30(out, name);
    uint8_t flags = m.flags;
    // Bit 0x08 is added whenever optional values exist. The count and the (index, kind) pairs are
    // written only in that case.
    if (!m.optional.empty()) flags |= 0x08;
    out.push_back(flags);
    if (!m.optional.empty()) {
      put_u30(out, static_cast<uint32_t>(m.optional.size()));
      for (const Constant& c : m.optional) {
        put_u30(out, c.index);
        out.push_back(c.kind);
      }
    }
  }
  put_u30(out, 0);  // metadata
  put_u30(out, static_cast<uint32_t>(classes_.size()));
  for (const Class& c : classes_) {
    put_u30(out, c.name);
    put_u30(out, c.super_name);
    out.push_back(c.flags);
    // The protected namespace index is present only when class flag 0x08 is set.
    if (c.flags & 0x08) put_u30(out, c.protected_ns);
    put_u30(out, static_cast<uint32_t>(c.interfaces.size()));
    for (uint32_t i : c.interfaces) put_u30(out, i);
    put_u30(out, c.instance_init);
    put_traits(out, c.instance_traits);
  }
  // Class records follow all the instance records in the same order, so position i in both lists
  // refers to the same class.
  for (const Class& c : classes_) {
    put_u30(out, c.class_init);
    put_traits(out, c.class_traits);
  }
  put_u30(out, static_cast<uint32_t>(scripts_.size()));
  for (const auto& [init, traits] : scripts_) {
    put_u30(out, init);
    put_traits(out, traits);
  }
  put_u30(out, static_cast<uint32_t>(bodies_.size()));
  // Each body writes its method index, the four limits from BodyOptions, the code length and
  // bytes, the exception table and the activation traits.
  for (const Body& b : bodies_) {
    put_u30(out, b.method);
    put_u30(out, b.options.max_stack);
    put_u30(out, b.options.local_count);
    put_u30(out, b.options.init_scope_depth);
    put_u30(out, b.options.max_scope_depth);
    put_u30(out, static_cast<uint32_t>(b.code.size()));
    out.insert(out.end(), b.code.begin(), b.code.end());
    put_u30(out, static_cast<uint32_t>(b.exceptions.size()));
    for (size_t i = 0; i < b.exceptions.size(); ++i) {
      auto [from, to, target] = b.exceptions[i];
      put_u30(out, from);
      put_u30(out, to);
      put_u30(out, target);
      // Type and variable name are taken from options.exceptions at the same position as the
      // resolved tuple.
      put_u30(out, b.options.exceptions[i].type);
      put_u30(out, b.options.exceptions[i].var_name);
    }
    put_traits(out, b.options.traits);
  }
  return out;
}

// ---- Tags

void file_attributes(Timeline& timeline, bool actionscript3) {
  // Only the first of the four flag bytes is set, and only with the ActionScript 3 bit; the rest
  // stay zero.
  const uint8_t body[4] = {static_cast<uint8_t>(actionscript3 ? 0x08 : 0x00), 0, 0, 0};
  timeline.raw_tag(69, body);
}

void do_abc(Timeline& timeline, std::span<const uint8_t> abc, std::string_view name, bool lazy) {
  BitWriter w;
  // The DoABC body is a 32-bit flags word (1 when lazy), then the name, then the ABC bytes.
  w.u32(lazy ? 1 : 0);
  w.string(name);
  w.bytes(abc);
  timeline.raw_tag(82, w.take(), true);
}

void symbol_class(Timeline& timeline, const std::vector<std::pair<uint16_t, std::string>>& symbols) {
  BitWriter w;
  // A u16 symbol count, then each character id and its class name.
  w.u16(static_cast<uint16_t>(symbols.size()));
  for (const auto& [id, name] : symbols) {
    w.u16(id);
    w.string(name);
  }
  timeline.raw_tag(76, w.take());
}

}  // namespace clock_movie::abc
