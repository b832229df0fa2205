/*
 * Provides the system side of the setup script: a ScriptHost whose function pointers route script
 * operations to the dialog window, the shell, the registry and the file system. It also provides
 * program launching, masked deletion, shortcuts, saved destinations and a per-process temporary
 * folder. Each text reaches Windows in one of two forms chosen by sfxSettings.utf8Text: ANSI calls
 * take it as is, while UTF-8 is turned into UTF-16 through WideText for the wide calls.
 * createTempFolder fills createdTempFolder once and hands out the same folder afterwards;
 * removeTempFolder deletes that tree and empties the path again.
 */
#include "app/setup_actions.h"

#include <objbase.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <new>

#include "app/sfx_settings.h"
#include "platform/diskfile.h"
#include "platform/errors.h"
#include "platform/filesystem.h"
#include "platform/file_extras.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "resources/resource_ids.h"

namespace bix {

namespace {

// The shell link class and its interfaces, spelled out so that no import
// library of GUIDs is needed.
const CLSID shellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The narrow and wide shell link interfaces; createShortcut picks one by the text form.
const IID shellLinkInterface = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID shellLinkWideInterface = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Queried from the link by saveLink to write the shortcut file.
const IID persistFileInterface = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Key under HKEY_CURRENT_USER holding one value per default path, named by savedValueName.
const char savedDestinationsKey[] = "Software\\Bixarc SFX";

// The temporary folder this process created, empty before.
char createdTempFolder[PathSize];

// True when the script's texts are UTF-8, which sends every call below through its wide form.
bool utf8() { return sfxSettings.utf8Text; }

// Appends only while at least one character and the terminator fit, and copies at most size - used
// bytes, so a long text is cut, not overrun.
void appendLimited(char* buffer, size_t size, const char* text) {
  size_t used = textLength(buffer);
  if (used + 1 < size) copyTextLimited(buffer + used, text, size - used);
}

void addBackslash(char* path, size_t size) {
  // Tests the last whole character, not the last byte, so a multibyte trail byte equal to '\\' is
  // not mistaken for a separator.
  if (path[0] != 0 && *pointToLastChar(path) != '\\') appendLimited(path, size, "\\");
}

void addBackslash(wchar16* path, size_t size) {
  size_t length = wideLength(path);
  // Appends only when the backslash and the terminator both fit.
  if (length > 0 && path[length - 1] != u'\\' && length + 1 < size) wideCopy(path + length, u"\\");
}

// A front-end text back from a wide call into out (PathSize bytes); false
// when it cannot be spelled in the text's form (never a look-alike).
bool textOf(const wchar_t* wide, char* out) {
  return wideToText(utf8(), reinterpret_cast<const wchar16*>(wide), out, PathSize);
}

// The low byte of GetVersion's low word is the major version, so this holds on NT 4.0 only.
bool isNt4() { return isNtPlatform() != 0 && LOBYTE(LOWORD(GetVersion())) == 4; }

// One folder level of removeTree, on the heap: the recursion may go as deep
// as a name can.
struct TreeLevel {
  // Holds the scan state and both mask forms, all on the heap, so that each recursion level uses
  // little stack.
  DirectoryScan scan;
  FindData found;
  char mask[PathSize];
  wchar16 wideMask[PathSize];
};

// Removes a file, or a folder with everything in it. A link or junction is
// removed itself; what it points to is never entered. The names are a pair
// as the file services take them (either may be null or empty).
bool removeTree(const char* path, const wchar16* widePath) {
  // Read-only is cleared first because removal of a read-only item fails. The children's results
  // are not checked; only the final folder removal decides the answer.
  uint32_t attributes = readAttributes(path, widePath);
  if (attributes == InvalidFileAttributes) return false;
  bool folder = (attributes & FileAttrFolder) != 0;
  if (attributes & FileAttrReadOnly) writeAttributes(path, widePath, attributes & ~FileAttrReadOnly);
  if (!folder) return removeFile(path, widePath);
  // A reparse-point folder skips enumeration and goes straight to the removal of the link itself.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    TreeLevel* level = new TreeLevel;
    level->mask[0] = 0;
    level->wideMask[0] = 0;
    // Builds "folder\\*" in each form that was given; for example "C:\\Temp\\x" becomes
    // "C:\\Temp\\x\\*".
    if (path != nullptr && path[0] != 0) {
      copyTextLimited(level->mask, path, PathSize);
      addBackslash(level->mask, PathSize);
      appendLimited(level->mask, PathSize, "*");
    }
    if (widePath != nullptr && widePath[0] != 0) {
      wideCopyLimited(level->wideMask, widePath, PathSize);
      addBackslash(level->wideMask, PathSize);
      // Two units: the '*' and the terminator.
      if (wideLength(level->wideMask) + 2 <= PathSize) wideAppend(level->wideMask, u"*");
    }
    level->scan.setMask(level->mask[0] != 0 ? level->mask : nullptr, level->wideMask);
    while (level->scan.next(level->found))
      removeTree(level->found.name[0] != 0 ? level->found.name : nullptr, level->found.wideName);
    delete level;
  }
  return removeFolder(path, widePath);
}

// ---------------------------------------------------------------------------
// The operations of the script host; the context is the dialog window.

HWND windowOf(void* context) { return static_cast<HWND>(context); }

bool hostExpand(void*, const char* text, char* out, size_t outSize) {
  if (!utf8()) {
    // The return value is the needed size with terminator: 0 is failure and more than outSize
    // means the result was cut. Needing 1500 with outSize 1024 returns false.
    DWORD length = ExpandEnvironmentStringsA(text, out, DWORD(outSize));
    return length != 0 && length <= outSize;
  }
  WideText<ScriptLineSize> value(text);
  wchar16 expanded[ScriptLineSize];
  DWORD length = ExpandEnvironmentStringsW(value.get(), reinterpret_cast<wchar_t*>(expanded), ScriptLineSize);
  // Also false when the expansion cannot be spelled back in the front end's text form.
  return length != 0 && length <= ScriptLineSize && wideToText(true, expanded, out, outSize);
}

void hostSetWindowTitle(void* context, const char* title) {
  // A script run without a window still works: window operations are skipped.
  if (windowOf(context) == nullptr) return;
  if (utf8())
    SetWindowTextW(windowOf(context), WideText<ScriptLineSize>(title).get());
  else
    SetWindowTextA(windowOf(context), title);
}

void hostSetDestination(void* context, const char* path) { setDestinationText(windowOf(context), path); }

// Adds a choice to the destination combo box of the start dialog.
void hostAddDestinationChoice(void* context, const char* path) {
  if (windowOf(context) == nullptr) return;
  if (utf8())
    SendDlgItemMessageW(windowOf(context), IDC_START_DESTINATION, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(WideText<>(path).get()));
  else
    SendDlgItemMessageA(windowOf(context), IDC_START_DESTINATION, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path));
}

