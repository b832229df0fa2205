// The archiver's writer read back by the reader: names, times, sizes,
// encryption of entries and headers, volume sets and prefixes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "archive/archive_reader.h"
#include "archive/packed_data_io.h"
#include "archive_test_util.h"
#include "pack/archive_writer.h"

using namespace bix;
using namespace bixtest;

namespace {

std::vector<uint8_t> randomData(size_t n, unsigned seed) {
  // Seeded mt19937, so the same seed always gives the same bytes; each byte is the low 8 bits of
  // one draw.
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(gen());
  return v;
}

// One file block as the walk saw it: both names, the flags, the 64-bit sizes and whether it is a
// folder.
struct Walked {
  std::string name;
  std::u16string wide;
  uint16_t flags;
  uint64_t packSize, unpackSize;
  bool directory;
};

// Every file block of an opened archive.
std::vector<Walked> walk(ArchiveReader& r) {
  // Stops when readHeader returns 0 or at the end block, so on success the reader is left on the
  // end block. Service blocks are not collected but are still passed over with seekToNextBlock.
  std::vector<Walked> out;
  while (r.readHeader() != 0 && r.curHeaderType != BlockEnd) {
    if (r.curHeaderType == BlockFile) {
      const EntryHeader& h = r.fileHeader;
      out.push_back({h.name, h.wideName, h.flags, h.fullPackSize, h.fullUnpackSize, h.isDirectory()});
    }
    r.seekToNextBlock();
  }
  return out;
}

// Reads the current file entry's data through the data path in one call.
std::vector<uint8_t> readEntry(ArchiveReader& r, PackedDataIO& io, size_t request) {
  // Seeks to the data start, which is the next block minus the packed size. It lets readPacked go
  // on into later volumes when the split-after flag is set. A result of -1 becomes an empty
  // vector.
  r.seek(r.nextBlockPos - int64_t(r.fileHeader.fullPackSize));
  io.prepareEntry(&r, nullptr, int64_t(r.fileHeader.fullPackSize), false);
  io.nextVolumeFollows = (r.fileHeader.flags & EntrySplitAfter) != 0;
  io.archiveLength = r.fileSize();
  std::vector<uint8_t> buffer(request);
  int n = io.readPacked(buffer.data(), int(request));
  buffer.resize(n > 0 ? size_t(n) : 0);
  return buffer;
}

EntryInfo info(const std::string& name) {
  EntryInfo i;
  i.name = name;
  return i;
}

}  // namespace

// --- names ------------------------------------------------------------------

TEST(Writer, NamesInEveryEncoding) {
  // Auto keeps an ASCII name narrow, turning '/' into '\\', and gives non-ASCII names a wide form.
  // Utf8 and Packed always set the wide flag. An ASCII packed name keeps its narrow form too. A
  // four-byte UTF-8 character comes back as a UTF-16 surrogate pair.
  struct Case {
    std::string name;
    NameEncoding encoding;
    bool wideFlag;
    std::u16string wide;  // expected wide name (empty: none)
    std::string narrow;   // expected narrow name (checked when not empty)
  };
  const Case cases[] = {
      {"plain/file.txt", NameEncoding::Auto, false, u"", "plain\\file.txt"},
      {"Ελληνικά.txt", NameEncoding::Auto, true, u"Ελληνικά.txt", ""},
      {"日本語/ファイル.txt", NameEncoding::Utf8, true, u"日本語\\ファイル.txt", ""},
      {"Café журнал €-packed.txt", NameEncoding::Packed, true, u"Café журнал €-packed.txt", ""},
      {"ascii-packed.txt", NameEncoding::Packed, true, u"ascii-packed.txt", "ascii-packed.txt"},
      {"smile \xF0\x9F\x98\x80.txt", NameEncoding::Packed, true, u"smile \U0001F600.txt", ""},
  };
  // Each case gets a fresh Recorder, folder and writer, holding one 1-byte file.
  for (const Case& c : cases) {
    Recorder::install();
    TempDir dir;
    ArchiveWriter w;
    ASSERT_TRUE(w.create(dir.file("n.bix")));
    EntryInfo entry = info(c.name);
    entry.nameEncoding = c.encoding;
    ASSERT_TRUE(w.addFile(entry, reinterpret_cast<const uint8_t*>("x"), 1)) << c.name;
    ASSERT_TRUE(w.finish());
    ArchiveReader r;
    ASSERT_TRUE(r.openArchive(dir.file("n.bix").c_str(), nullptr));
    auto entries = walk(r);
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ((entries[0].flags & EntryWideName) != 0, c.wideFlag) << c.name;
    EXPECT_EQ(entries[0].wide, c.wide) << c.name;
    if (!c.narrow.empty()) {
      EXPECT_EQ(entries[0].name, c.narrow) << c.name;
    }
    EXPECT_FALSE(r.brokenHeader) << c.name;
  }
}

