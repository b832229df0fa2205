#include "archive/block_format.h"

namespace bix {

bool isSignature(const uint8_t* b) {
  // Compared value by value: the program image that precedes an attached
  // archive must not hold the seven bytes in a row, so no stored copy.
  return b[0] == 0x42 && b[1] == 0x69 && b[2] == 0x78 && b[3] == 0x21 && b[4] == 0x1A &&
         b[5] == 0x07 && b[6] == 0x00;
}

void EntryHeader::normalizeAttributes() {
  if (hostOs >= 3) attributes = isDirectory() ? 0x10 : 0x20;
}

// The packed wide name: a high byte H, then groups of four 2-bit opcodes,
// each group led by its flags byte (top bits first):
//   0: one unit, low byte given, high byte 0
//   1: one unit, low byte given, high byte H
//   2: one unit, both bytes given (low first)
//   3: a run of units taken from the reference narrow name: length byte L;
//      L & 0x80: a byte K follows and each unit is ((N[d] + K) & 0xFF) + H*256,
//      else each unit is N[d]; the run is (L & 0x7F) + 2 units long.
// The reference is indexed by output position d, not by a separate cursor.
size_t PackedNameDecoder::decode(const uint8_t* reference, size_t referenceSize,
                                 const uint8_t* encoded, size_t encodedSize, wchar16* output,
                                 size_t capacity) {
  if (capacity == 0) return 0;
  auto in = [&](size_t i) -> unsigned { return i < encodedSize ? encoded[i] : 0; };
  auto ref = [&](size_t i) -> unsigned { return i < referenceSize ? reference[i] : 0; };
  size_t d = 0;
  if (encodedSize > 0) {
    const unsigned high = encoded[0];
    size_t e = 1;
    unsigned flags = 0;
    int flagBits = 0;
    while (e < encodedSize && d < capacity) {
      if (flagBits == 0) {
        flags = encoded[e++];
        flagBits = 8;
      }
      switch ((flags >> 6) & 3) {
        case 0:
          output[d++] = static_cast<wchar16>(in(e++));
          break;
        case 1:
          output[d++] = static_cast<wchar16>(in(e++) + high * 256);
          break;
        case 2:
          output[d++] = static_cast<wchar16>(in(e) + in(e + 1) * 256);
          e += 2;
          break;
        case 3: {
          unsigned length = in(e++);
          if (length & 0x80) {
            unsigned correction = in(e++);
            for (length = (length & 0x7F) + 2; length > 0 && d < capacity; length--, d++)
              output[d] = static_cast<wchar16>(((ref(d) + correction) & 0xFF) + high * 256);
          } else {
            for (length += 2; length > 0 && d < capacity; length--, d++)
              output[d] = static_cast<wchar16>(ref(d));
          }
          break;
        }
      }
      flags = (flags << 2) & 0xFF;
      flagBits -= 2;
    }
  }
  if (d < capacity) {
    output[d] = 0;
    return d;
  }
  output[capacity - 1] = 0;
  return capacity - 1;
}

}  // namespace bix
