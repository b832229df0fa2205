// list, test, extract and comment: the core's reader and extraction driver
// behind the terminal front end.
#include <algorithm>
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "archive/archive_reader.h"
#include "crypt/secure_zero.h"
#include "extract/extractor.h"
#include "pack/filter_thread.h"
#include "pack/work_pool.h"
#include "platform/errors.h"
#include "platform/filesystem.h"
#include "platform/messages.h"
#include "platform/terminal.h"
#include "tools/bixarc/cli_names.h"
#include "tools/bixarc/commands.h"
#include "tools/bixarc/outcome.h"
#include "tools/bixarc/patterns.h"
#include "tools/bixarc/terminal_front_end.h"
#include "tools/bixarc/volume_names.h"

namespace bixarc {

namespace {

namespace fs = std::filesystem;

// A path in the two forms the core's calls take, each a fixed buffer of bix::PathSize elements
// that toCoreName fills.
struct CoreName {
  char narrow[bix::PathSize];
  bix::wchar16 wide[bix::PathSize];
};

// Prints the failing path itself, so callers only return their own failure code.
bool coreNameOf(const std::string& path, CoreName& name) {
  if (!toCoreName(path, name.narrow, name.wide)) {
    std::fprintf(stderr, "error: the name is too long: %s\n", path.c_str());
    return false;
  }
  return true;
}

void reportNotAnArchive() {
  bix::logError(bix::loadText(bix::TextUnknownFormat));
  note(Situation::NotAnArchive);
}

// The patterns of the running command; every entry the core meets passes here.
PatternSet gSelection;

// The UTF-16 name is used when it is present and nonempty; otherwise the narrow name is converted.
// Backslashes become '/', so one pattern applies to names stored either way.
std::string utf8EntryName(const char* name, const bix::wchar16* wideName) {
  std::string utf8 = wideName != nullptr && wideName[0] != 0 ? wideToUtf8(wideName) : ansiToUtf8(name);
  for (char& c : utf8)
    if (c == '\\') c = '/';
  return utf8;
}

// This is the selection callback the extraction driver calls. It makes the entry the current one
// before deciding. With no patterns every entry is taken. Otherwise matches also flags the
// patterns that hit, for reportUnmatchedPatterns.
bool selectEntry(const char* name, const bix::wchar16* wideName) {
  std::string utf8 = utf8EntryName(name, wideName);
  setCurrentEntry(utf8);
  return gSelection.empty() || gSelection.matches(utf8);
}

// Only a walk that reached the end can tell that a pattern matched nothing.
void reportUnmatchedPatterns() {
  // Nothing is reported after a failure beyond a warning, or after a missing volume or password,
  // because then the walk may not have reached the entries a pattern names.
  if (bix::exitCode() > bix::ExitWarning || happened(Situation::MissingVolume) || happened(Situation::NoPassword))
    return;
  for (const std::string& pattern : gSelection.unused()) {
    std::fprintf(stderr, "error: no entry matches %s\n", pattern.c_str());
    note(Situation::UnmatchedPattern);
  }
}

// '-': the archive comes from standard input, kept in a temporary file for
// the reader's seeks and removed at exit (the fatal exit included).
std::string gStandardInputCopy;

void removeStandardInputCopy() { std::remove(gStandardInputCopy.c_str()); }

bool copyStandardInput() {
  if (bix::isTerminal(bix::StandardStream::Input)) {
    std::fprintf(stderr, "error: standard input is a terminal: give the archive's file name, or pipe it in\n");
    return false;
  }
#ifdef _WIN32
  // In binary mode the C runtime leaves the archive's bytes unchanged.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  std::random_device random;
  // The random number keeps two runs from sharing one file. The removal is registered before the
  // file is opened, so a partial copy is removed as well.
  gStandardInputCopy = (folder / ("bixarc-stdin-" + std::to_string(random()) + ".bix")).string();
  std::atexit(removeStandardInputCopy);
  std::FILE* out = std::fopen(gStandardInputCopy.c_str(), "wb");
  bool ok = out != nullptr;
  char buffer[1 << 16];
  // The copy runs in 64 KiB blocks until fread returns 0, at the end of input or on a read error.
  // A short write stops it, and a failed fclose also counts as a failure.
  for (size_t got; ok && (got = std::fread(buffer, 1, sizeof buffer, stdin)) != 0;)
    ok = std::fwrite(buffer, 1, got, out) == got;
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "error: Cannot keep the archive read from standard input\n");
  return ok;
}

// The archive to open, empty when there is none: a set is read from its
// first volume whichever part was named.
std::string archiveToOpen(const ReadSettings& settings) {
  // For "-", an empty result means the copy failed and its error was already printed.
  if (settings.archive == "-") return copyStandardInput() ? gStandardInputCopy : std::string();
  std::string first = firstVolumeOf(settings.archive);
  if (first != settings.archive && !settings.quiet)
    std::fprintf(stderr, "Reading the set from its first volume %s\n", first.c_str());
  return first;
}

void setPassword(bix::ReaderOptions& options, const std::string& password) {
  bix::copyTextLimited(options.password, password.c_str(), sizeof options.password);
}

// Calls visit with every entry header (each part of a split entry) of an
// opened archive, across its volumes.
template <typename Visit>
void forEachEntryPart(bix::ArchiveReader& reader, Visit visit) {
  // A zero from readHeader ends the walk. An end block ends the archive unless it carries the
  // next-volume flag. With that flag the reader switches volumes and seeks to the current block of
  // the new volume, instead of skipping past the end block. Only file blocks reach visit.
  while (reader.readHeader() != 0) {
    if (reader.curHeaderType == bix::BlockEnd) {
      if ((reader.endHeader.flags & bix::EndNextVolume) == 0) break;
      if (!reader.switchToNextVolume()) break;
      reader.seekOrReport(reader.curBlockPos);
      continue;
    }
    if (reader.curHeaderType == bix::BlockFile) visit(reader.fileHeader);
    reader.seekToNextBlock();
  }
}

#ifndef _WIN32
// Extracting a file touches its folder: the folders' own times are set
// again once everything is written, deepest first.
void restoreFolderTimes(const std::string& archive, const char* password) {
  // A second reader walks the archive after extraction, with the extraction's password.
  bix::ArchiveReader reader;
  bix::copyTextLimited(reader.options().password, password, sizeof reader.options().password);
  CoreName name;
  if (!toCoreName(archive, name.narrow, name.wide) || !reader.openArchive(name.narrow, name.wide)) return;
  std::vector<std::pair<std::string, bix::TimeValue>> folders;
  forEachEntryPart(reader, [&](const bix::EntryHeader& entry) {
    // Only folders are kept, and they pass the same patterns as extraction, so an unselected
    // folder keeps the time that extraction left it.
    if (!entry.isDirectory()) return;
    std::string utf8 = utf8EntryName(bix::oemToAnsiShared(entry.name), entry.wideName);
    if (gSelection.empty() || gSelection.matches(utf8)) folders.push_back({utf8, entry.modifyTime});
  });
  bix::secureZero(reader.options().password, sizeof reader.options().password);
  // Paths are ordered by their count of '/'. For example, "a", "a/b/c" and "a/b" are done as
  // "a/b/c", "a/b", "a". std::sort is not stable, so folders of equal depth come in no set order.
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return std::count(a.first.begin(), a.first.end(), '/') > std::count(b.first.begin(), b.first.end(), '/');
  });
  for (const auto& [folder, time] : folders) {
    CoreName path;
    // A folder whose name does not convert, or whose narrow form is empty, is skipped.
    if (toCoreName(folder, path.narrow, path.wide) && path.narrow[0] != 0)
      bix::setFolderTimes(path.narrow, &time, nullptr, nullptr);
  }
}
#endif


