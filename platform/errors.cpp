// The error reporter: exit code precedence, fatal exit, file-error messages,
// the write-retry question and the periodic stop check.
#include "platform/errors.h"

#include <cstdlib>

#include "platform/diskfile.h"
#include "platform/frontend.h"
#include "platform/messages.h"
#include "platform/text_backend.h"

namespace bix {

namespace {

int gExitCode = 0;
bool gInFatalExit = false;

// checkForStop's clock: the first call's moment is never renewed.
TickSource gTickSource = nullptr;
bool gStopCheckStarted = false;
unsigned gStopCheckStart = 0;

unsigned now() { return gTickSource != nullptr ? gTickSource() : tickCount(); }

}  // namespace

void resetErrors() { gExitCode = 0; }

void setError(int code) {
  switch (code) {
    case ExitWarning:
    case ExitUserBreak:
      if (gExitCode == 0) gExitCode = code;
      break;
    case ExitFatal:
      if (gExitCode == 0 || gExitCode == ExitWarning) gExitCode = code;
      break;
    default:
      gExitCode = code;
      break;
  }
}

int exitCode() { return gExitCode; }

void fatalExit(int code) {
  // A failure while closing the files or inside the front end's fatal stop
  // must not start a second round: end the process at once.
  if (!gInFatalExit) {
    gInFatalExit = true;
    setError(code);
    closeAllFiles();
    if (frontEnd().fatalStop != nullptr) frontEnd().fatalStop();
  }
  if (frontEnd().exitProcess != nullptr) frontEnd().exitProcess(code);
  std::exit(code);
}

void userBreak() { fatalExit(ExitUserBreak); }

void outOfMemory() {
  logError(loadText(TextNoMemory));
  fatalExit(ExitMemory);
}

void fatalCloseError(const char* name) {
  reportError(loadText(TextCloseError), name);
  fatalExit(ExitFatal);
}

void fatalReadError(const char* name) {
  reportError(loadText(TextReadError), name);
  fatalExit(ExitFatal);
}

void fatalWriteError(const char* name) {
  reportError(loadText(TextWriteError), name);
  fatalExit(ExitWrite);
}

void fatalSeekError(const char* name) {
  reportError(loadText(TextSeekError), name);
  fatalExit(ExitFatal);
}

void reportOpenError(const char* name) { reportError(loadText(TextCannotOpen), name); }

void reportCreateError(const char* name) { reportError(loadText(TextCannotCreate), name); }

bool askRetryWrite(const char* name) {
  char message[1280];
  formatTextSized(message, sizeof(message), loadText(TextWriteError), name);
  uint32_t systemError = saveSystemError();
  bool retry = frontEnd().askRetryWrite != nullptr && frontEnd().askRetryWrite(message);
  restoreSystemError(systemError);
  return retry;
}

void checkForStop() {
  if (!gStopCheckStarted) {
    gStopCheckStarted = true;
    gStopCheckStart = now();
  }
  if (now() - gStopCheckStart <= 100) return;
  if (stopState() != StopState::None) {
    setError(ExitUserBreak);
    userBreak();
  }
  if (frontEnd().pumpOneMessage != nullptr) frontEnd().pumpOneMessage();
}

void setTickSource(TickSource source) {
  gTickSource = source;
  gStopCheckStarted = false;
}

}  // namespace bix
