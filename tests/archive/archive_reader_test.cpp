// Finding and opening archives, the comment and service data, and the
// packed-data path, on hand-built bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "archive/archive_reader.h"
#include "archive/packed_data_io.h"
#include "archive_test_util.h"
#include "platform/diskfile.h"

using namespace bix;
using namespace bixtest;

namespace {

// Lays out a whole archive: the prefix bytes (none by default), the seven signature bytes, the
// main header, then each block exactly as given. Nothing is appended, so callers pass endHeader()
// themselves when the archive should end properly. With a prefix of p bytes the main header starts
// at p + 7.
std::vector<uint8_t> archiveBytes(const std::vector<std::vector<uint8_t>>& blocks,
                                  const std::vector<uint8_t>& main = mainHeader(),
                                  const std::vector<uint8_t>& prefix = {}) {
  Bytes b;
  b.raw(prefix).raw(kSig).raw(main);
  for (auto& block : blocks) b.raw(block);
  return b.v;
}

// A service block "CMT" with stored data.
std::vector<uint8_t> commentBlock(const std::vector<uint8_t>& data, uint32_t subFlags = 0,
                                  uint16_t flags = 0, uint32_t crc = 0xFFFFFFFF) {
  // The header states packed and unpacked sizes both as the data length, and the data follows
  // right behind it, so the block ends where the reader's next block should start. subFlags goes
  // into the attributes field: Comment.Forms passes 1 there for UTF-16 text and flags 0x0004 for
  // its encrypted case.
  EntrySpec s;
  s.type = 0x7A;
  s.flags = flags;
  s.name = bytesOf("CMT");
  s.packSize = s.unpackSize = uint32_t(data.size());
  s.attributes = subFlags;
  // 0xFFFFFFFF means "not given" and selects the true CRC of the data. Any other value is stored
  // as it is, which is how the damaged cases get a wrong checksum (0x12345678 against the CRC of
  // "text").
  s.dataCrc = crc != 0xFFFFFFFF ? crc : referenceCrc32(data.data(), data.size());
  std::vector<uint8_t> h = entryHeader(s);
  h.insert(h.end(), data.begin(), data.end());
  return h;
}

// A file entry with EntrySpec's defaults, its name and a correct data CRC, followed by the data,
// so the reader can check the entry after reading it.
std::vector<uint8_t> storedFile(const std::string& name, const std::vector<uint8_t>& data) {
  EntrySpec s;
  s.name = bytesOf(name);
  s.packSize = s.unpackSize = uint32_t(data.size());
  s.dataCrc = referenceCrc32(data.data(), data.size());
  std::vector<uint8_t> h = entryHeader(s);
  h.insert(h.end(), data.begin(), data.end());
  return h;
}

// Members are destroyed in reverse order, so the reader goes before the TempDir removes the folder
// holding its file.
struct Fixture {
  TempDir dir;
  std::string path;
  std::unique_ptr<ArchiveReader> reader = std::make_unique<ArchiveReader>();
};

// Installing the Recorder first clears the log, the error state and the exit code for each case.
// The fixture stays behind a pointer so its TempDir, whose destructor removes the folder, is never
// copied or moved.
std::unique_ptr<Fixture> withFile(const std::vector<uint8_t>& bytes) {
  Recorder::install();
  auto f = std::make_unique<Fixture>();
  f->path = f->dir.file("a.bix");
  writeFile(f->path, bytes);
  return f;
}

}  // namespace

// --- identify ------------------------------------------------------------

