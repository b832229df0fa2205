// DiskFile: reading, writing and positions, names outside the ANSI code page,
// the cleanup of unfinished output (destructor, closeAllFiles, fatal exit)
// and the failure paths that callers rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/diskfile.h"
#include "platform/errors.h"
#include "platform/frontend.h"
#include "platform/paths.h"
#include "scratch.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

int runFatalChild(const char* output, const char* input);

namespace {

using namespace bix;
using pfiles::Scratch;
namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the fatal-exit child (test_main.cpp) and returns its exit code.
int runChild(const std::string& output, const std::string& input) {
#ifdef _WIN32
  char exe[1024];
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  std::string command = std::string("\"") + exe + "\" --fatal-child \"" + output + "\" \"" + input + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(exe, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(code);
#else
  pid_t pid = fork();
  if (pid == 0)
    _exit(runFatalChild(output.c_str(), input.c_str()));
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

bool underWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

const wchar16* w(const std::u16string& text) { return text.c_str(); }

// Writes 36 bytes, then checks tell, seeks from each origin, reads past the end, truncate and
// setSizeAndRewind, and finally the exact bytes left on disk.
TEST(DiskFileTest, WritesReadsAndPositions) {
  Scratch scratch;
  const std::string path = scratch.path("data.bin");
  DiskFile file;
  ASSERT_TRUE(file.create(path.c_str()));
  EXPECT_TRUE(file.openedForWriting);
  EXPECT_EQ(std::string(file.name), path);
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
  file.write(text.data(), static_cast<uint32_t>(text.size()));
  EXPECT_EQ(file.tell(), 36);

  // A negative offset from the end is taken as an absolute position.
  EXPECT_TRUE(file.seek(-10, FileEnd));
  // 36 - 10 = 26, so the ten bytes left to read are "qrstuvwxyz".
  EXPECT_EQ(file.tell(), 26);
  char buffer[16];
  ASSERT_EQ(file.read(buffer, sizeof buffer), 10);
  EXPECT_EQ(std::string(buffer, 10), "qrstuvwxyz");
  // At the end of the file read returns 0 and readByte returns 0, so a zero byte and the end
  // cannot be told apart through readByte alone.
  EXPECT_EQ(file.read(buffer, sizeof buffer), 0);
  EXPECT_EQ(file.readByte(), 0);

  ASSERT_TRUE(file.seek(5));
  EXPECT_EQ(file.fileSize(), 36);
  EXPECT_EQ(file.tell(), 5);  // fileSize keeps the position
  // From position 5, an offset of -2 from the current position lands on 3, whose byte is '3'.
  EXPECT_TRUE(file.seek(-2, FileCurrent));
  EXPECT_EQ(file.readByte(), '3');

  ASSERT_TRUE(file.seek(20));
  // truncate cuts at the current position, 20, whatever lies beyond it.
  EXPECT_TRUE(file.truncate());
  EXPECT_EQ(file.fileSize(), 20);
  // Grows the 20-byte file to 100 bytes and rewinds; the on-disk check below reads the 80 new
  // bytes as zeros.
  file.setSizeAndRewind(100);
  EXPECT_EQ(file.tell(), 0);
  EXPECT_TRUE(file.close());
  EXPECT_FALSE(file.isOpen());

  EXPECT_EQ(readAll(scratch.fsPath("data.bin")), text.substr(0, 20) + std::string(80, '\0'));

  // A closed object: seek succeeds without effect, close counts.
  EXPECT_TRUE(file.seek(10));
  // closeCount counts every close call, including one made on an object that is already closed.
  EXPECT_EQ(file.closeCount, 1u);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(file.closeCount, 2u);
}

// A plain open is read-only; passing true as the third argument opens an existing file for update
// in place, so overwriting two bytes at offset 2 keeps the other four.
TEST(DiskFileTest, OpensForReadingAndForUpdate) {
  Scratch scratch;
  pfiles::writeFile(scratch.fsPath("in.txt"), "abcdef");
  const std::string path = scratch.path("in.txt");
  DiskFile file;
  ASSERT_TRUE(file.open(path.c_str()));
  EXPECT_FALSE(file.openedForWriting);
  char buffer[8];
  EXPECT_EQ(file.read(buffer, 8), 6);
  file.close();

  ASSERT_TRUE(file.open(path.c_str(), nullptr, true));
  ASSERT_TRUE(file.seek(2));
  file.write("XY", 2);
  file.close();
  EXPECT_EQ(readAll(scratch.fsPath("in.txt")), "abXYef");

  DiskFile missing;
  EXPECT_FALSE(missing.open(scratch.path("none.txt").c_str()));
  EXPECT_FALSE(missing.isOpen());
  EXPECT_EQ(missing.name[0], 0);  // names untouched on failure
  // A folder is not a file.
  EXPECT_FALSE(missing.open(scratch.path("").c_str()));
}

// Pairs a name's UTF-16 form, given to the file services, with its UTF-8 spelling, given to
// scratch.fsPath so std::filesystem can check the result independently.
struct WideNameCase {
  const char16_t* wide;
  const char* utf8;
};

const WideNameCase wideNames[] = {
    {u"\u03B1\u03B2\u03B3 \u03B4.txt", u8"\u03B1\u03B2\u03B3 \u03B4.txt"},  // Greek
    {u"\u6587\u4EF6.txt", u8"\u6587\u4EF6.txt"},                            // CJK
    {u"\U0001F600.txt", u8"\U0001F600.txt"},                                // emoji (surrogate pair)
};

// Skipped unless isNtPlatform is nonzero. Each name is created by its wide form only (narrow
// argument nullptr), checked through std::filesystem, found, scanned, reopened and removed.
TEST(DiskFileTest, NamesOutsideTheAnsiCodePage) {
  if (isNtPlatform() == 0)
    GTEST_SKIP() << "wide names are used on the NT family only";
  Scratch scratch;
  for (const WideNameCase& c : wideNames) {
    SCOPED_TRACE(c.utf8);
    const std::u16string wide = scratch.widePath(c.wide);
    {
      DiskFile file;
      ASSERT_TRUE(file.create(nullptr, w(wide)));
      file.write("payload", 7);
      EXPECT_TRUE(file.close());
    }
    EXPECT_EQ(readAll(scratch.fsPath(c.utf8)), "payload");
    EXPECT_TRUE(fileExists(nullptr, w(wide)));

    // findFile reports the size and returns the full wide path in wideName.
    FindData data;
    ASSERT_TRUE(findFile(nullptr, w(wide), data));
    EXPECT_EQ(data.size, 7u);
    EXPECT_EQ(std::u16string(data.wideName), wide);

    // Each iteration removes its own file at the end, so the scratch folder holds only this one
    // item and the scan must yield exactly it; pointToName strips the folder part.
    DirectoryScan scan;
    scan.setMask(scratch.path("*").c_str(), w(scratch.widePath(u"*")));
    ASSERT_TRUE(scan.next(data));
    EXPECT_EQ(std::u16string(pointToName(data.wideName)), c.wide);
    EXPECT_FALSE(scan.next(data));

    DiskFile reader;
    ASSERT_TRUE(reader.open(nullptr, w(wide)));
    char buffer[16];
    EXPECT_EQ(reader.read(buffer, sizeof buffer), 7);
    reader.close();
    EXPECT_TRUE(removeFile(nullptr, w(wide)));
    EXPECT_FALSE(fs::exists(scratch.fsPath(c.utf8)));
  }
}

TEST(DiskFileTest, AnsiNameWithItsWideForm) {
  wchar16 check[4];
  // Converting the single byte 0xE9 gives U+00E9 only under code page 1252; under any other the
  // narrow name would spell a different character, so the test is skipped.
  if (!narrowToWide("\xE9", check, 4) || check[0] != u'\u00E9')
    GTEST_SKIP() << "the ANSI code page is not 1252";
  Scratch scratch;
  const std::string narrow = scratch.path("caf\xE9.txt");
  const std::u16string wide = scratch.widePath(u"caf\u00E9.txt");
  DiskFile file;
  // Both forms of the same name are given to create.
  ASSERT_TRUE(file.create(narrow.c_str(), w(wide)));
  file.close();
  // Narrow and wide calls must name the same item.
  EXPECT_TRUE(fs::exists(scratch.fsPath(u8"caf\u00E9.txt")));
  EXPECT_TRUE(fileExists(narrow.c_str()));
  EXPECT_TRUE(removeFile(narrow.c_str(), w(wide)));
  EXPECT_FALSE(fs::exists(scratch.fsPath(u8"caf\u00E9.txt")));
}

// Four cases: output created and left open is deleted by the destructor; closed output stays; a
// file opened for update and never closed stays; and clearing deleteAllowed keeps created output.
TEST(DiskFileTest, DestructorDeletesOnlyUnclosedOutput) {
  Scratch scratch;
  {
    DiskFile file;
    ASSERT_TRUE(file.create(scratch.path("unclosed.bin").c_str()));
    file.write("x", 1);
  }
  EXPECT_FALSE(fs::exists(scratch.fsPath("unclosed.bin")));
  {
    DiskFile file;
    ASSERT_TRUE(file.create(scratch.path("closed.bin").c_str()));
    file.write("x", 1);
    file.close();
  }
  EXPECT_TRUE(fs::exists(scratch.fsPath("closed.bin")));
  {
    DiskFile file;
    // Opened for update rather than created, so destruction must not delete a file that existed
    // before.
    ASSERT_TRUE(file.open(scratch.path("closed.bin").c_str(), nullptr, true));
  }
  EXPECT_TRUE(fs::exists(scratch.fsPath("closed.bin")));
  {
    DiskFile file;
    ASSERT_TRUE(file.create(scratch.path("kept.bin").c_str()));
    file.deleteAllowed = false;
  }
  EXPECT_TRUE(fs::exists(scratch.fsPath("kept.bin")));
  EXPECT_TRUE(removeFile(scratch.path("kept.bin").c_str()));  // and it was closed
}

// closeAllFiles closes every registered file, deletes output still being written, keeps input
// intact, and clears reportErrors on the output object.
TEST(DiskFileTest, CloseAllFilesDeletesOutputAndKeepsInput) {
  Scratch scratch;
  pfiles::writeFile(scratch.fsPath("input.txt"), "keep me");
  DiskFile input, output;
  ASSERT_TRUE(input.open(scratch.path("input.txt").c_str()));
  ASSERT_TRUE(output.create(scratch.path("output.bin").c_str()));
  output.write("partial", 7);
  EXPECT_TRUE(closeAllFiles());
  EXPECT_FALSE(input.isOpen());
  EXPECT_FALSE(output.isOpen());
  EXPECT_FALSE(output.reportErrors);
  EXPECT_FALSE(fs::exists(scratch.fsPath("output.bin")));
  EXPECT_EQ(readAll(scratch.fsPath("input.txt")), "keep me");
}

// The open-file table holds 256 entries. A 257th create still succeeds but is not entered, so
// closeAllFiles neither closes nor deletes it.
TEST(DiskFileTest, OpenFileTableHolds256Files) {
  Scratch scratch;
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i < 257; i++) {
    files.push_back(std::make_unique<DiskFile>());
    ASSERT_TRUE(files.back()->create(scratch.path("f" + std::to_string(i)).c_str())) << i;
  }
  EXPECT_TRUE(closeAllFiles());
  for (int i = 0; i < 256; i++)
    EXPECT_FALSE(fs::exists(scratch.fsPath("f" + std::to_string(i)))) << i;
  // The 257th was never entered: it is still open and still there.
  EXPECT_TRUE(files[256]->isOpen());
  EXPECT_TRUE(files[256]->close());
  EXPECT_TRUE(fs::exists(scratch.fsPath("f256")));
  // The slots were freed: a new file is entered and cleaned up again.
  DiskFile again;
  ASSERT_TRUE(again.create(scratch.path("again").c_str()));
  EXPECT_TRUE(closeAllFiles());
  EXPECT_FALSE(fs::exists(scratch.fsPath("again")));
}

// FilePositionGuard saves the position when constructed and seeks back to it when destroyed,
// unless the file was closed and reopened in between; then the position set after reopening is
// kept.
TEST(DiskFileTest, PositionGuardRestoresUnlessReopened) {
  Scratch scratch;
  const std::string path = scratch.path("guard.bin");
  DiskFile file;
  ASSERT_TRUE(file.create(path.c_str()));
  file.write("0123456789abcdefghijklmnopqrstuv", 32);
  ASSERT_TRUE(file.seek(5));
  {
    FilePositionGuard guard(file);
    ASSERT_TRUE(file.seek(20));
  }
  EXPECT_EQ(file.tell(), 5);
  {
    FilePositionGuard guard(file);
    file.close();
    ASSERT_TRUE(file.open(path.c_str()));
    ASSERT_TRUE(file.seek(3));
  }
  EXPECT_EQ(file.tell(), 3);
}

// With the read-only attribute set, create, update-open and removal fail and the contents stay,
// while a read-only open still works; after clearFileAttributes every operation succeeds.
TEST(DiskFileTest, ReadOnlyFiles) {
  Scratch scratch;
  const std::string path = scratch.path("ro.txt");
  pfiles::writeFile(scratch.fsPath("ro.txt"), "fixed");
  ASSERT_TRUE(writeAttributes(path.c_str(), nullptr, FileAttrReadOnly));
  uint32_t attributes = readAttributes(path.c_str());
  EXPECT_NE(attributes & FileAttrReadOnly, 0u);
  EXPECT_FALSE(isFolderAttribute(attributes));

  DiskFile file;
  if (!underWine()) {
    // Wine run by root lets both through, unlike Windows.
    EXPECT_FALSE(file.create(path.c_str()));
    EXPECT_FALSE(file.open(path.c_str(), nullptr, true));
  }
  EXPECT_FALSE(removeFile(path.c_str()));
  EXPECT_EQ(readAll(scratch.fsPath("ro.txt")), "fixed");
  ASSERT_TRUE(file.open(path.c_str()));
  file.close();

  EXPECT_TRUE(clearFileAttributes(path.c_str()));
  EXPECT_EQ(readAttributes(path.c_str()) & FileAttrReadOnly, 0u);
  EXPECT_TRUE(file.open(path.c_str(), nullptr, true));
  file.close();
  EXPECT_TRUE(removeFile(path.c_str()));
  EXPECT_FALSE(fileExists(path.c_str()));
}

// Collects only the lines logged as errors; it is global so the recorder lambda needs no capture.
std::vector<std::string> loggedLines;

// openOrReport logs "Cannot open" and leaves exitCode at 0; createOrReport logs "Cannot create"
// with the name and sets exitCode to 9.
TEST(DiskFileTest, ReportingForms) {
  FrontEnd recorder;
  recorder.logLine = [](const char* text, bool isError) {
    if (isError)
      loggedLines.push_back(text);
  };
  setFrontEnd(recorder);
  loggedLines.clear();
  Scratch scratch;
  resetErrors();
  DiskFile file;
  // Names a file inside a subfolder that was never made, so both the open and the create fail.
  const std::string missing = scratch.path("missing\\x.txt");
  EXPECT_FALSE(file.openOrReport(missing.c_str()));
  EXPECT_EQ(exitCode(), 0);  // the caller sets the code
  EXPECT_FALSE(file.createOrReport(missing.c_str()));
  EXPECT_EQ(exitCode(), 9);
  ASSERT_EQ(loggedLines.size(), 2u);
  EXPECT_NE(loggedLines[0].find("Cannot open"), std::string::npos);
  EXPECT_NE(loggedLines[1].find("Cannot create"), std::string::npos);
  EXPECT_NE(loggedLines[1].find("x.txt"), std::string::npos);
  // Resets the errors and installs a default front end so later tests neither log into loggedLines
  // nor see exit code 9.
  resetErrors();
  setFrontEnd(FrontEnd());
}

// isDevice is false on an unopened object, true after opening the null device, and false again for
// a regular file.
TEST(DiskFileTest, DevicesAndFiles) {
#ifdef _WIN32
  const char* device = "NUL";
#else
  const char* device = "/dev/null";
#endif
  Scratch scratch;
  pfiles::writeFile(scratch.fsPath("plain.txt"), "x");
  DiskFile file;
  EXPECT_FALSE(file.isDevice());
  ASSERT_TRUE(file.open(device));
  EXPECT_TRUE(file.isDevice());
  file.close();
  ASSERT_TRUE(file.open(scratch.path("plain.txt").c_str()));
  EXPECT_FALSE(file.isDevice());
}

TEST(DiskFileTest, FatalExitDeletesOutputBeingWritten) {
  Scratch scratch;
  pfiles::writeFile(scratch.fsPath("input.txt"), "input");
  const std::string output = scratch.path("partial.bin");
  // The child must end with code 2 after its fatal exit while writing; the output it was writing
  // must be gone and the input it read untouched.
  EXPECT_EQ(runChild(output, scratch.path("input.txt")), 2);
  EXPECT_FALSE(fs::exists(scratch.fsPath("partial.bin")));
  EXPECT_EQ(readAll(scratch.fsPath("input.txt")), "input");
}

#ifndef _WIN32
// Incremented only in the forked child, which has its own copy, so the parent's value stays 0.
int retryQuestions = 0;

// /dev/full fails every write: Retry asks again, Cancel ends with code 5.
TEST(DiskFileTest, WriteFailureAsksRetryThenEndsOnCancel) {
  Scratch scratch;
  pid_t pid = fork();
  if (pid == 0) {
    FrontEnd frontEnd;
    // Answers Retry on the first two questions (counts 1 and 2) and Cancel on the third.
    frontEnd.askRetryWrite = [](const char*) { return ++retryQuestions < 3; };
    // Exits with 99 if the fatal stop comes after any other number of questions, so a wrong count
    // shows a status other than 5.
    frontEnd.fatalStop = [] {
      if (retryQuestions != 3)
        _exit(99);
    };
    setFrontEnd(frontEnd);
    DiskFile output;
    // Exit codes 98, 97 and 96 each identify the step in the child that went differently than
    // expected.
    if (!output.create(scratch.path("out.bin").c_str()))
      _exit(98);
    DiskFile full;
    if (!full.open("/dev/full", nullptr, true))
      _exit(97);
    full.write("data", 4);
    _exit(96);  // not reached: Cancel is fatal
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  // The fatal end in the child also deleted the output it had created.
  EXPECT_FALSE(fs::exists(scratch.fsPath("out.bin")));

  // Without reporting the failure is silent.
  DiskFile quiet;
  ASSERT_TRUE(quiet.open("/dev/full", nullptr, true));
  // With reportErrors cleared, the failed write neither asks nor ends the process, and the file
  // stays open.
  quiet.reportErrors = false;
  quiet.write("data", 4);
  EXPECT_TRUE(quiet.isOpen());
}
#endif

TEST(PlatformTest, ReportsTheFamilyItRunsOn) {
  // BIX_EXPECT_NT names the expected family: a value starting with '0' requires isNtPlatform to be
  // 0; any other value requires at least 4.
  const char* expected = std::getenv("BIX_EXPECT_NT");
  if (expected == nullptr)
    GTEST_SKIP() << "BIX_EXPECT_NT not set";
  std::printf("isNtPlatform() = %u\n", isNtPlatform());
  if (expected[0] == '0')
    EXPECT_EQ(isNtPlatform(), 0u);
  else
    EXPECT_GE(isNtPlatform(), 4u);
}

}  // namespace
