#include "archive/archive_reader.h"

#include <cstdint>

#include "archive/header_reader.h"
#include "archive/volume_names.h"
#include "crypt/crc32.h"
#include "crypt/secure_zero.h"
#include "platform/errors.h"
#include "platform/frontend.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace bix {

namespace {

constexpr int kSearchReadSize = kMaxArchiveOffset;
constexpr int kSearchBufferSize = kSearchReadSize + 16;
// Where the first encrypted header can start: signature and main header.
constexpr int64_t kFirstBlockOffset = kSignatureSize + kMainHeaderSize;

// The extended-time area: a flags word, then for each of the four times
// (modification, creation, access, archive) with its 4 flag bits set: a DOS
// time (not for the modification time), and c = bits 0-1 bytes that are the
// upper bytes of a 24-bit fraction in 100 ns units, least significant first.
// Bit 2 adds one second.
void parseExtendedTime(HeaderReader& reader, EntryHeader& entry) {
  TimeValue* times[4] = {&entry.modifyTime, &entry.createTime, &entry.accessTime,
                         &entry.archiveTime};
  uint32_t word = reader.get2();
  for (int i = 0; i < 4; i++) {
    uint32_t mode = (word >> ((3 - i) * 4)) & 0xF;
    if ((mode & 8) == 0) continue;
    TimeValue& t = *times[i];
    if (i != 0) fromDosTime(t, reader.get4());
    if (mode & 4) t.second++;
    int count = mode & 3;
    uint32_t fraction = 0;
    for (int j = 0; j < count; j++) fraction |= reader.get1() << (8 * (j + 3 - count));
    t.fraction = static_cast<int32_t>(fraction);
  }
}

// Size of an extended-time area starting at p, or 0 when its flags word or
// its parts do not fit in available bytes.
size_t extendedTimeSize(const uint8_t* p, size_t available) {
  if (available < 2) return 0;
  uint32_t word = p[0] | (uint32_t(p[1]) << 8);
  size_t size = 2;
  for (int i = 0; i < 4; i++) {
    uint32_t mode = (word >> ((3 - i) * 4)) & 0xF;
    if ((mode & 8) == 0) continue;
    size += (i != 0 ? 4 : 0) + (mode & 3);
  }
  return size <= available ? size : 0;
}

// The entry header the block just read belongs to (the file entry's for
// other blocks), and whether its part continues in the next volume.
const EntryHeader& currentEntry(const ArchiveReader& reader) {
  return reader.curHeaderType == BlockService ? reader.serviceHeader : reader.fileHeader;
}

bool splitAfter(const ArchiveReader& reader) {
  const uint32_t type = reader.curHeaderType;
  return (type == BlockFile || type == BlockService) &&
         (currentEntry(reader).flags & EntrySplitAfter) != 0;
}

// The next volume's names (PathSize each) after the volume name / wideName.
// A wide name goes on as a wide name (the volumes of a set lie in one folder,
// which the ANSI code page may not spell); the narrow one then serves the
// messages.
void nameNextVolume(const char* name, const wchar16* wideName, bool oldNumbering, char* next, wchar16* nextWide) {
  copyTextLimited(next, name, PathSize);
  nextVolumeName(next, oldNumbering);
  wideCopy(nextWide, wideName);
  if (nextWide[0] != 0) {
    nextVolumeName(nextWide, oldNumbering);
    wideToNarrowForDisplay(nextWide, next, PathSize);
  }
}

}  // namespace

ArchiveReader::ArchiveReader(ReaderOptions* options)
    : options_(options != nullptr ? options : &ownOptions_) {
  shareWriteAlways = options_->openShared;
  mainHeader.headType = BlockMain;
  mainHeader.headSize = kMainHeaderSize;
}

ArchiveReader::~ArchiveReader() { secureZero(ownOptions_.password, sizeof ownOptions_.password); }

bool ArchiveReader::openArchive(const char* archiveName, const wchar16* wideArchiveName) {
  if (!openOrReport(archiveName, wideArchiveName)) return false;
  if (!identify(false)) {
    reportError(loadText(TextUnknownFormat));
    close();
    return false;
  }
  return true;
}

