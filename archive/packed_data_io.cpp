/*
 * Implements the path that decoders pull packed bytes from and push unpacked bytes to. Before an
 * entry, the extraction driver arms it with prepareEntry and optionally setMemoryTarget and
 * setEncryption. prepareEntry leaves nextVolumeFollows, archiveLength and the decryption state as
 * they are. The archive is reached only through the VolumeSource interface.
 */
#include "archive/packed_data_io.h"

#include "crypt/crc32.h"
#include "platform/diskfile.h"
#include "platform/errors.h"
#include "platform/frontend.h"
#include "platform/memory.h"

namespace bix {

namespace {
constexpr int kCopyBufferSize = 65536;
}

PackedDataIO::PackedDataIO() { resetDataPath(); }

void PackedDataIO::resetDataPath() {
  toMemory = false;
  memoryRoom = 0;
  memoryTarget = nullptr;
  packedLeft = 0;
  showProgress = true;
  testOnly = false;
  decodeOnly = false;
  source = nullptr;
  outputFile = nullptr;
  nextVolumeFollows = false;
  volumeSwitchFailed = false;
  archiveLength = 0;
  packedRead = 0;
  unpackedWritten = 0;
  unpackedCrc = 0xFFFFFFFF;
  packedCrc = 0xFFFFFFFF;
  dataDecryptOn = 0;
}

void PackedDataIO::prepareEntry(VolumeSource* newSource, DiskFile* newOutput,
                                int64_t packedSize, bool onlyDecode) {
  if (newSource != nullptr) source = newSource;
  if (newOutput != nullptr) outputFile = newOutput;
  packedLeft = packedSize;
  testOnly = decodeOnly = onlyDecode;
  packedRead = 0;
  entryPackedRead = 0;
  unpackedWritten = 0;
  unpackedCrc = 0xFFFFFFFF;
  packedCrc = 0xFFFFFFFF;
}

void PackedDataIO::setMemoryTarget(uint8_t* buffer, uint32_t size) {
  toMemory = true;
  memoryTarget = buffer;
  memoryRoom = size;
}

void PackedDataIO::setEncryption(int version, const char* password, const uint8_t* salt,
                                 bool handsOff) {
  // A null or empty password turns decryption off whatever the version.
  dataDecryptOn = (password != nullptr && password[0] != 0) ? static_cast<uint32_t>(version) : 0;
  if (dataDecryptOn != 0) dataDecryptor.setCryptKeys(password, salt, handsOff, version < 29);
}

int PackedDataIO::readPacked(uint8_t* buffer, int count) {
  const int asked = count;
  int sum = 0;
  int result = 0;
  uint8_t* position = buffer;
  while (count > 0) {
    int n = count;
    // Clamps the read to the bytes left in this part, so it never runs into the next block; with
    // none left, n is 0.
    if (packedLeft < n) n = packedLeft > 0 ? static_cast<int>(packedLeft) : 0;
    if (source == nullptr || !source->volumeOpen()) return -1;
    result = source->readVolume(position, static_cast<uint32_t>(n));
    if (result < 0) break;
    // The CRC of a split part covers the bytes actually read: a cut volume
    // fails it.
    if (nextVolumeFollows) packedCrc = crc32Update(packedCrc, position, result);
    packedRead += result;
    entryPackedRead += static_cast<uint64_t>(result);
    position += result;
    sum += result;
    count -= result;
    packedLeft -= result;
    // At the end of a part that continues, this switches volume and loops to fill the rest of
    // count from the new part, whose CRC and packedRead start afresh. Otherwise one read is
    // returned, possibly short.
    if (packedLeft == 0 && nextVolumeFollows) {
      VolumeSource::NextPart next;
      if (!source->continueInNextVolume(packedCrc, next)) {
        volumeSwitchFailed = true;
        return -1;
      }
      nextVolumeFollows = next.continues;
      packedLeft = next.packedSize;
      archiveLength = next.volumeSize;
      packedRead = 0;
      packedCrc = 0xFFFFFFFF;
      continue;
    }
    break;
  }
  if (source != nullptr) reportProgress(archiveLength, source->blockStart() + packedRead);
  if (result != -1) {
    if (dataDecryptOn != 0) {
      // Whole cipher blocks, never past the caller's buffer.
      size_t length = (static_cast<size_t>(sum) + 15) & ~size_t(15);
      // Rounds up to whole cipher blocks. When sum is 20 and asked is 64, 32 bytes are decrypted.
      // When asked is 24, the round-up to 32 would pass the buffer, so only 16 are decrypted.
      if (length > static_cast<size_t>(asked)) length = static_cast<size_t>(asked) & ~size_t(15);
      dataDecryptor.decrypt(buffer, length);
    }
    result = sum;
  }
  checkForStop();
  return result;
}

void PackedDataIO::writeUnpacked(const uint8_t* data, size_t size) {
  if (toMemory) {
    // A piece lands in memory only when all of it fits. With 100 bytes of room, a 60-byte piece is
    // copied, leaving 40; a second one is not copied, though it is still counted.
    if (memoryRoom >= size) {
      copyBytes(memoryTarget, data, size);
      memoryTarget += size;
      memoryRoom -= static_cast<uint32_t>(size);
    }
  } else if (!testOnly && outputFile != nullptr) {
    outputFile->write(data, static_cast<uint32_t>(size));
  }
  // Counts and checksums each piece whatever its destination, so a test run still yields the size
  // and the CRC to compare.
  unpackedWritten += size;
  if (!decodeOnly) unpackedCrc = crc32Update(unpackedCrc, data, size);
  checkForStop();
}

void PackedDataIO::copyStored(int64_t size) {
  uint8_t* buffer = static_cast<uint8_t*>(allocate(kCopyBufferSize));
  if (buffer == nullptr) outOfMemory();
  for (;;) {
    // Reads until readPacked gives 0 or less, so the packed data is consumed even after size bytes
    // are written; after that, pieces are clamped to 0 bytes.
    int n = readPacked(buffer, kCopyBufferSize);
    if (n <= 0) break;
    if (size >= 0) {
      if (n > size) n = static_cast<int>(size);
      size -= n;
    }
    writeUnpacked(buffer, static_cast<size_t>(n));
  }
  release(buffer);
}

void PackedDataIO::reportProgress(int64_t total, int64_t done) {
  if (!showProgress || source == nullptr) return;
  const FrontEnd& fe = frontEnd();
  if (fe.onProgress != nullptr) fe.onProgress(total, done);
}

}  // namespace bix
