/*
 * Reads little-endian integers, floats, encoded numbers, NUL-terminated strings, byte runs and bit
 * fields (most significant bit first) from a byte span, all through one cursor `pos_` and a sticky
 * `failed_` flag. Each byte-level read calls `align()` first, so a byte read after bit fields
 * starts at the next whole byte. `ub` pulls a fresh byte into `bit_buffer_` only when `bit_count_`
 * reaches zero. After a failure, `u8`, `ub`, `cstring` and `take` return zero or empty and leave
 * the cursor where it was.
 */
#include "platform/swf/reader.hpp"

#include <cstring>

namespace platform::swf::detail {

uint8_t Reader::u8() {
  align();
  if (failed_ || pos_ >= bytes_.size()) {
    failed_ = true;
    return 0;
  }
  return bytes_[pos_++];
}

uint16_t Reader::u16() {
  uint16_t lo = u8();
  uint16_t hi = u8();
  // Little-endian: bytes 0x34 then 0x12 give 0x1234, and a failure in either byte gives 0.
  return failed_ ? 0 : static_cast<uint16_t>(lo | (hi << 8));
}

uint32_t Reader::u32() {
  uint32_t lo = u16();
  uint32_t hi = u16();
  return failed_ ? 0 : lo | (hi << 16);
}

float Reader::f32() {
  uint32_t bits = u32();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint32_t Reader::encoded_u32() {
  uint32_t value = 0;
  for (unsigned i = 0; i < 5; ++i) {
    uint8_t byte = u8();
    // Seven bits per byte, lowest group first; a clear high bit ends the number, so 0x81 0x01
    // gives 1 + (1 << 7) = 129.
    value |= static_cast<uint32_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) break;
  }
  return failed_ ? 0 : value;
}

std::string Reader::cstring() {
  align();
  if (failed_) return {};
  auto rest = bytes_.subspan(pos_);
  const void* nul = std::memchr(rest.data(), 0, rest.size());
  if (nul == nullptr) {
    failed_ = true;
    return {};
  }
  size_t length = static_cast<const uint8_t*>(nul) - rest.data();
  std::string text(reinterpret_cast<const char*>(rest.data()), length);
  pos_ += length + 1;
  return text;
}

std::span<const uint8_t> Reader::take(size_t n) {
  align();
  // Comparing with what remains, not `pos_ + n`, keeps a huge `n` from overflowing the sum.
  if (failed_ || n > bytes_.size() - pos_) {
    failed_ = true;
    return {};
  }
  auto part = bytes_.subspan(pos_, n);
  pos_ += n;
  return part;
}

uint32_t Reader::ub(unsigned bits) {
  if (bits > 32) {
    failed_ = true;
    return 0;
  }
  uint64_t value = 0;
  for (unsigned i = 0; i < bits; ++i) {
    // `ub` does not align, so consecutive bit reads continue inside the same byte.
    if (bit_count_ == 0) {
      if (failed_ || pos_ >= bytes_.size()) {
        failed_ = true;
        return 0;
      }
      bit_buffer_ = bytes_[pos_++];
      bit_count_ = 8;
    }
    --bit_count_;
    value = (value << 1) | ((bit_buffer_ >> bit_count_) & 1u);
  }
  return static_cast<uint32_t>(value);
}

int32_t Reader::sb(unsigned bits) {
  if (bits == 0) return 0;
  uint32_t raw = ub(bits);
  // Sign-extends from the field's top bit: the 3-bit field 0b110 becomes 0xFFFFFFFE, which is -2.
  if (bits < 32 && (raw & (1u << (bits - 1)))) raw |= ~((1u << bits) - 1);
  return static_cast<int32_t>(raw);
}

}  // namespace platform::swf::detail
