// A private scratch folder per test, and helpers to name things in it in the
// forms the file API takes (narrow, UTF-16) and in the standard library's
// form for independent checks.
#pragma once

#include <filesystem>
#include <string>

#include "platform/strings.h"

namespace pfiles {

class Scratch {
public:
  Scratch();
  ~Scratch();
  // The folder plus a relative part written with backslashes.
  std::string path(const std::string& relative = "") const;
  std::u16string widePath(const std::u16string& relative) const;
  // The same item as the standard library sees it (relative part in UTF-8).
  std::filesystem::path fsPath(const std::string& utf8Relative) const;

private:
  std::string base;  // ends with a separator, plain ASCII
};

// Writes text into a file through the standard library.
void writeFile(const std::filesystem::path& path, const std::string& text);

}  // namespace pfiles
