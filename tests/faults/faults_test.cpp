// Faults during an extraction (each run in a child process):
//   - a disk that fills up: the write-error question, Retry asks again,
//     Cancel ends with code 5; earlier files stay, the half-written one goes;
//   - a read error in the archive: fatal, code 2, no half-written file;
//   - a volume that is missing or vanishes, between entries and within one;
//   - an output that cannot be written and a destination where nothing can
//     be created: "Cannot create", code 9, the other entries go on;
//   - resources: a claimed unpacked size of petabytes reserves no space and
//     ends quickly; the memory a PPMd header can claim is bounded, and too
//     little memory ends the run with "Not enough memory" (code 8).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#define BIX_FAULTS_SECCOMP 1
#endif

#include "archive/archive_reader.h"
#include "crypt/crc32.h"
#include "fuzz/sample_archives.h"
#include "pack/archive_writer.h"
#include "tests/corruption/child_extraction.h"
#include "unpack/filter_scheduler.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root = fs::temp_directory_path() / ("bix-faults-" + std::to_string(random()));
    dest = root / "dest";
    fs::create_directories(dest);
  }
  void TearDown() override {
    for (const fs::path& m : mounts) umount2(m.c_str(), MNT_DETACH);
    for (const fs::path& f : immutable) std::system(("chattr -i '" + f.string() + "' 2>/dev/null").c_str());
    std::error_code error;
    fs::remove_all(root, error);
  }

  // A small tmpfs of the given size at path; false when mounting is not allowed.
  bool mountSmall(const fs::path& path, const std::string& options) {
    fs::create_directories(path);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts.push_back(path);
    return true;
  }

  // Stored entries; returns the archive path.
  fs::path storedArchive(const std::string& name, const std::vector<std::pair<std::string, Bytes>>& files) {
    fs::path path = root / name;
    bix::ArchiveWriter writer;
    EXPECT_TRUE(writer.create(path.string()));
    for (const auto& [entryName, data] : files) {
      bix::EntryInfo info;
      info.name = entryName;
      EXPECT_TRUE(writer.addFile(info, data.data(), data.size()));
    }
    EXPECT_TRUE(writer.finish());
    return path;
  }

  childrun::Setup setupFor(const fs::path& archive, const fs::path& where) {
    childrun::Setup s;
    s.dest = where.string();
    s.archive = archive.string();
    return s;
  }

  fs::path root, dest;
  std::vector<fs::path> mounts, immutable;
};

TEST_F(Faults, FullDiskAsksRetryAndCancelEndsWithWriteError) {
  const fs::path small = root / "small";
  if (!mountSmall(small, "size=64k")) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const Bytes first = fuzz::sampleText(8000, 1), big = fuzz::sampleNoise(300000, 2), third = fuzz::sampleText(100, 3);
  fs::path archive = storedArchive("full.bix", {{"first.txt", first}, {"big.bin", big}, {"third.txt", third}});

  childrun::Setup setup = setupFor(archive, small);
  setup.retryAnswers = 1;  // Retry once: the disk stays full, the question comes again; then Cancel
  childrun::Result r = childrun::run(setup);

  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.code, bix::ExitWrite);
  EXPECT_EQ(r.count("retry:"), 2);
  EXPECT_TRUE(r.logged("Write error in the file")) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(readAll(small / "first.txt"), first);  // earlier files stay intact
  EXPECT_FALSE(fs::exists(small / "big.bin"));     // the half-written file is deleted
  EXPECT_FALSE(fs::exists(small / "third.txt"));
}

#ifdef BIX_FAULTS_SECCOMP
// In the child: every read of 16 KB or more fails with EIO. Headers are read
// in small pieces, packed data in large ones, so the archive opens and the
// error strikes in the middle of an entry's data.
void failLargeReads() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 16384, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    _exit(99);
}

