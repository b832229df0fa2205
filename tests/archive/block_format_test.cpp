// Block headers read from hand-built bytes: names in their three forms,
// sizes, extended time, hosts, header checksums and damaged headers.
#include <gtest/gtest.h>

#include <memory>

#include "archive/archive_reader.h"
#include "archive_test_util.h"

using namespace bix;
using namespace bixtest;

namespace {

struct Opened {
  TempDir dir;
  std::unique_ptr<ArchiveReader> reader = std::make_unique<ArchiveReader>();
  bool identified = false;
};

// An archive of the given blocks behind a signature and a plain main header.
std::unique_ptr<Opened> openBlocks(const std::vector<std::vector<uint8_t>>& blocks,
                                   const std::vector<uint8_t>& main = mainHeader()) {
  Recorder::install();
  auto o = std::make_unique<Opened>();
  Bytes b;
  b.raw(kSig).raw(main);
  for (auto& block : blocks) b.raw(block);
  writeFile(o->dir.file("a.bix"), b.v);
  // EXPECT rather than ASSERT is needed here because an ASSERT cannot sit in a function that
  // returns a value. A failed open is recorded, and the caller still gets the object. Each test
  // decides through `identified` whether to stop.
  EXPECT_TRUE(o->reader->open(o->dir.file("a.bix").c_str()));
  o->identified = o->reader->identify(true);
  return o;
}

// Copies `wideName` up to its first zero unit, so every comparison sees only what the reader
// terminated.
std::u16string wide(const EntryHeader& h) { return std::u16string(h.wideName); }

}  // namespace

// --- Packed wide names --------------------------------------------------

TEST(PackedNameDecoder, WorkedExampleCopiesFiveUnitsFromTheReference) {
  const uint8_t ref[] = "abcde";
  const uint8_t enc[] = {0x04, 0xC0, 0x03};
  wchar16 out[16];
  PackedNameDecoder decoder;
  // The return value is the number of units written: five copied from "abcde". `out` is not
  // cleared first, so building a `u16string` from it also shows that the decoder wrote the
  // terminator itself.
  EXPECT_EQ(decoder.decode(ref, 5, enc, 3, out, 1024 > 16 ? 16 : 16), 5u);
  EXPECT_EQ(std::u16string(out), u"abcde");
}

TEST(PackedNameDecoder, EachOpcode) {
  struct Case {
    const char* what;
    std::vector<uint8_t> encoded;
    std::string reference;
    size_t capacity;
    std::u16string expected;
  };
  const Case cases[] = {
      // ops 0,1,2,0 in one flags byte: 00 01 10 00
      {"low, high H, both, low", {0x04, 0x18, 'A', 0x10, 0x34, 0x12, 'z'}, "", 16,
       {u'A', char16_t(0x0410), char16_t(0x1234), u'z'}},
      {"shifted run", {0x03, 0xC0, 0x81, 0x10}, "abc", 16,
       {char16_t(0x0371), char16_t(0x0372), char16_t(0x0373)}},
      {"second flags byte after four ops", {0x00, 0x00, 'a', 'b', 'c', 'd', 0x00, 'e'}, "", 16,
       u"abcde"},
      {"capacity cuts the output", {0x04, 0xC0, 0x03}, "abcde", 3, u"ab"},
      {"two-byte op cut short reads no further", {0x04, 0x80}, "", 16, std::u16string()},
      {"only the high byte", {0x04}, "", 16, std::u16string()},
  };
  for (const Case& c : cases) {
    // Every slot starts as 0x7777 rather than zero, so a decoder that forgot to terminate would
    // leave non-zero garbage. That garbage would show up in the string built below instead of
    // passing by luck.
    std::vector<wchar16> out(c.capacity, 0x7777);
    PackedNameDecoder decoder;
    decoder.decode(reinterpret_cast<const uint8_t*>(c.reference.data()), c.reference.size(),
                   c.encoded.data(), c.encoded.size(), out.data(), c.capacity);
    // With capacity 3 the expected text is "ab", not "abc": one slot of the capacity is kept for
    // the terminator. The two cut-short encodings must still yield an empty, terminated string.
    EXPECT_EQ(std::u16string(out.data()), c.expected) << c.what;
  }
}

