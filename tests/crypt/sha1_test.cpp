#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/sha1.h"
#include "test_bytes.h"

namespace bix {
namespace {

std::string digestHex(const uint32_t words[5]) {
  uint8_t bytes[20];
  for (int i = 0; i < 20; i++) bytes[i] = uint8_t(words[i / 4] >> (24 - 8 * (i % 4)));
  return test::toHex(bytes, 20);
}

// Hashes a message fed in pieces of `piece` bytes, each piece from a fresh
// scratch copy (a non-hands-off update may overwrite what it was given).
std::string hashInPieces(const std::string& message, size_t piece, bool handsOff) {
  Sha1Context sha;
  std::vector<uint8_t> scratch;
  for (size_t done = 0; done < message.size(); done += piece) {
    size_t n = std::min(piece, message.size() - done);
    scratch.assign(message.begin() + done, message.begin() + done + n);
    sha.update(scratch.data(), n, handsOff);
  }
  uint32_t digest[5];
  sha.final(digest, handsOff);
  return digestHex(digest);
}

struct Vector {
  std::string message;
  const char* digest;
};

const Vector kFipsVectors[] = {
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
};

TEST(Sha1Test, FipsVectorsInBothModesAndPieceSizes) {
  for (const Vector& v : kFipsVectors) {
    for (bool handsOff : {true, false}) {
      for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(200), size_t(4096)}) {
        if (v.message.size() > 100000 && piece < 63) continue;  // slow, nothing new
        EXPECT_EQ(hashInPieces(v.message, piece, handsOff), v.digest)
            << v.message.size() << " bytes, pieces of " << piece << ", handsOff " << handsOff;
      }
    }
  }
  Sha1Context sha;
  sha.update("abc", 3);  // the const form is hands-off
  uint32_t digest[5];
  sha.final(digest, true);
  EXPECT_EQ(digestHex(digest), kFipsVectors[0].digest);
}

// W[64..79] of one block by the textbook 80-word schedule, little-endian.
std::vector<uint8_t> scheduleTail(const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; t++)
    w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 |
           uint32_t(block[4 * t + 2]) << 8 | block[4 * t + 3];
  for (int t = 16; t < 80; t++) {
    uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (x << 1) | (x >> 31);
  }
  std::vector<uint8_t> out;
  for (int t = 64; t < 80; t++)
    for (int j = 0; j < 4; j++) out.push_back(uint8_t(w[t] >> (8 * j)));
  return out;
}

// 200 bytes into an empty context: bytes 0..63 go through the internal
// buffer, the blocks at 64 and 128 are transformed straight from the caller's
// memory and, without hands-off, are left holding their schedule words; the
// last 8 bytes are buffered. The digest is the same either way.
TEST(Sha1Test, InPlaceTransformChangesOnlyDirectBlocks) {
  const std::vector<uint8_t> original = test::randomBytes(200, 3);
  std::vector<uint8_t> direct = original, handsOff = original;
  Sha1Context a, b;
  a.update(direct.data(), direct.size(), false);
  b.update(handsOff.data(), handsOff.size(), true);
  uint32_t da[5], db[5];
  a.final(da, false);
  b.final(db, true);
  EXPECT_EQ(digestHex(da), digestHex(db));
  EXPECT_EQ(handsOff, original);

  EXPECT_TRUE(std::equal(original.begin(), original.begin() + 64, direct.begin()));
  EXPECT_EQ(std::vector<uint8_t>(direct.begin() + 64, direct.begin() + 128),
            scheduleTail(original.data() + 64));
  EXPECT_EQ(std::vector<uint8_t>(direct.begin() + 128, direct.begin() + 192),
            scheduleTail(original.data() + 128));
  EXPECT_TRUE(std::equal(original.begin() + 192, original.end(), direct.begin() + 192));
}

// With 61 bytes buffered, 3 more bytes fill the buffer: the transform runs on
// the internal buffer, never on the caller's bytes. Likewise a 64-byte
// update that is only partly needed to fill the buffer.
TEST(Sha1Test, BytesThroughTheBufferAreNeverChanged) {
  struct Case {
    size_t buffered, size;
  };
  for (Case c : {Case{61, 3}, Case{10, 64}, Case{1, 126}}) {
    std::vector<uint8_t> first = test::randomBytes(c.buffered, 4);
    const std::vector<uint8_t> original = test::randomBytes(c.size, 5);
    std::vector<uint8_t> second = original;
    Sha1Context sha;
    sha.update(first.data(), first.size(), false);
    sha.update(second.data(), second.size(), false);
    EXPECT_EQ(second, original) << c.buffered << "+" << c.size;
  }
}

TEST(Sha1Test, FinalClearsTheContext) {
  Sha1Context sha;
  sha.update("secret", 6);
  uint32_t digest[5];
  sha.final(digest, true);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&sha);
  EXPECT_EQ(std::count(raw, raw + sizeof sha, 0), ptrdiff_t(sizeof sha));
}

}  // namespace
}  // namespace bix
