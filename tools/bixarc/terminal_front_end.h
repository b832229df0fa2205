// The archiver's front end: log lines on standard error (errors marked),
// prompts on the terminal (replace, password without echo, next volume,
// write retry) and a progress bar when standard error is a terminal. Without
// a terminal every question gets its non-interactive answer.
#pragma once

#include <cstdint>
#include <string>

namespace bixarc {

struct TerminalOptions {
  bool quiet = false;    // errors only
  bool verbose = false;  // the closing summary also without a terminal
  bool testing = false;  // per-entry lines say "Testing", not "Extracting"
};

// The full UTF-8 name of the entry the core announces next. Lines that
// name the entry print it instead of the core's narrow form ('?' for
// characters outside the code page).
void setCurrentEntry(const std::string& utf8Name);

// Installs the table, the exit through finalExitCode and the Ctrl+C handler (first press: stop the work,
// deleting the output being written; second press: end at once).
void installTerminalFrontEnd(const TerminalOptions& options);

// One line of the archiver's own on standard error, the progress bar wiped
// first.
void printLine(const std::string& text);

// "1 entry", "2 entries".
std::string counted(uint64_t count, const char* one, const char* many);

// part as a rounded percentage of whole ("17%"); "-" when whole is 0.
std::string percentOf(uint64_t part, uint64_t whole);

// Shows the progress bar on a terminal: done of total bytes.
void showProgress(uint64_t total, uint64_t done);

// Ends the progress bar, if one is shown: at 100 % when the work completed,
// else wiped.
void finishProgress(bool completed);

// What a command handled: entries, bytes read and bytes written.
struct Totals {
  uint64_t entries = 0;
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
};

// The closing line of a command that completed ("Created", "Tested",
// "Extracted"): counts, the ratio of packed to unpacked bytes and the time
// since the front end was installed. Printed on a terminal or with -v, never
// with -q.
void printSummary(const char* verb, const Totals& totals, bool packing);

// Asks for a password on the terminal (twice when confirm is set) into
// password (128 bytes). False when there is no terminal or it is empty.
bool promptPassword(const char* prompt, char* password, bool confirm);

}  // namespace bixarc