// --- Entry names in headers ---------------------------------------------

TEST(ReadHeader, NameForms) {
  struct Case {
    const char* what;
    uint16_t flags;
    std::vector<uint8_t> field;
    std::string narrow;
    std::u16string wideName;
    bool wideFlag;
  };
  // A packed field is the narrow name, a zero byte, then the encoded wide part. The narrow part
  // doubles as the reference the decoder copies from.
  std::vector<uint8_t> packed = bytesOf("abcde");
  packed.insert(packed.end(), {0x00, 0x04, 0xC0, 0x03});
  // The encoded part here is only the high byte, which the decoder turns into nothing. The reader
  // must then drop the wide flag and leave `wideName` empty, while "abc" stays as the narrow name.
  std::vector<uint8_t> packedEmpty = bytesOf("abc");
  packedEmpty.insert(packedEmpty.end(), {0x00, 0x04});
  const Case cases[] = {
      {"narrow with slashes", 0, bytesOf("dir/sub/file.txt"), "dir\\sub\\file.txt", u"", false},
      {"UTF-8", 0x0200, bytesOf("d/Gr\xC3\xBC\xC3\x9F" "e"), "", u"d\\Grüße", true},
      {"packed", 0x0200, packed, "abcde", u"abcde", true},
      {"packed, decodes to nothing", 0x0200, packedEmpty, "abc", u"", false},
      {"empty name", 0, {}, "", u"", false},
  };
  for (const Case& c : cases) {
    EntrySpec s;
    s.flags = c.flags;
    s.name = c.field;
    auto o = openBlocks({entryHeader(s), endHeader()});
    ASSERT_TRUE(o->identified) << c.what;
    ASSERT_GT(o->reader->readHeader(), 0) << c.what;
    const EntryHeader& h = o->reader->fileHeader;
    // The narrow name is checked only where the case states one or the field is empty. For the
    // UTF-8 case the narrow result is left unchecked.
    if (!c.narrow.empty() || c.field.empty()) {
      EXPECT_STREQ(h.name, c.narrow.c_str()) << c.what;
    }
    EXPECT_EQ(wide(h), c.wideName) << c.what;
    EXPECT_EQ((h.flags & EntryWideName) != 0, c.wideFlag) << c.what;
    // None of these name forms may mark the header broken, including the one that falls back to
    // narrow only.
    EXPECT_FALSE(o->reader->brokenHeader) << c.what;
  }
}

TEST(ReadHeader, LongNameKeepsTheFirst1023Characters) {
  EntrySpec s;
  s.name.assign(5000, 'n');
  s.name[4095] = 'X';  // the byte behind the 4095 decoded ones
  auto o = openBlocks({entryHeader(s), endHeader()});
  ASSERT_GT(o->reader->readHeader(), 0);
  // The narrow buffer holds 1023 characters plus the terminator. The 'X' lies beyond them, so it
  // must not appear.
  EXPECT_EQ(std::string(o->reader->fileHeader.name), std::string(1023, 'n'));
  // `nameSize` keeps the stored 5000 even though the text was cut. The reader therefore still
  // steps over the whole field.
  EXPECT_EQ(o->reader->fileHeader.nameSize, 5000);
}

// --- Sizes ---------------------------------------------------------------

