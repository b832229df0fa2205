// File system services on POSIX systems.
//
// Windows notions map to their nearest POSIX meaning:
//  - read-only attribute (0x01): a file (not a folder) without any write
//    permission bit; clearing it gives back the write bits the umask allows;
//  - folder attribute (0x10): a directory;
//  - hidden (0x02): a name starting with '.', reported only;
//  - times: modification = mtime, access = atime; creation times are not
//    set, and read back as the modification time;
//  - searches: the name part of a mask is matched with matchWildcard (case
//    does not matter, as on Windows); a name without wildcards is looked up
//    directly.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/diskfile.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/posix/system_path.h"

namespace bix {

namespace {

// stat follows symbolic links; when the target is missing, lstat still finds the link itself, so a
// dangling link is reported with the link's own mode.
bool statPath(const char* path, struct stat& st) { return stat(path, &st) == 0 || lstat(path, &st) == 0; }

uint32_t attributesOf(const struct stat& st, const char* path) {
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode))
    attributes |= FileAttrFolder;
  else if ((st.st_mode & 0222) == 0)
    attributes |= FileAttrReadOnly;
  const char* namePart = pointToName(path);
  if (namePart[0] == '.' && equalText(namePart, ".") != 0 && equalText(namePart, "..") != 0)
    attributes |= FileAttrHidden;
  // The result is never 0: with no bit set it is FileAttrNormal.
  return attributes != 0 ? attributes : FileAttrNormal;
}

// umask can only be read by setting it, so it is set to 0 and put back at once. With umask 022
// this gives 0200; a umask that masks all three write bits leaves nothing, and the fallback 0200
// still gives the owner write access.
mode_t writeBitsAllowed() {
  mode_t mask = umask(0);
  umask(mask);
  mode_t bits = 0222 & ~mask;
  return bits != 0 ? bits : 0200;
}

// Returns false and fills UTIME_OMIT when the value is missing, unset or not convertible, so
// utimensat leaves that time as it is.
bool toTimespec(const TimeValue* value, struct timespec& out) {
  FileTime fileTime;
  if (value == nullptr || !value->isSet() || !toFileTime(*value, fileTime)) {
    out.tv_sec = 0;
    out.tv_nsec = UTIME_OMIT;
    return false;
  }
  int64_t seconds;
  long nanoseconds;
  fileTimeToUnix(fileTime, seconds, nanoseconds);
  out.tv_sec = static_cast<time_t>(seconds);
  out.tv_nsec = nanoseconds;
  return true;
}

// An open search: the directory stream, or none after a direct lookup.
struct PosixSearch {
  // Null after a direct lookup, so the next searchStep ends the search without reading a
  // directory.
  DIR* dir;
};

// Fills data for the item folderWide + itemUtf8 (folderUtf8 is the same
// folder as the system sees it).
bool fillFindData(const wchar16* folderWide, const char* folderUtf8, const char* itemUtf8, FindData& data) {
  char path[SystemPathSize];
  size_t folderLength = textLength(folderUtf8);
  // The system path is folderUtf8 followed by the item, checked against SystemPathSize with room
  // for the terminator; an empty result is looked up as '.'.
  if (folderLength + textLength(itemUtf8) + 1 > sizeof path)
    return false;
  copyText(path, folderUtf8);
  copyText(path + folderLength, itemUtf8);
  struct stat st;
  if (!statPath(path[0] != 0 ? path : ".", st))
    return false;

  wchar16 item[PathSize];
  utf8ToWide(itemUtf8, item, PathSize);
  if (wideLength(folderWide) + wideLength(item) + 1 > PathSize)
    return false;
  wideCopy(data.wideName, folderWide);
  wideAppend(data.wideName, item);
  wideToNarrowForDisplay(data.wideName, data.name, PathSize);

  // Folders report size 0.
  data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  // The system path is passed so attributesOf can see a leading '.' in the item's name.
  data.attributes = attributesOf(st, path);
  data.shortName[0] = 0;
  data.rawTimes.lastWrite = unixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  data.rawTimes.lastAccess = unixToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  data.rawTimes.creation = data.rawTimes.lastWrite;
  fromFileTime(data.modifyTime, data.rawTimes.lastWrite);
  fromFileTime(data.createTime, data.rawTimes.creation);
  fromFileTime(data.accessTime, data.rawTimes.lastAccess);
  data.dosTime = makeDosTime(data.modifyTime);
  // A wide name of printable ASCII only is cleared, leaving the narrow name as its one form.
  if (isPlainAscii(data.wideName))
    data.wideName[0] = 0;
  return true;
}