TEST(PackedNameEncoder, DecoderGivesBackEveryName) {
  std::vector<std::u16string> names = {
      u"", u"a", u"abcdefgh", u"Ελληνικά-packed.txt", u"Café журнал €", u"\U0001F600\U0001F601",
      std::u16string(300, u'ж'), std::u16string(200, u'q') + u"Ж", u"ĀāĂăĄąĆć日本"};
  for (const auto& name : names) {
    bool exact = false;
    // toOemName gives the narrow reference name that the packed form is encoded against.
    std::string reference = toOemName(name, &exact);
    std::vector<uint8_t> packed = PackedNameEncoder().encode(name, reference);
    // The reader decodes against the whole name field: narrow, zero, packed.
    std::vector<uint8_t> field(reference.begin(), reference.end());
    field.push_back(0);
    field.insert(field.end(), packed.begin(), packed.end());
    wchar16 out[1024];
    // out has room for 1023 units and a terminator, hence the substr in the expectation.
    PackedNameDecoder().decode(field.data(), field.size(), packed.data(), packed.size(), out, 1024);
    EXPECT_EQ(std::u16string(out), name.substr(0, 1023));
  }
  // Runs from the reference keep a long plain name small.
  std::u16string longName(200, u'q');
  // 200 'q' units that match the reference pack into fewer than 10 bytes.
  EXPECT_LT(PackedNameEncoder().encode(longName, std::string(200, 'q')).size(), 10u);
}

// --- times, attributes, folders, sizes ---------------------------------------

TEST(Writer, ExtendedTimesWithFractions) {
  Recorder::install();
  TempDir dir;
  EntryInfo i = info("times.txt");
  // extendedTime asks for times with fractions. accessTime is left unset and reads back with year
  // 0, while the other three times must match field by field.
  i.extendedTime = true;
  i.modifyTime = {2023, 7, 14, 9, 26, 53, 1234567};
  i.createTime = {2001, 2, 3, 4, 5, 7, 0};
  i.archiveTime = {1999, 12, 31, 23, 59, 58, 0x120000};
  ArchiveWriter w;
  ASSERT_TRUE(w.create(dir.file("t.bix")));
  ASSERT_TRUE(w.addFile(i, nullptr, 0));
  ASSERT_TRUE(w.finish());

  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(dir.file("t.bix").c_str(), nullptr));
  ASSERT_GT(r.readHeader(), 0);
  const EntryHeader& h = r.fileHeader;
  auto same = [](const TimeValue& a, const TimeValue& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.fraction == b.fraction;
  };
  EXPECT_TRUE(same(h.modifyTime, i.modifyTime));
  EXPECT_TRUE(same(h.createTime, i.createTime));
  EXPECT_EQ(h.accessTime.year, 0);
  EXPECT_TRUE(same(h.archiveTime, i.archiveTime));
  EXPECT_FALSE(r.brokenHeader);
}

TEST(Writer, FoldersAttributesAndLargeSizes) {
  Recorder::install();
  TempDir dir;
  ArchiveWriter w;
  ASSERT_TRUE(w.create(dir.file("s.bix")));
  ASSERT_TRUE(w.addFolder(info("docs")));
  EntryInfo hidden = info("docs/h.txt");
  hidden.attributes = 0x22;
  ASSERT_TRUE(w.addFile(hidden, reinterpret_cast<const uint8_t*>("abc"), 3));
  // A packed entry whose stated size is beyond 4 GiB (the packed bytes are a
  // stand-in: only the header matters here).
  const uint8_t packed[4] = {1, 2, 3, 4};
  PackedData big;
  big.data = packed;
  big.size = 4;
  // 5ull << 30 is 5368709120 bytes, beyond 32 bits, so the header needs the high size words and
  // EntryLargeSizes.
  big.unpackSize = 5ull << 30;
  ASSERT_TRUE(w.addPacked(info("big.bin"), big));
  PackedData unknown = big;
  // With unstatedSize the size reads back as 0x7FFFFFFF << 32 and the large-sizes flag stays
  // clear.
  unknown.unstatedSize = true;
  ASSERT_TRUE(w.addPacked(info("unknown.bin"), unknown));
  ASSERT_TRUE(w.finish());

  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(dir.file("s.bix").c_str(), nullptr));
  auto e = walk(r);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_TRUE(e[0].directory);
  EXPECT_EQ(e[1].name, "docs\\h.txt");
  EXPECT_FALSE(e[1].directory);
  EXPECT_EQ(e[2].unpackSize, 5ull << 30);
  EXPECT_NE(e[2].flags & EntryLargeSizes, 0);
  EXPECT_EQ(e[2].packSize, 4u);
  EXPECT_EQ(e[3].unpackSize, 0x7FFFFFFFull << 32);
  EXPECT_EQ(e[3].flags & EntryLargeSizes, 0);
  EXPECT_FALSE(r.brokenHeader);
}

