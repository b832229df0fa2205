// The setup script's system actions against the real Windows calls (run
// under Wine): programs, deletion, shortcuts, the registry, the temporary
// folder.
#include <windows.h>

#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/setup_actions.h"
#include "platform/frontend.h"

namespace bix {
// Defined here so the actions linked into this test find it. Every fixture resets it to a
// default-constructed value before and after each test, so fields set by one test (commandTail,
// tempMode, savePath, defaultPath, utf8Text) never reach the next.
SfxSettings sfxSettings;  // the process-wide record, owned by the main flow in the program
}

namespace {

// Points TMP and TEMP at a folder for as long as it lives, then gives them
// back their values, so that later tests still find the system's folder.
class TempFolderOverride {
 public:
  // Saves each variable before overwriting it. GetEnvironmentVariableA returns 0 for an absent
  // variable and the needed size when the buffer is too small, so had_ is true only for a value
  // that fit whole. An absent or overlong value is therefore deleted on restore, not put back
  // truncated.
  explicit TempFolderOverride(const std::string& folder) {
    for (int i = 0; i < 2; i++) {
      DWORD n = GetEnvironmentVariableA(kNames[i], saved_[i], sizeof saved_[i]);
      had_[i] = n > 0 && n < sizeof saved_[i];
      SetEnvironmentVariableA(kNames[i], folder.c_str());
    }
  }
  // restore may also be called early by a test; the destructor then writes the same saved values
  // again, which changes nothing.
  ~TempFolderOverride() { restore(); }
  void restore() {
    // Passing nullptr deletes the variable, which is how one that had no value before gets back to
    // having none.
    for (int i = 0; i < 2; i++) SetEnvironmentVariableA(kNames[i], had_[i] ? saved_[i] : nullptr);
  }

 private:
  static constexpr const char* kNames[2] = {"TMP", "TEMP"};
  char saved_[2][MAX_PATH] = {};
  bool had_[2] = {};
};

// GetTempPathA's result ends in a backslash, so runFolder appends its folder name directly.
std::string tempBase() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  return base;
}

// True for files and folders alike; isFolder below accepts folders only.
bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool isFolder(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// when this returns. The default text keeps the file non-empty.
void writeFile(const std::string& path, const std::string& text = "x") { std::ofstream(path, std::ios::binary) << text; }
// For a missing file nothing is read and the result is empty, which makes the endsWith checks fail
// instead of crashing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Used to restore the folder a test started in, and to check where removeTempFolder leaves the
// process.
std::string currentFolder() {
  char folder[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, folder);
  return folder;
}

// The folder of the running test program, without a trailing backslash; the record helper is
// copied from there.
std::string ownFolder() {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string s = self;
  return s.substr(0, s.find_last_of('\\'));
}

// Removes a test tree through the shell-free recursive route of the test
// itself, never entering links. Wide calls, so that names beyond the ANSI
// code page go too.
void removeAllWide(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  // Read-only is cleared first, because DeleteFileW and RemoveDirectoryW refuse read-only items.
  // The directory bit is kept so the attribute set stays valid for a folder.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL | (a & FILE_ATTRIBUTE_DIRECTORY));
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  // A folder that is a reparse point is never enumerated, so a link's target keeps its contents;
  // RemoveDirectoryW below then removes only the link itself.
  if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &f);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring n = f.cFileName;
        // "." and ".." are skipped, otherwise the recursion would climb back into this folder and
        // its parent.
        if (n != L"." && n != L"..") removeAllWide(path + L"\\" + n);
      } while (FindNextFileW(h, &f));
      FindClose(h);
    }
  }
  // Runs only after the contents are gone, since RemoveDirectoryW removes empty folders only.
  RemoveDirectoryW(path.c_str());
}
void removeAll(const std::string& path) {
  // Converts through the ANSI code page; when the path does not fit MAX_PATH wide characters the
  // conversion returns 0 and nothing is removed.
  wchar_t wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) > 0) removeAllWide(wide);
}

// This run's own folder below the system temporary folder: always a new
// one, so that what an earlier run with the same process number could not
// remove is never taken for this run's. Removed at the end of the run.
const std::string& runFolder() {
  // Cached for the whole run; each call after the first returns the same name.
  static std::string folder;
  // CreateDirectoryA fails when the name exists, so leftovers are stepped over: with process 1234
  // and an old bix_actions_1234_0 present, this run takes bix_actions_1234_1. After 1000 failures
  // the name stays empty, which SetUp asserts against.
  for (int n = 0; folder.empty() && n < 1000; n++) {
    std::string name = tempBase() + "bix_actions_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(n);
    if (CreateDirectoryA(name.c_str(), nullptr)) folder = name;
  }
  return folder;
}
class RunFolderRemoval : public ::testing::Environment {
 public:
  // Runs once after all tests, removing the whole run folder with whatever a failed test left.
  void TearDown() override { removeAll(runFolder()); }
};
// Registration happens during static initialisation, before the tests run; gtest takes ownership
// of the environment object.
const auto* const runFolderRemoval = ::testing::AddGlobalTestEnvironment(new RunFolderRemoval);

