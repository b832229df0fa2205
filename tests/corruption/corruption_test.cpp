// Damaged archives must end the extraction cleanly. For every sample archive
// (fuzz/sample_archives.cpp: stored, LZ, PPMd, filters, solid, encrypted entries,
// encrypted headers, volumes, service blocks) every truncation point and a few hundred
// byte and bit changes are extracted in a child process. Each run must:
//   - end by itself, without a signal, within the alarm;
//   - leave nothing outside the destination folder;
//   - leave no file that failed its check: a file at an expected path holds
//     exactly the expected bytes, any other file holds the bytes of one of
//     the expected files (a damaged header may change a name);
//   - report success (exit code 0) only when every file and folder came out
//     right and no error line was written; report a checksum failure (3)
//     with an error line; never use the codes of failures that damaged
//     input cannot cause (5 write, 6 open, 8 memory; 255 user break only
//     when a password was asked for and not given).
// A silent, incomplete "success" is tolerated only where the archive format
// leaves no way to notice the damage (these are counted and printed): a cut
// exactly at a block boundary. Without an end-of-archive block (which older
// archives may lack) the archive simply ends there.
// A changed block type byte is caught by the block's header checksum.
//
// Under AddressSanitizer each child costs about ten times as much: there
// (or with BIX_QUICK_SWEEP=1 in the environment) the sweep takes a sample:
// every cut of the smaller volumes, the cuts near every block start and a
// stride through the rest of the larger ones, and fewer byte changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "fuzz/sample_archives.h"
#include "platform/errors.h"
#include "tests/corruption/child_extraction.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool quickSweep() {
  const char* env = std::getenv("BIX_QUICK_SWEEP");
  return kSanitized || (env != nullptr && env[0] == '1');
}

int changesPerArchive() { return quickSweep() ? 60 : 300; }

// Whether the sweep cuts the volume to size bytes.
bool cutIsSampled(size_t size, size_t volumeSize, const std::set<int64_t>& starts) {
  constexpr size_t kSmallVolume = 512;
  if (!quickSweep() || volumeSize <= kSmallVolume) return true;
  auto next = starts.upper_bound(int64_t(size));
  int64_t previous = *std::prev(next);
  // The first 24 bytes of every block (the common header, a salt and the
  // first cipher block) and the last few in front of the next one.
  if (int64_t(size) - previous < 24) return true;
  if (next != starts.end() && *next - int64_t(size) <= 4) return true;
  return size % 37 == 0;
}

