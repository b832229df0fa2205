#include "app/dialog_text.h"

#include <richedit.h>

#include "app/dialog_math.h"
#include "app/main_flow.h"
#include "htmlview/html_view.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "resources/resource_ids.h"

namespace bix {

namespace {

constexpr int DialogTextSize = 1024;
constexpr int FactorEntrySize = 512;
constexpr int MaxChildren = 512;

// Posted to itself by a dialog whose DPI changed, so that its pictures are
// drawn again once the system has laid the dialog out anew.
constexpr UINT RefitPictures = WM_APP + 0x42;

// Calls action on every bitmap control of the dialog.
template <typename Action>
void forEachPicture(HWND dialog, Action action) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP) action(child);
}

// Sets the control's bitmap and deletes the one it replaces, unless that is
// the shared original.
void setPicture(HWND control, HBITMAP picture) {
  HGDIOBJ previous = reinterpret_cast<HGDIOBJ>(
      SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)));
  if (previous != nullptr && previous != frontEndState.dialogBitmap && previous != picture) DeleteObject(previous);
}

}  // namespace

void dialogHook(HWND dialog, UINT message, const char* name) {
  if (message == WM_SETFONT && moduleMessages().rightToLeft) {
    LONG style = GetWindowLongA(dialog, GWL_EXSTYLE);
    SetWindowLongA(dialog, GWL_EXSTYLE, style | WS_EX_LAYOUTRTL);
  } else if (message == WM_INITDIALOG) {
    localizeDialog(dialog, name);
  } else if (message == WM_DPICHANGED) {
    PostMessageA(dialog, RefitPictures, 0, 0);
  } else if (message == RefitPictures) {
    forEachPicture(dialog, showSidePicture);
  } else if (message == WM_DESTROY) {
    forEachPicture(dialog, [](HWND control) { setPicture(control, nullptr); });
  }
}

// The control takes the size of its bitmap, so its rectangle is the frame
// until the picture is first set, and after the system rescaled the dialog.
// The picture is drawn for that frame in the screen's colours, with
// halftone smoothing; a frame within a few pixels of the picture's own size
// (the dialog units' rounding at 96 dpi) shows the picture as it is.
void showSidePicture(HWND control) {
  HBITMAP source = frontEndState.dialogBitmap;
  BITMAP size;
  RECT frame;
  if (source == nullptr || control == nullptr || GetObjectA(source, sizeof size, &size) == 0 ||
      !GetClientRect(control, &frame))
    return;
  const int width = frame.right, height = frame.bottom;
  HBITMAP picture = source;
  auto roughly = [](int a, int b) { return a - b <= 2 && b - a <= 2; };
  if (width > 0 && height > 0 && !(roughly(width, size.bmWidth) && roughly(height, size.bmHeight))) {
    HDC screen = GetDC(nullptr);
    HDC from = CreateCompatibleDC(screen);
    HDC to = CreateCompatibleDC(screen);
    HBITMAP drawn = CreateCompatibleBitmap(screen, width, height);
    if (from != nullptr && to != nullptr && drawn != nullptr) {
      HGDIOBJ oldFrom = SelectObject(from, source);
      HGDIOBJ oldTo = SelectObject(to, drawn);
      SetStretchBltMode(to, HALFTONE);
      SetBrushOrgEx(to, 0, 0, nullptr);
      if (StretchBlt(to, 0, 0, width, height, from, 0, 0, size.bmWidth, size.bmHeight, SRCCOPY)) picture = drawn;
      SelectObject(from, oldFrom);
      SelectObject(to, oldTo);
    }
    if (picture != drawn && drawn != nullptr) DeleteObject(drawn);
    if (from != nullptr) DeleteDC(from);
    if (to != nullptr) DeleteDC(to);
    ReleaseDC(nullptr, screen);
  }
  setPicture(control, picture);
}