bool hostProgramFilesFolder(void*, char* out) { return programFilesFolder(out); }
void hostLookupSavedDestination(void*, char* path) { lookupSavedDestination(path); }

// A null context gives a message box without an owner.
bool hostAskQuestion(void* context, const char* question, const char* title) {
  const UINT style = MB_YESNO | MB_ICONQUESTION;
  if (utf8())
    return MessageBoxW(windowOf(context), WideText<ScriptLineSize>(question).get(),
                       WideText<ScriptLineSize>(title).get(), style) == IDYES;
  return MessageBoxA(windowOf(context), question, title, style) == IDYES;
}

void hostEndDialog(void* context, int result) {
  if (windowOf(context) != nullptr) EndDialog(windowOf(context), result);
}

bool hostCreateTempFolder(void*, char* out) { return createTempFolder(out); }

void hostRunProgram(void* context, char* commandLine, bool isPresetup) {
  runProgram(windowOf(context), commandLine, isPresetup);
}

void hostDeleteMatching(void*, const char* mask) { deleteMatching(mask); }
bool hostSpecialFolderPath(void*, int csidl, char* out) { return specialFolderPath(csidl, out); }

bool hostCreateLink(void*, const char* target, const char* linkPath, const char* description, const char* arguments,
                    const char* iconFile) {
  return createShortcut(target, linkPath, description, arguments, iconFile);
}

