// list, test, extract and comment: the core's reader and extraction driver
// behind the terminal front end.
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <filesystem>
#include <string>
#include <system_error>

#include "archive/archive_reader.h"
#include "crypt/secure_zero.h"
#include "extract/extractor.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "tools/bixarc/cli_names.h"
#include "tools/bixarc/commands.h"
#include "tools/bixarc/terminal_front_end.h"

namespace bixarc {

namespace {

namespace fs = std::filesystem;

struct CoreName {
  char narrow[bix::PathSize];
  bix::wchar16 wide[bix::PathSize];
};

bool coreNameOf(const std::string& path, CoreName& name) {
  if (!toCoreName(path, name.narrow, name.wide)) {
    std::fprintf(stderr, "error: the name is too long: %s\n", path.c_str());
    return false;
  }
  return true;
}

void setPassword(bix::ReaderOptions& options, const std::string& password) {
  bix::copyTextLimited(options.password, password.c_str(), sizeof options.password);
}

// Opens the archive for the commands that walk it themselves.
bool openForReading(bix::ArchiveReader& reader, const std::string& archive) {
  CoreName name;
  if (!coreNameOf(archive, name)) return false;
  if (!reader.openArchive(name.narrow, name.wide[0] != 0 ? name.wide : nullptr)) {
    bix::setError(reader.isOpen() ? bix::ExitFatal : bix::ExitOpen);
    return false;
  }
  return true;
}

std::string entryNameOf(const bix::EntryHeader& entry) {
  if ((entry.flags & bix::EntryWideName) && entry.wideName[0] != 0) return wideToUtf8(entry.wideName);
  std::string name = oemToUtf8(entry.name);
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

std::string wideEntryName(const bix::EntryHeader& entry) {
  std::string name = entryNameOf(entry);
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

int runDriver(const ReadSettings& settings, char command) {
  std::string archive = settings.archive;
  if (!settings.outputFolder.empty()) {
    // The driver writes below the current folder.
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(archive), error);
    if (!error) archive = absolute.string();
    fs::create_directories(fs::path(settings.outputFolder), error);
    fs::current_path(fs::path(settings.outputFolder), error);
    if (error) {
      std::fprintf(stderr, "error: Cannot create folder %s\n", settings.outputFolder.c_str());
      return bix::ExitCreate;
    }
  }
  CoreName name;
  if (!coreNameOf(archive, name)) return bix::ExitOpen;

  bix::ExtractOptions options;
  options.command = command;
  options.fileMasks.add("*");
  options.archiveNames.add(name.narrow[0] != 0 ? name.narrow : "?", name.wide);
  options.overwriteMode = settings.overwriteMode;
  setPassword(options, settings.password);
  uint32_t done = bix::runExtraction(options);
  bix::secureZero(options.password, sizeof options.password);
  finishProgress();
  if (done == 0 && bix::exitCode() <= bix::ExitWarning) {
    // Tell an archive without entries from a file that is none.
    bix::ArchiveReader probe;
    if (probe.open(name.narrow, name.wide) && !probe.identify(true))
      bix::logError(bix::loadText(bix::TextUnknownFormat));
  }
  int code = bix::exitCode();
  if (code == bix::ExitSuccess && bix::errorCount() > 0) code = bix::ExitWarning;
  return code;
}

}  // namespace

int extractArchive(const ReadSettings& settings) { return runDriver(settings, 'X'); }

int testArchive(const ReadSettings& settings) { return runDriver(settings, 'T'); }

int listArchive(const ReadSettings& settings) {
  bix::ArchiveReader reader;
  setPassword(reader.options(), settings.password);
  if (!openForReading(reader, settings.archive)) return bix::exitCode();
  uint64_t files = 0, totalSize = 0, totalPacked = 0;
  std::printf("%12s %12s  %-19s  %-5s %s\n", "Size", "Packed", "Modified", "Attr", "Name");
  for (;;) {
    if (reader.readHeader() == 0) break;
    if (reader.curHeaderType == bix::BlockEnd) {
      if ((reader.endHeader.flags & bix::EndNextVolume) == 0) break;
      if (!reader.switchToNextVolume(nullptr, 'L')) break;
      reader.seekOrReport(reader.curBlockPos);
      continue;
    }
    if (reader.curHeaderType == bix::BlockFile) {
      const bix::EntryHeader& entry = reader.fileHeader;
      if ((entry.flags & bix::EntrySplitBefore) == 0) {
        const bix::TimeValue& t = entry.modifyTime;
        char when[32];
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
        char attributes[6] = "-----";
        if (entry.isDirectory()) attributes[0] = 'D';
        if (entry.attributes & 0x01) attributes[1] = 'R';
        if (entry.attributes & 0x02) attributes[2] = 'H';
        if (entry.attributes & 0x04) attributes[3] = 'S';
        if (entry.flags & bix::EntryEncrypted) attributes[4] = '*';
        std::string name = wideEntryName(entry);
        if (entry.isDirectory()) name += '/';
        std::printf("%12llu %12llu  %s  %s %s\n",
                    static_cast<unsigned long long>(entry.fullUnpackSize),
                    static_cast<unsigned long long>(entry.fullPackSize), when, attributes,
                    name.c_str());
        files++;
        totalSize += entry.fullUnpackSize;
      }
      totalPacked += entry.fullPackSize;
    }
    reader.seekToNextBlock();
  }
  std::printf("%12llu %12llu  %llu entries\n", static_cast<unsigned long long>(totalSize),
              static_cast<unsigned long long>(totalPacked), static_cast<unsigned long long>(files));
  std::fflush(stdout);
  bix::secureZero(reader.options().password, sizeof reader.options().password);
  return bix::exitCode();
}

int printComment(const ReadSettings& settings) {
  bix::ArchiveReader reader;
  setPassword(reader.options(), settings.password);
  if (!openForReading(reader, settings.archive)) return bix::exitCode();
  if (!reader.hasComment || (reader.mainHeader.flags & bix::MainOldComment)) return bix::exitCode();
  // The raw service data: UTF-16 text or text in the ANSI code page,
  // printed as UTF-8 exactly as stored.
  reader.seekOrReport(int64_t(reader.sfxOffset) + reader.mainHeader.headSize + bix::kSignatureSize);
  if (reader.searchServiceBlock("CMT") == 0) return bix::exitCode();
  bix::GrowableArray<uint8_t> data;
  if (!reader.readServiceData(&data, nullptr)) {
    if (bix::exitCode() == bix::ExitSuccess) bix::setError(bix::ExitChecksum);
    return bix::exitCode();
  }
  std::string text;
  if (reader.serviceHeader.attributes & bix::CommentUtf16) {
    std::u16string wide;
    for (int32_t i = 0; i + 1 < data.count; i += 2) {
      char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (unit == 0) break;
      wide.push_back(unit);
    }
    text = wideToUtf8(reinterpret_cast<const bix::wchar16*>(wide.c_str()));
  } else {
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
