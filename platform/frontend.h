// The seam between the portable core and the program that hosts it.
//
// The core (archive reader, extraction driver, data path, error reporter)
// never talks to a user directly: it calls the operations below. Each program
// installs its own table once at startup with setFrontEnd():
//   - bixsfx.exe: the start dialog and the prompt dialogs;
//   - bixarc: the terminal (standard error, prompts without echo);
//   - tests: a scripted recorder.
// Operations left null fall back to the quiet defaults documented per field.
#pragma once

#include <cstdint>

namespace bix {

// The front end's run state; any value other than None means "stop the work".
enum class StopState : int32_t { None = 0, Break = 1, Closing = 2 };

// Answer of the replace prompt.
enum class ReplaceAnswer : char {
  Yes = 'Y',     // replace the existing file
  No = 'N',      // keep the existing file, skip the entry
  Rename = 'R',  // extract under the new name now held in the path buffer
  Cancel = 'C',  // cancel the whole extraction
};

struct FrontEnd {
  // One finished log line. isError marks the red error lines. Default: dropped.
  void (*logLine)(const char* text, bool isError) = nullptr;

  // Per entry, before it is extracted or skipped. Returns false to stop the
  // extraction between entries. Default: go on while stopState is None.
  bool (*onFileStart)(const char* displayName, bool skipped) = nullptr;

  // Progress of the packed-data path inside the current volume.
  void (*onProgress)(int64_t total, int64_t done) = nullptr;

  // Fills password (128 bytes) and returns true when it is non-empty.
  // Default: no password.
  bool (*askPassword)(const char* entryName, char* password) = nullptr;

  // path is a 1024-byte buffer with the missing volume's path, which the user
  // may edit. Returns 1 to try again with the buffer's path, 0 to give up.
  int (*askNextVolume)(char* path) = nullptr;

  // path is a 1024-byte buffer with the existing output file (replaced by the
  // new name on Rename). newTime is a DOS date and time. Default: No.
  ReplaceAnswer (*askReplace)(char* path, uint32_t newSize, uint32_t newTime) = nullptr;

  // The write-error question: true for Retry. Default: Cancel.
  bool (*askRetryWrite)(const char* message) = nullptr;

  // Dispatches at most one waiting window message. Default: nothing.
  void (*pumpOneMessage)() = nullptr;

  // Called by the fatal exit after every open file was closed, before the
  // process ends: the program may show its log and wait. Default: nothing.
  void (*fatalStop)() = nullptr;

  // Ends the process; must not return. Default: exit(code).
  void (*exitProcess)(int code) = nullptr;
};

// Installs the table (copied). Call once before any core work.
void setFrontEnd(const FrontEnd& frontEnd);
const FrontEnd& frontEnd();

// Process-wide stop state, changed by the front end (Cancel, declined prompts).
StopState stopState();
void setStopState(StopState state);

}  // namespace bix
