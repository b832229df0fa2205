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

// The word of a BitCursor: one register wide on the target, so that no
// shift or refill takes two instructions (a 32-bit target would otherwise
// hold a 64-bit buffer in register pairs). BIX_NARROW_BIT_BUFFER selects the
// 32-bit word on any target, for tests of that path.
#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(BIX_NARROW_BIT_BUFFER)
using BitBufferWord = uint64_t;
inline uint64_t loadBitBufferWord(const uint8_t* p) { return loadBigEndian64(p); }
#else
using BitBufferWord = uint32_t;
inline uint32_t loadBitBufferWord(const uint8_t* p) { return loadBigEndian32(p); }
#endif

// A BitReader's read position held by a hot loop as a bit buffer of one
// register: the next bits at the top, topped up by refill without a branch,
// and no stores to the reader between symbols (every store to the window
// could otherwise alias them). The loop copies the position in, works on the
// copy, and stores it back before anything else reads the BitReader.
//
// Fields read only bits that a refill brought in: after refill at least
// kRefillBits are valid (56 in a 64-bit word, 24 in a 32-bit one). There is
// no bound check: refill reads one word from at most a word's bytes past the
// read position, and the owner only decodes while that position is well
// short of the valid input's end (the zeroed spare behind the buffer covers
// damaged input that ran a little past it).
class BitCursor {
 public:
  using Word = BitBufferWord;
  static constexpr int kWordBits = int(sizeof(Word)) * 8;
  static constexpr int kRefillBits = kWordBits - 8;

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
  // Whether the bytes brought in so far reach past `at` (a position of the
  // buffer from bufferAt). The loaded bytes are never behind position() and
  // at most a word's bytes ahead: a cheaper bound for loop checks.
  bool loadedPast(const uint8_t* at) const { return next_ > at; }
  const uint8_t* bufferAt(int32_t offset) const { return buffer_ + offset; }

  // Brings the valid bits up to kRefillBits..kWordBits - 1. The bytes loaded
  // come from next_, fixed by the previous refill, so the load does not wait
  // for the symbols decoded since; bits below the valid ones are the
  // stream's next bits, so OR-ing them in again changes nothing.
  void refill() {
    bits_ |= loadBitBufferWord(next_) >> valid_;
    next_ += (kWordBits - 1 - valid_) >> 3;
    valid_ |= kRefillBits;
  }
  // The buffer: the valid bits at the top.
  Word peek() const { return bits_; }
  uint32_t peek16() const { return uint32_t(bits_ >> (kWordBits - 16)); }
  void skipBits(int n) {
    bits_ <<= n;
    valid_ -= n;
  }
  // An n-bit field, 1 <= n <= 16.
  uint32_t getBits(int n) {
    uint32_t value = uint32_t(bits_ >> (kWordBits - n));
    skipBits(n);
    return value;
  }

 private:
  int32_t bitPosition() const { return int32_t(next_ - buffer_) * 8 - valid_; }

  const uint8_t* buffer_;
  const uint8_t* next_;  // the first byte not yet in the buffer
  Word bits_ = 0;
  int valid_ = 0;  // 0..kWordBits - 1
};

// Fields taken one after another from the word of one BitCursor::peek right
// after a refill, at most kRefillBits of them between refills (which the
// caller proves for its sequence); refill() hands the bits used so far back
// to the cursor and takes a refilled word. The cursor skips used() bits at
// once at the end.
class BitWord {
 public:
  explicit BitWord(BitCursor& in) : in_(in), bits_(in.peek()) {}
  uint32_t peek16() const { return uint32_t(bits_ >> (BitCursor::kWordBits - 16)); }
  void skipBits(int n) {
    bits_ <<= n;
    used_ += n;
  }
  // An n-bit field, 1 <= n <= 16.
  uint32_t getBits(int n) {
    uint32_t value = uint32_t(bits_ >> (BitCursor::kWordBits - n));
    skipBits(n);
    return value;
  }
  void refill() {
    in_.skipBits(used_);
    in_.refill();
    bits_ = in_.peek();
    used_ = 0;
  }
  int used() const { return used_; }

 private:
  BitCursor& in_;
  BitCursor::Word bits_;
  int used_ = 0;
};

}  // namespace bix