TEST_F(Faults, ReadErrorInArchiveIsFatalAndLeavesNoPartialFile) {
  const Bytes first = fuzz::sampleText(1000, 4), big = fuzz::sampleNoise(200000, 5);
  fs::path archive = storedArchive("unreadable.bix", {{"first.txt", first}, {"big.bin", big}, {"after.txt", first}});
  childrun::Setup setup = setupFor(archive, dest);
  setup.beforeRun = failLargeReads;
  childrun::Result r = childrun::run(setup);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  ASSERT_NE(r.code, 99) << "seccomp is not available";
  EXPECT_EQ(r.code, bix::ExitFatal);
  EXPECT_TRUE(r.logged("Read error in the file")) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(readAll(dest / "first.txt"), first);
  EXPECT_FALSE(fs::exists(dest / "big.bin"));
  EXPECT_FALSE(fs::exists(dest / "after.txt"));
}
#endif

// The sample volume set: first.bin lies in the first volume, second.txt
// runs through all three.
class VolumeFaults : public Faults {
 protected:
  void SetUp() override {
    Faults::SetUp();
    fs::path scratch = root / "scratch";
    fs::create_directories(scratch);
    for (auto& s : fuzz::sampleArchives(scratch.string()))
      if (s.name == "volumes") sample = s;
    fs::remove_all(scratch);
    ASSERT_EQ(sample.volumes.size(), 3u);
    for (size_t v = 0; v < sample.volumes.size(); v++) {
      std::ofstream out(root / sample.volumeNames[v], std::ios::binary);
      out.write(reinterpret_cast<const char*>(sample.volumes[v].data()), std::streamsize(sample.volumes[v].size()));
    }
  }
  fs::path volume(size_t k) const { return root / sample.volumeNames[k]; }
  const Bytes& file(const std::string& name) const {
    for (const auto& f : sample.files)
      if (f.path == name) return f.data;
    static const Bytes none;
    return none;
  }
  fuzz::SampleArchive sample;
};

TEST_F(VolumeFaults, MissingVolumeWithinAnEntry) {
  fs::remove(volume(1));
  childrun::Result r = childrun::run(setupFor(volume(0), dest));
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  // The missing volume (warning) leaves the entry short: its check fails.
  EXPECT_EQ(r.code, bix::ExitChecksum);
  EXPECT_GE(r.count("volume:"), 1);
  EXPECT_TRUE(r.logged("The required volume is absent")) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(readAll(dest / "first.bin"), file("first.bin"));
  // The entry whose continuation is missing must not remain, cut short.
  EXPECT_FALSE(fs::exists(dest / "second.txt")) << fs::file_size(dest / "second.txt") << " bytes left";
}

TEST_F(VolumeFaults, VolumeVanishingDuringTheRun) {
  const fs::path third = volume(2);
  childrun::Setup setup = setupFor(volume(0), dest);
  setup.onFileStart = [third](const char* name) {
    if (std::string(name).find("second") != std::string::npos) fs::remove(third);
    return true;
  };
  childrun::Result r = childrun::run(setup);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.code, bix::ExitChecksum);
  EXPECT_TRUE(r.logged("The required volume is absent"));
  EXPECT_EQ(readAll(dest / "first.bin"), file("first.bin"));
  EXPECT_FALSE(fs::exists(dest / "second.txt"));
}

TEST_F(VolumeFaults, VolumeBroughtBackWhenAskedCompletesTheRun) {
  const fs::path second = volume(1), aside = root / "aside.bin";
  fs::rename(second, aside);
  childrun::Setup setup = setupFor(volume(0), dest);
  setup.askNextVolume = [second, aside](char* path) {
    fs::rename(aside, second);  // the user inserts the disk and answers Retry
    return 1;
  };
  childrun::Result r = childrun::run(setup);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.code, 0) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(r.count("volume:"), 1);
  EXPECT_EQ(readAll(dest / "second.txt"), file("second.txt"));
}