void ArchiveReader::identifyOrExit(bool enableBroken) {
  if (!identify(enableBroken)) {
    reportError(loadText(TextUnknownFormat));
    fatalExit(ExitFatal);
  }
}

bool ArchiveReader::identify(bool enableBroken) {
  encryptedHeaders = false;
  if (read(signature, kSignatureSize) != kSignatureSize) return false;
  sfxOffset = 0;
  if (!isSignature(signature)) {
    void* block = allocate(kSearchBufferSize);
    if (block == nullptr) outOfMemory();
    uint8_t* buffer = static_cast<uint8_t*>(block);
    int64_t start = tell();
    int32_t n = read(buffer, kSearchReadSize);
    // The signature must lie wholly inside the bytes read.
    for (int32_t i = 0; i + kSignatureSize <= n; i++) {
      if (buffer[i] == 0x42 && isSignature(buffer + i)) {
        sfxOffset = static_cast<uint32_t>(start + i);
        seekOrReport(sfxOffset);
        read(signature, kSignatureSize);
        break;
      }
    }
    release(buffer);
    if (sfxOffset == 0) return false;
  }

  if (readHeader() == 0 || curHeaderType != BlockMain) return false;
  seekToNextBlock();
  if (headerCrc != mainHeader.headCrc) {
    reportError(loadText(TextArchiveHeaderCorrupt));
    if (!enableBroken) return false;
    // Going on with a damaged archive: the run must not end as a success.
    setError(ExitWarning);
  }
  solidArchive = (mainHeader.flags & MainSolid) != 0;
  hasComment = (mainHeader.flags & MainOldComment) != 0;
  encryptedHeaders = (mainHeader.flags & MainEncryptedHeaders) != 0;
  if (mainHeader.encryptVersion > kMaxUnpackVersion) {
    setError(ExitWarning);
    return false;
  }

  // A "CMT" service block among the service blocks right behind the main
  // header marks a comment.
  {
    FilePositionGuard guard(*this);
    int64_t savedCur = curBlockPos, savedNext = nextBlockPos;
    while (readHeader() != 0 && curHeaderType == BlockService) {
      if (equalText(serviceHeader.name, "CMT") == 0) hasComment = true;
      seekToNextBlock();
    }
    curBlockPos = savedCur;
    nextBlockPos = savedNext;
  }
  return true;
}

void ArchiveReader::reportUnexpectedEnd() {
  reportError(loadText(TextUnexpectedEnd));
  setError(ExitWarning);
}

void ArchiveReader::reportCorrupt(const char* displayName) {
  reportError(loadText(TextFileHeaderCorrupt), displayName);
  brokenHeader = true;
  setError(ExitChecksum);
}

void ArchiveReader::reportEncryptedHeaderFailed() {
  reportError(loadText(TextEncryptedCrcFailed), name);
  close();
  brokenHeader = true;
  setError(ExitChecksum);
}

