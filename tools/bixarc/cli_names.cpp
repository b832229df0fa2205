/*
 * Converts names between the command line, the core's paired narrow and wide buffers, and UTF-8
 * for the terminal. The *ToUtf8 helpers go through a UTF-16 buffer, and return the input unchanged
 * if conversion fails.
 */
#include "tools/bixarc/cli_names.h"

#include <vector>

namespace bixarc {

bool toCoreName(const std::string& argument, char* narrow, bix::wchar16* wide) {
  // The +1 leaves room for the terminator. With a PathSize of 260, arguments of up to 258 bytes
  // pass.
  if (argument.size() + 1 >= bix::PathSize) return false;
#ifdef _WIN32
  bix::copyTextLimited(narrow, argument.c_str(), bix::PathSize);
  if (!bix::narrowToWide(narrow, wide, bix::PathSize)) wide[0] = 0;
#else
  bix::utf8ToWide(argument.c_str(), wide, bix::PathSize);
  // Characters the ANSI code page lacks: the narrow name stays empty and
  // the wide one is used.
  if (!bix::wideToNarrow(wide, narrow, bix::PathSize)) narrow[0] = 0;
#endif
  return true;
}

std::string wideToUtf8(const bix::wchar16* wide) {
  // Four bytes per UTF-16 unit, plus one for the terminator, covers any UTF-8 result.
  std::vector<char> out(4 * bix::wideLength(wide) + 1);
  bix::wideToUtf8(wide, out.data(), out.size());
  return out.data();
}

std::string ansiToUtf8(const char* ansi) {
  std::vector<bix::wchar16> wide(bix::textLength(ansi) + 1);
  // If the code page conversion fails, the raw bytes are returned as they are.
  if (!bix::narrowToWide(ansi, wide.data(), wide.size())) return ansi;
  return wideToUtf8(wide.data());
}

std::string oemToUtf8(const char* oem) {
  std::vector<bix::wchar16> wide(bix::textLength(oem) + 1);
  if (!bix::oemToWide(oem, wide.data(), wide.size())) return oem;
  return wideToUtf8(wide.data());
}

}  // namespace bixarc