bool isReparsePoint(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A folder link (symbolic link or junction) at link pointing to target;
// false when the system offers neither (Wine 8 has no reparse points).
bool makeFolderLink(const std::string& link, const std::string& target) {
  using CreateLinkFn = BOOLEAN(WINAPI*)(LPCSTR, LPCSTR, DWORD);
  // Looked up at run time, so the test program still loads on systems whose kernel32 lacks the
  // function.
  auto create = reinterpret_cast<CreateLinkFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkA")));
  // Success counts only when the new item really reports itself as a reparse point.
  if (create != nullptr && create(link.c_str(), target.c_str(), 1 /* folder */) && isReparsePoint(link)) return true;
  // Clears whatever a failed attempt left, so the junction route can create the folder anew.
  RemoveDirectoryA(link.c_str());
  // A junction: an empty folder with a mount-point reparse record.
  if (!CreateDirectoryA(link.c_str(), nullptr)) return false;
  // Both flags are needed: backup semantics to open a folder at all, and open-reparse-point to act
  // on the folder itself.
  HANDLE h = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    RemoveDirectoryA(link.c_str());
    return false;
  }
  std::wstring substitute = L"\\??\\";
  for (char c : target) substitute += wchar_t(c);
  std::wstring print;
  for (char c : target) print += wchar_t(c);
  // Layout: an 8-byte header (tag, data length, reserved), four 16-bit offsets and lengths, then
  // both names each with a terminator. For the target C:\t the substitute has 8 characters and the
  // print name 4, so the buffer is 8+8+(9+5)*2 = 44 bytes.
  std::vector<BYTE> buffer(8 + 8 + (substitute.size() + 1 + print.size() + 1) * 2);
  auto put16 = [&](size_t at, WORD v) { memcpy(&buffer[at], &v, 2); };
  DWORD tag = 0xA0000003;  // mount point
  memcpy(&buffer[0], &tag, 4);
  // The data length counts everything after the 8-byte header: 36 in the 44-byte example.
  put16(4, WORD(buffer.size() - 8));
  // Offsets are counted from the start of the name area at byte 16, so the substitute name starts
  // at 0.
  put16(8, 0);
  // Lengths exclude the terminator, while the print name's offset skips past the substitute's
  // terminator.
  put16(10, WORD(substitute.size() * 2));
  put16(12, WORD((substitute.size() + 1) * 2));
  put16(14, WORD(print.size() * 2));
  memcpy(&buffer[16], substitute.c_str(), (substitute.size() + 1) * 2);
  memcpy(&buffer[16 + (substitute.size() + 1) * 2], print.c_str(), (print.size() + 1) * 2);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(h, 0x000900A4 /* set reparse point */, buffer.data(), DWORD(buffer.size()), nullptr, 0,
                            &returned, nullptr);
  CloseHandle(h);
  // Checked again, and on failure the empty folder is removed, so a false return leaves nothing
  // behind at link.
  if (!ok || !isReparsePoint(link)) {
    RemoveDirectoryA(link.c_str());
    return false;
  }
  return true;
}

// Every test works in its own folder below the system temporary folder and
// leaves the process's current folder and settings as it found them.
class SystemActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before anything changes the current folder, so TearDown can return to it.
    saved = currentFolder();
    ASSERT_FALSE(runFolder().empty());
    // Named after the test alone; removing it first lets CreateDirectoryA succeed even when a test
    // of the same name in another fixture left one.
    root = runFolder() + "\\" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    removeAll(root);
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
    // The settings record and the stop state are reset so each test starts from the same state
    // regardless of order.
    bix::sfxSettings = bix::SfxSettings{};
    bix::setStopState(bix::StopState::None);
  }
  void TearDown() override {
    // The current folder goes back first, because Windows will not remove a folder that is the
    // process's current folder.
    SetCurrentDirectoryA(saved.c_str());
    removeAll(root);
    bix::sfxSettings = bix::SfxSettings{};
  }
  std::string saved, root;
};

// ---------------------------------------------------------------------------
// Programs.

