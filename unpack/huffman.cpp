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

  // Quick table: prefixes ascend and the limits never decrease, so the
  // length found for each prefix only moves forward.
  int len = 1;
  for (uint32_t prefix = 0; prefix < (1u << kQuickBits); ++prefix) {
    uint32_t bits = prefix << (16 - kQuickBits);
    while (len <= 14 && bits >= limit[len]) ++len;
    quick_[prefix] = len <= kQuickBits ? valueAt(bits, len) << 4 | uint32_t(len) : 0;
  }
}

uint32_t HuffTable::decodeLong(uint32_t bits, int& length) const {
  bits &= 0xFFFE;
  int len = kQuickBits + 1;
  while (len <= 14 && bits >= limit[len]) ++len;
  length = len;
  return valueAt(bits, len);
}

}  // namespace bix
