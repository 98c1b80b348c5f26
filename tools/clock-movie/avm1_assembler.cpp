/*
 * Assembles AVM1 action bytes. An action below 0x80 is one opcode byte, while one at 0x80 or above
 * has an opcode plus a 16-bit little-endian data length, which header() writes. Branches leave a
 * zero placeholder and a Fixup. finish_without_end() resolves these against labels_, where -1
 * means unbound, and then empties the assembler. Function and With blocks return a Block instead,
 * whose size field end_function() or with_end() patches after the body has been emitted. finish()
 * also appends the terminating zero action.
 */
#include "tools/clock-movie/avm1_assembler.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace clock_movie {
namespace {

// Prints the reason and aborts; no method here reports an error any other way.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "avm1_assembler: %s\n", what);
  std::abort();
}

// Merges lambdas into one callable so std::visit in push() can dispatch on each PushValue
// alternative.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

// -1 marks the label unbound, and its id is its index in labels_.
Assembler::Label Assembler::new_label() {
  labels_.push_back(-1);
  return Label{labels_.size() - 1};
}

// Stores the current code offset as the label's target.
Assembler& Assembler::bind(Label label) {
  if (label.id >= labels_.size()) fail("unknown label");
  if (labels_[label.id] >= 0) fail("label bound twice");
  labels_[label.id] = static_cast<std::ptrdiff_t>(code_.size());
  return *this;
}

void Assembler::u16(uint16_t v) {
  code_.push_back(static_cast<uint8_t>(v));
  code_.push_back(static_cast<uint8_t>(v >> 8));
}

void Assembler::string(std::string_view s) {
  code_.insert(code_.end(), s.begin(), s.end());
  code_.push_back(0);
}

void Assembler::header(Op code, size_t length) {
  if (length > 0xFFFF) fail("an action's data holds at most 65535 bytes");
  u8(static_cast<uint8_t>(code));
  u16(static_cast<uint16_t>(length));
}

// Bytes at 0x80 and above announce a length field, so they must go through the methods that write
// one.
Assembler& Assembler::op(Op code) {
  if (static_cast<uint8_t>(code) >= 0x80) fail("actions with data have their own methods");
  u8(static_cast<uint8_t>(code));
  return *this;
}

// Builds every value into one buffer first, because the single Push header needs the total data
// length. Each value is a type byte followed by its payload: strings are zero-terminated and ints
// are 32-bit little-endian. Constant indices below 256 take one byte; the others take two.
Assembler& Assembler::push(std::initializer_list<PushValue> values) {
  std::vector<uint8_t> data;
  auto put16 = [&](uint16_t v) { data.insert(data.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v));
    put16(static_cast<uint16_t>(v >> 16));
  };
  for (const PushValue& v : values) {
    std::visit(Overloaded{
                   [&](const std::string& s) {
                     data.push_back(0);
                     data.insert(data.end(), s.begin(), s.end());
                     data.push_back(0);
                   },
                   [&](Float f) {
                     data.push_back(1);
                     put32(std::bit_cast<uint32_t>(f.value));
                   },
                   [&](Null) { data.push_back(2); },
                   [&](Undefined) { data.push_back(3); },
                   [&](Register r) { data.insert(data.end(), {4, r.index}); },
                   [&](bool b) { data.insert(data.end(), {5, static_cast<uint8_t>(b ? 1 : 0)}); },
                   [&](double d) {
                     // The high 32 bits come first, each half little-endian.
                     const uint64_t bits = std::bit_cast<uint64_t>(d);
                     // For example, 1.0 has the bits 0x3FF0000000000000 and is written as 06, 00
                     // 00 f0 3f, 00 00 00 00.
                     data.push_back(6);
                     put32(static_cast<uint32_t>(bits >> 32));
                     put32(static_cast<uint32_t>(bits));
                   },
                   [&](int32_t i) {
                     data.push_back(7);
                     put32(static_cast<uint32_t>(i));
                   },
                   [&](Constant c) {
                     if (c.index < 256) {
                       data.insert(data.end(), {8, static_cast<uint8_t>(c.index)});
                     } else {
                       data.push_back(9);
                       put16(c.index);
                     }
                   },
               },
               v.data());
  }
  header(Op::Push, data.size());
  code_.insert(code_.end(), data.begin(), data.end());
  return *this;
}

// The length is the two-byte count plus each string and its terminator. For example, ["a", "bc"]
// gives 2 + 2 + 3 = 7.
Assembler& Assembler::constant_pool(const std::vector<std::string>& constants) {
  if (constants.size() > 0xFFFF) fail("a constant pool holds at most 65535 strings");
  size_t length = 2;
  for (const std::string& c : constants) length += c.size() + 1;
  header(Op::ConstantPool, length);
  u16(static_cast<uint16_t>(constants.size()));
  for (const std::string& c : constants) string(c);
  return *this;
}

// The target must exist now but may be bound later. The fixup records where the two offset bytes
// go.
void Assembler::branch(Op code, Label target) {
  if (target.id >= labels_.size()) fail("unknown label");
  header(code, 2);
  fixups_.push_back({code_.size(), target.id});
  u16(0);
}

Assembler& Assembler::jump(Label target) {
  branch(Op::Jump, target);
  return *this;
}

Assembler& Assembler::if_true(Label target) {
  branch(Op::If, target);
  return *this;
}

Assembler& Assembler::store_register(uint8_t index) {
  header(Op::StoreRegister, 1);
  u8(index);
  return *this;
}

Assembler& Assembler::goto_frame(uint16_t frame) {
  header(Op::GotoFrame, 2);
  u16(frame);
  return *this;
}

Assembler& Assembler::goto_label(std::string_view label) {
  header(Op::GotoLabel, label.size() + 1);
  string(label);
  return *this;
}