// Opens the archive for the commands that walk it themselves.
bool openForReading(bix::ArchiveReader& reader, const std::string& archive) {
  CoreName name;
  if (!coreNameOf(archive, name)) return false;
  // The wide name is passed only when it is nonempty. A failed open sets the open exit code.
  if (!reader.openOrReport(name.narrow, name.wide[0] != 0 ? name.wide : nullptr)) {
    bix::setError(bix::ExitOpen);
    return false;
  }
  if (!reader.identify(true)) {
    // The not-an-archive report is made only when nothing has set a code yet, so an earlier, more
    // specific error stays as it is.
    if (bix::exitCode() == bix::ExitSuccess) reportNotAnArchive();
    return false;
  }
  return true;
}

int runDriver(const ReadSettings& settings, char command) {
  std::string archive = archiveToOpen(settings);
  if (archive.empty()) return bix::ExitFatal;
  // A fresh set per run, so used flags from an earlier selection do not carry over.
  gSelection = PatternSet(settings.patterns);
  if (!settings.outputFolder.empty()) {
    // The driver writes below the current folder.
    std::error_code error;
    // The archive is made absolute before the current folder changes; after the change, a relative
    // path would resolve below the output folder.
    fs::path absolute = fs::absolute(fs::path(archive), error);
    if (!error) archive = absolute.string();
    fs::create_directories(fs::path(settings.outputFolder), error);
    fs::current_path(fs::path(settings.outputFolder), error);
    // create_directories and current_path share one error_code, and each clears it on success, so
    // this check reflects whether the change of folder worked.
    if (error) {
      std::fprintf(stderr, "error: Cannot create folder %s\n", settings.outputFolder.c_str());
      return bix::ExitCreate;
    }
  }
  CoreName name;
  if (!coreNameOf(archive, name)) return bix::ExitOpen;

  bix::ExtractOptions options;
  options.command = command;
  options.selectEntry = selectEntry;
  // When the narrow form is empty, "?" is passed as the narrow name beside the wide one.
  options.archiveNames.add(name.narrow[0] != 0 ? name.narrow : "?", name.wide);
  options.overwriteMode = settings.overwriteMode;
  setPassword(options, settings.password);
  // Filters run beside the decoding where a second processor is there. Not
  // in the Windows build: measured under Wine, it saved no time there and
  // cost more processor time.
  std::unique_ptr<bix::FilterThread> filterThread;
#ifndef _WIN32
  // filterThread keeps ownership for the whole run; options holds only the raw pointer.
  if (bix::WorkPool::hardwareThreads() > 1) {
    filterThread.reset(new bix::FilterThread());
    options.filterAhead = filterThread.get();
  }
#endif
  bix::ExtractTotals totals;
  // done steers what follows. Folder times are restored only after an 'X' run with a nonzero
  // result. A zero result, with nothing worse than a warning, leads to probing the file below.
  uint32_t done = bix::runExtraction(options, &totals);
#ifndef _WIN32
  if (command == 'X' && done != 0) restoreFolderTimes(archive, options.password);
#endif
  // The password is wiped only here, after restoreFolderTimes, its last user, has run.
  bix::secureZero(options.password, sizeof options.password);
  if (done == 0 && bix::exitCode() <= bix::ExitWarning) {
    // Tell an archive without entries from a file that is none.
    bix::ArchiveReader probe;
    // A file that opens but fails identification is reported as not an archive. A file that does
    // not open is left to what the driver already reported.
    if (probe.open(name.narrow, name.wide) && !probe.identify(true)) reportNotAnArchive();
  }
  reportUnmatchedPatterns();
  int code = bix::exitCode();
  // Errors that were counted without raising the exit code still turn success into a warning.
  if (code == bix::ExitSuccess && bix::errorCount() > 0) code = bix::ExitWarning;
  code = finalExitCode(code);
  finishProgress(code == bix::ExitSuccess);
  // Only extraction adds the note about the file being written; a test writes none.
  if (code == bix::ExitUserBreak)
    std::fprintf(stderr, "error: Stopped%s\n", command == 'X' ? ": the file being written was deleted" : "");
  if (code == bix::ExitSuccess)
    printSummary(command == 'T' ? "Tested" : "Extracted", {totals.entries, totals.packedBytes, totals.unpackedBytes},
                 false);
  return code;
}

}  // namespace