TEST(ReadHeader, Sizes) {
  struct Case {
    uint16_t flags;
    uint32_t pack, unpack, packHigh, unpackHigh;
    uint64_t fullPack, fullUnpack;
  };
  const Case cases[] = {
      {0, 10, 20, 0, 0, 10, 20},
      {0, 0, 0xFFFFFFFF, 0, 0, 0, 0x7FFFFFFFull << 32},  // unstated size
      {0x0100, 5, 0xFFFFFFFF, 1, 2, (1ull << 32) + 5, (2ull << 32) + 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EntrySpec s;
    s.flags = c.flags;
    s.packSize = c.pack;
    s.unpackSize = c.unpack;
    s.packHigh = c.packHigh;
    s.unpackHigh = c.unpackHigh;
    s.name = bytesOf("f");
    // No end block is needed because each case reads just this one header.
    auto o = openBlocks({entryHeader(s)});
    ArchiveReader& r = *o->reader;
    int size = r.readHeader();
    ASSERT_GT(size, 0);
    EXPECT_EQ(r.fileHeader.fullPackSize, c.fullPack);
    EXPECT_EQ(r.fileHeader.fullUnpackSize, c.fullUnpack);
    // Packed data follows its header directly, so the next block starts `size` header bytes plus
    // `fullPack` data bytes past the current one. For the first case that is curBlockPos + size +
    // 10.
    EXPECT_EQ(r.nextBlockPos, r.curBlockPos + size + int64_t(c.fullPack));
  }
}

// --- Extended time -------------------------------------------------------

TEST(ReadHeader, ExtendedTimeFractionsAndOddSeconds) {
  // These are DOS date-time words: year minus 1980 from bit 25, month from 21, day from 16, hour
  // from 11, minute from 5, and seconds halved in the low five bits. So 15 here means 30 seconds.
  const uint32_t modify = ((2021 - 1980) << 25) | (6 << 21) | (15 << 16) | (13 << 11) | (45 << 5) | 15;
  const uint32_t create = ((2000 - 1980) << 25) | (1 << 21) | (2 << 16) | (3 << 11) | (4 << 5) | 5;
  const uint32_t archive = ((1999 - 1980) << 25) | (12 << 21) | (31 << 16) | (23 << 11) | (59 << 5) | 29;
  EntrySpec s;
  s.flags = 0x1000;
  s.dosTime = modify;
  s.name = bytesOf("t");
  // modification: present, 3 bytes; creation: present, +1 s; access: absent;
  // archive time: present, 1 byte.
  Bytes tail;
  // After the flag word come the modification time's three fraction bytes, then the creation DOS
  // time with no fraction bytes, then the archive DOS time followed by its one fraction byte.
  tail.u16(0xBC09).u8(0x01).u8(0x02).u8(0x03).u32(create).u32(archive).u8(0x7F);
  s.tail = tail.v;
  auto o = openBlocks({entryHeader(s), endHeader()});
  ASSERT_GT(o->reader->readHeader(), 0);
  const EntryHeader& h = o->reader->fileHeader;
  EXPECT_FALSE(o->reader->brokenHeader);
  EXPECT_EQ(h.modifyTime.year, 2021);
  EXPECT_EQ(h.modifyTime.second, 30);
  // The three bytes 01 02 03 are assembled low byte first, giving 0x030201.
  EXPECT_EQ(h.modifyTime.fraction, 0x030201);
  EXPECT_EQ(h.createTime.year, 2000);
  EXPECT_EQ(h.createTime.minute, 4);
  // The creation seconds field 5 means 10 seconds; the odd-second bit adds one, giving 11.
  EXPECT_EQ(h.createTime.second, 11);
  EXPECT_EQ(h.createTime.fraction, 0);
  EXPECT_EQ(h.accessTime.year, 0);
  EXPECT_EQ(h.archiveTime.day, 31);
  // The seconds field 29 doubles to 58. The single fraction byte 0x7F lands in the top byte,
  // giving 0x7F0000.
  EXPECT_EQ(h.archiveTime.second, 58);
  EXPECT_EQ(h.archiveTime.fraction, 0x7F0000);
}

TEST(ReadHeader, ServiceBlockTimesLeaveTheFileRecordAlone) {
  EntrySpec file;
  file.name = bytesOf("f");
  EntrySpec service;
  service.type = 0x7A;
  service.flags = 0x1000;
  service.name = bytesOf("STM");
  // The year field 40 would be 2020; only the extended times are checked below.
  service.dosTime = (40u << 25) | (1 << 21) | (1 << 16);
  Bytes tail;
  tail.u16(0x9800).u8(0x05).u32((30u << 25) | (2 << 21) | (3 << 16));  // creation time set
  service.tail = tail.v;
  auto o = openBlocks({entryHeader(file), entryHeader(service), endHeader()});
  ArchiveReader& r = *o->reader;
  ASSERT_GT(r.readHeader(), 0);
  // The plain file header comes first and must be stepped over to reach the service block.
  r.seekToNextBlock();
  ASSERT_GT(r.readHeader(), 0);
  EXPECT_EQ(r.curHeaderType, BlockService);
  EXPECT_FALSE(r.brokenHeader);
  // The whole tail is taken up by the time fields, so nothing is left as service data.
  EXPECT_EQ(r.serviceHeader.serviceData.count, 0);
  EXPECT_EQ(r.serviceHeader.createTime.year, 2010);
  EXPECT_EQ(r.serviceHeader.modifyTime.fraction, 0x050000);
  // The creation year 30 + 1980 = 2010 went to `serviceHeader`; `fileHeader` from the first block
  // must keep no creation time.
  EXPECT_EQ(r.fileHeader.createTime.year, 0);
}

TEST(ReadHeader, ServiceDataInsideTheHeader) {
  EntrySpec s;
  s.type = 0x7A;
  s.name = bytesOf("RR");
  Bytes data;
  // All 16 tail bytes become service data. The third 32-bit value, 77, is what the reader exposes
  // as `recoverySectors`.
  data.u32(1).u32(2).u32(77).u32(4);
  s.tail = data.v;
  auto o = openBlocks({entryHeader(s), endHeader()});
  ASSERT_GT(o->reader->readHeader(), 0);
  const EntryHeader& h = o->reader->serviceHeader;
  ASSERT_EQ(h.serviceData.count, 16);
  EXPECT_EQ(h.recoverySectors, 77u);
}

// --- Hosts, attributes, old directories ----------------------------------

TEST(ReadHeader, HostAttributes) {
  struct Case {
    uint8_t host;
    uint16_t flags;
    uint8_t version;
    uint32_t attributes;
    uint32_t afterRead, afterNormalize;
    bool directory;
  };
  // Host 2 keeps its attributes. Host 3 keeps the raw mode when read, and normalization turns it
  // into 0x20 or 0x10. Host 7 is replaced at read time by 0x20 or 0x10. In every case the
  // directory state comes from flags 0x00E0, except for the old version, where attribute 0x10
  // decides it.
  const Case cases[] = {
      {2, 0, 29, 0x21, 0x21, 0x21, false},
      {3, 0, 29, 0x81A4, 0x81A4, 0x20, false},
      {3, 0x00E0, 29, 0x41ED, 0x41ED, 0x10, true},
      {7, 0, 29, 0xFFFF, 0x20, 0x20, false},
      {7, 0x00E0, 29, 0xFFFF, 0x10, 0x10, true},
      {2, 0, 15, 0x10, 0x10, 0x10, true},  // old version: the attribute makes the folder
  };
  for (const Case& c : cases) {
    EntrySpec s;
    s.hostOs = c.host;
    s.flags = c.flags;
    s.unpackVersion = c.version;
    s.attributes = c.attributes;
    s.name = bytesOf("x");
    auto o = openBlocks({entryHeader(s)});
    ASSERT_GT(o->reader->readHeader(), 0);
    EntryHeader& h = o->reader->fileHeader;
    EXPECT_EQ(h.attributes, c.afterRead) << int(c.host);
    EXPECT_EQ(h.isDirectory(), c.directory) << int(c.host);
    h.normalizeAttributes();
    EXPECT_EQ(h.attributes, c.afterNormalize) << int(c.host);
  }
}

// --- Header checksums ----------------------------------------------------

TEST(ReadHeader, ChecksumAndParsedOnlyRule) {
  struct Case {
    const char* what;
    uint16_t flags;
    bool crcOverParsedOnly;  // the stored CRC ends before the trailing bytes
    bool broken;
  };
  const Case cases[] = {
      {"whole header, no flag", 0, false, false},
      {"parsed fields only, flag 0x0008", 0x0008, true, false},
      {"parsed fields only, no flag", 0, true, true},
      {"whole header, flag 0x0008", 0x0008, false, true},
  };
  for (const Case& c : cases) {
    EntrySpec s;
    s.flags = c.flags;
    s.name = bytesOf("crc.txt");
    s.tail = {1, 2, 3, 4};
    // 32 fixed bytes plus the name is where the parsed fields end. The four tail bytes lie after
    // that point.
    size_t parsedEnd = 32 + s.name.size();
    // Passing 0 seals over the whole header; `parsedEnd` seals over the parsed fields only. Flag
    // 0x0008 selects which range the reader expects, and a mismatch either way is a broken header.
    auto o = openBlocks({entryHeader(s, c.crcOverParsedOnly ? parsedEnd : 0), endHeader()});
    ArchiveReader& r = *o->reader;
    // A checksum mismatch is reported (message, warning exit) but does not stop the header from
    // being returned.
    EXPECT_GT(r.readHeader(), 0) << c.what;  // returned either way
    EXPECT_EQ(r.brokenHeader, c.broken) << c.what;
    EXPECT_EQ(Recorder::logged("crc.txt\" header is corrupt"), c.broken) << c.what;
    EXPECT_EQ(exitCode(), c.broken ? ExitWarning : ExitSuccess) << c.what;
    // headerCrc always covers every byte read.
    std::vector<uint8_t> h = entryHeader(s);
    // The stored checksum occupies the first two bytes. `headerCrc` is therefore the low 16 bits
    // of CRC-32 over everything after them.
    EXPECT_EQ(r.headerCrc, uint16_t(referenceCrc32(h.data() + 2, h.size() - 2))) << c.what;
  }
}

TEST(ReadHeader, ServiceBlockWithBadChecksumGetsMarkedName) {
  EntrySpec s;
  s.type = 0x7A;
  s.name = bytesOf("CMT");
  std::vector<uint8_t> h = entryHeader(s);
  // Flipping the first byte damages the stored checksum, so no range can match.
  h[0] ^= 0xFF;
  auto o = openBlocks({h, endHeader()});
  ASSERT_GT(o->reader->readHeader(), 0);
  EXPECT_STREQ(o->reader->serviceHeader.name, "CMT- ???");
  EXPECT_TRUE(o->reader->brokenHeader);
}

// --- Damaged and short headers -------------------------------------------

TEST(ReadHeader, DamagedHeadersEndTheWalk) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    int exit;
  };
  EntrySpec runsPast;
  runsPast.name = bytesOf("abc");
  runsPast.nameSizeOverride = 60;  // the name runs past headSize
  EntrySpec full;
  full.name = bytesOf("cut.txt");
  std::vector<uint8_t> cut = entryHeader(full);
  cut.resize(20);  // the file ends inside the header
  Bytes tiny;
  // This block holds only the checksum, type 0x74, flags 0 and a headSize of 5. That is smaller
  // than these seven bytes themselves.
  tiny.u16(0).u8(0x74).u16(0).u16(5);  // headSize below 7
  const Case cases[] = {
      {"headSize below 7", tiny.v, ExitChecksum},
      {"name beyond the header", entryHeader(runsPast), ExitChecksum},
      {"file ends inside the header", cut, ExitChecksum},
  };
  for (const Case& c : cases) {
    auto o = openBlocks({c.block});
    ASSERT_TRUE(o->identified) << c.what;
    // Unlike a checksum mismatch, these three cases return 0, which ends the walk. They also set
    // the checksum exit code.
    EXPECT_EQ(o->reader->readHeader(), 0) << c.what;
    EXPECT_TRUE(o->reader->brokenHeader) << c.what;
    EXPECT_EQ(exitCode(), c.exit) << c.what;
  }
}