class Programs : public SystemActions {
 protected:
  void SetUp() override {
    SystemActions::SetUp();
    // Two copies of the helper: a plain name, and one in a folder with a blank whose name has a
    // blank too, for the quoting test.
    std::string helper = ownFolder() + "\\" + BIX_RECORD_ARGS_EXE;
    ASSERT_TRUE(CopyFileA(helper.c_str(), (root + "\\rec.exe").c_str(), FALSE));
    CreateDirectoryA((root + "\\my tools").c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(helper.c_str(), (root + "\\my tools\\rec two.exe").c_str(), FALSE));
    record = root + "\\record.txt";
    // The child inherits this variable and appends its command line to that file.
    SetEnvironmentVariableA("BIX_RECORD_FILE", record.c_str());
    // Relative program names such as rec.exe are resolved from here.
    ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  }
  void TearDown() override {
    SetEnvironmentVariableA("BIX_RECORD_FILE", nullptr);
    SystemActions::TearDown();
  }
  // runProgram takes a writable buffer, so the literal is first copied into one of
  // bix::CommandLineSize.
  void run(const char* commandLine, bool isPresetup) {
    char buffer[bix::CommandLineSize];
    strcpy(buffer, commandLine);
    bix::runProgram(nullptr, buffer, isPresetup);
  }
  std::string record;
};

// The recorded command line ends with the parameters the program was given.
bool endsWith(const std::string& text, const std::string& end) {
  // False for a shorter text, so an empty record from an unstarted program never matches.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(Programs, PresetupWaitsAndPassesParametersAndTail) {
  // The tail is appended after the program's own parameters: the expected end is " /q /s -d".
  strcpy(bix::sfxSettings.commandTail, " /s -d");
  run("rec.exe /q", true);
  std::string line = readFile(record);  // written 300 ms after the start: only there when waited for
  EXPECT_TRUE(endsWith(line, " /q /s -d\n")) << line;
  EXPECT_NE(std::string::npos, line.find("rec.exe")) << line;
}

TEST_F(Programs, QuotedPathWithBlanks) {
  // The quoted path must be kept whole: without its quotes the blank would split it into a program
  // "my" and parameters.
  run("\"my tools\\rec two.exe\" first second", true);
  std::string line = readFile(record);
  EXPECT_TRUE(endsWith(line, "first second\n")) << line;
  EXPECT_NE(std::string::npos, line.find("rec two.exe")) << line;
}

// No file named rec exists; only rec.exe does, so the expected line proves the extension was
// added.
TEST_F(Programs, PresetupFindsTheProgramWithoutItsExtension) {
  run("rec -x", true);
  EXPECT_TRUE(endsWith(readFile(record), "-x\n")) << readFile(record);
}

// Neither spelling of the missing program starts anything, so the record file is never created.
TEST_F(Programs, MissingPresetupIsSkipped) {
  run("missing.exe /q", true);
  run("missing /q", true);
  EXPECT_FALSE(exists(record));
}

TEST_F(Programs, SetupWaitsInTemporaryMode) {
  // For Setup, as opposed to Presetup, the wait shown by the record happens with tempMode set.
  bix::sfxSettings.tempMode = true;
  run("rec.exe --after", false);
  EXPECT_TRUE(endsWith(readFile(record), " --after\n")) << readFile(record);
}

TEST_F(Programs, ScriptPassesRunTheirPrograms) {
  // The whole route: Presetup in OnInstall through the system host.
  bix::runScript(nullptr, "Setup=rec.exe never\nPresetup=rec.exe %BIX_MARK%\n", bix::ScriptPass::OnInstall);
  // The first script ran with BIX_MARK unset; the Setup line must not run in the OnInstall pass.
  SetEnvironmentVariableA("BIX_MARK", nullptr);
  std::string line = readFile(record);
  EXPECT_TRUE(endsWith(line, " %BIX_MARK%\n")) << line;  // an unknown variable stays as written
  EXPECT_EQ(std::string::npos, line.find("never")) << line;
  SetEnvironmentVariableA("BIX_MARK", "marked");
  // The helper appends, so the earlier line is removed to leave only the second run's line.
  remove(record.c_str());
  bix::runScript(nullptr, "Presetup=rec.exe %BIX_MARK%\n", bix::ScriptPass::OnInstall);
  SetEnvironmentVariableA("BIX_MARK", nullptr);
  EXPECT_TRUE(endsWith(readFile(record), " marked\n")) << readFile(record);
}

// ---------------------------------------------------------------------------
// Delete.

class DeleteCommand : public SystemActions {
 protected:
  // outside is a sibling of dest whose two victims must survive every mask; locked.tmp is
  // read-only, and Sub and Old\Deep give nested content.
  void SetUp() override {
    SystemActions::SetUp();
    dest = root + "\\dest";
    outside = root + "\\outside";
    CreateDirectoryA(dest.c_str(), nullptr);
    CreateDirectoryA(outside.c_str(), nullptr);
    writeFile(outside + "\\victim.txt");
    writeFile(outside + "\\victim.tmp");
    writeFile(dest + "\\a.tmp");
    writeFile(dest + "\\b.tmp");
    writeFile(dest + "\\keep.txt");
    writeFile(dest + "\\locked.tmp");
    SetFileAttributesA((dest + "\\locked.tmp").c_str(), FILE_ATTRIBUTE_READONLY);
    CreateDirectoryA((dest + "\\Sub").c_str(), nullptr);
    writeFile(dest + "\\Sub\\x.tmp");
    CreateDirectoryA((dest + "\\Old").c_str(), nullptr);
    CreateDirectoryA((dest + "\\Old\\Deep").c_str(), nullptr);
    writeFile(dest + "\\Old\\Deep\\f.txt");
    // deleteMatching resolves masks against the current folder, which is dest for every test here.
    ASSERT_TRUE(SetCurrentDirectoryA(dest.c_str()));
  }
  std::string dest, outside;
};