TEST(Identify, SignaturePositions) {
  struct Case {
    size_t prefix;
    bool found;
  };
  // 0x80000 - 16 is 524272. The cases expect a signature behind a 524272-byte prefix to be found
  // and one behind 524273 bytes not, so all seven signature bytes must lie within the first 524279
  // bytes of the file.
  const size_t window = 0x80000 - 16;
  const Case cases[] = {
      {0, true},
      {7, true},                      // the first position searched
      {40000, true},
      {7 + window - 7, true},         // the last position wholly inside the data read
      {7 + window - 6, false},        // would straddle the end of the data read
      {7 + window, false},
  };
  // Each case writes a fresh file: c.prefix filler bytes, the signature, a main header and an end
  // header.
  for (const Case& c : cases) {
    auto f = withFile(archiveBytes({endHeader()}, mainHeader(), std::vector<uint8_t>(c.prefix, 'M')));
    ASSERT_TRUE(f->reader->open(f->path.c_str()));
    EXPECT_EQ(f->reader->identify(false), c.found) << c.prefix;
    if (c.found) {
      EXPECT_EQ(f->reader->sfxOffset, c.prefix);
      // 20 is the 7 signature bytes plus the 13-byte main header that mainHeader() builds without
      // an encryption version, so identify leaves the reader on the first block.
      EXPECT_EQ(f->reader->tell(), int64_t(c.prefix) + 20);
      // readHeader returns the length of the header it read, which is 7 for an end header.
      EXPECT_EQ(f->reader->readHeader(), 7);
      EXPECT_EQ(f->reader->curHeaderType, BlockEnd);
    }
  }
}

TEST(Identify, ShortFileAndBrokenMainHeader) {
  // Three bytes cannot hold the signature, so identify fails without logging anything.
  auto tiny = withFile({0x42, 0x69, 0x78});
  ASSERT_TRUE(tiny->reader->open(tiny->path.c_str()));
  EXPECT_FALSE(tiny->reader->identify(true));
  EXPECT_TRUE(Recorder::lines().empty());

  std::vector<uint8_t> main = mainHeader();
  // main[0] is the low byte of the CRC that seal stored, so only the checksum stops matching while
  // the header content is intact.
  main[0] ^= 1;
  auto broken = withFile(archiveBytes({endHeader()}, main));
  ASSERT_TRUE(broken->reader->open(broken->path.c_str()));
  // identify still accepts the archive and reports the damage once; openArchive below refuses the
  // same bytes.
  EXPECT_TRUE(broken->reader->identify(true));
  EXPECT_TRUE(Recorder::logged("The archive header is corrupt"));
  EXPECT_EQ(Recorder::lines().size(), 1u);

  // withFile installs the Recorder again, so only this attempt's lines are checked; the refusal
  // also leaves the reader closed.
  auto refused = withFile(archiveBytes({endHeader()}, main));
  EXPECT_FALSE(refused->reader->openArchive(refused->path.c_str(), nullptr));
  EXPECT_TRUE(Recorder::logged("The archive header is corrupt"));
  EXPECT_TRUE(Recorder::logged("unknown format or damaged"));
  EXPECT_FALSE(refused->reader->isOpen());
}

TEST(Identify, EncryptVersionLimit) {
  for (int version : {36, 37}) {
    // The 0x0200 flag comes with the extra encryption-version byte, making a 14-byte main header.
    // Version 36 is accepted. Version 37 is read and stored, but identify refuses it and the exit
    // code becomes a warning.
    auto f = withFile(archiveBytes({endHeader()}, mainHeader(0x0200, version)));
    ASSERT_TRUE(f->reader->open(f->path.c_str()));
    EXPECT_EQ(f->reader->identify(true), version == 36);
    EXPECT_EQ(f->reader->mainHeader.encryptVersion, version);
    EXPECT_EQ(exitCode(), version == 36 ? ExitSuccess : ExitWarning);
  }
}

TEST(Identify, CommentBlockMustFollowTheMainHeader) {
  // The comment block sits right after the main header, so hasComment is set. openArchive then
  // puts the reader back at offset 20, just past the main header, so a walk starts with the
  // comment block.
  auto direct = withFile(archiveBytes({commentBlock(bytesOf("x")), storedFile("f", {1}), endHeader()}));
  ASSERT_TRUE(direct->reader->openArchive(direct->path.c_str(), nullptr));
  EXPECT_TRUE(direct->reader->hasComment);
  EXPECT_EQ(direct->reader->tell(), 20);  // back behind the main header

  // A CMT block behind a file entry does not count as the archive comment, and readComment fails.
  auto later = withFile(archiveBytes({storedFile("f", {1}), commentBlock(bytesOf("x")), endHeader()}));
  ASSERT_TRUE(later->reader->openArchive(later->path.c_str(), nullptr));
  EXPECT_FALSE(later->reader->hasComment);
  GrowableArray<uint8_t> comment;
  EXPECT_FALSE(later->reader->readComment(comment));
}

