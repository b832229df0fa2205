// The extraction driver's rules checked on archives built byte by byte here
// (not through the archiver), so that the writer and the reader cannot share
// a misreading: which entries are extracted, decoded or skipped, what the log
// and the exit code say, what is left on disk, volumes, and the length
// reservation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extract/extractor.h"
#include "platform/errors.h"
#include "platform/filesystem.h"
#include "platform/frontend.h"
#include "platform/messages.h"
#include "tests/extract/extract_test_util.h"

namespace {

using namespace extracttest;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

void put2(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put4(Bytes& b, uint32_t v) {
  put2(b, v & 0xFFFF);
  put2(b, v >> 16);
}

// Sets headSize and the header checksum (low 16 bits of the CRC-32 from byte
// 2 to the end of the header).
Bytes sealed(Bytes header) {
  header[5] = uint8_t(header.size());
  header[6] = uint8_t(header.size() >> 8);
  uint32_t crc = referenceCrc32(header.data() + 2, header.size() - 2);
  header[0] = uint8_t(crc);
  header[1] = uint8_t(crc >> 8);
  return header;
}

// Signature and main header.
Bytes archiveStart(uint16_t mainFlags = 0) {
  Bytes b = {0x42, 0x69, 0x78, 0x21, 0x1A, 0x07, 0x00};
  Bytes main = {0, 0, 0x73, uint8_t(mainFlags), uint8_t(mainFlags >> 8), 0, 0};
  put2(main, 0);
  put4(main, 0);
  main = sealed(main);
  b.insert(b.end(), main.begin(), main.end());
  return b;
}

struct Entry {
  std::string name;     // narrow name field (OEM = ASCII here)
  Bytes data;           // packed data stored behind the header
  uint16_t flags = 0;
  uint8_t type = 0x74;  // 0x74 file, 0x7A service
  uint8_t unpackVersion = 29;
  uint8_t method = 0x30;  // stored
  uint8_t hostOs = 2;
  uint32_t attributes = 0x20;
  // Sizes and CRC stored in the header; defaults follow from data.
  bool sizesGiven = false;
  uint64_t packSize = 0, unpackSize = 0;
  bool crcGiven = false;
  uint32_t dataCrc = 0;
  Bytes nameField;  // when not empty: the name field as it stands
  Bytes serviceData;
  bool breakHeaderCrc = false;
};

Bytes block(const Entry& e) {
  uint16_t flags = e.flags;
  uint64_t pack = e.sizesGiven ? e.packSize : e.data.size();
  uint64_t unpack = e.sizesGiven ? e.unpackSize : e.data.size();
  if ((pack >> 32) != 0 || (unpack >> 32) != 0) flags |= 0x0100;
  Bytes h = {0, 0, e.type, uint8_t(flags), uint8_t(flags >> 8), 0, 0};
  put4(h, uint32_t(pack));
  put4(h, uint32_t(unpack));
  h.push_back(e.hostOs);
  put4(h, e.crcGiven ? e.dataCrc : referenceCrc32(e.data.data(), e.data.size()));
  put4(h, 0x5A8C6000);  // 2025-04-12 12:00:00
  h.push_back(e.unpackVersion);
  h.push_back(e.method);
  Bytes name = e.nameField.empty() ? bytesOf(e.name) : e.nameField;
  put2(h, uint32_t(name.size()));
  put4(h, e.attributes);
  if (flags & 0x0100) {
    put4(h, uint32_t(pack >> 32));
    put4(h, uint32_t(unpack >> 32));
  }
  h.insert(h.end(), name.begin(), name.end());
  h.insert(h.end(), e.serviceData.begin(), e.serviceData.end());
  h = sealed(h);
  if (e.breakHeaderCrc) h[0] ^= 0x55;
  h.insert(h.end(), e.data.begin(), e.data.end());
  return h;
}

Bytes rawBlock(uint8_t type, uint16_t flags) {
  return sealed(Bytes{0, 0, type, uint8_t(flags), uint8_t(flags >> 8), 0, 0});
}

Bytes endBlock(uint16_t flags = 0) { return rawBlock(0x7B, flags); }

Bytes archive(const std::vector<Bytes>& blocks, uint16_t mainFlags = 0, bool withEnd = true) {
  Bytes b = archiveStart(mainFlags);
  for (const Bytes& part : blocks) b.insert(b.end(), part.begin(), part.end());
  if (withEnd) {
    Bytes end = endBlock();
    b.insert(b.end(), end.begin(), end.end());
  }
  return b;
}

Entry file(const std::string& name, const std::string& content, uint16_t flags = 0) {
  Entry e;
  e.name = name;
  e.data = bytesOf(content);
  e.flags = flags;
  return e;
}

// What the driver told the front end beyond the log lines.
struct Calls {
  std::vector<std::pair<std::string, bool>> started;  // name, skipped
  int passwordAsked = 0;
  std::string password;
  std::vector<std::string> volumesAsked;
  // Output sizes seen at the first progress report of each entry.
  std::string watchedFile;
  std::vector<int64_t> sizesAtProgress;
};
Calls gCalls;

bool onFileStart(const char* name, bool skipped) {
  gCalls.started.emplace_back(name, skipped);
  return true;
}
bool askPassword(const char*, char* password) {
  gCalls.passwordAsked++;
  if (gCalls.password.empty()) return false;
  bix::copyTextLimited(password, gCalls.password.c_str(), 128);
  return true;
}
int askNextVolume(char* path) {
  gCalls.volumesAsked.push_back(path);
  return 0;
}
void onProgress(int64_t, int64_t) {
  if (gCalls.watchedFile.empty()) return;
  std::error_code error;
  auto size = fs::file_size(gCalls.watchedFile, error);
  if (!error) gCalls.sizesAtProgress.push_back(int64_t(size));
}

// The recorder of the shared workspace plus the calls above.
void installCalls() {
  gCalls = Calls();
  bix::FrontEnd fe = bix::frontEnd();
  fe.onFileStart = onFileStart;
  fe.askPassword = askPassword;
  fe.askNextVolume = askNextVolume;
  fe.onProgress = onProgress;
  bix::setFrontEnd(fe);
}

struct Outcome {
  int code;
  uint32_t done;
};

Outcome extract(const fs::path& path) {
  bix::ExtractOptions options;
  options.fileMasks.add("*");
  options.archiveNames.add(path.string().c_str());
  uint32_t done = bix::runExtraction(options);
  return {bix::exitCode(), done};
}

class DriverRules : public ::testing::Test {
 protected:
  DriverRules() : space(new Workspace()), ws(space.get()) {}
  void SetUp() override { installCalls(); }
  // A new empty workspace (the old one is removed first: each one returns
  // to the folder that was current when it was made).
  void fresh() {
    space.reset();
    space.reset(new Workspace());
    ws = space.get();
    installCalls();
  }
  Outcome extractBytes(const Bytes& bytes, const std::string& name = "a.bix") {
    writeBytes(ws->root / name, bytes);
    return extract(ws->root / name);
  }
  bool startedAs(const std::string& name, bool skipped) const {
    for (auto& call : gCalls.started)
      if (call.first == name && call.second == skipped) return true;
    return false;
  }
  std::unique_ptr<Workspace> space;
  Workspace* ws;
};

// "__bix_" entries: passed over without a log line in a normal archive; in
// a solid one logged as skipped, decoded, not written, not counted.
TEST_F(DriverRules, ReservedNamesAreSkippedOrOnlyDecoded) {
  for (bool solid : {false, true}) {
    fresh();
    Outcome run = extractBytes(archive({block(file("dir/__BIX_setup.txt", "hidden")), block(file("b.txt", "bb"))},
                                   solid ? 0x0008 : 0));
    EXPECT_EQ(run.code, bix::ExitSuccess) << solid;
    EXPECT_EQ(run.done, 1u) << solid;
    EXPECT_EQ(filesBelow(ws->dest), std::vector<std::string>{"b.txt"}) << solid;
    EXPECT_EQ(startedAs("dir\\__BIX_setup.txt", true), solid);
    EXPECT_EQ(gCalls.started.size(), solid ? 2u : 1u);
  }
}

// An entry continued from a previous volume met directly: announced as
// extracted, but nothing is created or read; the walk goes on behind it.
TEST_F(DriverRules, ContinuedEntryMetDirectlyIsNotExtracted) {
  for (bool solid : {false, true}) {
    fresh();
    Outcome run = extractBytes(archive({block(file("tail.txt", "end of a file", 0x0001)), block(file("b.txt", "bb"))},
                                   solid ? 0x0008 : 0));
    EXPECT_EQ(run.code, bix::ExitSuccess) << solid;
    EXPECT_EQ(run.done, 1u) << solid;
    EXPECT_TRUE(startedAs("tail.txt", false)) << solid;
    EXPECT_EQ(filesBelow(ws->dest), std::vector<std::string>{"b.txt"}) << solid;
    EXPECT_FALSE(recorder().logged("CRC failed")) << solid;
  }
}

// An authenticity block (service "AV", old types 0x76 and 0x79) ends the
// walk at the next file entry of the volume.
TEST_F(DriverRules, AuthenticityBlockStopsAtNextFile) {
  Entry av;
  av.type = 0x7A;
  av.name = "AV";
  av.data = bytesOf("signature");
  const Bytes markers[] = {block(av), rawBlock(0x76, 0), rawBlock(0x79, 0)};
  for (const Bytes& marker : markers) {
    fresh();
    Outcome run = extractBytes(archive({block(file("a.txt", "aa")), marker, block(file("b.txt", "bb"))}));
    EXPECT_EQ(run.code, bix::ExitSuccess) << int(marker[2]);
    EXPECT_EQ(filesBelow(ws->dest), std::vector<std::string>{"a.txt"}) << int(marker[2]);
    EXPECT_EQ(gCalls.started.size(), 1u);
  }
}

// Unknown unpack versions: "Unknown method in %s", warning code, no output,
// the next entry extracted; a stored entry is known whatever its version.
TEST_F(DriverRules, UnknownMethod) {
  Entry old = file("old.txt", "xxxx");
  old.unpackVersion = 20;
  old.method = 0x33;
  Entry stored20 = file("stored20.txt", "plain");
  stored20.unpackVersion = 20;
  Outcome run = extractBytes(archive({block(old), block(stored20), block(file("b.txt", "bb"))}));
  EXPECT_EQ(run.code, bix::ExitWarning);
  EXPECT_TRUE(recorder().logged("Unknown method in old.txt"));
  EXPECT_FALSE(recorder().logged("stored20"));
  EXPECT_EQ(filesBelow(ws->dest), (std::vector<std::string>{"b.txt", "stored20.txt"}));
  EXPECT_EQ(readBytes(ws->dest / "stored20.txt"), bytesOf("plain"));
}

// Exit codes over a run: 1 only replaces 0; 3 and 9 always replace.
TEST_F(DriverRules, ExitCodePrecedenceOverEntries) {
  Entry unknown = file("unknown.txt", "u");
  unknown.unpackVersion = 15;
  unknown.method = 0x31;
  Entry badCrc = file("bad.txt", "some data");
  badCrc.crcGiven = true;
  badCrc.dataCrc = 0x12345678;
  Entry blocked = file("blocked", "b");  // a folder of that name is in the way
  struct Case {
    std::vector<Entry> entries;
    int code;
  };
  const Case cases[] = {
      {{unknown, badCrc}, bix::ExitChecksum},
      {{badCrc, unknown}, bix::ExitChecksum},
      {{blocked, badCrc}, bix::ExitChecksum},
      {{badCrc, blocked}, bix::ExitCreate},
      {{blocked, unknown}, bix::ExitCreate},
  };
  for (const Case& c : cases) {
    fresh();
    recorder().replaceAnswer = 'Y';
    fs::create_directory(ws->dest / "blocked");
    std::vector<Bytes> blocks;
    for (const Entry& e : c.entries) blocks.push_back(block(e));
    blocks.push_back(block(file("ok.txt", "ok")));
    Outcome run = extractBytes(archive(blocks));
    EXPECT_EQ(run.code, c.code) << c.entries[0].name << " " << c.entries[1].name;
    // Whatever failed left no file; the good entry is there.
    EXPECT_EQ(filesBelow(ws->dest), std::vector<std::string>{"ok.txt"});
    EXPECT_TRUE(fs::is_directory(ws->dest / "blocked"));
  }
  EXPECT_TRUE(recorder().logged("Cannot create blocked"));
}

// A stored entry of 0 bytes: created empty, its CRC (0) matches.
TEST_F(DriverRules, EmptyStoredEntry) {
  Entry empty = file("empty.txt", "");
  Outcome run = extractBytes(archive({block(empty)}));
  EXPECT_EQ(run.code, bix::ExitSuccess);
  EXPECT_EQ(run.done, 1u);
  ASSERT_TRUE(fs::exists(ws->dest / "empty.txt"));
  EXPECT_EQ(fs::file_size(ws->dest / "empty.txt"), 0u);
}

// The output gets its final length before any data, unless the sizes look
// implausible or a header of the archive was damaged. The size of the file
// is looked at when the first packed bytes have been read.
TEST_F(DriverRules, LengthReservation) {
  struct Case {
    const char* label;
    uint64_t pack, unpack;
    size_t stored;  // packed bytes really present
    bool reserved;
  };
  const Case cases[] = {
      {"plausible", 16, 16, 16, true},
      {"ratio just below 2048", 16, 32767, 16, true},
      {"ratio 2048", 16, 32768, 16, false},
      {"huge size, data not in the file", 60000, 100000000, 16, false},
      {"huge size, data in the file", 60000, 100000000, 60000, true},
  };
  for (const Case& c : cases) {
    fresh();
    Entry e = file("r.bin", std::string(c.stored, 'r'));
    e.sizesGiven = true;
    e.packSize = c.pack;
    e.unpackSize = c.unpack;
    e.crcGiven = true;
    e.dataCrc = 0;
    gCalls.watchedFile = (ws->dest / "r.bin").string();
    extractBytes(archive({block(e)}, 0, false));
    ASSERT_FALSE(gCalls.sizesAtProgress.empty()) << c.label;
    EXPECT_EQ(gCalls.sizesAtProgress[0], c.reserved ? int64_t(c.unpack) : 0) << c.label;
    // The CRC fails: nothing stays, reserved or not.
    EXPECT_FALSE(fs::exists(ws->dest / "r.bin")) << c.label;
  }
}

// After a damaged header no output is reserved for the rest of the run.
TEST_F(DriverRules, NoReservationAfterDamagedHeader) {
  Entry damaged = file("d.txt", "dddd");
  damaged.breakHeaderCrc = true;
  Entry later = file("r.bin", std::string(16, 'r'));
  gCalls.watchedFile = (ws->dest / "r.bin").string();
  Outcome run = extractBytes(archive({block(damaged), block(later)}));
  EXPECT_TRUE(recorder().logged("The file \"d.txt\" header is corrupt"));
  EXPECT_EQ(run.code, bix::ExitWarning);
  ASSERT_FALSE(gCalls.sizesAtProgress.empty());
  EXPECT_EQ(gCalls.sizesAtProgress[0], 0);
  EXPECT_EQ(readBytes(ws->dest / "r.bin"), Bytes(16, 'r'));
}

// A packed size near 2^64 wraps the next block position round to a small
// value; such a header is corrupt, and nothing is reserved or created.
TEST_F(DriverRules, WrappingPackedSizeIsCorrupt) {
  Entry e = file("huge.bin", std::string(16, 'h'));
  e.sizesGiven = true;
  e.packSize = ~uint64_t(0) - 15;
  e.unpackSize = uint64_t(1) << 40;
  gCalls.watchedFile = (ws->dest / "huge.bin").string();
  Outcome run = extractBytes(archive({block(e), block(file("b.txt", "bb"))}));
  EXPECT_EQ(run.code, bix::ExitChecksum);
  EXPECT_TRUE(recorder().logged("The file \"???\" header is corrupt"));
  for (int64_t size : gCalls.sizesAtProgress) EXPECT_LT(size, 1 << 20);
  EXPECT_FALSE(fs::exists(ws->dest / "huge.bin"));
}

// The replace prompt answered No: in a solid archive the entry is announced
// as extracted and decoded without output, and the stream goes on; in a
// normal one it is passed over. The old file stays either way.
TEST_F(DriverRules, ReplaceNoInSolidAndNormalArchives) {
  for (bool solid : {false, true}) {
    fresh();
    recorder().replaceAnswer = 'N';
    writeBytes(ws->dest / "a.txt", bytesOf("old"));
    Outcome run = extractBytes(archive({block(file("a.txt", "new contents")), block(file("b.txt", "bb"))},
                                   solid ? 0x0008 : 0));
    EXPECT_EQ(run.code, bix::ExitSuccess) << solid;
    EXPECT_EQ(run.done, 1u) << solid;
    EXPECT_TRUE(startedAs("a.txt", false)) << solid;
    EXPECT_EQ(readBytes(ws->dest / "a.txt"), bytesOf("old")) << solid;
    EXPECT_EQ(readBytes(ws->dest / "b.txt"), bytesOf("bb")) << solid;
  }
}

// Rename answers: a bare name stays in the entry's folder, a name with a
// folder part replaces the whole path (its folders are made).
TEST_F(DriverRules, RenameAnswers) {
  struct Case {
    std::string answer;
    std::string created;
  };
  const Case cases[] = {{"new.txt", "docs/new.txt"}, {"other\\new.txt", "other/new.txt"}};
  for (const Case& c : cases) {
    fresh();
    fs::create_directory(ws->dest / "docs");
    writeBytes(ws->dest / "docs" / "old.txt", bytesOf("old"));
    recorder().replaceAnswer = 'R';
    recorder().renameTo = c.answer;
    Outcome run = extractBytes(archive({block(file("docs\\old.txt", "fresh"))}));
    EXPECT_EQ(run.code, bix::ExitSuccess) << c.answer;
    EXPECT_EQ(readBytes(ws->dest / c.created), bytesOf("fresh")) << c.answer;
    EXPECT_EQ(readBytes(ws->dest / "docs" / "old.txt"), bytesOf("old")) << c.answer;
    EXPECT_EQ(recorder().replaceAsked, std::vector<std::string>{"docs\\old.txt"});
  }
}

// Folder entries: an archive of folders only counts them and succeeds; an
// existing folder gets the entry's time; a file in the way is replaced after
// Yes, and after No the folder cannot be made (message 111, code 9).
TEST_F(DriverRules, Folders) {
  Entry folder = file("tree\\leaf", "");
  folder.flags = 0x00E0;
  folder.attributes = 0x10;
  fs::create_directories(ws->dest / "tree" / "leaf");
  Outcome run = extractBytes(archive({block(folder), block([] {
                                   Entry e = file("other", "");
                                   e.flags = 0x00E0;
                                   e.attributes = 0x10;
                                   return e;
                                 }())}));
  EXPECT_EQ(run.code, bix::ExitSuccess);
  EXPECT_EQ(run.done, 2u);
  EXPECT_TRUE(fs::is_directory(ws->dest / "other"));
  bix::FindData found;
  ASSERT_TRUE(bix::findFile("tree\\leaf", nullptr, found));
  EXPECT_EQ(found.modifyTime.year, 2025);
  EXPECT_EQ(found.modifyTime.month, 4);
  EXPECT_EQ(found.modifyTime.day, 12);

  for (char answer : {'Y', 'N'}) {
    fresh();
    writeBytes(ws->dest / "leaf", bytesOf("a file"));
    recorder().replaceAnswer = answer;
    Entry leaf = file("leaf", "");
    leaf.flags = 0x00E0;
    leaf.attributes = 0x10;
    run = extractBytes(archive({block(leaf)}));
    EXPECT_EQ(recorder().replaceAsked, std::vector<std::string>{"leaf"}) << answer;
    EXPECT_EQ(fs::is_directory(ws->dest / "leaf"), answer == 'Y');
    EXPECT_EQ(recorder().logged("Cannot create folder leaf"), answer == 'N');
    EXPECT_EQ(run.code, answer == 'Y' ? bix::ExitSuccess : bix::ExitCreate);
  }
}

// A narrow name that looks harmless beside a packed wide name that climbs
// out: the wide name is made safe on its own, both land inside.
TEST_F(DriverRules, HostileWideNameStaysInside) {
  const std::string narrow = "good.txt";
  const std::u16string wide = u"..\\..\\evil.txt";
  Bytes field = bytesOf(narrow);
  field.push_back(0);
  field.push_back(0);  // high byte
  for (size_t i = 0; i < wide.size(); i++) {
    if (i % 4 == 0) field.push_back(0x00);  // four literal low bytes
    field.push_back(uint8_t(wide[i]));
  }
  Entry e = file("", "payload", 0x0200);
  e.nameField = field;
  Outcome run = extractBytes(archive({block(e)}));
  EXPECT_EQ(run.code, bix::ExitSuccess);
  EXPECT_EQ(filesBelow(ws->dest), std::vector<std::string>{"evil.txt"});
  EXPECT_FALSE(fs::exists(ws->root / "evil.txt"));
  EXPECT_FALSE(fs::exists(ws->root.parent_path() / "evil.txt"));
}

// The password is asked once per run, for the first encrypted entry; a
// wrong one fails every encrypted entry by its CRC (message 112, code 3).
TEST_F(DriverRules, PasswordAskedOncePerRun) {
  Entry one = file("one.txt", std::string(16, '1'), 0x0004);
  Entry two = file("two.txt", std::string(16, '2'), 0x0004);
  gCalls.password = "not the key";
  Outcome run = extractBytes(archive({block(one), block(two)}));
  EXPECT_EQ(gCalls.passwordAsked, 1);
  EXPECT_EQ(run.code, bix::ExitChecksum);
  EXPECT_TRUE(recorder().logged("CRC failed in the encrypted file one.txt (wrong password ?)"));
  EXPECT_TRUE(recorder().logged("CRC failed in the encrypted file two.txt (wrong password ?)"));
  EXPECT_TRUE(filesBelow(ws->dest).empty());
}

// Volumes built by hand (old numbering: v.bix, v.b00): between entries
// through the end block's next-volume flag, and inside an entry through a
// volume that ends without an end block. A missing volume: message 119.
TEST_F(DriverRules, VolumeSwitchBetweenEntries) {
  for (bool present : {true, false}) {
    fresh();
    writeBytes(ws->root / "v.bix", archive({block(file("a.txt", "first")), endBlock(0x0001)}, 0, false));
    if (present) writeBytes(ws->root / "v.b00", archive({block(file("b.txt", "second"))}));
    Outcome run = extract(ws->root / "v.bix");
    EXPECT_EQ(readBytes(ws->dest / "a.txt"), bytesOf("first"));
    if (present) {
      EXPECT_EQ(run.code, bix::ExitSuccess);
      EXPECT_TRUE(recorder().logged("Extracting from v.b00"));
      EXPECT_EQ(readBytes(ws->dest / "b.txt"), bytesOf("second"));
    } else {
      EXPECT_EQ(run.code, bix::ExitWarning);
      EXPECT_TRUE(recorder().logged("The required volume is absent"));
      EXPECT_EQ(gCalls.volumesAsked.size(), 1u);
      EXPECT_EQ(filesBelow(ws->dest), std::vector<std::string>{"a.txt"});
    }
  }
}

TEST_F(DriverRules, VolumeSwitchInsideAnEntry) {
  const std::string whole = "the first part|and the second part";
  const std::string second = whole.substr(15);
  // 0 whole set, 1 bad part CRC, 2 next volume missing, 3 the same with an
  // empty first part (whose CRC, that of nothing, the empty output matches).
  for (int variant = 0; variant < 4; variant++) {
    fresh();
    const std::string first = variant == 3 ? "" : whole.substr(0, 15);
    Entry part1 = file("s.txt", first, 0x0002);
    part1.sizesGiven = true;
    part1.packSize = first.size();
    part1.unpackSize = whole.size();
    part1.crcGiven = true;  // the CRC of this volume's packed data
    part1.dataCrc = referenceCrc32(part1.data.data(), part1.data.size()) ^ (variant == 1 ? 1 : 0);
    Entry part2 = file("s.txt", second, 0x0001);
    part2.sizesGiven = true;
    part2.packSize = second.size();
    part2.unpackSize = whole.size();
    part2.crcGiven = true;
    part2.dataCrc = referenceCrc32(reinterpret_cast<const uint8_t*>(whole.data()), whole.size());
    writeBytes(ws->root / "v.bix", archive({block(part1)}, 0, false));
    if (variant < 2) writeBytes(ws->root / "v.b00", archive({block(part2), block(file("c.txt", "c"))}));
    Outcome run = extract(ws->root / "v.bix");
    if (variant < 2) {
      EXPECT_EQ(readBytes(ws->dest / "s.txt"), bytesOf(whole)) << variant;
      EXPECT_EQ(readBytes(ws->dest / "c.txt"), bytesOf("c")) << variant;
      EXPECT_EQ(recorder().logged("Packed data CRC failed in s.txt"), variant == 1);
      EXPECT_EQ(run.code, bix::ExitSuccess) << variant;
    } else {
      EXPECT_TRUE(recorder().logged("The required volume is absent"));
      EXPECT_TRUE(recorder().logged("CRC failed in s.txt"));
      EXPECT_EQ(run.code, bix::ExitChecksum);
      EXPECT_TRUE(filesBelow(ws->dest).empty());
    }
  }
}

#if !defined(_WIN32)
// The fatal ends, in a child process: Cancel in the replace prompt and a
// stop during the data transfer end the run with 255; the file being
// written is deleted, an existing file is left as it was.
unsigned fastClock() {
  static unsigned now = 0;
  return now += 1000;
}
void stopOnProgress(int64_t, int64_t) { bix::setStopState(bix::StopState::Break); }

TEST_F(DriverRules, UserBreakLeavesNoPartialFile) {
  ::testing::FLAGS_gtest_death_test_style = "fast";
  writeBytes(ws->dest / "keep.txt", bytesOf("old"));
  recorder().replaceAnswer = 'C';
  const Bytes cancelled = archive({block(file("keep.txt", "new"))});
  EXPECT_EXIT(extractBytes(cancelled), ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(readBytes(ws->dest / "keep.txt"), bytesOf("old"));

  const Bytes big = archive({block(file("big.bin", std::string(200000, 'b')))});
  EXPECT_EXIT(
      {
        bix::FrontEnd fe = bix::frontEnd();
        fe.onProgress = stopOnProgress;
        bix::setFrontEnd(fe);
        bix::setTickSource(fastClock);
        extractBytes(big);
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_FALSE(fs::exists(ws->dest / "big.bin"));
}
#endif

}  // namespace
