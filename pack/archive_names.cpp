/*
 * Turns a UTF-8 entry name into the bytes of a header's name field. utf8ToUtf16 decodes the name
 * to UTF-16 units, toOemName builds the narrow form unit by unit and reports whether it
 * round-trips, and buildNameField picks the stored form from the two. For the packed form,
 * PackedNameEncoder codes the units against the narrow bytes and emits 2-bit opcodes through
 * OpcodeWriter, which groups them four to a flags byte.
 */
#include "pack/archive_names.h"

#include "platform/strings.h"

namespace bix {

namespace {

constexpr size_t kMaxNameField = 60000;  // keeps the header below 64 KiB

// The reader's packed form: a high byte H, then 2-bit opcodes in groups of
// four behind a flags byte: 0 low byte (high 0), 1 low byte (high H),
// 2 both bytes, 3 a run from the reference (plain, or shifted by K with
// high byte H), (length & 0x7F) + 2 units long.
class OpcodeWriter {
 public:
  explicit OpcodeWriter(std::vector<uint8_t>& out) : out_(out) {}
  // The first op, and every fifth after it, appends a zero flags byte; each code fills the next
  // 2-bit slot from the top down, and its payload follows. For example, ops 3, 0 and 1 give flags
  // 0xC4 (0xC0 | 0x00 | 0x04).
  void op(int code, std::initializer_list<uint8_t> bytes) {
    if (slot_ == 4) {
      flagsAt_ = out_.size();
      out_.push_back(0);
      slot_ = 0;
    }
    out_[flagsAt_] |= static_cast<uint8_t>(code << (6 - 2 * slot_));
    slot_++;
    for (uint8_t b : bytes) out_.push_back(b);
  }

 private:
  std::vector<uint8_t>& out_;
  size_t flagsAt_ = 0;
  int slot_ = 4;
};

}  // namespace

std::vector<uint8_t> PackedNameEncoder::encode(const std::u16string& wide,
                                               const std::string& reference) {
  // The most frequent non-zero high byte becomes H.
  unsigned counts[256] = {};
  // Units with a zero high byte are not counted, so counts[0] stays 0. H is therefore 0 only when
  // no unit has a non-zero high byte, and on a tie the lowest high byte wins.
  for (char16_t u : wide)
    if (u >> 8) counts[u >> 8]++;
  unsigned high = 0;
  for (unsigned h = 1; h < 256; h++)
    if (counts[h] > counts[high]) high = h;

  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(high));
  OpcodeWriter writer(out);
  auto ref = [&](size_t i) -> unsigned { return static_cast<uint8_t>(reference[i]); };
  const size_t n = wide.size();
  size_t d = 0;
  while (d < n) {
    // A plain run: units equal to the reference bytes.
    size_t plain = 0;
    // The cap of 129 is the most that (length & 0x7F) + 2 can express; a run also ends at the end
    // of either string.
    while (d + plain < n && d + plain < reference.size() && plain < 129 &&
           wide[d + plain] == ref(d + plain))
      plain++;
    // A shifted run: high byte H, low byte = reference byte + K.
    size_t shifted = 0;
    unsigned k = 0;
    // K is the low-byte difference modulo 256 at the first unit. For example, unit 0x0441 against
    // reference byte 0xE1 gives K = 0x60.
    if (d < reference.size() && (wide[d] >> 8) == high) {
      k = (wide[d] - ref(d)) & 0xFF;
      while (d + shifted < n && d + shifted < reference.size() && shifted < 129 &&
             (wide[d + shifted] >> 8) == high &&
             ((wide[d + shifted] & 0xFF) == ((ref(d + shifted) + k) & 0xFF)))
        shifted++;
    }
    // A plain run costs one payload byte and wins ties from 2 units up. A shifted run costs two
    // bytes, so it is taken only from 3 units up, where it beats single one-byte units.
    if (plain >= 2 && plain >= shifted) {
      writer.op(3, {static_cast<uint8_t>(plain - 2)});
      d += plain;
    } else if (shifted >= 3) {
      writer.op(3, {static_cast<uint8_t>(0x80 | (shifted - 2)), static_cast<uint8_t>(k)});
      d += shifted;
    } else {
      // The high byte 0 is tested first, so with H = 0 such units use opcode 0; an unrelated high
      // byte costs two bytes, low byte first.
      char16_t u = wide[d];
      if ((u >> 8) == 0)
        writer.op(0, {static_cast<uint8_t>(u)});
      else if ((u >> 8) == high)
        writer.op(1, {static_cast<uint8_t>(u & 0xFF)});
      else
        writer.op(2, {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)});
      d++;
    }
  }
  return out;
}

