// Names as the POSIX backend hands them to the system: UTF-8, '/' separators.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/strings.h"

namespace bix {

// UTF-8 needs at most 3 bytes per UTF-16 unit (a surrogate pair: 4 for 2).
constexpr size_t SystemPathSize = 3 * 1024 + 1;

// The wide name when isNtPlatform() and it is not empty, else the narrow
// (ANSI code page) name, as UTF-8 with every backslash turned into '/'.
// False when the name does not fit or cannot be converted.
bool toSystemPath(const char* name, const wchar16* wideName, char* out);

// FileTime <-> seconds and nanoseconds since 1970 (floor division).
void fileTimeToUnix(uint64_t fileTime, int64_t& seconds, long& nanoseconds);
uint64_t unixToFileTime(int64_t seconds, long nanoseconds);

}  // namespace bix
