// The archive comment and the data of service blocks ("CMT", "ACL", "STM").
#include "archive/archive_reader.h"
#include "archive/packed_data_io.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "unpack/lz_decoder.h"

namespace bix {

namespace {

// Messages without a text in the string table: reported, so counted, but
// the table shows nothing for them.
constexpr int TextServiceHeaderCorrupt = 1135;
constexpr int TextServiceUnknownMethod = 1136;
constexpr int TextServiceCrcFailed = 1137;

// Service data unpacked to memory (comments, security descriptors) is sized
// by the block's claimed unpacked size before any data is read, so the claim
// is held to what the packed data can yield: stored data no more than its
// packed size, packed data no more than kMaxPackRatio times it (a match of
// at most 260 bytes costs at least one bit), and none of it beyond
// kMaxServiceArray, far above any real comment or descriptor. A claim past
// these cannot match its data, so it fails as the data check would.
constexpr uint64_t kMaxPackRatio = 4096;
constexpr uint64_t kMaxServiceArray = uint64_t(16) << 20;

bool plausibleUnpackedSize(const EntryHeader& block) {
  const uint64_t packed = block.packSize;
  const bool split = (block.flags & EntrySplitAfter) != 0;
  if (block.unpackSize > kMaxServiceArray) return false;
  if (split) return true;  // the rest of the data lies in later volumes
  if (block.method == MethodStored) return block.unpackSize <= packed;
  return block.unpackSize <= packed * kMaxPackRatio;
}

}  // namespace

bool ArchiveReader::readComment(GrowableArray<uint8_t>& comment, bool utf8) {
  if (!hasComment) return false;
  FilePositionGuard guard(*this);
  if (mainHeader.flags & MainOldComment) {
    // The old form's text is not extracted; its header is still read.
    seekOrReport(int64_t(sfxOffset) + kSignatureSize + kMainHeaderSize);
    readHeader();
    return false;
  }
  seekOrReport(int64_t(sfxOffset) + mainHeader.headSize + kSignatureSize);
  if (searchServiceBlock("CMT") == 0) return false;
  if (!readServiceData(&comment, nullptr)) return false;

  const bool utf16 = (serviceHeader.attributes & CommentUtf16) != 0;
  if (!utf16 && !utf8) return comment.count > 0;
  GrowableArray<wchar16> wide;
  int32_t units = 0;
  if (utf16) {
    // UTF-16 text, low byte first.
    units = comment.count / 2;
    wide.setCount(units + 1);
    int32_t n = 0;
    for (; n < units; n++) {
      wchar16 unit = static_cast<wchar16>(comment[2 * n] | (comment[2 * n + 1] << 8));
      if (unit == 0) break;
      wide[n] = unit;
    }
    wide[n] = 0;
  } else {
    units = comment.count;
    wide.setCount(units + 1);
    comment.setCount(units + 1);
    comment[units] = 0;
    if (!narrowToWide(reinterpret_cast<const char*>(comment.items), wide.items, size_t(units) + 1)) wide[0] = 0;
  }
  // Up to three bytes per unit in UTF-8 (a pair takes four for two units),
  // up to two in a double-byte ANSI code page.
  comment.setCount(3 * units + 1);
  char* text = reinterpret_cast<char*>(comment.items);
  if (utf8)
    wideToUtf8(wide.items, text, size_t(3) * units + 1);
  else
    wideToNarrowForDisplay(wide.items, text, size_t(3) * units + 1);
  comment.setCount(static_cast<int32_t>(textLength(text)));
  return comment.count > 0;
}

bool ArchiveReader::readServiceData(GrowableArray<uint8_t>* array, DiskFile* file) {
  const EntryHeader& block = serviceHeader;
  if (headerCrc != block.headCrc) {
    reportError(loadText(TextServiceHeaderCorrupt));
    setError(ExitChecksum);
    return false;
  }
  if (block.method < MethodStored || block.method > MethodBest ||
      block.unpackVersion > kMaxUnpackVersion) {
    reportError(loadText(TextServiceUnknownMethod));
    return false;
  }
  if (block.packSize == 0 && (block.flags & EntrySplitAfter) == 0) return true;

  PackedDataIO path;
  if (array != nullptr) {
    if (!plausibleUnpackedSize(block)) {
      reportError(loadText(TextServiceCrcFailed), oemToAnsiShared(block.name));
      setError(ExitChecksum);
      return false;
    }
    array->setCount(static_cast<int32_t>(block.unpackSize));
    path.setMemoryTarget(array->items, block.unpackSize);
  }
  if (block.flags & EntryEncrypted) {
    if (options_->password[0] == 0) return false;
    path.setEncryption(block.unpackVersion, options_->password,
                       (block.flags & EntrySalt) ? block.salt : nullptr,
                       block.unpackVersion >= 36);
  }
  path.packedLeft = block.packSize;
  path.showProgress = false;
  path.source = this;
  path.outputFile = file;
  path.nextVolumeFollows = (block.flags & EntrySplitAfter) != 0;
  path.archiveLength = fileSize();

  if (block.method == MethodStored) {
    path.copyStored(block.unpackSize);
  } else {
    LzDecoder decoder(&path);
    if (!decoder.setWindow()) outOfMemory();
    decoder.expectedSize = block.unpackSize;
    reportDecodeResult(decoder.decode(block.unpackVersion, false));
  }
  if (~path.unpackedCrc != block.dataCrc) {
    reportError(loadText(TextServiceCrcFailed), oemToAnsiShared(block.name));
    setError(ExitChecksum);
    if (array != nullptr) array->reset();
    return false;
  }
  return true;
}

}  // namespace bix