// Splits the search name into the folder part (wide and as the system sees
// it) and the name part (UTF-8).
bool splitSearchName(const char* name, const wchar16* wideName, wchar16* folderWide, char* folderUtf8,
                     char* patternUtf8) {
  wchar16 search[PathSize];
  // The wide name wins when given; otherwise the narrow name is decoded through the ANSI code
  // page.
  if (wideName != nullptr && wideName[0] != 0)
    wideCopyLimited(search, wideName, PathSize);
  else if (name == nullptr || !narrowToWide(name, search, PathSize))
    return false;
  getFolderPart(search, folderWide);
  if (!wideToUtf8(pointToName(search), patternUtf8, SystemPathSize))
    return false;
  // An empty folder part leaves folderUtf8 empty, which the callers read as the current folder.
  return folderWide[0] == 0 ? (folderUtf8[0] = 0, true) : toSystemPath(nullptr, folderWide, folderUtf8);
}

}  // namespace

// Anything statPath finds counts, folders and dangling links included.
bool fileExists(const char* name, const wchar16* wideName) {
  return readAttributes(name, wideName) != InvalidFileAttributes;
}

uint32_t readAttributes(const char* name, const wchar16* wideName) {
  char path[SystemPathSize];
  struct stat st;
  if (!toSystemPath(name, wideName, path) || path[0] == 0 || !statPath(path, st))
    return InvalidFileAttributes;
  return attributesOf(st, path);
}

bool writeAttributes(const char* name, const wchar16* wideName, uint32_t attributes) {
  char path[SystemPathSize];
  struct stat st;
  // stat alone, not statPath, so a dangling link fails here.
  if (!toSystemPath(name, wideName, path) || path[0] == 0 || stat(path, &st) != 0)
    return false;
  if (S_ISDIR(st.st_mode))
    return true;  // a read-only folder would only block writing into it
  // Only the read-only bit of attributes is acted on, and the file-type bits are kept out of
  // chmod. Example: 0644 asked read-only becomes 0444; 0444 asked writable becomes 0644 under
  // umask 022; a file with any write bit asked writable stays as it is.
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode;
  if (attributes & FileAttrReadOnly)
    wanted = mode & ~static_cast<mode_t>(0222);
  else if ((mode & 0222) == 0)
    wanted = mode | writeBitsAllowed();
  // chmod is skipped when nothing would change.
  return wanted == mode || chmod(path, wanted) == 0;
}

bool removeFolder(const char* name, const wchar16* wideName) {
  char path[SystemPathSize];
  return toSystemPath(name, wideName, path) && path[0] != 0 && rmdir(path) == 0;
}

bool removeFile(const char* name, const wchar16* wideName) {
  char path[SystemPathSize];
  struct stat st;
  // lstat examines a link itself, so a link is removed whatever its mode bits and its target;
  // folders and read-only files are refused with EACCES even for root.
  if (!toSystemPath(name, wideName, path) || path[0] == 0 || lstat(path, &st) != 0)
    return false;
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0)) {
    errno = EACCES;
    return false;
  }
  return unlink(path) == 0;
}

// Returns 0 on success, 2 when a parent is missing or not a folder, 1 for any other failure, a
// name that cannot be converted included. The folder's mode is 0777 reduced by the umask, and the
// attributes step's result is not checked.
int makeDirectory(const char* name, const wchar16* wideName, uint32_t attributes) {
  char path[SystemPathSize];
  if (!toSystemPath(name, wideName, path))
    return 1;
  if (mkdir(path, 0777) == 0) {
    writeAttributes(name, wideName, attributes);
    return 0;
  }
  return errno == ENOENT || errno == ENOTDIR ? 2 : 1;
}

void setFolderTimes(const char* name, const TimeValue* modified, const TimeValue*,
                    const TimeValue* accessed, const wchar16* wideName) {
  if (isNtPlatform() == 0)
    return;
  char path[SystemPathSize];
  if (!toSystemPath(name, wideName, path) || path[0] == 0)
    return;
  struct timespec times[2];
  // times[0] holds the access time and times[1] the modification time, the order utimensat
  // expects; the creation time is not used.
  bool any = toTimespec(accessed, times[0]);
  // toTimespec comes first so times[1] is filled even when any is already true; with neither time
  // given no call is made, and utimensat's result is not checked.
  any = toTimespec(modified, times[1]) || any;
  if (any)
    utimensat(AT_FDCWD, path, times, 0);
}