int extractArchive(const ReadSettings& settings) { return runDriver(settings, 'X'); }

int testArchive(const ReadSettings& settings) { return runDriver(settings, 'T'); }

namespace {

// Each row is built from an entry's first part and completed from its later parts. packed sums the
// packed sizes of all parts. attributes holds five flag characters and a terminator, with '-'
// where a flag is unset.
struct ListedEntry {
  std::string name;
  bix::TimeValue modified{};
  char attributes[6] = "-----";
  uint64_t size = 0, packed = 0;
  uint32_t crc = 0;  // of the whole entry: taken from its last part
  uint8_t method = 0;
  bool folder = false, encrypted = false, solid = false;
};

void printListing(const std::vector<ListedEntry>& entries, bool verbose, bool solidArchive) {
  if (verbose)
    std::printf("%12s %12s %5s  %-19s  %-5s %-7s %-8s %s\n", "Size", "Packed", "Ratio", "Modified", "Attr",
                "Method", "CRC-32", "Name");
  else
    std::printf("%12s %12s  %-19s  %-5s %s\n", "Size", "Packed", "Modified", "Attr", "Name");
  uint64_t files = 0, folders = 0, totalSize = 0, totalPacked = 0, encrypted = 0;
  for (const ListedEntry& entry : entries) {
    const bix::TimeValue& t = entry.modified;
    char when[32];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    // Folders get a trailing '/' in the name column only; the stored name stays without it.
    std::string name = entry.name + (entry.folder ? "/" : "");
    auto size = static_cast<unsigned long long>(entry.size), packed = static_cast<unsigned long long>(entry.packed);
    if (verbose) {
      // Method 0x30 prints as "store"; any other code prints as 'm' followed by the code as a
      // character, so 0x33 gives "m3". "+s" is appended for solid entries.
      std::string method = entry.folder ? "-" : entry.method == 0x30 ? "store" : "m" + std::string(1, char(entry.method));
      if (entry.solid) method += "+s";
      char crc[9] = "-";
      // Nine bytes hold eight hex digits and the terminator; folders keep "-".
      if (!entry.folder) std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(entry.crc));
      std::printf("%12llu %12llu %5s  %s  %s %-7s %-8s %s\n", size, packed,
                  percentOf(entry.packed, entry.size).c_str(), when, entry.attributes, method.c_str(), crc,
                  name.c_str());
    } else {
      std::printf("%12llu %12llu  %s  %s %s\n", size, packed, when, entry.attributes, name.c_str());
    }
    (entry.folder ? folders : files)++;
    if (entry.encrypted && !entry.folder) encrypted++;
    totalSize += entry.size;
    totalPacked += entry.packed;
  }
  // The short form ends with a totals line in the same columns as the rows. The verbose form
  // prints a summary sentence and a legend instead.
  if (!verbose) {
    std::printf("%12llu %12llu  %s\n", static_cast<unsigned long long>(totalSize),
                static_cast<unsigned long long>(totalPacked), counted(files + folders, "entry", "entries").c_str());
    return;
  }
  std::printf("%s and %s: %s packed into %s (%s).\n", counted(files, "file", "files").c_str(),
              counted(folders, "folder", "folders").c_str(), counted(totalSize, "byte", "bytes").c_str(),
              counted(totalPacked, "byte", "bytes").c_str(), percentOf(totalPacked, totalSize).c_str());
  // The encrypted count covers files only, so it is compared with files and not with folders. The
  // string from counted lives until printf returns, so its c_str stays valid there.
  std::printf("%s %s\n", solidArchive ? "A solid archive;" : "Not a solid archive;",
              encrypted == 0 ? "no file is encrypted."
              : encrypted == files ? "every file is encrypted."
                                   : (counted(encrypted, "file is", "files are") + " encrypted.").c_str());
  std::printf("Method: store, or m1 to m5 (fastest to best); +s: continues the solid stream.\n"
              "Attr: D folder, R read-only, H hidden, S system, * encrypted.\n");
}

}  // namespace

