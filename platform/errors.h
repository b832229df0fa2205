// The process-wide error state: the exit code with its precedence, the file
// error messages, the write-retry question, the fatal exit and the periodic
// stop check of the data path.
#pragma once

namespace bix {

// Process exit codes (the only values that occur).
constexpr int ExitSuccess = 0;
constexpr int ExitWarning = 1;     // non-fatal problems
constexpr int ExitFatal = 2;       // read, seek, close failures
constexpr int ExitChecksum = 3;    // CRC failures, damaged headers
constexpr int ExitWrite = 5;       // write failure answered with Cancel
constexpr int ExitOpen = 6;        // archive cannot be opened
constexpr int ExitMemory = 8;      // out of memory
constexpr int ExitCreate = 9;      // file or folder cannot be created
constexpr int ExitUserBreak = 255; // the user stopped the work

// exitCode = 0 (and the CRC table is built by its first use).
void resetErrors();
// Precedence: ExitWarning and ExitUserBreak only replace ExitSuccess;
// ExitFatal replaces ExitSuccess or ExitWarning; the others always.
void setError(int code);
int exitCode();

// setError(code), closeAllFiles(), frontEnd().fatalStop, then ends the process
// with code (which may differ from exitCode()).
[[noreturn]] void fatalExit(int code);
[[noreturn]] void userBreak();                        // fatalExit(ExitUserBreak)
[[noreturn]] void outOfMemory();                      // TextNoMemory, fatalExit(ExitMemory)
[[noreturn]] void fatalCloseError(const char* name);  // TextCloseError, fatalExit(ExitFatal)
[[noreturn]] void fatalReadError(const char* name);   // TextReadError, fatalExit(ExitFatal)
[[noreturn]] void fatalWriteError(const char* name);  // TextWriteError, fatalExit(ExitWrite)
[[noreturn]] void fatalSeekError(const char* name);   // TextSeekError (no text), fatalExit(ExitFatal)
void reportOpenError(const char* name);               // TextCannotOpen, no code
void reportCreateError(const char* name);             // TextCannotCreate, no code (callers set ExitCreate)
// The write-error question (TextWriteError with the name); true for Retry.
bool askRetryWrite(const char* name);

// Called on every read and write of the data path: from 100 ms after its first
// call on, each call ends the run as a user break when stopState() is not None
// and otherwise dispatches one waiting message through the front end.
void checkForStop();

// Monotonic milliseconds (wraps); the clock of checkForStop.
unsigned tickCount();
// Replaces the clock of checkForStop (null: tickCount) and forgets its first
// call, so that the next call starts a new 100 ms period. For tests.
using TickSource = unsigned (*)();
void setTickSource(TickSource source);

}  // namespace bix
