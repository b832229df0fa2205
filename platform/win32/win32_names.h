// Choosing between the wide and the narrow Windows calls, and FILETIME
// conversions, for the Windows backend of the file services.
#pragma once

#include <windows.h>

#include "platform/diskfile.h"
#include "platform/strings.h"

namespace bix {

// The wide call is used on the NT family when a wide name exists.
inline bool useWideName(const wchar16* wideName) {
  return isNtPlatform() != 0 && wideName != nullptr && wideName[0] != 0;
}

inline const wchar_t* asWide(const wchar16* text) { return reinterpret_cast<const wchar_t*>(text); }

// The narrow name, or the wide one converted when the caller gave none.
inline const char* narrowName(const char* name, const wchar16* wideName, char* buffer) {
  if (name != nullptr)
    return name;
  buffer[0] = 0;
  if (wideName != nullptr && !wideToNarrow(wideName, buffer, PathSize))
    buffer[0] = 0;
  return buffer;
}

inline FILETIME toWindowsFileTime(FileTime time) {
  FILETIME out;
  out.dwLowDateTime = static_cast<DWORD>(time);
  out.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return out;
}

inline FileTime fromWindowsFileTime(const FILETIME& time) {
  return (static_cast<FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace bix
