// DiskFile's system calls on Windows. Handles are Windows file handles.
#include <windows.h>

#include "platform/diskfile.h"
#include "platform/file_handles.h"
#include "platform/win32/win32_names.h"

namespace bix {

namespace {

HANDLE asHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

intptr_t fromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? DiskFile::InvalidHandle : reinterpret_cast<intptr_t>(handle);
}

HANDLE createFile(const char* name, const wchar16* wideName, DWORD access, DWORD share, DWORD creation,
                  DWORD flags) {
  CallName call(name, wideName);
  if (call.isWide()) return CreateFileW(call.wide(), access, share, nullptr, creation, flags, nullptr);
  return CreateFileA(call.narrow(), access, share, nullptr, creation, flags, nullptr);
}

}  // namespace

uint32_t isNtPlatform() {
  static bool asked = false;
  static DWORD platformId = 0;
  static DWORD majorVersion = 0;
  if (!asked) {
    OSVERSIONINFOA info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;  // 148 bytes
    if (GetVersionExA(&info)) {
      platformId = info.dwPlatformId;
      majorVersion = info.dwMajorVersion;
    }
    asked = true;
  }
  return platformId == VER_PLATFORM_WIN32_NT ? majorVersion : 0;
}

intptr_t openHandle(const char* name, const wchar16* wideName, bool forUpdate, bool shareWrite) {
  DWORD access = GENERIC_READ | (forUpdate ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  return fromHandle(createFile(name, wideName, access, share, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
}

intptr_t createHandle(const char* name, const wchar16* wideName) {
  return fromHandle(createFile(name, wideName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, 0));
}

bool closeHandle(intptr_t handle) { return CloseHandle(asHandle(handle)) != 0; }

int32_t readHandle(intptr_t handle, void* buffer, uint32_t count) {
  DWORD done = 0;
  if (!ReadFile(asHandle(handle), buffer, count, &done, nullptr))
    return -1;
  return static_cast<int32_t>(done);
}

bool writeHandle(intptr_t handle, const void* buffer, uint32_t count, uint32_t& written) {
  DWORD done = 0;
  BOOL ok = WriteFile(asHandle(handle), buffer, count, &done, nullptr);
  written = done;
  return ok != 0;
}

bool seekHandle(intptr_t handle, int64_t offset, int method) {
  LONG high = static_cast<LONG>(offset >> 32);
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(asHandle(handle), static_cast<LONG>(offset & 0xFFFFFFFF), &high, static_cast<DWORD>(method));
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool tellHandle(intptr_t handle, int64_t& position) {
  LONG high = 0;
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(asHandle(handle), 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
    return false;
  position = (static_cast<int64_t>(high) << 32) + low;
  return true;
}

bool truncateHandle(intptr_t handle) { return SetEndOfFile(asHandle(handle)) != 0; }

bool setHandleTimes(intptr_t handle, const FileTime* modified, const FileTime* created, const FileTime* accessed) {
  FILETIME times[3];
  const FileTime* given[3] = {created, accessed, modified};
  const FILETIME* pass[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; i++) {
    if (given[i] != nullptr) {
      times[i] = toWindowsFileTime(*given[i]);
      pass[i] = &times[i];
    }
  }
  return SetFileTime(asHandle(handle), pass[0], pass[1], pass[2]) != 0;
}

bool isDeviceHandle(intptr_t handle) {
  DWORD type = GetFileType(asHandle(handle));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

}  // namespace bix
