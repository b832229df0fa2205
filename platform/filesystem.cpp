// The portable half of the file system services: folder walks, one-item
// lookup, folder enumeration and the DOS time conversions. The system calls
// are in the backends.
#include "platform/filesystem.h"

#include "platform/paths.h"

namespace bix {

namespace {

// Portable helpers over the backend's search and folder calls, plus DOS time arithmetic. findFile
// runs one non-wildcard search step and closes the handle at once, while DirectoryScan keeps its
// handle across next() calls and passes over "." and "..". makeParentFolders creates every folder
// prefix of a path and ignores each makeDirectory result, so folders that already exist are simply
// passed. DirectoryScan needs setMask() before next(); its first field says the next step opens a
// new search instead of continuing one.
const int32_t MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Separators at which makeParentFolders creates a folder. Windows names use
// the backslash only; on POSIX systems '/' is the native separator as well.
#ifdef _WIN32
inline bool isFolderBreak(unsigned c) { return c == '\\'; }
#else
// Both separators count here, since the backend turns every backslash into '/' for the system.
inline bool isFolderBreak(unsigned c) { return c == '\\' || c == '/'; }
#endif

}  // namespace

bool isFolderAttribute(uint32_t attributes) {
  return attributes != InvalidFileAttributes && (attributes & FileAttrFolder) != 0;
}

bool clearFileAttributes(const char* name, const wchar16* wideName) {
  // Clearing means writing the attribute value 0.
  return writeAttributes(name, wideName, 0);
}

// The wide name drives the walk when it is not empty, otherwise the narrow one; for "a\b\c" with
// lastIsFile only "a" and "a\b" are created.
void makeParentFolders(const char* name, const wchar16* wideName, bool lastIsFile) {
  char narrow[PathSize];
  wchar16 wide[PathSize];
  const size_t narrowLength = name != nullptr ? textLength(name) : 0;
  if (wideName != nullptr && wideName[0] != 0) {
    // The scan stops at the terminator or after PathSize units, whichever comes first.
    for (size_t i = 0; wideName[i] != 0 && i < PathSize; i++) {
      if (!isFolderBreak(wideName[i]))
        continue;
      copyBytes(wide, wideName, i * sizeof(wchar16));
      wide[i] = 0;
      // The narrow prefix at the same step while the narrow name lasts.
      if (i < narrowLength) {
        copyBytes(narrow, name, i);
        narrow[i] = 0;
      } else if (!wideToNarrow(wide, narrow, PathSize)) {
        narrow[0] = 0;
      }
      makeDirectory(narrow, wide, 0);
    }
  } else if (name != nullptr) {
    // The walk advances with nextChar, so a separator is only ever tested at the start of a
    // character.
    for (const char* p = name; *p != 0 && p - name < static_cast<ptrdiff_t>(PathSize); p = nextChar(p)) {
      if (!isFolderBreak(static_cast<unsigned char>(*p)))
        continue;
      size_t length = static_cast<size_t>(p - name);
      copyBytes(narrow, name, length);
      narrow[length] = 0;
      makeDirectory(narrow, nullptr, 0);
    }
  }
  // The last part is made only when it names a folder and does not end in a separator (a trailing
  // separator was already handled by the loop).
  if (lastIsFile)
    return;
  bool endsInSeparator;
  if (wideName != nullptr && wideName[0] != 0)
    endsInSeparator = isPathSeparator(wideName[wideLength(wideName) - 1]);
  else if (name != nullptr && name[0] != 0)
    endsInSeparator = isPathSeparator(static_cast<unsigned char>(*pointToLastChar(name)));
  else
    return;
  if (endsInSeparator)
    return;
  // With a wide name alone, the narrow name is converted from it for makeDirectory.
  if (name == nullptr && !wideToNarrow(wideName, narrow, PathSize))
    narrow[0] = 0;
  makeDirectory(name != nullptr ? name : narrow, wideName, 0);
}

bool findFile(const char* name, const wchar16* wideName, FindData& data) {
  data.searchFailed = false;
  // A wildcard would match other items, so it is refused before any search begins.
  if (isWildcard(name, wideName))
    return false;
  intptr_t handle = searchStep(InvalidSearchHandle, name, wideName, data);
  if (handle == InvalidSearchHandle)
    return false;
  closeSearch(handle);
  data.isFolder = (data.attributes & FileAttrFolder) != 0;
  return true;
}

namespace {

// "." or "..".
template <typename C>
bool isDotName(const C* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

}  // namespace

// first = 1 makes the next search step start a new search.
DirectoryScan::DirectoryScan() : first(1), findHandle(InvalidSearchHandle) {
  mask[0] = 0;
  wideMask[0] = 0;
}

DirectoryScan::~DirectoryScan() {
  if (findHandle != InvalidSearchHandle)
    closeSearch(findHandle);
}

// A search still open for the old mask is closed, so the next call starts over with the new mask.
void DirectoryScan::setMask(const char* newMask, const wchar16* newWideMask) {
  if (findHandle != InvalidSearchHandle) {
    closeSearch(findHandle);
    findHandle = InvalidSearchHandle;
  }
  copyTextLimited(mask, newMask != nullptr ? newMask : "", PathSize);
  if (newWideMask != nullptr && newWideMask[0] != 0)
    wideCopyLimited(wideMask, newWideMask, PathSize);
  else if (newMask != nullptr)
    wideMask[0] = 0;
  if (wideMask[0] == 0 && !narrowToWide(mask, wideMask, PathSize))
    wideMask[0] = 0;
  first = 1;
}

bool DirectoryScan::next(FindData& data) {
  for (;;) {
    data.searchFailed = false;
    if (mask[0] == 0 && wideMask[0] == 0)
      return false;
    // Once a search has ended, later calls return false without calling the backend.
    if (first == 0 && findHandle == InvalidSearchHandle)
      return false;  // the search has ended
    // An empty narrow mask is passed as null, so the wide mask names the search.
    findHandle = searchStep(first != 0 ? InvalidSearchHandle : findHandle, mask[0] != 0 ? mask : nullptr, wideMask,
                            data);
    first = 0;
    if (findHandle == InvalidSearchHandle)
      return false;
    data.isFolder = (data.attributes & FileAttrFolder) != 0;
    // The narrow name is empty where the ANSI code page cannot spell the
    // path: the wide one tells then.
    if (!isDotName(pointToName(data.name)) && !isDotName(pointToName(data.wideName)))
      return true;
  }
}

void fromDosTime(TimeValue& value, uint32_t dosTime) {
  // Bits 0-4 hold seconds / 2, 5-10 the minute, 11-15 the hour, 16-20 the day, 21-24 the month and
  // 25-31 the year minus 1980; for example, 0x00210000 gives 1980-01-01 00:00:00.
  value.second = static_cast<int32_t>(dosTime & 0x1F) * 2;
  value.minute = static_cast<int32_t>((dosTime >> 5) & 0x3F);
  value.hour = static_cast<int32_t>((dosTime >> 11) & 0x1F);
  value.day = static_cast<int32_t>((dosTime >> 16) & 0x1F);
  value.month = static_cast<int32_t>((dosTime >> 21) & 0x0F);
  value.year = static_cast<int32_t>(dosTime >> 25) + 1980;
  value.fraction = 0;
}

// The inverse packing: the fraction is dropped and odd seconds round down, so 59 is stored as 29
// and reads back as 58.
uint32_t makeDosTime(const TimeValue& value) {
  return (static_cast<uint32_t>(value.year - 1980) << 25) | (static_cast<uint32_t>(value.month) << 21) |
         (static_cast<uint32_t>(value.day) << 16) | (static_cast<uint32_t>(value.hour) << 11) |
         (static_cast<uint32_t>(value.minute) << 5) | (static_cast<uint32_t>(value.second) >> 1);
}

bool isLeapYear(int32_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Counts whole months before the given one; for 2024-03-01 that is 0 + 31 + 28 = 59, plus 1 for
// the leap day, so 60.
int32_t dayOfYear(int32_t year, int32_t month, int32_t day) {
  int32_t days = day - 1;
  for (int32_t m = 1; m < month && m <= 12; m++)
    days += MonthDays[m - 1];
  if (month > 2 && isLeapYear(year))
    days++;
  return days;
}

}  // namespace bix