namespace {

// The current folder in the name's form; false when it cannot be had.
bool currentFolder(char* out) {
  // getcwd yields UTF-8, which goes to wide text and then to the ANSI code page; false when the
  // folder holds a character with no byte there.
  char cwd[PATH_MAX];
  wchar16 wideCwd[PathSize];
  if (getcwd(cwd, sizeof cwd) == nullptr)
    return false;
  utf8ToWide(cwd, wideCwd, PathSize);
  return wideToNarrow(wideCwd, out, PathSize);
}

bool currentFolder(wchar16* out) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr)
    return false;
  utf8ToWide(cwd, out, PathSize);
  return true;
}

size_t lengthOf(const char* text) { return textLength(text); }
size_t lengthOf(const wchar16* text) { return wideLength(text); }

template <typename C>
void fullPathOf(const C* name, C* output) {
  // Built in a scratch buffer, so output may be the name itself.
  C full[PathSize];
  size_t used = 0;
  // An absolute name starts from an empty result, a relative one from the current folder.
  bool absolute = isPathSeparator(name[0]);
  if (!absolute) {
    if (!currentFolder(full))
      goto fail;
    used = lengthOf(full);
    if (used == 1)
      used = 0;  // the root: its '/' comes back before the first part
  }
  // Append the name's parts, resolving "." and "..".
  for (const C* p = name; *p != 0;) {
    while (isPathSeparator(*p))
      p++;
    const C* start = p;
    while (*p != 0 && !isPathSeparator(*p))
      p++;
    size_t length = static_cast<size_t>(p - start);
    if (length == 0 || (length == 1 && start[0] == '.'))
      continue;
    if (length == 2 && start[0] == '.' && start[1] == '.') {
      // '..' drops the last part and its '/'; at the root nothing is left to drop, so the result
      // stays at the root.
      while (used > 0 && full[used - 1] != '/')
        used--;
      if (used > 0)
        used--;
      continue;
    }
    // Room for the '/', the part and the terminator.
    if (used + 1 + length + 1 > PathSize)
      goto fail;
    full[used++] = '/';
    copyBytes(full + used, start, length * sizeof(C));
    used += length;
  }
  // An empty result means the root.
  if (used == 0)
    full[used++] = '/';
  full[used] = 0;
  copyBytes(output, full, (used + 1) * sizeof(C));
  return;
fail:
  // On failure the name is copied as it is, cut to PathSize - 1 units; when output is the name
  // itself, it is left untouched.
  if (output != name) {
    size_t length = lengthOf(name);
    if (length >= PathSize)
      length = PathSize - 1;
    moveBytes(output, name, length * sizeof(C));
    output[length] = 0;
  }
}

}  // namespace

void getFullPath(const char* name, char* output) { fullPathOf(name, output); }
void getFullPath(const wchar16* name, wchar16* output) { fullPathOf(name, output); }

bool enterWorkingFolder(const char* name, const wchar16* wideName) {
  char path[SystemPathSize];
  // chdir changes the working folder of the whole process.
  return toSystemPath(name, wideName, path) && path[0] != 0 && chdir(path) == 0;
}

bool workingFolder(wchar16* out) { return currentFolder(out); }

// Broken down in local time; fraction keeps 100 ns units, e.g. 1500 ns gives 15. When localtime_r
// fails the value becomes a default TimeValue.
void fromFileTime(TimeValue& value, FileTime fileTime) {
  int64_t seconds;
  long nanoseconds;
  fileTimeToUnix(fileTime, seconds, nanoseconds);
  time_t t = static_cast<time_t>(seconds);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) {
    value = TimeValue();
    return;
  }
  value.year = local.tm_year + 1900;
  value.month = local.tm_mon + 1;
  value.day = local.tm_mday;
  value.hour = local.tm_hour;
  value.minute = local.tm_min;
  value.second = local.tm_sec;
  value.weekday = local.tm_wday;
  value.yearDay = dayOfYear(value.year, value.month, value.day);
  value.fraction = static_cast<int32_t>(nanoseconds / 100);
}

