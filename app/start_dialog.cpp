/*
 * Runs the self-extractor's start dialog. On WM_INITDIALOG it reads the module archive's comment
 * as the setup script and runs its OnLoad, OnDialogInit and OnLicenceAccepted passes around the
 * licence dialog, then shows the dialog or starts at once in silent modes. The install button
 * enters the destination, runs the OnInstall and OnBeforeExtract passes, the extraction and the
 * OnAfterExtract pass. If errors were counted, the button becomes Close and a summary is shown.
 * During extraction, onFileStart and onProgress log, move the throttled progress bar, pump
 * messages and report the shared stop state, through which Cancel is honoured.
 */
#include "app/start_dialog.h"

#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include "app/dialog_math.h"
#include "app/dialog_text.h"
#include "app/main_flow.h"
#include "app/prompts.h"
#include "app/setup_actions.h"
#include "app/sfx_settings.h"
#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "htmlview/html_view.h"
#include "platform/errors.h"
#include "platform/filesystem.h"
#include "platform/frontend.h"
#include "platform/memory.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "resources/resource_ids.h"

namespace bix {

namespace {

// The rich edit's text limit, 4194304 = 4 × 1024 × 1024, so that a long extraction log fits.
constexpr int RichEditTextLimit = 4194304;

// The progress bar moves at most every ProgressInterval milliseconds (and
// at once to 100 %): like the log, it repaints on every change.
constexpr DWORD ProgressInterval = 100;
// The percentage the bar shows now; progressDue is the latest computed one, and lastProgressMove
// is the tick of the last move.
uint32_t progressShown = 0;
uint32_t progressDue = 0;
DWORD lastProgressMove = 0;

// Always updates the bookkeeping, so a bar made later is set in step; without a dialog nothing is
// sent.
void moveProgressBar() {
  lastProgressMove = GetTickCount();
  progressShown = progressDue;
  if (frontEndState.dialogWindow != nullptr)
    SendDlgItemMessageA(frontEndState.dialogWindow, IDC_START_PROGRESS, PBM_SETPOS, progressDue, 0);
}

// The text area of the resource is a plain edit control; a rich edit control
// with the same id, place and font takes its place where one can be made.
void replaceTextAreaWithRichEdit(HWND dialog) {
  HWND plain = GetDlgItem(dialog, IDC_START_TEXT);
  if (plain == nullptr) return;
  RECT area;
  GetWindowRect(plain, &area);
  MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&area), 2);
  // The plain control gives up its id so that GetDlgItem finds the new control; on failure the id
  // is restored and the plain control stays.
  SetWindowLongPtrA(plain, GWLP_ID, 0);
  HWND rich = CreateWindowExA(0, "RichEdit", "",
                              WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
                                  ES_AUTOVSCROLL | ES_READONLY,
                              area.left, area.top, area.right - area.left + 1, area.bottom - area.top + 1, dialog,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_START_TEXT)),
                              frontEndState.instance, nullptr);
  if (rich == nullptr) {
    SetWindowLongPtrA(plain, GWLP_ID, IDC_START_TEXT);
    return;
  }
  // Inserting the rich control right after the plain one in z-order gives it the plain control's
  // tab position once that is destroyed.
  SetWindowPos(rich, plain, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  DestroyWindow(plain);
  SendMessageA(rich, WM_SETFONT, SendMessageA(dialog, WM_GETFONT, 0, 0), FALSE);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, RichEditTextLimit);
}

