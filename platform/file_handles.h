// The system calls behind DiskFile, one backend per system (win32/, posix/).
// Only DiskFile's portable code uses them; everything else goes through
// DiskFile. Handles are DiskFile::InvalidHandle when nothing was opened.
#pragma once

#include <cstdint>

#include "platform/filesystem.h"
#include "platform/strings.h"

namespace bix {

intptr_t openHandle(const char* name, const wchar16* wideName, bool forUpdate, bool shareWrite);
// Read and write, shared for reading, always creating a new empty file.
intptr_t createHandle(const char* name, const wchar16* wideName);
bool closeHandle(intptr_t handle);
// Bytes read, 0 at the end, -1 on failure.
int32_t readHandle(intptr_t handle, void* buffer, uint32_t count);
// One write call; written receives what was written even when it fails.
bool writeHandle(intptr_t handle, const void* buffer, uint32_t count, uint32_t& written);
// offset is absolute for FileBegin (never negative for the others).
bool seekHandle(intptr_t handle, int64_t offset, int method);
bool tellHandle(intptr_t handle, int64_t& position);
bool truncateHandle(intptr_t handle);
// Null times are left alone.
bool setHandleTimes(intptr_t handle, const FileTime* modified, const FileTime* created,
                    const FileTime* accessed);
bool isDeviceHandle(intptr_t handle);

}  // namespace bix
