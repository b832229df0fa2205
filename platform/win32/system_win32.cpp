// Windows services behind the error reporter, the heap and the message code.
#include <windows.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/memory.h"
#include "platform/text_backend.h"

namespace bix {

void* allocate(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void* allocateZeroed(size_t size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size); }

void* reallocate(void* block, size_t size) {
  if (block == nullptr) return allocate(size);
  return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void release(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

// Large pages on Windows need a privilege that installers do not hold; the
// block keeps ordinary pages.
void* allocateLarge(size_t size, bool) { return allocateZeroed(size); }

size_t largePageSize() { return 0; }

void releaseLarge(void* block, size_t) { release(block); }

unsigned tickCount() { return GetTickCount(); }

int formatTextV(char* buffer, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  // wvsprintfA writes at most 1024 bytes; a smaller buffer gets a cut copy.
  if (size >= 1024) return wvsprintfA(buffer, format, args);
  char full[1025];
  int n = wvsprintfA(full, format, args);
  if (n < 0) n = 0;
  if (size_t(n) >= size) n = int(size) - 1;
  std::memcpy(buffer, full, size_t(n));
  buffer[n] = 0;
  return n;
}

uint32_t saveSystemError() { return GetLastError(); }

void restoreSystemError(uint32_t code) { SetLastError(code); }

bool loadSystemString(int id, char* buffer, size_t size) {
  return LoadStringA(GetModuleHandleA(nullptr), UINT(id), buffer, int(size)) > 0;
}

bool moduleHasRtlResource() { return FindResourceA(nullptr, "RTL", RT_DIALOG) != nullptr; }

void resolveModuleRelativeName(const char* fileName, char* out) {
  out[0] = 0;
  size_t length = std::strlen(fileName);
  if (std::strchr(fileName, '\\') == nullptr) {
    DWORD n = GetModuleFileNameA(nullptr, out, 1024);
    if (n == 0 || n >= 1024) n = 0;
    out[n] = 0;
    char* slash = std::strrchr(out, '\\');
    size_t folder = slash != nullptr ? size_t(slash - out + 1) : 0;
    if (folder + length >= 1024) folder = 0;
    out[folder] = 0;
  }
  size_t used = std::strlen(out);
  if (used + length >= 1024) length = 1023 - used;
  std::memcpy(out + used, fileName, length);
  out[used + length] = 0;
}

void formatGroupedNumber(uint32_t value, char* out, char separator) {
  static char userSeparator[4];
  if (userSeparator[0] == 0 &&
      GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, userSeparator, sizeof(userSeparator)) == 0)
    userSeparator[0] = ',';
  char thousand[2] = {separator != 0 ? separator : userSeparator[0], 0};
  char digits[16];
  wsprintfA(digits, "%u", value);
  NUMBERFMTA format = {};
  format.NumDigits = 0;
  format.LeadingZero = 0;
  format.Grouping = 3;
  format.lpDecimalSep = const_cast<char*>(".");
  format.lpThousandSep = thousand;
  format.NegativeOrder = 1;
  // Some systems render 0 without a leading zero as the empty text: show
  // the plain digits whenever the formatter gives nothing.
  if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &format, out, 20) == 0 || out[0] == 0)
    std::strcpy(out, digits);
}

}  // namespace bix
