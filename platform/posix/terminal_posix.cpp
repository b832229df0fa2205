/*
 * Terminal services for the command line: whether a standard stream is a terminal, reading one
 * line from the controlling terminal with echo optionally off, the window width, and the program's
 * own path read from /proc/self/exe.
 */
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace bix {

bool isTerminal(StandardStream stream) {
  int fd = stream == StandardStream::Input ? 0 : stream == StandardStream::Output ? 1 : 2;
  return isatty(fd) != 0;
}

bool readTerminalLine(char* buffer, size_t size, bool hidden) {
  if (size == 0) return false;
  buffer[0] = 0;
  // The controlling terminal even when standard input is redirected.
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  termios saved;
  bool restore = false;
  if (hidden && tcgetattr(fd, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // ECHONL still echoes the newline, so hidden input still ends its line on screen.
    quiet.c_lflag |= ECHONL;
    restore = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  size_t length = 0;
  bool gotAny = false;
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    gotAny = true;
    if (c == '\n') break;
    if (c == '\r') continue;
    // Characters past the buffer are read and dropped; gotAny turns true for any byte, so an empty
    // line still returns true.
    if (length + 1 < size) buffer[length++] = c;
  }
  buffer[length] = 0;
  if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
  close(fd);
  return gotAny;
}

int terminalColumns() {
  winsize ws;
  // Width of standard error's window, or 80 when it cannot be had.
  if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool ownExecutablePath(char* buffer, size_t size) {
  if (size == 0) return false;
  ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
  if (n <= 0) return false;
  buffer[n] = 0;
  return true;
}

}  // namespace bix