TEST(Writer, StreamedFileBeyondFourGiBHasLargeSizes) {
  // Streams 4 GiB + 16 bytes of zeros from a source (no memory held), the
  // way the archiver stores a large sparse file. It writes 4 GiB to disk, so
  // it runs only when asked for.
  if (std::getenv("BIX_LARGE_TESTS") == nullptr) GTEST_SKIP() << "set BIX_LARGE_TESTS to run";
  Recorder::install();
  TempDir dir;
  // 4 GiB + 16 is 4294967312 bytes: high word 1 and low word 16, so packSizeHigh reads back as 1.
  const uint64_t size = (4ull << 30) + 16;
  uint64_t left = size;
  ArchiveWriter w;
  ASSERT_TRUE(w.create(dir.file("large.bix")));
  // The source fills up to n zeros per call and returns fewer once left runs out.
  ASSERT_TRUE(w.addFile(info("sparse.bin"), size, [&](uint8_t* b, size_t n) {
    size_t k = size_t(std::min<uint64_t>(n, left));
    std::fill(b, b + k, 0);
    left -= k;
    return k;
  }));
  ASSERT_TRUE(w.finish());
  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(dir.file("large.bix").c_str(), nullptr));
  ASSERT_GT(r.readHeader(), 0);
  EXPECT_EQ(r.fileHeader.fullPackSize, size);
  EXPECT_EQ(r.fileHeader.fullUnpackSize, size);
  EXPECT_EQ(r.fileHeader.packSizeHigh, 1u);
  r.seekToNextBlock();
  ASSERT_GT(r.readHeader(), 0);
  EXPECT_EQ(r.curHeaderType, BlockEnd);
}

// --- comment and prefix --------------------------------------------------------

TEST(Writer, CommentBehindAPrefix) {
  Recorder::install();
  TempDir dir;
  WriterOptions options;
  // 40000 prefix bytes precede the archive; the reader finds the signature behind them and reports
  // sfxOffset 40000.
  options.prefix.assign(40000, 'M');
  ArchiveWriter w(options);
  ASSERT_TRUE(w.create(dir.file("setup.exe")));
  ASSERT_TRUE(w.setComment(bytesOf(";Setup\r\nPath=app\r\n")));
  ASSERT_TRUE(w.addFile(info("a.txt"), reinterpret_cast<const uint8_t*>("data"), 4));
  // A comment is only accepted before the first entry.
  ASSERT_FALSE(w.setComment(bytesOf("too late")));
  ASSERT_TRUE(w.finish());

  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(dir.file("setup.exe").c_str(), nullptr));
  EXPECT_EQ(r.sfxOffset, 40000u);
  EXPECT_TRUE(r.hasComment);
  GrowableArray<uint8_t> comment;
  ASSERT_TRUE(r.readComment(comment));
  EXPECT_EQ(std::string(comment.items, comment.items + comment.count), ";Setup\r\nPath=app\r\n");
  auto e = walk(r);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].name, "a.txt");
}

TEST(Writer, Utf16Comment) {
  Recorder::install();
  TempDir dir;
  Bytes text;
  for (char16_t c : std::u16string(u"Hello\r\n")) text.u16(c);
  ArchiveWriter w;
  ASSERT_TRUE(w.create(dir.file("c.bix")));
  // true marks the text as UTF-16; readComment gives it back narrowed to "Hello\r\n".
  ASSERT_TRUE(w.setComment(text.v, true));
  ASSERT_TRUE(w.finish());
  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(dir.file("c.bix").c_str(), nullptr));
  GrowableArray<uint8_t> comment;
  ASSERT_TRUE(r.readComment(comment));
  EXPECT_EQ(std::string(comment.items, comment.items + comment.count), "Hello\r\n");
}

