#include "app/main_flow.h"

#include <commctrl.h>

#include <cstdlib>
#include <new>

#include "app/command_line.h"
#include "app/dialog_text.h"
#include "app/prompts.h"
#include "app/setup_actions.h"
#include "app/sfx_settings.h"
#include "app/start_dialog.h"
#include "crypt/secure_zero.h"
#include "htmlview/html_view.h"
#include "platform/diskfile.h"
#include "platform/errors.h"
#include "platform/frontend.h"
#include "platform/memory.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/win32/system_library.h"
#include "resources/resource_ids.h"

namespace bix {

namespace {

// The engine's callbacks come many times per entry (on every refill of a
// decoder's input, even at the end of a small entry): a look at the message
// queue is a call into the system, and once per callback it costs more than
// the extraction of a small file. They look at most every PumpInterval
// milliseconds and then dispatch what waits, up to PumpBurst messages, so
// that a burst of input is not spread over many intervals.
constexpr DWORD PumpInterval = 10;
constexpr int PumpBurst = 8;

}  // namespace

FrontEndState frontEndState;
SfxSettings sfxSettings;

namespace {

// The one way out of the module: the end of the main flow, the core's fatal
// exit (through the front end's exitProcess, after fatalStop) and a start
// dialog that cannot be shown all end here, with the temporary folder gone
// and the typed password wiped.
[[noreturn]] void leaveModule(int code) {
  if (sfxSettings.tempMode) removeTempFolder();
  secureZero(frontEndState.password, sizeof frontEndState.password);
  setStopState(StopState::Closing);
  std::exit(code);
}

void installFrontEnd() {
  FrontEnd table;
  table.logLine = logLine;
  table.onFileStart = onFileStart;
  table.onProgress = onProgress;
  table.askPassword = askPassword;
  table.askNextVolume = askNextVolume;
  table.askReplace = askReplace;
  table.askRetryWrite = askRetryWriteBox;
  table.pumpOneMessage = pumpMessagesWhenDue;
  table.fatalStop = fatalStop;
  table.exitProcess = leaveModule;
  setFrontEnd(table);
}

// The dialogs cannot be shown: says so in a message box (no window is there
// to hold the log) and ends the process, so that a run that did nothing never
// ends with success.
[[noreturn]] void cannotShowWindow(const char* reason) {
  char text[1100];
  formatTextSized(text, sizeof text, "%s\n%s", loadText(TextCannotShowWindow), reason);
  MessageBoxA(nullptr, text, loadText(TextError), MB_OK | MB_ICONERROR);
  leaveModule(ExitFatal);
}

// Every window made from here on gets the common controls' version 6 (the
// current look): the manifest asking for it is activated only once the
// common controls are known to load. Had the process's own manifest asked
// for them, every control (the error box's too) would be redirected to that
// library, and without it no window at all could say what went wrong.
// Systems without activation contexts keep the classic controls.
void activateControlsManifest() {
  using CreateFn = HANDLE(WINAPI*)(const ACTCTXW*);
  using ActivateFn = BOOL(WINAPI*)(HANDLE, ULONG_PTR*);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "CreateActCtxW")));
  auto activate = reinterpret_cast<ActivateFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "ActivateActCtx")));
  if (create == nullptr || activate == nullptr) return;
  wchar_t path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(frontEndState.instance, path, sizeof path / sizeof path[0]);
  if (length == 0 || length >= sizeof path / sizeof path[0]) return;
  ACTCTXW manifest = {};
  manifest.cbSize = sizeof manifest;
  manifest.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID | ACTCTX_FLAG_HMODULE_VALID;
  manifest.lpSource = path;
  manifest.lpResourceName = MAKEINTRESOURCEW(IDM_CONTROLS_MANIFEST);
  manifest.hModule = frontEndState.instance;
  HANDLE context = create(&manifest);
  ULONG_PTR cookie = 0;
  // Active for the rest of the process: never released.
  if (context != INVALID_HANDLE_VALUE) activate(context, &cookie);
}

// The rich edit libraries and the common controls. Every library comes from
// the system folder only (see system_library.h). Without the rich edit the
// dialogs fall back to plain edit controls; without the common controls they
// cannot be made at all.
void initUiModules() {
  frontEndState.uiModules[0] = loadSystemLibrary("riched32.dll");
  frontEndState.uiModules[1] = loadSystemLibrary("riched20.dll");

  // The common controls library is not imported (an import would be searched
  // for in the program's folder first), so it stays loaded for the process:
  // the window classes it registers live in it.
  HMODULE controls = loadSystemLibrary("comctl32.dll");
  frontEndState.commonControls = controls;
  char reason[MAX_PATH + 64];
  if (controls == nullptr) {
    formatTextSized(reason, sizeof reason, loadText(TextCannotOpen), "comctl32.dll");
    cannotShowWindow(reason);
  }
  using InitFn = void(WINAPI*)();
  using InitExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControls")));
  if (init != nullptr) init();
  auto initEx = reinterpret_cast<InitExFn>(reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControlsEx")));
  if (initEx != nullptr) {
    INITCOMMONCONTROLSEX classes = {8, 0x7FF};
    if (!initEx(&classes)) cannotShowWindow("InitCommonControlsEx (comctl32.dll)");
  }
  activateControlsManifest();
}

void releaseUiModules() {
  for (HMODULE& module : frontEndState.uiModules) {
    if (module != nullptr) FreeLibrary(module);
    module = nullptr;
  }
  if (frontEndState.commonControls != nullptr) FreeLibrary(frontEndState.commonControls);
  frontEndState.commonControls = nullptr;
}

HtmlView* makeView() {
  void* memory = allocate(sizeof(HtmlView));
  if (memory == nullptr) outOfMemory();
  return new (memory) HtmlView;
}

void destroyView(HtmlView* view) {
  view->~HtmlView();
  release(view);
}

}  // namespace

