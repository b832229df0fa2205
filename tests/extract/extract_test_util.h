// Shared by the extraction tests: a scratch folder that the test works in
// (the driver writes below the current folder), a recording front end, and
// hand-made block bytes with the bitwise CRC-32 reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/frontend.h"
#include "platform/strings.h"
#include "tests/archive/archive_test_util.h"

namespace extracttest {

namespace fs = std::filesystem;

using bixtest::referenceCrc32;

// What the core told the user, and the answers the test scripts.
struct Recorder {
  std::vector<std::string> lines;
  std::vector<bool> errors;
  std::vector<std::string> replaceAsked;
  char replaceAnswer = 'N';
  std::string renameTo;
  std::string password;  // given when askPassword is called; empty: none

  bool logged(const std::string& part) const {
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

Recorder& recorder();
void installRecorder();

// A fresh folder: root/ with dest/ inside, current folder = dest.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  fs::path root, dest;

 private:
  fs::path previous_;
};

std::vector<uint8_t> readBytes(const fs::path& path);
void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes);
// Every regular file below folder, relative, '/' separators, sorted.
std::vector<std::string> filesBelow(const fs::path& folder);

}  // namespace extracttest
