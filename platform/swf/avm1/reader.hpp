#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace platform::swf::avm1 {

// Reads the fields of one action record. Reading past the end yields zeros and clears ok(), so a
// handler reads all its fields and checks once.
class ActionReader {
 public:
  explicit ActionReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  bool at_end() const { return pos_ >= bytes_.size(); }
  std::size_t position() const { return pos_; }

  std::uint8_t u8() {
    if (pos_ + 1 > bytes_.size()) return fail();
    return bytes_[pos_++];
  }
  std::uint16_t u16() {
    if (pos_ + 2 > bytes_.size()) return fail();
    const std::uint16_t v = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  std::uint32_t u32() {
    if (pos_ + 4 > bytes_.size()) return fail();
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return v;
  }
  float f32() { return std::bit_cast<float>(u32()); }
  // Doubles are stored as two little-endian 32-bit halves, the high half first.
  double f64() {
    const std::uint64_t high = u32();
    const std::uint64_t low = u32();
    return std::bit_cast<double>((high << 32) | low);
  }
  // A zero-terminated string; a missing terminator is an error.
  std::string_view string() {
    const std::size_t start = pos_;
    while (pos_ < bytes_.size() && bytes_[pos_] != 0) ++pos_;
    if (pos_ >= bytes_.size()) {
      ok_ = false;
      pos_ = bytes_.size();
      return {};
    }
    const std::string_view s(reinterpret_cast<const char*>(bytes_.data()) + start, pos_ - start);
    ++pos_;
    return s;
  }

 private:
  std::uint8_t fail() {
    ok_ = false;
    pos_ = bytes_.size();
    return 0;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace platform::swf::avm1
