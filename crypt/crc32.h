// CRC-32 with the reflected polynomial 0xEDB88320 (the checksum of block
// headers, entry data and filter programs).
#pragma once

#include <cstddef>
#include <cstdint>

namespace bix {

// Register form: start with 0xFFFFFFFF, feed the data in any number of
// pieces, and the checksum is the bitwise complement of the final register.
// No initial or final inversion happens inside; size 0 returns reg unchanged.
// Carry-less multiply where the processor has it (crc32_clmul.h), else
// slicing-by-16; the tables are built on first use.
uint32_t crc32Update(uint32_t reg, const void* data, size_t size);

// The same with the tables alone (slicing-by-16).
uint32_t crc32UpdateSliced(uint32_t reg, const void* data, size_t size);

// The byte-at-a-time form of crc32Update: the reference the fast form is
// checked against.
uint32_t crc32UpdateBytewise(uint32_t reg, const void* data, size_t size);

// The complete checksum of one buffer: ~crc32Update(0xFFFFFFFF, data, size).
uint32_t crc32(const void* data, size_t size);

// The same operation under the name the rest of the design uses.
struct Crc32 {
  static uint32_t update(uint32_t reg, const void* data, size_t size) {
    return crc32Update(reg, data, size);
  }
};

}  // namespace bix
