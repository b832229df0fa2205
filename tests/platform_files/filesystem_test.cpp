// File system services: folders, lookups, enumeration and time conversions.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "platform/diskfile.h"
#include "platform/file_extras.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "scratch.h"

#ifdef _WIN32
#include "platform/win32/win32_names.h"
#endif

namespace {

using namespace bix;
using pfiles::Scratch;
namespace fs = std::filesystem;

// Sets only the seven date and time fields; weekday and yearDay keep their defaults, which
// toFileTime in these tests does not need.
TimeValue makeTime(int year, int month, int day, int hour, int minute, int second, int fraction) {
  TimeValue value;
  value.year = year;
  value.month = month;
  value.day = day;
  value.hour = hour;
  value.minute = minute;
  value.second = second;
  value.fraction = fraction;
  return value;
}

// Compares exactly the fields makeTime sets, ignoring weekday and yearDay.
void expectSameMoment(const TimeValue& actual, const TimeValue& expected) {
  EXPECT_EQ(actual.year, expected.year);
  EXPECT_EQ(actual.month, expected.month);
  EXPECT_EQ(actual.day, expected.day);
  EXPECT_EQ(actual.hour, expected.hour);
  EXPECT_EQ(actual.minute, expected.minute);
  EXPECT_EQ(actual.second, expected.second);
  EXPECT_EQ(actual.fraction, expected.fraction);
}

// fromFileTime gives local time, so the expected fields come from std::localtime of the same
// instant. FileTime counts 100 ns ticks from 1601: (1623760496 + 11644473600) × 10^7 + 1234567 =
// 132682340961234567, hence a fraction of 1234567, and the round trip must give back that exact
// value.
TEST(TimeTest, FileTimeToLocalTimeAgreesWithTheRuntime) {
  const std::time_t unixSeconds = 1623760496;            // 2021-06-15 12:34:56 UTC
  const FileTime fileTime = 132682340961234567ULL;        // the same plus 0.1234567 s
  std::tm expected = *std::localtime(&unixSeconds);
  TimeValue value;
  fromFileTime(value, fileTime);
  EXPECT_EQ(value.year, expected.tm_year + 1900);
  EXPECT_EQ(value.month, expected.tm_mon + 1);
  EXPECT_EQ(value.day, expected.tm_mday);
  EXPECT_EQ(value.hour, expected.tm_hour);
  EXPECT_EQ(value.minute, expected.tm_min);
  EXPECT_EQ(value.second, expected.tm_sec);
  EXPECT_EQ(value.weekday, expected.tm_wday);
  EXPECT_EQ(value.yearDay, expected.tm_yday);
  EXPECT_EQ(value.fraction, 1234567);
  FileTime back = 0;
  ASSERT_TRUE(toFileTime(value, back));
  EXPECT_EQ(back, fileTime);
}

// yearDay counts from 0 on 1 January and weekday from 0 on Sunday: 1 March 2023 is 31 + 28 = 59
// days in, and 1 January 2000 was a Saturday, 6.
TEST(TimeTest, YearDayWeekdayAndLeapYears) {
  struct Case {
    int year, month, day, yearDay, weekday;
  } cases[] = {
      {2023, 3, 1, 59, 3},    // Wednesday
      {2024, 3, 1, 60, 5},    // Friday, after 29 February
      {2024, 12, 31, 365, 2},
      {2000, 3, 1, 60, 3},    // 2000 is a leap year
      {1900 + 100, 1, 1, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year * 10000 + c.month * 100 + c.day);
    FileTime fileTime;
    ASSERT_TRUE(toFileTime(makeTime(c.year, c.month, c.day, 12, 0, 0, 0), fileTime));
    TimeValue value;
    fromFileTime(value, fileTime);
    EXPECT_EQ(value.yearDay, c.yearDay);
    EXPECT_EQ(value.weekday, c.weekday);
  }
  EXPECT_TRUE(isLeapYear(2000));
  EXPECT_FALSE(isLeapYear(1900));
  EXPECT_TRUE(isLeapYear(2024));
  EXPECT_FALSE(isLeapYear(2023));
  EXPECT_FALSE(isLeapYear(2100));
  // 1900 is not a leap year, so 1 March is 31 + 28 = 59, as in a common year.
  EXPECT_EQ(dayOfYear(1900, 3, 1), 59);
}

// DOS fields decode without range checks: year is 1980 plus the top seven bits, seconds are twice
// the low five. For the first case 1980 + 41 = 2021 and 2 × 28 = 56; all ones give 1980 + 127 =
// 2107, month 15 and second 62.
TEST(TimeTest, DosTimes) {
  struct Case {
    uint32_t dos;
    int year, month, day, hour, minute, second;
  } cases[] = {
      // (41 << 25) | (6 << 21) | (15 << 16) | (12 << 11) | (34 << 5) | 28
      {1389323356u, 2021, 6, 15, 12, 34, 56},
      {0u, 1980, 0, 0, 0, 0, 0},  // set (year not 0) but no valid date
      {0xFFFFFFFFu, 2107, 15, 31, 31, 63, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    TimeValue value;
    // A nonzero fraction shows that fromDosTime resets it to 0.
    value.fraction = 77;
    fromDosTime(value, c.dos);
    expectSameMoment(value, makeTime(c.year, c.month, c.day, c.hour, c.minute, c.second, 0));
    // Even DOS 0 counts as set, because its year, 1980, is not 0.
    EXPECT_TRUE(value.isSet());
    EXPECT_EQ(makeDosTime(value), c.dos);
  }
  // The odd second is dropped.
  EXPECT_EQ(makeDosTime(makeTime(2021, 6, 15, 12, 34, 57, 0)), 1389323356u);
  // DOS 0 gives no file time.
  TimeValue zero;
  fromDosTime(zero, 0);
  FileTime unchanged = 5;
  // A failed toFileTime leaves its output variable as it was.
  EXPECT_FALSE(toFileTime(zero, unchanged));
  EXPECT_EQ(unchanged, 5u);
}

// setTimes must keep fractions to the 100 ns tick through a write and a later findFile, for the
// modified and the accessed time alike.
TEST(TimeTest, FileTimesRoundTripWithFractions) {
  Scratch scratch;
  const std::string path = scratch.path("timed.bin");
  const TimeValue modified = makeTime(2021, 6, 15, 12, 34, 56, 1234567);
  const TimeValue accessed = makeTime(2020, 2, 29, 23, 59, 58, 9999999);
  DiskFile file;
  ASSERT_TRUE(file.create(path.c_str()));
  file.write("t", 1);
  EXPECT_TRUE(file.setTimes(&modified, nullptr, &accessed));
  // An unset time and one that is no date leave the times alone.
  TimeValue dosZero, unset;
  fromDosTime(dosZero, 0);
  // Its result is not checked; only the times read back after closing matter.
  file.setTimes(&dosZero, nullptr, &unset);
  ASSERT_TRUE(file.close());

  FindData data;
  ASSERT_TRUE(findFile(path.c_str(), nullptr, data));
  expectSameMoment(data.modifyTime, modified);
  expectSameMoment(data.accessTime, accessed);
  FileTime expected;
  ASSERT_TRUE(toFileTime(modified, expected));
  // rawTimes.lastWrite holds the raw FileTime, and dosTime is the packed form of modifyTime.
  EXPECT_EQ(data.rawTimes.lastWrite, expected);
  EXPECT_EQ(data.dosTime, makeDosTime(modified));
}

TEST(FolderTest, MakeDirectoryResults) {
  Scratch scratch;
  const std::string folder = scratch.path("new");
  // Result codes: 0 when the folder is made, 1 when it already exists, 2 when its parent is
  // missing.
  EXPECT_EQ(makeDirectory(folder.c_str(), nullptr, 0), 0);
  EXPECT_TRUE(isFolderAttribute(readAttributes(folder.c_str())));
  EXPECT_EQ(makeDirectory(folder.c_str(), nullptr, 0), 1);  // exists
  EXPECT_EQ(makeDirectory(scratch.path("none\\child").c_str(), nullptr, 0), 2);
  EXPECT_FALSE(isFolderAttribute(InvalidFileAttributes));
  // A missing name gives InvalidFileAttributes, which isFolderAttribute does not take as a folder.
  EXPECT_EQ(readAttributes(scratch.path("none").c_str()), InvalidFileAttributes);
}

// With lastIsFile true the last part of the name is left alone; with false it is made too. A
// trailing backslash leaves an empty last part, so "d\\e\\" makes only d and d\e.
TEST(FolderTest, MakeParentFolders) {
  struct Case {
    const char* name;
    bool lastIsFile;
    std::vector<std::string> folders;  // expected to exist
    std::vector<std::string> absent;
  } cases[] = {
      {"a\\b\\c.txt", true, {"a", "a\\b"}, {"a\\b\\c.txt"}},
      {"d\\e\\", false, {"d", "d\\e"}, {}},
      {"g\\h\\i", false, {"g", "g\\h", "g\\h\\i"}, {}},
      {"j\\k", true, {"j"}, {"j\\k"}},
  };
  Scratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeParentFolders(scratch.path(c.name).c_str(), nullptr, c.lastIsFile);
    for (const std::string& folder : c.folders)
      EXPECT_TRUE(fs::is_directory(scratch.fsPath(folder))) << folder;
    for (const std::string& item : c.absent)
      EXPECT_FALSE(fs::exists(scratch.fsPath(item))) << item;
  }
  // Existing folders are passed.
  makeParentFolders(scratch.path("a\\b\\z").c_str(), nullptr, false);
  EXPECT_TRUE(fs::is_directory(scratch.fsPath("a\\b\\z")));
}

TEST(FolderTest, MakeParentFoldersWithWideNames) {
  Scratch scratch;
  // On the NT family the wide form is used and the narrow one ignored; elsewhere the narrow one is
  // used. In both cases the final part, a file, is never made.
  makeParentFolders(scratch.path("n\\m\\f.txt").c_str(), scratch.widePath(u"\u03B1\\\u03B2\\f.txt").c_str(), true);
  if (isNtPlatform() != 0) {
    EXPECT_TRUE(fs::is_directory(scratch.fsPath(u8"\u03B1\\\u03B2")));
    EXPECT_FALSE(fs::exists(scratch.fsPath("n")));
  } else {
    // The narrow calls take the narrow prefixes.
    EXPECT_TRUE(fs::is_directory(scratch.fsPath("n\\m")));
  }
  EXPECT_FALSE(fs::exists(scratch.fsPath(u8"\u03B1\\\u03B2\\f.txt")));
}

// setFolderTimes takes effect only on the NT family; elsewhere the folder keeps its own time, so
// the year must differ from 2019.
TEST(FolderTest, FolderTimesOnTheNtFamilyOnly) {
  Scratch scratch;
  const std::string folder = scratch.path("timed");
  ASSERT_EQ(makeDirectory(folder.c_str(), nullptr, 0), 0);
  const TimeValue modified = makeTime(2019, 11, 3, 8, 7, 6, 5432100);
  setFolderTimes(folder.c_str(), &modified, nullptr, nullptr);
  FindData data;
  ASSERT_TRUE(findFile(folder.c_str(), nullptr, data));
  EXPECT_TRUE(data.isFolder);
  if (isNtPlatform() != 0)
    expectSameMoment(data.modifyTime, modified);
  else
    EXPECT_NE(data.modifyTime.year, 2019);
}

// findFile refuses any name with wildcards, narrow or wide, even when an item would match;
// searchFailed stays false for that and for plain absence, including a missing parent folder.
TEST(FindTest, FindFile) {
  Scratch scratch;
  pfiles::writeFile(scratch.fsPath("w1.txt"), "12345");
  ASSERT_EQ(makeDirectory(scratch.path("sub").c_str(), nullptr, 0), 0);
  FindData data;

  // A wildcard is never searched, although it would match.
  EXPECT_FALSE(findFile(scratch.path("w?.txt").c_str(), nullptr, data));
  EXPECT_FALSE(data.searchFailed);
  // The wide form carries the wildcard here, and that alone is enough to refuse the search.
  EXPECT_FALSE(findFile(scratch.path("w1.txt").c_str(), scratch.widePath(u"w*").c_str(), data));

  EXPECT_FALSE(findFile(scratch.path("none.txt").c_str(), nullptr, data));
  EXPECT_FALSE(data.searchFailed);
  EXPECT_FALSE(findFile(scratch.path("none\\x.txt").c_str(), nullptr, data));
  EXPECT_FALSE(data.searchFailed);

  ASSERT_TRUE(findFile(scratch.path("w1.txt").c_str(), nullptr, data));
  // name holds the path as given, not just the last part.
  EXPECT_EQ(std::string(data.name), scratch.path("w1.txt"));
  EXPECT_EQ(data.wideName[0], 0);  // plain ASCII path
  EXPECT_EQ(data.size, 5u);
  EXPECT_FALSE(data.isFolder);
  EXPECT_EQ(data.attributes & FileAttrFolder, 0u);
  // dosTime always agrees with modifyTime.
  EXPECT_EQ(data.dosTime, makeDosTime(data.modifyTime));

  ASSERT_TRUE(findFile(scratch.path("sub").c_str(), nullptr, data));
  EXPECT_TRUE(data.isFolder);
}

// Collects the bare names of a scan, optionally the folders among them, and checks that the scan
// ended without searchFailed; "." and ".." never appear in the expected sets.
std::set<std::string> scanNames(const std::string& mask, std::set<std::string>* folders = nullptr) {
  std::set<std::string> names;
  DirectoryScan scan;
  scan.setMask(mask.c_str());
  FindData data;
  while (scan.next(data)) {
    names.insert(pointToName(data.name));
    if (folders != nullptr && data.isFolder)
      folders->insert(pointToName(data.name));
  }
  EXPECT_FALSE(data.searchFailed);
  return names;
}

TEST(FindTest, DirectoryScan) {
  Scratch scratch;
  ASSERT_EQ(makeDirectory(scratch.path("empty").c_str(), nullptr, 0), 0);
  EXPECT_TRUE(scanNames(scratch.path("empty\\*")).empty());
  // A missing folder yields an empty set, also without searchFailed.
  EXPECT_TRUE(scanNames(scratch.path("missing\\*")).empty());

  ASSERT_EQ(makeDirectory(scratch.path("list").c_str(), nullptr, 0), 0);
  ASSERT_EQ(makeDirectory(scratch.path("list\\sub").c_str(), nullptr, 0), 0);
  for (const char* name : {"a.txt", "b.txt", "c.dat"})
    pfiles::writeFile(scratch.fsPath(std::string("list\\") + name), name);
  std::set<std::string> folders;
  EXPECT_EQ(scanNames(scratch.path("list\\*"), &folders),
            (std::set<std::string>{"a.txt", "b.txt", "c.dat", "sub"}));
  EXPECT_EQ(folders, std::set<std::string>{"sub"});
  EXPECT_EQ(scanNames(scratch.path("list\\*.txt")), (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(scanNames(scratch.path("list\\?.dat")), std::set<std::string>{"c.dat"});

  // An ended scan stays ended; an empty mask finds nothing.
  DirectoryScan scan;
  FindData data;
  // A scan that never received a mask yields nothing.
  EXPECT_FALSE(scan.next(data));
  scan.setMask(scratch.path("list\\c.*").c_str());
  ASSERT_TRUE(scan.next(data));
  EXPECT_FALSE(scan.next(data));
  // Once next has returned false, it keeps returning false.
  EXPECT_FALSE(scan.next(data));
}

// Items far beyond the short-path limit (260): every file service reaches
// them on the NT family (and on POSIX systems); the 9x family cannot create
// them, as before.
TEST(LongPaths, EveryServiceReachesDeepItems) {
  Scratch scratch;
  std::string relative;
  // Five folders of 60 letters, 'a' to 'e', give 5 × 61 = 305 characters before "data.txt" and the
  // scratch prefix.
  for (char c = 'a'; c < 'f'; c++) relative += std::string(60, c) + "\\";
  const std::string folder = scratch.path(relative);
  const std::string file = folder + "data.txt";
  ASSERT_GT(file.size(), 320u);
  // Folders are requested before the platform check; on the 9x family the create below must then
  // fail.
  makeParentFolders(file.c_str(), nullptr, true);
  DiskFile out;
  const bool created = out.create(file.c_str());
  if (isNtPlatform() == 0) {
    EXPECT_FALSE(created);
    return;
  }
  ASSERT_TRUE(created);
  out.write("long", 4);
  ASSERT_TRUE(out.close());

  DiskFile in;
  ASSERT_TRUE(in.open(file.c_str()));
  char data[8] = {};
  EXPECT_EQ(4, in.read(data, sizeof data));
  EXPECT_STREQ("long", data);
  in.close();
  FindData found;
  ASSERT_TRUE(findFile(file.c_str(), nullptr, found));
  EXPECT_EQ(4u, found.size);
  ASSERT_TRUE(writeAttributes(file.c_str(), nullptr, FileAttrReadOnly));
  EXPECT_NE(0u, readAttributes(file.c_str()) & FileAttrReadOnly);
  ASSERT_TRUE(clearFileAttributes(file.c_str()));

  // A wide-only name beside it, renamed there.
  const std::u16string wideFolder = scratch.widePath(std::u16string(relative.begin(), relative.end()));
  const std::u16string greek = wideFolder + u"\u03C3\u03B5\u03C4.txt";
  const std::u16string renamed = wideFolder + u"\u03B1\u03C0.txt";
  DiskFile wide;
  ASSERT_TRUE(wide.create(nullptr, greek.c_str()));
  ASSERT_TRUE(wide.close());
  // Only the wide forms of both names are given, and the narrow ones are nullptr.
  ASSERT_TRUE(renameFile(nullptr, nullptr, greek.c_str(), renamed.c_str()));
  EXPECT_FALSE(fileExists(nullptr, greek.c_str()));
  EXPECT_TRUE(fileExists(nullptr, renamed.c_str()));

  DirectoryScan scan;
  scan.setMask((folder + "*").c_str());
  int items = 0;
  while (scan.next(found)) items++;
  // Two items: data.txt and the renamed Greek file.
  EXPECT_EQ(2, items);

  const TimeValue modified = makeTime(2001, 2, 3, 4, 5, 6, 0);
  setFolderTimes(folder.c_str(), &modified, nullptr, nullptr);
  // The trailing backslash is dropped so findFile looks up the folder itself.
  ASSERT_TRUE(findFile(folder.substr(0, folder.size() - 1).c_str(), nullptr, found));
  expectSameMoment(found.modifyTime, modified);

  EXPECT_TRUE(removeFile(file.c_str()));
  EXPECT_TRUE(removeFile(nullptr, renamed.c_str()));
  // The folders from the deepest up.
  std::string path = folder;
  // Each pass drops the trailing backslash, removes that folder, then cuts back to its parent's
  // trailing backslash, from 'e' up to 'a'.
  for (int level = 0; level < 5; level++) {
    path.resize(path.size() - 1);
    EXPECT_TRUE(removeFolder(path.c_str())) << level;
    path.resize(path.find_last_of('\\') + 1);
  }
  EXPECT_FALSE(fileExists(scratch.path(std::string(60, 'a')).c_str()));
}

#ifdef _WIN32
// A folder too long to be the current one is kept by the file services: names
// relative to it reach it (even nested ones of their own full length), the
// current folder becomes one of its parents, and entering a short folder
// again makes that current as before.
TEST(LongPaths, RelativeNamesInALongWorkingFolder) {
  Scratch scratch;
  const std::u16string folder = scratch.widePath(std::u16string(150, u'p') + u"\\" + std::u16string(150, u'q'));
  makeParentFolders(nullptr, folder.c_str(), false);
  wchar16 saved[PathSize];
  ASSERT_TRUE(workingFolder(saved));
  const bool entered = enterWorkingFolder(nullptr, folder.c_str());
  if (isNtPlatform() == 0) {
    EXPECT_FALSE(entered);
    return;
  }
  ASSERT_TRUE(entered);
  wchar16 working[PathSize];
  ASSERT_TRUE(workingFolder(working));
  EXPECT_TRUE(std::u16string(working) == folder);
  wchar16 current[PathSize];
  ASSERT_NE(0u, GetCurrentDirectoryW(PathSize, reinterpret_cast<wchar_t*>(current)));
  // rfind at position 0 checks that the folder name starts with the current folder plus a
  // backslash.
  EXPECT_TRUE(folder.rfind(std::u16string(current) + u"\\", 0) == 0) << "the current folder is a parent";

  // The nested relative name alone is 401 characters, and the absolute name passes 700.
  const std::u16string nested = std::u16string(200, u'n') + u"\\" + std::u16string(200, u'm');
  const std::u16string file = nested + u"\\d\u00e9j\u00e0.txt";
  makeParentFolders(nullptr, file.c_str(), true);
  DiskFile out;
  ASSERT_TRUE(out.create(nullptr, file.c_str()));
  out.write("here", 4);
  ASSERT_TRUE(out.close());
  const std::u16string absolute = folder + u"\\" + file;
  ASSERT_GT(absolute.size(), 700u);
  EXPECT_TRUE(fileExists(nullptr, absolute.c_str())) << "created inside the working folder";
  wchar16 full[PathSize];
  getFullPath(file.c_str(), full);
  EXPECT_TRUE(std::u16string(full) == absolute);

  DirectoryScan scan;
  scan.setMask(nullptr, (nested + u"\\*").c_str());
  FindData found;
  ASSERT_TRUE(scan.next(found));
  EXPECT_TRUE(std::u16string(found.wideName) == file) << "found under its relative name";
  EXPECT_FALSE(scan.next(found));
  EXPECT_TRUE(removeFile(nullptr, file.c_str()));
  EXPECT_FALSE(fileExists(nullptr, absolute.c_str()));
  EXPECT_TRUE(removeFolder(nullptr, nested.c_str()));
  EXPECT_TRUE(removeFolder(nullptr, nested.substr(0, 200).c_str()));

  ASSERT_TRUE(enterWorkingFolder(nullptr, saved));
  EXPECT_TRUE(removeFolder(nullptr, folder.c_str()));
  // Dropping the last 151 characters removes "\\" and the 150 q's, leaving the p folder.
  EXPECT_TRUE(removeFolder(nullptr, folder.substr(0, folder.size() - 151).c_str()));
  ASSERT_TRUE(workingFolder(working));
  EXPECT_TRUE(std::u16string(working) == std::u16string(saved));
  std::u16string expected = saved;
  // The saved folder may lack a trailing backslash; one is added before appending "x.txt".
  if (expected.back() != u'\\') expected += u'\\';
  getFullPath(u"x.txt", full);
  EXPECT_TRUE(std::u16string(full) == expected + u"x.txt") << "relative names are the current folder's again";
}

// The prefix goes on the system's own full reading of a name, and only from
// the limit of a folder's name on: shorter names stay as they were given.
TEST(LongPaths, PrefixOnlyBeyondTheLimit) {
  const std::u16string deep = std::u16string(150, u'x') + u"\\" + std::u16string(150, u'y');
  struct Case {
    const char* what;
    std::u16string name;
    std::u16string expected;
  };
  const Case cases[] = {
      {"short relative name", u"a\\b.txt", u"a\\b.txt"},
      {"short absolute name", u"C:\\a\\.\\b.txt", u"C:\\a\\.\\b.txt"},
      {"drive path", u"C:\\" + deep, u"\\\\?\\C:\\" + deep},
      {"share", u"\\\\server\\share\\" + deep, u"\\\\?\\UNC\\server\\share\\" + deep},
      {"dots and slashes read as the system reads them", u"C:/q/../" + deep + u"/./z",
       u"\\\\?\\C:\\" + deep + u"\\z"},
      {"prefixed already", u"\\\\?\\C:\\" + deep, u"\\\\?\\C:\\" + deep},
  };
  for (const Case& c : cases) {
    wchar16 out[LongPathSize];
    ASSERT_TRUE(makeLongPath(c.name.c_str(), out, LongPathSize)) << c.what;
    EXPECT_TRUE(std::u16string(out) == c.expected) << c.what;
  }
  wchar16 small[16];
  // An output buffer too small fails and leaves an empty string.
  EXPECT_FALSE(makeLongPath((u"C:\\" + deep).c_str(), small, 16));
  EXPECT_EQ(u'\0', small[0]);
}
#endif

// In a folder that the ANSI code page cannot spell the narrow names of the
// items are empty: "." and ".." must still be passed over (a removal that
// entered ".." would never end).
TEST(FindTest, ScanInAFolderWithoutAnAnsiName) {
  if (isNtPlatform() == 0)
    GTEST_SKIP() << "wide names are used on the NT family only";
  Scratch scratch;
  const std::u16string folder = scratch.widePath(u"\u03B1\u03B2");
  // Only the wide name is given, so the folder has no narrow spelling at all.
  ASSERT_EQ(0, makeDirectory(nullptr, folder.c_str(), 0));
  DiskFile file;
  ASSERT_TRUE(file.create(nullptr, (folder + u"\\x.txt").c_str()));
  file.close();
  DirectoryScan scan;
  scan.setMask(nullptr, (folder + u"\\*").c_str());
  std::vector<std::u16string> found;
  FindData data;
  while (scan.next(data)) found.push_back(pointToName(data.wideName));
  // Only x.txt is reported; "." and ".." are skipped even though their narrow names come back
  // empty.
  EXPECT_EQ(std::vector<std::u16string>{u"x.txt"}, found);
}

// getFullPath resolves "." and ".." parts, makes relative names absolute against the current
// folder, and also works when input and output are the same buffer.
TEST(PathTest, FullPaths) {
  Scratch scratch;
  char full[PathSize];
  getFullPath(scratch.path("x\\..\\.\\y.txt").c_str(), full);
  EXPECT_EQ(std::string(full), scratch.path("y.txt"));

  getFullPath("relative.txt", full);
  EXPECT_EQ(fs::path(full), fs::absolute("relative.txt"));

  char same[PathSize] = "sub\\..\\again.txt";
  getFullPath(same, same);
  EXPECT_EQ(fs::path(same), fs::absolute("again.txt"));
}

}  // namespace
