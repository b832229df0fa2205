/*
 * Maps any name of a volume set to the file of its first volume by probing the file system.
 * firstVolumeOf tries, in order, the NAME.partN pattern, the NAME.bNN pattern, the path itself and
 * a bare set name; isFile reads any error as no file.
 */
#include "tools/bixarc/volume_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

namespace bixarc {

namespace {

bool isFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool endsWithNoCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); i++)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

// The first existing name among NAME.part1, NAME.part01, ... with the
// extensions of a first volume.
std::string firstPart(const std::string& head) {
  // Pads the number 1, 01, ... up to six digits, trying .bix before .exe for each: head "set.part"
  // probes set.part1.bix, set.part1.exe, set.part01.bix and so on.
  for (std::string number = "1"; number.size() <= 6; number.insert(0, "0"))
    for (const char* extension : {".bix", ".exe"})
      if (isFile(head + number + extension)) return head + number + extension;
  return std::string();
}

}  // namespace

std::string firstVolumeOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  // A dot right after the last separator, as in ".name", or inside a folder name is no extension.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string base = hasExtension ? path.substr(0, dot) : path;
  const std::string extension = hasExtension ? path.substr(dot) : std::string();

  // NAME.partN.EXT
  size_t partDot = base.rfind('.');
  if (partDot != std::string::npos && (slash == std::string::npos || partDot > slash)) {
    // When base is too short for ".part" after the dot, endsWithNoCase fails below.
    const std::string head = base.substr(0, partDot + 5);  // "NAME.part"
    const std::string number = base.substr(std::min(base.size(), partDot + 5));
    if (endsWithNoCase(head, ".part") && allDigits(number)) {
      // A number of zeros ending in 1 (1, 01, 001) is already the first part.
      if (number.find_first_not_of('0') == number.size() - 1 && number.back() == '1') return path;
      std::string first = firstPart(head);
      return first.empty() ? path : first;
    }
  }
  // NAME.bNN (old naming): NAME.bix or NAME.exe.
  if (extension.size() == 4 && std::isalpha(static_cast<unsigned char>(extension[1])) &&
      allDigits(extension.substr(2)) && !endsWithNoCase(extension, ".bix")) {
    // set.b03 looks for set.bix, then set.exe; .bix itself was excluded by the test above.
    for (const char* first : {".bix", ".exe"})
      if (isFile(base + first)) return base + first;
    return path;
  }
  if (isFile(path)) return path;
  // A bare set name.
  for (const std::string& head : {base + ".part", path + ".part"}) {
    // Tries NAME.bix without its extension first, then the whole path with .part appended.
    std::string first = firstPart(head);
    if (!first.empty()) return first;
  }
  return path;
}

}  // namespace bixarc
