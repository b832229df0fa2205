// The start dialog (resource STARTDLG), the program's only main window: the
// texts, the licence, the destination, Install with the whole extraction and
// its log and progress, and the summary after errors.
#pragma once

#include <windows.h>

#include <cstdint>

namespace bix {

INT_PTR CALLBACK startDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Engine callbacks: one log line per entry, and the progress bar. Both
// dispatch the waiting messages every few milliseconds (pumpMessagesWhenDue),
// which is how Cancel reaches the dialog.
bool onFileStart(const char* displayName, bool skipped);
void onProgress(int64_t total, int64_t done);

// The log lines and the progress position that wait to be shown (both are
// shown a few times a second while the extraction runs), shown now.
void showPendingProgress();

// The folder chooser; output holds 1024 bytes (a front-end text, see
// SfxSettings::utf8Text). True when a folder was chosen.
bool browseForFolder(HWND owner, const char* title, char* output);

}  // namespace bix