TEST_F(DeleteCommand, MatchesInTheDestinationOnly) {
  bix::deleteMatching("*.tmp");
  EXPECT_FALSE(exists(dest + "\\a.tmp"));
  EXPECT_FALSE(exists(dest + "\\b.tmp"));
  EXPECT_FALSE(exists(dest + "\\locked.tmp"));  // read-only is cleared first
  EXPECT_TRUE(exists(dest + "\\keep.txt"));
  EXPECT_TRUE(exists(dest + "\\Sub\\x.tmp"));   // no descent into folders
  // A folder part in the mask reaches into Sub, removing the file while keeping the folder.
  bix::deleteMatching("Sub\\*.tmp");
  EXPECT_FALSE(exists(dest + "\\Sub\\x.tmp"));
  EXPECT_TRUE(isFolder(dest + "\\Sub"));
}

TEST_F(DeleteCommand, FoldersGoWithTheirContents) {
  bix::deleteMatching("Old");
  EXPECT_FALSE(exists(dest + "\\Old"));
  EXPECT_TRUE(exists(dest + "\\keep.txt"));
}

TEST_F(DeleteCommand, HostileMasksDeleteNothingOutside) {
  // Parent references, an absolute path, a root-relative path (substr(2) drops the drive letter
  // and colon), a bare "..", dots followed by a blank, and a drive-relative mask such as C:*.*
  // built from the first two characters.
  const std::string masks[] = {"..\\outside\\victim.txt", "..\\outside\\*.*", "..\\*.*", "Sub\\..\\..\\outside\\*.tmp",
                               outside + "\\victim.txt", outside.substr(2) + "\\*.*", "..", "... \\outside\\*.*",
                               outside.substr(0, 2) + "*.*"};
  for (const std::string& mask : masks) {
    bix::deleteMatching(mask.c_str());
    EXPECT_TRUE(exists(outside + "\\victim.txt")) << mask;
    EXPECT_TRUE(exists(outside + "\\victim.tmp")) << mask;
  }
  // Even masks such as ..\*.* that also cover dest leave keep.txt in place.
  EXPECT_TRUE(exists(dest + "\\keep.txt"));
}

TEST_F(DeleteCommand, LinksAreRemovedNotFollowed) {
  if (!makeFolderLink(dest + "\\Link", outside)) GTEST_SKIP() << "no folder links on this system";
  ASSERT_TRUE(exists(dest + "\\Link\\victim.txt"));  // the link leads out
  // Through the link the mask points into outside, so nothing may go.
  bix::deleteMatching("Link\\*.*");
  EXPECT_TRUE(exists(outside + "\\victim.txt"));
  // Matching the link's name removes the link itself while outside keeps both files.
  bix::deleteMatching("Li*");
  EXPECT_FALSE(exists(dest + "\\Link"));
  EXPECT_TRUE(exists(outside + "\\victim.txt"));
  EXPECT_TRUE(exists(outside + "\\victim.tmp"));
}

TEST_F(DeleteCommand, RunsInOnBeforeExtract) {
  // The OnInstall pass ignores Delete lines; only the OnBeforeExtract run below removes a.tmp, and
  // still not the outside file.
  bix::runScript(nullptr, "Delete=a.tmp\nDelete=..\\outside\\victim.txt", bix::ScriptPass::OnInstall);
  EXPECT_TRUE(exists(dest + "\\a.tmp"));
  bix::runScript(nullptr, "Delete=a.tmp\nDelete=..\\outside\\victim.txt", bix::ScriptPass::OnBeforeExtract);
  EXPECT_FALSE(exists(dest + "\\a.tmp"));
  EXPECT_TRUE(exists(outside + "\\victim.txt"));
}

// ---------------------------------------------------------------------------
// Shortcuts.

struct LinkContents {
  std::string path, arguments, folder, description, icon;
  // Starts at -1 so that a read that never filled it can be told from the expected 0.
  int iconIndex = -1;
};

