// POSIX file systems keep neither Windows security descriptors nor alternate
// data streams.
#include <cstdio>
#include <sys/stat.h>

#include "platform/file_extras.h"
#include "platform/posix/system_path.h"

namespace bix {

bool securityDescriptorsSupported() { return false; }

bool alternateStreamsSupported() { return false; }

bool applySecurityDescriptor(const char*, const wchar16*, const uint8_t*, size_t) { return false; }

bool renameFile(const char* from, const char* to, const wchar16* wideFrom, const wchar16* wideTo) {
  char systemFrom[SystemPathSize], systemTo[SystemPathSize];
  if (!toSystemPath(from, wideFrom, systemFrom) || !toSystemPath(to, wideTo, systemTo)) return false;
  struct stat st;
  if (lstat(systemTo, &st) == 0) return false;  // like MoveFile: never replaces
  return std::rename(systemFrom, systemTo) == 0;
}

bool removeAtRestart(const wchar16*) { return false; }

}  // namespace bix
