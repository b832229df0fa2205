#include "platform/win32/system_library.h"

#include <cstring>

namespace bix {

namespace {

// Defined by newer SDKs only; the values are fixed by the system.
constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// Whether LoadLibraryExA understands kLoadLibrarySearchSystem32. The flag came
// with SetDefaultDllDirectories, so that function's presence tells.
bool systemSearchFlagKnown() {
  static int known = 0;  // 1 known, -1 not known, 0 not asked yet
  if (known == 0) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    known = kernel != nullptr && GetProcAddress(kernel, "SetDefaultDllDirectories") != nullptr ? 1 : -1;
  }
  return known > 0;
}

}  // namespace

void restrictLibrarySearchToSystemFolder() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault != nullptr) setDefault(kLoadLibrarySearchSystem32);
}

HMODULE loadSystemLibrary(const char* name) {
  return systemSearchFlagKnown() ? loadFromSystemSearch(name) : loadFromSystemPath(name);
}

HMODULE loadFromSystemSearch(const char* name) {
  return LoadLibraryExA(name, nullptr, kLoadLibrarySearchSystem32);
}

// The altered search path makes the library's own imports resolve from its
// folder as well.
HMODULE loadFromSystemPath(const char* name) {
  char path[MAX_PATH + 1];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  size_t nameLength = strlen(name);
  if (length == 0 || length + 1 + nameLength >= sizeof path) return nullptr;
  if (path[length - 1] != '\\') path[length++] = '\\';
  memcpy(path + length, name, nameLength + 1);
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace bix