TEST(Identify, FlagsFromTheMainHeader) {
  // With main-header flags 0x0008 | 0x0010 the reader reports a solid archive, but neither
  // encrypted headers nor a comment.
  auto f = withFile(archiveBytes({endHeader()}, mainHeader(0x0008 | 0x0010)));
  ASSERT_TRUE(f->reader->openArchive(f->path.c_str(), nullptr));
  EXPECT_TRUE(f->reader->solidArchive);
  EXPECT_FALSE(f->reader->encryptedHeaders);
  EXPECT_FALSE(f->reader->hasComment);
}

// --- comment and service data ---------------------------------------------

TEST(Comment, Forms) {
  Bytes utf16;  // "abc", a zero unit, "d"
  utf16.u16('a').u16('b').u16('c').u16(0).u16('d');
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    bool result;
    std::string text;
  };
  // Each case opens an archive holding only one comment block. The stored case keeps the bytes
  // 0x81 and 0xFF and the CR LF unchanged. With subFlags 1 the data is read as UTF-16 and cut at
  // the zero unit. An empty block, an encrypted one without a password and one with a wrong CRC
  // all make readComment return false.
  const Case cases[] = {
      {"stored, 7 bytes, not converted", commentBlock(bytesOf("a\x81" "b\r\nc\xFF")), true,
       "a\x81" "b\r\nc\xFF"},
      {"UTF-16 stops at the zero unit", commentBlock(utf16.v, 1), true, "abc"},
      {"no data", commentBlock({}), false, ""},
      {"encrypted, no password known", commentBlock(std::vector<uint8_t>(16, 7), 0, 0x0004), false, ""},
      {"data CRC wrong", commentBlock(bytesOf("text"), 0, 0, 0x12345678), false, ""},
  };
  for (const Case& c : cases) {
    auto f = withFile(archiveBytes({c.block, endHeader()}));
    ASSERT_TRUE(f->reader->openArchive(f->path.c_str(), nullptr)) << c.what;
    ASSERT_TRUE(f->reader->hasComment) << c.what;
    GrowableArray<uint8_t> comment;
    // readComment must leave the position where it found it, so that later header reads are not
    // disturbed.
    int64_t before = f->reader->tell();
    EXPECT_EQ(f->reader->readComment(comment), c.result) << c.what;
    EXPECT_EQ(f->reader->tell(), before) << c.what;
    if (c.result) {
      EXPECT_EQ(std::string(comment.items, comment.items + comment.count), c.text) << c.what;
    }
  }
}

TEST(Comment, DamagedDataIsAChecksumError) {
  // Besides returning false, a wrong data CRC sets the checksum exit code and readComment frees
  // the array's storage, leaving items null.
  auto f = withFile(archiveBytes({commentBlock(bytesOf("text"), 0, 0, 0x12345678), endHeader()}));
  ASSERT_TRUE(f->reader->openArchive(f->path.c_str(), nullptr));
  GrowableArray<uint8_t> comment;
  EXPECT_FALSE(f->reader->readComment(comment));
  EXPECT_EQ(exitCode(), ExitChecksum);
  EXPECT_EQ(comment.items, nullptr);  // storage released
}

