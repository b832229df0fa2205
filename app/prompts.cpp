/*
 * Runs the modal prompt dialogs of setup and extraction from the executable's own dialog
 * templates, mostly owned by the start dialog window kept in frontEndState. Each dialog procedure
 * first passes its message and template name to dialogHook, then handles WM_INITDIALOG and
 * WM_COMMAND. The exported ask functions pass the caller's buffer in as the init parameter. The
 * procedures keep that pointer in a file-level or static variable while the dialog is open and
 * write the user's text back through it. The replace question reads and sets the overwrite and
 * skip flags of sfxSettings, so a "to all" answer holds for the rest of the run, and every Cancel
 * sets the stop state to Break.
 */
#include "app/prompts.h"

#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>

#include "app/dialog_text.h"
#include "app/main_flow.h"
#include "app/setup_actions.h"
#include "app/sfx_settings.h"
#include "htmlview/html_view.h"
#include "platform/memory.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "resources/resource_ids.h"

namespace bix {

namespace {

// Characters, not bytes, for EM_EXLIMITTEXT; it raises the rich edit's default limit so that a
// long licence is shown whole.
constexpr int LicenceTextLimit = 65536;

// Results of the replace dialog.
enum ReplaceResult { ResultYes = 1, ResultNo = 2, ResultYesToAll = 3, ResultRename = 4, ResultCancel = 5, ResultNoToAll = 6 };

// Every question except the licence goes through here; the owner is the start dialog, which is
// null before and after that dialog's life, leaving the question without an owner then.
int runDialog(const char* name, DLGPROC procedure, LPARAM parameter) {
  flushLog();  // the log up to the question stands beside it
  return int(DialogBoxParamA(frontEndState.instance, name, frontEndState.dialogWindow, procedure, parameter));
}

// The OnLicence script pass runs first because it is what may fill sfxSettings.licenceText; with
// no text the dialog ends at once as accepted.
INT_PTR CALLBACK licenceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  dialogHook(dialog, message, "LICENSEDLG");
  switch (message) {
    case WM_INITDIALOG: {
      showSidePicture(GetDlgItem(dialog, IDC_LICENCE_PICTURE));
      // Rich edit settings; a plain edit control ignores both.
      SendDlgItemMessageA(dialog, IDC_LICENCE_TEXT, EM_EXLIMITTEXT, 0, LicenceTextLimit);
      SendDlgItemMessageA(dialog, IDC_LICENCE_TEXT, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
      runScript(dialog, frontEndState.scriptText, ScriptPass::OnLicence);
      if (sfxSettings.licenceText == nullptr) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      // Without an HTML view the text is not shown, but it is still freed below.
      if (frontEndState.licenceView != nullptr)
        frontEndState.licenceView->showText(frontEndState.instance, GetDlgItem(dialog, IDC_LICENCE_TEXT),
                                            textForDisplay(sfxSettings.licenceText));
      // Freed and cleared once shown, so a later run of this dialog finds no text and ends with 1
      // straight away.
      release(sfxSettings.licenceText);
      sfxSettings.licenceText = nullptr;
      // The focus goes to Accept, so that the text is not shown selected.
      SetFocus(GetDlgItem(dialog, IDOK));
      // FALSE because the focus was set by hand; TRUE would let the dialog manager move it to the
      // first control.
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        // Accept gives 1; Cancel, Escape or the close box give 0.
        EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// OK and Cancel of a dialog that asks for one text: OK copies the edit
// control's text into buffer (size bytes) and ends with 1, Cancel with 0.
INT_PTR endTextDialog(HWND dialog, WORD command, int editId, char* buffer, int size) {
  if (command != IDOK && command != IDCANCEL) return FALSE;
  if (command == IDOK) GetDlgItemTextA(dialog, editId, buffer, size);
  EndDialog(dialog, command == IDOK ? 1 : 0);
  return TRUE;
}

INT_PTR CALLBACK passwordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  dialogHook(dialog, message, "GETPASSWORD1");
  switch (message) {
    case WM_INITDIALOG:
      // lParam is the name of the entry that needs the password; the typed text goes straight into
      // frontEndState.password, so it outlives the dialog.
      SetDlgItemTextA(dialog, IDC_PASSWORD_ENTRY_NAME, reinterpret_cast<const char*>(lParam));
      return TRUE;
    case WM_COMMAND:
      return endTextDialog(dialog, LOWORD(wParam), IDC_PASSWORD, frontEndState.password,
                           sizeof frontEndState.password);
  }
  return FALSE;
}

// The file chooser of a missing volume. path: 1024 bytes, name and result.
bool chooseVolumeFile(HWND owner, const char* title, char* path, const char* pattern) {
  // Two filter entries: the pattern as its own name, then "All files".
  char filter[PathSize + TextSize + 8];
  size_t at = 0;
  auto add = [&](const char* piece) {
    size_t length = textLength(piece);
    // Cuts a long piece so that its own terminator and the filter's final NUL still fit.
    if (at + length + 2 >= sizeof filter) length = sizeof filter - at - 2;
    copyBytes(filter + at, piece, length);
    at += length;
    filter[at++] = 0;
  };
  add(pattern);
  add(pattern);
  add(loadText(TextAllFiles));
  add("*");
  filter[at] = 0;

  char folder[PathSize] = {};
  GetCurrentDirectoryA(sizeof folder, folder);
  OPENFILENAMEA request = {};
  request.lStructSize = sizeof request;
  request.hwndOwner = owner;
  request.lpstrFilter = filter;
  request.lpstrFile = path;
  request.nMaxFile = PathSize;
  request.lpstrTitle = title;
  request.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  // Only a bare name opens in the current folder; a path with a folder part lets the dialog start
  // there.
  if (pointToName(path) == path) request.lpstrInitialDir = folder;
  if (GetOpenFileNameA(&request)) return true;
  // The dialog refuses an initial name it cannot accept with FNERR_INVALIDFILENAME; it is shown
  // once more with an empty name, and any other failure or Cancel ends the choice.
  if (CommDlgExtendedError() != FNERR_INVALIDFILENAME) return false;
  path[0] = 0;
  return GetOpenFileNameA(&request) != FALSE;
}

// Set at WM_INITDIALOG from lParam and written by OK and Browse; it must hold PathSize bytes.
char* volumePath = nullptr;  // the caller's buffer while the dialog is open

INT_PTR CALLBACK nextVolumeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  dialogHook(dialog, message, "ASKNEXTVOL");
  switch (message) {
    case WM_INITDIALOG:
      volumePath = reinterpret_cast<char*>(lParam);
      SetDlgItemTextA(dialog, IDC_VOLUME_PATH, volumePath);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          // OK copies the possibly edited path back into the caller's buffer.
          GetDlgItemTextA(dialog, IDC_VOLUME_PATH, volumePath, PathSize);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        case IDC_VOLUME_BROWSE: {
          char pattern[PathSize];
          // The current volume's name part becomes the filter, so the chooser first lists only
          // files of that name.
          copyTextLimited(pattern, pointToName(volumePath), sizeof pattern);
          if (chooseVolumeFile(dialog, loadText(TextNextVolume), volumePath, pattern))
            SetDlgItemTextA(dialog, IDC_VOLUME_PATH, volumePath);
          return TRUE;
        }
      }
      break;
  }
  return FALSE;
}

// The size and time of the new file while the replace dialog is open.
uint32_t replaceNewSize = 0;
// Set by askReplace before the dialog opens; the high word is the DOS date and the low word the
// DOS time.
uint32_t replaceNewTime = 0;
// The existing file's shell icon; it is destroyed when a button ends the dialog.
HICON replaceIcon = nullptr;

// "modified on", the date in the user's short format and the time without
// seconds.
void setDateLine(HWND dialog, int control, const SYSTEMTIME& time) {
  char date[64] = {}, clock[64] = {}, line[300];
  GetDateFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, sizeof clock);
  formatTextSized(line, sizeof line, "%s %s %s", loadText(TextModifiedOn), date, clock);
  SetDlgItemTextA(dialog, control, line);
}

void setSizeLine(HWND dialog, int control, uint32_t size) {
  char number[20], line[300];
  // Twenty bytes hold any 32-bit decimal number with separators.
  formatNumber(size, number);
  formatTextSized(line, sizeof line, "%s %s", number, loadText(TextBytes));
  SetDlgItemTextA(dialog, control, line);
}

void initReplaceDialog(HWND dialog, const char* path) {
  char name[PathSize];
  copyTextLimited(name, path, sizeof name);
  // nextChar walks whole characters, so a multibyte name's bytes are not taken for '/'.
  for (char* p = name; *p != 0; p = nextChar(p))
    if (*p == '/') *p = '\\';
  SetDlgItemTextA(dialog, IDC_REPLACE_NAME, name);

  // A name shown with '?' for characters the ANSI code page lacks would be
  // read as a mask: nothing is looked up for it.
  replaceIcon = nullptr;
  // Returning here leaves the icons, dates and sizes as the template has them.
  if (isWildcard(path)) return;
  SHFILEINFOA info = {};
  // One icon serves both files: the new file's control gets it only when the existing file is
  // found below.
  if (SHGetFileInfoA(path, 0, &info, sizeof info, SHGFI_ICON) != 0) replaceIcon = info.hIcon;
  if (replaceIcon != nullptr)
    SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_SETICON, reinterpret_cast<WPARAM>(replaceIcon), 0);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  // A file that vanished leaves only its name and icon shown.
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