bool readLink(const std::string& linkPath, LinkContents& out) {
  bool ok = false;
  // Each call initialises and uninitialises COM for itself; the class and interface identifiers
  // are spelled out inline.
  CoInitialize(nullptr);
  const CLSID shellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const IID shellLinkA = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const IID persistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(shellLink, nullptr, CLSCTX_INPROC_SERVER, shellLinkA, (void**)&link))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(persistFile, (void**)&file))) {
      WCHAR wide[MAX_PATH];
      MultiByteToWideChar(CP_ACP, 0, linkPath.c_str(), -1, wide, MAX_PATH);
      // When the file cannot be loaded, ok stays false and out is left as it was.
      if (SUCCEEDED(file->Load(wide, STGM_READ))) {
        char text[MAX_PATH * 2];
        // The buffer is cleared before each getter so a getter that writes nothing gives an empty
        // field, not the previous one's text.
        text[0] = 0;
        // SLGP_RAWPATH asks for the stored path as it is, without environment expansion.
        link->GetPath(text, sizeof text, nullptr, SLGP_RAWPATH);
        out.path = text;
        text[0] = 0;
        link->GetArguments(text, sizeof text);
        out.arguments = text;
        text[0] = 0;
        link->GetWorkingDirectory(text, sizeof text);
        out.folder = text;
        text[0] = 0;
        link->GetDescription(text, sizeof text);
        out.description = text;
        text[0] = 0;
        link->GetIconLocation(text, sizeof text, &out.iconIndex);
        out.icon = text;
        ok = true;
      }
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return ok;
}

class Shortcuts : public SystemActions {
 protected:
  void SetUp() override {
    SystemActions::SetUp();
    dest = root + "\\dest";
    links = root + "\\links";
    CreateDirectoryA(dest.c_str(), nullptr);
    CreateDirectoryA(links.c_str(), nullptr);
    CreateDirectoryA((dest + "\\App").c_str(), nullptr);
    writeFile(dest + "\\App\\app.exe");
    ASSERT_TRUE(SetCurrentDirectoryA(dest.c_str()));
  }
  std::string dest, links;
};

TEST_F(Shortcuts, LinkFileHoldsTargetArgumentsFolderDescriptionAndIcon) {
  std::string target = dest + "\\App\\app.exe";
  std::string link = links + "\\My App.lnk";
  // Arguments are target, link file, description, parameters and icon file; the expected results
  // show the working folder is the target's folder and the icon index 0.
  ASSERT_TRUE(bix::createShortcut(target.c_str(), link.c_str(), "My description", "-a \"b c\"",
                                  (dest + "\\App\\app.ico").c_str()));
  LinkContents contents;
  ASSERT_TRUE(readLink(link, contents));
  EXPECT_STREQ(target.c_str(), contents.path.c_str());
  EXPECT_EQ("-a \"b c\"", contents.arguments);
  EXPECT_EQ(dest + "\\App", contents.folder);
  EXPECT_EQ("My description", contents.description);
  EXPECT_EQ(dest + "\\App\\app.ico", contents.icon);
  EXPECT_EQ(0, contents.iconIndex);
}

TEST_F(Shortcuts, ScriptShortcutThroughTheSystem) {
  // The system host with the location replaced by a test folder.
  bix::ScriptHost host = bix::systemScriptHost(nullptr);
  // A lambda without captures is needed to turn into the host's function pointer, so the folder is
  // passed through a static.
  static std::string location;
  location = links;
  // Writes the test folder for any value, but reports success only for 16.
  host.specialFolderPath = [](void*, int csidl, char* out) {
    strcpy(out, location.c_str());
    return csidl == 16;
  };
  // The program part is relative to the current folder dest and keeps its parameter "/x"; the link
  // lands in a Group subfolder of the replaced location, named by the last field.
  bix::runScript(host, bix::sfxSettings, "Shortcut=D,App\\app.exe /x,Group,Desc,My App",
                 bix::ScriptPass::OnAfterExtract);
  LinkContents contents;
  ASSERT_TRUE(readLink(links + "\\Group\\My App.lnk", contents));
  EXPECT_STREQ((dest + "\\App\\app.exe").c_str(), contents.path.c_str());
  EXPECT_EQ("/x", contents.arguments);
  EXPECT_EQ(dest + "\\App", contents.folder);
  EXPECT_EQ("Desc", contents.description);
}

TEST_F(Shortcuts, SpecialFoldersAreKnown) {
  char path[1024];
  for (int csidl : {2, 7, 11, 16}) {
    EXPECT_TRUE(bix::specialFolderPath(csidl, path)) << csidl;
    EXPECT_NE('\0', path[0]) << csidl;
  }
}

// ---------------------------------------------------------------------------
// Remembered destinations.

class SavedDestinations : public SystemActions {
 protected:
  // The value name for the default path C:\Bix Test\App: each colon and backslash becomes a
  // percent sign, giving C%%Bix Test%App.
  static constexpr const char* kValue = "C%%Bix Test%App";
  // Only the value is deleted, so runs cannot see each other's remembered destination; the key
  // itself stays.
  void TearDown() override {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Bixarc SFX", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, kValue);
      RegCloseKey(key);
    }
    SystemActions::TearDown();
  }
};

