// Our checksums and cipher against zlib and OpenSSL on random data.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <vector>

#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/sha1.h"
#include "test_bytes.h"

namespace bix {
namespace {

// zlib's crc32 started at 0 is the standard CRC-32 of the buffer, so it must equal ours for
// offsets 0 to 7 and every length below 300.
TEST(PeersTest, Crc32EqualsZlibOnManyLengthsAndAlignments) {
  std::vector<uint8_t> data = test::randomBytes(70000, 20);
  for (size_t offset = 0; offset < 8; offset++) {
    for (size_t length = 0; length < 300; length++)
      ASSERT_EQ(crc32(data.data() + offset, length),
                ::crc32(0, data.data() + offset, uInt(length)))
          << offset << " " << length;
    // The largest length plus the largest offset, 69990 + 7 = 69997, stays inside the 70000-byte
    // buffer.
    for (size_t length : {4095, 4096, 65536, 69990})
      ASSERT_EQ(crc32(data.data() + offset, length),
                ::crc32(0, data.data() + offset, uInt(length)));
  }
}

TEST(PeersTest, Sha1EqualsOpenSslInBothModes) {
  // Lengths around the padding limit: 55 bytes leave room in one block for the 0x80 byte and the
  // 8-byte length, while 56 need a second block; 64, 65, 127 and 128 sit on block edges.
  for (size_t length : {0, 55, 56, 64, 65, 127, 128, 1000, 100000}) {
    const std::vector<uint8_t> data = test::randomBytes(length, uint32_t(length));
    uint8_t expected[20];
    SHA1(data.data(), data.size(), expected);
    for (bool handsOff : {true, false}) {
      // Each mode hashes its own copy, since an update without hands-off may rewrite its input.
      std::vector<uint8_t> copy = data;
      Sha1Context sha;
      sha.update(copy.data(), copy.size(), handsOff);
      uint32_t words[5];
      sha.final(words, handsOff);
      uint8_t digest[20];
      // Digest words are big-endian: byte i is bits 24 - 8 * (i % 4) upward of word i / 4, the
      // byte order OpenSSL returns.
      for (int i = 0; i < 20; i++) digest[i] = uint8_t(words[i / 4] >> (24 - 8 * (i % 4)));
      EXPECT_EQ(test::toHex(digest, 20), test::toHex(expected, 20)) << length << " " << handsOff;
    }
  }
}

// Runs AES-128-CBC through OpenSSL's EVP interface with padding off, so the input must be whole
// blocks and the output is as long as the input; the return codes are not checked.
std::vector<uint8_t> opensslCbc(bool encrypt, const uint8_t* key, const uint8_t* iv,
                                const std::vector<uint8_t>& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // 16 spare bytes cover anything the final call could add, and the vector is then cut to n +
  // tail.
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0, tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n + tail));
  return out;
}

TEST(PeersTest, AesCbcEqualsOpenSsl) {
  for (uint32_t seed = 0; seed < 20; seed++) {
    const std::vector<uint8_t> key = test::randomBytes(16, 100 + seed);
    const std::vector<uint8_t> iv = test::randomBytes(16, 200 + seed);
    // 1 + 13 * seed blocks: seed 0 gives 1 block and seed 19 gives 248.
    const std::vector<uint8_t> data = test::randomBytes(16 * (1 + seed * 13), 300 + seed);
    const std::vector<uint8_t> plain = opensslCbc(false, key.data(), iv.data(), data);
    for (bool portable : {true, false}) {
      std::vector<uint8_t> ours = data;
      AesDecryptor aes;
      if (portable) aes.usePortable();
      aes.setKey(key.data(), iv.data());
      // In two calls, split at a block boundary, to carry the chain.
      size_t split = 16 * (seed % (data.size() / 16 + 1));
      aes.decrypt(ours.data(), split);
      aes.decrypt(ours.data() + split, data.size() - split);
      ASSERT_EQ(ours, plain) << seed << " portable " << portable;
    }
    std::vector<uint8_t> encrypted = data;
    AesEncryptor enc;
    enc.setKey(key.data(), iv.data());
    enc.encrypt(encrypted.data(), encrypted.size());
    // Encryption in one call must equal OpenSSL's ciphertext for the same key and IV.
    ASSERT_EQ(encrypted, opensslCbc(true, key.data(), iv.data(), data)) << seed;
  }
}

}  // namespace
}  // namespace bix
