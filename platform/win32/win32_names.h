// Names as the Windows calls take them, and FILETIME conversions, for the
// Windows backend of the file services and the module's own system calls.
#pragma once

#include <windows.h>

#include "platform/diskfile.h"
#include "platform/strings.h"

namespace bix {

// Room for a full path with the long-path prefix: the working folder and a
// relative name of PathSize units each.
constexpr size_t LongPathSize = 2 * PathSize + 16;

// The full path of path with "\\?\" (a drive path) or "\\?\UNC\" (a share)
// in front when it is MAX_PATH - 12 characters or longer (the limit of a
// folder name without the prefix), else path unchanged; into out (outSize
// units). A name that has a prefix already is kept as it is. The full path
// is the system's own reading of the name (fullPathOf: a relative name in a
// long working folder is joined to it), so the prefix, which turns the
// system's reading off, changes nothing but the length limit; a result
// holding a "." or ".." component is refused all the same. False when the
// name cannot be made (out is then empty).
bool makeLongPath(const wchar16* path, wchar16* out, size_t outSize);

// The system's full reading of path (relative names taken from the working
// folder) into full, LongPathSize units, without prefix; its length, or 0
// when it cannot be had.
size_t fullPathOf(const wchar16* path, wchar16* full);

// One name for a system call: on the NT family the wide form (the wide
// name, or the narrow one converted when the caller gave none) through
// makeLongPath; on the 9x family the narrow name (the wide one converted
// exactly when the caller gave none, else nothing is named).
class CallName {
 public:
  CallName(const char* name, const wchar16* wideName);
  CallName(const CallName&) = delete;
  CallName& operator=(const CallName&) = delete;

  bool isWide() const { return wideForm; }
  const wchar_t* wide() const { return reinterpret_cast<const wchar_t*>(wideBuffer); }
  const char* narrow() const { return narrowName; }

 private:
  bool wideForm;
  const char* narrowName;
  char narrowBuffer[PathSize];
  wchar16 wideBuffer[LongPathSize];
};

inline const wchar_t* asWide(const wchar16* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* asWide(wchar16* text) { return reinterpret_cast<wchar_t*>(text); }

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
