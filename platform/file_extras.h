// File system features beyond names, data, times and attributes: security
// descriptors, alternate data streams and plain renames. Windows keeps them;
// the POSIX backend reports them as unsupported (renames work everywhere).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/strings.h"

namespace bix {

// The system can apply Windows security descriptors to files.
bool securityDescriptorsSupported();
// The system keeps alternate data streams ("file:stream").
bool alternateStreamsSupported();

// Applies a self-relative security descriptor (owner, group and DACL; the
// SACL too when the security privilege could be enabled). The privileges are
// enabled on the first call only. The wide name is used when not empty.
bool applySecurityDescriptor(const char* name, const wchar16* wideName, const uint8_t* descriptor,
                             size_t size);

// Renames a file or folder (narrow names in the ANSI code page, wide names
// used as the file services use them); false when the target exists or the
// rename fails.
bool renameFile(const char* from, const char* to, const wchar16* wideFrom = nullptr,
                const wchar16* wideTo = nullptr);

// Marks a file for deletion at the next restart of the system (the NT
// family); false where that cannot be done.
bool removeAtRestart(const wchar16* wideName);

}  // namespace bix
