/*
 * Creates the things extraction produces and applies the service data that follows an item.
 * createOutputFile settles a name clash in a loop: it tries to free a name held only by another
 * file's short alias, then takes the overwrite policy or the front end's answer, which may rename
 * and loop again. If creating fails, it clears attributes, makes the parent folders and tries once
 * more. createFolder reuses it without a file to delete a file standing where the folder goes.
 * applyServiceBlock sends "ACL" data through isSecurityDescriptorInBounds to the system and "STM"
 * data through isSafeStreamName to a stream file.
 */
#include "extract/output_files.h"

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "platform/diskfile.h"
#include "platform/errors.h"
#include "platform/file_extras.h"
#include "platform/frontend.h"
#include "platform/memory.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace bix {

namespace {

// The string table has no text for a rejected security descriptor: the
// failure only sets the warning code.
constexpr int TextSecurityNotApplied = 996;

// The two fixed policies answer without the front end, and a missing callback counts as No. The
// size is cut to 32 bits for the prompt, so a 5 GiB file shows as 1 GiB. The front end may rewrite
// answerName for a Rename answer.
ReplaceAnswer askReplaceFor(const ExtractOptions& options, char* answerName, uint64_t size,
                            uint32_t dosTime) {
  if (options.overwriteMode == OverwriteAll) return ReplaceAnswer::Yes;
  if (options.overwriteMode == OverwriteNever) return ReplaceAnswer::No;
  const FrontEnd& fe = frontEnd();
  if (fe.askReplace == nullptr) return ReplaceAnswer::No;
  return fe.askReplace(answerName, static_cast<uint32_t>(size), dosTime);
}

// A rename answer with a folder part replaces the whole path; a bare name
// replaces only the name part, so the file stays in its folder.
void applyRename(char* name, const char* answer) {
  // With name "docs/a.txt", the answer "b.txt" gives "docs/b.txt" and "x/b.txt" gives "x/b.txt".
  // room keeps the copy inside the PathSize buffer counted from name.
  if (pointToName(answer) != answer) {
    copyTextLimited(name, answer, PathSize);
    return;
  }
  char* namePart = pointToName(name);
  size_t room = PathSize - static_cast<size_t>(namePart - name);
  copyTextLimited(namePart, answer, room);
}

// Descriptor fields are little-endian, whatever the host's byte order.
uint32_t read16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t read32(const uint8_t* p) { return read16(p) | (read16(p + 2) << 16); }

// Offset 0 means the SID is absent. Smaller nonzero offsets would overlap the 20-byte header. A
// SID is 8 bytes plus 4 per sub-authority, so a count of 2 needs 16 bytes. Checking the 8 bytes
// first keeps the read of d[offset + 1] inside the buffer.
bool sidInBounds(const uint8_t* d, size_t size, uint32_t offset) {
  if (offset == 0) return true;
  if (offset < 20 || offset > size || size - offset < 8) return false;
  uint32_t subAuthorities = d[offset + 1];
  return subAuthorities <= 15 && size - offset >= 8 + 4 * size_t(subAuthorities);
}

// An ACL header (8 bytes: revision, padding, size, ACE count, padding) and
// every ACE (type, flags, size, ...) inside the ACL's own size.
bool aclInBounds(const uint8_t* d, size_t size, uint32_t offset) {
  if (offset == 0) return true;
  if (offset < 20 || offset > size || size - offset < 8) return false;
  // position never passes aclSize: each ACE header is checked before it is read, and every step of
  // at least 4 bytes fits, so unsigned subtraction cannot wrap and the loop ends.
  uint32_t aclSize = read16(d + offset + 2);
  if (aclSize < 8 || aclSize > size - offset) return false;
  uint32_t aceCount = read16(d + offset + 4);
  size_t position = 8;
  for (uint32_t i = 0; i < aceCount; i++) {
    if (aclSize - position < 4) return false;
    uint32_t aceSize = read16(d + offset + position + 2);
    if (aceSize < 4 || aceSize > aclSize - position) return false;
    position += aceSize;
  }
  return true;
}

void applySecurity(ArchiveReader& reader, const char* name, const wchar16* wideName) {
  // Systems without security descriptors pass the block over silently, as
  // the systems outside the NT family do.
  if (!securityDescriptorsSupported()) return;
  // A descriptor that fails the bounds check or that the system rejects only raises the warning
  // code. Extraction goes on.
  GrowableArray<uint8_t> descriptor;
  if (!reader.readServiceData(&descriptor, nullptr)) return;
  const size_t size = static_cast<size_t>(descriptor.count);
  if (!isSecurityDescriptorInBounds(descriptor.items, size) ||
      !applySecurityDescriptor(name, wideName, descriptor.items, size)) {
    reportError(loadText(TextSecurityNotApplied));
    setError(ExitWarning);
  }
}

void writeStream(ArchiveReader& reader, const char* name, const wchar16* wideName) {
  const GrowableArray<uint8_t>& data = reader.serviceHeader.serviceData;
  // An odd trailing byte is dropped. units equal to PathSize is rejected too, because the
  // terminator needs one more unit.
  const size_t units = static_cast<size_t>(data.count) / 2;
  wchar16 streamName[PathSize];
  if (units >= PathSize) {
    setError(ExitChecksum);
    return;
  }
  for (size_t i = 0; i < units; i++) streamName[i] = static_cast<wchar16>(read16(data.items + 2 * i));
  streamName[units] = 0;
  // The stored name is appended to the item's path: a separator or a second
  // ':' in it would name some other file, perhaps outside the destination.
  if (!isSafeStreamName(streamName, units)) {
    reportError(loadText(TextFileHeaderCorrupt), name);
    setError(ExitChecksum);
    return;
  }
  // The name is checked before support is, so a bad name is reported even where streams are never
  // written.
  if (!alternateStreamsSupported()) return;

  wchar16 path[PathSize];
  if (wideName != nullptr && wideName[0] != 0) {
    wideCopyLimited(path, wideName, PathSize);
  } else if (!narrowToWide(name, path, PathSize)) {
    return;
  }
  // A one-character name "a" becomes ".\a", so the stream path reads ".\a:s". Writing path[3] and
  // path[2] first keeps path[0] until it is copied.
  if (wideLength(path) == 1) {
    // "a:stream" would read as a drive letter.
    path[3] = 0;
    path[2] = path[0];
    path[1] = u'\\';
    path[0] = u'.';
  }
  const size_t baseLength = wideLength(path);
  // The strict comparison leaves room for the terminator that wideCopy writes.
  if (baseLength + units >= PathSize) {
    setError(ExitChecksum);
    return;
  }
  wideCopy(path + baseLength, streamName);

  // A read-only item is made writable for the stream and then restored. Its times, taken here
  // before writing, are put back below.
  FindData item;
  const bool found = findFile(name, wideName, item);
  const bool readOnly = found && (item.attributes & FileAttrReadOnly) != 0;
  if (readOnly) writeAttributes(name, wideName, item.attributes & ~FileAttrReadOnly);

  char narrowPath[PathSize];
  wideToNarrowForDisplay(path, narrowPath, sizeof narrowPath);
  DiskFile stream;
  if (stream.createOrReport(narrowPath, path)) {
    if (reader.readServiceData(nullptr, &stream)) stream.close();
  }
  DiskFile target;
  if (found && target.open(name, wideName, true, true)) {
    // Writing the stream changed the item's times: put them back.
    target.setTimes(&item.modifyTime, &item.createTime, &item.accessTime);
    target.close();
  }
  if (readOnly) writeAttributes(name, wideName, item.attributes);
}

}  // namespace