int ArchiveReader::readHeader() {
  // A failed encrypted header closes the archive: nothing more is read.
  if (!isOpen()) return 0;
  curBlockPos = tell();
  const bool encrypted = encryptedHeaders && curBlockPos >= int64_t(sfxOffset) + kFirstBlockOffset;
  HeaderReader reader(*this, encrypted ? &headerDecryptor : nullptr);
  // No byte at the header position is the end of the archive, unless the
  // blocks read so far say that there is more.
  auto blockBeyondEnd = [&] {
    const int64_t size = fileSize();
    return curBlockPos > size || nextBlockPos > size;
  };
  if (encrypted) {
    const int32_t saltGot = read(headerSalt, kSaltSize);
    if (saltGot != kSaltSize) {
      // Some bytes of a block but not even its salt, or a block that should
      // lie behind the end: told as for a plain header.
      if (saltGot > 0 || blockBeyondEnd()) reportUnexpectedEnd();
      return 0;
    }
    if (options_->password[0] == 0) {
      const FrontEnd& fe = frontEnd();
      if (fe.askPassword == nullptr || !fe.askPassword(name, options_->password)) {
        close();
        userBreak();
      }
    }
    headerDecryptor.setCryptKeys(options_->password, headerSalt,
                                 mainHeader.encryptVersion >= 36, false);
  }

  size_t got = reader.read(kBlockHeaderSize);
  if (got < kBlockHeaderSize) {
    if (got > 0 || blockBeyondEnd()) {
      // A common header cut by the end of the file, or a block that should
      // lie behind the end.
      reportUnexpectedEnd();
    } else if (encrypted) {
      // A whole salt but not one whole cipher block behind it: an encrypted
      // header cut inside its first 16 bytes decrypts to nothing.
      reportUnexpectedEnd();
    }
    return 0;
  }
  blockHeader.headCrc = static_cast<uint16_t>(reader.get2());
  blockHeader.headType = reader.get1();
  blockHeader.flags = static_cast<uint16_t>(reader.get2());
  blockHeader.headSize = static_cast<uint16_t>(reader.get2());
  // Under encryption a header that does not even parse is what a wrong
  // password gives as often as damage: both are told as the checksum failure.
  auto headerCorrupt = [&] {
    if (encrypted)
      reportEncryptedHeaderFailed();
    else
      reportCorrupt("???");
    return 0;
  };
  if (blockHeader.headSize < kBlockHeaderSize) return headerCorrupt();
  const uint32_t type = blockHeader.headType;
  const uint16_t flags = blockHeader.flags;
  if (type == BlockOldComment || (type == BlockMain && (flags & MainOldComment)))
    reader.read(6);
  else
    reader.read(blockHeader.headSize - unsigned(kBlockHeaderSize));
  nextBlockPos = curBlockPos + blockHeader.headSize;

  bool entryChecked = false;  // entry blocks compare their own checksum
  bool entryCrcOk = true;
  switch (type) {
    case BlockMain:
      static_cast<BlockHeader&>(mainHeader) = blockHeader;
      mainHeader.avPositionHigh = static_cast<uint16_t>(reader.get2());
      mainHeader.avPosition = reader.get4();
      mainHeader.encryptVersion = (flags & MainHasEncryptVersion) ? reader.get1() : 0;
      break;
    case BlockEnd:
      static_cast<BlockHeader&>(endHeader) = blockHeader;
      if (flags & EndHasDataCrc) endHeader.dataCrc = reader.get4();
      if (flags & EndHasVolumeNumber) endHeader.volumeNumber = static_cast<uint16_t>(reader.get2());
      break;
    case BlockFile:
    case BlockService: {
      EntryHeader& entry = type == BlockFile ? fileHeader : serviceHeader;
      static_cast<BlockHeader&>(entry) = blockHeader;
      if (!readEntryFields(reader, entry)) return headerCorrupt();
      // A packed size that would carry the next block beyond what a file
      // offset can hold (or wrap it round to a small one) cannot be real.
      if (entry.fullPackSize > uint64_t(INT64_MAX - nextBlockPos)) return headerCorrupt();
      nextBlockPos += int64_t(entry.fullPackSize);
      entryChecked = true;
      uint16_t parsedCrc =
          static_cast<uint16_t>(~reader.checksum((flags & EntryCrcParsedOnly) != 0));
      entryCrcOk = parsedCrc == entry.headCrc;
      // An encrypted entry header with a wrong checksum ends the archive below.
      if (!entryCrcOk && !encrypted) {
        if (type == BlockService) {
          size_t len = textLength(entry.name);
          if (len + 5 < sizeof entry.name) appendText(entry.name, "- ???");
        }
        brokenHeader = true;
        setError(ExitWarning);
        reportError(loadText(TextFileHeaderCorrupt), oemToAnsiShared(entry.name));
      }
      break;
    }
    default:
      if (flags & BlockHasDataSize) nextBlockPos += reader.get4();
      break;
  }
  if (reader.overrun()) {
    // A header shorter than its own layout: nothing behind the bytes
    // obtained is read, and the header counts as corrupt.
    return headerCorrupt();
  }

  headerCrc = static_cast<uint16_t>(~reader.checksum(false));
  curHeaderType = type;

  // Plain blocks other than file and service blocks carry a checksum too. A
  // damaged type byte turns an entry into such a block (an unknown one that
  // is passed over, an end of archive, an old authenticity block that stops
  // the extraction): without this check its entry would vanish unreported.
  // Like a damaged entry header, the block is reported and still returned.
  // The main header at the archive start is judged by identify (message
  // 124); an old comment block behind a main header that announces it is
  // the archive comment.
  const bool archiveMainHeader = type == BlockMain && curBlockPos == int64_t(sfxOffset) + kSignatureSize;
  const bool archiveComment = type == BlockOldComment && (mainHeader.flags & MainOldComment) != 0 &&
                              curBlockPos == int64_t(sfxOffset) + kFirstBlockOffset;
  bool plainCrcOk = blockHeader.headCrc == headerCrc;
  if (!plainCrcOk && type == BlockOldComment && !encrypted && !archiveComment) {
    // An old comment block elsewhere is most likely an entry with one bit of
    // its type byte changed (0x74, 0x75). Only part of its header has been
    // read; its checksum is accepted over that part or over the whole header.
    if (blockHeader.headSize > reader.total()) reader.read(blockHeader.headSize - reader.total());
    plainCrcOk = blockHeader.headCrc == static_cast<uint16_t>(~reader.checksum(false));
  }
  if (!encrypted && !entryChecked && !archiveMainHeader && !archiveComment && !plainCrcOk) {
    brokenHeader = true;
    setError(ExitWarning);
    reportError(loadText(TextFileHeaderCorrupt), "???");
  }

  if (encrypted) {
    nextBlockPos += int64_t(reader.rawSize()) - int64_t(reader.total()) + kSaltSize;
    // Entry headers with the parsed-only flag are judged by that checksum.
    bool crcOk = entryChecked ? entryCrcOk : blockHeader.headCrc == headerCrc;
    if (!crcOk) {
      bool accepted = false;
      if (type == BlockEnd && (flags & EndMayBeZeroed)) {
        FilePositionGuard guard(*this);
        seek(-7, FileCurrent);
        accepted = true;
        for (int i = 0; i < 7; i++)
          if (readByte() != 0) accepted = false;
      }
      if (!accepted) {
        reportEncryptedHeaderFailed();
        return 0;
      }
    }
  }

  if (nextBlockPos <= curBlockPos) {
    reportCorrupt("???");
    return 0;
  }
  return static_cast<int>(reader.total());
}

