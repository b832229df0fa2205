// The self-extractor's spine: startup, the modal start dialog, shutdown, and
// the front end's run state that the dialogs and the engine callbacks share.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/strings.h"

namespace bix {

class HtmlView;

// The front end's process-wide run state. The stop state lives with the
// engine's seam (stopState()/setStopState() of platform/frontend.h) and the
// count of error lines with the log (errorCount() of platform/messages.h).
struct FrontEndState {
  char modulePath[1024];   // full path of the running executable ('?' where ANSI lacks a character)
  wchar16 moduleWidePath[1024];  // the same in UTF-16 on the NT family, else empty
  HINSTANCE instance;      // the executable's module: dialogs, strings, pictures
  HICON dialogIcon;        // icon IDI_MODULE, or null
  HBITMAP dialogBitmap;    // bitmap IDB_SIDE_PICTURE, or null
  HWND dialogWindow;       // the open start dialog, null before and after it
  HWND messageOwner;       // the start dialog, never cleared: owner of the retry box
  int32_t extracting;      // extraction runs (Install handler)
  int32_t finished;        // Install has turned into Close
  int32_t fatalStopSeen;   // fatalStop ran
  bool logStarted;         // the text area shows the information log
  HtmlView* startView;     // the start dialog's HTML view, null outside its life
  HtmlView* licenceView;   // the licence dialog's HTML view, null outside its life
  char password[128];      // the password the user typed; zero-filled before exit
  HMODULE uiModules[2];    // the two rich edit libraries
  HMODULE commonControls;  // the common controls library, kept for the process
  char* scriptText;        // the setup script (the start dialog reads it)
  int32_t scriptLength;    // its length in bytes, 0 without a script
};

extern FrontEndState frontEndState;

// Runs the whole program and ends the process with the exit code.
[[noreturn]] void runMainFlow();

// Dispatches at most one waiting window message of the thread.
void pumpOneMessage();

// What the extraction's callbacks call instead: looks at the queue at most
// every few milliseconds, then dispatches the messages that wait (a few at
// most). Cancel and repainting reach the dialog within that time.
void pumpMessagesWhenDue();

// Called by the fatal exit after every open file was closed: turns Install
// into Close, shows the dialog and waits until the user closes it.
void fatalStop();

}  // namespace bix
