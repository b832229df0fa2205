/*
 * Tests password-based key derivation, the key cache in front of it, and AesDecryptor's
 * setCryptKeys, which uses both. deriveCryptKeys takes a zero-terminated UTF-16 password, an
 * optional 8-byte salt and a hands-off flag, and fills a 16-byte key and IV. KeyCache::obtain
 * first turns a narrow password into UTF-16, one unit per byte by default or through a function
 * installed with setPasswordToWide. It returns true when it had to derive and false on a hit, and
 * find reports a slot index or -1. The four slots are replaced round-robin, and both wipe and the
 * decryptor's destructor must leave zero bytes behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/key_derivation.h"
#include "test_bytes.h"

namespace bix {
namespace {

// The salt passed by every salted case; one test derives a second salt from it by flipping a
// single bit.
const uint8_t kSalt[8] = {0x1F, 0x8B, 0x00, 0x7E, 0xC3, 0x55, 0xAA, 0x01};

// One expected derivation: the password as narrow bytes, whether kSalt is passed, the hands-off
// flag, and the key and IV it must yield.
struct KdfCase {
  const char* password;
  // When false, the derivation gets a null salt pointer.
  bool salted;
  // Passed straight through; in the table, "password" salted gives the same key and IV in both
  // modes, while the 29-character password does not.
  bool handsOff;
  uint8_t key[16];
  uint8_t iv[16];
};

// Computed by tests/crypt/kdf_reference.py (hashlib plus its own model of
// the in-place transform). Password and salt of 28 characters make 64 bytes,
// never transformed in place, so both modes agree; 29 characters (66 bytes)
// and 33 without salt are, so the modes differ.
const KdfCase kKdfCases[] = {
    {"password", false, true,
     {0x9b, 0xde, 0x0a, 0x0b, 0x80, 0x00, 0xe7, 0x32, 0xfe, 0x25, 0xf1, 0xba, 0x7e, 0x77, 0x01, 0x2c},
     {0x35, 0x3b, 0x44, 0x7f, 0x82, 0xc5, 0x86, 0x79, 0x2f, 0xc5, 0x94, 0xe6, 0x4c, 0x4e, 0x67, 0xf9}},
    {"password", true, true,
     {0x17, 0xe6, 0x19, 0x36, 0x80, 0xdf, 0xa4, 0x5d, 0x71, 0x5c, 0x0d, 0x57, 0x6f, 0xeb, 0xbd, 0xb2},
     {0x5d, 0x63, 0x9b, 0x96, 0x43, 0x24, 0xac, 0x3b, 0xbe, 0x88, 0x37, 0xbc, 0xaf, 0x34, 0x03, 0x35}},
    {"password", true, false,
     {0x17, 0xe6, 0x19, 0x36, 0x80, 0xdf, 0xa4, 0x5d, 0x71, 0x5c, 0x0d, 0x57, 0x6f, 0xeb, 0xbd, 0xb2},
     {0x5d, 0x63, 0x9b, 0x96, 0x43, 0x24, 0xac, 0x3b, 0xbe, 0x88, 0x37, 0xbc, 0xaf, 0x34, 0x03, 0x35}},
    {"Password", true, true,
     {0x5b, 0xeb, 0x78, 0x7a, 0xe1, 0x5c, 0x3d, 0xa5, 0xed, 0xf2, 0xe5, 0xd8, 0x8b, 0x54, 0x46, 0xd7},
     {0xc4, 0x32, 0x48, 0xd6, 0xfb, 0x49, 0x49, 0x45, 0xf5, 0x1b, 0x76, 0x92, 0xc1, 0xaf, 0xfd, 0x6e}},
    {"x", false, false,
     {0x87, 0x84, 0x7e, 0x1d, 0x39, 0xef, 0x07, 0x97, 0x19, 0xb2, 0x08, 0xea, 0x5e, 0x1b, 0x07, 0x2b},
     {0x08, 0xe5, 0xd4, 0x07, 0x1f, 0x3b, 0x4e, 0x24, 0x46, 0x58, 0x4a, 0x4f, 0xa3, 0xb5, 0x89, 0xa5}},
    {"caf\xe9" " cr\xe8" "me", true, true,
     {0x6b, 0x75, 0x26, 0x1c, 0x03, 0xdc, 0xa6, 0x75, 0x38, 0x2f, 0x03, 0x62, 0xd6, 0x0c, 0x3e, 0xa7},
     {0x39, 0x54, 0x86, 0x56, 0xff, 0xdf, 0xa2, 0x2c, 0xcd, 0xb0, 0xd7, 0xb5, 0x8b, 0xe3, 0xed, 0x00}},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaa", true, true,
     {0xd5, 0x31, 0x3c, 0x7f, 0x69, 0xb8, 0x21, 0x4d, 0x42, 0xac, 0x93, 0x82, 0xd5, 0xc0, 0x9b, 0x74},
     {0x73, 0xa7, 0xa0, 0xee, 0x42, 0xcb, 0xe2, 0x62, 0x23, 0x7a, 0x6d, 0xef, 0x54, 0x46, 0xa7, 0xc3}},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaa", true, false,
     {0xd5, 0x31, 0x3c, 0x7f, 0x69, 0xb8, 0x21, 0x4d, 0x42, 0xac, 0x93, 0x82, 0xd5, 0xc0, 0x9b, 0x74},
     {0x73, 0xa7, 0xa0, 0xee, 0x42, 0xcb, 0xe2, 0x62, 0x23, 0x7a, 0x6d, 0xef, 0x54, 0x46, 0xa7, 0xc3}},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true, true,
     {0x0c, 0xaf, 0x56, 0x05, 0xa0, 0x82, 0x7b, 0xd1, 0xb1, 0xfc, 0x5f, 0x1c, 0x2f, 0xe7, 0x7a, 0x95},
     {0xd3, 0x52, 0xe3, 0xe7, 0x3e, 0xd9, 0x47, 0x84, 0x82, 0x8b, 0xa6, 0x47, 0x35, 0x0d, 0x3d, 0x6f}},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true, false,
     {0x22, 0x24, 0xaf, 0x03, 0x21, 0xd8, 0x32, 0x3b, 0x6a, 0x62, 0x2c, 0xf0, 0xe9, 0x6e, 0x7b, 0x74},
     {0xd3, 0x46, 0x1c, 0x3c, 0x3b, 0x43, 0xe7, 0x76, 0x66, 0xdf, 0xac, 0x70, 0x35, 0x40, 0x5f, 0x5f}},
    {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", false, true,
     {0x8b, 0x2c, 0xe2, 0x9b, 0x32, 0xe2, 0xac, 0x02, 0x64, 0x43, 0xa4, 0xa7, 0xad, 0x79, 0x7c, 0x2d},
     {0xd7, 0xd0, 0xb8, 0xb9, 0x51, 0x11, 0x6a, 0x44, 0x3d, 0x5c, 0xf7, 0x01, 0x8b, 0x51, 0x07, 0x61}},
    {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", false, false,
     {0x40, 0xff, 0xe2, 0x8b, 0x34, 0xfc, 0x87, 0x7e, 0xef, 0x9a, 0xdc, 0x2f, 0xd6, 0xc8, 0x06, 0xe4},
     {0xd7, 0xcd, 0xbb, 0xb9, 0xfb, 0x3a, 0x1e, 0xd3, 0x44, 0xcb, 0xec, 0xd8, 0xdf, 0x30, 0x54, 0x64}},
    {"The quick brown fox jumps over the lazy dog, 0123456789!", true, false,
     {0x3a, 0x28, 0x28, 0x43, 0xe1, 0x57, 0x3f, 0xef, 0x9b, 0xbd, 0x01, 0x7e, 0x02, 0x24, 0x6a, 0xc7},
     {0x42, 0x4e, 0x28, 0xf5, 0x6f, 0xa7, 0x16, 0xaf, 0x66, 0xbd, 0x6e, 0x9b, 0x78, 0x9d, 0x37, 0xf0}},
    {"The quick brown fox jumps over the lazy dog, 0123456789!", true, true,
     {0xaf, 0x2b, 0x85, 0x5b, 0x6e, 0xde, 0x22, 0x34, 0x68, 0x83, 0x55, 0xa3, 0x44, 0x30, 0x37, 0x13},
     {0x42, 0xc3, 0x24, 0x3a, 0x02, 0xf7, 0x27, 0xfa, 0x20, 0x48, 0x2a, 0x3e, 0x71, 0x40, 0x6d, 0x72}},
    {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", true, false,
     {0x44, 0xa5, 0x3e, 0xc9, 0xb5, 0x16, 0x0e, 0xc6, 0x0b, 0xaa, 0xf1, 0xc5, 0xea, 0xf5, 0x74, 0x3c},
     {0x05, 0x57, 0xfc, 0x1a, 0x1d, 0x0d, 0x96, 0xb2, 0x10, 0x3e, 0x90, 0x46, 0xd7, 0x87, 0x0b, 0x0e}},
};

TEST(KeyDerivationTest, MatchesIndependentReference) {
  for (const KdfCase& c : kKdfCases) {
    // Labels any failure with the password and its modes, since the loop runs every case.
    SCOPED_TRACE(std::string(c.password) + (c.salted ? " salted" : "") +
                 (c.handsOff ? " hands-off" : ""));
    std::vector<char16_t> wide;
    // The uint8_t cast stops bytes of 0x80 and above from sign-extending where char is signed, so
    // "\xe9" becomes unit 0xE9 and not 0xFFE9.
    for (const char* p = c.password; *p; p++) wide.push_back(char16_t(uint8_t(*p)));
    // The derivation reads up to this terminating zero unit.
    wide.push_back(0);
    uint8_t key[16], iv[16];
    deriveCryptKeys(wide.data(), c.salted ? kSalt : nullptr, c.handsOff, key, iv);
    EXPECT_EQ(test::toHex(key, 16), test::toHex(c.key, 16));
    EXPECT_EQ(test::toHex(iv, 16), test::toHex(c.iv, 16));
  }
}

// Through the cache with the default byte-to-unit conversion, including a
// password beyond the 126 units the derivation takes (cut to them).
TEST(KeyDerivationTest, CacheDerivesTheSameKeys) {
  // Cases 2, 5 and 9: "password" salted without hands-off, the accented salted hands-off case, and
  // the 29-character salted case without hands-off, where the modes differ.
  const KdfCase* picks[] = {&kKdfCases[2], &kKdfCases[5], &kKdfCases[9]};
  for (const KdfCase* c : picks) {
    KeyCache cache;
    uint8_t key[16], iv[16];
    // A new cache holds nothing, so obtain must derive and return true.
    EXPECT_TRUE(cache.obtain(c->password, c->salted ? kSalt : nullptr, c->handsOff, key, iv));
    EXPECT_EQ(test::toHex(key, 16), test::toHex(c->key, 16)) << c->password;
    EXPECT_EQ(test::toHex(iv, 16), test::toHex(c->iv, 16)) << c->password;
  }
  // Case 14 is the 126-character password of 'z's.
  const KdfCase& longest = kKdfCases[14];
  ASSERT_EQ(strlen(longest.password), 126u);
  KeyCache cache;
  uint8_t key[16], iv[16];
  // 200 'z's must give the same key as 126, so everything after unit 126 is dropped.
  cache.obtain(std::string(200, 'z').c_str(), kSalt, longest.handsOff, key, iv);
  EXPECT_EQ(test::toHex(key, 16), test::toHex(longest.key, 16));
}

// A program's own conversion (here UTF-8) decides the UTF-16 password.
TEST(KeyDerivationTest, InstalledPasswordConversionIsUsed) {
  // The converter gets the text, an output buffer and its size in units, and must leave room for
  // the terminating zero, which the n + 1 < count bound does. A lead byte of 0xC0 or more gives 5
  // bits and the next byte 6: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Any other byte is copied as
  // one unit.
  setPasswordToWide([](const char* text, char16_t* wide, size_t count) {
    size_t n = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p && n + 1 < count; n++) {
      if (p[0] >= 0xC0 && p[1] >= 0x80) {
        wide[n] = char16_t((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
        p += 2;
      } else {
        wide[n] = *p++;
      }
    }
    wide[n] = 0;
    return true;
  });
  KeyCache cache;
  uint8_t key[16], iv[16];
  // The UTF-8 bytes decode to the same units the Latin-1 bytes of case 5 widen to, so the same key
  // and IV must come out.
  cache.obtain("caf\xc3\xa9 cr\xc3\xa8me", kSalt, true, key, iv);
  // Restores the default byte-to-unit conversion, so tests running after this one see it again.
  setPasswordToWide(nullptr);
  EXPECT_EQ(test::toHex(key, 16), test::toHex(kKdfCases[5].key, 16));
  EXPECT_EQ(test::toHex(iv, 16), test::toHex(kKdfCases[5].iv, 16));
}

// Lookup by password (case-sensitive), salt presence and value, and the
// hands-off flag; four slots filled round-robin, the fifth combination
// replacing slot 0.
TEST(KeyCacheTest, HitsMissesAndRoundRobinReplacement) {
  KeyCache cache;
  // Each of the four derived keys is kept for later comparison; iv is simply overwritten.
  uint8_t key[4][16], iv[16], again[16];
  EXPECT_EQ(cache.find("pw", nullptr, false), -1);
  EXPECT_TRUE(cache.obtain("pw", nullptr, false, key[0], iv));
  EXPECT_TRUE(cache.obtain("pw", kSalt, false, key[1], iv));
  EXPECT_TRUE(cache.obtain("pw", kSalt, true, key[2], iv));
  EXPECT_TRUE(cache.obtain("pw", nullptr, true, key[3], iv));
  // Slots follow the order of first obtain, 0 to 3.
  EXPECT_EQ(cache.find("pw", nullptr, false), 0);
  EXPECT_EQ(cache.find("pw", kSalt, false), 1);
  EXPECT_EQ(cache.find("pw", kSalt, true), 2);
  EXPECT_EQ(cache.find("pw", nullptr, true), 3);
  EXPECT_NE(memcmp(key[0], key[1], 16), 0);  // the salt changes the key

  // The same combination as slot 2 is a hit: obtain returns false and hands back the stored key.
  EXPECT_FALSE(cache.obtain("pw", kSalt, true, again, iv));
  EXPECT_EQ(memcmp(again, key[2], 16), 0);

  uint8_t otherSalt[8];
  memcpy(otherSalt, kSalt, 8);
  otherSalt[7] ^= 1;
  // Lookup compares the salt's bytes, not just whether there is one, and the whole password
  // exactly: a different case, a longer string and a prefix all miss.
  EXPECT_EQ(cache.find("pw", otherSalt, true), -1);
  EXPECT_EQ(cache.find("PW", nullptr, false), -1);
  EXPECT_EQ(cache.find("pwx", nullptr, false), -1);
  EXPECT_EQ(cache.find("p", nullptr, false), -1);

  // The hit at slot 2 above did not move the replacement position, so the next miss still lands in
  // slot 0.
  EXPECT_TRUE(cache.obtain("PW", nullptr, false, again, iv));  // fifth: slot 0
  EXPECT_EQ(cache.find("PW", nullptr, false), 0);
  EXPECT_EQ(cache.find("pw", nullptr, false), -1);
  EXPECT_EQ(cache.find("pw", kSalt, false), 1);
  // The evicted combination is derived again into slot 1, pushing out "pw" salted without
  // hands-off; its key equals key[0], so derivation gives the same result each time.
  EXPECT_TRUE(cache.obtain("pw", nullptr, false, again, iv));  // sixth: slot 1
  EXPECT_EQ(memcmp(again, key[0], 16), 0);
  EXPECT_EQ(cache.find("pw", nullptr, false), 1);
  EXPECT_EQ(cache.find("pw", kSalt, false), -1);

  // After wipe, lookups miss, and every byte of the object must be zero.
  cache.wipe();
  EXPECT_EQ(cache.find("PW", nullptr, false), -1);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&cache);
  EXPECT_EQ(std::count(raw, raw + sizeof cache, 0), ptrdiff_t(sizeof cache));
}

// setCryptKeys with an empty password or skip set leaves the running stream
// alone; otherwise it sets the derived key and restarts at the derived IV.
TEST(KeyCacheTest, SetCryptKeysUsesDerivedKeysOrNothing) {
  const KdfCase& c = kKdfCases[1];  // "password", salted, hands-off
  const std::vector<uint8_t> original = test::randomBytes(64, 15);
  const std::vector<uint8_t> k = test::randomBytes(16, 16), i = test::randomBytes(16, 17);

  // The reference decrypts all 64 bytes in one run with a random key; aes does the same in two
  // halves with two setCryptKeys calls between them.
  std::vector<uint8_t> expected = original, actual = original;
  AesDecryptor reference, aes;
  reference.setKey(k.data(), i.data());
  reference.decrypt(expected.data(), 64);
  aes.setKey(k.data(), i.data());
  aes.decrypt(actual.data(), 32);
  // An empty password leaves the key and chain untouched.
  aes.setCryptKeys("", kSalt, true, false);
  aes.setCryptKeys("password", kSalt, true, true);  // skip: older version
  // Neither call changed anything, so this half continues the first half's chain and must match
  // the one-pass reference.
  aes.decrypt(actual.data() + 32, 32);
  EXPECT_EQ(actual, expected);

  expected = original, actual = original;
  // Second phase: the expected plaintext comes from case 1's key and IV used directly.
  reference.setKey(c.key, c.iv);
  reference.decrypt(expected.data(), 64);
  // setCryptKeys restarts at the derived IV, so decrypting a fresh copy from its start must match.
  aes.setCryptKeys("password", kSalt, true, false);
  aes.decrypt(actual.data(), 64);
  EXPECT_EQ(actual, expected);
  // setCryptKeys goes through KeyCache::shared, which now holds this combination.
  EXPECT_GE(KeyCache::shared().find("password", kSalt, true), 0);
}

// The destructor leaves no key material behind.
TEST(KeyCacheTest, DecryptorWipesItsKeysOnDestruction) {
  // Zeroed storage plus placement new let the test read the object's bytes after its destructor
  // has run, without the memory being freed.
  alignas(AesDecryptor) uint8_t storage[sizeof(AesDecryptor)] = {};
  AesDecryptor* aes = new (storage) AesDecryptor;
  const std::vector<uint8_t> key = test::randomBytes(16, 18), iv = test::randomBytes(16, 19);
  aes->setKey(key.data(), iv.data());
  aes->~AesDecryptor();
  // Everything but the one-byte hardware flag must be zero.
  EXPECT_GE(std::count(storage, storage + sizeof storage, 0), ptrdiff_t(sizeof storage - 1));
}

}  // namespace
}  // namespace bix
