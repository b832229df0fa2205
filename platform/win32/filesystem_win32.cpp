// File system services on Windows: wide calls on the NT family when a wide
// name exists, narrow calls otherwise.
#include <windows.h>

#include "platform/diskfile.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/win32/win32_names.h"

namespace bix {

namespace {

// Fills the fields that both search forms share.
void fillCommon(FindData& data, DWORD sizeHigh, DWORD sizeLow, DWORD attributes, const FILETIME& created,
                const FILETIME& accessed, const FILETIME& written) {
  data.size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  data.attributes = attributes;
  data.rawTimes.creation = fromWindowsFileTime(created);
  data.rawTimes.lastAccess = fromWindowsFileTime(accessed);
  data.rawTimes.lastWrite = fromWindowsFileTime(written);
  fromFileTime(data.modifyTime, data.rawTimes.lastWrite);
  fromFileTime(data.createTime, data.rawTimes.creation);
  fromFileTime(data.accessTime, data.rawTimes.lastAccess);
  data.dosTime = makeDosTime(data.modifyTime);
}

// folder + found name into out (PathSize units); false when it does not fit.
template <typename Char>
bool joinFound(const Char* folder, size_t folderLength, const Char* found, Char* out) {
  size_t foundLength = 0;
  while (found[foundLength] != 0)
    foundLength++;
  if (folderLength + foundLength + 1 > PathSize)
    return false;
  for (size_t i = 0; i < folderLength; i++)
    out[i] = folder[i];
  for (size_t i = 0; i <= foundLength; i++)
    out[folderLength + i] = found[i];
  return true;
}

intptr_t searchWide(intptr_t handle, const char* name, const wchar16* wideName, FindData& data) {
  wchar16 search[PathSize];
  if (wideName != nullptr && wideName[0] != 0)
    wideCopyLimited(search, wideName, PathSize);
  else if (name == nullptr || !narrowToWide(name, search, PathSize))
    search[0] = 0;
  WIN32_FIND_DATAW found;
  HANDLE find = reinterpret_cast<HANDLE>(handle);
  if (handle == InvalidSearchHandle) {
    wchar16 callName[LongPathSize];
    if (!makeLongPath(search, callName, LongPathSize)) {
      data.searchFailed = search[0] != 0;
      return InvalidSearchHandle;
    }
    find = FindFirstFileW(asWide(callName), &found);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      data.searchFailed = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_NO_MORE_FILES;
      return InvalidSearchHandle;
    }
  } else if (!FindNextFileW(find, &found)) {
    data.searchFailed = GetLastError() != ERROR_NO_MORE_FILES;
    FindClose(find);
    return InvalidSearchHandle;
  }
  size_t folderLength = static_cast<size_t>(pointToName(search) - search);
  if (!joinFound(search, folderLength, reinterpret_cast<const wchar16*>(found.cFileName), data.wideName))
    data.wideName[0] = 0;
  if (!wideToNarrow(data.wideName, data.name, PathSize))
    data.name[0] = 0;
  if (!wideToNarrow(reinterpret_cast<const wchar16*>(found.cAlternateFileName), data.shortName,
                    sizeof data.shortName))
    data.shortName[0] = 0;
  fillCommon(data, found.nFileSizeHigh, found.nFileSizeLow, found.dwFileAttributes, found.ftCreationTime,
             found.ftLastAccessTime, found.ftLastWriteTime);
  if (isPlainAscii(data.wideName))
    data.wideName[0] = 0;
  return reinterpret_cast<intptr_t>(find);
}

intptr_t searchNarrow(intptr_t handle, const char* name, const wchar16* wideName, FindData& data) {
  char buffer[PathSize];
  buffer[0] = 0;
  if (name == nullptr && wideName != nullptr) wideToNarrow(wideName, buffer, PathSize);
  const char* search = name != nullptr ? name : buffer;
  WIN32_FIND_DATAA found;
  HANDLE find = reinterpret_cast<HANDLE>(handle);
  if (handle == InvalidSearchHandle) {
    find = FindFirstFileA(search, &found);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      data.searchFailed = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
      return InvalidSearchHandle;
    }
  } else if (!FindNextFileA(find, &found)) {
    data.searchFailed = GetLastError() != ERROR_NO_MORE_FILES;
    FindClose(find);
    return InvalidSearchHandle;
  }
  size_t folderLength = static_cast<size_t>(pointToName(search) - search);
  if (!joinFound(search, folderLength, found.cFileName, data.name))
    data.name[0] = 0;
  if (!narrowToWide(data.name, data.wideName, PathSize))
    data.wideName[0] = 0;
  copyTextLimited(data.shortName, found.cAlternateFileName, sizeof data.shortName);
  fillCommon(data, found.nFileSizeHigh, found.nFileSizeLow, found.dwFileAttributes, found.ftCreationTime,
             found.ftLastAccessTime, found.ftLastWriteTime);
  if (isPlainAscii(data.name))
    data.wideName[0] = 0;
  return reinterpret_cast<intptr_t>(find);
}

}  // namespace

bool fileExists(const char* name, const wchar16* wideName) {
  return readAttributes(name, wideName) != InvalidFileAttributes;
}

uint32_t readAttributes(const char* name, const wchar16* wideName) {
  CallName call(name, wideName);
  return call.isWide() ? GetFileAttributesW(call.wide()) : GetFileAttributesA(call.narrow());
}

bool writeAttributes(const char* name, const wchar16* wideName, uint32_t attributes) {
  CallName call(name, wideName);
  return (call.isWide() ? SetFileAttributesW(call.wide(), attributes) : SetFileAttributesA(call.narrow(), attributes)) != 0;
}

