// MSB-first bit input over a fixed 32 KB buffer, shared by every decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unpack/decode_result.h"

namespace bix {

inline uint32_t loadBigEndian32(const uint8_t* p);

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
    return (loadBigEndian32(buffer_ + position) << bitOffset) >> 16;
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

// Four bytes as a big-endian number (the bit order of the stream): one load
// and a byte swap on the little-endian hosts.
inline uint32_t loadBigEndian32(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
#else
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
#endif
}

inline uint64_t loadBigEndian64(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
#else
  return (uint64_t(loadBigEndian32(p)) << 32) | loadBigEndian32(p + 4);
#endif
}

// A BitReader's read position held by a hot loop as a 64-bit bit buffer:
// the next bits at the top of a register, topped up by refill without a
// branch, and no stores to the reader between symbols (every store to the
// window could otherwise alias them). The loop copies the position in,
// works on the copy, and stores it back before anything else reads the
// BitReader.
//
// Fields read only bits that a refill brought in: after refill at least 56
// are valid. There is no bound check: refill reads 8 bytes from at most 8
// bytes past the read position, and the owner only decodes while that
// position is well short of the valid input's end (the zeroed spare behind
// the buffer covers damaged input that ran a little past it).
class BitCursor {
 public:
  explicit BitCursor(const BitReader& in) : buffer_(in.buffer()), next_(in.buffer() + in.position) {
    refill();
    skipBits(in.bitOffset);
  }
  void storeTo(BitReader& in) const {
    int32_t bit = bitPosition();
    in.position = bit >> 3;
    in.bitOffset = bit & 7;
  }
  int32_t position() const { return bitPosition() >> 3; }
  // Bytes of the buffer brought in so far: never behind position(), at
  // most 8 bytes ahead. A cheaper bound for loop checks.
  int32_t loaded() const { return int32_t(next_ - buffer_); }

  // Brings the valid bits up to 56..63. The bytes loaded come from next_,
  // fixed by the previous refill, so the load does not wait for the symbols
  // decoded since; bits below the valid ones are the stream's next bits, so
  // OR-ing them in again changes nothing.
  void refill() {
    bits_ |= loadBigEndian64(next_) >> valid_;
    next_ += (63 - valid_) >> 3;
    valid_ |= 56;
  }
  // The buffer: the valid bits at the top.
  uint64_t peek64() const { return bits_; }
  uint32_t peek16() const { return uint32_t(bits_ >> 48); }
  void skipBits(int n) {
    bits_ <<= n;
    valid_ -= n;
  }
  // An n-bit field, 1 <= n <= 16.
  uint32_t getBits(int n) {
    uint32_t value = uint32_t(bits_ >> (64 - n));
    skipBits(n);
    return value;
  }

 private:
  int32_t bitPosition() const { return int32_t(next_ - buffer_) * 8 - valid_; }

  const uint8_t* buffer_;
  const uint8_t* next_;  // the first byte not yet in the buffer
  uint64_t bits_ = 0;
  int valid_ = 0;  // 0..63
};

// Fields taken one after another from the word of one BitCursor::peek64
// right after a refill: at most 56 bits in all, which the caller proves for its sequence. The
// cursor then skips used() bits at once.
class BitWord {
 public:
  explicit BitWord(uint64_t bits) : bits_(bits) {}
  uint32_t peek16() const { return uint32_t(bits_ >> 48); }
  void skipBits(int n) {
    bits_ <<= n;
    used_ += n;
  }
  // An n-bit field, 1 <= n <= 16.
  uint32_t getBits(int n) {
    uint32_t value = uint32_t(bits_ >> (64 - n));
    skipBits(n);
    return value;
  }
  int used() const { return used_; }

 private:
  uint64_t bits_;
  int used_ = 0;
};

}  // namespace bix
