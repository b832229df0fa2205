// The extraction driver over archives written through the writer API (which
// stores names as given) and over hand-changed archive bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/extractor.h"
#include "pack/archive_writer.h"
#include "platform/messages.h"
#include "platform/errors.h"
#include "tests/extract/extract_test_util.h"

namespace {

using namespace extracttest;

std::vector<uint8_t> textBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

struct FileSpec {
  std::string name;
  std::string content;
  bool encrypt = false;
};

fs::path writeArchive(const fs::path& path, const std::vector<FileSpec>& files,
                      bix::WriterOptions options = bix::WriterOptions()) {
  bix::ArchiveWriter writer(options);
  EXPECT_TRUE(writer.create(path.string()));
  for (const FileSpec& file : files) {
    bix::EntryInfo info;
    info.name = file.name;
    info.encrypt = file.encrypt;
    std::vector<uint8_t> data = textBytes(file.content);
    EXPECT_TRUE(writer.addFile(info, data.data(), data.size())) << file.name;
  }
  EXPECT_TRUE(writer.finish());
  return path;
}

int extract(const fs::path& archive, const std::string& password = "", char command = 'X',
            int32_t overwriteMode = bix::OverwriteAsk, uint32_t* done = nullptr) {
  bix::ExtractOptions options;
  options.command = command;
  options.fileMasks.add("*");
  options.archiveNames.add(archive.string().c_str());
  options.overwriteMode = overwriteMode;
  bix::copyTextLimited(options.password, password.c_str(), sizeof options.password);
  uint32_t count = bix::runExtraction(options);
  if (done != nullptr) *done = count;
  return bix::exitCode();
}

// Entries named to leave the destination land inside it, and nothing is
// written beside it.
TEST(ExtractorTest, HostileNamesStayInsideTheDestination) {
  Workspace ws;
  const std::vector<FileSpec> files = {
      {"../../evil1.txt", "1"},          {"/abs/evil2.txt", "2"},
      {"\\\\server\\share\\evil3.txt", "3"}, {"C:\\evil4.txt", "4"},
      {"a/../../evil5.txt", "5"},         {"..\\..\\evil6.txt", "6"},
      {"../\xc3\xbc/../evil7.txt", "7"},  {"//?/C:/evil8.txt", "8"},
      {"x/./../../../evil9.txt", "9"},    {"... /evil10.txt", "10"},
  };
  writeArchive(ws.root / "hostile.bix", files);
  EXPECT_EQ(extract(ws.root / "hostile.bix"), bix::ExitSuccess);
  std::vector<std::string> inside = filesBelow(ws.dest);
  EXPECT_EQ(inside.size(), files.size());
  for (const FileSpec& file : files) {
    std::string base = file.name.substr(file.name.find_last_of("/\\") + 1);
    bool found = false;
    for (const std::string& path : inside)
      if (path.size() >= base.size() && path.compare(path.size() - base.size(), base.size(), base) == 0) found = true;
    EXPECT_TRUE(found) << file.name;
  }
  // Beside the destination: only the archive.
  std::vector<std::string> besides;
  for (auto& item : fs::recursive_directory_iterator(ws.root.parent_path() / ws.root.filename()))
    if (item.is_regular_file() && item.path().parent_path() != ws.root &&
        item.path().string().find(ws.dest.string()) != 0)
      besides.push_back(item.path().string());
  EXPECT_TRUE(besides.empty());
  EXPECT_FALSE(fs::exists(ws.root / "evil1.txt"));
  EXPECT_FALSE(fs::exists(ws.root.parent_path() / "evil1.txt"));
}

// Wrong password: message 112, code 3, and no output left; the right one
// gives the bytes back. Encrypted headers fail before any entry.
TEST(ExtractorTest, PasswordsRightAndWrong) {
  struct Case {
    bool encryptHeaders;
    std::string password;
    int code;
    bool extracted;
  };
  const Case cases[] = {
      {false, "secret", bix::ExitSuccess, true},
      {false, "wrong", bix::ExitChecksum, false},
      {true, "secret", bix::ExitSuccess, true},
      {true, "wrong", bix::ExitChecksum, false},
  };
  for (const Case& c : cases) {
    Workspace ws;
    bix::WriterOptions options;
    options.password = "secret";
    options.encryptHeaders = c.encryptHeaders;
    // Fixed: no run meets the rare wrong password that passes the header checksum.
    options.headerSalt = {1, 2, 3, 4, 5, 6, 7, 8};
    writeArchive(ws.root / "enc.bix", {{"dir/plain.txt", "confidential text", true}}, options);
    EXPECT_EQ(extract(ws.root / "enc.bix", c.password), c.code) << c.password;
    EXPECT_EQ(fs::exists(ws.dest / "dir" / "plain.txt"), c.extracted);
    if (c.extracted) {
      EXPECT_EQ(readBytes(ws.dest / "dir" / "plain.txt"), textBytes("confidential text"));
    } else {
      EXPECT_TRUE(recorder().logged("CRC failed in the encrypted file")) << c.encryptHeaders;
      EXPECT_TRUE(filesBelow(ws.dest).empty());
    }
  }
}

// With encrypted headers every wrong password decrypts the first header to
// other random bytes: whatever they look like (with this salt, one entry whose
// fields run past the end of the file and many headers with a wrong checksum),
// the one report is the encrypted checksum failure. The header checksum has 16
// bits, so about one wrong password in 65536 gives bytes that pass it: the
// salt is fixed to keep the outcome of the passwords tried here the same on
// every run.
TEST(ExtractorTest, WrongPasswordOnEncryptedHeadersIsAlwaysTheChecksumFailure) {
  Workspace ws;
  bix::WriterOptions options;
  options.password = "secret";
  options.encryptHeaders = true;
  options.headerSalt = {0x5A, 0x17, 0xC3, 0x08, 0x9E, 0x61, 0xF4, 0x2D};
  writeArchive(ws.root / "enc.bix", {{"a.txt", "aaa", true}, {"b.txt", "bbb", true}}, options);
  for (int i = 0; i < 150; i++) {
    const std::string password = "wrong" + std::to_string(i);
    recorder().lines.clear();
    EXPECT_EQ(extract(ws.root / "enc.bix", password), bix::ExitChecksum) << password;
    ASSERT_EQ(recorder().lines.size(), 1u) << password;
    EXPECT_TRUE(recorder().logged("CRC failed in the encrypted file")) << password;
  }
  EXPECT_TRUE(filesBelow(ws.dest).empty());
}

// Without a password and no answer from the front end: "Wrong password",
// nothing extracted, the warning code.
TEST(ExtractorTest, NoPasswordGivenEndsTheArchive) {
  Workspace ws;
  bix::WriterOptions options;
  options.password = "secret";
  writeArchive(ws.root / "enc.bix", {{"a.txt", "aaa", true}, {"b.txt", "bbb", true}}, options);
  EXPECT_EQ(extract(ws.root / "enc.bix"), bix::ExitWarning);
  EXPECT_TRUE(recorder().logged("Wrong password for a.txt"));
  EXPECT_TRUE(filesBelow(ws.dest).empty());
  EXPECT_EQ(bix::errorCount(), 2);
}

std::vector<uint8_t> damaged(std::vector<uint8_t> bytes, const std::string& content) {
  auto at = std::search(bytes.begin(), bytes.end(), content.begin(), content.end());
  EXPECT_NE(at, bytes.end());
  *at ^= 0x20;
  return bytes;
}

// Damaged data, a damaged header and a cut archive: the right message and
// code, and no half-written file.
TEST(ExtractorTest, DamageLeavesNoOutput) {
  Workspace ws;
  const std::string content(5000, 'q');
  writeArchive(ws.root / "good.bix", {{"first.txt", "first file"}, {"big.txt", content}});
  std::vector<uint8_t> good = readBytes(ws.root / "good.bix");

  writeBytes(ws.root / "data.bix", damaged(good, content));
  EXPECT_EQ(extract(ws.root / "data.bix"), bix::ExitChecksum);
  EXPECT_TRUE(recorder().logged("CRC failed in big.txt"));
  EXPECT_EQ(filesBelow(ws.dest), std::vector<std::string>{"first.txt"});
  fs::remove(ws.dest / "first.txt");

  // A header that fails its checksum is reported; the walk goes on (its
  // data still passes or fails its own CRC-32).
  installRecorder();
  writeBytes(ws.root / "header.bix", damaged(good, "big.txt"));
  EXPECT_NE(extract(ws.root / "header.bix"), bix::ExitSuccess);
  EXPECT_TRUE(recorder().logged("The file \"Big.txt\" header is corrupt"));
  for (auto& item : fs::directory_iterator(ws.dest)) fs::remove_all(item.path());

  installRecorder();
  std::vector<uint8_t> cut(good.begin(), good.end() - 2000);
  writeBytes(ws.root / "cut.bix", cut);
  EXPECT_EQ(extract(ws.root / "cut.bix"), bix::ExitChecksum);
  EXPECT_TRUE(recorder().logged("CRC failed in big.txt"));
  EXPECT_EQ(filesBelow(ws.dest), std::vector<std::string>{"first.txt"});
}

// Volume sets of both namings with an entry over three volumes; then the
// same set with its middle volume missing.
TEST(ExtractorTest, VolumeSetsAndMissingVolume) {
  std::string content;
  for (int i = 0; i < 3000; i++) content += char('a' + (i * 7919) % 26);
  for (bool newNaming : {true, false}) {
    Workspace ws;
    bix::WriterOptions options;
    options.volumeSize = 1200;
    options.newVolumeNaming = newNaming;
    bix::ArchiveWriter writer(options);
    ASSERT_TRUE(writer.create((ws.root / "set.bix").string()));
    bix::EntryInfo info;
    info.name = "split.txt";
    std::vector<uint8_t> data = textBytes(content);
    ASSERT_TRUE(writer.addFile(info, data.data(), data.size()));
    ASSERT_TRUE(writer.finish());
    ASSERT_GE(writer.volumes().size(), 3u);
    EXPECT_EQ(extract(writer.volumes()[0]), bix::ExitSuccess) << newNaming;
    EXPECT_EQ(readBytes(ws.dest / "split.txt"), data);

    fs::remove(ws.dest / "split.txt");
    installRecorder();
    fs::remove(writer.volumes()[1]);
    EXPECT_NE(extract(writer.volumes()[0]), bix::ExitSuccess);
    EXPECT_TRUE(recorder().logged("The required volume is absent"));
    EXPECT_TRUE(filesBelow(ws.dest).empty());
  }
}

// Existing outputs under the three overwrite policies and a rename answer.
TEST(ExtractorTest, ExistingFiles) {
  struct Case {
    int32_t mode;
    char answer;
    std::string expectOld;  // content of old.txt afterwards
    bool renamed;
  };
  const Case cases[] = {
      {bix::OverwriteAll, 'N', "new", false},
      {bix::OverwriteNever, 'Y', "old", false},
      {bix::OverwriteAsk, 'Y', "new", false},
      {bix::OverwriteAsk, 'N', "old", false},
      {bix::OverwriteAsk, 'R', "old", true},
  };
  for (const Case& c : cases) {
    Workspace ws;
    writeArchive(ws.root / "a.bix", {{"docs/old.txt", "new"}});
    fs::create_directories(ws.dest / "docs");
    writeBytes(ws.dest / "docs" / "old.txt", textBytes("old"));
    recorder().replaceAnswer = c.answer;
    recorder().renameTo = "renamed.txt";
    int code = extract(ws.root / "a.bix", "", 'X', c.mode);
    EXPECT_EQ(readBytes(ws.dest / "docs" / "old.txt"), textBytes(c.expectOld)) << c.mode << c.answer;
    EXPECT_EQ(fs::exists(ws.dest / "docs" / "renamed.txt"), c.renamed);
    EXPECT_EQ(recorder().replaceAsked.size(), c.mode == bix::OverwriteAsk ? 1u : 0u);
    // Nothing extracted: the warning code.
    EXPECT_EQ(code, c.expectOld == "old" && !c.renamed ? bix::ExitWarning : bix::ExitSuccess);
  }
}

// Test mode decodes and checks but creates nothing; "__bix_" entries are
// passed over.
TEST(ExtractorTest, TestModeAndReservedNames) {
  Workspace ws;
  writeArchive(ws.root / "t.bix", {{"x/one.txt", "one"}, {"__bix_hidden.txt", "h"}, {"two.txt", "two"}});
  uint32_t done = 0;
  EXPECT_EQ(extract(ws.root / "t.bix", "", 'T', bix::OverwriteAsk, &done), bix::ExitSuccess);
  EXPECT_EQ(done, 2u);
  EXPECT_TRUE(filesBelow(ws.dest).empty());
  EXPECT_EQ(extract(ws.root / "t.bix", "", 'X', bix::OverwriteAsk, &done), bix::ExitSuccess);
  EXPECT_EQ(filesBelow(ws.dest), (std::vector<std::string>{"two.txt", "x/one.txt"}));
}

// Service blocks inserted by hand behind an entry: an "STM" block whose
// stream name leaves the item is rejected with a corrupt-header line and
// code 3; a plain stream name is accepted (and passed over where the
// system keeps no streams).
std::vector<uint8_t> streamBlock(const std::u16string& streamName, const std::string& content) {
  std::vector<uint8_t> h = {0, 0, 0x7A, 0x00, 0x80, 0, 0};
  auto put4 = [&h](uint32_t v) {
    for (int i = 0; i < 4; i++) h.push_back(uint8_t(v >> (8 * i)));
  };
  put4(uint32_t(content.size()));
  put4(uint32_t(content.size()));
  h.push_back(2);
  put4(referenceCrc32(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
  put4(0x00210000);  // 1980-01-01
  h.push_back(29);
  h.push_back(0x30);
  h.push_back(3);
  h.push_back(0);
  put4(0);
  h.insert(h.end(), {'S', 'T', 'M'});
  for (char16_t unit : streamName) {
    h.push_back(uint8_t(unit));
    h.push_back(uint8_t(unit >> 8));
  }
  h[5] = uint8_t(h.size());
  h[6] = uint8_t(h.size() >> 8);
  uint32_t crc = referenceCrc32(h.data() + 2, h.size() - 2);
  h[0] = uint8_t(crc);
  h[1] = uint8_t(crc >> 8);
  h.insert(h.end(), content.begin(), content.end());
  return h;
}

// Inserts block before the end-of-archive block of a one-volume archive.
std::vector<uint8_t> withBlockBeforeEnd(std::vector<uint8_t> archive, const std::vector<uint8_t>& block) {
  size_t position = 7 + 13;
  while (position + 7 <= archive.size() && archive[position + 2] != 0x7B) {
    size_t size = archive[position + 5] | (archive[position + 6] << 8);
    uint32_t flags = archive[position + 3] | (archive[position + 4] << 8);
    uint64_t data = 0;
    if (flags & 0x8000)
      for (int i = 0; i < 4; i++) data |= uint64_t(archive[position + 7 + i]) << (8 * i);
    position += size + data;
  }
  EXPECT_LT(position, archive.size());
  archive.insert(archive.begin() + long(position), block.begin(), block.end());
  return archive;
}

TEST(ExtractorTest, StreamNamesThatLeaveTheItemAreRejected) {
  struct Case {
    std::u16string name;
    bool safe;
  };
  const Case cases[] = {
      {u":meta", true},
      {u":meta:$DATA", true},
      {u"\\..\\..\\evil.exe", false},
      {u":..\\..\\evil.exe", false},
      {u":a/b", false},
      {u":x:y", false},
      {u"::$DATA", false},
  };
  for (const Case& c : cases) {
    Workspace ws;
    writeArchive(ws.root / "s.bix", {{"item.txt", "item"}});
    writeBytes(ws.root / "stm.bix",
               withBlockBeforeEnd(readBytes(ws.root / "s.bix"), streamBlock(c.name, "stream data")));
    int code = extract(ws.root / "stm.bix");
    EXPECT_EQ(code, c.safe ? bix::ExitSuccess : bix::ExitChecksum);
    EXPECT_EQ(recorder().logged("The file \"item.txt\" header is corrupt"), !c.safe);
    EXPECT_EQ(readBytes(ws.dest / "item.txt"), textBytes("item"));
    EXPECT_FALSE(fs::exists(ws.root / "evil.exe"));
    EXPECT_FALSE(fs::exists(ws.root.parent_path() / "evil.exe"));
  }
}

// Times with their 100 ns fraction and the read-only attribute come back.
TEST(ExtractorTest, TimesAndReadOnlyAttribute) {
  Workspace ws;
  bix::ArchiveWriter writer;
  ASSERT_TRUE(writer.create((ws.root / "t.bix").string()));
  bix::EntryInfo info;
  info.name = "ro.txt";
  info.attributes = 0x21;
  info.extendedTime = true;
  info.modifyTime.year = 2021;
  info.modifyTime.month = 6;
  info.modifyTime.day = 15;
  info.modifyTime.hour = 12;
  info.modifyTime.minute = 34;
  info.modifyTime.second = 56;
  info.modifyTime.fraction = 1234567;
  ASSERT_TRUE(writer.addFile(info, reinterpret_cast<const uint8_t*>("x"), 1));
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(extract(ws.root / "t.bix"), bix::ExitSuccess);
  bix::FindData found;
  ASSERT_TRUE(bix::findFile("ro.txt", nullptr, found));
  EXPECT_EQ(found.modifyTime.second, 56);
  EXPECT_EQ(found.modifyTime.minute, 34);
  EXPECT_EQ(found.modifyTime.fraction, 1234567);
  EXPECT_NE(found.attributes & bix::FileAttrReadOnly, 0u);
}

}  // namespace
