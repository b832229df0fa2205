// Reading the self-extractor's command line: the tail handed on to the setup
// programs and the silent switch.
#pragma once

namespace bix {

constexpr int CommandTailSize = 1024;

// Parses a process command line as the system reports it (program name
// first). tail (CommandTailSize bytes) receives the text from the first blank
// or slash after the program name, cut to CommandTailSize - 1 characters, or
// the empty text when there is none or it holds only blanks. A "-s" after a
// blank or a "/s" anywhere outside double quotes, standing alone (followed by
// a blank or the end), sets *silentMode to 1 and *silentFromCommandLine to
// true; otherwise both are left as they were. A null commandLine yields an
// empty tail.
void parseCommandLine(const char* commandLine, char* tail, int* silentMode,
                      bool* silentFromCommandLine);

}  // namespace bix