// The ":$DATA" suffix is compared with ASCII upper-casing and removed only when more than ':'
// would stay. "::$DATA" (7 units) keeps its suffix and fails on its second ':'; ":s:$data" (8) is
// cut to ":s".
bool isSafeStreamName(const wchar16* units, size_t count) {
  if (count < 2 || units[0] != u':') return false;
  size_t end = count;
  static const char16_t kTypeSuffix[] = u":$DATA";
  const size_t suffixLength = 6;
  if (count > suffixLength + 1) {
    bool same = true;
    for (size_t i = 0; i < suffixLength && same; i++) {
      wchar16 c = units[count - suffixLength + i];
      if (c >= u'a' && c <= u'z') c = static_cast<wchar16>(c - 32);
      same = c == kTypeSuffix[i];
    }
    if (same) end = count - suffixLength;
  }
  if (end < 2) return false;
  for (size_t i = 1; i < end; i++) {
    const wchar16 c = units[i];
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'<' ||
        c == u'>' || c == u'|' || c == u'"')
      return false;
  }
  return true;
}

bool isSecurityDescriptorInBounds(const uint8_t* d, size_t size) {
  // Only the self-relative form has offsets into this buffer. The owner, group, SACL and DACL
  // offsets sit at bytes 4, 8, 12 and 16. An ACL is checked only when its present bit is set.
  constexpr uint32_t SelfRelative = 0x8000, DaclPresent = 0x0004, SaclPresent = 0x0010;
  if (d == nullptr || size < 20) return false;
  const uint32_t control = read16(d + 2);
  if ((control & SelfRelative) == 0) return false;
  return sidInBounds(d, size, read32(d + 4)) && sidInBounds(d, size, read32(d + 8)) &&
         (!(control & SaclPresent) || aclInBounds(d, size, read32(d + 12))) &&
         (!(control & DaclPresent) || aclInBounds(d, size, read32(d + 16)));
}

