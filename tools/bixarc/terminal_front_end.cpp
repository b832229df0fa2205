/*
 * Connects the archive core to a terminal: installTerminalFrontEnd fills a bix::FrontEnd table
 * with the callbacks below, which print the core's messages on standard error, ask its questions
 * on the terminal and draw a progress bar. The callbacks share file-scope state: every line they
 * print first wipes the bar through clearProgress, the All and None answers hold for the rest of
 * the run, and the names from setCurrentEntry and onFileStart let messages show the entry's UTF-8
 * name. installTerminalFrontEnd must run before the core works, since it also records the start
 * time for printSummary and installs the Ctrl+C handler.
 */
#include "tools/bixarc/terminal_front_end.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#ifndef _WIN32
#include <signal.h>
#endif

#include "crypt/secure_zero.h"
#include "platform/errors.h"
#include "platform/frontend.h"
#include "platform/messages.h"
#include "platform/terminal.h"
#include "tools/bixarc/cli_names.h"
#include "tools/bixarc/outcome.h"

namespace bixarc {

namespace {

TerminalOptions gOptions;
// Set by installTerminalFrontEnd; printSummary measures the elapsed time from it.
std::chrono::steady_clock::time_point gStart;
bool gProgressShown = false;
// -1 while no bar is drawn, so the first showProgress always draws, even at 0 %.
int gLastPercent = -1;
// Set by the A and N answers of askReplace: from then on every replace question is answered
// without asking.
bool gReplaceAll = false;
bool gKeepAll = false;
// Ctrl+C presses, counted by the signal handler, hence volatile sig_atomic_t.
volatile std::sig_atomic_t gInterrupts = 0;
// The entry name as the core gives it (from onFileStart) and its full UTF-8 name (from
// setCurrentEntry); terminalText swaps the first for the second.
std::string gEntryCoreName, gEntryUtf8Name;
std::string gMissingVolume;       // the volume last looked for in vain
bool gPasswordReported = false;   // "no password" said once; the core's echo is dropped

// Compares line with the text of format up to its first %s, or with all of it, so a line built
// from a printf-style message matches by its fixed prefix: "Cannot open %s" matches every line
// beginning "Cannot open ".
bool startsWithFormat(const std::string& line, const char* format) {
  const char* directive = std::strstr(format, "%s");
  size_t length = directive != nullptr ? size_t(directive - format) : std::strlen(format);
  return line.compare(0, length, format, length) == 0;
}

// The core's text for the terminal: UTF-8, the current entry under its
// full name, and a missing volume named.
std::string terminalText(const char* text) {
  std::string line = ansiToUtf8(text);
  if (!gEntryCoreName.empty() && gEntryCoreName != gEntryUtf8Name) {
    // Only the first occurrence of the narrow name is replaced, and only when the two names
    // differ.
    size_t at = line.find(ansiToUtf8(gEntryCoreName.c_str()));
    if (at != std::string::npos) line.replace(at, ansiToUtf8(gEntryCoreName.c_str()).size(), gEntryUtf8Name);
  }
  // Only a line that is exactly the volume-absent message gets the path appended.
  if (!gMissingVolume.empty() && line == bix::loadText(bix::TextVolumeAbsent)) line += ": " + gMissingVolume;
  return line;
}

// Prompts and the bar depend on standard error being a terminal, not on standard input.
bool interactive() { return bix::isTerminal(bix::StandardStream::Error); }

void clearProgress() {
  if (!gProgressShown) return;
  // Goes back to column 0, blanks terminalColumns() - 1 columns and goes back again, so the next
  // output starts on an empty line.
  std::fprintf(stderr, "\r%*s\r", bix::terminalColumns() - 1, "");
  gProgressShown = false;
  gLastPercent = -1;
}

void logLine(const char* text, bool isError) {
  // In quiet mode only errors are printed.
  if (!isError && gOptions.quiet) return;
  std::string line = terminalText(text);
  // Once askPassword has said that no password is available, the core's own wrong-password error
  // is dropped.
  if (isError && gPasswordReported && startsWithFormat(line, bix::loadText(bix::TextWrongPassword))) return;
  if (isError) {
    // An error that begins like one of these damage messages marks the run as Damaged; it is still
    // printed.
    for (bix::TextId damage : {bix::TextUnexpectedEnd, bix::TextFileHeaderCorrupt, bix::TextArchiveHeaderCorrupt,
                               bix::TextCommentHeaderCorrupt})
      if (startsWithFormat(line, bix::loadText(damage))) note(Situation::Damaged);
  }
  // The core reports a missing volume for each entry it cuts: once is enough.
  static std::string volumeReported;
  if (isError && startsWithFormat(line, bix::loadText(bix::TextVolumeAbsent))) {
    // The same volume-absent line as the last one is dropped; a line naming another volume is
    // printed and remembered instead.
    if (line == volumeReported) return;
    volumeReported = line;
  }
  clearProgress();
  std::fprintf(stderr, "%s%s\n", isError ? "error: " : "", line.c_str());
  std::fflush(stderr);
}

// The return value lets the core go on only while no stop, such as one from Ctrl+C, is set.
bool onFileStart(const char* displayName, bool skipped) {
  gEntryCoreName = displayName;
  // A solid archive's unselected entries are decoded on the way: not news.
  if (!gOptions.quiet && !skipped) {
    // The name from setCurrentEntry wins over the converted narrow one.
    std::string name = gEntryUtf8Name.empty() ? ansiToUtf8(displayName) : gEntryUtf8Name;
    clearProgress();
    std::fprintf(stderr, "%s %s\n", gOptions.testing ? "Testing" : "Extracting", name.c_str());
  }
  return bix::stopState() == bix::StopState::None;
}

void drawBar(int percent) {
  // The terminal width less 10, held within 10..50 columns: 80 columns give 50, 15 give 10; at 37
  // % of 50 the bar is 18 '=' and 32 blanks.
  int width = bix::terminalColumns() - 10;
  if (width > 50) width = 50;
  if (width < 10) width = 10;
  int filled = percent * width / 100;
  std::string bar(static_cast<size_t>(filled), '=');
  bar.append(static_cast<size_t>(width - filled), ' ');
  std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
  std::fflush(stderr);
  gProgressShown = true;
}

void onProgress(int64_t total, int64_t done) {
  // Reports without a known total, or with a negative count, draw nothing.
  if (total > 0 && done >= 0) showProgress(static_cast<uint64_t>(total), static_cast<uint64_t>(done));
}

// After Ctrl+C nothing more is asked.
bool askLine(const char* prompt, char* answer, size_t size, bool hidden) {
  // Without a terminal, or once a stop is set, every question gets false, its non-interactive
  // answer.
  if (!interactive() || bix::stopState() != bix::StopState::None) return false;
  clearProgress();
  std::fprintf(stderr, "%s", prompt);
  std::fflush(stderr);
  return bix::readTerminalLine(answer, size, hidden);
}

// Tries the terminal first; without an answer it says once how else to give a password, and notes
// NoPassword on every failure.
bool askPassword(const char* entryName, char* password) {
  std::string name = terminalText(entryName);
  std::string prompt = "Enter password for " + name + ": ";
  if (promptPassword(prompt.c_str(), password, false)) return true;
  // After Ctrl+C the explanation is not printed.
  if (bix::stopState() == bix::StopState::None && !gPasswordReported) {
    clearProgress();
    std::fprintf(stderr, "error: No password available for %s: use --password-file, set BIXARC_PASSWORD, "
                 "or run on a terminal\n", name.c_str());
    gPasswordReported = true;
  }
  note(Situation::NoPassword);
  return false;
}

int askNextVolume(char* path) {
  // A volume the user gave up on is not asked for again.
  if (gMissingVolume == ansiToUtf8(path)) return 0;
  gMissingVolume = ansiToUtf8(path);
  note(Situation::MissingVolume);
  std::string prompt = "The next volume " + ansiToUtf8(path) +
                       " is missing.\nEnter its path (empty: retry, q: give up): ";
  char answer[bix::PathSize];
  if (!askLine(prompt.c_str(), answer, sizeof answer, false)) return 0;
  if (std::strcmp(answer, "q") == 0) return 0;
  // Cleared before the retry, so the same path missing again is asked for again.
  gMissingVolume.clear();
  if (answer[0] != 0) {
    char narrow[bix::PathSize];
    bix::wchar16 wide[bix::PathSize];
    // An answer that does not convert to a nonempty core name leaves path unchanged, so the retry
    // uses the old path.
    if (toCoreName(answer, narrow, wide) && narrow[0] != 0)
      bix::copyTextLimited(path, narrow, bix::PathSize);
  }
  return 1;
}

bix::ReplaceAnswer askReplace(char* path, uint32_t newSize, uint32_t newTime) {
  if (gReplaceAll) return bix::ReplaceAnswer::Yes;
  if (gKeepAll) return bix::ReplaceAnswer::No;
  std::string prompt = ansiToUtf8(path) + " exists. Replace it with the archived file of " +
                       std::to_string(newSize) +
                       " bytes? [y]es, [n]o, [A]ll, [N]one, [r]ename, [c]ancel: ";
  // Without a terminal the existing file is kept, with a warning for each such file.
  if (!interactive()) {
    // Nothing is asked and nothing is skipped silently.
    note(Situation::KeptExisting);
    clearProgress();
    std::fprintf(stderr, "warning: kept the existing file %s (use --overwrite or --skip-existing)\n",
                 terminalText(path).c_str());
    return bix::ReplaceAnswer::No;
  }
  for (;;) {
    char answer[bix::PathSize];
    // No answer, or a stop during the prompt, keeps the existing file.
    if (!askLine(prompt.c_str(), answer, sizeof answer, false)) return bix::ReplaceAnswer::No;
    if (std::strcmp(answer, "y") == 0 || std::strcmp(answer, "Y") == 0) return bix::ReplaceAnswer::Yes;
    // Lower-case n keeps only this file; upper-case N keeps all; y, c and r take either case; any
    // other answer asks again.
    if (std::strcmp(answer, "n") == 0) return bix::ReplaceAnswer::No;
    if (std::strcmp(answer, "A") == 0) {
      gReplaceAll = true;
      return bix::ReplaceAnswer::Yes;
    }
    if (std::strcmp(answer, "N") == 0) {
      gKeepAll = true;
      return bix::ReplaceAnswer::No;
    }
    if (std::strcmp(answer, "c") == 0 || std::strcmp(answer, "C") == 0) return bix::ReplaceAnswer::Cancel;
    if (std::strcmp(answer, "r") == 0 || std::strcmp(answer, "R") == 0) {
      char newName[bix::PathSize];
      // An empty or unconvertible new name returns to the replace question.
      if (!askLine("New name: ", newName, sizeof newName, false) || newName[0] == 0) continue;
      char narrow[bix::PathSize];
      bix::wchar16 wide[bix::PathSize];
      if (!toCoreName(newName, narrow, wide) || narrow[0] == 0) continue;
      bix::copyTextLimited(path, narrow, bix::PathSize);
      return bix::ReplaceAnswer::Rename;
    }
  }
}

// No answer, or any answer not starting with y or Y, declines the retry.
bool askRetryWrite(const char* message) {
  char answer[16];
  std::string prompt = ansiToUtf8(message) + "\nRetry? [y/n]: ";
  return askLine(prompt.c_str(), answer, sizeof answer, false) && (answer[0] == 'y' || answer[0] == 'Y');
}

// Leaves no half-drawn bar on the terminal.
void fatalStop() { clearProgress(); }

void exitProcess(int code) {
  std::fflush(stdout);
  // The core's code passes through finalExitCode before the process ends.
  std::exit(finalExitCode(code));
}

// First press: the break stop state. Second press: _Exit with ExitUserBreak at once, running no
// cleanup.
extern "C" void onInterrupt(int) {
  gInterrupts = gInterrupts + 1;
  if (gInterrupts > 1) std::_Exit(bix::ExitUserBreak);
  // The data path's periodic check ends the run and deletes the output
  // still being written.
  bix::setStopState(bix::StopState::Break);
}

}  // namespace

bool promptPassword(const char* prompt, char* password, bool confirm) {
  // Zeroed first, so a failed prompt leaves no old text; both buffers are 128 bytes.
  bix::secureZero(password, 128);
  if (!askLine(prompt, password, 128, true) || password[0] == 0) return false;
  if (!confirm) return true;
  char again[128];
  bool same = askLine("Repeat the password: ", again, sizeof again, true) &&
              std::strcmp(again, password) == 0;
  bix::secureZero(again, sizeof again);
  // A mismatch, or no second answer, also clears the first entry and returns false.
  if (!same) {
    bix::secureZero(password, 128);
    std::fprintf(stderr, "error: the passwords differ\n");
  }
  return same;
}

void printLine(const std::string& text) {
  clearProgress();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

std::string counted(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string percentOf(uint64_t part, uint64_t whole) {
  if (whole == 0) return "-";
  // Rounds to the nearest: 1 of 3 gives (100 + 1) / 3 = 33 %, 2 of 3 gives (200 + 1) / 3 = 67 %.
  return std::to_string((part * 100 + whole / 2) / whole) + "%";
}

void showProgress(uint64_t total, uint64_t done) {
  if (gOptions.quiet || !interactive() || total == 0) return;
  // Truncated, and 100 once done reaches total; the bar is redrawn only when this whole percentage
  // changes.
  int percent = done >= total ? 100 : static_cast<int>(done * 100 / total);
  if (percent == gLastPercent) return;
  gLastPercent = percent;
  drawBar(percent);
}

void finishProgress(bool completed) {
  if (!gProgressShown) return;
  // An unfinished run wipes the bar; a finished one shows it at 100 % and keeps it with a newline.
  if (!completed) return clearProgress();
  if (gLastPercent != 100) drawBar(100);
  std::fputc('\n', stderr);
  gProgressShown = false;
  gLastPercent = -1;
}

void printSummary(const char* verb, const Totals& totals, bool packing) {
  // Shown only without quiet, and then on a terminal or with verbose.
  if (gOptions.quiet || !(interactive() || gOptions.verbose)) return;
  finishProgress(true);
  // The ratio is packed over unpacked: bytes written are the packed side when packing, bytes read
  // when extracting.
  const uint64_t packed = packing ? totals.bytesOut : totals.bytesIn;
  const uint64_t unpacked = packing ? totals.bytesIn : totals.bytesOut;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
  std::fprintf(stderr, "%s %s: %s in, %s out, ratio %s, %.2f s\n", verb,
               counted(totals.entries, "entry", "entries").c_str(),
               counted(totals.bytesIn, "byte", "bytes").c_str(), counted(totals.bytesOut, "byte", "bytes").c_str(),
               percentOf(packed, unpacked).c_str(), seconds);
  std::fflush(stderr);
}

void setCurrentEntry(const std::string& utf8Name) {
  // Clearing the core name stops terminalText from swapping in the new name until onFileStart
  // gives the matching core name.
  gEntryCoreName.clear();
  gEntryUtf8Name = utf8Name;
}

void installTerminalFrontEnd(const TerminalOptions& options) {
  gOptions = options;
  gStart = std::chrono::steady_clock::now();
  bix::FrontEnd fe;
  fe.logLine = logLine;
  fe.onFileStart = onFileStart;
  fe.onProgress = onProgress;
  fe.askPassword = askPassword;
  fe.askNextVolume = askNextVolume;
  fe.askReplace = askReplace;
  fe.askRetryWrite = askRetryWrite;
  fe.fatalStop = fatalStop;
  fe.exitProcess = exitProcess;
  bix::setFrontEnd(fe);
#ifdef _WIN32
  std::signal(SIGINT, onInterrupt);
#else
  // Without SA_RESTART: Ctrl+C also ends a prompt's wait for a line.
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // sa_flags stays 0 from the zero initialization, which is what leaves SA_RESTART off.
  sigaction(SIGINT, &action, nullptr);
#endif
}

}  // namespace bixarc