// Autocompletion of folder names in the destination box, where the system
// has it (NT 5 or later, with the shell's light-weight utility library
// already loaded by someone; it is never loaded for this).
void enableAutoComplete(HWND box) {
  using AutoCompleteFn = HRESULT(WINAPI*)(HWND, DWORD);
  // The library lookup happens once per process; the version test runs on every call.
  static bool looked = false;
  static AutoCompleteFn autoComplete = nullptr;
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  if (version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5) return;
  if (!looked) {
    looked = true;
    if (HMODULE shlwapi = GetModuleHandleA("shlwapi.dll"))
      autoComplete = reinterpret_cast<AutoCompleteFn>(reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
  }
  if (autoComplete == nullptr) return;
  char className[16];
  GetClassNameA(box, className, sizeof className);
  // The box may be a combo box, whose edit is a child window; a plain edit is used directly.
  HWND edit = lstrcmpiA(className, "EDIT") == 0 ? box : FindWindowExA(box, nullptr, "EDIT", nullptr);
  if (edit != nullptr) autoComplete(edit, 0x10 /* file system only */);
}

void showInStartView(HWND dialog, const char* text) {
  if (frontEndState.startView != nullptr)
    frontEndState.startView->showText(frontEndState.instance, GetDlgItem(dialog, IDC_START_TEXT), text);
}

// The comment of the module's own archive is the setup script.
void readScript() {
  FrontEndState& state = frontEndState;
  // On any failure, or an empty comment, scriptText and scriptLength are left untouched, and later
  // passes are gated on scriptLength.
  ArchiveReader reader;
  GrowableArray<uint8_t> comment;
  if (!reader.openArchive(state.modulePath, state.moduleWidePath) || !reader.readComment(comment, sfxSettings.utf8Text) ||
      comment.count <= 0)
    return;
  // The comment carries no terminator, so one extra byte is allocated for it.
  char* script = static_cast<char*>(allocate(size_t(comment.count) + 1));
  if (script == nullptr) outOfMemory();
  copyBytes(script, comment.items, size_t(comment.count));
  script[comment.count] = 0;
  state.scriptText = script;
  state.scriptLength = comment.count;
}

// The welcome text: strings TextStart1 to TextStart6, each after a blank.
void showDefaultText(HWND dialog) {
  // Each text goes after a blank, so the result starts with one: " A B C D E F".
  char text[6 * TextSize + 8] = {};
  for (int id = TextStart1; id <= TextStart6; ++id) {
    appendText(text, " ");
    appendText(text, loadText(id));
  }
  showInStartView(dialog, text);
}

// Creates the destination with its missing parents and makes it the folder
// that the extraction's relative names are taken from.
bool enterFolder(const char* folder) {
  // Parents are made first because entering fails on a folder that does not exist.
  makeParentFolders(folder, nullptr, false);
  return enterWorkingFolder(folder, nullptr);
}

bool enterFolder(const wchar16* folder) {
  makeParentFolders(nullptr, folder, false);
  return enterWorkingFolder(nullptr, folder);
}

// The destination cannot be entered: said with its true name.
void reportNotAccessible(HWND dialog, const char* destination, const wchar16* wideDestination) {
  // In ANSI mode the narrow destination is shown; in UTF-8 mode the message is built in UTF-16, so
  // names outside the code page appear as they are.
  if (!sfxSettings.utf8Text) {
    char message[PathSize + 300];
    formatTextSized(message, sizeof message, "\"%s\"\n%s", destination, loadText(TextFolderNotAccessible));
    MessageBoxA(dialog, message, loadText(TextError), MB_ICONEXCLAMATION);
    return;
  }
  wchar16 message[PathSize + 300];
  wchar16 text[TextSize];
  message[0] = 0;
  wideAppend(message, u"\"");
  wideCopyLimited(message + 1, wideDestination, PathSize);
  wideAppend(message, u"\"\n");
  if (!narrowToWide(loadText(TextFolderNotAccessible), text, TextSize)) text[0] = 0;
  wideAppend(message, text);
  wchar16 title[TextSize];
  if (!narrowToWide(loadText(TextError), title, TextSize)) title[0] = 0;
  MessageBoxW(dialog, reinterpret_cast<const wchar_t*>(message), reinterpret_cast<const wchar_t*>(title),
              MB_ICONEXCLAMATION);
}

void setInstallLabelToClose(HWND dialog) { SetDlgItemTextA(dialog, IDOK, loadText(TextClose)); }

// dialogWindow is set first because the script passes, the log and the progress bar act on it.
BOOL initDialog(HWND dialog) {
  FrontEndState& state = frontEndState;
  state.dialogWindow = dialog;
  state.messageOwner = dialog;
  if (state.dialogIcon != nullptr)
    SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(state.dialogIcon));
  showSidePicture(GetDlgItem(dialog, IDC_START_PICTURE));
  replaceTextAreaWithRichEdit(dialog);

  char folder[PathSize] = {};
  if (sfxSettings.utf8Text) {
    wchar16 wide[PathSize];
    DWORD length = GetCurrentDirectoryW(PathSize, reinterpret_cast<wchar_t*>(wide));
    // A return of PathSize or more is the size the call needs, not a copied path; that case and a
    // failed conversion leave the destination empty.
    if (length == 0 || length >= PathSize || !wideToText(true, wide, folder, sizeof folder)) folder[0] = 0;
  } else {
    GetCurrentDirectoryA(sizeof folder, folder);
  }
  setDestinationText(dialog, folder);
  enableAutoComplete(GetDlgItem(dialog, IDC_START_DESTINATION));

  state.logStarted = false;
  resetErrors();
  readScript();
  // OnLoad runs before the welcome text, so a script that starts the log, or a silent mode,
  // suppresses it.
  if (state.scriptLength > 0) runScript(dialog, state.scriptText, ScriptPass::OnLoad);
  if (!state.logStarted && sfxSettings.silentMode == 0) showDefaultText(dialog);

  if (state.scriptLength > 0) {
    runScript(dialog, state.scriptText, ScriptPass::OnDialogInit);
    if (sfxSettings.htmlText != nullptr) {
      if (sfxSettings.silentMode == 0) showInStartView(dialog, textForDisplay(sfxSettings.htmlText));
      // The script text is shown once and freed; the pointer is cleared so that it is not freed
      // again.
      release(sfxSettings.htmlText);
      sfxSettings.htmlText = nullptr;
    }
    // A zero result from the licence dialog is taken as refusal: the run stops with Break. Silent
    // mode 1 skips the licence.
    if (sfxSettings.silentMode != 1 && runLicenceDialog(dialog) == 0) {
      setStopState(StopState::Break);
      EndDialog(dialog, 1);
      return TRUE;
    }
    runScript(dialog, state.scriptText, ScriptPass::OnLicenceAccepted);
  }

  // Mode 2 locks the box only; temporary mode locks both the box and Browse.
  if (sfxSettings.silentMode == 2) EnableWindow(GetDlgItem(dialog, IDC_START_DESTINATION), FALSE);
  if (sfxSettings.tempMode) {
    EnableWindow(GetDlgItem(dialog, IDC_START_BROWSE), FALSE);
    EnableWindow(GetDlgItem(dialog, IDC_START_DESTINATION), FALSE);
  }
  // SendMessage runs installHandler inside WM_INITDIALOG, before anything is shown; PostMessage
  // lets it run from the message loop after ShowWindow below.
  if (sfxSettings.silentMode != 0 && stopState() == StopState::None) {
    // Mode 1 installs before the dialog is ever shown; the others show it
    // and start at once.
    if (sfxSettings.silentMode == 1)
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    else
      PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  }
  if (state.fatalStopSeen) setInstallLabelToClose(dialog);
  // The template is hidden so that silent mode 1 never shows it; every other
  // run shows it here unless it has already been ended.
  if (sfxSettings.silentMode != 1 && stopState() == StopState::None) ShowWindow(dialog, SW_SHOWNORMAL);
  return TRUE;
}

