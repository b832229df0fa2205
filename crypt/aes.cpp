/*
 * Builds the AES lookup tables once per process on first use and implements AES-128 in CBC mode on
 * top of them. aesExpandKey produces the 44 encryption round-key words, and aesMakeDecryptKeys
 * turns them into reversed, InvMixColumns-adjusted keys for the equivalent inverse cipher. The
 * portable CBC routines keep the chaining value in a caller-owned 16-byte buffer, so successive
 * calls continue one stream. AesDecryptor and AesEncryptor own round keys and that chain, so
 * setKey or setCryptKeys must run before decrypt or encrypt. Both classes handle whole 16-byte
 * blocks only and return the byte count they processed.
 */
#include "crypt/aes.h"

#include <cstring>

#include "crypt/aes_ni.h"
#include "crypt/key_derivation.h"
#include "crypt/secure_zero.h"

namespace bix {
namespace {

// Tables computed once per process from GF(2^8) arithmetic modulo 0x11B,
// never stored in the program image. State columns are 32-bit words with
// row 0 in the low byte. enc[0][x] is S[x] times the MixColumns column
// (02, 01, 01, 03); dec[0][x] is InvS[x] times the InvMixColumns column
// (0E, 09, 0D, 0B); tables 1 to 3 are those rotated left by 8, 16, 24 bits,
// the contributions of rows 1 to 3.
struct AesTables {
  uint8_t sbox[256];
  uint8_t inverseSbox[256];
  uint32_t enc[4][256];
  uint32_t dec[4][256];

  // Multiplies by 2 modulo 0x11B; for example, xtime(0x80) shifts out the top bit and gives 0x1B.
  static uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
  static uint8_t multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    // This is shift-and-add over the bits of b. Tracing multiply(0x80, 3): product becomes 0x80,
    // then a becomes 0x1B, then product is 0x80 ^ 0x1B = 0x9B.
    for (; b; b >>= 1, a = xtime(a))
      if (b & 1) product ^= a;
    return product;
  }
  // n == 0 is handled separately because shifting a 32-bit value right by 32 is undefined.
  static uint32_t rotl(uint32_t x, int n) { return n ? (x << n) | (x >> (32 - n)) : x; }