TEST(ReadHeader, CommonHeaderCutOffOrMissing) {
  auto none = openBlocks({});
  // A clean end right after the main header returns 0 without any message.
  EXPECT_EQ(none->reader->readHeader(), 0);
  EXPECT_FALSE(Recorder::logged("Unexpected end"));  // at the end: nothing to say
  // Three bytes are fewer than the seven-byte common header, so this is treated as a truncation
  // and logged.
  auto partial = openBlocks({{0x01, 0x02, 0x74}});
  EXPECT_EQ(partial->reader->readHeader(), 0);
  EXPECT_TRUE(Recorder::logged("Unexpected end of archive"));
}

TEST(ReadHeader, OtherBlocksAndTheOldCommentFlag) {
  // An unknown block with the data-size flag is passed together with its data.
  Bytes unknown;
  // With flag 0x8000 a 32-bit data size follows, making the header 7 + 4 = 11 bytes.
  unknown.u16(0).u8(0x7C).u16(0x8000).u16(0).u32(10);
  auto o = openBlocks({seal(unknown.v), std::vector<uint8_t>(10, 0xEE), endHeader()});
  ArchiveReader& r = *o->reader;
  ASSERT_EQ(r.readHeader(), 11);
  // This block starts at offset 20, so the next one is at 20 + 11 + 10 = 41, past the ten 0xEE
  // data bytes.
  EXPECT_EQ(r.nextBlockPos, 20 + 11 + 10);
  r.seekToNextBlock();
  ASSERT_GT(r.readHeader(), 0);
  EXPECT_EQ(r.curHeaderType, BlockEnd);

  // A main header with the old-comment flag is read as 13 bytes, whatever
  // its headSize says; the checksum covers those 13.
  Bytes m;
  m.u16(0).u8(0x73).u16(0x0002).u16(0).u16(0).u32(0);
  std::vector<uint8_t> main = seal(m.v, 0, 26);
  Bytes commentBlock;
  commentBlock.u16(0).u8(0x75).u16(0).u16(0).u16(5).u8(0).u8(0).u8(0x30).u16(0);
  auto old = openBlocks({seal(commentBlock.v), endHeader()}, main);
  ASSERT_TRUE(old->identified);
  EXPECT_TRUE(old->reader->hasComment);
  // The expected position, 7 + 26, not 7 + 13, shows that the 13-byte read does not set where the
  // next block begins.
  EXPECT_EQ(old->reader->nextBlockPos, 7 + 26);
  GrowableArray<uint8_t> comment;
  EXPECT_FALSE(old->reader->readComment(comment));  // the old form gives no text
}