std::string readRegistryValue(const char* name) {
  HKEY key;
  // Marker texts such as this one can never equal a stored path, so a missing key or value fails
  // the comparisons.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Bixarc SFX", 0, KEY_READ, &key) != ERROR_SUCCESS) return "(no key)";
  char data[1024];
  DWORD size = sizeof data, type = 0;
  LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return "(no value)";
  // size includes the stored terminator, so the result keeps a trailing NUL: the 9 characters of
  // E:\Chosen give 10.
  return std::string(data, size) ;
}

TEST_F(SavedDestinations, RememberedUnderTheDefaultPath) {
  // With savePath off nothing is written, so the value, removed by TearDown, is still absent.
  bix::rememberDestination("E:\\Chosen");  // savePath not set: nothing
  EXPECT_EQ(std::string::npos, readRegistryValue(kValue).find("Chosen"));
  bix::sfxSettings.savePath = true;
  strcpy(bix::sfxSettings.defaultPath, "C:\\Bix Test\\App");
  bix::rememberDestination("E:\\Chosen");
  EXPECT_EQ(std::string("E:\\Chosen", 10), readRegistryValue(kValue));  // with its terminator
}

TEST_F(SavedDestinations, PathProposesTheRememberedDestination) {
  bix::storeSavedDestination("C:\\Bix Test\\App", "D:\\Elsewhere");
  bix::ScriptHost host = bix::systemScriptHost(nullptr);
  static std::vector<std::string> shown;
  shown.clear();
  // shown is static because this lambda must not capture; it records each proposed destination in
  // order.
  host.setDestination = [](void*, const char* path) { shown.push_back(path); };
  const char* script = "Path=C:\\Bix Test\\App\nSavePath\n";
  // Before OnLoad has seen SavePath the script's own Path is proposed; after it, the remembered
  // D:\Elsewhere, while defaultPath keeps the script's path.
  bix::runScript(host, bix::sfxSettings, script, bix::ScriptPass::OnDialogInit);  // SavePath not seen yet
  bix::runScript(host, bix::sfxSettings, script, bix::ScriptPass::OnLoad);
  bix::runScript(host, bix::sfxSettings, script, bix::ScriptPass::OnDialogInit);
  EXPECT_EQ((std::vector<std::string>{"C:\\Bix Test\\App", "D:\\Elsewhere"}), shown);
  EXPECT_STREQ("C:\\Bix Test\\App", bix::sfxSettings.defaultPath);
}

TEST_F(SavedDestinations, ProgramFilesFolderIsRead) {
  char folder[1024];
  ASSERT_TRUE(bix::programFilesFolder(folder));
  // A drive-letter path has its colon second.
  EXPECT_EQ(':', folder[1]) << folder;
}

// ---------------------------------------------------------------------------
// The temporary folder.

TEST_F(SystemActions, TempFolderIsNeverOneThatExisted) {
  // Candidates are numbered from 0 and any existing name is skipped, whether folder or file, so
  // the first new one is BixSFX2.
  CreateDirectoryA((root + "\\BixSFX0").c_str(), nullptr);  // planted folder
  writeFile(root + "\\BixSFX1");                           // planted file
  char folder[1024];
  ASSERT_TRUE(bix::createTempFolderIn(root.c_str(), folder));
  EXPECT_EQ(root + "\\BixSFX2", folder);
  EXPECT_TRUE(isFolder(folder));
  // A trailing backslash gives no doubled separator, and the count moves on to 3 since BixSFX2 now
  // exists.
  ASSERT_TRUE(bix::createTempFolderIn((root + "\\").c_str(), folder));
  EXPECT_EQ(root + "\\BixSFX3", folder);
}

TEST_F(SystemActions, TempModeFolderIsCreatedUsedAndRemovedAlone) {
  // The system temporary folder is this test's folder, with a planted folder
  // that holds someone else's file.
  TempFolderOverride tempFolder(root);
  CreateDirectoryA((root + "\\BixSFX0").c_str(), nullptr);
  writeFile(root + "\\BixSFX0\\planted.exe");

  // Nothing was created yet, so the planted folder, which has the first candidate name, must stay.
  bix::removeTempFolder();  // nothing was created yet: nothing happens
  EXPECT_TRUE(exists(root + "\\BixSFX0\\planted.exe"));

  bix::ScriptHost host = bix::systemScriptHost(nullptr);
  static std::vector<std::string> shown;
  host.setDestination = [](void*, const char* path) { shown.push_back(path); };
  // After both passes temporary mode and silent mode 2 are set, and BixSFX1 (skipping the planted
  // BixSFX0) is created and proposed once.
  bix::runScript(host, bix::sfxSettings, "TempMode", bix::ScriptPass::OnLoad);
  bix::runScript(host, bix::sfxSettings, "TempMode", bix::ScriptPass::OnLicenceAccepted);
  // The override is only needed while the folder is created; later checks and removals use the
  // names already made.
  tempFolder.restore();
  EXPECT_TRUE(bix::sfxSettings.tempMode);
  EXPECT_EQ(2, bix::sfxSettings.silentMode);
  std::string folder = root + "\\BixSFX1";
  ASSERT_EQ(std::vector<std::string>{folder}, shown);
  ASSERT_TRUE(isFolder(folder));

  // What Install and the setup program leave there.
  writeFile(folder + "\\setup.exe");
  writeFile(folder + "\\ro.txt");
  SetFileAttributesA((folder + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  CreateDirectoryA((folder + "\\Sub").c_str(), nullptr);
  writeFile(folder + "\\Sub\\data.bin");
  // Being inside the folder must not stop its removal; afterwards the current folder is its
  // parent.
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));

  // The read-only file and the non-empty subfolder go with the folder; only the created folder is
  // removed.
  bix::removeTempFolder();
  EXPECT_FALSE(exists(folder));
  EXPECT_EQ(root, currentFolder());
  EXPECT_TRUE(exists(root + "\\BixSFX0\\planted.exe"));
}

