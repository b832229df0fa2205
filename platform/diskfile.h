// DiskFile: the program's only way to open, create, read, write, position,
// close and delete a file.
//
// Policies the rest of the program relies on:
//  - every open file is entered in a process-wide table of 256 slots, so a
//    fatal exit can close them all (closeAllFiles) and delete the output
//    files still being written;
//  - read, write, seek, tell and close failures end the process through the
//    error reporter while reportErrors is set (write offers Retry first);
//  - a file created for writing and destroyed without close() is deleted.
#pragma once

#include <cstdint>

#include "platform/filesystem.h"
#include "platform/strings.h"

namespace bix {

// Seek methods.
enum SeekMethod : int { FileBegin = 0, FileCurrent = 1, FileEnd = 2 };

// The Windows NT family's major version (10 on POSIX systems, which take
// wide names), 0 on the 9x family. Decides wide against narrow calls.
uint32_t isNtPlatform();

class DiskFile {
public:
  static constexpr intptr_t InvalidHandle = -1;

  DiskFile();
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Opens an existing file for reading (and writing with forUpdate). Either
  // name may be null; the narrow name is then made from the wide one.
  bool open(const char* fileName, const wchar16* wideFileName = nullptr, bool forUpdate = false,
            bool shareWrite = false);
  // open() for reading; on failure reports "Cannot open" and returns false.
  bool openOrReport(const char* fileName, const wchar16* wideFileName = nullptr);
  // Creates (or overwrites) a file for reading and writing.
  bool create(const char* fileName, const wchar16* wideFileName = nullptr);
  // create(); on failure sets exit code 9, reports "Cannot create", false.
  bool createOrReport(const char* fileName, const wchar16* wideFileName = nullptr);

  bool close();           // true on success or when nothing was open
  bool closeAndDelete();  // true when the file was deleted

  // Bytes read, 0 at end of file, -1 on failure (no reporting).
  int32_t read(void* buffer, uint32_t count);
  // read(); a failure is fatal while reportErrors is set.
  int32_t readOrReport(void* buffer, uint32_t count);
  // The next byte, or 0 when nothing could be read.
  uint8_t readByte();
  // Writes all bytes; failures ask Retry/Cancel (Cancel is fatal, exit 5).
  void write(const void* buffer, uint32_t count);

  // True on success (and on a closed object); no reporting.
  bool seek(int64_t offset, int method = FileBegin);
  // seek(); a failure is fatal while reportErrors is set.
  bool seekOrReport(int64_t offset, int method = FileBegin);
  // Current position; -1 on failure without reportErrors.
  int64_t tell();
  // Length of the file; the position is unchanged.
  int64_t fileSize();
  // Sets the length and goes back to the start (reserves output space).
  void setSizeAndRewind(int64_t size);
  // Sets the end of the file at the current position.
  bool truncate();
  // Sets the given times that are set (null or year 0: left alone).
  bool setTimes(const TimeValue* modified, const TimeValue* created, const TimeValue* accessed);
  bool setAttributes(uint32_t attributes);
  // A character device or a pipe.
  bool isDevice();
  bool isOpen() const { return handle != InvalidHandle; }

  intptr_t handle;        // backend handle, InvalidHandle while closed
  bool openedForWriting;  // after create(); output to delete when not closed
  bool deleteAllowed;
  bool reportErrors;
  bool shareWriteAlways;
  char name[PathSize];
  wchar16 wideName[PathSize];  // empty when the caller gave none
  uint32_t closeCount;              // one more on every close()

private:
  void storeNames(const char* fileName, const wchar16* wideFileName);
  void enterInTable();
};

// Closes every file in the open-file table, deleting the ones opened for
// writing; used by the fatal exit. True when all of them were closed.
bool closeAllFiles();

// Restores a file's position when the scope ends, unless the file was closed
// (and perhaps reopened) in between.
class FilePositionGuard {
public:
  explicit FilePositionGuard(DiskFile& file);
  ~FilePositionGuard();
  FilePositionGuard(const FilePositionGuard&) = delete;
  FilePositionGuard& operator=(const FilePositionGuard&) = delete;

private:
  DiskFile& file;
  int64_t position;
  uint32_t closeCount;
};

}  // namespace bix
