// What a SPIR-V entry point binds: its descriptor bindings and, for buffers, the size of their
// block as WGSL counts it (the last member's end rounded up to the block's alignment).

#include <algorithm>
#include <unordered_map>

#include "platform/gpu/internal.hpp"

namespace platform::gpu::detail {
namespace {

// Opcode numbers from the SPIR-V specification. Only the instructions the scan below reads are
// listed, and every other opcode is stepped over by its word count.
enum Op : uint32_t {
  OpDecorate = 71,
  OpMemberDecorate = 72,
  OpTypeInt = 21,
  OpTypeFloat = 22,
  OpTypeVector = 23,
  OpTypeMatrix = 24,
  OpTypeArray = 28,
  OpTypeRuntimeArray = 29,
  OpTypeStruct = 30,
  OpTypePointer = 32,
  OpConstant = 43,
  OpVariable = 59,
};
// Set and binding pick out a variable's slot. ArrayStride, MatrixStride and Offset feed the buffer
// size that layout computes.
enum Decoration : uint32_t { ArrayStride = 6, MatrixStride = 7, Binding = 33, DescriptorSet = 34, Offset = 35 };
// Uniform and StorageBuffer variables are reported as buffers with a size. UniformConstant
// variables are reported without a size, and variables of any other storage class are dropped.
enum StorageClass : uint32_t { UniformConstant = 0, Uniform = 2, StorageBuffer = 12 };

// A type instruction with its result id removed: OpTypeVector %v %float 4 is stored under %v as op
// 23 with operands {%float, 4}.
struct Type {
  uint32_t op = 0;
  std::vector<uint32_t> operands;
};

struct Module {
  std::unordered_map<uint32_t, Type> types;
  // Only the first literal word of each OpConstant is kept, which is enough for array lengths.
  std::unordered_map<uint32_t, uint32_t> constants;
  // Keyed by the id of the array type that carries the ArrayStride decoration.
  std::unordered_map<uint32_t, uint32_t> array_strides;
  std::unordered_map<uint64_t, uint32_t> member_offsets;   // (struct << 32 | member)
  std::unordered_map<uint64_t, uint32_t> matrix_strides;  // (struct << 32 | member)
  // Both maps are keyed by variable id. A variable needs an entry in both to be reported.
  std::unordered_map<uint32_t, uint32_t> sets, bindings;

  // Returns null for an id that no recorded type instruction defined; layout then counts it as
  // size 0.
  const Type* type(uint32_t id) const {
    auto it = types.find(id);
    return it == types.end() ? nullptr : &it->second;
  }

