#pragma once
// Prints the instructions of ABC method bodies, one a line, with their operands resolved to
// names, strings and numbers from the file's pools.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "platform/swf/avm2/abc.hpp"

namespace abc_dump {

// The printed form of a multiname: "ns::name", "*", "Vector.<int>", "[]" for a name from the stack.
std::string name_of(const platform::swf::avm2::AbcFile& f, std::uint32_t index);

// The mnemonic of an opcode ("getlex"), or "op_0xNN" for one the machine does not know.
std::string mnemonic(std::uint8_t op);

// Prints the body of method `method` to `out`, indented. Counts each opcode it meets in `counts`.
// Code that runs past its end is printed up to there and marked.
void disassemble(const platform::swf::avm2::AbcFile& f, std::uint32_t method, std::FILE* out,
                 std::map<std::string, unsigned>& counts);

}  // namespace abc_dump