std::u16string utf8ToUtf16(const std::string& text, bool* valid) {
  std::u16string out;
  bool ok = true;
  // A stray continuation byte, a lead byte from 0xF8 up, a cut-off sequence, a bad continuation
  // byte or a value above 0x10FFFF stops decoding. The units decoded so far are still returned,
  // with valid set to false.
  for (size_t i = 0; i < text.size();) {
    unsigned b = static_cast<uint8_t>(text[i]);
    uint32_t cp;
    int extra;
    if (b < 0x80) { cp = b; extra = 0; }
    else if ((b >> 5) == 6) { cp = b & 0x1F; extra = 1; }
    else if ((b >> 4) == 14) { cp = b & 0x0F; extra = 2; }
    else if ((b >> 3) == 30) { cp = b & 0x07; extra = 3; }
    else { ok = false; break; }
    if (i + extra >= text.size() && extra > 0) {
      ok = false;
      break;
    }
    for (int j = 1; j <= extra; j++) {
      unsigned c = static_cast<uint8_t>(text[i + j]);
      if ((c >> 6) != 2) { ok = false; break; }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) break;
    i += extra + 1;
    if (cp > 0x10FFFF) { ok = false; break; }
    // For example, 0x1F600 gives 0xD83D and then 0xDE00; masking cp directly works because 0x10000
    // is a multiple of 0x400.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  if (valid != nullptr) *valid = ok;
  return out;
}

std::string toOemName(const std::u16string& wide, bool* exact) {
  std::string out;
  bool all = true;
  for (size_t i = 0; i < wide.size(); i++) {
    wchar16 one[2] = {wide[i], 0};
    char narrow[8] = {};
    wchar16 back[4] = {};
    // A unit counts as mapped only if it is neither zero nor a surrogate and its OEM bytes convert
    // back to exactly that one unit. Each half of a surrogate pair therefore becomes its own '?'.
    bool mapped = wide[i] != 0 && !(wide[i] >= 0xD800 && wide[i] < 0xE000) &&
                  wideToNarrow(one, narrow, sizeof narrow);
    if (mapped) {
      ansiToOem(narrow, narrow);
      mapped = oemToWide(narrow, back, 4) && back[0] == wide[i] && back[1] == 0;
    }
    if (mapped) {
      out += narrow;
    } else {
      out += '?';
      all = false;
    }
  }
  if (exact != nullptr) *exact = all;
  return out;
}

bool buildNameField(const std::string& utf8Name, NameEncoding encoding, NameField& field) {
  bool valid = true;
  std::u16string wide = utf8ToUtf16(utf8Name, &valid);
  if (!valid) return false;
  bool exact = false;
  std::string oem = toOemName(wide, &exact);
  // Invalid UTF-8 has already returned false, leaving field untouched. Auto becomes Narrow only
  // when every unit survived the round trip.
  if (encoding == NameEncoding::Auto) encoding = exact ? NameEncoding::Narrow : NameEncoding::Utf8;
  field.bytes.clear();
  field.wide = encoding != NameEncoding::Narrow;
  switch (encoding) {
    case NameEncoding::Auto:
    case NameEncoding::Narrow:
      field.bytes.assign(oem.begin(), oem.end());
      break;
    case NameEncoding::Utf8:
      field.bytes.assign(utf8Name.begin(), utf8Name.end());
      break;
    // The reference is the OEM text including its '?' replacements, so the units behind those are
    // coded singly.
    case NameEncoding::Packed: {
      field.bytes.assign(oem.begin(), oem.end());
      field.bytes.push_back(0);
      std::vector<uint8_t> packed = PackedNameEncoder().encode(wide, oem);
      field.bytes.insert(field.bytes.end(), packed.begin(), packed.end());
      break;
    }
  }
  // On a length failure the field is still filled.
  return field.bytes.size() <= kMaxNameField;
}

}  // namespace bix
