/*
 * Checks the AES-128 CBC encryptor and decryptor against published block and CBC vectors, against
 * each other, and across the portable and hardware paths. Each test builds an AesDecryptor or
 * AesEncryptor and may switch it to portable code with usePortable. It then calls setKey with key
 * and IV, and encrypts or decrypts a byte buffer in place. Each call returns how many bytes it
 * processed, a whole number of 16-byte blocks. The chaining value carries from one call to the
 * next until setKey restarts it, so several tests split one buffer over calls and compare with a
 * single pass.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypt/aes.h"
#include "crypt/aes_ni.h"
#include "test_bytes.h"

namespace bix {
namespace {

using test::fromHex;
using test::toHex;

// One known-answer case, each field 16 bytes in hex: the key, the plaintext and the ciphertext it
// must encrypt to.
struct BlockVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS-197 appendices B and C.1.
const BlockVector kFips197[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
};

// One CBC block with a zero IV is the bare cipher.
TEST(AesTest, Fips197SingleBlocks) {
  const uint8_t zeroIv[16] = {};
  for (const BlockVector& v : kFips197) {
    // Decryption runs twice per vector: once forced onto the portable code, and once on the
    // default path, which is the hardware one wherever usesHardware reports it.
    for (bool portable : {true, false}) {
      std::vector<uint8_t> data = fromHex(v.cipher);
      AesDecryptor aes;
      if (portable) aes.usePortable();
      // The vector from fromHex is a temporary that dies at the end of this statement, so setKey
      // must take the key bytes during the call and not keep the pointer.
      aes.setKey(fromHex(v.key).data(), zeroIv);
      EXPECT_EQ(aes.decrypt(data.data(), 16), 16u);
      EXPECT_EQ(toHex(data.data(), 16), v.plain) << "portable " << portable;
    }
    // Encryption is checked once per vector, on the default path, turning the plaintext back into
    // the expected ciphertext.
    std::vector<uint8_t> data = fromHex(v.plain);
    AesEncryptor enc;
    enc.setKey(fromHex(v.key).data(), zeroIv);
    EXPECT_EQ(enc.encrypt(data.data(), 16), 16u);
    EXPECT_EQ(toHex(data.data(), 16), v.cipher);
  }
}

TEST(AesTest, KeyScheduleMatchesFips197AppendixA) {
  AesRoundKeys keys;
  aesExpandKey(fromHex("2b7e151628aed2a6abf7158809cf4f3c").data(), keys);
  // Words 4 to 7 are round key 1; reading them as bytes through the cast gives the appendix order
  // only if byte r of a word sits in bits 8r to 8r+7 and memory is little-endian.
  EXPECT_EQ(toHex(reinterpret_cast<const uint8_t*>(keys.words + 4), 16),
            "a0fafe1788542cb123a339392a6c7605");
  // The last round key, words 40 to 43, is unpacked with shifts instead (byte r of column c from
  // bits 8r upward), so this check holds on any byte order.
  uint8_t last[16];
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) last[4 * c + r] = uint8_t(keys.words[40 + c] >> (8 * r));
  EXPECT_EQ(toHex(last, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
}

// The CBC example of the block cipher modes recommendation (AES-128), decrypted
// in one call and as a stream of uneven calls that continue the chain.
TEST(AesTest, CbcStreamAcrossCalls) {
  const std::vector<uint8_t> key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::vector<uint8_t> iv = fromHex("000102030405060708090a0b0c0d0e0f");
  const std::string plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  const std::string cipher =
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
  // Each path first decrypts the four-block vector as 16 then 48 bytes, so the second call must
  // start from the first call's last ciphertext block as its chaining value.
  for (bool portable : {true, false}) {
    std::vector<uint8_t> data = fromHex(cipher);
    AesDecryptor aes;
    if (portable) aes.usePortable();
    aes.setKey(key.data(), iv.data());
    EXPECT_EQ(aes.decrypt(data.data(), 16), 16u);
    EXPECT_EQ(aes.decrypt(data.data() + 16, 48), 48u);
    EXPECT_EQ(toHex(data.data(), data.size()), plain);

    // setKey restarts the stream at the IV.
    data = fromHex(cipher);
    aes.setKey(key.data(), iv.data());
    EXPECT_EQ(aes.decrypt(data.data(), 64), 64u);
    EXPECT_EQ(toHex(data.data(), data.size()), plain);
  }
  // Encryption in two 32-byte calls must give the same ciphertext as one pass, which shows the
  // encryptor also carries its chain across calls.
  std::vector<uint8_t> data = fromHex(plain);
  AesEncryptor enc;
  enc.setKey(key.data(), iv.data());
  EXPECT_EQ(enc.encrypt(data.data(), 32), 32u);
  EXPECT_EQ(enc.encrypt(data.data() + 32, 32), 32u);
  EXPECT_EQ(toHex(data.data(), data.size()), cipher);
}

// A call with 20 bytes processes one block, returns 16 and leaves the 4
// bytes of the incomplete block alone; the next call continues the chain.
TEST(AesTest, IncompleteLastBlockIsLeftAlone) {
  // 52 bytes are three whole blocks plus 4 trailing bytes that no call may touch.
  const std::vector<uint8_t> original = test::randomBytes(52, 6);
  const std::vector<uint8_t> key = test::randomBytes(16, 7), iv = test::randomBytes(16, 8);
  std::vector<uint8_t> whole = original;
  // One 48-byte call gives the expected plaintext for the three whole blocks.
  AesDecryptor reference;
  reference.setKey(key.data(), iv.data());
  reference.decrypt(whole.data(), 48);

  std::vector<uint8_t> data = original;
  AesDecryptor aes;
  aes.setKey(key.data(), iv.data());
  EXPECT_EQ(aes.decrypt(data.data(), 20), 16u);
  // Bytes 16 to 51 must still equal the input, so the incomplete second block was not partly
  // written.
  EXPECT_TRUE(std::equal(original.begin() + 16, original.end(), data.begin() + 16));
  // 15 bytes hold no whole block, so the call returns 0 and the chain does not move.
  EXPECT_EQ(aes.decrypt(data.data() + 16, 15), 0u);
  // From offset 16, 36 bytes are two whole blocks plus the same 4 leftover bytes; 16 + 32 = 48
  // bytes must then match the reference.
  EXPECT_EQ(aes.decrypt(data.data() + 16, 36), 32u);
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 48, data.begin()));
  EXPECT_TRUE(std::equal(original.begin() + 48, original.end(), data.begin() + 48));
}

// The processor's AES instructions against the portable code, on every
// length around the four-block step, at unaligned addresses.
TEST(AesTest, HardwareMatchesPortable) {
  // Without AES instructions there is no second path to compare, so the test is skipped instead of
  // failing.
  if (!aesNiAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
  const std::vector<uint8_t> key = test::randomBytes(16, 9), iv = test::randomBytes(16, 10);
  // 41 blocks plus one byte leave room, at offset 1, for up to 40 blocks plus the one extra block
  // decrypted after them.
  const std::vector<uint8_t> original = test::randomBytes(16 * 41 + 1, 11);
  for (size_t blocks = 0; blocks <= 40; blocks++) {
    std::vector<uint8_t> a = original, b = original;
    AesDecryptor hardware, portable;
    ASSERT_TRUE(hardware.usesHardware());
    portable.usePortable();
    hardware.setKey(key.data(), iv.data());
    portable.setKey(key.data(), iv.data());
    // Starting one byte into the vector puts every block at an odd address.
    hardware.decrypt(a.data() + 1, blocks * 16);
    portable.decrypt(b.data() + 1, blocks * 16);
    // The chain carried into the next call must agree too.
    hardware.decrypt(a.data() + 1 + blocks * 16, 16);
    portable.decrypt(b.data() + 1 + blocks * 16, 16);
    // Comparing whole vectors also checks byte 0 and the tail, so neither path may write outside
    // the bytes it was given.
    ASSERT_EQ(a, b) << blocks;
  }
}

TEST(AesTest, EncryptThenDecryptRoundTrip) {
  // 37 blocks, a count that is not a multiple of four.
  const std::vector<uint8_t> original = test::randomBytes(16 * 37, 12);
  const std::vector<uint8_t> key = test::randomBytes(16, 13), iv = test::randomBytes(16, 14);
  std::vector<uint8_t> data = original;
  AesEncryptor enc;
  enc.setKey(key.data(), iv.data());
  enc.encrypt(data.data(), data.size());
  // Guards against an encrypt that changes nothing, which the round trip alone would not catch.
  EXPECT_NE(data, original);
  AesDecryptor dec;
  dec.setKey(key.data(), iv.data());
  dec.decrypt(data.data(), data.size());
  EXPECT_EQ(data, original);
}

}  // namespace
}  // namespace bix
