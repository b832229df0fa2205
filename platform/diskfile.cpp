// DiskFile's policies: the open-file table, failure handling, names and
// positions. The system calls live in the backends (file_handles.h).
#include "platform/diskfile.h"

#include "platform/errors.h"
#include "platform/file_handles.h"

namespace bix {

namespace {

constexpr int OpenFileSlots = 256;
DiskFile* openFiles[OpenFileSlots];
int closingAll = 0;

// A failed read of a device larger than this is tried once more with it.
constexpr uint32_t DeviceReadRetrySize = 20000;

void removeFromTable(DiskFile* file) {
  for (DiskFile*& slot : openFiles) {
    if (slot == file) {
      slot = nullptr;
      return;
    }
  }
}

}  // namespace

DiskFile::DiskFile()
    : handle(InvalidHandle),
      openedForWriting(false),
      deleteAllowed(true),
      reportErrors(true),
      shareWriteAlways(false),
      closeCount(0) {
  name[0] = 0;
  wideName[0] = 0;
}

DiskFile::~DiskFile() {
  if (isOpen() && openedForWriting)
    closeAndDelete();
  // Also when deletion was not allowed: the handle must not leak.
  if (isOpen())
    close();
  // The slot must never outlive the object, even when closing failed.
  removeFromTable(this);
}

void DiskFile::storeNames(const char* fileName, const wchar16* wideFileName) {
  if (wideFileName != nullptr && wideFileName[0] != 0)
    wideCopyLimited(wideName, wideFileName, PathSize);
  else
    wideName[0] = 0;
  // Without a narrow name the narrow one is for messages only: the wide
  // calls take the wide name (and the 9x family cannot open a '?').
  if (fileName != nullptr)
    copyTextLimited(name, fileName, PathSize);
  else if (wideFileName != nullptr)
    wideToNarrowForDisplay(wideFileName, name, PathSize);
  else
    name[0] = 0;
}

void DiskFile::enterInTable() {
  for (DiskFile*& slot : openFiles) {
    if (slot == this)
      return;
  }
  for (DiskFile*& slot : openFiles) {
    if (slot == nullptr) {
      slot = this;
      return;
    }
  }
  // All slots taken: the file works normally but a fatal exit will not see it.
}

bool DiskFile::open(const char* fileName, const wchar16* wideFileName, bool forUpdate,
                    bool shareWrite) {
  char narrow[PathSize];
  const char* useName = fileName;
  if (useName == nullptr) {
    narrow[0] = 0;
    if (wideFileName != nullptr)
      wideToNarrowForDisplay(wideFileName, narrow, PathSize);
    useName = narrow;
  }
  intptr_t opened = openHandle(useName, wideFileName, forUpdate, shareWrite || shareWriteAlways);
  openedForWriting = false;
  if (opened == InvalidHandle)
    return false;
  handle = opened;
  storeNames(fileName, wideFileName);
  enterInTable();
  return true;
}

bool DiskFile::openOrReport(const char* fileName, const wchar16* wideFileName) {
  if (open(fileName, wideFileName))
    return true;
  char narrow[PathSize];
  const char* shown = fileName;
  if (shown == nullptr) {
    narrow[0] = 0;
    if (wideFileName != nullptr)
      wideToNarrowForDisplay(wideFileName, narrow, PathSize);
    shown = narrow;
  }
  reportOpenError(shown);
  return false;
}

bool DiskFile::create(const char* fileName, const wchar16* wideFileName) {
  storeNames(fileName, wideFileName);
  handle = createHandle(name, wideName);
  openedForWriting = true;
  if (handle == InvalidHandle)
    return false;
  enterInTable();
  return true;
}

bool DiskFile::createOrReport(const char* fileName, const wchar16* wideFileName) {
  if (create(fileName, wideFileName))
    return true;
  setError(ExitCreate);
  reportCreateError(name);
  return false;
}

bool DiskFile::close() {
  if (!isOpen()) {
    closeCount++;
    return true;
  }
  bool closed = closeHandle(handle);
  if (closed || closingAll == 0)
    removeFromTable(this);
  handle = InvalidHandle;
  if (!closed && reportErrors)
    fatalCloseError(name);
  closeCount++;
  return closed;
}

bool DiskFile::closeAndDelete() {
  if (!deleteAllowed)
    return false;
  if (isOpen())
    close();
  return removeFile(name, wideName);
}

int32_t DiskFile::read(void* buffer, uint32_t count) {
  int32_t done = readHandle(handle, buffer, count);
  if (done < 0 && count > DeviceReadRetrySize && isDevice())
    done = readHandle(handle, buffer, DeviceReadRetrySize);
  return done;
}

int32_t DiskFile::readOrReport(void* buffer, uint32_t count) {
  int32_t done = read(buffer, count);
  if (done == -1 && reportErrors)
    fatalReadError(name);
  return done;
}

uint8_t DiskFile::readByte() {
  uint8_t byte = 0;
  readOrReport(&byte, 1);
  return byte;
}

void DiskFile::write(const void* buffer, uint32_t count) {
  if (count == 0)
    return;
  for (;;) {
    uint32_t written = 0;
    if (writeHandle(handle, buffer, count, written))
      return;
    if (!reportErrors)
      return;
    if (!askRetryWrite(name))
      fatalWriteError(name);
    // Retry writes the whole buffer again from where the failed write began.
    if (written > 0 && written < count)
      seekOrReport(tell() - written, FileBegin);
  }
}

bool DiskFile::seek(int64_t offset, int method) {
  if (!isOpen())
    return true;
  if (offset < 0 && method != FileBegin) {
    offset += method == FileCurrent ? tell() : fileSize();
    method = FileBegin;
  }
  return seekHandle(handle, offset, method);
}

bool DiskFile::seekOrReport(int64_t offset, int method) {
  if (seek(offset, method))
    return true;
  if (reportErrors)
    fatalSeekError(name);
  return false;
}

int64_t DiskFile::tell() {
  int64_t position = 0;
  if (tellHandle(handle, position))
    return position;
  if (reportErrors)
    fatalSeekError(name);
  return -1;
}

int64_t DiskFile::fileSize() {
  FilePositionGuard guard(*this);
  seekOrReport(0, FileEnd);
  return tell();
}

void DiskFile::setSizeAndRewind(int64_t size) {
  if (seek(size, FileBegin)) {
    truncateHandle(handle);
    seekOrReport(0, FileBegin);
  }
}

bool DiskFile::truncate() { return truncateHandle(handle); }

bool DiskFile::setTimes(const TimeValue* modified, const TimeValue* created,
                        const TimeValue* accessed) {
  FileTime times[3];
  const FileTime* given[3] = {nullptr, nullptr, nullptr};
  const TimeValue* values[3] = {modified, created, accessed};
  for (int i = 0; i < 3; i++) {
    if (values[i] != nullptr && values[i]->isSet() && toFileTime(*values[i], times[i]))
      given[i] = &times[i];
  }
  return setHandleTimes(handle, given[0], given[1], given[2]);
}

bool DiskFile::setAttributes(uint32_t attributes) {
  return writeAttributes(name, wideName, attributes);
}

bool DiskFile::isDevice() { return isOpen() && isDeviceHandle(handle); }

bool closeAllFiles() {
  closingAll++;
  bool result = true;
  for (DiskFile*& slot : openFiles) {
    DiskFile* file = slot;
    if (file == nullptr)
      continue;
    file->reportErrors = false;
    bool done = file->openedForWriting ? file->closeAndDelete() : file->close();
    if (done)
      slot = nullptr;
    else
      result = false;
  }
  closingAll--;
  return result;
}

// A closed file has no position to keep (tell would fail, fatally); seek on a
// closed file changes nothing, so the destructor needs no test of its own.
FilePositionGuard::FilePositionGuard(DiskFile& watched)
    : file(watched), position(watched.isOpen() ? watched.tell() : 0), closeCount(watched.closeCount) {}

FilePositionGuard::~FilePositionGuard() {
  if (file.closeCount == closeCount)
    file.seekOrReport(position, FileBegin);
}

}  // namespace bix
