#include "unpack/huffman.h"

namespace bix {

void HuffTable::build(const uint8_t* lengths, int count, const uint32_t* valueOf, int valuesFrom) {
  auto valueOfSymbol = [&](int s) {
    return valueOf != nullptr && s >= valuesFrom ? valueOf[s - valuesFrom] : uint32_t(s);
  };
  uint32_t lenCount[16] = {};
  uint32_t next[16];
  for (int i = 0; i < count; ++i) {
    values[i] = valueOfSymbol(0);
    lenCount[lengths[i] & 15] += 1;
  }
  lenCount[0] = 0;
  limit[0] = 0;
  firstIndex[0] = 0;
  next[0] = 0;
  uint32_t code = 0;
  for (int len = 1; len <= 15; ++len) {
    code = 2 * (code + lenCount[len]);
    uint32_t m = code << (15 - len);
    limit[len] = m <= 0xFFFF ? m : 0xFFFF;
    firstIndex[len] = firstIndex[len - 1] + lenCount[len - 1];
    next[len] = firstIndex[len];
  }
  for (int i = 0; i < count; ++i) {
    int len = lengths[i] & 15;
    if (len != 0) values[next[len]++] = valueOfSymbol(i);
  }
  symbolCount = uint32_t(count);

  // Quick table: the prefixes of the codes of each length up to kQuickBits
  // lie from the limit below that length up to its own (multiples of
  // 1 << (16 - length), or 0xFFFF), each code owning a run of 1 <<
  // (kQuickBits - length) of them; the prefixes past them start longer codes.
  uint32_t prefix = 0;
  for (int length = 1; length <= kQuickBits; ++length) {
    const uint32_t end = (limit[length] + (1u << (16 - kQuickBits)) - 1) >> (16 - kQuickBits);
    const uint32_t run = 1u << (kQuickBits - length);
    for (uint32_t n = firstIndex[length]; prefix < end; ++n) {
      const uint32_t entry = (n < symbolCount ? values[n] : values[0]) << 4 | uint32_t(length);
      const uint32_t stop = prefix + run < end ? prefix + run : end;
      for (; prefix < stop; ++prefix) quick_[prefix] = entry;
    }
  }
  for (; prefix < (1u << kQuickBits); ++prefix) quick_[prefix] = 0;
}

uint32_t HuffTable::decodeLong(uint32_t bits, int& length) const {
  bits &= 0xFFFE;
  int len = kQuickBits + 1;
  while (len <= 14 && bits >= limit[len]) ++len;
  length = len;
  return valueAt(bits, len);
}

}  // namespace bix
