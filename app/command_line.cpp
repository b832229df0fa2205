#include "app/command_line.h"

namespace bix {

void parseCommandLine(const char* commandLine, char* tail, int* silentMode,
                      bool* silentFromCommandLine) {
  tail[0] = 0;
  if (commandLine == nullptr) return;

  // Step over the program name. A quoted name ends at its closing quote; an
  // unquoted one at the first blank or slash, found by the search below.
  const char* p = commandLine;
  if (*p == '"') {
    ++p;
    while (*p != 0 && *p != '"') ++p;
    if (*p == 0) return;  // no closing quote: neither tail nor switch
  }
  while (*p != 0 && *p != ' ' && *p != '/') ++p;
  if (*p == 0) return;

  // The tail keeps what fits; the switch is judged on the text as typed, so
  // the cut can neither create a switch ("/sx" cut to "/s") nor hide one.
  int length = 0;
  while (p[length] != 0 && length < CommandTailSize - 1) {
    tail[length] = p[length];
    ++length;
  }
  tail[length] = 0;

  // Look for the silent switch outside double quotes. A quote counts itself,
  // so the opening quote is already "inside".
  int quotes = 0;
  for (int i = 0; p[i] != 0; ++i) {
    char c = p[i];
    if (c == '"') ++quotes;
    if (quotes % 2 != 0) continue;
    bool switchStart = c == '/' || (c == '-' && (i == 0 || p[i - 1] == ' '));
    if (switchStart && (p[i + 1] == 's' || p[i + 1] == 'S') &&
        (p[i + 2] == 0 || p[i + 2] == ' ')) {
      *silentMode = 1;
      *silentFromCommandLine = true;
      break;
    }
  }

  // A tail of blanks only is no tail.
  bool onlyBlanks = true;
  for (int i = 0; i < length && onlyBlanks; ++i) onlyBlanks = tail[i] == ' ';
  if (onlyBlanks) tail[0] = 0;
}

}  // namespace bix
