// Attack surface: a whole extraction of a hostile archive into a scratch
// folder, as the self-extractor does it (every entry, existing files
// replaced, a fixed password offered). Afterwards nothing may exist beside
// the destination folder: no entry may have been written outside it.
#include <filesystem>
#include <string>

#include "extract/extractor.h"
#include "fuzz/fuzz_scratch.h"
#include "fuzz/fuzz_support.h"
#include "platform/strings.h"

namespace fs = std::filesystem;

namespace {

bool answerPassword(const char*, char* password) {
  bix::copyTextLimited(password, fuzz::kPassword, bix::kPasswordSize);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = fuzz::scratchRoot() / "extract";
  static const fs::path dest = root / "dest";
  static bool ready = [] {
    bix::FrontEnd fe;
    fe.exitProcess = fuzz::exitProcess;
    fe.askPassword = answerPassword;
    bix::setFrontEnd(fe);
    fs::create_directories(dest);
    fs::current_path(dest);
    return true;
  }();
  (void)ready;
  const fs::path archive = root / "input.bix";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }

  bix::setStopState(bix::StopState::None);
  bix::setErrorCount(0);
  bix::ExtractOptions options;
  options.command = 'X';
  options.overwriteMode = bix::OverwriteAll;
  options.fileMasks.add("*");
  options.archiveNames.add(archive.string().c_str());
  bix::runExtraction(options);

  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    if (entry.path() != dest && entry.path() != archive) {
      std::fprintf(stderr, "fuzz: %s was written outside the destination\n", entry.path().string().c_str());
      std::abort();
    }
  }
  // Read-only items must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(dest, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  for (const fs::directory_entry& entry : fs::directory_iterator(dest, error)) fs::remove_all(entry.path(), error);
  return 0;
}
