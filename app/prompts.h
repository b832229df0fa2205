// The prompt dialogs: the licence before installation, and the questions the
// extraction asks (password, next volume, replace with its rename dialog,
// write retry). Each has the start dialog as owner.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/frontend.h"

namespace bix {

// 1 when the licence was accepted or there is none, 0 when declined.
int runLicenceDialog(HWND owner);

// Asks once per run; every later call gets the same password. password holds
// 128 bytes. True when it is not empty; Cancel sets the stop state to Break.
bool askPassword(const char* entryName, char* password);

// path: the missing volume's 1024-byte path, which the user may edit or
// browse for. 1 to try again with it, 0 to give up.
int askNextVolume(char* path);

// path: the existing output file (1024 bytes; the new name after Rename).
// newTime is a DOS date and time, already local.
ReplaceAnswer askReplace(char* path, uint32_t newSize, uint32_t newTime);

// The write-error question; true for Retry.
bool askRetryWriteBox(const char* message);

}  // namespace bix
