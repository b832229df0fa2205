// The opened archive: finds the signature, reads and verifies the main
// header, walks the blocks, reads the comment and service data, and moves an
// extraction from one volume of a set to the next.
#pragma once

#include <cstdint>

#include "archive/block_format.h"
#include "archive/volume_source.h"
#include "crypt/aes.h"
#include "platform/diskfile.h"
#include "platform/memory.h"

namespace bix {

constexpr int kPasswordSize = 128;
// An archive attached to a program (a self-extractor) is found only when it
// starts within this many bytes of the file.
constexpr int kMaxArchiveOffset = 0x80000 - 16;

// What the reader takes from the options of a run. The extraction options
// extend this record, so a reader can be given either.
struct ReaderOptions {
  char password[kPasswordSize] = {};  // empty: no password known yet
  bool openShared = false;            // open the archive with write sharing
};

// The archive is read through the reader's own file, which a volume switch
// closes and opens again on the next volume; as the data path's source it
// reads the entry's packed bytes.
class ArchiveReader : public DiskFile, public VolumeSource {
 public:
  // options: not owned; null makes the reader use default options of its own.
  explicit ArchiveReader(ReaderOptions* options = nullptr);
  ~ArchiveReader() override;

  // Opens name (reading, "Cannot open" on failure) and identifies the
  // archive without accepting a broken main header ("unknown format" and
  // close on failure).
  bool openArchive(const char* name, const wchar16* wideName);

  // Finds the signature (at the current position or within the first
  // 512 KiB), reads the main header and the service blocks behind it.
  // Leaves the file behind the main header.
  bool identify(bool enableBroken);
  void identifyOrExit(bool enableBroken);

  // Reads the block header at the current position: number of header bytes
  // obtained, 0 when there is no further valid block.
  int readHeader();
  void seekToNextBlock();
  int searchBlock(uint32_t type);
  int searchServiceBlock(const char* name);

  // Opens the next volume of the set (asking for it when it is missing) and
  // reads its block that continues the current entry, or its first block.
  // False when no next volume was opened; the previous one is open again,
  // at its old position, then.
  bool switchToNextVolume();

  // The data path's source.
  bool volumeOpen() const override { return isOpen(); }
  int32_t readVolume(void* buffer, uint32_t count) override { return readOrReport(buffer, count); }
  int64_t blockStart() const override { return curBlockPos; }
  bool continueInNextVolume(uint32_t partCrc, NextPart& next) override;

  // The comment in the ANSI code page (no terminator; characters of a UTF-16
  // comment that it lacks become '?'), or with utf8 in UTF-8, every
  // character kept (a narrow comment is taken from the ANSI code page). True
  // when at least one byte was read. The file position is unchanged.
  bool readComment(GrowableArray<uint8_t>& comment, bool utf8 = false);

  // Unpacks the service block just read into memory (array), into a file,
  // or both null for a check only. True on success, also for a block
  // without data.
  bool readServiceData(GrowableArray<uint8_t>* array, DiskFile* file);

  ReaderOptions& options() { return *options_; }

  AesDecryptor headerDecryptor;
  uint8_t headerSalt[kSaltSize] = {};
  uint8_t signature[kSignatureSize] = {};
  uint32_t curHeaderType = 0;
  BlockHeader blockHeader;
  MainHeader mainHeader;
  EntryHeader fileHeader;
  EndHeader endHeader;
  EntryHeader serviceHeader;
  int64_t curBlockPos = 0;
  int64_t nextBlockPos = 0;
  bool solidArchive = false;
  bool hasComment = false;
  bool encryptedHeaders = false;
  uint32_t sfxOffset = 0;
  bool brokenHeader = false;
  uint16_t headerCrc = 0;

 private:
  bool readEntryFields(class HeaderReader& reader, EntryHeader& entry);
  void reportUnexpectedEnd();  // message 103, code 1
  void reportCorrupt(const char* name);
  void reportEncryptedHeaderFailed();  // message 112, archive closed, code 3

  ReaderOptions* options_;
  ReaderOptions ownOptions_;
};

}  // namespace bix
