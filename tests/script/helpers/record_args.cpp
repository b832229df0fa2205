// A stand-in setup program: appends its command line to the file named by
// the environment variable BIX_RECORD_FILE. It waits a little first, so that
// a caller that does not wait for it finds nothing written yet.
#include <windows.h>

#include <cstdio>

int main() {
  Sleep(300);
  char path[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("BIX_RECORD_FILE", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return 1;
  std::fprintf(file, "%s\n", GetCommandLineA());
  std::fclose(file);
  return 0;
}
