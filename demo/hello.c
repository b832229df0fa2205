/* The demo's setup program: the self-extractor starts it after the files
   are in place. It records how it was started in ran.txt beside itself and
   shows a small message, so the demo can show that it ran. */
#include <stdio.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
  char* slash = strrchr(path, '\\');
  if (length == 0 || slash == NULL) return 1;
  strcpy(slash + 1, "ran.txt");
  FILE* record = fopen(path, "w");
  if (record != NULL) {
    fprintf(record, "command line: %s\n", GetCommandLineA());
    fclose(record);
  }
  char text[1024];
  _snprintf(text, sizeof text, "The demo program ran after the installation.\n\nArguments: %s", arguments);
  text[sizeof text - 1] = 0;
  MessageBoxA(NULL, text, "Bixarc demo program", MB_OK | MB_ICONINFORMATION);
  return 0;
}
