// Code pages and locale comparison of the Windows build: the system's ANSI
// and OEM code pages and the user's default locale.
#include <windows.h>

#include "platform/strings.h"

namespace bix {

static_assert(sizeof(wchar_t) == sizeof(wchar16), "UTF-16 units");

namespace {

LPCWSTR asWide(const wchar16* text) { return reinterpret_cast<LPCWSTR>(text); }
LPWSTR asWide(wchar16* text) { return reinterpret_cast<LPWSTR>(text); }
int clampCount(size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : int(n); }

// CompareStringA with the user's default locale, NORM_IGNORECASE and
// SORT_STRINGSORT; the API's 1/2/3 become -1/0/1.
int compareLocale(const char* a, int na, const char* b, int nb) {
  return CompareStringA(0x400, NORM_IGNORECASE | SORT_STRINGSORT, a, na, b, nb) - 2;
}

}  // namespace

int compareNoCase(const char* a, const char* b) { return compareLocale(a, -1, b, -1); }

// The count is cut at each text's terminator so that a short text is never
// read beyond its end.
int compareNoCaseN(const char* a, const char* b, size_t n) {
  size_t na = 0, nb = 0;
  while (na < n && a[na] != 0) ++na;
  while (nb < n && b[nb] != 0) ++nb;
  if (na == 0 && nb == 0) return 0;
  return compareLocale(a, int(na), b, int(nb));
}

char toUpperAnsi(char c) {
  // With a zero high word CharUpperA converts the single character in place
  // of the pointer.
  return char(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t(uint8_t(c))))));
}

char toUpperOem(char c) {
  char ansi = 0, oem = 0;
  OemToCharBuffA(&c, &ansi, 1);
  ansi = toUpperAnsi(ansi);
  CharToOemBuffA(&ansi, &oem, 1);
  return oem;
}

void oemToAnsi(const char* src, char* dst) { OemToCharA(src, dst); }

void ansiToOem(const char* src, char* dst) { CharToOemA(src, dst); }

const char* oemToAnsiShared(const char* src) {
  static char buffer[1024];
  size_t length = 0;
  while (length < sizeof(buffer) - 1 && src[length] != 0) ++length;
  OemToCharBuffA(src, buffer, DWORD(length));
  buffer[length] = 0;
  return buffer;
}

// WC_NO_BEST_FIT_CHARS turns every character without an exact form into the
// default character, and the used-default flag tells that one was. (A UTF-8
// ANSI code page takes neither; it has every character anyway. The old
// systems that refuse the flag convert without it, still checking the flag.)
bool wideToNarrow(const wchar16* wide, char* narrow, size_t size) {
  if (size == 0) return false;
  const bool utf8 = GetACP() == CP_UTF8;
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, asWide(wide), -1, narrow, clampCount(size),
                              nullptr, utf8 ? nullptr : &usedDefault);
  if (n == 0 && !utf8 && GetLastError() == ERROR_INVALID_FLAGS)
    n = WideCharToMultiByte(CP_ACP, 0, asWide(wide), -1, narrow, clampCount(size), nullptr, &usedDefault);
  const bool exact = n != 0 && !usedDefault;
  if (!exact) narrow[0] = 0;
  return exact;
}

bool narrowToWide(const char* narrow, wchar16* wide, size_t count) {
  if (count == 0) return false;
  int n = MultiByteToWideChar(CP_ACP, 0, narrow, -1, asWide(wide), clampCount(count));
  if (n == 0) wide[0] = 0;
  return n != 0;
}

bool oemToWide(const char* oem, wchar16* wide, size_t count) {
  if (count == 0) return false;
  int n = MultiByteToWideChar(CP_OEMCP, 0, oem, -1, asWide(wide), clampCount(count));
  if (n == 0) wide[0] = 0;
  return n != 0;
}

void buildLeadByteTable(LeadByteTable& table) {
  for (int b = 0; b < 256; ++b) table.isLead[b] = IsDBCSLeadByte(BYTE(b)) ? 1 : 0;
  CPINFO info;
  table.doubleByte = (GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1) ? 1 : 0;
}

}  // namespace bix