// Tells the shell that the folder's contents changed so open views of it refresh.
void hostFolderChanged(void*, const char* folder) {
  if (utf8())
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, WideText<>(folder).get(), nullptr);
  else
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, folder, nullptr);
}

}  // namespace

void setDestinationText(HWND dialog, const char* path) {
  // A null dialog is ignored, as when the script runs with no window.
  if (dialog == nullptr) return;
  if (utf8())
    SetDlgItemTextW(dialog, IDC_START_DESTINATION, WideText<>(path).get());
  else
    SetDlgItemTextA(dialog, IDC_START_DESTINATION, path);
}

// Converts in place and returns the same pointer. size units are enough for UTF-16, since each
// unit takes at least one UTF-8 byte: "é" is 2 bytes, 1 unit and 1 ANSI byte.
char* textForDisplay(char* text) {
  if (text == nullptr || !utf8()) return text;
  // No ANSI form is longer than the UTF-8 form of the same characters.
  const size_t size = textLength(text) + 1;
  wchar16* wide = static_cast<wchar16*>(allocate(size * sizeof(wchar16)));
  if (wide == nullptr) outOfMemory();
  utf8ToWide(text, wide, size);
  wideToNarrowForDisplay(wide, text, size);
  release(wide);
  return text;
}

ScriptHost systemScriptHost(HWND window) {
  // The window becomes the context that each host operation casts back to an HWND.
  ScriptHost host;
  host.context = window;
  host.expandEnvironment = hostExpand;
  host.setWindowTitle = hostSetWindowTitle;
  host.setDestination = hostSetDestination;
  host.addDestinationChoice = hostAddDestinationChoice;
  host.programFilesFolder = hostProgramFilesFolder;
  host.lookupSavedDestination = hostLookupSavedDestination;
  host.askQuestion = hostAskQuestion;
  host.endDialog = hostEndDialog;
  host.createTempFolder = hostCreateTempFolder;
  host.runProgram = hostRunProgram;
  host.deleteMatching = hostDeleteMatching;
  host.specialFolderPath = hostSpecialFolderPath;
  host.createLink = hostCreateLink;
  host.folderChanged = hostFolderChanged;
  return host;
}

void runScript(HWND window, const char* scriptText, ScriptPass pass) {
  runScript(systemScriptHost(window), sfxSettings, scriptText, pass);
}

// ---------------------------------------------------------------------------
// Programs.