bool createOutputFile(const ExtractOptions& options, DiskFile* file, char* name, wchar16* wideName,
                      uint32_t dosTime, uint64_t size, bool& skipped) {
  // The short-name fix is tried once per call, so a clash that stays leads to the usual question.
  // Rename clears wideName, since it no longer matches the new narrow name. Without a file, the
  // result is whether the existing file could be removed.
  skipped = false;
  bool shortNameTried = false;
  while (fileExists(name, wideName)) {
    if (!shortNameTried) {
      shortNameTried = true;
      if (resolveShortNameClash(name, wideName)) continue;
    }
    char answerName[PathSize];
    copyTextLimited(answerName, name, sizeof answerName);
    const ReplaceAnswer answer = askReplaceFor(options, answerName, size, dosTime);
    if (answer == ReplaceAnswer::Yes) break;
    if (answer == ReplaceAnswer::No) {
      skipped = true;
      return false;
    }
    if (answer == ReplaceAnswer::Rename) {
      applyRename(name, answerName);
      if (wideName != nullptr) wideName[0] = 0;
      continue;
    }
    userBreak();  // Cancel
  }
  if (file != nullptr && file->create(name, wideName)) return true;
  // A read-only or hidden file can then be replaced; missing parents appear.
  clearFileAttributes(name, wideName);
  makeParentFolders(name, wideName, true);
  if (file != nullptr) return file->create(name, wideName);
  return removeFile(name, wideName);
}

// A long name equal to its own short name is the file itself, not a clash. The clash counts only
// when the requested name part equals the other file's alias.
bool resolveShortNameClash(const char* name, const wchar16* wideName) {
  FindData found;
  if (!findFile(name, wideName, found)) return false;
  if (found.shortName[0] == 0 || found.name[0] == 0) return false;
  const char* longPart = pointToName(found.name);
  if (compareNoCase(longPart, found.shortName) == 0) return false;  // the file itself
  if (compareNoCase(pointToName(name), found.shortName) != 0) return false;

  // The requested name is only the short alias of another file: move that
  // file away and back while a placeholder holds the alias, so the system
  // gives it a new short name.
  char folder[PathSize];
  getFolderPart(name, folder);
  char temporary[PathSize];
  bool haveTemporary = false;
  // Tries btmp0, btmp123 and so on up to btmp9963: 82 names at most.
  for (int number = 0; number < 10000; number += 123) {
    char part[32];
    formatText(part, "btmp%d", number);
    if (textLength(folder) + textLength(part) >= PathSize) return false;
    copyText(temporary, folder);
    appendText(temporary, part);
    if (!fileExists(temporary)) {
      haveTemporary = true;
      break;
    }
  }
  if (!haveTemporary) return false;
  char longPath[PathSize];
  if (textLength(folder) + textLength(longPart) >= PathSize) return false;
  copyText(longPath, folder);
  appendText(longPath, longPart);
  // While the file is away, a placeholder takes the alias. Renaming the file back makes the system
  // pick another short name, and the placeholder is then deleted, freeing the requested name.
  if (!renameFile(longPath, temporary)) return false;
  DiskFile placeholder;
  bool placed = false;
  if (!fileExists(name)) placed = placeholder.create(name);
  renameFile(temporary, longPath);
  if (placed) {
    placeholder.close();
    placeholder.closeAndDelete();
  }
  return true;
}

bool createFolder(const ExtractOptions& options, char* name, wchar16* wideName, uint32_t attributes,
                  const TimeValue& modifyTime, uint32_t dosTime, uint64_t size) {
  // A nonzero result is a failure. A file in the folder's place goes through createOutputFile,
  // under the overwrite policy, and existed is reset so that a second failure is reported.
  int result = makeDirectory(name, wideName, attributes);
  bool existed = false;
  if (result != 0) {
    existed = fileExists(name, wideName);
    if (existed && !isFolderAttribute(readAttributes(name, wideName))) {
      bool skipped = false;
      createOutputFile(options, nullptr, name, wideName, dosTime, size, skipped);
      existed = false;
    }
    makeParentFolders(name, wideName, true);
    result = makeDirectory(name, wideName, attributes);
  }
  // An existing folder counts as success and only gets the entry's attributes.
  if (result != 0 && existed) {
    writeAttributes(name, wideName, attributes);
  } else if (result != 0) {
    reportError(loadText(TextCannotCreateFolder), name);
    setError(ExitCreate);
    return false;
  }
  setFolderTimes(name, &modifyTime, nullptr, nullptr, wideName);
  return true;
}

void applyServiceBlock(const ExtractOptions& options, ArchiveReader& reader, const char* name,
                       const wchar16* wideName) {
  const char* blockName = reader.serviceHeader.name;
  // Security data is applied only when restoreSecurity is set; streams are always written.
  if (options.restoreSecurity && equalText(blockName, "ACL") == 0)
    applySecurity(reader, name, wideName);
  if (equalText(blockName, "STM") == 0) writeStream(reader, name, wideName);
}

}  // namespace bix