bool ArchiveReader::readEntryFields(HeaderReader& reader, EntryHeader& entry) {
  const uint16_t flags = entry.flags;
  entry.packSize = reader.get4();
  entry.unpackSize = reader.get4();
  entry.hostOs = static_cast<uint8_t>(reader.get1());
  entry.dataCrc = reader.get4();
  entry.dosTime = reader.get4();
  entry.unpackVersion = static_cast<uint8_t>(reader.get1());
  entry.method = static_cast<uint8_t>(reader.get1());
  entry.nameSize = static_cast<uint16_t>(reader.get2());
  entry.attributes = reader.get4();
  if (flags & EntryLargeSizes) {
    entry.packSizeHigh = reader.get4();
    entry.unpackSizeHigh = reader.get4();
  } else {
    entry.packSizeHigh = 0;
    entry.unpackSizeHigh = 0;
    // Unstated size: the archiver did not know the size when it wrote the
    // header; a huge value keeps the decoder going to the end of its data.
    if (entry.unpackSize == 0xFFFFFFFF) {
      entry.unpackSize = 0;
      entry.unpackSizeHigh = 0x7FFFFFFF;
    }
  }
  entry.fullPackSize = entry.packSize + (uint64_t(entry.packSizeHigh) << 32);
  entry.fullUnpackSize = entry.unpackSize + (uint64_t(entry.unpackSizeHigh) << 32);
  if (reader.overrun()) return false;

  // At most 4095 name bytes are decoded; the parse position moves by that
  // many, whatever nameSize says.
  uint8_t work[kNameWorkSize] = {};
  size_t nameBytes = entry.nameSize < kNameWorkSize - 1 ? entry.nameSize : kNameWorkSize - 1;
  reader.getBytes(work, nameBytes);
  if (reader.overrun()) return false;
  copyTextLimited(entry.name, reinterpret_cast<const char*>(work), sizeof entry.name);

  if (entry.headType == BlockService) {
    // Service data sits between the name and the salt; an extended-time
    // area, when flagged, is the header's tail and is not service data.
    size_t end = entry.headSize;
    size_t saltSize = (flags & EntrySalt) ? kSaltSize : 0;
    size_t dataEnd = end >= saltSize ? end - saltSize : 0;
    if (flags & EntryExtTime) {
      // The area's length follows from its flags word: take the first start
      // from which it ends exactly at the header's end.
      size_t limit = reader.total() < end ? reader.total() : end;
      dataEnd = reader.position();
      for (size_t s = reader.position() + saltSize; s + 2 <= limit; s++) {
        if (extendedTimeSize(reader.data() + s, limit - s) == limit - s) {
          dataEnd = s - saltSize;
          break;
        }
      }
    }
    entry.serviceData.setCount(0);
    if (dataEnd > reader.position()) {
      size_t n = dataEnd - reader.position();
      entry.serviceData.setCount(static_cast<int32_t>(n));
      reader.getBytes(entry.serviceData.items, n);
      if (equalText(entry.name, "RR") == 0 && n >= 12) {
        const uint8_t* p = entry.serviceData.items + 8;
        entry.recoverySectors = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
      }
    }
  } else {
    if (flags & EntryWideName) {
      size_t length = textLength(reinterpret_cast<const char*>(work));
      if (length == entry.nameSize) {
        utf8ToWide(reinterpret_cast<const char*>(work), entry.wideName, kNameCapacity - 1);
        // Characters the ANSI code page lacks become '?': the name is then
        // invalid as a narrow file name, and the wide one is used.
        if (!wideToNarrowForDisplay(entry.wideName, entry.name, kNameCapacity - 1)) entry.name[0] = 0;
        ansiToOem(entry.name, entry.name);
      } else {
        size_t packed = length + 1 < nameBytes ? nameBytes - length - 1 : 0;
        PackedNameDecoder decoder;
        decoder.decode(work, sizeof work, work + length + 1, packed, entry.wideName,
                       kNameCapacity);
      }
      if (entry.wideName[0] == 0) entry.flags &= ~EntryWideName;
    } else {
      entry.wideName[0] = 0;
    }
    if (entry.unpackVersion < 20 && (entry.attributes & 0x10)) entry.flags |= EntryDirectory;
    if (entry.hostOs >= 6) entry.attributes = entry.isDirectory() ? 0x10 : 0x20;
    toBackslashes(entry.name);
    toBackslashes(entry.wideName);
  }

  if (flags & EntrySalt) reader.getBytes(entry.salt, kSaltSize);
  fromDosTime(entry.modifyTime, entry.dosTime);
  entry.createTime.year = 0;
  entry.accessTime.year = 0;
  entry.archiveTime.year = 0;
  if (flags & EntryExtTime) parseExtendedTime(reader, entry);
  return !reader.overrun();
}

