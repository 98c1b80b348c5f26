/*
 * Turns AVM2 method bytecode into text. A 256-entry table, built once, maps each opcode to a
 * mnemonic and an operand form. disassemble walks a body's code with a CodeReader, reads each
 * instruction's operands according to that form, and resolves pool indices through name_of and the
 * file's constant pools. Each instruction it reads adds one to a per-mnemonic count in a map the
 * caller keeps across methods. A read past the code's end makes the reader's handler throw End,
 * which ends the listing with a note instead of failing the whole dump.
 */
#include "tools/abc-dump/disassemble.hpp"

#include <fmt/format.h>

#include <vector>

namespace abc_dump {

using namespace platform::swf::avm2;

namespace {

// How an instruction's operands are laid out.
enum class Form : std::uint8_t {
  // None means the opcode is a single byte; each other form names the operands that follow, in the
  // order disassemble reads them.
  None,
  Name,        // u30 multiname
  NameArgs,    // u30 multiname, u30 argument count
  String,      // u30 string
  Int,         // u30 int pool index
  UInt,        // u30 uint pool index
  Double,      // u30 double pool index
  Namespace,   // u30 namespace
  Number,      // u30 plain number (register, slot, count, method, class)
  TwoNumbers,  // u30 u30
  Branch,      // s24
  // Switch offsets count from the lookupswitch instruction's own first byte, not from after the
  // operand as Branch offsets do, so disassemble adds them to `at` rather than to the reader's pc.
  Switch,      // s24 default, u30 count, count+1 s24
  Byte,        // u8
  Debug,       // u8 u30 u8 u30
};

// A null name marks an opcode the table does not know, and mnemonic then prints its hex value
// instead.
struct OpInfo {
  const char* name = nullptr;
  Form form = Form::None;
};

// The function-local static runs the lambda on the first call and every later call shares the
// result. Slots that are never set keep a null name and Form::None, so an unknown opcode is read
// as a one-byte instruction.
const std::vector<OpInfo>& table() {
  static const std::vector<OpInfo> ops = [] {
    std::vector<OpInfo> t(256);
    // op is a uint8_t, so it always indexes inside the 256 entries; setting the same opcode again
    // overwrites the earlier entry.
    auto set = [&](std::uint8_t op, const char* name, Form form = Form::None) { t[op] = {name, form}; };
    set(0x01, "bkpt");
    set(0x02, "nop");
    set(0x03, "throw");
    set(0x04, "getsuper", Form::Name);
    set(0x05, "setsuper", Form::Name);
    set(0x06, "dxns", Form::String);
    set(0x07, "dxnslate");
    set(0x08, "kill", Form::Number);
    set(0x09, "label");
    // These fifteen are consecutive opcodes, and the loop below gives them 0x0C to 0x1A in array
    // order: "ifnlt" is 0x0C, "jump" is 0x10 and "ifstrictne" is 0x1A.
    const char* branches[] = {"ifnlt", "ifnle", "ifngt", "ifnge", "jump", "iftrue", "iffalse", "ifeq", "ifne",
                              "iflt", "ifle", "ifgt", "ifge", "ifstricteq", "ifstrictne"};
    for (std::uint8_t i = 0; i < 15; ++i) set(static_cast<std::uint8_t>(0x0C + i), branches[i], Form::Branch);
    set(0x1B, "lookupswitch", Form::Switch);
    set(0x1C, "pushwith");
    set(0x1D, "popscope");
    set(0x1E, "nextname");
    set(0x1F, "hasnext");
    set(0x20, "pushnull");
    set(0x21, "pushundefined");
    set(0x23, "nextvalue");
    set(0x24, "pushbyte", Form::Byte);
    set(0x25, "pushshort", Form::Number);
    set(0x26, "pushtrue");
    set(0x27, "pushfalse");
    set(0x28, "pushnan");
    set(0x29, "pop");
    set(0x2A, "dup");
    set(0x2B, "swap");
    set(0x2C, "pushstring", Form::String);
    set(0x2D, "pushint", Form::Int);
    set(0x2E, "pushuint", Form::UInt);
    set(0x2F, "pushdouble", Form::Double);
    set(0x30, "pushscope");
    set(0x31, "pushnamespace", Form::Namespace);
    set(0x32, "hasnext2", Form::TwoNumbers);
    set(0x40, "newfunction", Form::Number);
    set(0x41, "call", Form::Number);
    set(0x42, "construct", Form::Number);
    set(0x43, "callmethod", Form::TwoNumbers);
    set(0x44, "callstatic", Form::TwoNumbers);
    set(0x45, "callsuper", Form::NameArgs);
    set(0x46, "callproperty", Form::NameArgs);
    set(0x47, "returnvoid");
    set(0x48, "returnvalue");
    set(0x49, "constructsuper", Form::Number);
    set(0x4A, "constructprop", Form::NameArgs);
    set(0x4C, "callproplex", Form::NameArgs);
    set(0x4E, "callsupervoid", Form::NameArgs);
    set(0x4F, "callpropvoid", Form::NameArgs);
    set(0x53, "applytype", Form::Number);
    set(0x55, "newobject", Form::Number);
    set(0x56, "newarray", Form::Number);
    set(0x57, "newactivation");
    set(0x58, "newclass", Form::Number);
    set(0x59, "getdescendants", Form::Name);
    set(0x5A, "newcatch", Form::Number);
    set(0x5D, "findpropstrict", Form::Name);
    set(0x5E, "findproperty", Form::Name);
    set(0x5F, "finddef", Form::Name);
    set(0x60, "getlex", Form::Name);
    set(0x61, "setproperty", Form::Name);
    set(0x62, "getlocal", Form::Number);
    set(0x63, "setlocal", Form::Number);
    set(0x64, "getglobalscope");
    set(0x65, "getscopeobject", Form::Byte);
    set(0x66, "getproperty", Form::Name);
    set(0x68, "initproperty", Form::Name);
    set(0x6A, "deleteproperty", Form::Name);
    set(0x6C, "getslot", Form::Number);
    set(0x6D, "setslot", Form::Number);
    set(0x6E, "getglobalslot", Form::Number);
    set(0x6F, "setglobalslot", Form::Number);
    set(0x70, "convert_s");
    set(0x71, "esc_xelem");
    set(0x72, "esc_xattr");
    set(0x73, "convert_i");
    set(0x74, "convert_u");
    set(0x75, "convert_d");
    set(0x76, "convert_b");
    set(0x77, "convert_o");
    set(0x78, "checkfilter");
    set(0x80, "coerce", Form::Name);
    set(0x81, "coerce_b");
    set(0x82, "coerce_a");
    set(0x83, "coerce_i");
    set(0x84, "coerce_d");
    set(0x85, "coerce_s");
    set(0x86, "astype", Form::Name);
    set(0x87, "astypelate");
    set(0x88, "coerce_u");
    set(0x89, "coerce_o");
    set(0x90, "negate");
    set(0x91, "increment");
    set(0x92, "inclocal", Form::Number);
    set(0x93, "decrement");
    set(0x94, "declocal", Form::Number);
    set(0x95, "typeof");
    set(0x96, "not");
    set(0x97, "bitnot");
    // Eighteen consecutive operand-less opcodes from 0xA0: "add" is 0xA0, "equals" is 0xAB and
    // "instanceof" is 0xB1, so "istype" at 0xB2 follows directly.
    const char* binary[] = {"add", "subtract", "multiply", "divide", "modulo", "lshift", "rshift", "urshift",
                            "bitand", "bitor", "bitxor", "equals", "strictequals", "lessthan", "lessequals",
                            "greaterthan", "greaterequals", "instanceof"};
    for (std::uint8_t i = 0; i < 18; ++i) set(static_cast<std::uint8_t>(0xA0 + i), binary[i]);
    set(0xB2, "istype", Form::Name);
    set(0xB3, "istypelate");
    set(0xB4, "in");
    set(0xC0, "increment_i");
    set(0xC1, "decrement_i");
    set(0xC2, "inclocal_i", Form::Number);
    set(0xC3, "declocal_i", Form::Number);
    set(0xC4, "negate_i");
    set(0xC5, "add_i");
    set(0xC6, "subtract_i");
    set(0xC7, "multiply_i");
    set(0xD0, "getlocal0");
    set(0xD1, "getlocal1");
    set(0xD2, "getlocal2");
    set(0xD3, "getlocal3");
    set(0xD4, "setlocal0");
    set(0xD5, "setlocal1");
    set(0xD6, "setlocal2");
    set(0xD7, "setlocal3");
    set(0xEF, "debug", Form::Debug);
    set(0xF0, "debugline", Form::Number);
    set(0xF1, "debugfile", Form::String);
    set(0xF2, "bkptline", Form::Number);
    set(0xF3, "timestamp");
    return t;
  }();
  return ops;
}

// Past the end of the code the listing stops.
struct End {};
// The handler CodeReader is given for reads beyond the code. It throws End, so the listing loop
// unwinds to the catch in disassemble, and [[noreturn]] means the reader never goes on with a
// value.
struct PastEnd {
  [[noreturn]] void operator()() const { throw End{}; }
};

// Keeps at most the first 60 characters, escapes newlines and double quotes within them, and marks
// a cut: a 70-character string prints as its first 60 characters followed by ...". Other
// characters, backslashes included, pass through as they are.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s.substr(0, 60)) {
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + (s.size() > 60 ? "...\"" : "\"");
}

}  // namespace

