// MSB-first bit input over a fixed 32 KB buffer, shared by every decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unpack/decode_result.h"

namespace bix {

class BitReader {
 public:
  static constexpr int32_t kBufferSize = 32768;
  // Zeroed bytes behind the buffer: the look-ahead of peek16 (and the 32-bit
  // load behind it) may read up to 4 bytes past a position that is still
  // inside the buffer, and decoders may run a few bytes past the valid data
  // before their checks stop them.
  static constexpr int32_t kSpare = 64;

  int32_t position = 0;   // byte holding the next unread bit
  int32_t bitOffset = 0;  // bits of that byte already consumed, 0..7

  BitReader() { std::memset(buffer_, 0, sizeof buffer_); }
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  uint8_t* buffer() { return buffer_; }
  const uint8_t* buffer() const { return buffer_; }

  void reset() {
    position = 0;
    bitOffset = 0;
  }

  // The next 16 bits, not consumed. A position past the buffer (damaged
  // input that a caller failed to stop) reads as zero bits.
  uint32_t peek16() const {
    if (dataDamaged(uint32_t(position) > uint32_t(kBufferSize))) return 0;
    const uint8_t* p = buffer_ + position;
    uint32_t window = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return (window << bitOffset) >> 16;
  }

  void skipBits(int n) {
    bitOffset += n;
    position += bitOffset >> 3;
    bitOffset &= 7;
  }

  // An n-bit field, 1 <= n <= 16, most significant bit first.
  uint32_t getBits(int n) {
    uint32_t value = peek16() >> (16 - n);
    skipBits(n);
    return value;
  }

  // A 32-bit field as two 16-bit halves, high half first.
  uint32_t getBits32() {
    uint32_t high = getBits(16);
    return (high << 16) | getBits(16);
  }

  void alignToByte() { skipBits((8 - bitOffset) & 7); }

  // reset, then take min(size, kBufferSize) bytes of data; the rest of the
  // buffer reads as zero.
  void loadBytes(const uint8_t* data, size_t size);

  // True once reading has gone past the first `valid` bytes.
  bool overran(int32_t valid) const { return position > valid || (position == valid && bitOffset > 0); }

 private:
  uint8_t buffer_[kBufferSize + kSpare];
};

}  // namespace bix
