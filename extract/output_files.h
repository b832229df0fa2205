// The places where extracted data lands: output files created under the
// overwrite policy (asking the user, renaming on request, freeing a name
// taken only by another file's short name), folders, and the service data
// that follows an extracted item ("ACL" security descriptors, "STM"
// alternate streams).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/filesystem.h"
#include "platform/strings.h"

namespace bix {

class ArchiveReader;
class DiskFile;
struct ExtractOptions;

// Values of ExtractOptions::overwriteMode.
enum OverwriteMode : int32_t {
  OverwriteAsk = 0,     // ask the front end whenever an output exists
  OverwriteAll = 1,     // replace existing files without asking
  OverwriteNever = 2,   // keep existing files, skip their entries
};

// With file: true when the output has been created and is open for writing
// in it. Without file (a file stands where a folder is to be made): true
// when the existing file was deleted. name is a PathSize buffer that a
// rename answer rewrites (wideName, PathSize units, is then cleared).
// skipped is set when the existing file is kept.
bool createOutputFile(const ExtractOptions& options, DiskFile* file, char* name, wchar16* wideName,
                      uint32_t dosTime, uint64_t size, bool& skipped);

// True when name was taken only by the short (8.3) name of another file
// with a longer name, and that file has been given another short name.
bool resolveShortNameClash(const char* name, const wchar16* wideName);

// True when the folder exists afterwards (its attributes and modification
// time then set). name is a PathSize buffer (see createOutputFile).
bool createFolder(const ExtractOptions& options, char* name, wchar16* wideName, uint32_t attributes,
                  const TimeValue& modifyTime, uint32_t dosTime, uint64_t size);

// Applies the service block the reader has just read to the item name.
void applyServiceBlock(const ExtractOptions& options, ArchiveReader& reader, const char* name,
                       const wchar16* wideName);

// An alternate stream's stored name (UTF-16 units, no terminator) is safe to
// append to an item's path: ':' and at least one more unit, none of them a
// separator, ':', a control character or a wildcard, with at most the type
// suffix ":$DATA" behind it. Anything else could name another file.
bool isSafeStreamName(const wchar16* units, size_t count);

// The self-relative security descriptor's owner, group, SACL and DACL lie
// wholly inside its size bytes, so the system never reads past the buffer.
bool isSecurityDescriptorInBounds(const uint8_t* descriptor, size_t size);

}  // namespace bix