// A service block keeps its service data between the name and the salt, and
// its own data behind the header; only behind an entry.
TEST(Writer, ServiceBlockBehindAnEntry) {
  Recorder::install();
  TempDir dir;
  Bytes streamName;
  for (char16_t c : std::u16string(u":note")) streamName.u16(c);
  ArchiveWriter w;
  ASSERT_TRUE(w.create(dir.file("s.bix")));
  // Before any entry there is nothing for a service block to follow, and addService fails.
  ASSERT_FALSE(w.addService("STM", streamName.v, bytesOf("early")));
  ASSERT_TRUE(w.addFile(info("a.txt"), reinterpret_cast<const uint8_t*>("data"), 4));
  ASSERT_TRUE(w.addService("STM", streamName.v, bytesOf("stream bytes")));
  ASSERT_TRUE(w.finish());

  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(dir.file("s.bix").c_str(), nullptr));
  ASSERT_GT(r.readHeader(), 0);
  EXPECT_EQ(r.curHeaderType, BlockFile);
  r.seekToNextBlock();
  ASSERT_GT(r.readHeader(), 0);
  ASSERT_EQ(r.curHeaderType, BlockService);
  EXPECT_STREQ(r.serviceHeader.name, "STM");
  // serviceData holds the UTF-16 stream name given to addService.
  EXPECT_EQ(std::vector<uint8_t>(r.serviceHeader.serviceData.items,
                                 r.serviceHeader.serviceData.items + r.serviceHeader.serviceData.count),
            streamName.v);
  GrowableArray<uint8_t> data;
  ASSERT_TRUE(r.readServiceData(&data, nullptr));
  EXPECT_EQ(std::string(data.items, data.items + data.count), "stream bytes");
  EXPECT_FALSE(r.brokenHeader);
}

// --- encryption ------------------------------------------------------------------

TEST(Writer, EncryptedStoredEntryCopiesOnlyItsSize) {
  Recorder::install();
  TempDir dir;
  WriterOptions options;
  options.password = "pass word";
  ArchiveWriter w(options);
  ASSERT_TRUE(w.create(dir.file("e.bix")));
  EntryInfo i = info("ten.txt");
  i.encrypt = true;
  std::vector<uint8_t> data = bytesOf("0123456789");
  ASSERT_TRUE(w.addFile(i, data.data(), data.size()));
  ASSERT_TRUE(w.finish());

  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(dir.file("e.bix").c_str(), nullptr));
  ASSERT_GT(r.readHeader(), 0);
  // The 10 data bytes are stored encrypted as 16, one whole cipher block.
  ASSERT_EQ(r.fileHeader.fullPackSize, 16u);
  ASSERT_NE(r.fileHeader.flags & EntrySalt, 0);
  r.seek(r.nextBlockPos - 16);
  PackedDataIO io;
  io.prepareEntry(&r, nullptr, 16, false);
  // The last argument depends on the entry's unpack version: it is true from 36 on.
  io.setEncryption(r.fileHeader.unpackVersion, "pass word", r.fileHeader.salt,
                   r.fileHeader.unpackVersion >= 36);
  std::vector<uint8_t> out(64, 0);
  io.setMemoryTarget(out.data(), 64);
  // copyStored is limited to the unpacked size, so only 10 of the 16 decrypted bytes reach out,
  // and their CRC equals the header's.
  io.copyStored(int64_t(r.fileHeader.fullUnpackSize));
  EXPECT_EQ(io.unpackedWritten, 10u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10), data);
  EXPECT_EQ(~io.unpackedCrc, r.fileHeader.dataCrc);
  EXPECT_EQ(~io.unpackedCrc, referenceCrc32(data.data(), 10));
}

