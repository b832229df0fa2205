// File system services that work on names rather than open files: existence
// and attributes, folders, deletion, full paths, folder times, one-item
// lookup, folder enumeration, and the time conversions.
//
// Every routine with a narrow and a wide name takes the wide call when
// isNtPlatform() is non-zero: with the wide name, or with the narrow one
// converted when the wide one is empty; a full path beyond the system's
// short-path limit goes with the long-path prefix (win32/win32_names.h).
// Elsewhere the narrow call takes the narrow name. Narrow names are in the
// ANSI code page, wide names UTF-16; both fit in PathSize (paths.h) units
// with their terminator.
//
// POSIX backend: names go to the system as UTF-8 with every backslash turned
// into '/'; the read-only attribute is "no write permission bit", the folder
// attribute is a directory, hidden is a name starting with '.' (reading only).
#pragma once

#include <cstdint>

#include "platform/paths.h"
#include "platform/strings.h"

namespace bix {

// Windows file attribute bits as stored in archives and used by the calls.
constexpr uint32_t FileAttrReadOnly = 0x01;
constexpr uint32_t FileAttrHidden = 0x02;
constexpr uint32_t FileAttrSystem = 0x04;
constexpr uint32_t FileAttrFolder = 0x10;
constexpr uint32_t FileAttrArchive = 0x20;
constexpr uint32_t FileAttrNormal = 0x80;
constexpr uint32_t InvalidFileAttributes = 0xFFFFFFFFu;

// A point in time as a count of 100 ns intervals since 1601-01-01 00:00 UTC.
using FileTime = uint64_t;

// Broken-down local time with a fraction of a second in 100 ns units.
// year 0 means "not set".
struct TimeValue {
  int32_t year = 0;
  int32_t month = 0;     // 1..12
  int32_t day = 0;       // 1..31
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t fraction = 0;  // 100 ns units, below one second
  int32_t weekday = 0;   // 0 = Sunday; filled only by fromFileTime
  int32_t yearDay = 0;   // from 0; filled only by fromFileTime

  bool isSet() const { return year != 0; }
};

// The result of one file search.
struct FindData {
  char name[PathSize];          // searched path with the found name part
  wchar16 wideName[PathSize];  // same in UTF-16; empty when plain ASCII
  uint64_t size;
  uint32_t attributes;
  uint32_t dosTime;                 // modification time, DOS form
  bool isFolder;
  TimeValue modifyTime;             // local time
  TimeValue createTime;
  TimeValue accessTime;
  char shortName[14];               // 8.3 name, empty when there is none
  struct {
    FileTime creation;              // as reported, UTC
    FileTime lastAccess;
    FileTime lastWrite;
  } rawTimes;
  bool searchFailed;                // failed for a reason other than "nothing found"
};

// Enumeration of the items matching a mask (a folder part and a name part
// that may hold '*' and '?'). "." and ".." are passed over.
class DirectoryScan {
public:
  DirectoryScan();
  ~DirectoryScan();
  DirectoryScan(const DirectoryScan&) = delete;
  DirectoryScan& operator=(const DirectoryScan&) = delete;

  // Copies the mask; the wide mask is converted from the narrow one unless
  // the caller gives one. A wide mask alone (newMask null) names the search
  // by itself.
  void setMask(const char* newMask, const wchar16* newWideMask = nullptr);
  // The next item; false when there is none (or the search failed: see
  // data.searchFailed).
  bool next(FindData& data);

  char mask[PathSize];
  wchar16 wideMask[PathSize];
  int32_t first;
  intptr_t findHandle;  // backend search handle; InvalidSearchHandle when none
};

constexpr intptr_t InvalidSearchHandle = -1;

bool fileExists(const char* name, const wchar16* wideName = nullptr);
// The attributes, or InvalidFileAttributes.
uint32_t readAttributes(const char* name, const wchar16* wideName = nullptr);
bool isFolderAttribute(uint32_t attributes);
bool writeAttributes(const char* name, const wchar16* wideName, uint32_t attributes);
bool clearFileAttributes(const char* name, const wchar16* wideName = nullptr);
bool removeFile(const char* name, const wchar16* wideName = nullptr);
// Removes an empty folder.
bool removeFolder(const char* name, const wchar16* wideName = nullptr);

// 0 created (then the attributes are applied, result ignored), 2 when a
// parent folder is missing, 1 for any other failure (an existing item too).
int makeDirectory(const char* name, const wchar16* wideName, uint32_t attributes);
// Creates every folder along the path; the last part too unless lastIsFile or
// the name ends in a separator. Existing folders are passed.
void makeParentFolders(const char* name, const wchar16* wideName, bool lastIsFile);
// Sets a folder's times (null or unset values are left alone); a read-only
// folder is made writable for the call. Does nothing outside the NT family.
void setFolderTimes(const char* name, const TimeValue* modified, const TimeValue* created,
                    const TimeValue* accessed, const wchar16* wideName = nullptr);
// Full path of name into output (PathSize bytes; may be name itself). On
// failure the name is copied unchanged.
void getFullPath(const char* name, char* output);
void getFullPath(const wchar16* name, wchar16* output);
// Makes an existing folder the one relative names are taken from: the
// current folder, or on the NT family a folder too long to be current (over
// MAX_PATH - 2 characters), which the file services then join to relative
// names themselves; the nearest of its parents that can be current becomes
// the current folder, so what the system looks up there stays on the
// folder's path. False when it cannot be entered (on the 9x family a long
// folder cannot, as always).
bool enterWorkingFolder(const char* name, const wchar16* wideName);
// That folder in UTF-16 (PathSize units); false when it cannot be had.
bool workingFolder(wchar16* out);
// True when exactly this item exists; a name with a wildcard gives false.
bool findFile(const char* name, const wchar16* wideName, FindData& data);

// UTC file time to local broken-down time (all fields).
void fromFileTime(TimeValue& value, FileTime fileTime);
// Local broken-down time to UTC file time; false when the value is no valid
// date (out is then unchanged).
bool toFileTime(const TimeValue& value, FileTime& out);
void fromDosTime(TimeValue& value, uint32_t dosTime);
uint32_t makeDosTime(const TimeValue& value);
bool isLeapYear(int32_t year);
// Day of the year from 0 for a valid date.
int32_t dayOfYear(int32_t year, int32_t month, int32_t day);

// An OEM code page name converted to the ANSI code page into one static
// buffer that the next call overwrites; for messages.
inline const char* toAnsiForDisplay(const char* oemName) { return oemToAnsiShared(oemName); }

// Backend hooks shared by findFile and DirectoryScan: one search step. With
// InvalidSearchHandle it starts a search for name (wildcards allowed in the
// name part), else it continues. Fills data on success and returns the
// (possibly new) handle; returns InvalidSearchHandle when nothing (more) was
// found, setting data.searchFailed for real failures. closeSearch releases a
// handle that is still open.
intptr_t searchStep(intptr_t handle, const char* name, const wchar16* wideName, FindData& data);
void closeSearch(intptr_t handle);

}  // namespace bix