// --- the sweep -------------------------------------------------------------

Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Sweep {
 public:
  explicit Sweep(const fuzz::SampleArchive& sample) : sample_(sample) {
    root_ = fs::temp_directory_path() / ("bix-corruption-" + std::to_string(getpid()) + "-" + sample.name);
    fs::remove_all(root_);
    dest_ = root_ / "dest";
    fs::create_directories(dest_);
    for (const auto& f : sample.files) expected_[f.path] = f.data;
  }
  ~Sweep() {
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // Extracts the sample with volume `volume` replaced by bytes; returns a
  // description of every rule broken (empty: all kept).
  std::vector<std::string> check(size_t volume, const Bytes& bytes) {
    clear();
    for (size_t v = 0; v < sample_.volumes.size(); v++) {
      std::ofstream out(root_ / sample_.volumeNames[v], std::ios::binary);
      const Bytes& data = v == volume ? bytes : sample_.volumes[v];
      out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    const childrun::Result outcome = extract();
    return judge(outcome);
  }

  // Of the last check: every expected file and folder came out right, and
  // the exit code.
  bool lastComplete = false;
  int lastCode = -1;
  // Set by the caller before a check whose damage the format cannot reveal;
  // silentIncomplete tells whether it was needed.
  bool tolerateSilent = false;
  bool silentIncomplete = false;

  // Where the blocks of the intact volume begin (the main header included).
  std::set<int64_t> blockStarts(size_t volume) {
    check(volume, sample_.volumes[volume]);
    std::set<int64_t> starts;
    bix::ReaderOptions options;
    std::strncpy(options.password, sample_.password.c_str(), sizeof options.password - 1);
    bix::ArchiveReader reader(&options);
    const std::string path = (root_ / sample_.volumeNames[volume]).string();
    if (reader.open(path.c_str()) && reader.identify(true)) {
      starts.insert(int64_t(reader.sfxOffset) + bix::kSignatureSize);
      while (reader.readHeader() > 0) {
        starts.insert(reader.curBlockPos);
        reader.seekToNextBlock();
      }
      starts.insert(reader.fileSize());
    }
    return starts;
  }

 private:
  void clear() {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dest_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    for (const auto& entry : fs::directory_iterator(root_)) {
      if (entry.path() != dest_) fs::remove_all(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(dest_)) fs::remove_all(entry.path());
  }

  childrun::Result extract() {
    childrun::Setup setup;
    setup.dest = dest_.string();
    setup.archive = (root_ / sample_.volumeNames[0]).string();
    setup.password = sample_.password;
    setup.alarmSeconds = 20;  // a hang ends as a signal
    return childrun::run(setup);
  }

  std::vector<std::string> judge(const childrun::Result& outcome) {
    std::vector<std::string> broken;
    if (!outcome.exited) {
      broken.push_back("ended by signal " + std::to_string(outcome.signal) +
                       (outcome.signal == SIGALRM ? " (hang)" : ""));
      return broken;
    }
    std::set<std::string> volumeNames(sample_.volumeNames.begin(), sample_.volumeNames.end());
    for (const auto& entry : fs::directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      if (entry.path() != dest_ && volumeNames.count(name) == 0) broken.push_back("written outside: " + name);
    }
    bool complete = true;
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dest_)) {
      const std::string path = fs::relative(entry.path(), dest_).generic_string();
      if (!entry.is_regular_file()) continue;
      found.insert(path);
      const Bytes content = readAll(entry.path());
      auto it = expected_.find(path);
      if (it != expected_.end()) {
        if (content != it->second) broken.push_back("wrong content left in " + path);
      } else {
        bool known = false;
        for (const auto& [name, data] : expected_) known = known || data == content;
        if (!known) broken.push_back("unchecked content left in " + path);
        complete = false;
      }
    }
    for (const auto& [name, data] : expected_) complete = complete && found.count(name) != 0;
    for (const std::string& folder : sample_.folders) complete = complete && fs::is_directory(dest_ / folder);
    lastComplete = complete;
    lastCode = outcome.code;

    const int code = outcome.code;
    silentIncomplete = code == 0 && !complete && outcome.errorLines.empty();
    if (code == 0 && !complete && !(silentIncomplete && tolerateSilent))
      broken.push_back("success reported for an incomplete extraction");
    if (code == 3 && outcome.errorLines.empty()) broken.push_back("checksum error without a message");
    if (code == 0 && !outcome.errorLines.empty()) broken.push_back("success reported with an error message");
    // 255: a damaged flag may claim encrypted headers, and the user who is
    // then asked for a password gives none.
    if (code == 5 || code == 6 || code == 8 || (code == 255 && outcome.count("password-declined") == 0))
      broken.push_back("exit code " + std::to_string(code) + " from damaged input");
    if (!broken.empty()) {
      broken.push_back("exit code " + std::to_string(code));
      for (const std::string& line : outcome.errorLines) broken.push_back("log: " + line);
    }
    return broken;
  }

  const fuzz::SampleArchive& sample_;
  fs::path root_, dest_;
  std::map<std::string, Bytes> expected_;
};

const std::vector<fuzz::SampleArchive>& samples() {
  static const std::vector<fuzz::SampleArchive> all = [] {
    fs::path folder = fs::temp_directory_path() / ("bix-corruption-samples-" + std::to_string(getpid()));
    fs::create_directories(folder);
    auto made = fuzz::sampleArchives(folder.string());
    fs::remove_all(folder);
    return made;
  }();
  return all;
}

std::vector<std::string> sampleNames() {
  // The kinds the sample set is expected to hold; a kind the archiver can
  // no longer write fails its test instead of silently dropping out.
  return {"stored", "lz", "ppmd", "filters", "solid", "encrypted", "headers", "volumes", "streams"};
}

const fuzz::SampleArchive* findSample(const std::string& name) {
  for (const auto& s : samples())
    if (s.name == name) return &s;
  return nullptr;
}

class Corruption : public ::testing::TestWithParam<std::string> {};

// Reports the first few broken runs of a kind of mutation.
struct Failures {
  int count = 0;
  std::string text;
  void add(const std::string& what, const std::vector<std::string>& broken) {
    if (broken.empty()) return;
    if (++count > 6) return;
    text += what + ":\n";
    for (const std::string& b : broken) text += "    " + b + "\n";
  }
};

TEST_P(Corruption, IntactArchiveExtractsCompletely) {
  const fuzz::SampleArchive* sample = findSample(GetParam());
  ASSERT_NE(sample, nullptr) << "the archiver could not write this kind";
  Sweep sweep(*sample);
  std::vector<std::string> broken = sweep.check(0, sample->volumes[0]);
  EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
  EXPECT_TRUE(sweep.lastComplete);
  EXPECT_EQ(sweep.lastCode, 0);
}

TEST_P(Corruption, EveryTruncationEndsCleanly) {
  const fuzz::SampleArchive* sample = findSample(GetParam());
  ASSERT_NE(sample, nullptr);
  Sweep sweep(*sample);
  Failures failures;
  int tolerated = 0;
  for (size_t v = 0; v < sample->volumes.size(); v++) {
    const Bytes& whole = sample->volumes[v];
    const std::set<int64_t> starts = sweep.blockStarts(v);
    ASSERT_GE(starts.size(), 3u);
    for (size_t size = 0; size < whole.size(); size++) {
      if (!cutIsSampled(size, whole.size(), starts)) continue;
      Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(size));
      sweep.tolerateSilent = starts.count(int64_t(size)) != 0;
      failures.add("volume " + std::to_string(v) + " cut to " + std::to_string(size) + " bytes", sweep.check(v, cut));
      tolerated += sweep.silentIncomplete ? 1 : 0;
    }
  }
  EXPECT_EQ(failures.count, 0) << failures.text;
  std::printf("%d cuts ended the archive silently where the format allows it\n", tolerated);
}

