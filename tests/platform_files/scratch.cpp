/*
 * Gives each instance its own empty folder under the system temp directory, named from the process
 * id and a running count, and removes the folder with everything in it when the instance is
 * destroyed. Every path helper appends a relative part to the same base string, which ends with a
 * separator.
 */
#include "scratch.h"

#include <cstdio>
#include <fstream>

#ifdef _WIN32
#include <process.h>
#define getProcessId _getpid
#else
#include <unistd.h>
#define getProcessId getpid
#endif

namespace pfiles {

namespace {
// Counts the instances made in this process; for example, the second one in process 4242 gets the
// folder pfiles-4242-2.
int scratchCounter = 0;
}

Scratch::Scratch() {
  std::filesystem::path root = std::filesystem::temp_directory_path();
  std::filesystem::path dir = root / ("pfiles-" + std::to_string(getProcessId()) + "-" +
                                      std::to_string(++scratchCounter));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  base = dir.string();
#ifdef _WIN32
  base += '\\';
#else
  base += '/';
#endif
}

Scratch::~Scratch() {
  std::error_code ignored;
  std::filesystem::path dir = std::filesystem::u8path(base);
  // Read-only items would stop the removal on Windows.
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(dir, ignored);
}

std::string Scratch::path(const std::string& relative) const { return base + relative; }

std::u16string Scratch::widePath(const std::u16string& relative) const {
  // Widens base one byte at a time, which matches its UTF-16 form only while base is plain ASCII.
  return std::u16string(base.begin(), base.end()) + relative;
}

std::filesystem::path Scratch::fsPath(const std::string& utf8Relative) const {
  std::string joined = base + utf8Relative;
  // Relative parts written with backslashes become forward slashes, which std::filesystem treats
  // as separators on every platform.
  for (char& c : joined) {
    if (c == '\\')
      c = '/';
  }
  return std::filesystem::u8path(joined);
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace pfiles
