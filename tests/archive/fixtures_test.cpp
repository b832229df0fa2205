// The independent fixture archives (written by a separate implementation):
// walk their headers and compare names, sizes, folder flags, stored data and
// comments with the expectations of their manifest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "archive/archive_reader.h"
#include "archive/packed_data_io.h"
#include "archive_test_util.h"
#include "pack/archive_names.h"

using namespace bix;
using namespace bixtest;

namespace {

// Builds the path from BIX_FIXTURES_DIR, or "/name" when the variable is unset, and returns an
// empty string when nothing exists there, which REQUIRE_FIXTURE turns into a skip rather than a
// failure.
std::string fixture(const std::string& name) {
  const char* dir = std::getenv("BIX_FIXTURES_DIR");
  std::string path = std::string(dir != nullptr ? dir : "") + "/" + name;
  return std::filesystem::exists(path) ? path : std::string();
}

// Declares var in the test's own scope; GTEST_SKIP returns from the test body, so no line after
// the macro runs when the fixture is absent.
#define REQUIRE_FIXTURE(var, name)                                   \
  const std::string var = fixture(name);                             \
  if (var.empty()) GTEST_SKIP() << "fixture " << name << " not found"

// One entry in the order the archive holds it; size is compared with the full unpacked size, and
// with the bytes read back for stored entries.
struct Expected {
  std::string path;  // '/' separators, UTF-8
  bool isDir;
  uint64_t size;
};

const char* kProse =
    "Bix test corpus: this comment is plain prose.\r\nIt is not a setup command, so a "
    "self-extractor shows it and does nothing else.\r\n";

// The reader's names use backslashes, so the manifest path is widened and every '/' swapped:
// "docs/sub" becomes u"docs\\sub".
std::u16string storedForm(const std::string& utf8) {
  std::u16string w = utf8ToUtf16(utf8, nullptr);
  for (auto& c : w)
    if (c == u'/') c = u'\\';
  return w;
}

// The entry's name as the reader gives it, in UTF-16.
std::u16string nameOf(const EntryHeader& h) {
  // Prefers the wide name when it is non-empty; otherwise each byte of the narrow name becomes one
  // UTF-16 unit of the same value (0–255), with no multibyte decoding.
  if (h.wideName[0] != 0) return h.wideName;
  std::u16string out;
  for (const char* p = h.name; *p; p++) out.push_back(char16_t(uint8_t(*p)));
  return out;
}

// Walks every file block; with stored data read through the data path and
// checked against the stored CRC.
void checkEntries(ArchiveReader& r, const std::vector<Expected>& expected, const char* password = nullptr) {
  // k walks the manifest in archive order; blocks of any type other than file are passed over by
  // seekToNextBlock, and a zero from readHeader ends the walk as well as the end block.
  size_t k = 0;
  while (r.readHeader() != 0 && r.curHeaderType != BlockEnd) {
    if (r.curHeaderType == BlockFile) {
      EntryHeader& h = r.fileHeader;
      // An ASSERT here returns from checkEntries, so an unexpected extra entry skips the final
      // checks.
      ASSERT_LT(k, expected.size()) << h.name;
      const Expected& e = expected[k++];
      EXPECT_EQ(nameOf(h), storedForm(e.path)) << e.path;
      EXPECT_EQ(h.isDirectory(), e.isDir) << e.path;
      // Only entries not continued in a later part have their full unpacked size checked.
      if ((h.flags & EntrySplitAfter) == 0) {
        EXPECT_EQ(h.fullUnpackSize, e.size) << e.path;
      }
      // Reads back only stored, non-folder entries lying wholly in this volume; their data ends
      // where the next block starts, so the read begins fullPackSize bytes before it.
      if (h.method == MethodStored && !h.isDirectory() && (h.flags & EntrySplitAfter) == 0 &&
          (h.flags & EntrySplitBefore) == 0) {
        r.seek(r.nextBlockPos - int64_t(h.fullPackSize));
        PackedDataIO io;
        io.prepareEntry(&r, nullptr, int64_t(h.fullPackSize), false);
        io.archiveLength = r.fileSize();
        // A salt is passed only when the header flags one; the last argument is true from unpack
        // version 36 on.
        if (h.flags & EntryEncrypted)
          io.setEncryption(h.unpackVersion, password, (h.flags & EntrySalt) ? h.salt : nullptr,
                           h.unpackVersion >= 36);
        // Leaves 16 bytes beyond the expected size; unpackedWritten then shows how many bytes
        // actually came out.
        std::vector<uint8_t> data(size_t(h.fullUnpackSize) + 16);
        io.setMemoryTarget(data.data(), uint32_t(data.size()));
        io.copyStored(int64_t(h.fullUnpackSize));
        EXPECT_EQ(io.unpackedWritten, e.size) << e.path;
        // The running CRC is kept complemented, so it is inverted before it is compared with the
        // header's.
        EXPECT_EQ(~io.unpackedCrc, h.dataCrc) << e.path;
      }
    }
    r.seekToNextBlock();
  }
  // The walk must have met every manifest entry, stopped at the end block rather than at a failed
  // read, and found no broken header.
  EXPECT_EQ(k, expected.size());
  EXPECT_EQ(r.curHeaderType, BlockEnd);
  EXPECT_FALSE(r.brokenHeader);
}

// A failed read and an empty comment both give "", and the bytes are copied as they are, with no
// conversion.
std::string commentOf(ArchiveReader& r) {
  GrowableArray<uint8_t> comment;
  if (!r.readComment(comment)) return "";
  return std::string(comment.items, comment.items + comment.count);
}

}  // namespace

