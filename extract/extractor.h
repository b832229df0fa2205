// The extraction driver: walks an archive block by block (across the
// volumes of a set) and turns every file entry into a file or folder below
// the current folder. It decides per entry whether it is extracted, only
// decoded (to keep a solid stream going) or skipped, asks for the password,
// creates the output, streams the packed data through the data path into the
// decoder (or copies stored data), checks the CRC-32, sets times and
// attributes, and hands the service data that follows an item to the output
// file code.
#pragma once

#include <cstdint>

#include "archive/archive_reader.h"
#include "archive/packed_data_io.h"
#include "extract/output_files.h"
#include "platform/memory.h"
#include "platform/paths.h"

namespace bix {

class FilterAhead;
class LzDecoder;

// Options of one extraction run. The defaults are the self-extractor's.
struct ExtractOptions : ReaderOptions {
  // 'X': extract with stored paths. 'T': test: decode and check every
  // matching entry, create nothing.
  char command = 'X';
  StringList fileMasks;     // entries to extract; add "*" for all
  // When set, chooses the entries instead of fileMasks: given the stored
  // name (ANSI) and the wide name (empty when the entry has none).
  bool (*selectEntry)(const char* name, const wchar16* wideName) = nullptr;
  StringList archiveNames;  // archives to process, in order
  int32_t overwriteMode = OverwriteAsk;
  bool restoreSecurity = true;  // apply "ACL" service blocks
  // Non-zero: set that time on extracted files and folders.
  int32_t setModifyTime = 4;
  int32_t setCreateTime = 0;
  int32_t setAccessTime = 0;
  bool keepBroken = false;  // keep an output whose CRC-32 failed
  // Runs standard filters ahead of the decoder's flush (the archiver's
  // thread; null: the decoder runs them itself). Not owned.
  FilterAhead* filterAhead = nullptr;
};

struct ExtractTotals {
  uint32_t entries = 0;        // folders and files extracted (or tested)
  uint64_t unpackedBytes = 0;  // of the files whose CRC-32 matched
  uint64_t packedBytes = 0;    // read for those files, across volumes
};

class Extractor {
 public:
  explicit Extractor(ExtractOptions& options);
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // One archive with all its volumes.
  void extractArchive(const char* name, const wchar16* wideName);
  // Handles the block just read (headerSize bytes, 0 at the end of the
  // headers of a volume); false ends the archive.
  bool processBlock(int headerSize);

  ExtractOptions& options;
  PackedDataIO dataPath;  // from the archive through the decoder to the output
  LzDecoder* decoder;   // shared by all entries and archives of the run
  ExtractTotals totals;    // what came out whole so far
  char archiveName[PathSize] = {};
  wchar16 archiveWideName[PathSize] = {};
  char archivePassword[kPasswordSize] = {};
  char outputName[PathSize] = {};
  wchar16 outputWideName[PathSize] = {};
  bool serviceTarget = false;   // the last item was created: service data applies to it
  bool stopAtNextFile = false;  // an authenticity block was seen in this volume

 private:
  bool processFileBlock();

  ArchiveReader* reader_ = nullptr;  // the archive being processed
};

// The whole run over options.archiveNames; the outcome is in the error
// reporter (exitCode()) and the log. Nothing extracted sets the warning code.
// Returns the number of folders and files extracted (or tested); totals,
// when given, receives the run's totals.
uint32_t runExtraction(ExtractOptions& options, ExtractTotals* totals = nullptr);
// The self-extractor's run: every entry of archiveName (opened through the
// wide name when one is given), asking before replacing, security data
// applied.
void runExtraction(const char* archiveName, const wchar16* wideArchiveName = nullptr);

}  // namespace bix
