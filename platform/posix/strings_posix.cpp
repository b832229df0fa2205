// Code pages of the POSIX build: OEM is code page 437, ANSI is code page 1252
// (single-byte, so the lead-byte table stays empty). Case-insensitive
// comparison folds both texts to upper case within code page 1252 and orders
// by the folded byte values.
#include <cstdint>
#include <cstring>

#include "platform/strings.h"

namespace bix {

#include "platform/posix/codepages.inc"

namespace {

uint8_t foldAnsi(char c) { return kAnsiUpper[uint8_t(c)]; }

// Unicode -> code page byte through a 256-entry decoding table; 0 when the
// character has no byte (the terminator is handled by the callers).
uint8_t encodeUnit(const uint16_t (&table)[256], wchar16 unit) {
  if (unit < 0x80) return uint8_t(unit);
  for (int b = 0x80; b < 256; ++b)
    if (table[b] == unit) return uint8_t(b);
  return 0;
}

bool decodeWhole(const uint16_t (&table)[256], const char* narrow, wchar16* wide, size_t count) {
  size_t length = std::strlen(narrow);
  if (length + 1 > count) {
    if (count > 0) wide[0] = 0;
    return false;
  }
  for (size_t i = 0; i <= length; ++i) wide[i] = table[uint8_t(narrow[i])];
  return true;
}

}  // namespace

int compareNoCaseN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t ca = a[i] == 0 ? 0 : foldAnsi(a[i]);
    uint8_t cb = b[i] == 0 ? 0 : foldAnsi(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

int compareNoCase(const char* a, const char* b) { return compareNoCaseN(a, b, SIZE_MAX); }

char toUpperAnsi(char c) { return char(foldAnsi(c)); }

char toUpperOem(char c) {
  char upper = char(kAnsiUpper[kOemToAnsi[uint8_t(c)]]);
  uint8_t back = kAnsiToOem[uint8_t(upper)];
  // A character that has no ANSI counterpart stays as it is.
  return back == '?' && c != '?' ? c : char(back);
}

void oemToAnsi(const char* src, char* dst) {
  size_t i = 0;
  for (; src[i] != 0; ++i) dst[i] = char(kOemToAnsi[uint8_t(src[i])]);
  dst[i] = 0;
}

void ansiToOem(const char* src, char* dst) {
  size_t i = 0;
  for (; src[i] != 0; ++i) dst[i] = char(kAnsiToOem[uint8_t(src[i])]);
  dst[i] = 0;
}

const char* oemToAnsiShared(const char* src) {
  static char buffer[1024];
  size_t i = 0;
  for (; src[i] != 0 && i < sizeof(buffer) - 1; ++i) buffer[i] = char(kOemToAnsi[uint8_t(src[i])]);
  buffer[i] = 0;
  return buffer;
}

bool wideToNarrow(const wchar16* wide, char* narrow, size_t size) {
  size_t length = wideLength(wide);
  if (length + 1 > size) {
    if (size > 0) narrow[0] = 0;
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = encodeUnit(kAnsiToUnicode, wide[i]);
    if (b == 0) {
      narrow[0] = 0;
      return false;
    }
    narrow[i] = char(b);
  }
  narrow[length] = 0;
  return true;
}

bool narrowToWide(const char* narrow, wchar16* wide, size_t count) {
  return decodeWhole(kAnsiToUnicode, narrow, wide, count);
}

bool oemToWide(const char* oem, wchar16* wide, size_t count) {
  return decodeWhole(kOemToUnicode, oem, wide, count);
}

void buildLeadByteTable(LeadByteTable& table) { std::memset(&table, 0, sizeof(table)); }

}  // namespace bix