// A set whose second volume begins with a new entry: the volume size is
// searched so that the first entry ends its volume.
TEST_F(Faults, MissingVolumeBetweenEntries) {
  const Bytes a = fuzz::sampleNoise(500, 6), b = fuzz::sampleText(300, 7);
  fs::path base;
  for (uint64_t size = 520; size < 700 && base.empty(); size++) {
    fs::path folder = root / ("set" + std::to_string(size));
    fs::create_directories(folder);
    bix::WriterOptions options;
    options.volumeSize = size;
    bix::ArchiveWriter writer(options);
    bix::EntryInfo ia, ib;
    ia.name = "a.bin";
    ib.name = "b.txt";
    ASSERT_TRUE(writer.create((folder / "set.bix").string()));
    ASSERT_TRUE(writer.addFile(ia, a.data(), a.size()) && writer.addFile(ib, b.data(), b.size()) && writer.finish());
    if (writer.volumes().size() != 2) continue;
    bix::ArchiveReader reader;
    ASSERT_TRUE(reader.open(writer.volumes()[1].c_str()) && reader.identify(true));
    if (reader.readHeader() > 0 && reader.curHeaderType == bix::BlockFile &&
        (reader.fileHeader.flags & bix::EntrySplitBefore) == 0 && std::string(reader.fileHeader.name) == "b.txt") {
      reader.close();
      fs::remove(writer.volumes()[1]);
      base = writer.volumes()[0];
    }
  }
  if (base.empty()) GTEST_SKIP() << "the writer split every tried set inside an entry";
  childrun::Result r = childrun::run(setupFor(base, dest));
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.code, bix::ExitWarning);
  EXPECT_TRUE(r.logged("The required volume is absent"));
  EXPECT_EQ(readAll(dest / "a.bin"), a);
  EXPECT_FALSE(fs::exists(dest / "b.txt"));
}