void ArchiveReader::seekToNextBlock() {
  // A damaged packed size can place the next block far beyond the end of the
  // file, where some file systems refuse to seek (a fatal error). Nothing can
  // be read there anyway: stop at the end, and readHeader reports the
  // unexpected end because nextBlockPos still lies beyond it.
  int64_t size = isOpen() ? fileSize() : -1;
  seekOrReport(size >= 0 && nextBlockPos > size ? size : nextBlockPos);
}

int ArchiveReader::searchBlock(uint32_t type) {
  for (int count = 1;; count++) {
    int size = readHeader();
    if (size == 0) return 0;
    if (curHeaderType == type) return size;
    if (type != BlockEnd && curHeaderType == BlockEnd) return 0;
    seekToNextBlock();
    if (count % 128 == 0) checkForStop();
  }
}

int ArchiveReader::searchServiceBlock(const char* serviceName) {
  for (;;) {
    int size = readHeader();
    if (size == 0 || curHeaderType == BlockEnd) return 0;
    if (curHeaderType == BlockService && equalText(serviceHeader.name, serviceName) == 0)
      return size;
    seekToNextBlock();
  }
}

bool ArchiveReader::continueInNextVolume(uint32_t partCrc, NextPart& next) {
  const EntryHeader& part = currentEntry(*this);
  if (splitAfter(*this) && part.unpackVersion >= 20 && part.dataCrc != 0xFFFFFFFF &&
      ~partCrc != part.dataCrc)
    reportError(loadText(TextPackedCrcFailed), oemToAnsiShared(part.name));

  const bool atEnd = curHeaderType == BlockEnd;
  if (!switchToNextVolume()) return false;
  next = NextPart();
  if (!atEnd) {
    const EntryHeader& now = currentEntry(*this);
    next.continues = (now.flags & EntrySplitAfter) != 0;
    next.packedSize = static_cast<int64_t>(now.fullPackSize);
  }
  next.volumeSize = fileSize();
  return true;
}

