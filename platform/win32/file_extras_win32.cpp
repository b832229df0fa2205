// Security descriptors and alternate streams on the Windows NT family.
#include <windows.h>

#include "platform/diskfile.h"
#include "platform/file_extras.h"
#include "platform/win32/win32_names.h"

namespace bix {

namespace {

bool gPrivilegesTried = false;
bool gSecurityPrivilegeHeld = false;

bool enablePrivilege(HANDLE token, const char* privilege) {
  TOKEN_PRIVILEGES state;
  state.PrivilegeCount = 1;
  state.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueA(nullptr, privilege, &state.Privileges[0].Luid)) return false;
  // AdjustTokenPrivileges succeeds even when the privilege was not granted;
  // only a last error of 0 tells that it was.
  return AdjustTokenPrivileges(token, FALSE, &state, 0, nullptr, nullptr) &&
         GetLastError() == ERROR_SUCCESS;
}

// Once per process: the security privilege (needed for the SACL) and the
// restore privilege (needed to set another owner).
void enablePrivileges() {
  if (gPrivilegesTried) return;
  gPrivilegesTried = true;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  gSecurityPrivilegeHeld = enablePrivilege(token, "SeSecurityPrivilege");
  enablePrivilege(token, "SeRestorePrivilege");
  CloseHandle(token);
}

}  // namespace

bool securityDescriptorsSupported() { return isNtPlatform() != 0; }

bool alternateStreamsSupported() { return isNtPlatform() != 0; }

bool applySecurityDescriptor(const char* name, const wchar16* wideName, const uint8_t* descriptor,
                             size_t size) {
  if (descriptor == nullptr || size == 0) return false;
  enablePrivileges();
  SECURITY_INFORMATION information =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (gSecurityPrivilegeHeld) information |= SACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR sd = const_cast<uint8_t*>(descriptor);
  CallName call(name, wideName);
  if (call.isWide()) return SetFileSecurityW(call.wide(), information, sd) != 0;
  return SetFileSecurityA(call.narrow(), information, sd) != 0;
}

bool renameFile(const char* from, const char* to, const wchar16* wideFrom, const wchar16* wideTo) {
  CallName source(from, wideFrom);
  CallName target(to, wideTo);
  if (source.isWide()) return MoveFileW(source.wide(), target.wide()) != 0;
  return MoveFileA(source.narrow(), target.narrow()) != 0;
}

bool removeAtRestart(const wchar16* wideName) {
  CallName call(nullptr, wideName);
  return call.isWide() && call.wide()[0] != 0 && MoveFileExW(call.wide(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

}  // namespace bix