// The scene bias field appears only when it is non-zero, with bit 0x02 marking it; bit 0x01 is
// play. For example, bias 5 with play gives the data 03 05 00.
Assembler& Assembler::goto_frame2(bool play, uint16_t scene_bias) {
  const bool bias = scene_bias != 0;
  header(Op::GotoFrame2, bias ? 3 : 1);
  u8(static_cast<uint8_t>((bias ? 2 : 0) | (play ? 1 : 0)));
  if (bias) u16(scene_bias);
  return *this;
}

Assembler& Assembler::get_url(std::string_view url, std::string_view target) {
  header(Op::GetUrl, url.size() + target.size() + 2);
  string(url);
  string(target);
  return *this;
}

Assembler& Assembler::get_url2(uint8_t flags) {
  header(Op::GetUrl2, 1);
  u8(flags);
  return *this;
}

Assembler& Assembler::set_target(std::string_view target) {
  header(Op::SetTarget, target.size() + 1);
  string(target);
  return *this;
}

Assembler& Assembler::wait_for_frame(uint16_t frame, uint8_t skip) {
  header(Op::WaitForFrame, 3);
  u16(frame);
  u8(skip);
  return *this;
}

Assembler& Assembler::wait_for_frame2(uint8_t skip) {
  header(Op::WaitForFrame2, 1);
  u8(skip);
  return *this;
}

// Writes a zero size placeholder and remembers where the body starts. The caller must pass the
// same block to with_end after emitting the body.
Assembler& Assembler::with_begin(Block& block) {
  header(Op::With, 2);
  block.size_at = code_.size();
  u16(0);
  block.body_start = code_.size();
  return *this;
}

// With blocks patch their size field exactly as functions do.
Assembler& Assembler::with_end(const Block& block) { return end_function(block); }

// The action length counts the name and its terminator, the parameter count, each parameter name
// and terminator, and the closing two-byte body size. The body itself lies outside that length.
Assembler::Block Assembler::define_function(std::string_view name, const std::vector<std::string>& params) {
  size_t length = name.size() + 1 + 2 + 2;
  for (const std::string& p : params) length += p.size() + 1;
  header(Op::DefineFunction, length);
  string(name);
  u16(static_cast<uint16_t>(params.size()));
  for (const std::string& p : params) string(p);
  Block block{code_.size(), 0};
  u16(0);
  block.body_start = code_.size();
  return block;
}

Assembler::Block Assembler::define_function2(std::string_view name, uint8_t register_count, uint16_t flags,
                                             const std::vector<RegisterParam>& params) {
  // Adds to the DefineFunction layout the register count byte, the flags and one register byte per
  // parameter.
  size_t length = name.size() + 1 + 2 + 1 + 2 + 2;
  for (const RegisterParam& p : params) length += 1 + p.name.size() + 1;
  header(Op::DefineFunction2, length);
  string(name);
  u16(static_cast<uint16_t>(params.size()));
  u8(register_count);
  u16(flags);
  for (const RegisterParam& p : params) {
    u8(p.register_index);
    string(p.name);
  }
  Block block{code_.size(), 0};
  u16(0);
  block.body_start = code_.size();
  return block;
}

// The size is the bytes emitted since body_start, so this call must come after the body's last
// byte.
Assembler& Assembler::end_function(const Block& block) {
  const size_t size = code_.size() - block.body_start;
  if (size > 0xFFFF) fail("a block's body holds at most 65535 bytes");
  code_[block.size_at] = static_cast<uint8_t>(size);
  code_[block.size_at + 1] = static_cast<uint8_t>(size >> 8);
  return *this;
}

// Codes at 0x80 and above get a header with the data's length; lower codes must carry no data.
Assembler& Assembler::raw(uint8_t code, const std::vector<uint8_t>& data) {
  if (code >= 0x80) {
    header(static_cast<Op>(code), data.size());
    code_.insert(code_.end(), data.begin(), data.end());
  } else {
    if (!data.empty()) fail("actions below 0x80 carry no data");
    u8(code);
  }
  return *this;
}

Assembler& Assembler::get_variable(std::string_view name) {
  push({name});
  return op(Op::GetVariable);
}

// Expects the value on top of the stack. It pushes the name and swaps so the name is below the
// value, then sets the variable.
Assembler& Assembler::set_variable_to_top(std::string_view name) {
  push({name});
  op(Op::StackSwap);
  return op(Op::SetVariable);
}

// Patches each branch, then clears labels and fixups and moves the code out, leaving the assembler
// empty for reuse. For example, an offset field at 10 ends its action at 12, so a label at 20
// gives +8 and a label at 0 gives -12.
std::vector<uint8_t> Assembler::finish_without_end() {
  for (const Fixup& f : fixups_) {
    const std::ptrdiff_t target = labels_[f.label];
    if (target < 0) fail("a branch to a label that was never bound");
    // Offsets count from the end of the branch action, which ends with its offset.
    const std::ptrdiff_t offset = target - static_cast<std::ptrdiff_t>(f.offset_at + 2);
    if (offset < std::numeric_limits<int16_t>::min() || offset > std::numeric_limits<int16_t>::max()) {
      fail("a branch reaches further than 32767 bytes");
    }
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(offset));
    code_[f.offset_at] = static_cast<uint8_t>(v);
    code_[f.offset_at + 1] = static_cast<uint8_t>(v >> 8);
  }
  labels_.clear();
  fixups_.clear();
  return std::exchange(code_, {});
}

// Appends the zero byte that ends the action list.
std::vector<uint8_t> Assembler::finish() {
  std::vector<uint8_t> bytes = finish_without_end();
  bytes.push_back(0);
  return bytes;
}

}  // namespace clock_movie
