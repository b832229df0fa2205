// The in-memory records of one block header, as the reader fills them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/block_layout.h"
#include "platform/filesystem.h"
#include "platform/memory.h"
#include "platform/strings.h"

namespace bix {

bool isSignature(const uint8_t* bytes);  // compares the 7 bytes one by one

constexpr int kNameCapacity = 1024;        // name and wideName buffers
constexpr int kNameWorkSize = 4096;        // name bytes decoded at most: 4095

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
