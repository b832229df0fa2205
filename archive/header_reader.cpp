/*
 * Collects the bytes of one block header in a growing buffer and parses little-endian fields from
 * it. The caller first obtains bytes with read, then takes fields with get1, get2, get4, getBytes
 * and skip, which move position_ only within total_. A field past total_ sets overrun_ and pins
 * the position at total_, so every later field also reads as 0. For encrypted headers, buffer_
 * holds decrypted whole 16-byte blocks up to filled_, of which only the first total_ bytes are
 * counted.
 */
#include "archive/header_reader.h"

#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "platform/diskfile.h"
#include "platform/memory.h"

namespace bix {

HeaderReader::HeaderReader(DiskFile& file, AesDecryptor* decryptor)
    : file_(file), decryptor_(decryptor) {}

HeaderReader::~HeaderReader() { release(buffer_); }

bool HeaderReader::reserve(size_t size) {
  if (size <= capacity_) return true;
  void* block = reallocate(buffer_, size);
  if (block == nullptr) outOfMemory();
  buffer_ = static_cast<uint8_t*>(block);
  capacity_ = size;
  return true;
}

size_t HeaderReader::read(size_t n) {
  if (n == 0) return 0;
  if (decryptor_ == nullptr) {
    // Plain bytes go right after the counted ones, so filled_ stays equal to total_ on this path.
    reserve(total_ + n);
    int32_t got = file_.read(buffer_ + total_, static_cast<uint32_t>(n));
    if (got <= 0) return 0;
    total_ += static_cast<size_t>(got);
    filled_ = total_;
    return static_cast<size_t>(got);
  }
  size_t ready = filled_ - total_;
  if (ready < n) {
    // Fetches whole cipher blocks. With n = 7 and nothing ready, 16 bytes are read and decrypted,
    // 7 are counted and 9 stay ready, so a following read(6) takes them without touching the file.
    size_t missing = (n - ready + 15) & ~size_t(15);
    reserve(filled_ + missing);
    int32_t got = file_.read(buffer_ + filled_, static_cast<uint32_t>(missing));
    if (got <= 0) return 0;
    // Only whole cipher blocks decrypt; a cut-off tail is not header data.
    size_t whole = static_cast<size_t>(got) & ~size_t(15);
    decryptor_->decrypt(buffer_ + filled_, whole);
    filled_ += whole;
  }
  size_t obtained = filled_ - total_ < n ? filled_ - total_ : n;
  total_ += obtained;
  return obtained;
}

uint32_t HeaderReader::get1() {
  if (remaining() < 1) {
    overrun_ = true;
    position_ = total_;
    return 0;
  }
  return buffer_[position_++];
}

uint32_t HeaderReader::get2() {
  if (remaining() < 2) {
    overrun_ = true;
    position_ = total_;
    return 0;
  }
  uint32_t v = buffer_[position_] | (uint32_t(buffer_[position_ + 1]) << 8);
  position_ += 2;
  return v;
}

uint32_t HeaderReader::get4() {
  if (remaining() < 4) {
    overrun_ = true;
    position_ = total_;
    return 0;
  }
  const uint8_t* p = buffer_ + position_;
  position_ += 4;
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void HeaderReader::getBytes(void* destination, size_t n) {
  if (remaining() < n) {
    overrun_ = true;
    fillBytes(destination, 0, n);
    position_ = total_;
    return;
  }
  copyBytes(destination, buffer_ + position_, n);
  position_ += n;
}

void HeaderReader::skip(size_t n) {
  if (remaining() < n) {
    overrun_ = true;
    position_ = total_;
    return;
  }
  position_ += n;
}

uint32_t HeaderReader::checksum(bool parsedOnly) const {
  if (total_ < 3) return 0xFFFFFFFF;
  size_t end = parsedOnly ? position_ : total_;
  if (end < 2) return 0xFFFFFFFF;
  // Starts at byte 2 because the first two bytes hold the stored CRC itself.
  return crc32Update(0xFFFFFFFF, buffer_ + 2, end - 2);
}

}  // namespace bix