  FILETIME local;
  SYSTEMTIME time;
  FileTimeToLocalFileTime(&found.ftLastWriteTime, &local);
  FileTimeToSystemTime(&local, &time);
  setDateLine(dialog, IDC_REPLACE_OLD_DATE, time);
  // Only the low 32 bits of the size are shown, and none for a folder.
  if (!isFolder) setSizeLine(dialog, IDC_REPLACE_OLD_SIZE, found.nFileSizeLow);
  if (replaceIcon != nullptr)
    SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON, reinterpret_cast<WPARAM>(replaceIcon), 0);

  // The DOS time of the entry is local already.
  FILETIME entryTime;
  // DosDateTimeToFileTime takes the date first, which is the high word of replaceNewTime.
  DosDateTimeToFileTime(HIWORD(replaceNewTime), LOWORD(replaceNewTime), &entryTime);
  FileTimeToSystemTime(&entryTime, &time);
  setDateLine(dialog, IDC_REPLACE_NEW_DATE, time);
  // A folder entry with size 0 gets no size line, like the existing folder.
  if (!(isFolder && replaceNewSize == 0)) setSizeLine(dialog, IDC_REPLACE_NEW_SIZE, replaceNewSize);
}

// Maps each button to a ReplaceResult; IDCANCEL, from Escape or the close box, counts as Cancel.
INT_PTR CALLBACK replaceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  dialogHook(dialog, message, "REPLACEFILEDLG");
  if (message == WM_INITDIALOG) {
    initReplaceDialog(dialog, reinterpret_cast<const char*>(lParam));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  int result = 0;
  switch (LOWORD(wParam)) {
    case IDC_REPLACE_YES: result = ResultYes; break;
    case IDC_REPLACE_NO: result = ResultNo; break;
    case IDC_REPLACE_YES_TO_ALL: result = ResultYesToAll; break;
    case IDC_REPLACE_RENAME: result = ResultRename; break;
    case IDC_REPLACE_NO_TO_ALL: result = ResultNoToAll; break;
    case IDC_REPLACE_CANCEL:
    case IDCANCEL: result = ResultCancel; break;
    default: return FALSE;
  }
  // Icons from SHGetFileInfo belong to the caller, so it is destroyed before the dialog ends.
  if (replaceIcon != nullptr) DestroyIcon(replaceIcon);
  replaceIcon = nullptr;
  EndDialog(dialog, result);
  return TRUE;
}