bool ArchiveReader::switchToNextVolume() {
  const uint32_t type = curHeaderType;
  const bool continuesEntry = splitAfter(*this);

  int64_t position = tell();
  char previousName[PathSize];
  wchar16 previousWide[PathSize];
  copyTextLimited(previousName, name, sizeof previousName);
  wideCopyLimited(previousWide, wideName, PathSize);
  close();

  const bool oldNumbering = (mainHeader.flags & MainNewNumbering) == 0;
  char next[PathSize];
  wchar16 nextWide[PathSize];
  nameNextVolume(previousName, previousWide, oldNumbering, next, nextWide);
  bool opened = true;
  bool firstTry = true;
  while (!open(next, nextWide[0] != 0 ? nextWide : nullptr)) {
    if (firstTry) {
      firstTry = false;
      char alternative[PathSize];
      wchar16 alternativeWide[PathSize];
      nameNextVolume(previousName, previousWide, true, alternative, alternativeWide);
      if (open(alternative, alternativeWide[0] != 0 ? alternativeWide : nullptr)) {
        copyTextLimited(next, alternative, sizeof next);
        break;
      }
    }
    // The name the user gives (typed or chosen) is a narrow one.
    nextWide[0] = 0;
    const FrontEnd& fe = frontEnd();
    if (fe.askNextVolume == nullptr || fe.askNextVolume(next) == 0) {
      opened = false;
      break;
    }
  }
  if (!opened) {
    reportError(loadText(TextVolumeAbsent));
    open(previousName, previousWide[0] != 0 ? previousWide : nullptr);
    seekOrReport(position);
    return false;
  }

  identifyOrExit(true);
  logInfo(loadText(TextExtractingFrom), pointToName(name));
  if (continuesEntry) {
    // The entry must go on in this volume. A volume cut short before its
    // continuation, or one whose block of that type starts another entry,
    // cannot complete it: the switch fails, so the entry counts as broken
    // instead of keeping the first part's output under the first part's CRC.
    const int found = searchBlock(type);
    const EntryHeader& next = type == BlockService ? serviceHeader : fileHeader;
    if (found == 0 || (next.flags & EntrySplitBefore) == 0) {
      reportUnexpectedEnd();
      return false;
    }
  } else {
    readHeader();
  }
  if (curHeaderType == BlockFile) {
    fileHeader.normalizeAttributes();
    seekOrReport(nextBlockPos - int64_t(fileHeader.fullPackSize));
  } else if (curHeaderType == BlockService) {
    // A continued service block: its data follows its header too.
    seekOrReport(nextBlockPos - int64_t(serviceHeader.fullPackSize));
  }
  return true;
}

}  // namespace bix