// ExitCreate selects "files not created", ExitChecksum "files corrupt", and any other code the
// general error text.
void showSummary(HWND dialog) {
  int id = TextErrorsEncountered;
  if (exitCode() == ExitCreate) id = TextFilesNotCreated;
  else if (exitCode() == ExitChecksum) id = TextFilesCorrupt;
  // A silent run shows itself now, so that the summary has its log beside it.
  if (!IsWindowVisible(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
  MessageBoxA(dialog, loadText(id), loadText(TextError), MB_ICONEXCLAMATION);
}

void installHandler(HWND dialog) {
  FrontEndState& state = frontEndState;
  // The destination is read before the finished test, though only the extraction path uses it.
  char destination[PathSize] = {};
  wchar16 wideDestination[PathSize] = {};
  if (sfxSettings.utf8Text) {
    GetDlgItemTextW(dialog, IDC_START_DESTINATION, reinterpret_cast<wchar_t*>(wideDestination), PathSize);
    if (!wideToText(true, wideDestination, destination, sizeof destination)) destination[0] = 0;
  } else {
    GetDlgItemTextA(dialog, IDC_START_DESTINATION, destination, sizeof destination);
  }

  // finished is set below when errors were counted; the Close button then only ends the dialog.
  if (state.finished) {
    if (state.fatalStopSeen) setStopState(StopState::Closing);
    EndDialog(dialog, 1);
    return;
  }
  if (state.fatalStopSeen) {
    setStopState(StopState::Closing);
  } else {
    // The log is cleared only when no error is counted yet, so earlier error lines stay visible.
    if (errorCount() == 0) {
      SendDlgItemMessageA(dialog, IDC_START_TEXT, EM_SETSEL, 0, -1);
      SendDlgItemMessageA(dialog, IDC_START_TEXT, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    }
    SetFocus(GetDlgItem(dialog, IDC_START_TEXT));

    const bool entered = sfxSettings.utf8Text ? enterFolder(wideDestination) : enterFolder(destination);
    if (!entered) {
      setError(ExitWarning);
      reportNotAccessible(dialog, destination, wideDestination);
      // The failure counts as an error before the dialog ends with result 0.
      setErrorCount(errorCount() + 1);
      EndDialog(dialog, 0);
      return;
    }
    // Remembered only once the folder has been entered.
    rememberDestination(destination);

    // While extracting is set, Cancel requests Break instead of ending the dialog at once.
    state.extracting = 1;
    EnableWindow(GetDlgItem(dialog, IDC_START_BROWSE), FALSE);
    EnableWindow(GetDlgItem(dialog, IDC_START_DESTINATION), FALSE);
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    // Pass order: OnInstall (Presetup), then OnBeforeExtract (Delete) in the entered folder, the
    // extraction, and OnAfterExtract (Shortcut).
    runScript(dialog, state.scriptText, ScriptPass::OnInstall);
    runScript(dialog, state.scriptText, ScriptPass::OnBeforeExtract);
    runExtraction(state.modulePath, state.moduleWidePath);
    // The data path reports its place in the archive, which never reaches
    // the archive's end block: a run that went through shows as complete.
    if (stopState() == StopState::None) progressDue = 100;
    // Flushes the log and moves the bar to the due value regardless of the interval.
    showPendingProgress();
    runScript(dialog, state.scriptText, ScriptPass::OnAfterExtract);
    flushLog();
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
    state.extracting = 0;
  }

  // With errors the dialog stays open, so the log can be read beside the summary.
  if (errorCount() > 0) {
    state.finished = 1;
    setInstallLabelToClose(dialog);
    showSummary(dialog);
    return;
  }
  EndDialog(dialog, 1);
}

// Cancel during extraction sets Break, which onFileStart reports as false. With no errors so far
// it also ends the dialog; with errors the dialog stays for the summary.
void cancelHandler(HWND dialog) {
  FrontEndState& state = frontEndState;
  if (state.extracting) setStopState(StopState::Break);
  if (!state.extracting || errorCount() == 0) {
    setStopState(StopState::Closing);
    EndDialog(dialog, 0);
  }
}

}  // namespace

// Unhandled messages return FALSE so that the default dialog processing applies.
INT_PTR CALLBACK startDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  dialogHook(dialog, message, "STARTDLG");
  switch (message) {
    case WM_INITDIALOG:
      return initDialog(dialog);
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          installHandler(dialog);
          return TRUE;
        case IDCANCEL:
          cancelHandler(dialog);
          return TRUE;
        case IDC_START_BROWSE: {
          char folder[PathSize];
          if (browseForFolder(dialog, loadText(TextSelectFolder), folder)) setDestinationText(dialog, folder);
          return TRUE;
        }
      }
      break;
  }
  return FALSE;
}

