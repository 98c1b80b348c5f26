/*
 * Hand-made SWF bytes for tests. `Bits` packs values most significant bit first, for the
 * bit-packed RECT record. The free functions append little-endian integers, zero-terminated
 * strings and tag headers to a byte vector. `movie` puts the stage rectangle, frame rate and frame
 * count before the given tags, adds an End tag and prefixes the 8-byte file header,
 * zlib-compressing the body on request.
 */
#pragma once
// Small byte builders for test movies: tags, records, and whole files.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace swf_test {

using Bytes = std::vector<uint8_t>;

// `used_` counts the bits already filled in the last byte, 0 to 7; when it is 0, the next bit
// starts a new zero byte.
class Bits {
 public:
  void put(uint32_t value, unsigned bits) {
    // Walks i from bits-1 down to 0, so the highest bit goes first: put(5, 3) fills a fresh byte's
    // top three bits with 1, 0, 1, giving 0xA0.
    for (unsigned i = bits; i-- > 0;) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> used_);
      used_ = (used_ + 1) % 8;
    }
  }
  // Masking keeps the two's-complement low bits: -1 in 4 bits is written as 0xF.
  void put_signed(int32_t value, unsigned bits) { put(static_cast<uint32_t>(value) & mask(bits), bits); }
  Bytes take() {
    // Resetting `used_` makes the next `put` start a new byte rather than OR into a byte that was
    // moved out.
    used_ = 0;
    return std::move(bytes_);
  }
  // Smallest n from 1 to 32 with v in [-2^(n-1), 2^(n-1)): 0 needs 1 bit, and 11000 needs 15,
  // since 2^13 = 8192 is too small and 2^14 = 16384 fits.
  static unsigned bits_for(int32_t v) {
    unsigned n = 1;
    while (n < 32 && (v < -(1 << (n - 1)) || v >= (1 << (n - 1)))) ++n;
    return n;
  }

 private:
  // Shifting a 32-bit 1 by 32 is undefined, so full width is handled apart.
  static uint32_t mask(unsigned bits) { return bits >= 32 ? 0xffffffffu : (1u << bits) - 1; }
  Bytes bytes_;
  unsigned used_ = 0;
};

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void u8(Bytes& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
inline void u16(Bytes& out, uint32_t v) {
  // Low byte first; `u32` likewise writes its low half first.
  u8(out, v & 0xff);
  u8(out, (v >> 8) & 0xff);
}
inline void u32(Bytes& out, uint32_t v) {
  u16(out, v & 0xffff);
  u16(out, v >> 16);
}
inline void str(Bytes& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

inline Bytes rect(int32_t x_min, int32_t x_max, int32_t y_min, int32_t y_max) {
  // All four fields share the widest width: for a 550 x 400 stage (0, 11000, 0, 8000) that is 15
  // bits, so 5 + 60 = 65 bits fill 9 bytes.
  unsigned n = std::max({Bits::bits_for(x_min), Bits::bits_for(x_max), Bits::bits_for(y_min), Bits::bits_for(y_max)});
  Bits b;
  b.put(n, 5);
  b.put_signed(x_min, n);
  b.put_signed(x_max, n);
  b.put_signed(y_min, n);
  b.put_signed(y_max, n);
  return b.take();
}

inline Bytes tag(uint16_t code, const Bytes& body, bool force_long = false) {
  Bytes out;
  // The short header packs code << 6 with the length; 0x3f in the length bits is the long form's
  // marker, so lengths from 0x3f up, or any length when `force_long` is set, get a following
  // 32-bit length.
  if (body.size() < 0x3f && !force_long) {
    u16(out, static_cast<uint32_t>(code << 6) | static_cast<uint32_t>(body.size()));
  } else {
    u16(out, static_cast<uint32_t>(code << 6) | 0x3f);
    u32(out, static_cast<uint32_t>(body.size()));
  }
  append(out, body);
  return out;
}

// A whole file: header with the stage in pixels, then the tags and an End tag.
inline Bytes movie(const Bytes& tags, int width = 550, int height = 400, double fps = 50, uint8_t version = 7,
                   bool compressed = false) {
  Bytes body = rect(0, width * 20, 0, height * 20);
  // Frame rate in 8.8 fixed point: 50 fps is written as 12800. The frame count that follows is
  // always 1.
  u16(body, static_cast<uint32_t>(fps * 256));
  u16(body, 1);
  append(body, tags);
  // End tag: code 0, empty body.
  append(body, tag(0, {}));
  Bytes out = {static_cast<uint8_t>(compressed ? 'C' : 'F'), 'W', 'S', version};
  // The length counts the 8 header bytes plus the uncompressed body, even when the body is stored
  // compressed.
  u32(out, static_cast<uint32_t>(body.size() + 8));
  if (!compressed) {
    append(out, body);
    return out;
  }
  // `compressBound` sizes the buffer for the worst case; `compress` writes the packed size back
  // into `size`, and the buffer is cut to it.
  uLongf size = compressBound(body.size());
  Bytes packed(size);
  compress(packed.data(), &size, body.data(), body.size());
  packed.resize(size);
  append(out, packed);
  return out;
}

}  // namespace swf_test