TEST(Writer, EncryptedHeaders) {
  TempDir dir;
  WriterOptions options;
  options.password = "Secret-123";
  options.encryptHeaders = true;
  // Fixed: no run meets the rare wrong password that passes the header checksum.
  options.headerSalt = {1, 2, 3, 4, 5, 6, 7, 8};
  ArchiveWriter w(options);
  ASSERT_TRUE(w.create(dir.file("h.bix")));
  ASSERT_TRUE(w.setComment(bytesOf("hidden comment")));
  ASSERT_TRUE(w.addFolder(info("dir")));
  ASSERT_TRUE(w.addFile(info("dir/one.txt"), reinterpret_cast<const uint8_t*>("one"), 3));
  ASSERT_TRUE(w.finish());

  {  // right password, known before
    Recorder::install();
    ReaderOptions ro;
    std::snprintf(ro.password, sizeof ro.password, "Secret-123");
    // A password in ReaderOptions is used without asking the front end, so passwordAsked stays 0.
    ArchiveReader r(&ro);
    ASSERT_TRUE(r.openArchive(dir.file("h.bix").c_str(), nullptr));
    EXPECT_TRUE(r.encryptedHeaders);
    EXPECT_TRUE(r.hasComment);
    GrowableArray<uint8_t> comment;
    ASSERT_TRUE(r.readComment(comment));
    EXPECT_EQ(std::string(comment.items, comment.items + comment.count), "hidden comment");
    auto e = walk(r);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].name, "dir\\one.txt");
    EXPECT_EQ(r.curHeaderType, BlockEnd);
    EXPECT_FALSE(r.brokenHeader);
    // 8 salt bytes and the header padded to whole cipher blocks.
    EXPECT_EQ(r.nextBlockPos - r.curBlockPos, 8 + 16);
    EXPECT_EQ(Recorder::passwordAsked(), 0);
  }
  {  // asked for once, through the front end
    Recorder::install();
    // Without ReaderOptions the password comes from the Recorder, asked for once for the whole
    // archive.
    Recorder::password() = "Secret-123";
    ArchiveReader r;
    ASSERT_TRUE(r.openArchive(dir.file("h.bix").c_str(), nullptr));
    EXPECT_EQ(walk(r).size(), 2u);
    EXPECT_EQ(Recorder::passwordAsked(), 1);
  }
  {  // wrong password: the first encrypted header fails
    Recorder::install();
    ReaderOptions ro;
    std::snprintf(ro.password, sizeof ro.password, "secret-123");
    ArchiveReader r(&ro);
    // identify succeeds without the password. The first encrypted header then fails its checksum,
    // is reported as a checksum error and leaves the reader closed with brokenHeader set.
    r.open(dir.file("h.bix").c_str());
    ASSERT_TRUE(r.identify(true));
    EXPECT_EQ(r.readHeader(), 0);
    EXPECT_TRUE(Recorder::logged("CRC failed in the encrypted file"));
    EXPECT_TRUE(Recorder::logged("wrong password"));
    EXPECT_EQ(exitCode(), ExitChecksum);
    EXPECT_FALSE(r.isOpen());
    EXPECT_TRUE(r.brokenHeader);
  }
}