namespace {

// Starts the program of a split command line through the shell; false when
// it was not started (a missing Presetup is passed over this way).
bool startNarrow(const ProgramLaunch& launch, char* commandLine, bool isPresetup, HANDLE& process) {
  SHELLEXECUTEINFOA info;
  fillBytes(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
  info.nShow = SW_SHOWNORMAL;
  info.lpFile = launch.file;
  info.lpParameters = launch.parameters;
  info.lpVerb = launch.verb;

  char fullPath[PathSize];
  bool exists = fileExists(launch.file);
  if (exists) {
    getFullPath(launch.file, fullPath);
    info.lpFile = fullPath;
  }
  // A missing Presetup counts as absent only when "name.exe" is missing too: for "setup" with
  // "setup.exe" present the shell is still asked with "setup".
  if (isPresetup && !exists) {
    char withExe[PathSize];
    copyTextLimited(withExe, launch.file, sizeof withExe);
    appendLimited(withExe, sizeof withExe, ".exe");
    if (!fileExists(withExe)) return false;
  }
  if (!ShellExecuteExA(&info)) {
    info.fMask &= ~SEE_MASK_FLAG_NO_UI;
    info.lpFile = commandLine;
    if (!ShellExecuteExA(&info)) return false;
  }
  process = info.hProcess;
  return true;
}

// The same through the wide calls, for UTF-8 texts.
bool startWide(const ProgramLaunch& launch, char* commandLine, bool isPresetup, HANDLE& process) {
  // Any text that cannot be converted is handled by WideText, and absent parameters stay null for
  // the shell.
  WideText<> file(launch.file);
  WideText<CommandLineSize> parameters(launch.parameters);
  WideText<CommandLineSize> whole(commandLine);
  SHELLEXECUTEINFOW info;
  fillBytes(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
  info.nShow = SW_SHOWNORMAL;
  info.lpFile = file.get();
  info.lpParameters = launch.parameters != nullptr ? parameters.get() : nullptr;
  info.lpVerb = launch.verb != nullptr ? L"Install" : nullptr;

  wchar16 fullPath[PathSize];
  bool exists = fileExists(nullptr, file.units);
  if (exists) {
    getFullPath(file.units, fullPath);
    info.lpFile = reinterpret_cast<const wchar_t*>(fullPath);
  }
  if (isPresetup && !exists) {
    wchar16 withExe[PathSize];
    // Copies at most PathSize - 4 units so that ".exe" and the terminator still fit.
    wideCopyLimited(withExe, file.units, PathSize - 4);
    wideAppend(withExe, u".exe");
    if (!fileExists(nullptr, withExe)) return false;
  }
  if (!ShellExecuteExW(&info)) {
    info.fMask &= ~SEE_MASK_FLAG_NO_UI;
    info.lpFile = whole.get();
    if (!ShellExecuteExW(&info)) return false;
  }
  process = info.hProcess;
  return true;
}

}  // namespace

void runProgram(HWND window, char* commandLine, bool isPresetup) {
  // The command line buffer is changed in place: the settings' tail is appended before splitting.
  appendCommandTail(commandLine, sfxSettings.commandTail);
  ProgramLaunch launch = splitCommandLine(commandLine);
  HANDLE process = nullptr;
  const bool started = utf8() ? startWide(launch, commandLine, isPresetup, process)
                              : startNarrow(launch, commandLine, isPresetup, process);
  if (!started) return;

  // Only Presetup and temporary mode wait for the program, and the dialog is hidden meanwhile so
  // that it cannot be used.
  if ((isPresetup || sfxSettings.tempMode) && process != nullptr) {
    bool hidden = window != nullptr && IsWindowVisible(window);
    if (hidden) ShowWindow(window, SW_HIDE);
    WaitForInputIdle(process, 2000);
    // The queue is kept from filling up while nothing is dispatched.
    while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT) {
      MSG message;
      // Messages are removed without being dispatched, which keeps the queue from filling but
      // leaves the dialog inert.
      PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
    }
    if (hidden) ShowWindow(window, SW_SHOW);
  }
  if (process != nullptr) CloseHandle(process);

  // A document or script may hand its work on to another process: give it
  // time before the caller goes on (and, in temporary mode, removes files).
  if (compareExtension(launch.file, "exe")) return;
  Sleep(!isPresetup && sfxSettings.tempMode ? 7000 : isPresetup ? 200 : 1000);
}

// ---------------------------------------------------------------------------
// Delete.

namespace {

// Appends "." and the decimal number to text (PathSize units); false when
// it does not fit.
bool appendNumber(wchar16* text, unsigned number) {
  // For "a.txt" and 7 the text becomes "a.txt.7"; the length check keeps the terminator inside
  // PathSize.
  char digits[16];
  formatText(digits, ".%u", number);
  size_t length = wideLength(text);
  if (length + textLength(digits) + 1 > PathSize) return false;
  for (const char* p = digits; *p != 0; ++p) text[length++] = wchar16(*p);
  text[length] = 0;
  return true;
}

}  // namespace

void deleteMatching(const char* mask) {
  // The mask is the script's, but what it names must stay inside the
  // destination: "..", absolute and drive names are refused.
  if (!isMaskInsideFolder(mask)) return;
  wchar16 folder[PathSize];
  // The mask is made relative to this folder, which is used below to decide whether the
  // destination is a drive root.
  if (!workingFolder(folder)) return;
  // The items are named relative to the destination (the working folder),
  // which the file services put in front: a deep tree in a long destination
  // still fits the names' buffers.
  wchar16 wideMask[PathSize];
  textToWide(utf8(), mask, wideMask, PathSize);
  if (wideMask[0] == 0) return;

  // Nor may a folder along the mask be a link that leads elsewhere.
  for (wchar16* p = wideMask; *p != 0; ++p) {
    if (!isPathSeparator(*p)) continue;
    wchar16 saved = *p;
    *p = 0;
    uint32_t attributes = readAttributes(nullptr, wideMask);
    *p = saved;
    if (attributes != InvalidFileAttributes && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  }

  wchar16 root[PathSize];
  getPathRoot(folder, root);
  addBackslash(root, PathSize);
  // "C:\\" has length 3 and so counts as a root; "C:\\Apps" has root "C:\\", shorter than itself,
  // and does not.
  bool atRoot = wideLength(folder) < 4 || wideLength(root) >= wideLength(folder);

  DirectoryScan scan;
  scan.setMask(nullptr, wideMask);
  FindData found;
  while (scan.next(found)) {
    const char* item = found.name[0] != 0 ? found.name : nullptr;
    const wchar16* wideItem = found.wideName;
    // Clearing every attribute, read-only included, lets the removal below succeed.
    writeAttributes(item, wideItem, 0);
    // On NT 4.0 matched folders are not removed recursively.
    if (found.isFolder && !isNt4()) {
      // A folder hit by a wildcard in a root destination ends the whole scan, not just this item.
      if (atRoot && isWildcard(mask)) break;
      removeTree(item, wideItem);
    }
    // A folder already removed by removeTree fails fileExists and is passed over.
    if (fileExists(item, wideItem) && !removeFile(item, wideItem)) {
      // In use: out of the way under a free name, and gone at the next start.
      wchar16 itemName[PathSize];
      if (wideItem[0] != 0)
        wideCopy(itemName, wideItem);
      else if (!narrowToWide(found.name, itemName, PathSize))
        continue;
      // Tries "name.0.tmp", "name.1.tmp" and so on, taking the first free name up to 99999.
      for (unsigned counter = 0; counter < 100000; ++counter) {
        wchar16 moved[PathSize];
        wideCopy(moved, itemName);
        // Five units for ".tmp" and the terminator.
        if (!appendNumber(moved, counter) || wideLength(moved) + 5 > PathSize) break;
        wideAppend(moved, u".tmp");
        if (!fileExists(nullptr, moved)) {
          if (renameFile(nullptr, nullptr, itemName, moved)) removeAtRestart(moved);
          break;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Shortcuts.

namespace {

// Fills and saves a link through either form of the shell link interface.
// folder, the working folder, may be null.
template <typename Link, typename Char>
bool saveLink(Link* link, const Char* target, const Char* description, const Char* arguments, const Char* iconFile,
              const Char* folder, const wchar_t* linkFile) {
  // The setters' results are ignored; only the Save through IPersistFile decides the answer.
  link->SetPath(target);
  link->SetDescription(description);
  if (iconFile != nullptr) link->SetIconLocation(iconFile, 0);
  if (arguments != nullptr) link->SetArguments(arguments);
  if (folder != nullptr) link->SetWorkingDirectory(folder);
  bool saved = false;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(persistFileInterface, reinterpret_cast<void**>(&file)))) {
    // TRUE makes the link remember the saved file as its current file.
    saved = SUCCEEDED(file->Save(linkFile, TRUE));
    file->Release();
  }
  return saved;
}

}  // namespace

bool createShortcut(const char* target, const char* linkPath, const char* description, const char* arguments,
                    const char* iconFile) {
  bool saved = false;
  // OleInitialize may also succeed when OLE is already set up; each success is balanced by the
  // OleUninitialize at the end.
  HRESULT ole = OleInitialize(nullptr);
  WideText<> linkFile(linkPath);
  // A null description becomes an empty one, since it is always set on the link.
  if (description == nullptr) description = "";
  if (utf8()) {
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(shellLinkClass, nullptr, CLSCTX_INPROC_SERVER, shellLinkWideInterface,
                                   reinterpret_cast<void**>(&link)))) {
      WideText<> wideTarget(target), icon(iconFile), folder(target);
      WideText<ScriptLineSize> wideDescription(description), wideArguments(arguments);
      // folder is the target with its name part removed; hasFolder decides whether it is set as
      // the working folder.
      removeNamePart(folder.units);
      const bool hasFolder = folder.units[0] != 0 && wideEqual(folder.units, wideTarget.units) != 0;
      saved = saveLink(link, wideTarget.get(), wideDescription.get(), arguments != nullptr ? wideArguments.get() : nullptr,
                       iconFile != nullptr ? icon.get() : nullptr, hasFolder ? folder.get() : nullptr, linkFile.get());
      link->Release();
    }
  } else {
    IShellLinkA* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(shellLinkClass, nullptr, CLSCTX_INPROC_SERVER, shellLinkInterface,
                                   reinterpret_cast<void**>(&link)))) {
      char folder[PathSize];
      copyTextLimited(folder, target, sizeof folder);
      removeNamePart(folder);
      const bool hasFolder = folder[0] != 0 && equalText(folder, target) != 0;
      // The narrow form saves only when the link path converted to a non-empty wide text.
      if (linkFile.units[0] != 0)
        saved = saveLink(link, target, description, arguments, iconFile, hasFolder ? folder : nullptr, linkFile.get());
      link->Release();
    }
  }
  if (SUCCEEDED(ole)) OleUninitialize();
  return saved;
}

bool specialFolderPath(int csidl, char* out) {
  out[0] = 0;
  IMalloc* allocator = nullptr;
  // The shell's allocator is needed to free the item list that SHGetSpecialFolderLocation returns.
  if (SHGetMalloc(&allocator) != S_OK) return false;
  LPITEMIDLIST items = nullptr;
  bool found = false;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &items)) && items != nullptr) {
    if (utf8()) {
      wchar_t path[MAX_PATH];
      // The wide path must also be spelled in the front end's text form, or the lookup counts as
      // failed.
      found = SHGetPathFromIDListW(items, path) != 0 && textOf(path, out);
    } else {
      found = SHGetPathFromIDListA(items, out) != 0;
    }
    allocator->Free(items);
  }
  allocator->Release();
  // out is left empty on any failure.
  if (!found) out[0] = 0;
  return found;
}