  AesTables() {
    // Powers and logarithms of the generator 3 give the inverses.
    uint8_t power[255], log[256] = {0};
    uint8_t x = 1;
    for (int i = 0; i < 255; i++) {
      power[i] = x;
      log[x] = uint8_t(i);
      // x ^ xtime(x) multiplies by 3, so 255 steps visit every nonzero field element once.
      x = uint8_t(x ^ xtime(x));
    }
    for (int i = 0; i < 256; i++) {
      // The inverse of power[k] is power[(255 - k) % 255]; for i = 1, log is 0 and the index wraps
      // to 0, giving 1. Zero has no inverse and maps to 0.
      uint8_t inverse = i ? power[(255 - log[i]) % 255] : 0;
      uint8_t s = inverse;
      // This is the affine step: the inverse XORed with its rotations by 1 to 4 bits and with
      // 0x63. For i = 0 this gives sbox[0] = 0x63.
      for (int r = 1; r <= 4; r++) s ^= uint8_t((inverse << r) | (inverse >> (8 - r)));
      s ^= 0x63;
      sbox[i] = s;
      // The S-box is a permutation, so this fills every entry of the inverse table.
      inverseSbox[s] = uint8_t(i);
    }
    for (int i = 0; i < 256; i++) {
      uint8_t s = sbox[i], v = inverseSbox[i];
      // Row r of the word holds the product for row r of the column; with row 0 in the low byte,
      // that is 2s, s, s, 3s from low to high.
      uint32_t e = uint32_t(multiply(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 |
                   uint32_t(multiply(s, 3)) << 24;
      uint32_t d = uint32_t(multiply(v, 14)) | uint32_t(multiply(v, 9)) << 8 |
                   uint32_t(multiply(v, 13)) << 16 | uint32_t(multiply(v, 11)) << 24;
      for (int r = 0; r < 4; r++) {
        enc[r][i] = rotl(e, 8 * r);
        dec[r][i] = rotl(d, 8 * r);
      }
    }
  }
};

const AesTables& aesTables() {
  // The function-local static builds the tables on first call, and later calls return the same
  // object.
  static const AesTables tables;
  return tables;
}

inline uint32_t loadLe32(const uint8_t* p) {
  // Byte 0 lands in the low byte, so block bytes 4c to 4c + 3 become rows 0 to 3 of column c.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void storeLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint8_t b0(uint32_t x) { return uint8_t(x); }
inline uint8_t b1(uint32_t x) { return uint8_t(x >> 8); }
inline uint8_t b2(uint32_t x) { return uint8_t(x >> 16); }
inline uint8_t b3(uint32_t x) { return uint8_t(x >> 24); }

// One round of the equivalent inverse cipher on the state words s.
// InvShiftRows moves row r of column c to column c + r, so output column c
// takes row r from column c - r.
inline void inverseRound(const AesTables& t, uint32_t s[4], const uint32_t* rk) {
  const auto& d = t.dec;
  // rk must be the adjusted keys from aesMakeDecryptKeys: the equivalent inverse cipher applies
  // InvMixColumns before adding the round key.
  uint32_t u0 = d[0][b0(s[0])] ^ d[1][b1(s[3])] ^ d[2][b2(s[2])] ^ d[3][b3(s[1])] ^ rk[0];
  uint32_t u1 = d[0][b0(s[1])] ^ d[1][b1(s[0])] ^ d[2][b2(s[3])] ^ d[3][b3(s[2])] ^ rk[1];
  uint32_t u2 = d[0][b0(s[2])] ^ d[1][b1(s[1])] ^ d[2][b2(s[0])] ^ d[3][b3(s[3])] ^ rk[2];
  uint32_t u3 = d[0][b0(s[3])] ^ d[1][b1(s[2])] ^ d[2][b2(s[1])] ^ d[3][b3(s[0])] ^ rk[3];
  s[0] = u0, s[1] = u1, s[2] = u2, s[3] = u3;
}

// The last round: InvShiftRows and InvSubBytes without InvMixColumns.
inline void inverseLastRound(const AesTables& t, uint32_t s[4], const uint32_t* rk) {
  const uint8_t* is = t.inverseSbox;
  auto column = [is](uint32_t a, uint32_t b, uint32_t c, uint32_t e) {
    return uint32_t(is[b0(a)]) | uint32_t(is[b1(b)]) << 8 | uint32_t(is[b2(c)]) << 16 |
           uint32_t(is[b3(e)]) << 24;
  };
  uint32_t u0 = column(s[0], s[3], s[2], s[1]) ^ rk[0];
  uint32_t u1 = column(s[1], s[0], s[3], s[2]) ^ rk[1];
  uint32_t u2 = column(s[2], s[1], s[0], s[3]) ^ rk[2];
  uint32_t u3 = column(s[3], s[2], s[1], s[0]) ^ rk[3];
  s[0] = u0, s[1] = u1, s[2] = u2, s[3] = u3;
}

// Decrypts `count` (1 or 2) independent blocks held as state words. Two at
// once keep twice the table lookups in flight: CBC decryption allows it
// since every block's input is ciphertext.
template <int count>
inline void decryptBlocks(const AesTables& t, const uint32_t* rk, uint32_t (*s)[4]) {
  // The rounds run as the initial AddRoundKey with words 0 to 3, nine full rounds with words
  // 4·round onward, and the last round with words 40 to 43, so rk needs all 44 decrypt-order
  // words.
  for (int b = 0; b < count; b++)
    for (int c = 0; c < 4; c++) s[b][c] ^= rk[c];
  for (int round = 1; round < 10; round++)
    for (int b = 0; b < count; b++) inverseRound(t, s[b], rk + 4 * round);
  for (int b = 0; b < count; b++) inverseLastRound(t, s[b], rk + 40);
}

// ShiftRows moves row r of column c to column c - r, so output column c
// takes row r from column c + r.
void encryptBlock(const AesTables& t, const uint32_t* rk, const uint8_t in[16], uint8_t out[16]) {
  // All four input words are read before anything is stored, so in and out may be the same buffer,
  // as aesEncryptCbcPortable uses it.
  uint32_t s0 = loadLe32(in) ^ rk[0], s1 = loadLe32(in + 4) ^ rk[1];
  uint32_t s2 = loadLe32(in + 8) ^ rk[2], s3 = loadLe32(in + 12) ^ rk[3];
  const auto& e = t.enc;
  for (int round = 1; round < 10; round++) {
    rk += 4;
    uint32_t u0 = e[0][b0(s0)] ^ e[1][b1(s1)] ^ e[2][b2(s2)] ^ e[3][b3(s3)] ^ rk[0];
    uint32_t u1 = e[0][b0(s1)] ^ e[1][b1(s2)] ^ e[2][b2(s3)] ^ e[3][b3(s0)] ^ rk[1];
    uint32_t u2 = e[0][b0(s2)] ^ e[1][b1(s3)] ^ e[2][b2(s0)] ^ e[3][b3(s1)] ^ rk[2];
    uint32_t u3 = e[0][b0(s3)] ^ e[1][b1(s0)] ^ e[2][b2(s1)] ^ e[3][b3(s2)] ^ rk[3];
    s0 = u0, s1 = u1, s2 = u2, s3 = u3;
  }
  rk += 4;
  const uint8_t* s = t.sbox;
  auto last = [s](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t(s[b0(a)]) | uint32_t(s[b1(b)]) << 8 | uint32_t(s[b2(c)]) << 16 |
           uint32_t(s[b3(d)]) << 24;
  };
  storeLe32(out, last(s0, s1, s2, s3) ^ rk[0]);
  storeLe32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
  storeLe32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
  storeLe32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

}  // namespace

void aesExpandKey(const uint8_t key[16], AesRoundKeys& encryptKeys) {
  const uint8_t* s = aesTables().sbox;
  uint32_t* w = encryptKeys.words;
  for (int i = 0; i < 4; i++) w[i] = loadLe32(key + 4 * i);
  uint8_t rcon = 1;
  // AES-128 expansion yields 44 words, four per round key for 11 keys. Every fourth word is
  // derived from the substituted and rotated previous word.
  for (int i = 4; i < 44; i++) {
    uint32_t temp = w[i - 1];
    if (i % 4 == 0) {
      // SubWord(RotWord(temp)) ^ Rcon; RotWord moves byte 1 into row 0.
      temp = uint32_t(s[b1(temp)]) | uint32_t(s[b2(temp)]) << 8 | uint32_t(s[b3(temp)]) << 16 |
             uint32_t(s[b0(temp)]) << 24;
      // rcon touches only row 0 and doubles per use: 1, 2, 4 … 0x80, then 0x1B and 0x36, which is
      // the value used at i = 40.
      temp ^= rcon;
      rcon = uint8_t((rcon << 1) ^ ((rcon & 0x80) ? 0x1B : 0));
    }
    w[i] = w[i - 4] ^ temp;
  }
}

void aesMakeDecryptKeys(const AesRoundKeys& encryptKeys, AesRoundKeys& decryptKeys) {
  const AesTables& t = aesTables();
  for (int round = 0; round <= 10; round++) {
    for (int c = 0; c < 4; c++) {
      // Keys are taken in reverse: round 0 uses encryption words 40 to 43, and round 1 uses words
      // 36 to 39.
      uint32_t w = encryptKeys.words[4 * (10 - round) + c];
      if (round != 0 && round != 10) {
        // InvMixColumns alone: the decryption tables apply InvSubBytes
        // first, which the S-box lookup cancels.
        w = t.dec[0][t.sbox[b0(w)]] ^ t.dec[1][t.sbox[b1(w)]] ^ t.dec[2][t.sbox[b2(w)]] ^
            t.dec[3][t.sbox[b3(w)]];
      }
      decryptKeys.words[4 * round + c] = w;
    }
  }
}

void aesDecryptCbcPortable(const AesRoundKeys& decryptKeys, uint8_t chain[16], uint8_t* data,
                           size_t blocks) {
  const AesTables& t = aesTables();
  uint32_t previous[4], cipher[2][4], state[2][4];
  for (int c = 0; c < 4; c++) previous[c] = loadLe32(chain + 4 * c);
  while (blocks) {
    // Blocks are taken in pairs, with a single block last when the count is odd; for example, 5
    // blocks run as 2, 2, 1.
    int count = blocks >= 2 ? 2 : 1;
    for (int b = 0; b < count; b++)
      for (int c = 0; c < 4; c++) state[b][c] = cipher[b][c] = loadLe32(data + 16 * b + 4 * c);
    if (count == 2)
      decryptBlocks<2>(t, decryptKeys.words, state);
    else
      decryptBlocks<1>(t, decryptKeys.words, state);
    for (int b = 0; b < count; b++) {
      for (int c = 0; c < 4; c++) storeLe32(data + 16 * b + 4 * c, state[b][c] ^ previous[c]);
      memcpy(previous, cipher[b], sizeof previous);
    }
    data += 16 * count;
    blocks -= size_t(count);
  }
  // chain ends as the last ciphertext block, so the next call continues the same CBC stream.
  for (int c = 0; c < 4; c++) storeLe32(chain + 4 * c, previous[c]);
  secureZero(state, sizeof state);
}

void aesEncryptCbcPortable(const AesRoundKeys& encryptKeys, uint8_t chain[16], uint8_t* data,
                           size_t blocks) {
  const AesTables& t = aesTables();
  for (; blocks; blocks--, data += 16) {
    // chain holds the previous ciphertext, or the IV on the first block. The plaintext is folded
    // into it, it is encrypted in place, and the result is both the output and the next chain.
    for (int i = 0; i < 16; i++) chain[i] ^= data[i];
    encryptBlock(t, encryptKeys.words, chain, chain);
    memcpy(data, chain, 16);
  }
}

AesDecryptor::AesDecryptor() {
  // Calling this here builds the tables when the object is constructed, not on the first decrypt.
  aesTables();
  memset(&roundKeys_, 0, sizeof roundKeys_);
  memset(chain_, 0, sizeof chain_);
  memset(key_, 0, sizeof key_);
  memset(iv_, 0, sizeof iv_);
  // The hardware or portable choice is fixed here, from aesNiAvailable.
  hardware_ = aesNiAvailable();
}

AesDecryptor::~AesDecryptor() {
  secureZero(&roundKeys_, sizeof roundKeys_);
  secureZero(chain_, sizeof chain_);
  secureZero(key_, sizeof key_);
  secureZero(iv_, sizeof iv_);
}

void AesDecryptor::setCryptKeys(const char* password, const uint8_t* salt, bool handsOff,
                                bool skip) {
  // When skip is set or the password is null or empty, the method returns leaving the current keys
  // and chain unchanged.
  if (skip || password == nullptr || password[0] == 0) return;
  uint8_t key[16], iv[16];
  KeyCache::shared().obtain(password, salt, handsOff, key, iv);
  setKey(key, iv);
  // The local copies are wiped once setKey has taken what it needs.
  secureZero(key, sizeof key);
  secureZero(iv, sizeof iv);
}

void AesDecryptor::setKey(const uint8_t key[16], const uint8_t iv[16]) {
  memcpy(key_, key, 16);
  memcpy(iv_, iv, 16);
  // Resetting the chain to the IV makes each new key start a new CBC stream.
  memcpy(chain_, iv, 16);
  AesRoundKeys encryptKeys;
  aesExpandKey(key, encryptKeys);
  aesMakeDecryptKeys(encryptKeys, roundKeys_);
  // The encryption schedule is only an intermediate here and is wiped. roundKeys_ keeps the
  // decrypt-order keys.
  secureZero(&encryptKeys, sizeof encryptKeys);
}

size_t AesDecryptor::decrypt(uint8_t* buffer, size_t length) {
  // Only whole blocks are processed; for example, length 40 gives 2 blocks, returns 32, and leaves
  // the last 8 bytes untouched.
  size_t blocks = length / 16;
  // Both paths receive the same decrypt-order roundKeys_ and chain_.
  if (hardware_)
    aesNiDecryptCbc(roundKeys_, chain_, buffer, blocks);
  else
    aesDecryptCbcPortable(roundKeys_, chain_, buffer, blocks);
  return blocks * 16;
}

AesEncryptor::AesEncryptor() {
  aesTables();
  memset(&roundKeys_, 0, sizeof roundKeys_);
  memset(chain_, 0, sizeof chain_);
}

AesEncryptor::~AesEncryptor() {
  secureZero(&roundKeys_, sizeof roundKeys_);
  secureZero(chain_, sizeof chain_);
}

void AesEncryptor::setCryptKeys(const char* password, const uint8_t* salt, bool handsOff) {
  // A null or empty password leaves the current keys and chain unchanged.
  if (password == nullptr || password[0] == 0) return;
  uint8_t key[16], iv[16];
  KeyCache::shared().obtain(password, salt, handsOff, key, iv);
  setKey(key, iv);
  secureZero(key, sizeof key);
  secureZero(iv, sizeof iv);
}

void AesEncryptor::setKey(const uint8_t key[16], const uint8_t iv[16]) {
  // Unlike the decryptor, this keeps only the chain and the encryption schedule.
  memcpy(chain_, iv, 16);
  aesExpandKey(key, roundKeys_);
}

size_t AesEncryptor::encrypt(uint8_t* buffer, size_t length) {
  // As with decrypt, a tail shorter than 16 bytes is left as plaintext and is not counted in the
  // return value.
  size_t blocks = length / 16;
  aesEncryptCbcPortable(roundKeys_, chain_, buffer, blocks);
  return blocks * 16;
}

}  // namespace bix
