// SHA-1 with the "hands-off" switch the password key derivation depends on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bix {

// Plain SHA-1 buffering and padding over a compression function that, unless
// handsOff is set, works on the 64-byte block in place: after a transform the
// block holds the last 16 message schedule words W[64..79] (little-endian)
// instead of the message bytes. update() hands the caller's memory to the
// transform only for complete 64-byte blocks that follow the part that filled
// the internal buffer, so exactly those bytes of the caller's data change.
// The digest is always the true SHA-1 of the bytes as they were when hashed.
// Keys of older archives were derived with this side effect and come out
// right only when it is reproduced (see key_derivation.h).
class Sha1Context {
 public:
  Sha1Context() { init(); }

  void init();

  // With handsOff clear, data may be changed as described above.
  void update(void* data, size_t size, bool handsOff);
  // Never changes data (always hands-off).
  void update(const void* data, size_t size);

  // Pads, stores h0..h4 into digest and clears the whole context (init()
  // must be called before reuse). The standard digest bytes are the five
  // words, each most significant byte first.
  void final(uint32_t digest[5], bool handsOff);

 private:
  void updateBlocks(uint8_t* data, size_t size, bool handsOff);

  uint32_t state_[5];
  uint32_t count_[2];  // message length in bits: low word, high word
  uint8_t buffer_[64];
};

// The SHA-1 compression of one block; with handsOff clear the block is left
// holding W[64..79] as little-endian words.
void sha1Transform(uint32_t state[5], uint8_t block[64], bool handsOff);

}  // namespace bix
