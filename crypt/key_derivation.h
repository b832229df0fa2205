// Password key derivation (iterated SHA-1 over password and salt) and the
// process-wide cache of the last four derived keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bix {

// Longest password in bytes that the key handling looks at; longer ones are
// cut here (the cache keeps passwords in 128-byte NUL-terminated fields).
constexpr size_t kMaxPasswordBytes = 127;
// The derivation hashes at most this many UTF-16 units of the password.
constexpr size_t kMaxPasswordUnits = 126;

// Converts a NUL-terminated narrow password into UTF-16: at most `count`
// units including the terminator. Returns false when it did not fit.
using PasswordToWide = bool (*)(const char* password, char16_t* wide, size_t count);

// The program installs its character-set conversion at startup (the Windows
// module: narrowToWide of platform/strings.h, the ANSI code page; the Linux
// archiver: UTF-8). Null restores the default, which maps each byte to the
// unit of the same value. A password that does not fit is cut to
// kMaxPasswordUnits units of the default mapping.
void setPasswordToWide(PasswordToWide convert);

// The derivation itself. widePassword is zero-terminated (at most
// kMaxPasswordUnits units are used), salt is 8 bytes or null. handsOff
// clear reproduces the in-place SHA-1 of older archives: hashing then
// changes the work buffer whenever a complete 64-byte block of it is
// transformed directly, which needs at least 65 bytes of password and salt.
void deriveCryptKeys(const char16_t* widePassword, const uint8_t* salt, bool handsOff,
                     uint8_t key[16], uint8_t iv[16]);

// Four entries used round-robin. An entry matches when the password is equal
// byte for byte, the hands-off flag is equal, and either both have no salt or
// both have the same 8-byte salt.
class KeyCache {
 public:
  static constexpr int kEntries = 4;

  KeyCache();
  ~KeyCache() { wipe(); }
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  // The cache shared by every decryptor and encryptor of the process.
  static KeyCache& shared();

  // Index of the first matching entry, or -1.
  int find(const char* password, const uint8_t* salt, bool handsOff) const;

  // Key and IV from the first matching entry, or derived and stored in the
  // slot at the round-robin index (the index then moves on modulo 4).
  // Returns true when a derivation ran.
  bool obtain(const char* password, const uint8_t* salt, bool handsOff, uint8_t key[16],
              uint8_t iv[16]);

  // Zero-fills every entry and restarts the round robin; for the end of the
  // process, so no password or key is left behind in memory.
  void wipe();

 private:
  struct Entry {
    uint8_t key[16];
    uint8_t iv[16];
    char password[kMaxPasswordBytes + 1];
    bool used;
    bool saltPresent;
    uint8_t salt[8];
    bool handsOff;
  };
  Entry entries_[kEntries];
  int next_;
};

}  // namespace bix
