// AES-128 (FIPS-197) in CBC mode: decryption for archive readers, encryption
// for the archiver. Keys come from a password and a salt through the key
// derivation and the KeyCache (key_derivation.h) or are given directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bix {

// 11 round keys of 4 words each. Word c of a round key is column c, its four
// bytes little-endian (row 0 in the low byte), so the array's memory is the
// round keys in standard byte order on little-endian machines.
struct AesRoundKeys {
  uint32_t words[44];
};

// The plain key schedule of FIPS-197 (encryption order).
void aesExpandKey(const uint8_t key[16], AesRoundKeys& encryptKeys);
// The equivalent inverse cipher's schedule: the encryption keys in reverse
// order, InvMixColumns applied to the inner nine.
void aesMakeDecryptKeys(const AesRoundKeys& encryptKeys, AesRoundKeys& decryptKeys);

// Portable table-driven CBC over whole 16-byte blocks, in place; chain is the
// CBC chaining value, read and updated.
void aesDecryptCbcPortable(const AesRoundKeys& decryptKeys, uint8_t chain[16], uint8_t* data,
                           size_t blocks);
void aesEncryptCbcPortable(const AesRoundKeys& encryptKeys, uint8_t chain[16], uint8_t* data,
                           size_t blocks);

class AesDecryptor {
 public:
  AesDecryptor();  // builds the process-wide AES tables on first use
  ~AesDecryptor();  // wipes key, IV and round keys
  AesDecryptor(const AesDecryptor&) = delete;
  AesDecryptor& operator=(const AesDecryptor&) = delete;

  // Does nothing when the password is empty or skip is set. Otherwise takes
  // key and IV from the KeyCache (deriving them on a miss) and starts a new
  // CBC stream. salt is 8 bytes or null.
  void setCryptKeys(const char* password, const uint8_t* salt, bool handsOff, bool skip);
  // Starts a new CBC stream with a given key and IV.
  void setKey(const uint8_t key[16], const uint8_t iv[16]);

  // Decrypts the length / 16 complete blocks in place and returns the number
  // of bytes processed; the bytes of an incomplete last block are left
  // alone. Consecutive calls continue one CBC stream.
  size_t decrypt(uint8_t* buffer, size_t length);

  // Uses the portable code even where the processor has AES instructions
  // (tests and benchmarks compare the two).
  void usePortable() { hardware_ = false; }
  bool usesHardware() const { return hardware_; }

 private:
  AesRoundKeys roundKeys_;  // decryption order
  uint8_t chain_[16];
  uint8_t key_[16];
  uint8_t iv_[16];
  bool hardware_;
};

// The archiver's side: the same key handling, CBC encryption.
class AesEncryptor {
 public:
  AesEncryptor();
  ~AesEncryptor();
  AesEncryptor(const AesEncryptor&) = delete;
  AesEncryptor& operator=(const AesEncryptor&) = delete;

  // As AesDecryptor::setCryptKeys (empty password: nothing happens).
  void setCryptKeys(const char* password, const uint8_t* salt, bool handsOff);
  void setKey(const uint8_t key[16], const uint8_t iv[16]);

  // Encrypts the length / 16 complete blocks in place; returns the bytes
  // processed. Callers pad their data to a multiple of 16 first.
  size_t encrypt(uint8_t* buffer, size_t length);

 private:
  AesRoundKeys roundKeys_;
  uint8_t chain_[16];
};

}  // namespace bix
