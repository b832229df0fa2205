// The block layout of a Bix archive, shared by the reader and the writer:
// block types, flags and the sizes of header fields. All integers in an
// archive are little-endian.
//
// Every block starts with the common header: CRC (2 bytes, the low half of
// the CRC-32 of the header behind it), type (1), flags (2), header size (2).
#pragma once

#include <cstdint>

namespace bix {

// "Bix!" 0x1A 0x07 0x00 opens every archive. The bytes are nowhere stored
// as one array on the reading side: the program image that precedes an
// attached archive must not hold them in a row (see isSignature).
constexpr int kSignatureSize = 7;

constexpr int kBlockHeaderSize = 7;   // the common header
constexpr int kMainHeaderSize = 13;   // without encryptVersion
constexpr int kEntryFixedSize = 32;   // up to and including attributes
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

// Data follows the header; for block types not parsed its 4-byte size
// follows the common header.
constexpr uint16_t BlockHasDataSize = 0x8000;

// Main header flags.
constexpr uint16_t MainVolume = 0x0001;  // one volume of a set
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
constexpr int EntryWindowShift = 5;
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

}  // namespace bix