// ---------------------------------------------------------------------------
// Registry.

namespace {

// A REG_SZ value into out (PathSize bytes), always terminated; names and
// value in the front end's text form.
bool readStringValue(HKEY root, const char* keyName, const char* valueName, char* out) {
  HKEY key;
  DWORD type = 0;
  LONG status;
  if (utf8()) {
    if (RegOpenKeyExW(root, WideText<>(keyName).get(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    wchar_t value[PathSize];
    // One unit is held back so that a value stored without terminator can still be terminated.
    DWORD size = sizeof value - sizeof value[0];
    status = RegQueryValueExW(key, WideText<>(valueName).get(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    // size is in bytes; a 10-byte value of four characters and terminator is terminated at index
    // 5, and larger sizes are clamped to the last unit.
    value[size / sizeof value[0] < PathSize ? size / sizeof value[0] : PathSize - 1] = 0;
    // REG_EXPAND_SZ is accepted but returned unexpanded.
    return status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && textOf(value, out);
  }
  if (RegOpenKeyExA(root, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char value[PathSize];
  DWORD size = sizeof value - 1;
  status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  value[size < sizeof value ? size : sizeof value - 1] = 0;
  copyText(out, value);
  return true;
}

}  // namespace

bool programFilesFolder(char* out) {
  out[0] = 0;
  // The standard location of the Program Files folder under HKEY_LOCAL_MACHINE.
  return readStringValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", out);
}

void storeSavedDestination(const char* defaultPath, const char* destination) {
  char name[PathSize];
  // The value name is derived from the default path, so each default keeps its own remembered
  // destination.
  savedValueName(defaultPath, name);
  HKEY key;
  if (utf8()) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, WideText<>(savedDestinationsKey).get(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    WideText<> value(destination);
    // The size is in bytes and includes the terminator; a failed write is ignored.
    RegSetValueExW(key, WideText<>(name).get(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.get()),
                   DWORD((wideLength(value.units) + 1) * sizeof(wchar16)));
  } else {
    if (RegCreateKeyExA(HKEY_CURRENT_USER, savedDestinationsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(destination),
                   DWORD(textLength(destination) + 1));
  }
  RegCloseKey(key);
}

bool readSavedDestination(const char* defaultPath, char* path) {
  char name[PathSize];
  savedValueName(defaultPath, name);
  return readStringValue(HKEY_CURRENT_USER, savedDestinationsKey, name, path);
}

void rememberDestination(const char* destination) {
  // Stored only when saving is switched on and there is a default path to name the value by.
  if (sfxSettings.savePath && sfxSettings.defaultPath[0] != 0)
    storeSavedDestination(sfxSettings.defaultPath, destination);
}

void lookupSavedDestination(char* path) {
  // path is both the default that names the value and the output; it changes only when a saved
  // value is found.
  if (!sfxSettings.savePath) return;
  char saved[PathSize];
  if (readSavedDestination(path, saved)) copyText(path, saved);
}

// ---------------------------------------------------------------------------
// The temporary folder.

bool createTempFolderIn(const char* baseFolder, char* out) {
  char base[PathSize];
  copyTextLimited(base, baseFolder, sizeof base);
  addBackslash(base, sizeof base);
  bool baseMade = false;
  for (int counter = 0; counter < 100000; ++counter) {
    char candidate[PathSize];
    // For the base "C:\\Temp" the first try is "C:\\Temp\\" followed by TempFolderPrefix and 0.
    formatTextSized(candidate, sizeof candidate, "%s%s%d", base, TempFolderPrefix, counter);
    // Created here or not used at all: CreateDirectory fails for any name
    // that exists, so a folder prepared by someone else is passed over.
    const BOOL created = utf8() ? CreateDirectoryW(WideText<>(candidate).get(), nullptr)
                                : CreateDirectoryA(candidate, nullptr);
    if (created) {
      copyText(out, candidate);
      return true;
    }
    DWORD error = GetLastError();
    // A missing base is created once, and the same counter is tried again thanks to the decrement.
    if (error == ERROR_PATH_NOT_FOUND && !baseMade) {
      makeParentFolders(nullptr, WideText<>(base).units, false);
      baseMade = true;
      --counter;
      continue;
    }
    // Existing names and denied access move on to the next number; any other error ends the
    // search.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) return false;
  }
  return false;
}

bool createTempFolder(char* out) {
  // Made only once per process; later calls return the same folder.
  if (createdTempFolder[0] == 0) {
    char base[PathSize];
    if (utf8()) {
      wchar_t wideBase[PathSize];
      DWORD length = GetTempPathW(PathSize, wideBase);
      // GetTempPath returns the needed length when the buffer is too small, hence the upper bound.
      if (length == 0 || length >= PathSize || !textOf(wideBase, base)) return false;
    } else {
      DWORD length = GetTempPathA(sizeof base, base);
      if (length == 0 || length >= sizeof base) return false;
    }
    if (!createTempFolderIn(base, createdTempFolder)) {
      createdTempFolder[0] = 0;
      return false;
    }
  }
  copyText(out, createdTempFolder);
  return true;
}

void removeTempFolder() {
  // Only the folder this process created, and only under its own name. The
  // folder goes even when the temporary-mode question was declined: it was
  // made by us and nothing was extracted into it.
  if (createdTempFolder[0] == 0 || !isTempFolderName(createdTempFolder)) return;
  // The folder cannot go while it is current.
  if (utf8()) {
    // The parent becomes current first so that the folder is no longer in use when the tree is
    // removed.
    WideText<> folder(createdTempFolder);
    wchar16 parent[PathSize];
    wideCopy(parent, folder.units);
    removeNamePart(parent);
    SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(parent));
    removeTree(nullptr, folder.units);
  } else {
    char parent[PathSize];
    copyText(parent, createdTempFolder);
    removeNamePart(parent);
    SetCurrentDirectoryA(parent);
    removeTree(createdTempFolder, nullptr);
  }
  // Emptied even when removal failed, so a second call does nothing.
  createdTempFolder[0] = 0;
}

}  // namespace bix