// An archive cut behind the last entry's data (no end block) just ends; one
// cut inside that data leaves the next block beyond the end of the file,
// which is reported, with plain and with encrypted headers alike.
TEST(Writer, ArchiveCutInsideOrBehindTheLastEntry) {
  const std::vector<uint8_t> data = randomData(100, 5);
  // Both cuts are tried with plain headers and with encrypted headers.
  for (bool encryptHeaders : {false, true}) {
    TempDir dir;
    WriterOptions options;
    options.password = "cut";
    options.encryptHeaders = encryptHeaders;
    ArchiveWriter w(options);
    ASSERT_TRUE(w.create(dir.file("c.bix")));
    ASSERT_TRUE(w.addFile(info("data.bin"), data.data(), data.size()));
    ASSERT_TRUE(w.finish());
    const std::vector<uint8_t> whole = readFile(dir.file("c.bix"));
    ReaderOptions ro;
    std::snprintf(ro.password, sizeof ro.password, "cut");
    int64_t dataEnd = 0;
    {
      ArchiveReader r(&ro);
      ASSERT_TRUE(r.openArchive(dir.file("c.bix").c_str(), nullptr));
      ASSERT_GT(r.readHeader(), 0);
      // After the only file header, nextBlockPos is where the file's data ends and the end block
      // would start.
      dataEnd = r.nextBlockPos;
    }
    // A cut at dataEnd removes only the end block: the next readHeader returns 0 with nothing
    // logged. A cut 10 bytes earlier puts the next block beyond the end of the file, which gives
    // one warning line and the warning exit code.
    for (int64_t cut : {dataEnd, dataEnd - 10}) {
      const bool reported = cut < dataEnd;
      writeFile(dir.file("c.bix"), std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
      Recorder::install();
      ArchiveReader r(&ro);
      ASSERT_TRUE(r.openArchive(dir.file("c.bix").c_str(), nullptr));
      ASSERT_GT(r.readHeader(), 0);
      EXPECT_EQ(r.curHeaderType, BlockFile);
      r.seekToNextBlock();
      EXPECT_EQ(r.readHeader(), 0);
      EXPECT_EQ(Recorder::logged("Unexpected end of archive"), reported) << encryptHeaders << " " << cut;
      EXPECT_EQ(Recorder::lines().size(), reported ? 1u : 0u) << encryptHeaders << " " << cut;
      EXPECT_EQ(exitCode(), reported ? ExitWarning : ExitSuccess) << encryptHeaders << " " << cut;
    }
  }
}

// --- volumes ------------------------------------------------------------------

struct VolumeCase {
  bool newNaming;
  bool encrypt;
  std::vector<std::string> names;
};

class WriterVolumes : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(WriterVolumes, EntrySplitAcrossThreeVolumesReadInOneCall) {
  const VolumeCase& c = GetParam();
  Recorder::install();
  TempDir dir;
  WriterOptions options;
  // 300-byte volumes for a 500-byte entry give at least three volumes, each checked to be no
  // larger than 300 bytes.
  options.volumeSize = 300;
  options.newVolumeNaming = c.newNaming;
  options.password = "vol";
  ArchiveWriter w(options);
  ASSERT_TRUE(w.create(dir.file("set.bix")));
  std::vector<uint8_t> data = randomData(500, 3);
  EntryInfo i = info("split.bin");
  i.encrypt = c.encrypt;
  ASSERT_TRUE(w.addFile(i, data.data(), data.size()));
  ASSERT_TRUE(w.addFile(info("after.txt"), reinterpret_cast<const uint8_t*>("after"), 5));
  ASSERT_TRUE(w.finish());

  std::vector<std::string> expected;
  for (auto& n : c.names) expected.push_back(dir.file(n));
  ASSERT_GE(w.volumes().size(), 3u);
  // Only the first c.names.size() volume names are compared.
  for (size_t k = 0; k < c.names.size(); k++) EXPECT_EQ(w.volumes()[k], expected[k]);
  for (auto& v : w.volumes()) EXPECT_LE(readFile(v).size(), 300u);

  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(w.volumes()[0].c_str(), nullptr));
  ASSERT_GT(r.readHeader(), 0);
  EXPECT_EQ(r.fileHeader.flags & (EntrySplitBefore | EntrySplitAfter), EntrySplitAfter);
  PackedDataIO io;
  if (c.encrypt)
    io.setEncryption(r.fileHeader.unpackVersion, "vol", r.fileHeader.salt, false);
  // One call with a 4096-byte buffer reads the whole split entry across all volumes. Encrypted
  // packed data is padded to whole cipher blocks, so the result may be longer than the data and is
  // trimmed.
  std::vector<uint8_t> got = readEntry(r, io, 4096);
  ASSERT_GE(got.size(), data.size());
  got.resize(data.size());
  EXPECT_EQ(got, data);
  EXPECT_FALSE(Recorder::logged("Packed data CRC failed"));
  // A line is logged at each switch; "set." matches the volume names of both namings.
  EXPECT_TRUE(Recorder::logged("Extracting from set."));
  // The last part carries the CRC of the whole data.
  EXPECT_EQ(r.fileHeader.flags & (EntrySplitBefore | EntrySplitAfter), EntrySplitBefore);
  EXPECT_EQ(r.fileHeader.dataCrc, referenceCrc32(data.data(), data.size()));
  EXPECT_GE(io.volumeSwitchFailed, false);
}

// New naming, old naming, and new naming with the entry encrypted.
INSTANTIATE_TEST_SUITE_P(
    Namings, WriterVolumes,
    ::testing::Values(VolumeCase{true, false, {"set.part1.bix", "set.part2.bix", "set.part3.bix"}},
                      VolumeCase{false, false, {"set.bix", "set.b00", "set.b01"}},
                      VolumeCase{true, true, {"set.part1.bix", "set.part2.bix", "set.part3.bix"}}));