// An index past the pool prints as <multiname N> rather than failing, and kind 0 prints as "*". A
// type name recurses into its base and parameters, giving "Vector" + ".<" + "int" + ">". Only the
// two QName kinds get a namespace prefix, and an empty namespace name adds no "::". A name taken
// at run time prints as [].
std::string name_of(const AbcFile& f, std::uint32_t index) {
  if (index >= f.pool.multinames.size()) return fmt::format("<multiname {}>", index);
  const Multiname& m = f.pool.multinames[index];
  if (m.kind == 0) return "*";
  if (m.kind == mn_kind::kTypeName) {
    std::string out = name_of(f, m.base) + ".<";
    // (i ? "," : "") puts a comma between parameters but none before the first.
    for (std::size_t i = 0; i < m.params.size(); ++i) out += (i ? "," : "") + name_of(f, m.params[i]);
    return out + ">";
  }
  std::string ns;
  if (m.kind == mn_kind::kQName || m.kind == mn_kind::kQNameA) {
    ns = f.string(f.pool.namespaces[m.ns].name);
    if (!ns.empty()) ns += "::";
  }
  return ns + (m.runtime_name() ? "[]" : f.string(m.name));
}

// {:#04x} counts the 0x prefix in its width of 4, so opcode 0x3 prints as op_0x03.
std::string mnemonic(std::uint8_t op) {
  const OpInfo& info = table()[op];
  return info.name ? info.name : fmt::format("op_{:#04x}", op);
}

