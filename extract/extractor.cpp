#include "extract/extractor.h"

#include <new>

#include "crypt/secure_zero.h"
#include "platform/diskfile.h"
#include "platform/errors.h"
#include "platform/frontend.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "unpack/lz_decoder.h"

namespace bix {

namespace {

// Unpack versions of the one method this program decodes.
bool isKnownMethod(const EntryHeader& entry) {
  return entry.unpackVersion == 29 || entry.unpackVersion == 36 || entry.method == MethodStored;
}

// Whether the output may be given its final length before it is written:
// not when the sizes look implausible (at least 2048 times the packed size,
// or 100000000 bytes or more whose packed data cannot lie in this file).
// The sizes are unsigned 64-bit header values: compared as such, a packed
// size of 2^63 or more cannot pass for a small one.
bool mayReserve(const EntryHeader& entry, int64_t archiveLength) {
  if (entry.fullPackSize <= entry.fullUnpackSize / 2048) return false;
  return entry.fullUnpackSize < 100000000 ||
         (archiveLength > 0 && uint64_t(archiveLength) > entry.fullPackSize);
}

bool askPasswordFor(const char* displayName, char* password) {
  const FrontEnd& fe = frontEnd();
  return fe.askPassword != nullptr && fe.askPassword(displayName, password) && password[0] != 0;
}

bool announceFile(const char* displayName, bool skipped) {
  const FrontEnd& fe = frontEnd();
  if (fe.onFileStart != nullptr) return fe.onFileStart(displayName, skipped);
  return stopState() == StopState::None;
}

}  // namespace

Extractor::Extractor(ExtractOptions& runOptions) : options(runOptions) {
  decoder = new (std::nothrow) LzDecoder(&dataPath);
  if (decoder == nullptr || !decoder->setWindow()) outOfMemory();
  decoder->setFilterAhead(options.filterAhead);
}

Extractor::~Extractor() {
  delete decoder;
  secureZero(archivePassword, sizeof archivePassword);
}

void Extractor::extractArchive(const char* name, const wchar16* wideName) {
  copyTextLimited(archiveName, name, sizeof archiveName);
  if (wideName != nullptr)
    wideCopyLimited(archiveWideName, wideName, PathSize);
  else
    archiveWideName[0] = 0;

  ArchiveReader reader(&options);
  if (!reader.openOrReport(name, wideName)) {
    setError(ExitOpen);
    return;
  }
  if (!reader.identify(true)) {
    if (compareExtension(name, "bix")) setError(ExitWarning);
    return;
  }
  if (!reader.isOpen()) return;

  reader_ = &reader;
  dataPath.source = &reader;
  dataPath.archiveLength = reader.fileSize();
  // The reader may have asked for the password of encrypted headers.
  if (options.password[0] != 0) copyTextLimited(archivePassword, options.password, kPasswordSize);
  serviceTarget = stopAtNextFile = false;
  dataPath.nextVolumeFollows = false;
  while (processBlock(reader.readHeader())) {
  }
  // The reader is destroyed here: the data path must not keep it.
  dataPath.source = nullptr;
  dataPath.outputFile = nullptr;
  reader_ = nullptr;
}

bool Extractor::processBlock(int headerSize) {
  ArchiveReader& reader = *reader_;
  if (headerSize == 0) {
    // The last entry of this volume continues in the next one.
    if (!dataPath.nextVolumeFollows || !reader.isOpen()) return false;
    if (!reader.switchToNextVolume()) {
      setError(ExitWarning);
      return false;
    }
    stopAtNextFile = false;
    dataPath.archiveLength = reader.fileSize();
    // Go on with the block the switch has read.
  }
  const uint32_t type = reader.curHeaderType;
  if (type == BlockOldAuthenticity || type == BlockOldSignature) stopAtNextFile = true;
  if (type == BlockService) {
    if (equalText(reader.serviceHeader.name, "AV") == 0) stopAtNextFile = true;
    if (serviceTarget)
      applyServiceBlock(options, reader, outputName, outputWideName[0] != 0 ? outputWideName : nullptr);
  }
  if (type == BlockEnd) {
    if ((reader.endHeader.flags & EndNextVolume) == 0) return false;
    if (!reader.switchToNextVolume()) {
      setError(ExitWarning);
      return false;
    }
    stopAtNextFile = false;
    // The next readHeader reads the new volume's first block again.
    reader.seekOrReport(reader.curBlockPos);
    dataPath.archiveLength = reader.fileSize();
    return true;
  }
  if (type != BlockFile) {
    reader.seekToNextBlock();
    return true;
  }
  return processFileBlock();
}

bool Extractor::processFileBlock() {
  ArchiveReader& reader = *reader_;
  EntryHeader& entry = reader.fileHeader;
  serviceTarget = false;
  if (stopAtNextFile) return false;
  const bool testing = options.command == 'T';

  // Names: the stored narrow name is in the OEM code page. A wide name that
  // converts to a valid narrow name gives the display name; both end up as
  // relative paths that cannot leave the current folder.
  oemToAnsi(entry.name, entry.name);
  char matchedName[PathSize];
  copyTextLimited(matchedName, entry.name, sizeof matchedName);
  char displayName[PathSize];
  copyTextLimited(displayName, entry.name, sizeof displayName);
  wchar16 entryWideName[PathSize];
  entryWideName[0] = 0;
  if (entry.flags & EntryWideName) {
    makeSafePath(entry.wideName, entryWideName);
    char narrow[PathSize];
    if (wideToNarrow(entryWideName, narrow, sizeof narrow) && isValidName(narrow))
      copyTextLimited(displayName, narrow, sizeof displayName);
  }
  makeSafePath(displayName);

  if (entry.isVolumeLabel()) return true;

  entry.normalizeAttributes();
  dataPath.nextVolumeFollows = (entry.flags & EntrySplitAfter) != 0;
  dataPath.volumeSwitchFailed = false;
  reader.seekOrReport(reader.nextBlockPos - int64_t(entry.fullPackSize));

  bool matched = false;
  const char* mask;
  const wchar16* wideMask;
  if (options.selectEntry != nullptr) {
    matched = options.selectEntry(matchedName, entryWideName);
  } else {
    options.fileMasks.rewind();
    while (!matched && options.fileMasks.next(mask, wideMask)) matched = matchName(mask, matchedName);
  }

  bool decodeOnly = false;
  bool handled = false;  // extracted or decoded: the data has been read
  if (!matched && reader.solidArchive) decodeOnly = true;
  if (matched || decodeOnly) {
    if (!announceFile(displayName, decodeOnly)) return false;

    const bool encrypted = (entry.flags & EntryEncrypted) != 0;
    if (encrypted && archivePassword[0] == 0 && !askPasswordFor(displayName, archivePassword)) {
      secureZero(archivePassword, sizeof archivePassword);
      logError(nullptr);
      logError(loadText(TextWrongPassword), displayName);
      return false;
    }

    copyTextLimited(outputName, displayName, sizeof outputName);
    wideCopyLimited(outputWideName, entryWideName, PathSize);

    // An entry continued from the previous volume is never extracted: its
    // beginning is not here.
    bool extract = !decodeOnly && (entry.flags & EntrySplitBefore) == 0;
    if (!isKnownMethod(entry)) {
      reportError(loadText(TextUnknownMethod), displayName);
      extract = false;
      setError(ExitWarning);
    }

    DiskFile out;
    if (entry.isDirectory()) {
      if (extract) {
        totals.entries++;
        if (!testing &&
            createFolder(options, outputName, outputWideName, entry.attributes, entry.modifyTime,
                         entry.dosTime, entry.fullUnpackSize))
          serviceTarget = true;
      }
      return true;
    }

    if (extract && !testing) {
      bool skipped = false;
      if (!createOutputFile(options, &out, outputName, outputWideName, entry.dosTime,
                            entry.fullUnpackSize, skipped)) {
        extract = false;
        if (!skipped) {
          reportCreateError(outputName);
          setError(ExitCreate);
          if (!isValidName(outputName)) {
            replaceBadChars(outputName, true);
            outputWideName[0] = 0;
            makeParentFolders(outputName, nullptr, true);
            extract = createOutputFile(options, &out, outputName, outputWideName, entry.dosTime,
                                       entry.fullUnpackSize, skipped);
            // A No to the corrected name is a choice, not a failure.
            if (!extract && !skipped) reportCreateError(outputName);
          }
        }
      }
    }
    if (!extract && reader.solidArchive) {
      // Decoded with its output thrown away, to keep the solid stream going.
      decodeOnly = true;
      extract = true;
    }
    if (extract) {
      if (!decodeOnly) {
        if (!testing && out.isDevice()) fatalWriteError(outputName);
        totals.entries++;
      }
      dataPath.prepareEntry(&reader, &out, int64_t(entry.fullPackSize), decodeOnly);
      if (testing) dataPath.testOnly = true;
      if (encrypted)
        dataPath.setEncryption(entry.unpackVersion, archivePassword,
                               (entry.flags & EntrySalt) ? entry.salt : nullptr,
                               entry.unpackVersion >= 36);
      else
        dataPath.dataDecryptOn = 0;
      const bool reserved = !decodeOnly && !testing && !reader.brokenHeader &&
                            mayReserve(entry, dataPath.archiveLength);
      if (reserved) out.setSizeAndRewind(int64_t(entry.fullUnpackSize));
      out.deleteAllowed = !options.keepBroken;

      if ((entry.flags & EntrySplitBefore) != 0) {
        // Nothing of this entry is here to read.
      } else if (entry.method == MethodStored) {
        dataPath.copyStored(int64_t(entry.fullUnpackSize));
      } else {
        decoder->expectedSize = entry.fullUnpackSize;
        reportDecodeResult(decoder->decode(entry.unpackVersion, (entry.flags & EntrySolid) != 0));
      }
      if (reader.isOpen()) reader.seekToNextBlock();
      handled = true;

      // After a volume switch the header is the last part's, which holds
      // the whole file's CRC-32.
      if (!decodeOnly) {
        // When the next volume is missing, the header is still the first
        // part's, whose CRC covers only that part's packed data: for a
        // stored entry the cut output would match it. An entry whose
        // remaining parts could not be read has failed whatever the CRC says.
        const bool badCrc =
            ~dataPath.unpackedCrc != reader.fileHeader.dataCrc || dataPath.volumeSwitchFailed;
        if (badCrc) {
          reportError(loadText(encrypted ? TextEncryptedCrcFailed : TextCrcFailed), displayName);
          setError(ExitChecksum);
        } else {
          totals.unpackedBytes += dataPath.unpackedWritten;
          totals.packedBytes += dataPath.entryPackedRead;
        }
        if (!testing && (!badCrc || options.keepBroken)) {
          // A reserved length that the data did not fill is cut back.
          if (reserved && dataPath.unpackedWritten < entry.fullUnpackSize) out.truncate();
          out.setTimes(options.setModifyTime != 0 ? &entry.modifyTime : nullptr,
                       options.setCreateTime != 0 ? &entry.createTime : nullptr,
                       options.setAccessTime != 0 ? &entry.accessTime : nullptr);
          out.close();
          out.setAttributes(entry.attributes);
          serviceTarget = true;
        }
      }
      dataPath.outputFile = nullptr;
    }
    // out is destroyed here: a file still open after create is deleted.
  }
  if (dataPath.volumeSwitchFailed || !reader.isOpen()) return false;
  if (!handled) reader.seekToNextBlock();
  return true;
}

uint32_t runExtraction(ExtractOptions& options, ExtractTotals* totals) {
  resetErrors();
  uint32_t done = 0;
  {
    Extractor extractor(options);
    options.archiveNames.rewind();
    const char* name;
    const wchar16* wideName;
    while (options.archiveNames.next(name, wideName)) extractor.extractArchive(name, wideName);
    done = extractor.totals.entries;
    if (totals != nullptr) *totals = extractor.totals;
  }
  if (done == 0) setError(ExitWarning);
  return done;
}

void runExtraction(const char* archiveName, const wchar16* wideArchiveName) {
  ExtractOptions options;
  options.command = 'X';
  options.fileMasks.add("*");
  options.archiveNames.add(archiveName, wideArchiveName);
  options.restoreSecurity = true;
  runExtraction(options);
}

}  // namespace bix
