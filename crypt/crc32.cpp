#include "crypt/crc32.h"

#include "crypt/crc32_clmul.h"

namespace bix {
namespace {

// table[0] is the classic byte table: entry i is i run through 8 steps of
// "shift right, XOR 0xEDB88320 when a 1 fell out". table[k][i] is the effect
// of byte i followed by k zero bytes, which lets the fast loop look up 16
// bytes independently and XOR the results.
struct CrcTables {
  uint32_t table[16][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; bit++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      table[0][i] = c;
    }
    for (int k = 1; k < 16; k++)
      for (int i = 0; i < 256; i++)
        table[k][i] = (table[k - 1][i] >> 8) ^ table[0][table[k - 1][i] & 0xFF];
  }
};

const CrcTables& crcTables() {
  static const CrcTables tables;  // built once, on first use
  return tables;
}

inline uint32_t loadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t crc32UpdateBytewise(uint32_t reg, const void* data, size_t size) {
  const uint32_t* t = crcTables().table[0];
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size--) reg = t[(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint32_t crc32Update(uint32_t reg, const void* data, size_t size) {
  // Long pieces (the output of a window flush, a whole file in memory) go
  // through the carry-less multiply where the processor has it; the few
  // bytes past the last whole 16 through the tables.
  if (size >= 64 && crc32ClmulAvailable()) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t whole = size & ~size_t(15);
    reg = crc32UpdateClmul(reg, p, whole);
    return crc32UpdateSliced(reg, p + whole, size - whole);
  }
  return crc32UpdateSliced(reg, data, size);
}

uint32_t crc32UpdateSliced(uint32_t reg, const void* data, size_t size) {
  const auto& t = crcTables().table;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (; size >= 16; size -= 16, p += 16) {
    uint32_t a = loadLe32(p) ^ reg, b = loadLe32(p + 4), c = loadLe32(p + 8), d = loadLe32(p + 12);
    reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
  }
  while (size--) reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint32_t crc32(const void* data, size_t size) { return ~crc32Update(0xFFFFFFFFu, data, size); }

}  // namespace bix
