/*
 * Console services of the Windows build: telling whether a standard stream is a console, reading
 * one line from the console with echo optionally off, and the visible console width.
 */
#include <windows.h>

#include "platform/terminal.h"

namespace bix {

namespace {
HANDLE handleOf(StandardStream stream) {
  DWORD id = stream == StandardStream::Input    ? STD_INPUT_HANDLE
             : stream == StandardStream::Output ? STD_OUTPUT_HANDLE
                                                : STD_ERROR_HANDLE;
  return GetStdHandle(id);
}
}  // namespace

bool isTerminal(StandardStream stream) {
  DWORD mode;
  HANDLE h = handleOf(stream);
  // GetConsoleMode succeeds only on a console handle, so a redirected or missing stream counts as
  // no terminal.
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

bool readTerminalLine(char* buffer, size_t size, bool hidden) {
  if (size == 0) return false;
  buffer[0] = 0;
  // Opening CONIN$ reads the console itself even when standard input is redirected.
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  DWORD saved = 0;
  bool restore = false;
  if (hidden && GetConsoleMode(in, &saved))
    restore = SetConsoleMode(in, saved & ~DWORD(ENABLE_ECHO_INPUT)) != 0;
  size_t length = 0;
  bool gotAny = false;
  for (;;) {
    char c;
    DWORD n = 0;
    if (!ReadFile(in, &c, 1, &n, nullptr) || n == 0) break;
    gotAny = true;
    if (c == '\n') break;
    if (c == '\r') continue;
    // Characters past size - 1 are read but dropped, so the whole line is still consumed.
    if (length + 1 < size) buffer[length++] = c;
  }
  buffer[length] = 0;
  if (restore) {
    SetConsoleMode(in, saved);
    DWORD written;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // With echo off the user's Enter was not shown, so a line break goes to the error stream.
    WriteFile(err, "\r\n", 2, &written, nullptr);
  }
  CloseHandle(in);
  return gotAny;
}

int terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

bool ownExecutablePath(char* buffer, size_t size) {
  DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  return n > 0 && n < size;
}

}  // namespace bix