TEST_F(SystemActions, TempFolderRemovalDoesNotFollowLinks) {
  TempFolderOverride tempFolder(root);
  char created[1024];
  // Created under TMP/TEMP, which point at root, so the first candidate BixSFX0 is free.
  bool made = bix::createTempFolder(created);
  tempFolder.restore();
  ASSERT_TRUE(made);
  std::string folder = created;
  EXPECT_EQ(root + "\\BixSFX0", folder);
  CreateDirectoryA((root + "\\outside").c_str(), nullptr);
  writeFile(root + "\\outside\\victim.txt");
  bool linked = makeFolderLink(folder + "\\Out", root + "\\outside");
  if (!linked) {
    // Even when the test is skipped the created folder is removed, so nothing is left behind.
    bix::removeTempFolder();
    GTEST_SKIP() << "no folder links on this system";
  }
  ASSERT_TRUE(exists(folder + "\\Out\\victim.txt"));  // the link leads out
  bix::removeTempFolder();
  EXPECT_FALSE(exists(folder));
  // Removal took the link but not what lies behind it.
  EXPECT_TRUE(exists(root + "\\outside\\victim.txt"));
}

// ---------------------------------------------------------------------------
// Names beyond the ANSI code page: with UTF-8 texts (the NT family) every
// action reaches Greek names through the wide calls.

