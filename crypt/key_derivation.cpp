#include "crypt/key_derivation.h"

#include <cstring>

#include "crypt/secure_zero.h"
#include "crypt/sha1.h"

namespace bix {
namespace {

bool bytesToUnits(const char* password, char16_t* wide, size_t count) {
  size_t n = 0;
  for (; password[n] != 0 && n + 1 < count; n++) wide[n] = char16_t(uint8_t(password[n]));
  wide[n] = 0;
  return password[n] == 0;
}

// Null: bytesToUnits. (A variable that starts out null takes no room in the
// module file.)
PasswordToWide passwordToWide = nullptr;

// The narrow password as the cache keeps it: at most kMaxPasswordBytes.
size_t passwordLength(const char* password) {
  size_t n = 0;
  while (n < kMaxPasswordBytes && password[n] != 0) n++;
  return n;
}

}  // namespace

void setPasswordToWide(PasswordToWide convert) {
  passwordToWide = convert;
}

void deriveCryptKeys(const char16_t* widePassword, const uint8_t* salt, bool handsOff,
                     uint8_t key[16], uint8_t iv[16]) {
  // Password as UTF-16 little-endian bytes, then the salt.
  uint8_t work[2 * kMaxPasswordUnits + 8];
  size_t size = 0;
  for (size_t i = 0; i < kMaxPasswordUnits && widePassword[i] != 0; i++) {
    work[size++] = uint8_t(widePassword[i]);
    work[size++] = uint8_t(widePassword[i] >> 8);
  }
  if (salt) {
    memcpy(work + size, salt, 8);
    size += 8;
  }

  // 0x40000 rounds of (work buffer, 3-byte round number). Without handsOff
  // the first update may transform part of `work` in place, and the next
  // round hashes the changed bytes: that is deliberate, see sha1.h.
  const uint32_t kRounds = 0x40000;
  Sha1Context sha;
  uint32_t digest[5];
  for (uint32_t i = 0; i < kRounds; i++) {
    sha.update(work, size, handsOff);
    uint8_t round[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    sha.update(round, 3, handsOff);
    if (i % (kRounds / 16) == 0) {
      Sha1Context copy = sha;
      copy.final(digest, handsOff);
      iv[i / (kRounds / 16)] = uint8_t(digest[4]);
    }
  }
  sha.final(digest, handsOff);
  for (int k = 0; k < 4; k++)
    for (int j = 0; j < 4; j++) key[4 * k + j] = uint8_t(digest[k] >> (8 * j));

  secureZero(work, sizeof work);
  secureZero(digest, sizeof digest);
}

KeyCache::KeyCache() {
  memset(entries_, 0, sizeof entries_);
  next_ = 0;
}

KeyCache& KeyCache::shared() {
  static KeyCache cache;
  return cache;
}

int KeyCache::find(const char* password, const uint8_t* salt, bool handsOff) const {
  size_t length = passwordLength(password);
  for (int i = 0; i < kEntries; i++) {
    const Entry& e = entries_[i];
    if (!e.used || e.handsOff != handsOff || e.saltPresent != (salt != nullptr)) continue;
    if (salt && memcmp(e.salt, salt, 8) != 0) continue;
    if (memcmp(e.password, password, length) == 0 && e.password[length] == 0) return i;
  }
  return -1;
}

bool KeyCache::obtain(const char* password, const uint8_t* salt, bool handsOff,
                      uint8_t key[16], uint8_t iv[16]) {
  int hit = find(password, salt, handsOff);
  if (hit >= 0) {
    memcpy(key, entries_[hit].key, 16);
    memcpy(iv, entries_[hit].iv, 16);
    return false;
  }

  Entry& e = entries_[next_];
  next_ = (next_ + 1) % kEntries;
  secureZero(&e, sizeof e);
  size_t length = passwordLength(password);
  memcpy(e.password, password, length);
  e.password[length] = 0;

  char16_t wide[kMaxPasswordUnits + 2];
  if (!(passwordToWide ? passwordToWide : bytesToUnits)(e.password, wide, kMaxPasswordUnits + 1)) {
    // Too long for the derivation, and a converter that failed leaves its
    // buffer undefined: use the byte mapping cut to length instead. Both
    // ends of an archive run this code, so they agree on the result.
    bytesToUnits(e.password, wide, kMaxPasswordUnits + 1);
  }
  wide[kMaxPasswordUnits] = 0;
  deriveCryptKeys(wide, salt, handsOff, e.key, e.iv);
  secureZero(wide, sizeof wide);

  e.used = true;
  e.handsOff = handsOff;
  e.saltPresent = salt != nullptr;
  if (salt) memcpy(e.salt, salt, 8);
  memcpy(key, e.key, 16);
  memcpy(iv, e.iv, 16);
  return true;
}

void KeyCache::wipe() {
  secureZero(entries_, sizeof entries_);
  next_ = 0;
}

}  // namespace bix