TEST_P(Corruption, ByteAndBitChangesEndCleanly) {
  const fuzz::SampleArchive* sample = findSample(GetParam());
  ASSERT_NE(sample, nullptr);
  Sweep sweep(*sample);
  Failures failures;
  std::mt19937 random(12345);
  for (int k = 0; k < changesPerArchive(); k++) {
    size_t v = random() % sample->volumes.size();
    Bytes changed = sample->volumes[v];
    size_t at = random() % changed.size();
    std::string what;
    if (k % 2 == 0) {
      int bit = int(random() % 8);
      changed[at] ^= uint8_t(1u << bit);
      what = "bit " + std::to_string(bit) + " of byte " + std::to_string(at);
    } else {
      uint8_t value = uint8_t(random());
      if (value == changed[at]) value ^= 0xFF;
      changed[at] = value;
      what = "byte " + std::to_string(at) + " set to " + std::to_string(value);
    }
    sweep.tolerateSilent = false;
    failures.add("volume " + std::to_string(v) + ", " + what, sweep.check(v, changed));
  }
  EXPECT_EQ(failures.count, 0) << failures.text;
}

// Every block's type byte set to each type with a meaning of its own, and to
// unknown ones: the entry that goes missing must be reported.
TEST_P(Corruption, ChangedBlockTypesAreReported) {
  const fuzz::SampleArchive* sample = findSample(GetParam());
  ASSERT_NE(sample, nullptr);
  Sweep sweep(*sample);
  Failures failures;
  const uint8_t types[] = {0x00, bix::BlockMain, bix::BlockFile, bix::BlockOldComment, 0x76, 0x77, 0x79,
                           bix::BlockService, bix::BlockEnd, 0xFF};
  for (size_t v = 0; v < sample->volumes.size(); v++) {
    const std::set<int64_t> starts = sweep.blockStarts(v);
    const int64_t mainHeaderStart = starts.empty() ? 0 : *starts.begin();
    for (int64_t start : starts) {
      if (start + 2 >= int64_t(sample->volumes[v].size())) continue;
      // Behind the main header of an archive with encrypted headers the
      // byte lies in a block's salt: any change is the same damage.
      const bool saltByte = sample->name == "headers" && start != mainHeaderStart;
      for (uint8_t type : types) {
        if (saltByte && type != types[0]) continue;
        Bytes changed = sample->volumes[v];
        if (changed[size_t(start) + 2] == type) continue;
        changed[size_t(start) + 2] = type;
        sweep.tolerateSilent = false;
        std::vector<std::string> broken = sweep.check(v, changed);
        // A service block turned into a file block comes out as a file of
        // its data, under a header reported as corrupt: that is seen.
        bool onlyReportedExtra = sweep.lastCode != 0;
        for (const std::string& b : broken)
          onlyReportedExtra = onlyReportedExtra && (b.rfind("unchecked content left in ", 0) == 0 ||
                                                    b.rfind("exit code", 0) == 0 || b.rfind("log: ", 0) == 0);
        if (onlyReportedExtra) continue;
        failures.add("volume " + std::to_string(v) + ", block at " + std::to_string(start) + " given type " +
                         std::to_string(type),
                     broken);
      }
    }
  }
  EXPECT_EQ(failures.count, 0) << failures.text;
}

// A damaged main header (here a byte of its unused authenticity position)
// is reported and the archive is still extracted; the run must not end as a
// plain success.
TEST(CorruptionMainHeader, DamagedMainHeaderEndsWithWarning) {
  const fuzz::SampleArchive* sample = findSample("stored");
  ASSERT_NE(sample, nullptr);
  Sweep sweep(*sample);
  Bytes changed = sample->volumes[0];
  const size_t mainHeader = bix::kSignatureSize;
  ASSERT_GT(changed.size(), mainHeader + 13);
  ASSERT_EQ(changed[mainHeader + 2], bix::BlockMain);
  changed[mainHeader + 8] ^= 0x40;  // avPositionHigh
  std::vector<std::string> broken = sweep.check(0, changed);
  EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
  EXPECT_TRUE(sweep.lastComplete);
  EXPECT_EQ(sweep.lastCode, bix::ExitWarning);
}

INSTANTIATE_TEST_SUITE_P(Samples, Corruption, ::testing::ValuesIn(sampleNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
