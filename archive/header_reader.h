// The bytes of one block header as read (and decrypted) from the archive,
// with a little-endian field reader that never reads beyond the bytes
// obtained: a field that would does not exist, reads as 0 and marks the
// header as overrun, which the caller treats as a corrupt header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bix {

class AesDecryptor;
class DiskFile;

class HeaderReader {
 public:
  // decryptor: null for headers in plain; otherwise it decrypts the bytes
  // read as one CBC stream.
  HeaderReader(DiskFile& file, AesDecryptor* decryptor);
  ~HeaderReader();
  HeaderReader(const HeaderReader&) = delete;
  HeaderReader& operator=(const HeaderReader&) = delete;

  // Obtains n more header bytes; returns how many were obtained. Encrypted
  // headers are read in whole cipher blocks; the decrypted bytes not yet
  // counted are used first.
  size_t read(size_t n);

  uint32_t get1();
  uint32_t get2();
  uint32_t get4();
  void getBytes(void* destination, size_t n);
  void skip(size_t n);  // moves the parse position on, within the bytes obtained

  // CRC-32 register (initial 0xFFFFFFFF, not complemented) from byte 2 to the
  // parse position (parsedOnly) or to the end of the bytes obtained;
  // 0xFFFFFFFF when fewer than 3 bytes were obtained.
  uint32_t checksum(bool parsedOnly) const;

  const uint8_t* data() const { return buffer_; }
  size_t total() const { return total_; }        // header bytes obtained
  size_t rawSize() const { return filled_; }     // bytes read from the file
  size_t position() const { return position_; }
  size_t remaining() const { return total_ - position_; }
  bool overrun() const { return overrun_; }

 private:
  bool reserve(size_t size);

  DiskFile& file_;
  AesDecryptor* decryptor_;
  uint8_t* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t filled_ = 0;    // bytes in the buffer (decrypted when encrypted)
  size_t total_ = 0;     // bytes counted as header bytes
  size_t position_ = 0;  // parse position
  bool overrun_ = false;
};

}  // namespace bix
