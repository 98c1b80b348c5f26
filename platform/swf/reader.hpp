#pragma once
// Readers over SWF bytes that cannot read past their end. A read beyond the end marks the
// reader failed and yields zeros; parsers check `failed()` before they trust what they read
// or allocate for it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::swf::detail {

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool failed() const { return failed_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return failed_ ? 0 : bytes_.size() - pos_; }
  bool at_end() const { return remaining() == 0; }
  std::span<const uint8_t> bytes() const { return bytes_; }
  void fail() { failed_ = true; }

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  int16_t i16() { return static_cast<int16_t>(u16()); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  float f32();
  double fixed8() { return i16() / 256.0; }    // 8.8 signed
  double fixed16() { return i32() / 65536.0; } // 16.16 signed
  // Variable-length encoded 32-bit number (up to 5 bytes).
  uint32_t encoded_u32();
  // A NUL-terminated string; fails when no NUL comes before the end.
  std::string cstring();
  // `n` bytes as a view into the input; empty and failed when fewer remain.
  std::span<const uint8_t> take(size_t n);
  std::span<const uint8_t> rest() { return take(remaining()); }
  void skip(size_t n) { (void)take(n); }
  // True when at least `count` records of `min_size` bytes each could still follow.
  bool can_hold(uint64_t count, uint64_t min_size) const { return count * min_size <= remaining(); }

  // Bit fields, most significant bit first; `align()` drops the rest of the current byte.
  uint32_t ub(unsigned bits);
  int32_t sb(unsigned bits);
  double fb(unsigned bits) { return sb(bits) / 65536.0; }
  bool flag() { return ub(1) != 0; }
  void align() { bit_count_ = 0; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
  uint8_t bit_buffer_ = 0;
  unsigned bit_count_ = 0;  // bits left in bit_buffer_
};

}  // namespace platform::swf::detail