INT_PTR CALLBACK renameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // The caller's PathSize buffer; both fields start with the current path and OK overwrites it
  // with the new name.
  static char* name = nullptr;  // the caller's buffer while the dialog is open
  dialogHook(dialog, message, "RENAMEDLG");
  switch (message) {
    case WM_INITDIALOG:
      name = reinterpret_cast<char*>(lParam);
      SetDlgItemTextA(dialog, IDC_RENAME_OLD, name);
      SetDlgItemTextA(dialog, IDC_RENAME_NEW, name);
      return TRUE;
    case WM_COMMAND:
      // The whole buffer: a shorter limit would silently cut the new name.
      return endTextDialog(dialog, LOWORD(wParam), IDC_RENAME_NEW, name, PathSize);
  }
  return FALSE;
}

}  // namespace

// Unlike the other questions, the owner is the caller's window and the log is not flushed first.
int runLicenceDialog(HWND owner) {
  return int(DialogBoxParamA(frontEndState.instance, "LICENSEDLG", owner, licenceProc, 0));
}

bool askPassword(const char* entryName, char* password) {
  char* typed = frontEndState.password;
  // The dialog opens only while no password has been typed. Once one is, every later call reuses
  // it; OK with an empty field leaves it empty, so the call returns false and the next call asks
  // again.
  if (typed[0] == 0 && runDialog("GETPASSWORD1", passwordProc, reinterpret_cast<LPARAM>(entryName)) == 0) {
    password[0] = 0;
    setStopState(StopState::Break);
    return false;
  }
  // At most the 128 bytes of frontEndState.password are copied, terminator included.
  copyTextLimited(password, typed, sizeof frontEndState.password);
  return password[0] != 0;
}