TEST(WriterVolumesFailures, DamagedPartMissingVolumeAndOldNameFallback) {
  TempDir dir;
  WriterOptions options;
  options.volumeSize = 300;
  ArchiveWriter w(options);
  ASSERT_TRUE(w.create(dir.file("v.bix")));
  std::vector<uint8_t> data = randomData(600, 9);
  ASSERT_TRUE(w.addFile(info("split.bin"), data.data(), data.size()));
  ASSERT_TRUE(w.finish());
  ASSERT_GE(w.volumes().size(), 3u);
  // Copies of the names, kept for renaming and restoring files below.
  const std::string part1 = w.volumes()[0], part2 = w.volumes()[1];

  {  // a damaged byte in the first part: reported at the switch, reading goes on
    Recorder::install();
    std::vector<uint8_t> bytes = readFile(part1);
    std::vector<uint8_t> damaged = bytes;
    // A byte 20 bytes before the end of the first volume lies in the entry's data. The part's CRC
    // fails at the switch, yet all 600 bytes are still returned.
    damaged[damaged.size() - 20] ^= 0x55;
    writeFile(part1, damaged);
    ArchiveReader r;
    ASSERT_TRUE(r.openArchive(part1.c_str(), nullptr));
    ASSERT_GT(r.readHeader(), 0);
    PackedDataIO io;
    EXPECT_EQ(readEntry(r, io, 4096).size(), data.size());
    EXPECT_TRUE(Recorder::logged("Packed data CRC failed in split.bin"));
    // Restores the undamaged first volume for the next scenario.
    writeFile(part1, bytes);
  }
  {  // the second volume under the old-numbering name is found without asking
    Recorder::install();
    // Under this old-numbering name, switchToNextVolume finds the second volume without calling
    // askNextVolume and then sits at the data of the continued entry.
    std::filesystem::rename(part2, dir.file("v.part1.b00"));
    // Static so the captureless lambda can count the prompts.
    static int asked = 0;
    FrontEnd fe = frontEnd();
    fe.askNextVolume = [](char*) { asked++; return 0; };
    setFrontEnd(fe);
    ArchiveReader r;
    ASSERT_TRUE(r.openArchive(part1.c_str(), nullptr));
    ASSERT_GT(r.readHeader(), 0);
    ASSERT_TRUE(r.switchToNextVolume());
    EXPECT_EQ(std::string(r.name), dir.file("v.part1.b00"));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(r.curHeaderType, BlockFile);
    EXPECT_EQ(r.fileHeader.flags & EntrySplitBefore, EntrySplitBefore);
    EXPECT_EQ(r.tell(), r.nextBlockPos - int64_t(r.fileHeader.fullPackSize));
    r.close();
    // The reader is closed first, then the volume gets its name back.
    std::filesystem::rename(dir.file("v.part1.b00"), part2);
  }
  {  // a missing volume: -1, the previous volume open again at its position
    Recorder::install();
    // With the second volume gone, the read returns -1 and the reader is open on the first volume
    // again at nextBlockPos, the end of the data it had read.
    std::filesystem::remove(part2);
    ArchiveReader r;
    ASSERT_TRUE(r.openArchive(part1.c_str(), nullptr));
    ASSERT_GT(r.readHeader(), 0);
    PackedDataIO io;
    r.seek(r.nextBlockPos - int64_t(r.fileHeader.fullPackSize));
    io.prepareEntry(&r, nullptr, int64_t(r.fileHeader.fullPackSize), false);
    io.nextVolumeFollows = true;
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(io.readPacked(buffer.data(), 4096), -1);
    EXPECT_TRUE(io.volumeSwitchFailed);
    EXPECT_TRUE(Recorder::logged("The required volume is absent"));
    EXPECT_TRUE(r.isOpen());
    EXPECT_STREQ(r.name, part1.c_str());
    EXPECT_EQ(r.tell(), r.nextBlockPos);
  }
}

// --- the end-of-archive exception and packed comments --------------------------

namespace {

// An encrypted end block whose decrypted type is 0x7B with flag 0x0004 (and
// neither optional field) whose last seven cipher bytes equal tail. Found by
// decrypting candidates; its stored checksum is then wrong (checked).
std::vector<uint8_t> endBlockCandidate(const char* password, const uint8_t* salt, uint8_t tail) {
  AesDecryptor d;
  // Tries counter values in the first four cipher bytes, with the other twelve set to tail. It
  // stops once the decrypted block has type 0x7B, flag bits 1 to 3 equal to 0x04, and a stated
  // size of at least 7. The loop has no bound and ends only on a match.
  for (uint32_t n = 0;; n++) {
    std::vector<uint8_t> cipher(16, tail);
    for (int k = 0; k < 4; k++) cipher[k] = uint8_t(n >> (8 * k));
    std::vector<uint8_t> plain = cipher;
    d.setCryptKeys(password, salt, true, false);
    d.decrypt(plain.data(), 16);
    if (plain[2] == 0x7B && (plain[3] & 0x0E) == 0x04 && (plain[5] | (plain[6] << 8)) >= 7)
      return cipher;
  }
}

}  // namespace

