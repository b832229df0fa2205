// Entry names as the archiver stores them: the narrow OEM form when it can
// represent the name, otherwise UTF-8 or the packed wide form (narrow name,
// a zero byte, and the wide name coded against the narrow one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bix {

enum class NameEncoding {
  Auto,    // narrow when the OEM code page holds the name, else UTF-8
  Narrow,  // OEM code page only (characters it lacks are lost)
  Utf8,    // UTF-8, wide-name flag
  Packed,  // narrow name, zero byte, packed wide name, wide-name flag
};

// Codes a wide name (UTF-16 units, no terminator) against the narrow
// reference (OEM bytes) so that the reader's PackedNameDecoder gives back
// exactly the units. Uses runs copied from the reference where they pay.
class PackedNameEncoder {
 public:
  std::vector<uint8_t> encode(const std::u16string& wide, const std::string& reference);
};

struct NameField {
  std::vector<uint8_t> bytes;  // the header's name field
  bool wide = false;           // the wide-name flag (0x0200) is needed
};

// Builds the name field for a UTF-8 name whose separators are already
// backslashes. Returns false when the name cannot be stored (too long, or
// not valid UTF-8).
bool buildNameField(const std::string& utf8Name, NameEncoding encoding, NameField& field);

// The name in the OEM code page ('?' for characters it lacks) and whether
// that form holds the name exactly.
std::string toOemName(const std::u16string& wide, bool* exact);

std::u16string utf8ToUtf16(const std::string& text, bool* valid);

}  // namespace bix
