#include "platform/win32/win32_names.h"

#include "platform/paths.h"

namespace bix {

namespace {

// The length from which a name needs the prefix: a folder's name must leave
// room for an 8.3 name within MAX_PATH.
constexpr size_t LongPathFrom = MAX_PATH - 12;

bool hasPrefix(const wchar16* path) {
  return isPathSeparator(path[0]) && isPathSeparator(path[1]) && (path[2] == u'?' || path[2] == u'.') &&
         isPathSeparator(path[3]);
}

// A "." or ".." component anywhere in path.
bool hasDotComponent(const wchar16* path) {
  const wchar16* start = path;
  for (const wchar16* p = path;; p++) {
    if (*p == 0 || isPathSeparator(*p)) {
      const size_t length = size_t(p - start);
      if ((length == 1 && start[0] == u'.') || (length == 2 && start[0] == u'.' && start[1] == u'.')) return true;
      if (*p == 0) return false;
      start = p + 1;
    }
  }
}

bool prepend(const wchar16* prefix, const wchar16* rest, wchar16* out, size_t outSize) {
  const size_t prefixLength = wideLength(prefix);
  if (prefixLength + wideLength(rest) + 1 > outSize) return false;
  moveBytes(out + prefixLength, rest, (wideLength(rest) + 1) * sizeof(wchar16));
  copyBytes(out, prefix, prefixLength * sizeof(wchar16));
  return true;
}

}  // namespace

bool makeLongPath(const wchar16* path, wchar16* out, size_t outSize) {
  out[0] = 0;
  if (path == nullptr || path[0] == 0 || wideLength(path) + 1 > outSize) return false;
  wchar16 full[LongPathSize];
  DWORD fullLength = 0;
  if (!hasPrefix(path)) fullLength = GetFullPathNameW(asWide(path), DWORD(LongPathSize), asWide(full), nullptr);
  if (hasPrefix(path) || (fullLength > 0 && fullLength < LongPathFrom)) {
    wideCopy(out, path);  // as the caller named it
    return true;
  }
  if (fullLength == 0 || fullLength >= LongPathSize || hasDotComponent(full)) return false;
  bool made = false;
  if (isPathSeparator(full[0]) && isPathSeparator(full[1]))
    made = prepend(u"\\\\?\\UNC\\", full + 2, full, LongPathSize);
  else if (isDriveLetter(full) && isPathSeparator(full[2]))
    made = prepend(u"\\\\?\\", full, full, LongPathSize);
  if (!made || wideLength(full) + 1 > outSize) return false;
  wideCopy(out, full);
  return true;
}

CallName::CallName(const char* name, const wchar16* wideName)
    : wideForm(isNtPlatform() != 0), narrowName(name) {
  narrowBuffer[0] = 0;
  wideBuffer[0] = 0;
  if (!wideForm) {
    if (narrowName == nullptr) {
      if (wideName != nullptr) wideToNarrow(wideName, narrowBuffer, PathSize);
      narrowName = narrowBuffer;
    }
    return;
  }
  narrowName = narrowBuffer;
  wchar16 converted[PathSize];
  const wchar16* source = wideName;
  if (source == nullptr || source[0] == 0) {
    converted[0] = 0;
    if (name != nullptr) narrowToWide(name, converted, PathSize);
    source = converted;
  }
  if (!makeLongPath(source, wideBuffer, LongPathSize)) wideBuffer[0] = 0;
}

}  // namespace bix