TEST(ServiceData, IntoAFile) {
  std::vector<uint8_t> data = bytesOf("stream data of a file");
  EntrySpec s;
  s.type = 0x7A;
  s.name = bytesOf("STM");
  s.packSize = s.unpackSize = uint32_t(data.size());
  s.dataCrc = referenceCrc32(data.data(), data.size());
  std::vector<uint8_t> block = entryHeader(s);
  block.insert(block.end(), data.begin(), data.end());
  // The STM service block follows a file entry; searchServiceBlock returns a positive value when
  // it finds a block of that name.
  auto f = withFile(archiveBytes({storedFile("f", {1, 2}), block, endHeader()}));
  ArchiveReader& r = *f->reader;
  ASSERT_TRUE(r.openArchive(f->path.c_str(), nullptr));
  ASSERT_GT(r.searchServiceBlock("STM"), 0);
  {
    // Scoped so the output DiskFile is gone before the file is read back and compared.
    DiskFile out;
    ASSERT_TRUE(out.create(f->dir.file("stream.out").c_str()));
    // With no array and a DiskFile target, the service data goes to the file.
    EXPECT_TRUE(r.readServiceData(nullptr, &out));
    EXPECT_TRUE(out.close());
  }
  EXPECT_EQ(readFile(f->dir.file("stream.out")), data);
}

TEST(ServiceData, UnsupportedMethodOrVersion) {
  // Method 0x36 with unpack version 29, and method 0x30 with unpack version 37: readServiceData
  // refuses both.
  for (auto [method, version] : {std::pair<int, int>{0x36, 29}, {0x30, 37}}) {
    EntrySpec s;
    s.type = 0x7A;
    s.name = bytesOf("ACL");
    s.method = uint8_t(method);
    s.unpackVersion = uint8_t(version);
    s.packSize = s.unpackSize = 1;
    std::vector<uint8_t> block = entryHeader(s);
    block.push_back(0);
    auto f = withFile(archiveBytes({block, endHeader()}));
    ASSERT_TRUE(f->reader->openArchive(f->path.c_str(), nullptr));
    // readHeader makes the service block current before its data is asked for.
    ASSERT_GT(f->reader->readHeader(), 0);
    GrowableArray<uint8_t> data;
    EXPECT_FALSE(f->reader->readServiceData(&data, nullptr)) << method << " " << version;
  }
}

// --- packed-data path --------------------------------------------------------

namespace {

struct ProgressLog {
  // A function-local static, so the captureless progress lambda can append to it.
  static std::vector<std::pair<int64_t, int64_t>>& calls() {
    static std::vector<std::pair<int64_t, int64_t>> c;
    return c;
  }
};

}  // namespace

TEST(PackedDataIO, ReadsOnlyTheEntryAndReportsProgress) {
  std::vector<uint8_t> data = bytesOf("0123456789");
  auto f = withFile(archiveBytes({storedFile("ten", data), storedFile("next", bytesOf("XYZ")), endHeader()}));
  // frontEnd() returns the hooks withFile installed, so the Recorder's logging stays and only the
  // progress hook is added.
  FrontEnd fe = frontEnd();
  fe.onProgress = [](int64_t total, int64_t done) { ProgressLog::calls().push_back({total, done}); };
  setFrontEnd(fe);
  ProgressLog::calls().clear();

  ArchiveReader& r = *f->reader;
  ASSERT_TRUE(r.openArchive(f->path.c_str(), nullptr));
  ASSERT_GT(r.readHeader(), 0);
  // The entry's data lies directly before the next block, so its start is nextBlockPos minus the
  // packed size.
  r.seek(r.nextBlockPos - int64_t(r.fileHeader.fullPackSize));
  PackedDataIO io;
  io.prepareEntry(&r, nullptr, int64_t(r.fileHeader.fullPackSize), false);
  // archiveLength is the total that progress reports give as their first value.
  io.archiveLength = r.fileSize();
  std::vector<uint8_t> buffer(32768, 0);
  // Although 32768 bytes are asked for, only the entry's 10 bytes come back; the 3 bytes of the
  // next entry are not read.
  EXPECT_EQ(io.readPacked(buffer.data(), 32768), 10);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10), data);
  EXPECT_EQ(io.readPacked(buffer.data(), 32768), 0);
  ASSERT_FALSE(ProgressLog::calls().empty());
  EXPECT_EQ(ProgressLog::calls()[0].first, r.fileSize());
  // The second progress value is a position in the archive: the current block's start plus the 10
  // bytes read.
  EXPECT_EQ(ProgressLog::calls()[0].second, r.curBlockPos + 10);

  ProgressLog::calls().clear();
  // With showProgress cleared, a further read makes no progress call.
  io.showProgress = false;
  io.readPacked(buffer.data(), 16);
  EXPECT_TRUE(ProgressLog::calls().empty());
}