void pumpOneMessage() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) return;
  if (GetMessageA(&message, nullptr, 0, 0) <= 0) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

void pumpMessagesWhenDue() {
  static DWORD lastLook = 0;
  const DWORD now = GetTickCount();
  if (now - lastLook < PumpInterval && lastLook != 0) return;
  lastLook = now;
  for (int i = 0; i < PumpBurst; ++i) {
    MSG message;
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) || message.message == WM_QUIT) return;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void fatalStop() {
  FrontEndState& state = frontEndState;
  showPendingProgress();
  state.finished = 1;
  if (state.dialogWindow != nullptr) SetDlgItemTextA(state.dialogWindow, IDOK, loadText(TextClose));
  state.extracting = 0;
  state.fatalStopSeen = 1;
  if (state.dialogWindow != nullptr) {
    ShowWindow(state.dialogWindow, SW_SHOWNORMAL);
    if (state.scriptLength == 0 && !state.logStarted)
      SendMessageA(state.dialogWindow, WM_COMMAND, IDOK, 0);
    // Sleep between messages instead of spinning; the timeout keeps the loop
    // safe from messages that arrived while one was being dispatched.
    while (stopState() != StopState::Closing) {
      pumpOneMessage();
      if (stopState() != StopState::Closing) MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
  }
}

void runMainFlow() {
  FrontEndState& state = frontEndState;
  installFrontEnd();
  restrictLibrarySearchToSystemFolder();

  // 1. The lead bytes of the system code page, for every name routine.
  buildLeadByteTable(leadBytes());

  // 2. The command line: tail for the setup programs and the silent switch.
  // On the NT family the front end's texts are UTF-8 (see SfxSettings), so
  // that no name is bent into the ANSI code page on its way to a wide call.
  sfxSettings.utf8Text = isNtPlatform() != 0;
  if (sfxSettings.utf8Text) {
    const wchar16* wide = reinterpret_cast<const wchar16*>(GetCommandLineW());
    const size_t size = 3 * wideLength(wide) + 1;
    char* line = static_cast<char*>(allocate(size));
    if (line == nullptr) outOfMemory();
    wideToUtf8(wide, line, size);
    parseCommandLine(line, sfxSettings.commandTail, &sfxSettings.silentMode, &sfxSettings.silentFromCommandLine);
    release(line);
  } else {
    parseCommandLine(GetCommandLineA(), sfxSettings.commandTail, &sfxSettings.silentMode,
                     &sfxSettings.silentFromCommandLine);
  }

  // 3-4. The program's own path, published for the setup programs and the
  // script's environment references. On the NT family the wide path is the
  // true one; the narrow one is for messages.
  if (isNtPlatform() != 0) {
    wchar_t* wide = reinterpret_cast<wchar_t*>(state.moduleWidePath);
    DWORD length = GetModuleFileNameW(nullptr, wide, PathSize);
    if (length >= PathSize) length = 0;
    wide[length] = 0;
    wideToNarrowForDisplay(state.moduleWidePath, state.modulePath, sizeof state.modulePath);
    SetEnvironmentVariableW(L"sfxname", wide);
  } else {
    DWORD length = GetModuleFileNameA(nullptr, state.modulePath, sizeof state.modulePath);
    if (length >= sizeof state.modulePath) length = sizeof state.modulePath - 1;
    state.modulePath[length] = 0;
    SetEnvironmentVariableA("sfxname", state.modulePath);
  }

  // 5. The module and its pictures.
  state.instance = GetModuleHandleA(nullptr);
  state.dialogIcon = LoadIconA(state.instance, MAKEINTRESOURCEA(IDI_MODULE));
  state.dialogBitmap = LoadBitmapA(state.instance, MAKEINTRESOURCEA(IDB_SIDE_PICTURE));

  // 6. Rich edit and common controls.
  initUiModules();

  // 7. The localised message block and the reading direction.
  loadModuleMessages(state.modulePath, state.moduleWidePath);

  // 8. The two HTML views, owned here.
  HtmlView* startView = makeView();
  HtmlView* licenceView = makeView();
  state.startView = startView;
  state.licenceView = licenceView;

  // 9-10. The start dialog; everything the user sees happens inside it.
  // On the NT family its controls are wide ones, so that the destination
  // box holds any name the user types.
  const INT_PTR shown = sfxSettings.utf8Text ? DialogBoxParamW(state.instance, L"STARTDLG", nullptr, startDialogProc, 0)
                                             : DialogBoxParamA(state.instance, "STARTDLG", nullptr, startDialogProc, 0);
  if (shown == -1) cannotShowWindow("STARTDLG");
  state.dialogWindow = nullptr;
  state.startView = nullptr;
  state.licenceView = nullptr;

  // 11. The script's Setup commands, only after a run without stop or error.
  if (stopState() == StopState::None && errorCount() == 0) runScript(nullptr, state.scriptText, ScriptPass::OnExit);

  // 12. Shutdown: what the dialogs used, then the way every run ends.
  destroyView(licenceView);
  destroyView(startView);
  releaseUiModules();
  if (state.scriptLength > 0 && state.scriptText != nullptr) {
    HeapFree(GetProcessHeap(), 0, state.scriptText);
    state.scriptText = nullptr;
    state.scriptLength = 0;
  }
  // The icon from LoadIconA is shared and freed by the system; only the bitmap
  // is ours to delete.
  if (state.dialogBitmap != nullptr) DeleteObject(state.dialogBitmap);
  if (exitCode() == ExitSuccess && stopState() != StopState::None) setError(ExitUserBreak);
  leaveModule(exitCode());
}

}  // namespace bix
