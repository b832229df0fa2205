// The archiver's commands. Each returns the process exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bixarc {

struct ReadSettings {
  std::string archive;
  std::string outputFolder;  // extract: empty for the current folder
  int32_t overwriteMode = 0;  // bix::OverwriteMode
  std::string password;       // empty: ask when needed
  std::vector<std::string> patterns;  // entries to work on; empty: all
  bool verbose = false;  // list: method, CRC-32, ratio; test, extract: the summary
  bool quiet = false;                 // errors only
};

int listArchive(const ReadSettings& settings);
int testArchive(const ReadSettings& settings);
int extractArchive(const ReadSettings& settings);
int printComment(const ReadSettings& settings);

struct CreateSettings {
  std::string archive;
  std::vector<std::string> paths;
  int level = 3;                 // 0: store
  std::string method = "auto";   // auto, lz, ppmd
  bool solid = false;
  std::string password;          // empty: no encryption
  bool encryptHeaders = false;
  uint64_t volumeSize = 0;
  bool newVolumeNaming = true;
  std::string commentFile;
  bool sfx = false;
  std::string sfxModule;         // "win32", "win64" or a file; empty: win32
  std::string elevation;         // the module's execution level; empty: from the script
  std::string messagesFile;
  std::vector<std::string> excludes;  // patterns of inputs left out
  int threads = 0;               // threads that pack; 0: one per processor
  bool quiet = false;
  bool verbose = false;  // each entry added, and the summary
};

int createArchive(const CreateSettings& settings);

}  // namespace bixarc
