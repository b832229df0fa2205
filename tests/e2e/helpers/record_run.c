/* A setup program for the end-to-end scripts that records how it was
   started: its own path, its command line and the variable sfxname, each as
   UTF-8 on a line of its own, then the ANSI code page's number, in ran.txt
   beside itself. Every name goes
   through the wide calls, so a name outside the ANSI code page is recorded
   as it is. */
#include <windows.h>

static void writeLine(HANDLE file, const WCHAR* text) {
  char utf8[8192];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  DWORD written;
  if (n > 0) WriteFile(file, utf8, (DWORD)(n - 1), &written, NULL);
  WriteFile(file, "\n", 1, &written, NULL);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show) {
  WCHAR path[4096], variable[4096];
  DWORD length = GetModuleFileNameW(NULL, path, 4096);
  if (length == 0 || length >= 4096) return 1;
  WCHAR record[4096];
  lstrcpyW(record, path);
  WCHAR* slash = record;
  for (WCHAR* p = record; *p != 0; ++p)
    if (*p == L'\\') slash = p + 1;
  lstrcpyW(slash, L"ran.txt");
  HANDLE file = CreateFileW(record, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  writeLine(file, path);
  writeLine(file, GetCommandLineW());
  if (GetEnvironmentVariableW(L"sfxname", variable, 4096) == 0) variable[0] = 0;
  writeLine(file, variable);
  WCHAR codePage[16];
  wsprintfW(codePage, L"%u", GetACP());
  writeLine(file, codePage);
  CloseHandle(file);
  return 0;
}