int askNextVolume(char* path) {
  // Only OK gives 1; Cancel and a failed dialog give 0.
  return runDialog("ASKNEXTVOL", nextVolumeProc, reinterpret_cast<LPARAM>(path)) == 1 ? 1 : 0;
}

ReplaceAnswer askReplace(char* path, uint32_t newSize, uint32_t newTime) {
  replaceNewSize = newSize;
  replaceNewTime = newTime;
  for (;;) {
    int result;
    // overwriteAll wins over skipExisting; either one answers without a dialog.
    if (sfxSettings.overwriteAll)
      result = ResultYes;
    else if (sfxSettings.skipExisting)
      result = ResultNo;
    else
      result = runDialog("REPLACEFILEDLG", replaceProc, reinterpret_cast<LPARAM>(path));
    switch (result) {
      case ResultYesToAll:
        sfxSettings.overwriteAll = 1;
        [[fallthrough]];
      case ResultYes:
        // A read-only file can be replaced too.
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        return ReplaceAnswer::Yes;
      case ResultNoToAll:
        sfxSettings.skipExisting = 1;
        return ReplaceAnswer::No;
      case ResultNo:
        return ReplaceAnswer::No;
      case ResultRename:
        // On OK the rename dialog has written the new name into path; Cancel there brings the
        // replace dialog back.
        if (runDialog("RENAMEDLG", renameProc, reinterpret_cast<LPARAM>(path)) == 1) return ReplaceAnswer::Rename;
        continue;  // asked again
      // Cancel and any unexpected dialog result stop the run.
      default:
        setStopState(StopState::Break);
        return ReplaceAnswer::Cancel;
    }
  }
}

bool askRetryWriteBox(const char* message) {
  // Kept across flushLog and the message box so that the caller can still report the write's own
  // error code.
  DWORD lastError = GetLastError();
  flushLog();
  int answer = MessageBoxA(frontEndState.messageOwner, message, loadText(TextError), MB_RETRYCANCEL | MB_ICONWARNING);
  SetLastError(lastError);
  return answer == IDRETRY;
}

}  // namespace bix