TEST_F(Faults, OutputThatCannotBeReplacedIsReportedAndOthersGoOn) {
  const Bytes one = fuzz::sampleText(300, 8), two = fuzz::sampleText(400, 9);
  fs::path archive = storedArchive("locked.bix", {{"locked.txt", one}, {"free.txt", two}});
  const Bytes old = {'o', 'l', 'd'};
  { std::ofstream(dest / "locked.txt", std::ios::binary).write("old", 3); }
  if (std::system(("chattr +i '" + (dest / "locked.txt").string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot make a file immutable here (needs root and a file system with chattr)";
  immutable.push_back(dest / "locked.txt");
  childrun::Result r = childrun::run(setupFor(archive, dest));
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.code, bix::ExitCreate);
  EXPECT_TRUE(r.logged("Cannot create")) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(readAll(dest / "locked.txt"), old);
  EXPECT_EQ(readAll(dest / "free.txt"), two);
}

TEST_F(Faults, DestinationWhereNothingCanBeCreated) {
  const fs::path readOnly = root / "ro";
  if (!mountSmall(readOnly, "size=64k")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  if (mount("tmpfs", readOnly.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") != 0)
    GTEST_SKIP() << "cannot remount read-only";
  fs::path scratch = root / "scratch";
  fs::create_directories(scratch);
  fuzz::SampleArchive stored;
  for (auto& s : fuzz::sampleArchives(scratch.string()))
    if (s.name == "stored") stored = s;
  ASSERT_FALSE(stored.volumes.empty());
  fs::path archive = root / "stored.bix";
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(stored.volumes[0].data()), std::streamsize(stored.volumes[0].size()));
  childrun::Result r = childrun::run(setupFor(archive, readOnly));
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.code, bix::ExitCreate);
  EXPECT_TRUE(r.logged("Cannot create folder")) << ::testing::PrintToString(r.lines);
  EXPECT_TRUE(r.logged("Cannot create")) << ::testing::PrintToString(r.lines);
  EXPECT_TRUE(fs::is_empty(readOnly));
}

// --- resources --------------------------------------------------------------

// An LZ entry whose header claims an unpacked size the data cannot have.
fs::path claimedSizeArchive(const fs::path& root, uint64_t claimed, const Bytes& data) {
  fs::path path = root / "claim.bix";
  Bytes stream = fuzz::packLz(data, 3);
  bix::PackedData p;
  p.data = stream.data();
  p.size = stream.size();
  p.unpackSize = claimed;
  p.crc = bix::crc32(data.data(), data.size());
  bix::ArchiveWriter writer;
  bix::EntryInfo info;
  info.name = "claim.bin";
  EXPECT_TRUE(writer.create(path.string()) && writer.addPacked(info, p) && writer.finish());
  return path;
}

TEST_F(Faults, PetabyteClaimReservesNothingAndEndsQuickly) {
  const Bytes data = fuzz::sampleBinary(5000, 10);
  for (uint64_t claimed : {uint64_t(1) << 50, uint64_t(99999999), uint64_t(0xFFFFFFFF)}) {
    fs::path archive = claimedSizeArchive(root, claimed, data);
    childrun::Setup setup = setupFor(archive, dest);
    setup.alarmSeconds = 20;  // "ends quickly": a run that goes on ends as SIGALRM
    childrun::Result r = childrun::run(setup);
    ASSERT_TRUE(r.exited) << claimed << ": signal " << r.signal;
    const fs::path out = dest / "claim.bin";
    if (fs::exists(out)) {
      struct stat st {};
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      EXPECT_EQ(readAll(out), data) << claimed;                 // only a correct file may stay
      EXPECT_LT(uint64_t(st.st_blocks) * 512, 1u << 20) << claimed;  // no space kept reserved
    }
    fs::remove_all(dest);
    fs::create_directories(dest);
  }
}

// Runs an extraction of a PPMd entry whose header asks for megabytes of
// model memory, in a child whose address space is limited to its present
// size plus room.
// Lets this process map at most `room` bytes beyond what it maps now.
void limitAddressSpace(uint64_t room) {
  std::ifstream status("/proc/self/status");
  uint64_t kb = 0;
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 7, "VmSize:") == 0) kb = std::strtoull(line.c_str() + 7, nullptr, 10);
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = kb * 1024 + room;
  setrlimit(RLIMIT_AS, &limit);
}

childrun::Result runWithMemoryRoom(const fs::path& archive, const fs::path& dest, uint64_t room) {
  childrun::Setup setup;
  setup.dest = dest.string();
  setup.archive = archive.string();
  setup.beforeRun = [room] {
    limitAddressSpace(room);
  };
  return childrun::run(setup);
}

TEST_F(Faults, ModelMemoryIsBoundedByItsHeader) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of shadow address space and handles
  // a failed allocation itself, so an address-space limit proves nothing here.
  GTEST_SKIP() << "address-space limits do not apply under AddressSanitizer";
#endif
  const Bytes text = fuzz::sampleText(20000, 11);
  Bytes stream = fuzz::packPpmd(text, 8, 256);  // the largest arena a header can ask for
  ASSERT_FALSE(stream.empty());
  bix::PackedData p;
  p.data = stream.data();
  p.size = stream.size();
  p.unpackSize = text.size();
  p.crc = bix::crc32(text.data(), text.size());
  fs::path archive = root / "ppmd256.bix";
  bix::ArchiveWriter writer;
  bix::EntryInfo info;
  info.name = "text.txt";
  ASSERT_TRUE(writer.create(archive.string()) && writer.addPacked(info, p) && writer.finish());

  // Window (4 MB), arena (256 MB), filter memory and tables fit in 320 MB.
  childrun::Result enough = runWithMemoryRoom(archive, dest, uint64_t(320) << 20);
  ASSERT_TRUE(enough.exited) << "signal " << enough.signal;
  EXPECT_EQ(enough.code, 0) << ::testing::PrintToString(enough.lines);
  EXPECT_EQ(readAll(dest / "text.txt"), text);

  fs::remove_all(dest);
  fs::create_directories(dest);
  childrun::Result scarce = runWithMemoryRoom(archive, dest, uint64_t(100) << 20);
  ASSERT_TRUE(scarce.exited) << "signal " << scarce.signal;  // no crash on a failed allocation
  EXPECT_EQ(scarce.code, bix::ExitMemory);
  EXPECT_TRUE(scarce.logged("Not enough memory")) << ::testing::PrintToString(scarce.lines);
  EXPECT_FALSE(fs::exists(dest / "text.txt"));
}

