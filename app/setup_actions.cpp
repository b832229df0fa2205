#include "app/setup_actions.h"

#include <objbase.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include "app/sfx_settings.h"
#include "platform/diskfile.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "resources/resource_ids.h"

namespace bix {

namespace {

// The shell link class and its interfaces, spelled out so that no import
// library of GUIDs is needed.
const CLSID shellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID shellLinkInterface = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID persistFileInterface = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

const char savedDestinationsKey[] = "Software\\Bixarc SFX";

// The temporary folder this process created, empty before.
char createdTempFolder[PathSize];

void appendLimited(char* buffer, size_t size, const char* text) {
  size_t used = textLength(buffer);
  if (used + 1 < size) copyTextLimited(buffer + used, text, size - used);
}

void addBackslash(char* path, size_t size) {
  if (path[0] != 0 && *pointToLastChar(path) != '\\') appendLimited(path, size, "\\");
}

bool isNt4() { return isNtPlatform() != 0 && LOBYTE(LOWORD(GetVersion())) == 4; }

// Removes a file, or a folder with everything in it. A link or junction is
// removed itself; what it points to is never entered.
bool removeTree(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!folder) return DeleteFileA(path) != 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    char mask[PathSize];
    copyTextLimited(mask, path, sizeof mask);
    addBackslash(mask, sizeof mask);
    size_t folderLength = textLength(mask);
    appendLimited(mask, sizeof mask, "*");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(mask, &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const char* name = found.cFileName;
        if (equalText(name, ".") == 0 || equalText(name, "..") == 0) continue;
        char child[PathSize];
        copyBytes(child, mask, folderLength);
        child[folderLength] = 0;
        if (folderLength + textLength(name) + 1 > sizeof child) continue;
        appendLimited(child, sizeof child, name);
        removeTree(child);
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
  }
  return RemoveDirectoryA(path) != 0;
}

// ---------------------------------------------------------------------------
// The operations of the script host; the context is the dialog window.

HWND windowOf(void* context) { return static_cast<HWND>(context); }

bool hostExpand(void*, const char* text, char* out, size_t outSize) {
  DWORD length = ExpandEnvironmentStringsA(text, out, DWORD(outSize));
  return length != 0 && length <= outSize;
}

void hostSetWindowTitle(void* context, const char* title) {
  if (windowOf(context) != nullptr) SetWindowTextA(windowOf(context), title);
}

void hostSetDestination(void* context, const char* path) {
  if (windowOf(context) != nullptr) SetDlgItemTextA(windowOf(context), IDC_START_DESTINATION, path);
}

void hostAddDestinationChoice(void* context, const char* path) {
  if (windowOf(context) != nullptr)
    SendDlgItemMessageA(windowOf(context), IDC_START_DESTINATION, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path));
}

bool hostProgramFilesFolder(void*, char* out) { return programFilesFolder(out); }
void hostLookupSavedDestination(void*, char* path) { lookupSavedDestination(path); }

bool hostAskQuestion(void* context, const char* question, const char* title) {
  return MessageBoxA(windowOf(context), question, title, MB_YESNO | MB_ICONQUESTION) == IDYES;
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

void hostFolderChanged(void*, const char* folder) { SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, folder, nullptr); }

}  // namespace

ScriptHost systemScriptHost(HWND window) {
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

void runProgram(HWND window, char* commandLine, bool isPresetup) {
  appendCommandTail(commandLine, sfxSettings.commandTail);
  ProgramLaunch launch = splitCommandLine(commandLine);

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
  if (isPresetup && !exists) {
    char withExe[PathSize];
    copyTextLimited(withExe, launch.file, sizeof withExe);
    appendLimited(withExe, sizeof withExe, ".exe");
    if (!fileExists(withExe)) return;
  }
  if (!ShellExecuteExA(&info)) {
    info.fMask &= ~SEE_MASK_FLAG_NO_UI;
    info.lpFile = commandLine;
    if (!ShellExecuteExA(&info)) return;
  }

  if ((isPresetup || sfxSettings.tempMode) && info.hProcess != nullptr) {
    bool hidden = window != nullptr && IsWindowVisible(window);
    if (hidden) ShowWindow(window, SW_HIDE);
    WaitForInputIdle(info.hProcess, 2000);
    // The queue is kept from filling up while nothing is dispatched.
    while (WaitForSingleObject(info.hProcess, 100) == WAIT_TIMEOUT) {
      MSG message;
      PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
    }
    if (hidden) ShowWindow(window, SW_SHOW);
  }
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);

  // A document or script may hand its work on to another process: give it
  // time before the caller goes on (and, in temporary mode, removes files).
  if (compareExtension(launch.file, "exe")) return;
  Sleep(!isPresetup && sfxSettings.tempMode ? 7000 : isPresetup ? 200 : 1000);
}

// ---------------------------------------------------------------------------
// Delete.