bool removeFile(const char* name, const wchar16* wideName) {
  CallName call(name, wideName);
  return (call.isWide() ? DeleteFileW(call.wide()) : DeleteFileA(call.narrow())) != 0;
}

bool removeFolder(const char* name, const wchar16* wideName) {
  CallName call(name, wideName);
  return (call.isWide() ? RemoveDirectoryW(call.wide()) : RemoveDirectoryA(call.narrow())) != 0;
}

int makeDirectory(const char* name, const wchar16* wideName, uint32_t attributes) {
  BOOL created;
  {
    CallName call(name, wideName);
    created = call.isWide() ? CreateDirectoryW(call.wide(), nullptr) : CreateDirectoryA(call.narrow(), nullptr);
  }
  if (created) {
    writeAttributes(name, wideName, attributes);
    return 0;
  }
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 2 : 1;
}

void setFolderTimes(const char* name, const TimeValue* modified, const TimeValue* created,
                    const TimeValue* accessed, const wchar16* wideName) {
  if (isNtPlatform() == 0)
    return;
  uint32_t attributes = readAttributes(name, wideName);
  bool readOnly = attributes != InvalidFileAttributes && (attributes & FileAttrReadOnly) != 0;
  if (readOnly)
    writeAttributes(name, wideName, 0);
  HANDLE folder;
  {
    CallName call(name, wideName);
    folder = CreateFileW(call.wide(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (folder == INVALID_HANDLE_VALUE)
    return;  // the read-only bit stays cleared, as the caller set no times
  FILETIME times[3];
  const TimeValue* given[3] = {created, accessed, modified};
  const FILETIME* pass[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; i++) {
    FileTime value;
    if (given[i] != nullptr && given[i]->isSet() && toFileTime(*given[i], value)) {
      times[i] = toWindowsFileTime(value);
      pass[i] = &times[i];
    }
  }
  SetFileTime(folder, pass[0], pass[1], pass[2]);
  CloseHandle(folder);
  if (readOnly)
    writeAttributes(name, wideName, attributes);
}

void getFullPath(const char* name, char* output) {
  if (isNtPlatform() != 0) {
    // Through the wide form, which knows the working folder.
    wchar16 wide[PathSize];
    if (narrowToWide(name, wide, PathSize)) {
      getFullPath(wide, wide);
      char full[PathSize];
      if (wideToNarrow(wide, full, PathSize)) copyText(output, full);
      else if (output != name) copyTextLimited(output, name, PathSize);
      return;
    }
  }
  char full[PathSize];
  char* filePart = nullptr;
  DWORD length = GetFullPathNameA(name, PathSize, full, &filePart);
  if (length == 0 || length >= PathSize) {
    if (output != name)
      copyTextLimited(output, name, PathSize);
    return;
  }
  copyText(output, full);
}

void getFullPath(const wchar16* name, wchar16* output) {
  wchar16 full[LongPathSize];
  size_t length = fullPathOf(name, full);
  if (length == 0 || length >= PathSize) {
    if (output != name)
      wideCopyLimited(output, name, PathSize);
    return;
  }
  wideCopy(output, full);
}

void fromFileTime(TimeValue& value, FileTime fileTime) {
  FILETIME utc = toWindowsFileTime(fileTime);
  FILETIME local;
  SYSTEMTIME broken;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &broken)) {
    value = TimeValue();
    return;
  }
  value.year = broken.wYear;
  value.month = broken.wMonth;
  value.day = broken.wDay;
  value.hour = broken.wHour;
  value.minute = broken.wMinute;
  value.second = broken.wSecond;
  value.weekday = broken.wDayOfWeek;
  value.yearDay = dayOfYear(value.year, value.month, value.day);
  broken.wMilliseconds = 0;
  FILETIME whole;
  SystemTimeToFileTime(&broken, &whole);
  value.fraction = static_cast<int32_t>(local.dwLowDateTime - whole.dwLowDateTime);
}

bool toFileTime(const TimeValue& value, FileTime& out) {
  if (value.month < 1 || value.month > 12 || value.day < 1 || value.day > 31 || value.hour < 0 ||
      value.minute < 0 || value.second < 0 || value.fraction < 0 || value.fraction >= 10000000)
    return false;
  SYSTEMTIME broken;
  broken.wYear = static_cast<WORD>(value.year);
  broken.wMonth = static_cast<WORD>(value.month);
  broken.wDayOfWeek = 0;
  broken.wDay = static_cast<WORD>(value.day);
  broken.wHour = static_cast<WORD>(value.hour);
  broken.wMinute = static_cast<WORD>(value.minute);
  broken.wSecond = static_cast<WORD>(value.second);
  broken.wMilliseconds = 0;
  FILETIME local;
  if (!SystemTimeToFileTime(&broken, &local))
    return false;
  FileTime withFraction = fromWindowsFileTime(local) + static_cast<FileTime>(value.fraction);
  FILETIME localFull = toWindowsFileTime(withFraction);
  FILETIME utc;
  if (!LocalFileTimeToFileTime(&localFull, &utc))
    return false;
  out = fromWindowsFileTime(utc);
  return true;
}

intptr_t searchStep(intptr_t handle, const char* name, const wchar16* wideName, FindData& data) {
  return isNtPlatform() != 0 ? searchWide(handle, name, wideName, data) : searchNarrow(handle, name, wideName, data);
}

void closeSearch(intptr_t handle) {
  if (handle != InvalidSearchHandle)
    FindClose(reinterpret_cast<HANDLE>(handle));
}

}  // namespace bix