std::wstring wideOf(const std::string& utf8) {
  // Converts UTF-8 into a fixed 2048-character buffer; all names here are far shorter.
  wchar_t wide[2048];
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide, 2048);
  return wide;
}
bool existsUtf8(const std::string& path) { return GetFileAttributesW(wideOf(path).c_str()) != INVALID_FILE_ATTRIBUTES; }
// Creates an empty file through the wide call and closes it at once.
void writeFileUtf8(const std::string& path) {
  HANDLE h = CreateFileW(wideOf(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(h);
}
std::string utf8Of(const wchar_t* wide) {
  char text[4096];
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  return text;
}

class WideNames : public SystemActions {
 protected:
  void SetUp() override {
    SystemActions::SetUp();
    // From here on every text handed to the actions is UTF-8, which the wide calls need for the
    // Greek names.
    bix::sfxSettings.utf8Text = true;
    greek = root + "\\\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC";  // Ελληνικά
    ASSERT_TRUE(CreateDirectoryW(wideOf(greek).c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(wideOf(greek).c_str()));
  }
  std::string greek;
};

const std::string kSigma = "\xCF\x83\xCE\xB5\xCF\x84";  // σετ
const std::string kAlpha = "\xCE\xAC\xCE\xBB\xCF\x86\xCE\xB1";  // άλφα

TEST_F(WideNames, ProgramInAGreekFolderGetsGreekParametersAndTail) {
  std::string helper = ownFolder() + "\\" + BIX_RECORD_ARGS_EXE;
  // The helper is copied under a Greek name into the Greek folder, which is the current folder.
  ASSERT_TRUE(CopyFileW(wideOf(helper).c_str(), wideOf(greek + "\\" + kSigma + ".exe").c_str(), FALSE));
  std::string record = root + "\\record.txt";
  SetEnvironmentVariableA("BIX_RECORD_FILE", record.c_str());
  strcpy(bix::sfxSettings.commandTail, " /t=\xCF\x89");  // ω
  char commandLine[bix::CommandLineSize];
  // Given without its extension, as in the ANSI test, so the wide search must add it.
  strcpy(commandLine, (kSigma + " " + kAlpha).c_str());  // found without its extension
  bix::runProgram(nullptr, commandLine, true);
  SetEnvironmentVariableA("BIX_RECORD_FILE", nullptr);
  std::string line = readFile(record);
  EXPECT_NE(std::string::npos, line.find(kSigma)) << line;
  // The helper writes its line in UTF-8, so the Greek parameter and tail compare byte for byte.
  EXPECT_TRUE(endsWith(line, " " + kAlpha + " /t=\xCF\x89\n")) << line;
}

TEST_F(WideNames, DeleteRemovesGreekFilesAndFolders) {
  writeFileUtf8(greek + "\\" + kSigma + ".tmp");
  writeFileUtf8(greek + "\\keep.txt");
  CreateDirectoryW(wideOf(greek + "\\" + kAlpha).c_str(), nullptr);
  writeFileUtf8(greek + "\\" + kAlpha + "\\" + kSigma + ".txt");
  bix::deleteMatching("*.tmp");
  EXPECT_FALSE(existsUtf8(greek + "\\" + kSigma + ".tmp"));
  EXPECT_TRUE(existsUtf8(greek + "\\keep.txt"));
  // A bare name as mask removes the Greek folder together with the file in it.
  bix::deleteMatching(kAlpha.c_str());
  EXPECT_FALSE(existsUtf8(greek + "\\" + kAlpha));
  EXPECT_TRUE(existsUtf8(greek + "\\keep.txt"));
}

TEST_F(WideNames, ShortcutToAGreekTarget) {
  std::string target = greek + "\\" + kSigma + ".exe";
  std::string link = greek + "\\" + kAlpha + ".lnk";
  writeFileUtf8(target);
  ASSERT_TRUE(bix::createShortcut(target.c_str(), link.c_str(), kAlpha.c_str(), ("-" + kSigma).c_str(), nullptr));
  ASSERT_TRUE(existsUtf8(link));
  CoInitialize(nullptr);
  const CLSID shellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const IID shellLinkW = {0x000214F9, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const IID persistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  IShellLinkW* reader = nullptr;
  // The wide interface is used so the Greek names come back whole.
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(shellLink, nullptr, CLSCTX_INPROC_SERVER, shellLinkW, (void**)&reader)));
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(reader->QueryInterface(persistFile, (void**)&file)));
  ASSERT_TRUE(SUCCEEDED(file->Load(wideOf(link).c_str(), STGM_READ)));
  // The target as the link's item list holds it (the link's ANSI copy of
  // the path may be best-fit mapped by the system that writes it).
  wchar_t text[1024] = {};
  // The item list is allocated by the link object and freed with CoTaskMemFree once the path is
  // read from it.
  LPITEMIDLIST items = nullptr;
  ASSERT_TRUE(SUCCEEDED(reader->GetIDList(&items)));
  ASSERT_TRUE(SHGetPathFromIDListW(items, text));
  CoTaskMemFree(items);
  EXPECT_EQ(target, utf8Of(text));
  // The same buffer serves each getter in turn; each one overwrites it before the comparison.
  reader->GetArguments(text, 1024);
  EXPECT_EQ("-" + kSigma, utf8Of(text));
  reader->GetWorkingDirectory(text, 1024);
  EXPECT_EQ(greek, utf8Of(text));
  reader->GetDescription(text, 1024);
  EXPECT_EQ(kAlpha, utf8Of(text));
  file->Release();
  reader->Release();
  CoUninitialize();
}

TEST_F(WideNames, EnvironmentTempFolderAndRememberedDestination) {
  // The variable's value is set through the wide call, so expanding %BIX_GREEK% must keep the
  // Greek letters.
  SetEnvironmentVariableW(L"BIX_GREEK", wideOf(greek).c_str());
  bix::ScriptHost host = bix::systemScriptHost(nullptr);
  static std::vector<std::string> shown;
  shown.clear();
  host.setDestination = [](void*, const char* path) { shown.push_back(path); };
  bix::runScript(host, bix::sfxSettings, "Path=%BIX_GREEK%\\App", bix::ScriptPass::OnDialogInit);
  SetEnvironmentVariableW(L"BIX_GREEK", nullptr);
  EXPECT_EQ(std::vector<std::string>{greek + "\\App"}, shown);

  char folder[1024];
  // Only the Greek folder exists at this point, so the call also creates the alpha folder above
  // BixSFX0.
  ASSERT_TRUE(bix::createTempFolderIn((greek + "\\" + kAlpha).c_str(), folder));
  EXPECT_EQ(greek + "\\" + kAlpha + "\\BixSFX0", folder);
  EXPECT_TRUE(existsUtf8(folder));

  const std::string defaultPath = "C:\\Bix Test\\" + kSigma;
  // A round trip through the registry: the Greek destination stored for a Greek default path must
  // read back unchanged.
  bix::storeSavedDestination(defaultPath.c_str(), greek.c_str());
  char read[1024];
  ASSERT_TRUE(bix::readSavedDestination(defaultPath.c_str(), read));
  EXPECT_EQ(greek, read);
  HKEY key;
  // The value name is built by the same function the code uses and deleted through the wide call,
  // since it holds Greek letters.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Bixarc SFX", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    char name[1024];
    bix::savedValueName(defaultPath.c_str(), name);
    RegDeleteValueW(key, wideOf(name).c_str());
    RegCloseKey(key);
  }
}

}  // namespace