void localizeDialog(HWND dialog, const char* name) {
  char entry[FactorEntrySize];
  localize('$', name, "", entry, sizeof entry);
  const SizeFactors factors = parseSizeFactors(entry);
  const bool scaled = factors.scaled();

  RECT window, client;
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  // The frame: what the window has beyond its client area.
  const int frameX = window.right - window.left + 1 - client.right;
  int frameY = window.bottom - window.top + 1 - client.bottom;
  if (scaled)
    SetWindowPos(dialog, nullptr, 0, 0, scaleBy(client.right, factors.width) + frameX,
                 scaleBy(client.bottom, factors.height) + frameY, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  char text[DialogTextSize];
  GetWindowTextA(dialog, text, sizeof text);
  localize('$', name, text, text, sizeof text);
  SetWindowTextA(dialog, text);

  // Children are placed from the top of the client area, below the caption.
  frameY -= GetSystemMetrics(SM_CYDLGFRAME);
  const bool mirrored = (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int i = 0; child != nullptr && i < MaxChildren; ++i, child = GetWindow(child, GW_HWNDNEXT)) {
    if (i > 0 && child == first) break;
    if (GetWindowTextA(child, text, sizeof text) > 0) {
      localize('$', name, text, text, sizeof text);
      SetWindowTextA(child, text);
    }
    if (!scaled) continue;
    RECT r;
    GetWindowRect(child, &r);
    // A mirrored dialog places its children from the right edge.
    const int offsetX = mirrored ? window.right - r.right : r.left - window.left;
    SetWindowPos(child, nullptr, scaleBy(offsetX - frameX / 2, factors.width),
                 scaleBy(r.top - window.top - frameY, factors.height),
                 scaleBy(r.right - r.left + 1, factors.width), scaleBy(r.bottom - r.top + 1, factors.height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

namespace {

// Lines of information wait here and reach the control together, at most
// every LogInterval milliseconds: a rich edit control lays out, scrolls and
// repaints its text on every change, which costs far more than extracting a
// small file. Error lines, and whatever waits before them, are written at
// once.
constexpr DWORD LogInterval = 100;
constexpr size_t PendingLogSize = 16384;
char pendingLog[PendingLogSize];
size_t pendingLogLength = 0;
DWORD lastLogWrite = 0;
bool logWritten = false;

HWND logControl() {
  HWND dialog = frontEndState.dialogWindow;
  return dialog != nullptr ? GetDlgItem(dialog, IDC_START_TEXT) : nullptr;
}

// Appends text at the end of the log, bold dark red for an error.
void writeToLog(HWND log, const char* text, bool isError) {
  const LPARAM end = 100000000;
  SendMessageA(log, EM_SETSEL, end, end);

  // A plain edit control ignores the format messages.
  CHARFORMATA format = {};
  format.cbSize = sizeof format;
  SendMessageA(log, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  format.dwMask = CFM_BOLD;
  if (isError) {
    format.dwEffects &= ~CFE_AUTOCOLOR;
    format.dwEffects |= CFE_BOLD;
    format.crTextColor = RGB(160, 0, 0);
    format.dwMask |= CFM_COLOR;
  }
  SendMessageA(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  if (!isError) return;
  SendMessageA(log, EM_SETSEL, end, end);
  format.dwEffects |= CFE_AUTOCOLOR;
  format.dwEffects &= ~CFE_BOLD;
  SendMessageA(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

void writePendingLog(HWND log) {
  lastLogWrite = GetTickCount();
  logWritten = true;
  if (pendingLogLength == 0) return;
  pendingLog[pendingLogLength] = 0;
  pendingLogLength = 0;
  writeToLog(log, pendingLog, false);
}

}  // namespace

void logLine(const char* text, bool isError) {
  FrontEndState& state = frontEndState;
  HWND log = logControl();
  if (log == nullptr) return;
  if (!state.logStarted) {
    // The HTML text gives way to the log for good.
    if (state.startView != nullptr) state.startView->destroyHost();
    ShowWindow(log, SW_SHOW);
    SendMessageA(log, EM_SETSEL, 0, -1);
    SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    state.logStarted = true;
    pendingLogLength = 0;
    logWritten = false;  // the first line shows at once
  }
  const size_t length = textLength(text);
  if (isError || pendingLogLength + length + 3 > PendingLogSize) writePendingLog(log);
  if (isError || length + 3 > PendingLogSize) {
    writeToLog(log, text, isError);
    if (!isError) writeToLog(log, "\r\n", false);
    return;
  }
  copyBytes(pendingLog + pendingLogLength, text, length);
  copyBytes(pendingLog + pendingLogLength + length, "\r\n", 2);
  pendingLogLength += length + 2;
  if (!logWritten || GetTickCount() - lastLogWrite >= LogInterval) writePendingLog(log);
}

void flushLog() {
  HWND log = logControl();
  if (log != nullptr) writePendingLog(log);
  else pendingLogLength = 0;
}

void flushLogWhenDue() {
  if (pendingLogLength != 0 && GetTickCount() - lastLogWrite >= LogInterval) flushLog();
}

}  // namespace bix