void deleteMatching(const char* mask) {
  // The mask is the script's, but what it names must stay inside the
  // destination: "..", absolute and drive names are refused.
  if (!isMaskInsideFolder(mask)) return;
  char folder[PathSize];
  DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) return;
  char fullMask[PathSize];
  copyText(fullMask, folder);
  addBackslash(fullMask, sizeof fullMask);
  size_t folderLength = textLength(fullMask);
  if (folderLength + textLength(mask) + 1 > sizeof fullMask) return;
  appendLimited(fullMask, sizeof fullMask, mask);

  // Nor may a folder along the mask be a link that leads elsewhere.
  for (char* p = fullMask + folderLength; *p != 0; p = nextChar(p)) {
    if (!isPathSeparator(*p)) continue;
    char saved = *p;
    *p = 0;
    DWORD attributes = GetFileAttributesA(fullMask);
    *p = saved;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  }

  char root[PathSize];
  getPathRoot(folder, root);
  addBackslash(root, sizeof root);
  bool atRoot = textLength(folder) < 4 || textLength(root) >= textLength(folder);

  DirectoryScan scan;
  scan.setMask(fullMask);
  FindData found;
  while (scan.next(found)) {
    const char* item = found.name;
    SetFileAttributesA(item, 0);
    if (found.isFolder && !isNt4()) {
      if (atRoot && isWildcard(mask)) break;
      removeTree(item);
    }
    if (GetFileAttributesA(item) != INVALID_FILE_ATTRIBUTES && !DeleteFileA(item)) {
      // In use: out of the way under a free name, and gone at the next start.
      char moved[PathSize];
      for (int counter = 0; counter < 100000; ++counter) {
        formatTextSized(moved, sizeof moved, "%s.%d.tmp", item, counter);
        if (GetFileAttributesA(moved) == INVALID_FILE_ATTRIBUTES) {
          if (MoveFileA(item, moved) && isNtPlatform()) MoveFileExA(moved, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
          break;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Shortcuts.

bool createShortcut(const char* target, const char* linkPath, const char* description, const char* arguments,
                    const char* iconFile) {
  bool saved = false;
  HRESULT ole = OleInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(shellLinkClass, nullptr, CLSCTX_INPROC_SERVER, shellLinkInterface,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(target);
    link->SetDescription(description != nullptr ? description : "");
    if (iconFile != nullptr) link->SetIconLocation(iconFile, 0);
    if (arguments != nullptr) link->SetArguments(arguments);
    char folder[PathSize];
    copyTextLimited(folder, target, sizeof folder);
    removeNamePart(folder);
    if (folder[0] != 0 && equalText(folder, target) != 0) link->SetWorkingDirectory(folder);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(persistFileInterface, reinterpret_cast<void**>(&file)))) {
      WCHAR wideLink[MAX_PATH];
      if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, wideLink, MAX_PATH) > 0)
        saved = SUCCEEDED(file->Save(wideLink, TRUE));
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(ole)) OleUninitialize();
  return saved;
}

bool specialFolderPath(int csidl, char* out) {
  out[0] = 0;
  IMalloc* allocator = nullptr;
  if (SHGetMalloc(&allocator) != S_OK) return false;
  LPITEMIDLIST items = nullptr;
  bool found = false;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &items)) && items != nullptr) {
    found = SHGetPathFromIDListA(items, out) != 0;
    allocator->Free(items);
  }
  allocator->Release();
  if (!found) out[0] = 0;
  return found;
}

// ---------------------------------------------------------------------------
// Registry.

namespace {

// A REG_SZ value into out (PathSize bytes), always terminated.
bool readStringValue(HKEY root, const char* keyName, const char* valueName, char* out) {
  HKEY key;
  if (RegOpenKeyExA(root, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char value[PathSize];
  DWORD type = 0;
  DWORD size = sizeof value - 1;
  LONG status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  value[size < sizeof value ? size : sizeof value - 1] = 0;
  copyText(out, value);
  return true;
}

}  // namespace

bool programFilesFolder(char* out) {
  out[0] = 0;
  return readStringValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", out);
}

void storeSavedDestination(const char* defaultPath, const char* destination) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, savedDestinationsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  char name[PathSize];
  savedValueName(defaultPath, name);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(destination), DWORD(textLength(destination) + 1));
  RegCloseKey(key);
}

bool readSavedDestination(const char* defaultPath, char* path) {
  char name[PathSize];
  savedValueName(defaultPath, name);
  return readStringValue(HKEY_CURRENT_USER, savedDestinationsKey, name, path);
}

void rememberDestination(const char* destination) {
  if (sfxSettings.savePath && sfxSettings.defaultPath[0] != 0)
    storeSavedDestination(sfxSettings.defaultPath, destination);
}

void lookupSavedDestination(char* path) {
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
    formatTextSized(candidate, sizeof candidate, "%s%s%d", base, TempFolderPrefix, counter);
    // Created here or not used at all: CreateDirectory fails for any name
    // that exists, so a folder prepared by someone else is passed over.
    if (CreateDirectoryA(candidate, nullptr)) {
      copyText(out, candidate);
      return true;
    }
    DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND && !baseMade) {
      makeParentFolders(base, nullptr, false);
      baseMade = true;
      --counter;
      continue;
    }
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) return false;
  }
  return false;
}

bool createTempFolder(char* out) {
  if (createdTempFolder[0] == 0) {
    char base[PathSize];
    DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length >= sizeof base) return false;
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
  char parent[PathSize];
  copyText(parent, createdTempFolder);
  removeNamePart(parent);
  SetCurrentDirectoryA(parent);  // the folder cannot go while it is current
  removeTree(createdTempFolder);
  createdTempFolder[0] = 0;
}

}  // namespace bix