  // Size and alignment of a type; `matrix_stride` comes from the member holding a matrix.
  // Nesting deeper than a few levels (or a cycle in a broken module) counts as nothing.
  std::pair<uint64_t, uint64_t> layout(uint32_t id, uint32_t matrix_stride, int depth = 0) const {
    const Type* t = type(id);
    // Size 0 with alignment 1 keeps the struct rounding below from dividing by zero.
    if (t == nullptr || depth > 16) return {0, 1};
    const auto& o = t->operands;
    switch (t->op) {
      case OpTypeInt:
      case OpTypeFloat: {
        // The first operand is the width in bits: a 32-bit float gives 4 bytes with 4-byte
        // alignment, and widths under 8 bits count as 1 byte.
        const uint64_t bytes = o.empty() ? 4 : std::max<uint64_t>(o[0] / 8, 1);
        return {bytes, bytes};
      }
      case OpTypeVector: {
        if (o.size() < 2) return {0, 1};
        const auto [component, _] = layout(o[0], 0, depth + 1);
        // vec2<f32> gives size 8, align 8; vec3<f32> gives size 12, align 16; vec4<f32> gives size
        // 16, align 16.
        return {component * o[1], component * (o[1] == 2 ? 2 : 4)};
      }
      case OpTypeMatrix: {
        if (o.size() < 2) return {0, 1};
        const auto [column, align] = layout(o[0], 0, depth + 1);
        // With no MatrixStride, columns sit at max(size, align): mat3x3<f32> has vec3 columns of
        // size 12 and align 16, so the stride is 16 and the size is 16 * 3 = 48.
        const uint64_t stride = matrix_stride != 0 ? matrix_stride : std::max(column, align);
        return {stride * o[1], align};
      }
      case OpTypeArray: {
        if (o.size() < 2) return {0, 1};
        // The member's matrix stride is passed down so that an array of matrices still uses it.
        const auto [element, align] = layout(o[0], matrix_stride, depth + 1);
        auto stride_it = array_strides.find(id);
        const uint64_t stride = stride_it != array_strides.end() ? stride_it->second : element;
        auto length = constants.find(o[1]);
        // The length comes from its OpConstant; a length with no constant counts as one element.
        // Stride 16 with length 4 gives 64.
        return {stride * (length == constants.end() ? 1 : length->second), align};
      }
      case OpTypeRuntimeArray: {
        if (o.empty()) return {0, 1};
        // The element count is unknown, so the size is a single stride (or element size when no
        // stride is decorated).
        auto stride_it = array_strides.find(id);
        const auto [element, align] = layout(o[0], matrix_stride, depth + 1);
        return {stride_it != array_strides.end() ? stride_it->second : element, align};  // at least one element
      }
      case OpTypeStruct: {
        uint64_t end = 0, align = 1;
        for (uint32_t m = 0; m < o.size(); ++m) {
          // Built the same way as the key in the OpMemberDecorate case, so the two lookups meet.
          const uint64_t key = (uint64_t{id} << 32) | m;
          auto offset = member_offsets.find(key);
          auto stride = matrix_strides.find(key);
          const auto [size, member_align] = layout(o[m], stride == matrix_strides.end() ? 0 : stride->second, depth + 1);
          // A member with no Offset is placed at the current end. Taking the maximum gives the
          // furthest end even when offsets are out of order: {f32 at 0, vec3 at 16} reaches 16 +
          // 12 = 28.
          end = std::max(end, (offset == member_offsets.end() ? end : offset->second) + size);
          align = std::max(align, member_align);
        }
        // Rounds the end up to the largest member alignment, so 28 with alignment 16 becomes 32.
        return {(end + align - 1) / align * align, align};
      }
      default: return {0, 1};
    }
  }
};

}  // namespace

// Reads a SPIR-V word stream in two passes: first it collects types, constants, decorations and
// variables; then it builds one binding per decorated variable. A stream shorter than its
// five-word header, or without the SPIR-V magic number, gives no bindings.
std::vector<ShaderBinding> reflect_bindings(std::span<const uint32_t> words) {
  std::vector<ShaderBinding> out;
  if (words.size() < 5 || words[0] != 0x07230203u) return out;
  Module m;
  struct Variable {
    uint32_t id, pointer_type, storage;
  };
  std::vector<Variable> variables;
  for (std::size_t at = 5; at < words.size();) {
    // The first word of each instruction holds the word count in its high 16 bits and the opcode
    // in its low 16 bits.
    const uint32_t count = words[at] >> 16;
    const uint32_t op = words[at] & 0xffffu;
    // A zero count would never advance the scan. An instruction that runs past the end stops the
    // scan, and what was read so far is kept.
    if (count == 0 || at + count > words.size()) break;
    const std::span<const uint32_t> args = words.subspan(at + 1, count - 1);
    switch (op) {
      case OpDecorate:
        if (args.size() >= 3) {
          if (args[1] == DescriptorSet) m.sets[args[0]] = args[2];
          if (args[1] == Binding) m.bindings[args[0]] = args[2];
          if (args[1] == ArrayStride) m.array_strides[args[0]] = args[2];
        }
        break;
      case OpMemberDecorate:
        if (args.size() >= 4) {
          const uint64_t key = (uint64_t{args[0]} << 32) | args[1];
          if (args[2] == Offset) m.member_offsets[key] = args[3];
          if (args[2] == MatrixStride) m.matrix_strides[key] = args[3];
        }
        break;
      case OpTypeInt:
      case OpTypeFloat:
      case OpTypeVector:
      case OpTypeMatrix:
      case OpTypeArray:
      case OpTypeRuntimeArray:
      case OpTypeStruct:
      case OpTypePointer:
        // For each of these type instructions, args[0] is the result id. It is left out of the
        // stored operands.
        if (!args.empty()) m.types[args[0]] = Type{op, std::vector<uint32_t>(args.begin() + 1, args.end())};
        break;
      case OpConstant:
        // OpConstant words are result type, result id, value.
        if (args.size() >= 3) m.constants[args[1]] = args[2];
        break;
      case OpVariable:
        // OpVariable words are result type (a pointer), result id, storage class.
        if (args.size() >= 3) variables.push_back({args[1], args[0], args[2]});
        break;
      default: break;
    }
    at += count;
  }
  // Decorations and types are all collected before this loop, so their order in the module does
  // not matter. Variables lacking a set or a binding are skipped.
  for (const Variable& v : variables) {
    auto set = m.sets.find(v.id);
    auto binding = m.bindings.find(v.id);
    if (set == m.sets.end() || binding == m.bindings.end()) continue;
    ShaderBinding b{.group = set->second, .binding = binding->second};
    if (v.storage == Uniform || v.storage == StorageBuffer) {
      const Type* pointer = m.type(v.pointer_type);
      // OpTypePointer operands are storage class then pointee, so operands[1] is the block type
      // whose size becomes min_size.
      if (pointer != nullptr && pointer->op == OpTypePointer && pointer->operands.size() >= 2) {
        b.buffer = true;
        b.min_size = m.layout(pointer->operands[1], 0).first;
      }
    } else if (v.storage != UniformConstant) {
      continue;
    }
    out.push_back(b);
  }
  return out;
}

}  // namespace platform::gpu::detail
