// A stand-in setup program: appends its command line (UTF-8) to the file
// named by the environment variable BIX_RECORD_FILE. It waits a little
// first, so that a caller that does not wait for it finds nothing written yet.
#include <windows.h>

#include <cstdio>

int main() {
  Sleep(300);
  wchar_t path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"BIX_RECORD_FILE", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  static char line[32768 * 3];
  if (WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof line, nullptr, nullptr) == 0) return 1;
  FILE* file = _wfopen(path, L"ab");
  if (file == nullptr) return 1;
  std::fprintf(file, "%s\n", line);
  std::fclose(file);
  return 0;
}