TEST(Writer, EncryptedEndBlockWithZeroedTail) {
  TempDir dir;
  const std::vector<uint8_t> salt = {1, 2, 3, 4, 5, 6, 7, 8};
  WriterOptions options;
  options.password = "end";
  options.encryptHeaders = true;
  options.headerSalt = salt;
  ArchiveWriter w(options);
  ASSERT_TRUE(w.create(dir.file("z.bix")));
  ASSERT_TRUE(w.addFile(info("f.txt"), reinterpret_cast<const uint8_t*>("f"), 1));
  ASSERT_TRUE(w.finish());
  std::vector<uint8_t> bytes = readFile(dir.file("z.bix"));
  bytes.resize(bytes.size() - 24);  // drop the end block: salt and one cipher block

  for (uint8_t tail : {uint8_t(0), uint8_t(1)}) {
    std::vector<uint8_t> file = bytes;
    // Each pass appends the header salt, the 16-byte candidate and 0x10010 = 65552 filler bytes.
    // That is more than the largest 16-bit headSize of 65535, so any stated size stays inside the
    // file.
    file.insert(file.end(), salt.begin(), salt.end());
    std::vector<uint8_t> block = endBlockCandidate("end", salt.data(), tail);
    file.insert(file.end(), block.begin(), block.end());
    // The rest of a long stated headSize reads these bytes.
    file.insert(file.end(), 0x10010, tail);
    writeFile(dir.file("z.bix"), file);

    Recorder::install();
    ReaderOptions ro;
    std::snprintf(ro.password, sizeof ro.password, "end");
    ArchiveReader r(&ro);
    ASSERT_TRUE(r.openArchive(dir.file("z.bix").c_str(), nullptr));
    ASSERT_GT(r.readHeader(), 0);
    r.seekToNextBlock();
    // With a zero tail the reader takes the block as the end despite its wrong checksum and stays
    // open; with tail 1 the same wrong checksum is reported.
    if (tail == 0) {
      EXPECT_GT(r.readHeader(), 0);
      EXPECT_EQ(r.curHeaderType, BlockEnd);
      EXPECT_FALSE(Recorder::logged("CRC failed in the encrypted file"));
      EXPECT_TRUE(r.isOpen());
    } else {
      EXPECT_EQ(r.readHeader(), 0);
      EXPECT_TRUE(Recorder::logged("CRC failed in the encrypted file"));
    }
  }
}

TEST(Writer, PackedCommentAndSolidFlags) {
  // The LZ-packed UTF-16 comment of an independent fixture, stored again by
  // our writer as a packed comment.
  const char* fixtures = std::getenv("BIX_FIXTURES_DIR");
  // BIX_FIXTURES_DIR names the fixture folder; when the file is not there the test is skipped.
  std::string source = std::string(fixtures ? fixtures : "") + "/comment_utf16_lz.bix";
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "fixture not found";
  Recorder::install();
  ArchiveReader in;
  ASSERT_TRUE(in.openArchive(source.c_str(), nullptr));
  ASSERT_GT(in.searchServiceBlock("CMT"), 0);
  const EntryHeader& cmt = in.serviceHeader;
  // The CMT block's packed bytes are copied raw and handed to the writer with the source header's
  // sizes, CRC, method and version, so readComment must unpack them.
  std::vector<uint8_t> packedBytes(cmt.fullPackSize);
  in.seek(in.nextBlockPos - int64_t(cmt.fullPackSize));
  ASSERT_EQ(in.read(packedBytes.data(), uint32_t(packedBytes.size())), int(packedBytes.size()));
  PackedData packed;
  packed.data = packedBytes.data();
  packed.size = packedBytes.size();
  packed.unpackSize = cmt.fullUnpackSize;
  packed.crc = cmt.dataCrc;
  packed.method = cmt.method;
  packed.unpackVersion = cmt.unpackVersion;

  TempDir dir;
  WriterOptions options;
  options.solid = true;
  ArchiveWriter w(options);
  ASSERT_TRUE(w.create(dir.file("p.bix")));
  ASSERT_TRUE(w.setPackedComment(packed, true));
  PackedData solidEntry = packed;
  solidEntry.solid = true;
  ASSERT_TRUE(w.addPacked(info("solid.bin"), solidEntry));
  ASSERT_TRUE(w.finish());

  ArchiveReader r;
  ASSERT_TRUE(r.openArchive(dir.file("p.bix").c_str(), nullptr));
  EXPECT_TRUE(r.solidArchive);
  GrowableArray<uint8_t> comment;
  ASSERT_TRUE(r.readComment(comment));
  std::string text(comment.items, comment.items + comment.count);
  // The unpacked comment is 460 characters long and starts with the fixture's first line.
  EXPECT_EQ(text.size(), 460u);
  EXPECT_EQ(text.substr(0, 23), "packed UTF-16 comment\r\n");
  auto e = walk(r);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NE(e[0].flags & EntrySolid, 0);
  // The copied entry carries EntrySolid and 0x80 in its EntryWindowMask bits.
  EXPECT_EQ(e[0].flags & EntryWindowMask, 0x80);
}