TEST(Fixtures, StoredBasic) {
  REQUIRE_FIXTURE(path, "stored_basic.bix");
  Recorder::install();
  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(path.c_str(), nullptr));
  EXPECT_EQ(r.sfxOffset, 0u);
  EXPECT_EQ(commentOf(r), kProse);
  checkEntries(r, {
                      {"docs", true, 0},
                      {"docs/sub", true, 0},
                      {"docs/readme.txt", false, 3000},
                      {"docs/sub/empty.dat", false, 0},
                      {"large_flag.bin", false, 777},
                      {"exttime.txt", false, 15},
                      {"Grüße-utf8.txt", false, 11},
                      {"日本語/ファイル.txt", false, 15},
                      {"Ελληνικά-packed.txt", false, 18},
                      {"Café журнал €-packed.txt", false, 18},
                      {"trailing_crc_all.txt", false, 38},
                      {"trailing_crc_parsed.txt", false, 57},
                      {"unix/host3.txt", false, 30},
                      {"unix/dir3", true, 0},
                      {"host7.txt", false, 13},
                  });
  // The Recorder installed above must have captured no lines during the whole walk.
  EXPECT_EQ(Recorder::lines().size(), 0u);
}

TEST(Fixtures, StoredBasicDetails) {
  REQUIRE_FIXTURE(path, "stored_basic.bix");
  Recorder::install();
  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(path.c_str(), nullptr));
  // searchBlock returns a positive value when a file block is found; the narrow names are matched
  // in stored form, with backslashes.
  ASSERT_GT(r.searchBlock(BlockFile), 0);
  int seen = 0;
  do {
    const EntryHeader& h = r.fileHeader;
    std::string name = h.name;
    if (name == "large_flag.bin") {
      EXPECT_NE(h.flags & EntryLargeSizes, 0);
      seen++;
    } else if (name == "exttime.txt") {
      EXPECT_NE(h.flags & EntryExtTime, 0);
      EXPECT_NE(h.modifyTime.year, 0);
      seen++;
    } else if (name == "unix\\host3.txt") {
      EXPECT_EQ(h.hostOs, 3);
      EXPECT_EQ(h.attributes, 0x81A4u);  // kept until normalised
      seen++;
    } else if (name == "host7.txt") {
      EXPECT_EQ(h.attributes, 0x20u);  // replaced at once
      seen++;
    }
    r.seekToNextBlock();
  } while (r.searchBlock(BlockFile) > 0);
  // Each of the four named entries must have been met exactly once.
  EXPECT_EQ(seen, 4);
}

TEST(Fixtures, SfxPrefix) {
  REQUIRE_FIXTURE(path, "sfx_prefix.exe");
  Recorder::install();
  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(path.c_str(), nullptr));
  // A non-zero offset means the archive starts after an executable prefix.
  EXPECT_GT(r.sfxOffset, 0u);
  EXPECT_TRUE(r.hasComment);
  EXPECT_TRUE(r.solidArchive);
  EXPECT_EQ(commentOf(r), kProse);  // an LZ-packed comment
  checkEntries(r, {{"app", true, 0}, {"app/setup.ini", false, 3000}, {"app/prog.bin", false, 20000}});
}

