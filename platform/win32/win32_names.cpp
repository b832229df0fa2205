#include "platform/win32/win32_names.h"

#include "platform/paths.h"

namespace bix {

namespace {

// The length from which a name needs the prefix: a folder's name must leave
// room for an 8.3 name within MAX_PATH.
constexpr size_t LongPathFrom = MAX_PATH - 12;
// The longest current folder the system takes (without its final backslash).
constexpr size_t LongestCurrentFolder = MAX_PATH - 2;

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

// Set while the working folder is too long to be the current folder: its
// full path, without prefix.
wchar16 longWorkingFolder[PathSize];

// Neither "\\..." nor "X:...": a name the working folder applies to.
bool isRelativeName(const wchar16* path) { return !isPathSeparator(path[0]) && !(path[0] != 0 && path[1] == u':'); }

bool prepend(const wchar16* prefix, const wchar16* rest, wchar16* out, size_t outSize) {
  const size_t prefixLength = wideLength(prefix);
  if (prefixLength + wideLength(rest) + 1 > outSize) return false;
  moveBytes(out + prefixLength, rest, (wideLength(rest) + 1) * sizeof(wchar16));
  copyBytes(out, prefix, prefixLength * sizeof(wchar16));
  return true;
}

}  // namespace

size_t fullPathOf(const wchar16* path, wchar16* full) {
  full[0] = 0;
  const wchar16* source = path;
  wchar16 joined[LongPathSize];
  if (longWorkingFolder[0] != 0 && isRelativeName(path)) {
    const size_t folderLength = wideLength(longWorkingFolder);
    if (folderLength + 1 + wideLength(path) + 1 > LongPathSize) return 0;
    wideCopy(joined, longWorkingFolder);
    joined[folderLength] = u'\\';
    wideCopy(joined + folderLength + 1, path);
    source = joined;
  }
  const DWORD length = GetFullPathNameW(asWide(source), DWORD(LongPathSize), asWide(full), nullptr);
  if (length == 0 || length >= LongPathSize) {
    full[0] = 0;
    return 0;
  }
  return length;
}

bool makeLongPath(const wchar16* path, wchar16* out, size_t outSize) {
  out[0] = 0;
  if (path == nullptr || path[0] == 0 || wideLength(path) + 1 > outSize) return false;
  if (hasPrefix(path)) {
    wideCopy(out, path);  // as the caller named it
    return true;
  }
  wchar16 full[LongPathSize];
  const size_t fullLength = fullPathOf(path, full);
  if (fullLength == 0) return false;
  if (fullLength < LongPathFrom) {
    // (A name joined to the long working folder is never this short.)
    wideCopy(out, path);  // as the caller named it
    return true;
  }
  if (hasDotComponent(full)) return false;
  bool made = false;
  if (isPathSeparator(full[0]) && isPathSeparator(full[1]))
    made = prepend(u"\\\\?\\UNC\\", full + 2, full, LongPathSize);
  else if (isDriveLetter(full) && isPathSeparator(full[2]))
    made = prepend(u"\\\\?\\", full, full, LongPathSize);
  if (!made || wideLength(full) + 1 > outSize) return false;
  wideCopy(out, full);
  return true;
}

bool enterWorkingFolder(const char* name, const wchar16* wideName) {
  if (isNtPlatform() == 0) return name != nullptr && name[0] != 0 && SetCurrentDirectoryA(name) != 0;
  wchar16 folder[PathSize];
  if (wideName != nullptr && wideName[0] != 0)
    wideCopyLimited(folder, wideName, PathSize);
  else if (name == nullptr || !narrowToWide(name, folder, PathSize))
    folder[0] = 0;
  wchar16 full[LongPathSize];
  const size_t length = folder[0] != 0 ? fullPathOf(folder, full) : 0;
  if (length == 0 || length >= PathSize) return false;
  if (length <= LongestCurrentFolder) {
    if (!SetCurrentDirectoryW(asWide(full))) return false;
    longWorkingFolder[0] = 0;
    return true;
  }
  // Kept here whether or not this system would take it as current, so that
  // it works the same everywhere.
  if (!isFolderAttribute(readAttributes(nullptr, full))) return false;
  wideCopy(longWorkingFolder, full);
  wchar16 parent[PathSize];
  wideCopy(parent, full);
  for (;;) {
    const size_t before = wideLength(parent);
    removeNamePart(parent);
    if (wideLength(parent) >= before || SetCurrentDirectoryW(asWide(parent))) break;
  }
  return true;
}

bool workingFolder(wchar16* out) {
  if (longWorkingFolder[0] != 0) {
    wideCopy(out, longWorkingFolder);
    return true;
  }
  if (isNtPlatform() != 0) {
    const DWORD length = GetCurrentDirectoryW(PathSize, asWide(out));
    return length != 0 && length < PathSize;
  }
  char narrow[PathSize];
  const DWORD length = GetCurrentDirectoryA(sizeof narrow, narrow);
  return length != 0 && length < sizeof narrow && narrowToWide(narrow, out, PathSize);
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
