#include "crypt/sha1.h"

#include <cstring>

#include "crypt/secure_zero.h"

namespace bix {
namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t loadBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void storeLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

// The message schedule lives in a 16-word ring: W[t] is kept at index t % 16,
// computed from and stored over W[t-16]. The original transform kept this
// ring in the block's own memory, byte-swapped in place, so when it was given
// the caller's block that block ended up holding the ring's last contents,
// W[64..79], in little-endian order. We keep the ring in a local array and
// write it back at the end when handsOff is clear: the block's final bytes
// are the same, and hands-off mode simply never touches the block (the same
// result the original got by copying the block to a scratch area first).
void sha1Transform(uint32_t state[5], uint8_t block[64], bool handsOff) {
  uint32_t w[16];
  for (int t = 0; t < 16; t++) w[t] = loadBe32(block + 4 * t);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

  auto schedule = [&w](int t) -> uint32_t {
    if (t >= 16)
      w[t & 15] = rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
    return w[t & 15];
  };
  auto step = [&](uint32_t f, uint32_t k, uint32_t wt) {
    uint32_t temp = rotl(a, 5) + f + e + k + wt;
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = temp;
  };
  int t = 0;
  for (; t < 20; t++) step((b & c) | (~b & d), 0x5A827999u, schedule(t));
  for (; t < 40; t++) step(b ^ c ^ d, 0x6ED9EBA1u, schedule(t));
  for (; t < 60; t++) step((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, schedule(t));
  for (; t < 80; t++) step(b ^ c ^ d, 0xCA62C1D6u, schedule(t));

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  if (!handsOff)
    for (int i = 0; i < 16; i++) storeLe32(block + 4 * i, w[i]);
  secureZero(w, sizeof w);
}

void Sha1Context::init() {
  state_[0] = 0x67452301u;
  state_[1] = 0xEFCDAB89u;
  state_[2] = 0x98BADCFEu;
  state_[3] = 0x10325476u;
  state_[4] = 0xC3D2E1F0u;
  count_[0] = count_[1] = 0;
}

void Sha1Context::updateBlocks(uint8_t* data, size_t size, bool handsOff) {
  size_t used = (count_[0] >> 3) & 63;
  uint32_t bitsLow = uint32_t(size << 3);
  count_[0] += bitsLow;
  if (count_[0] < bitsLow) count_[1]++;
  count_[1] += uint32_t(size >> 29);

  size_t i = 0;
  if (used + size >= 64) {
    i = 64 - used;
    memcpy(buffer_ + used, data, i);
    sha1Transform(state_, buffer_, handsOff);
    // Complete blocks straight from the caller's memory (changed in place
    // unless hands-off).
    for (; i + 63 < size; i += 64) sha1Transform(state_, data + i, handsOff);
    used = 0;
  }
  // An empty update may come with no buffer at all.
  if (size > i) memcpy(buffer_ + used, data + i, size - i);
}

void Sha1Context::update(void* data, size_t size, bool handsOff) {
  updateBlocks(static_cast<uint8_t*>(data), size, handsOff);
}

void Sha1Context::update(const void* data, size_t size) {
  // Hands-off transforms never write to the block, so the cast is safe.
  updateBlocks(const_cast<uint8_t*>(static_cast<const uint8_t*>(data)), size, true);
}

void Sha1Context::final(uint32_t digest[5], bool handsOff) {
  uint8_t length[8];
  for (int i = 0; i < 4; i++) {
    length[i] = uint8_t(count_[1] >> (24 - 8 * i));
    length[4 + i] = uint8_t(count_[0] >> (24 - 8 * i));
  }
  // 0x80, then zeros until the length is 56 modulo 64 bytes, then the bit
  // count: at most 64 bytes of padding. None of these pieces is a complete
  // block of our own memory, so nothing here is changed in place.
  uint8_t padding[64] = {0x80};
  size_t used = (count_[0] >> 3) & 63;
  size_t padSize = used < 56 ? 56 - used : 120 - used;
  updateBlocks(padding, padSize, handsOff);
  updateBlocks(length, 8, handsOff);
  for (int i = 0; i < 5; i++) digest[i] = state_[i];
  secureZero(this, sizeof *this);
}

}  // namespace bix
