// The text terminal of a console program (the archiver): whether a standard
// stream is a terminal, lines typed by the user (with or without echo), and
// the program's own file name.
#pragma once

#include <cstddef>

namespace bix {

enum class StandardStream { Input, Output, Error };

bool isTerminal(StandardStream stream);

// Reads one line typed on the terminal into buffer (size bytes, always
// terminated, line end removed). hidden: the characters are not echoed.
// False at the end of input or when there is no terminal.
bool readTerminalLine(char* buffer, size_t size, bool hidden);

// Width of the terminal behind standard error in columns (80 when unknown).
int terminalColumns();

// The running program's own path into buffer (size bytes); false if unknown.
bool ownExecutablePath(char* buffer, size_t size);

}  // namespace bix