void disassemble(const AbcFile& f, std::uint32_t method, std::FILE* out, std::map<std::string, unsigned>& counts) {
  // An index past the method list and a method without a body both print the same (no body) line,
  // so any index is accepted.
  if (method >= f.methods.size() || !f.methods[method].body) {
    std::fprintf(out, "      (no body)\n");
    return;
  }
  // The method's body field is an optional index into the file's bodies, not the body itself.
  const MethodBody& body = f.bodies[*f.methods[method].body];
  std::fprintf(out, "      (stack %u, locals %u, scopes %u..%u)\n", body.max_stack, body.local_count,
               body.init_scope_depth, body.max_scope_depth);
  for (const ExceptionInfo& e : body.exceptions) {
    std::fprintf(out, "      try %u..%u -> %u catch %s\n", e.from, e.to, e.target, name_of(f, e.type).c_str());
  }
  std::size_t pc = 0;
  // The reader advances r.pc from offset 0. `at` keeps each instruction's start, because the
  // printed offset and the lookupswitch targets count from there.
  CodeReader<PastEnd> r{body.code, pc};
  try {
    while (r.pc < body.code.size()) {
      std::size_t at = r.pc;
      std::uint8_t op = r.u8();
      const OpInfo& info = table()[op];
      // The count is taken before the operands are read, so an instruction whose operands run past
      // the end is counted even though it is not printed.
      ++counts[mnemonic(op)];
      std::string operands;
      // Formats a numeric pool entry, or <i out of range> when the index is beyond the pool, so a
      // bad index still produces a line.
      auto pool = [](const auto& table, std::uint32_t i) -> std::string {
        return i < table.size() ? fmt::format("{}", table[i]) : fmt::format("<{} out of range>", i);
      };
      switch (info.form) {
        case Form::None: break;
        case Form::Name: operands = name_of(f, r.u30()); break;
        case Form::NameArgs: {
          // The multiname is read into mn first so the two u30 reads happen in order; the
          // arguments of fmt::format have no fixed evaluation order. `a` under TwoNumbers is read
          // first for the same reason.
          std::uint32_t mn = r.u30();
          operands = fmt::format("{} ({})", name_of(f, mn), r.u30());
          break;
        }
        case Form::String: {
          std::uint32_t i = r.u30();
          operands = i < f.pool.strings.size() ? quoted(f.pool.strings[i]) : "<out of range>";
          break;
        }
        case Form::Int: operands = pool(f.pool.ints, r.u30()); break;
        case Form::UInt: operands = pool(f.pool.uints, r.u30()); break;
        case Form::Double: operands = pool(f.pool.doubles, r.u30()); break;
        case Form::Namespace: {
          std::uint32_t i = r.u30();
          operands = i < f.pool.namespaces.size() ? quoted(f.string(f.pool.namespaces[i].name)) : "<out of range>";
          break;
        }
        case Form::Number: operands = fmt::format("{}", r.u30()); break;
        case Form::TwoNumbers: {
          std::uint32_t a = r.u30();
          operands = fmt::format("{} {}", a, r.u30());
          break;
        }
        case Form::Branch: {
          std::int32_t off = r.s24();
          // The offset counts from the end of the s24 operand. For a jump at 10, the operand ends
          // at 14, so an offset of -6 prints -> 8. The int64 cast keeps a negative sum from
          // wrapping.
          operands = fmt::format("-> {}", static_cast<std::int64_t>(r.pc) + off);
          break;
        }
        case Form::Switch: {
          std::int32_t def = r.s24();
          std::uint32_t count = r.u30();
          operands = fmt::format("default -> {}", static_cast<std::int64_t>(at) + def);
          // count is the highest case index, so there are count+1 targets. The 4096 cap bounds the
          // loop on a huge count, and a target read past the code's end throws End through the
          // reader.
          for (std::uint32_t i = 0; i <= count && i < 4096; ++i) {
            operands += fmt::format(", {} -> {}", i, static_cast<std::int64_t>(at) + r.s24());
          }
          break;
        }
        // pushbyte's operand prints signed, so the byte 0xFF prints as -1.
        case Form::Byte: operands = fmt::format("{}", static_cast<std::int8_t>(r.u8())); break;
        // The trailing u30 is read and dropped so the reader stays aligned for the next
        // instruction; only the kind, the name string and the register are printed.
        case Form::Debug: {
          std::uint8_t kind = r.u8();
          std::uint32_t name = r.u30();
          std::uint8_t reg = r.u8();
          r.u30();
          operands = fmt::format("{} {} r{}", kind, name < f.pool.strings.size() ? quoted(f.pool.strings[name]) : "?", reg);
          break;
        }
      }
      // Each line shows the start offset right-aligned in five columns, then the mnemonic and the
      // operands.
      std::fprintf(out, "      %5zu %s %s\n", at, mnemonic(op).c_str(), operands.c_str());
    }
  } catch (const End&) {
    std::fprintf(out, "      (the code runs past its end)\n");
  }
}

}  // namespace abc_dump