TEST(PackedDataIO, WriteTargets) {
  Recorder::install();
  std::vector<uint8_t> block(150);
  // Byte i holds i * 7 mod 256, so any byte written to the wrong place changes the comparisons.
  for (size_t i = 0; i < block.size(); i++) block[i] = uint8_t(i * 7);
  const uint32_t crc150 = referenceCrc32(block.data(), block.size());

  PackedDataIO small;  // a memory target too small for the block
  std::vector<uint8_t> memory(100, 0xAA);
  small.setMemoryTarget(memory.data(), 100);
  // 150 bytes do not fit into 100. Nothing is copied and the memory keeps its 0xAA fill, yet the
  // written count and the CRC still cover all 150 bytes.
  small.writeUnpacked(block.data(), block.size());
  EXPECT_EQ(memory, std::vector<uint8_t>(100, 0xAA));
  EXPECT_EQ(small.unpackedWritten, 150u);
  // unpackedCrc is kept inverted, so its complement is the plain CRC-32 that referenceCrc32
  // returns.
  EXPECT_EQ(~small.unpackedCrc, crc150);

  PackedDataIO fits;
  std::vector<uint8_t> room(200, 0);
  fits.setMemoryTarget(room.data(), 200);
  // Two writes of 100 and 50 bytes land back to back in the 200-byte target, leaving memoryRoom at
  // 200 - 150 = 50.
  fits.writeUnpacked(block.data(), 100);
  fits.writeUnpacked(block.data() + 100, 50);
  EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + 150), block);
  EXPECT_EQ(fits.memoryRoom, 50u);
  EXPECT_EQ(~fits.unpackedCrc, crc150);

  TempDir dir;
  DiskFile out;
  ASSERT_TRUE(out.create(dir.file("o").c_str()));
  PackedDataIO decodeOnly;
  // With the last argument true the bytes are counted but neither hashed nor written. The CRC
  // keeps its starting value 0xFFFFFFFF and the file stays empty.
  decodeOnly.prepareEntry(nullptr, &out, 0, true);
  decodeOnly.writeUnpacked(block.data(), block.size());
  EXPECT_EQ(decodeOnly.unpackedCrc, 0xFFFFFFFFu);
  EXPECT_EQ(decodeOnly.unpackedWritten, 150u);
  EXPECT_EQ(out.fileSize(), 0);

  PackedDataIO toFile;
  // The same DiskFile, now a real target, receives all 150 bytes.
  toFile.prepareEntry(nullptr, &out, 0, false);
  toFile.writeUnpacked(block.data(), block.size());
  EXPECT_EQ(out.fileSize(), 150);
  EXPECT_TRUE(out.close());
}

TEST(PackedDataIO, ClosedArchiveReadsMinusOne) {
  Recorder::install();
  ArchiveReader closed;
  PackedDataIO io;
  // A reader that never opened a file makes readPacked return -1, as does a PackedDataIO that was
  // never given a source.
  io.prepareEntry(&closed, nullptr, 100, false);
  uint8_t buffer[16];
  EXPECT_EQ(io.readPacked(buffer, 16), -1);
  PackedDataIO none;
  EXPECT_EQ(none.readPacked(buffer, 16), -1);
}

