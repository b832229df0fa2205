// The data path between the archive file, the decoders and the output.
//
// Decoders pull packed bytes with readPacked and push unpacked bytes with
// writeUnpacked; they know nothing of files, volumes, encryption or
// checksums. On the read side the path limits reading to the current entry,
// continues into the next volume of a split entry, decrypts in whole 16-byte
// cipher blocks, keeps the packed-data CRC of a split part and reports
// progress. On the write side it writes to the output file, into a memory
// buffer or nowhere, counts the output and keeps its CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/volume_source.h"
#include "crypt/aes.h"
#include "unpack/unpack_io.h"

namespace bix {

class DiskFile;

class PackedDataIO : public UnpackIO {
 public:
  PackedDataIO();

  // Back to the state of a fresh data path (no archive, no target, no
  // decryption, counters 0, CRC registers 0xFFFFFFFF).
  void resetDataPath();

  // Arms the path for one entry. source and outputFile replace the current
  // ones only when not null. decodeOnly sets both testOnly and decodeOnly.
  void prepareEntry(VolumeSource* source, DiskFile* outputFile, int64_t packedSize,
                    bool decodeOnly);

  // Unpacked bytes go to buffer (size bytes of room) instead of a file.
  void setMemoryTarget(uint8_t* buffer, uint32_t size);

  // Records the decryption version (0 when the password is empty: no
  // decryption) and sets the keys of dataDecryptor; versions below 29
  // record the version but set no key.
  void setEncryption(int version, const char* password, const uint8_t* salt, bool handsOff);

  int readPacked(uint8_t* buffer, int count) override;
  void writeUnpacked(const uint8_t* data, size_t size) override;

  // Copies a stored entry: reads until the packed data is exhausted and
  // writes at most size bytes (size < 0: everything read).
  void copyStored(int64_t size);

  // Forwards to the front end's onProgress when showProgress is set and a
  // source is attached.
  void reportProgress(int64_t total, int64_t done);

  // The fields are the extraction driver's working state too; they are public
  // like the record they are.
  bool toMemory = false;
  uint32_t memoryRoom = 0;
  uint8_t* memoryTarget = nullptr;
  int64_t packedLeft = 0;
  bool showProgress = true;
  bool testOnly = false;
  bool decodeOnly = false;
  VolumeSource* source = nullptr;
  DiskFile* outputFile = nullptr;
  AesDecryptor dataDecryptor;
  // The entry's part being read continues in the next volume: its packed
  // CRC is kept, and its end moves the path on to that volume.
  bool nextVolumeFollows = false;
  bool volumeSwitchFailed = false;
  int64_t archiveLength = 0;
  int64_t packedRead = 0;         // of the entry, in the current volume
  uint64_t entryPackedRead = 0;   // of the entry, in all its volumes
  uint64_t unpackedWritten = 0;
  uint32_t unpackedCrc = 0xFFFFFFFF;
  uint32_t packedCrc = 0xFFFFFFFF;
  uint32_t dataDecryptOn = 0;
};

}  // namespace bix
