// What every dialog does with the texts of the message block: translated
// captions and control texts, size factors, right-to-left layout; and the
// start dialog's information log.
#pragma once

#include <windows.h>

namespace bix {

// Called first by every dialog procedure for every message, with the
// dialog's resource name: WM_SETFONT applies the right-to-left layout,
// WM_INITDIALOG translates and resizes the dialog; after a change of DPI
// (WM_DPICHANGED, the system rescales the rest) the side pictures are drawn
// again for their new frames, and WM_DESTROY releases them.
void dialogHook(HWND dialog, UINT message, const char* name);

// Shows the side picture (bitmap IDB_SIDE_PICTURE) in the bitmap control,
// drawn smoothly to fill the control's rectangle as the dialog laid it out
// for its font, DPI and size factors.
void showSidePicture(HWND control);

// Translates the caption and every control text of dialog and applies the
// size factors recorded for name.
void localizeDialog(HWND dialog, const char* name);

// One line of the information log in the start dialog's text area
// (IDC_START_TEXT): plain for information, bold dark red for errors. Without a start
// dialog the line goes nowhere. Lines of information are gathered and shown
// a few times a second; an error line shows at once, after them.
void logLine(const char* text, bool isError);

// Shows the lines of information that wait: called before anything that
// blocks or shows another window, and when the extraction ends.
void flushLog();

// flushLog once the lines have waited long enough.
void flushLogWhenDue();

}  // namespace bix