int listArchive(const ReadSettings& settings) {
  bix::ArchiveReader reader;
  setPassword(reader.options(), settings.password);
  gSelection = PatternSet(settings.patterns);
  std::string archive = archiveToOpen(settings);
  if (archive.empty()) return bix::ExitFatal;
  // openForReading has already printed the problem or set the code; finalExitCode maps that code.
  if (!openForReading(reader, archive)) return finalExitCode(bix::exitCode());
  std::vector<ListedEntry> entries;
  bool lastSelected = false;  // the entry whose parts follow in later volumes
  forEachEntryPart(reader, [&](const bix::EntryHeader& entry) {
      // Only an entry's first part, which has no split-before flag, makes a row and decides
      // selection. Later parts add to the last row pushed, and rows are pushed only when selected.
      // A split-before part that comes first finds lastSelected false, so entries.back() is never
      // read on an empty vector.
      if ((entry.flags & bix::EntrySplitBefore) == 0) {
        ListedEntry listed;
        listed.name = utf8EntryName(bix::oemToAnsiShared(entry.name), entry.wideName);
        lastSelected = gSelection.empty() || gSelection.matches(listed.name);
        if (lastSelected) {
          listed.modified = entry.modifyTime;
          listed.folder = entry.isDirectory();
          listed.encrypted = (entry.flags & bix::EntryEncrypted) != 0;
          listed.solid = (entry.flags & bix::EntrySolid) != 0;
          listed.method = entry.method;
          listed.size = entry.fullUnpackSize;
          if (listed.folder) listed.attributes[0] = 'D';
          // Attribute bits 0x01, 0x02 and 0x04 show as R, H and S, as the legend of printListing
          // states.
          if (entry.attributes & 0x01) listed.attributes[1] = 'R';
          if (entry.attributes & 0x02) listed.attributes[2] = 'H';
          if (entry.attributes & 0x04) listed.attributes[3] = 'S';
          if (listed.encrypted) listed.attributes[4] = '*';
          entries.push_back(listed);
        }
      }
      if (lastSelected) {
        entries.back().packed += entry.fullPackSize;
        // The CRC comes from the part without the split-after flag, which is the last one. For
        // example, an entry over three volumes sums three packed sizes and takes the third part's
        // CRC.
        if ((entry.flags & bix::EntrySplitAfter) == 0) entries.back().crc = entry.dataCrc;
      }
  });
  printListing(entries, settings.verbose, reader.solidArchive);
  std::fflush(stdout);
  // The password is wiped only after the walk, which reads every volume.
  bix::secureZero(reader.options().password, sizeof reader.options().password);
  reportUnmatchedPatterns();
  return finalExitCode(bix::exitCode());
}