// Pumping messages here lets a Cancel click be handled between entries; the result is true only
// while the stop state is None.
bool onFileStart(const char* displayName, bool skipped) {
  logInfo(loadText(skipped ? TextSkipping : TextExtracting), displayName);
  pumpMessagesWhenDue();
  return stopState() == StopState::None;
}

// Example: if the bar shows 36 and 37 is due 60 ms after the last move, the bar waits; at 100 ms
// it moves, and a due 100 moves at once.
void onProgress(int64_t total, int64_t done) {
  progressDue = percentOf(uint64_t(done), uint64_t(total));
  if (progressDue != progressShown &&
      (progressDue == 100 || GetTickCount() - lastProgressMove >= ProgressInterval))
    moveProgressBar();
  // A long entry adds no lines for a while: what waits is shown meanwhile.
  flushLogWhenDue();
  pumpMessagesWhenDue();
}

void showPendingProgress() {
  flushLog();
  if (progressDue != progressShown) moveProgressBar();
}

// output must hold PathSize bytes. In UTF-8 mode the chosen path is converted back, and a path
// that does not fit counts as not chosen.
bool browseForFolder(HWND owner, const char* title, char* output) {
  IMalloc* allocator = nullptr;
  if (SHGetMalloc(&allocator) != S_OK || allocator == nullptr) return false;
  bool chosen = false;
  if (sfxSettings.utf8Text) {
    wchar16 wideTitle[TextSize];
    if (!narrowToWide(title, wideTitle, TextSize)) wideTitle[0] = 0;
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.lpszTitle = reinterpret_cast<const wchar_t*>(wideTitle);
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    if (LPITEMIDLIST items = SHBrowseForFolderW(&info)) {
      wchar16 folder[MAX_PATH];
      chosen = SHGetPathFromIDListW(items, reinterpret_cast<wchar_t*>(folder)) != FALSE &&
               wideToText(true, folder, output, PathSize);
      // The shell allocates the item list with its task allocator, so it is freed through that
      // allocator.
      allocator->Free(items);
    }
  } else {
    BROWSEINFOA info = {};
    info.hwndOwner = owner;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    if (LPITEMIDLIST items = SHBrowseForFolderA(&info)) {
      chosen = SHGetPathFromIDListA(items, output) != FALSE;
      allocator->Free(items);
    }
  }
  allocator->Release();
  return chosen;
}

}  // namespace bix