// A comment (service block) claims the size of its unpacked data, and the
// reader holds the data in one array of that size. Ten bytes of data that
// claim 2 GB must not make the program ask for 2 GB (on a 32-bit system
// that ends the self-extractor with "Not enough memory" before its dialog).
TEST_F(Faults, CommentClaimingGigabytesAllocatesLittle) {
  const std::string text = "Title=Hi\r\n";
  // Stored: the claim exceeds the data outright. Packed: ten bytes cannot
  // unpack to 2 GB either (the bytes are no valid stream; the claim is
  // judged before they are read).
  const uint8_t methods[] = {bix::MethodStored, 0x33};
  for (uint8_t method : methods) {
    bix::PackedData p;
    p.data = reinterpret_cast<const uint8_t*>(text.data());
    p.size = text.size();
    p.unpackSize = 0x7FFFFFF0;
    p.crc = bix::crc32(text.data(), text.size());
    p.method = method;
    p.unpackVersion = 29;
    fs::path archive = root / ("claim-comment-" + std::to_string(method) + ".bix");
    {
      bix::ArchiveWriter writer;
      bix::EntryInfo info;
      info.name = "a.txt";
      ASSERT_TRUE(writer.create(archive.string()) && writer.setPackedComment(p) &&
                  writer.addFile(info, p.data, size_t(p.size)) && writer.finish());
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      alarm(30);
      limitAddressSpace(uint64_t(256) << 20);
      bix::ArchiveReader reader;
      if (!reader.open(archive.c_str()) || !reader.identify(true)) _exit(20);
      bix::GrowableArray<uint8_t> comment;
      reader.readComment(comment);  // false (damage) or the ten bytes: either is sound
      _exit(comment.count > 64 ? 21 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "method " << int(method) << ": signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "method " << int(method) << ": exit " << WEXITSTATUS(status)
                                      << " (8: the claim was allocated and failed)";
  }
}

// Filter definitions are small; the programs they load must stay small too.
// A definition of six bytes can name a code size of 0xFFFF: the bytes past
// its body read as zeros, which form a valid program of tens of thousands
// of instructions. And a definition that really carries 32000 bytes of code
// decodes to some 64000 instructions. The table may hold 1024 programs. All
// of it must fit in a budget far below what a 32-bit process can allocate (a
// failed allocation there ends the self-extractor).
TEST(FilterMemory, DefinitionsCannotClaimUnboundedProgramMemory) {
  struct Case {
    const char* what;
    uint32_t codeSize;
    uint32_t bodyBytes;  // the 42 bits of fields rounded up, then the code present
  };
  const Case cases[] = {
      {"code size past a six-byte body", 0xFFFF, 6},
      {"32000 bytes of code really present", 32000, 6 + 32000},
  };
  for (const Case& c : cases) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      alarm(60);
      limitAddressSpace(uint64_t(256) << 20);
      // The module is built without exceptions: there a failed allocation
      // ends the process. Here it is caught so the child ends plainly.
      try {
        bix::FilterScheduler scheduler;
        std::vector<uint8_t> body(c.bodyBytes, 0);
        for (uint32_t k = 0; k < bix::FilterScheduler::kMaxFilters; k++) {
          // Bits: "10" + 16-bit filter number k + 1, "00" + 4-bit start 0,
          // "10" + 16-bit code size; the code bytes (zeros) follow.
          uint64_t bits = (uint64_t(2) << 40) | (uint64_t(k + 1) << 24) | (uint64_t(2) << 16) | c.codeSize;
          // The 42 bits, most significant first, left-aligned in six bytes.
          uint64_t aligned = bits << 6;
          for (int i = 0; i < 6; i++) body[i] = uint8_t(aligned >> (40 - 8 * i));
          scheduler.defineFilter(0x80, body.data(), uint32_t(body.size()), 0, 0, 0x3FFFFF);
        }
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << c.what << ": 1024 filter definitions did not fit in 256 MB (exit "
        << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", signal "
        << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
  }
}

}  // namespace