int printComment(const ReadSettings& settings) {
  bix::ArchiveReader reader;
  setPassword(reader.options(), settings.password);
  std::string archive = archiveToOpen(settings);
  if (archive.empty()) return bix::ExitFatal;
  if (!openForReading(reader, archive)) return finalExitCode(bix::exitCode());
  // When there is no comment, or only one flagged MainOldComment, nothing is printed and the
  // current code is returned.
  if (!reader.hasComment || (reader.mainHeader.flags & bix::MainOldComment)) return bix::exitCode();
  // The raw service data: UTF-16 text or text in the ANSI code page,
  // printed as UTF-8 exactly as stored.
  reader.seekOrReport(int64_t(reader.sfxOffset) + reader.mainHeader.headSize + bix::kSignatureSize);
  // The search starts just past the signature and the main header, counted from sfxOffset. Without
  // a "CMT" block nothing is printed.
  if (reader.searchServiceBlock("CMT") == 0) return bix::exitCode();
  bix::GrowableArray<uint8_t> data;
  if (!reader.readServiceData(&data, nullptr)) {
    // A read that fails without setting a code is reported as a checksum error, so the run cannot
    // end in success.
    if (bix::exitCode() == bix::ExitSuccess) bix::setError(bix::ExitChecksum);
    return bix::exitCode();
  }
  std::string text;
  if (reader.serviceHeader.attributes & bix::CommentUtf16) {
    std::u16string wide;
    // Byte pairs form little-endian UTF-16 units, up to the first zero unit, and an odd last byte
    // is dropped. For example, the bytes 41 00 42 00 give "AB".
    for (int32_t i = 0; i + 1 < data.count; i += 2) {
      char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (unit == 0) break;
      wide.push_back(unit);
    }
    text = wideToUtf8(reinterpret_cast<const bix::wchar16*>(wide.c_str()));
  } else {
    // ansiToUtf8 takes only a char pointer, so the text it converts ends at the first zero byte.
    std::string narrow(reinterpret_cast<const char*>(data.items), static_cast<size_t>(data.count));
    text = ansiToUtf8(narrow.c_str());
  }
#ifdef _WIN32
  // The comment's own line ends, byte for byte: no CR added before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return bix::exitCode();
}

}  // namespace bixarc