TEST(Fixtures, Utf16PackedComment) {
  REQUIRE_FIXTURE(path, "comment_utf16_lz.bix");
  Recorder::install();
  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(path.c_str(), nullptr));
  std::string expected;
  // The line has 23 characters, so 40 copies make 920; the comment must come back as 460 bytes,
  // and only its first two lines (46 bytes) are compared.
  for (int i = 0; i < 40; i++) expected += "packed UTF-16 comment\r\n";
  std::string got = commentOf(r);
  EXPECT_EQ(got.substr(0, 46), expected.substr(0, 46));
  EXPECT_EQ(got.size(), 920u / 2);
  checkEntries(r, {{"a.txt", false, 22}});
}

TEST(Fixtures, EncryptedSolidHeaders) {
  REQUIRE_FIXTURE(path, "enc_short_solid.bix");
  Recorder::install();
  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(path.c_str(), nullptr));
  EXPECT_TRUE(r.solidArchive);
  EXPECT_FALSE(r.hasComment);
  std::vector<uint16_t> flags;
  size_t k = 0;
  const char* names[] = {"s0.txt", "s1.txt", "s2.txt", "s3.txt"};
  // Unlike checkEntries, this stops at the first block that is not a file block, which must be the
  // end block.
  while (r.readHeader() != 0 && r.curHeaderType == BlockFile) {
    ASSERT_LT(k, 4u);
    EXPECT_STREQ(r.fileHeader.name, names[k++]);
    EXPECT_EQ(r.fileHeader.fullUnpackSize, 8000u);
    EXPECT_NE(r.fileHeader.flags & EntryEncrypted, 0);
    // Every encrypted entry's packed size must be a whole multiple of 16 bytes.
    EXPECT_EQ(r.fileHeader.fullPackSize % 16, 0u);
    flags.push_back(r.fileHeader.flags);
    r.seekToNextBlock();
  }
  EXPECT_EQ(k, 4u);
  EXPECT_EQ(r.curHeaderType, BlockEnd);
  // per-entry salt and none; solid from the second entry on
  EXPECT_NE(flags[0] & EntrySalt, 0);
  EXPECT_EQ(flags[1] & EntrySalt, 0);
  EXPECT_EQ(flags[0] & EntrySolid, 0);
  EXPECT_NE(flags[1] & EntrySolid, 0);
}

TEST(Fixtures, NewNamingVolumeSet) {
  REQUIRE_FIXTURE(path, "vol_new.part1.bix");
  Recorder::install();
  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(path.c_str(), nullptr));
  EXPECT_NE(r.mainHeader.flags & MainNewNumbering, 0);
  // Walk every volume: first parts of entries and their continuations.
  std::vector<std::string> seen;
  // Counts the first volume, which is already open.
  int volumes = 1;
  for (;;) {
    int size = r.readHeader();
    ASSERT_GT(size, 0);
    if (r.curHeaderType == BlockEnd) {
      // An end block without the next-volume flag ends the set; after a switch the header already
      // current is examined before moving on.
      if ((r.endHeader.flags & EndNextVolume) == 0) break;
      ASSERT_TRUE(r.switchToNextVolume());
      volumes++;
      if (r.curHeaderType == BlockFile && (r.fileHeader.flags & EntrySplitBefore) == 0)
        seen.push_back(r.fileHeader.name);
      r.seekToNextBlock();
      continue;
    }
    // Continuations carry EntrySplitBefore, so each entry is recorded once however many volumes it
    // spans.
    if (r.curHeaderType == BlockFile && (r.fileHeader.flags & EntrySplitBefore) == 0)
      seen.push_back(r.fileHeader.name);
    r.seekToNextBlock();
  }
  EXPECT_EQ(volumes, 10);  // part9 -> part10
  EXPECT_EQ(seen, (std::vector<std::string>{"n\\a.txt", "n\\b.bin", "n\\c.txt"}));
  EXPECT_FALSE(r.brokenHeader);
}
