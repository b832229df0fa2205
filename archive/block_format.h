// Block layout of a Bix archive: block types, flags and the in-memory
// records of one block header. All integers in an archive are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/filesystem.h"
#include "platform/memory.h"
#include "platform/strings.h"

namespace bix {

// "Bix!" 0x1A 0x07 0x00 opens every archive.
constexpr int kSignatureSize = 7;
bool isSignature(const uint8_t* bytes);  // compares the 7 bytes one by one

constexpr int kMainHeaderSize = 13;        // without encryptVersion
constexpr int kEntryFixedSize = 32;        // up to and including attributes
constexpr int kNameCapacity = 1024;        // name and wideName buffers
constexpr int kNameWorkSize = 4096;        // name bytes decoded at most: 4095
constexpr int kSaltSize = 8;

enum BlockType : uint32_t {
  BlockMain = 0x73,
  BlockFile = 0x74,
  BlockOldComment = 0x75,
  BlockOldAuthenticity = 0x76,
  BlockOldSignature = 0x79,
  BlockService = 0x7A,
  BlockEnd = 0x7B,
};

// Any block type not parsed: a 4-byte data size follows the common header.
constexpr uint16_t BlockHasDataSize = 0x8000;

// Main header flags.
constexpr uint16_t MainOldComment = 0x0002;
constexpr uint16_t MainSolid = 0x0008;
constexpr uint16_t MainNewNumbering = 0x0010;
constexpr uint16_t MainEncryptedHeaders = 0x0080;
constexpr uint16_t MainHasEncryptVersion = 0x0200;

// File and service block flags.
constexpr uint16_t EntrySplitBefore = 0x0001;
constexpr uint16_t EntrySplitAfter = 0x0002;
constexpr uint16_t EntryEncrypted = 0x0004;
constexpr uint16_t EntryCrcParsedOnly = 0x0008;
constexpr uint16_t EntrySolid = 0x0010;
constexpr uint16_t EntryWindowMask = 0x00E0;
constexpr uint16_t EntryDirectory = 0x00E0;  // window code 7
constexpr uint16_t EntryLargeSizes = 0x0100;
constexpr uint16_t EntryWideName = 0x0200;
constexpr uint16_t EntrySalt = 0x0400;
constexpr uint16_t EntryVersionSuffix = 0x0800;
constexpr uint16_t EntryExtTime = 0x1000;

// End-of-archive flags.
constexpr uint16_t EndNextVolume = 0x0001;
constexpr uint16_t EndHasDataCrc = 0x0002;
constexpr uint16_t EndMayBeZeroed = 0x0004;  // last 7 bytes may be zero
constexpr uint16_t EndHasVolumeNumber = 0x0008;

// Service block sub-flag (attributes) of "CMT": the text is UTF-16.
constexpr uint32_t CommentUtf16 = 0x00000001;

constexpr uint8_t MethodStored = 0x30;
constexpr uint8_t MethodBest = 0x35;
constexpr uint8_t kMaxUnpackVersion = 36;

struct BlockHeader {
  uint16_t headCrc = 0;
  uint32_t headType = 0;
  uint16_t flags = 0;
  uint16_t headSize = 0;
};

struct MainHeader : BlockHeader {
  uint16_t avPositionHigh = 0;
  uint32_t avPosition = 0;
  uint8_t encryptVersion = 0;
};

struct EndHeader : BlockHeader {
  uint32_t dataCrc = 0;
  uint16_t volumeNumber = 0;
};

struct EntryHeader : BlockHeader {
  uint32_t packSize = 0;
  uint32_t unpackSize = 0;
  uint8_t hostOs = 0;
  uint32_t dataCrc = 0;
  uint32_t dosTime = 0;
  uint8_t unpackVersion = 0;
  uint8_t method = 0;
  uint16_t nameSize = 0;
  uint32_t attributes = 0;
  uint32_t packSizeHigh = 0;
  uint32_t unpackSizeHigh = 0;
  char name[kNameCapacity] = {};           // OEM code page
  wchar16 wideName[kNameCapacity] = {};   // empty when the block has none
  GrowableArray<uint8_t> serviceData;
  uint8_t salt[kSaltSize] = {};
  TimeValue modifyTime{}, createTime{}, accessTime{}, archiveTime{};
  uint64_t fullPackSize = 0;
  uint64_t fullUnpackSize = 0;
  uint32_t recoverySectors = 0;  // "RR" blocks only; kept, not used

  bool isDirectory() const { return (flags & EntryWindowMask) == EntryDirectory; }
  bool isVolumeLabel() const { return hostOs <= 2 && (attributes & 0x08) != 0; }
  // Hosts 3 and above carry no DOS attributes: replace them by plain
  // folder (0x10) or file (0x20) attributes.
  void normalizeAttributes();
};

// Expands the packed wide-name form. reference is the narrow name's bytes
// (more precisely: the name field as read, which the format's reference
// indexes may run into); bytes past referenceSize read as 0, and so do
// encoded bytes past encodedSize. Writes at most capacity units including
// the terminator and returns the number of units before it.
class PackedNameDecoder {
 public:
  size_t decode(const uint8_t* reference, size_t referenceSize, const uint8_t* encoded,
                size_t encodedSize, wchar16* output, size_t capacity);
};

}  // namespace bix
