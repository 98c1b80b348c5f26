# Writes a C++ source that holds a file's bytes:
#   cmake -DINPUT=file -DOUTPUT=source.cpp -DSYMBOL=name -P embed_file.cmake
# The source defines tessavane_core::assets::SYMBOL() returning the bytes as a span.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessavane_core::assets {
namespace {
alignas(16) constexpr uint8_t kBytes[${size}] = {
${bytes}
};
}  // namespace
std::span<const uint8_t> ${SYMBOL}() { return kBytes; }
}  // namespace tessavane_core::assets
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