// An old comment block anywhere but behind the main header is what a one-bit
// change of an entry's type byte (0x74 -> 0x75) makes. Its checksum is
// accepted over the 13 bytes read or over the whole header; otherwise the
// block is reported, or its entry would vanish without a word.
TEST(ReadHeader, OldCommentBlockAwayFromTheMainHeaderIsChecked) {
  EntrySpec spec;
  spec.name = bytesOf("lost.txt");
  std::vector<uint8_t> entry = entryHeader(spec);
  std::vector<uint8_t> retyped = entry;
  // Offset 2, right after the two checksum bytes, is the type byte. The stored checksum still
  // belongs to the 0x74 form and now fits neither range.
  retyped[2] = 0x75;
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    bool reported;
  };
  const Case cases[] = {
      {"entry with a changed type byte", retyped, true},
      {"checksum over the whole header", seal(retyped), false},
      {"checksum over the 13 bytes read", seal(retyped, 13), false},
  };
  Bytes unknown;
  // This is a header-only block of an unknown type, used to push the old comment block away from
  // the main header.
  unknown.u16(0).u8(0x7C).u16(0).u16(0);
  for (const Case& c : cases) {
    for (bool first : {true, false}) {
      // First behind a main header without the old-comment flag, or behind
      // another block.
      auto o = first ? openBlocks({c.block, endHeader()}) : openBlocks({seal(unknown.v), c.block, endHeader()});
      ArchiveReader& r = *o->reader;
      if (!first) {
        // The unknown block has to be read and stepped over first.
        ASSERT_GT(r.readHeader(), 0) << c.what;
        r.seekToNextBlock();
      }
      ASSERT_GT(r.readHeader(), 0) << c.what;
      EXPECT_EQ(r.curHeaderType, BlockOldComment) << c.what;
      EXPECT_EQ(r.brokenHeader, c.reported) << c.what;
      EXPECT_EQ(exitCode(), c.reported ? ExitWarning : ExitSuccess) << c.what;
      EXPECT_EQ(Recorder::logged("header is corrupt"), c.reported) << c.what;
      // Whether reported or not, the old comment block does not end the walk: the end block must
      // still be reached after it.
      r.seekToNextBlock();
      ASSERT_GT(r.readHeader(), 0) << c.what;
      EXPECT_EQ(r.curHeaderType, BlockEnd) << c.what;
    }
  }
}