bool toFileTime(const TimeValue& value, FileTime& out) {
  static const int32_t monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Accepts years 1601 to 30827 and a fraction below 10000000, one second in 100 ns units.
  if (value.year < 1601 || value.year > 30827 || value.month < 1 || value.month > 12 || value.day < 1 ||
      value.hour < 0 || value.hour > 23 || value.minute < 0 || value.minute > 59 || value.second < 0 ||
      value.second > 59 || value.fraction < 0 || value.fraction >= 10000000)
    return false;
  // February gets 29 days only in leap years; a day past the month's end fails.
  int32_t days = monthDays[value.month - 1] + (value.month == 2 && isLeapYear(value.year) ? 1 : 0);
  if (value.day > days)
    return false;
  struct tm local = {};
  local.tm_year = value.year - 1900;
  local.tm_mon = value.month - 1;
  local.tm_mday = value.day;
  local.tm_hour = value.hour;
  local.tm_min = value.minute;
  local.tm_sec = value.second;
  // -1 lets mktime decide whether daylight saving applies to this local time.
  local.tm_isdst = -1;
  time_t t = mktime(&local);
  // -1 is also mktime's error value; when the normalized date is 31 December 1969, it is taken as
  // the real time one second before 1970.
  if (t == static_cast<time_t>(-1) && !(local.tm_year == 69 && local.tm_mon == 11 && local.tm_mday == 31))
    return false;
  // Whole seconds come from mktime; the fraction is added afterwards.
  out = unixToFileTime(static_cast<int64_t>(t), 0) + static_cast<uint64_t>(value.fraction);
  return true;
}

// Call with InvalidSearchHandle to open a search and get the first match, then with the returned
// handle for each next match. When nothing more matches, the search is closed and
// InvalidSearchHandle returned, so the caller must not close it again.
intptr_t searchStep(intptr_t handle, const char* name, const wchar16* wideName, FindData& data) {
  wchar16 folderWide[PathSize];
  char folderUtf8[SystemPathSize];
  char pattern[SystemPathSize];
  if (!splitSearchName(name, wideName, folderWide, folderUtf8, pattern)) {
    // A failed split still frees an open search.
    if (handle != InvalidSearchHandle)
      closeSearch(handle);
    return InvalidSearchHandle;
  }
  PosixSearch* search = reinterpret_cast<PosixSearch*>(handle);
  if (handle == InvalidSearchHandle) {
    if (pattern[0] == 0)
      return InvalidSearchHandle;
    if (!isWildcard(pattern)) {
      // One named item: looked up directly, as names are case-sensitive here.
      if (!fillFindData(folderWide, folderUtf8, pattern, data)) {
        // searchFailed marks only real errors; a missing item or folder is just an empty result.
        data.searchFailed = errno != ENOENT && errno != ENOTDIR;
        return InvalidSearchHandle;
      }
      // A search with no directory: the next call ends it.
      return reinterpret_cast<intptr_t>(new PosixSearch{nullptr});
    }
    DIR* dir = opendir(folderUtf8[0] != 0 ? folderUtf8 : ".");
    if (dir == nullptr) {
      data.searchFailed = errno != ENOENT && errno != ENOTDIR;
      return InvalidSearchHandle;
    }
    search = new PosixSearch{dir};
  }
  if (search->dir != nullptr) {
    for (;;) {
      // Cleared because readdir returns null both at the end and on error.
      errno = 0;
      struct dirent* entry = readdir(search->dir);
      if (entry == nullptr) {
        data.searchFailed = errno != 0;
        break;
      }
      // Matching entries that cannot be examined, e.g. removed meanwhile or too long, are skipped.
      if (matchWildcard(pattern, entry->d_name) && fillFindData(folderWide, folderUtf8, entry->d_name, data))
        return reinterpret_cast<intptr_t>(search);
    }
  }
  closeSearch(reinterpret_cast<intptr_t>(search));
  return InvalidSearchHandle;
}

// Frees the directory stream and the search; InvalidSearchHandle is ignored.
void closeSearch(intptr_t handle) {
  if (handle == InvalidSearchHandle)
    return;
  PosixSearch* search = reinterpret_cast<PosixSearch*>(handle);
  if (search->dir != nullptr)
    closedir(search->dir);
  delete search;
}

}  // namespace bix