namespace {

// Volumes in memory: each holds one part of an entry.
class PartsSource : public VolumeSource {
 public:
  // Each part plays one volume: volume_ selects the part and offset_ is the read position inside
  // it.
  explicit PartsSource(std::vector<std::vector<uint8_t>> parts) : parts_(std::move(parts)) {}
  // The source counts as open while volume_ still names a part.
  bool volumeOpen() const override { return volume_ < parts_.size(); }
  int32_t readVolume(void* buffer, uint32_t count) override {
    const std::vector<uint8_t>& part = parts_[volume_];
    // offset_ never passes the part's size, so the subtraction cannot wrap; at the end of a part
    // this returns 0.
    uint32_t n = std::min<uint32_t>(count, uint32_t(part.size() - offset_));
    std::copy_n(part.begin() + offset_, n, static_cast<uint8_t*>(buffer));
    offset_ += n;
    return int32_t(n);
  }
  // Volume k's block starts at 1000 * k, so each volume reports a different position.
  int64_t blockStart() const override { return 1000 * int64_t(volume_); }
  // Records each handed-over CRC in plain form, since the io passes it inverted. It then refuses
  // at the last part or when refuseSwitch is set. Otherwise it moves to the next part and reports
  // that part's size, whether another part follows, and 5000 + k as the size of volume k.
  bool continueInNextVolume(uint32_t partCrc, NextPart& next) override {
    partCrcs.push_back(~partCrc);
    if (volume_ + 1 >= parts_.size() || refuseSwitch) return false;
    volume_++;
    offset_ = 0;
    next.packedSize = int64_t(parts_[volume_].size());
    next.continues = volume_ + 1 < parts_.size();
    next.volumeSize = 5000 + int64_t(volume_);
    return true;
  }

  std::vector<uint32_t> partCrcs;  // as handed over at each switch
  bool refuseSwitch = false;

 private:
  std::vector<std::vector<uint8_t>> parts_;
  size_t volume_ = 0;
  size_t offset_ = 0;
};

}  // namespace

TEST(PackedDataIO, ReadsAnEntryAcrossVolumes) {
  Recorder::install();
  const std::vector<std::vector<uint8_t>> parts = {bytesOf("first part "), bytesOf("second "),
                                                   bytesOf("and the last")};
  PartsSource source(parts);
  PackedDataIO io;
  // Only the first part's size is given here; the sizes of later parts come from
  // continueInNextVolume.
  io.prepareEntry(&source, nullptr, int64_t(parts[0].size()), false);
  // Set by hand, as readEntry does from the split-after flag; without it the read would stop after
  // the first part.
  io.nextVolumeFollows = true;
  std::vector<uint8_t> buffer(64, 0);
  // 11 + 7 + 12 = 30 bytes arrive in one call across three parts.
  const int n = io.readPacked(buffer.data(), 64);
  const std::string all = "first part second and the last";
  ASSERT_EQ(n, int(all.size()));
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n), all);
  // Each part's CRC covers that part's bytes alone; none after the last.
  ASSERT_EQ(source.partCrcs.size(), 2u);
  EXPECT_EQ(source.partCrcs[0], referenceCrc32(parts[0].data(), parts[0].size()));
  EXPECT_EQ(source.partCrcs[1], referenceCrc32(parts[1].data(), parts[1].size()));
  EXPECT_FALSE(io.nextVolumeFollows);
  EXPECT_FALSE(io.volumeSwitchFailed);
  // 5002 is the volume size reported by the switch into volume 2.
  EXPECT_EQ(io.archiveLength, 5002);
  // packedRead restarts at each switch, so it holds the 12 bytes of the last part, while
  // entryPackedRead counts all 30.
  EXPECT_EQ(io.packedRead, int64_t(parts[2].size()));  // in the current volume
  EXPECT_EQ(io.entryPackedRead, all.size());
  EXPECT_EQ(io.readPacked(buffer.data(), 64), 0);

  PartsSource refusing(parts);
  refusing.refuseSwitch = true;
  PackedDataIO cut;
  cut.prepareEntry(&refusing, nullptr, int64_t(parts[0].size()), false);
  cut.nextVolumeFollows = true;
  // The refused switch makes the whole call return -1, even though the first part's 11 bytes were
  // already copied.
  EXPECT_EQ(cut.readPacked(buffer.data(), 64), -1);
  EXPECT_TRUE(cut.volumeSwitchFailed);
}
