// DiskFile's system calls on POSIX systems. Handles are file descriptors.
//
// Windows semantics kept where callers rely on them: a folder cannot be
// opened as a file, and a file without any write permission bit (the
// read-only attribute) cannot be opened for writing, overwritten or deleted
// (even by root, who would otherwise pass the permission checks).
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/diskfile.h"
#include "platform/file_handles.h"
#include "platform/posix/system_path.h"

namespace bix {

namespace {

constexpr int64_t UnixEpochInFileTime = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601

// Handles carry a file descriptor in an intptr_t; every function below treats a negative handle as
// invalid.
int descriptor(intptr_t handle) { return static_cast<int>(handle); }

// Folders never count as read-only; a file does when none of the owner, group or other write bits
// is set, e.g. mode 0444 but not 0644.
bool isReadOnlyFile(const struct stat& st) { return !S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0; }

}  // namespace

uint32_t isNtPlatform() { return 10; }

// The wide name is used whenever it is not empty, as isNtPlatform() returns nonzero. Otherwise the
// narrow name is decoded through a 1024-unit buffer, so a longer narrow name fails. The result is
// then written as UTF-8.
bool toSystemPath(const char* name, const wchar16* wideName, char* out) {
  wchar16 converted[1024];
  const wchar16* wide = wideName;
  if (!(isNtPlatform() != 0 && wide != nullptr && wide[0] != 0)) {
    if (name == nullptr || !narrowToWide(name, converted, 1024))
      return false;
    wide = converted;
  }
  if (!wideToUtf8(wide, out, SystemPathSize))
    return false;
  for (char* p = out; *p != 0; p++) {
    if (*p == '\\')
      *p = '/';
  }
  return true;
}

// C++ division truncates toward zero, so a negative remainder is moved up: ticks -15 give seconds
// 0 and rest -15, then rest 9999985 and seconds -1, so nanoseconds 999998500.
void fileTimeToUnix(uint64_t fileTime, int64_t& seconds, long& nanoseconds) {
  int64_t ticks = static_cast<int64_t>(fileTime) - UnixEpochInFileTime;
  seconds = ticks / 10000000;
  int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    seconds--;
  }
  nanoseconds = static_cast<long>(rest * 100);
}

// Parts below 100 ns are dropped: 1 s and 250 ns give 10000002 ticks plus the epoch constant.
uint64_t unixToFileTime(int64_t seconds, long nanoseconds) {
  return static_cast<uint64_t>(seconds * 10000000 + nanoseconds / 100 + UnixEpochInFileTime);
}

intptr_t openHandle(const char* name, const wchar16* wideName, bool forUpdate, bool) {
  char path[SystemPathSize];
  if (!toSystemPath(name, wideName, path))
    return DiskFile::InvalidHandle;
  // Opening a folder read-only succeeds on POSIX, so folders are refused afterwards through fstat
  // on the open descriptor.
  int fd = ::open(path, (forUpdate ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0)
    return DiskFile::InvalidHandle;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (forUpdate && isReadOnlyFile(st))) {
    ::close(fd);
    // Set after close so close cannot overwrite it; callers see EACCES for every refusal here, a
    // failed fstat included.
    errno = EACCES;
    return DiskFile::InvalidHandle;
  }
  return fd;
}

intptr_t createHandle(const char* name, const wchar16* wideName) {
  char path[SystemPathSize];
  if (!toSystemPath(name, wideName, path))
    return DiskFile::InvalidHandle;
  struct stat st;
  // Checked before opening, because O_TRUNC would empty a read-only file the moment the open
  // succeeded. A name stat cannot find goes on to be created with mode 0666 reduced by the umask.
  if (stat(path, &st) == 0 && isReadOnlyFile(st)) {
    errno = EACCES;
    return DiskFile::InvalidHandle;
  }
  int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd < 0 ? DiskFile::InvalidHandle : fd;
}

bool closeHandle(intptr_t handle) { return handle >= 0 && ::close(descriptor(handle)) == 0; }

int32_t readHandle(intptr_t handle, void* buffer, uint32_t count) {
  if (handle < 0)
    return -1;
  // One call, as the system's read of a regular file returns all it can.
  for (;;) {
    // The count is capped at 0x7FFFFFFF so the byte count fits the int32_t result; an interrupted
    // read is retried, other errors give -1.
    ssize_t done = ::read(descriptor(handle), buffer, count > 0x7FFFFFFF ? 0x7FFFFFFF : count);
    if (done >= 0)
      return static_cast<int32_t>(done);
    if (errno != EINTR)
      return -1;
  }
}

// Loops because write may take fewer bytes than asked; written tells how much reached the file
// even when false comes back. A write of 0 bytes ends with false instead of looping forever.
bool writeHandle(intptr_t handle, const void* buffer, uint32_t count, uint32_t& written) {
  written = 0;
  if (handle < 0)
    return false;
  const char* bytes = static_cast<const char*>(buffer);
  while (written < count) {
    ssize_t done = ::write(descriptor(handle), bytes + written, count - written);
    if (done < 0 && errno == EINTR)
      continue;
    if (done <= 0)
      return false;
    written += static_cast<uint32_t>(done);
  }
  return true;
}

bool seekHandle(intptr_t handle, int64_t offset, int method) {
  if (handle < 0)
    return false;
  // Any method other than FileCurrent or FileEnd is taken as counting from the start.
  int whence = method == FileCurrent ? SEEK_CUR : method == FileEnd ? SEEK_END : SEEK_SET;
  return lseek(descriptor(handle), static_cast<off_t>(offset), whence) != static_cast<off_t>(-1);
}

bool tellHandle(intptr_t handle, int64_t& position) {
  if (handle < 0)
    return false;
  off_t at = lseek(descriptor(handle), 0, SEEK_CUR);
  if (at == static_cast<off_t>(-1))
    return false;
  position = at;
  return true;
}

// Cuts the file at the current position, so callers seek there first.
bool truncateHandle(intptr_t handle) {
  int64_t position;
  return tellHandle(handle, position) && ftruncate(descriptor(handle), static_cast<off_t>(position)) == 0;
}

bool setHandleTimes(intptr_t handle, const FileTime* modified, const FileTime*, const FileTime* accessed) {
  if (handle < 0)
    return false;
  // The creation time has no POSIX counterpart and is left alone.
  struct timespec times[2];
  // futimens wants the access time first and the modification time second; a missing time gets
  // UTIME_OMIT, which leaves it unchanged and makes tv_sec ignored.
  const FileTime* given[2] = {accessed, modified};
  for (int i = 0; i < 2; i++) {
    if (given[i] == nullptr) {
      times[i].tv_sec = 0;
      times[i].tv_nsec = UTIME_OMIT;
    } else {
      int64_t seconds;
      long nanoseconds;
      fileTimeToUnix(*given[i], seconds, nanoseconds);
      times[i].tv_sec = static_cast<time_t>(seconds);
      times[i].tv_nsec = nanoseconds;
    }
  }
  return futimens(descriptor(handle), times) == 0;
}

bool isDeviceHandle(intptr_t handle) {
  struct stat st;
  if (handle < 0 || fstat(descriptor(handle), &st) != 0)
    return false;
  // Character devices, pipes and sockets count as devices; regular files, folders and block
  // devices do not.
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

}  // namespace bix
