// The archiver's front end: log lines on standard error (errors marked),
// prompts on the terminal (replace, password without echo, next volume,
// write retry) and a progress bar when standard error is a terminal. Without
// a terminal every question gets its non-interactive answer.
#pragma once

#include <string>

namespace bixarc {

struct TerminalOptions {
  bool quiet = false;    // errors only
  bool testing = false;  // per-entry lines say "Testing", not "Extracting"
};

// The full UTF-8 name of the entry the core announces next. Lines that
// name the entry print it instead of the core's narrow form ('?' for
// characters outside the code page).
void setCurrentEntry(const std::string& utf8Name);

// Installs the table, the exit through finalExitCode and the Ctrl+C handler (first press: stop the work,
// deleting the output being written; second press: end at once).
void installTerminalFrontEnd(const TerminalOptions& options);

// Ends a progress bar line, if one is shown.
void finishProgress();

// Asks for a password on the terminal (twice when confirm is set) into
// password (128 bytes). False when there is no terminal or it is empty.
bool promptPassword(const char* prompt, char* password, bool confirm);

}  // namespace bixarc
