// The start dialog (resource STARTDLG), run modally by the main flow.
#pragma once

#include <windows.h>

namespace bix {

INT_PTR CALLBACK startDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace bix
