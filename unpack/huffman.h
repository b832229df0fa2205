// Canonical Huffman tables of the LZ stream.
//
// Codes are canonical: shorter codes first, and within one length in symbol
// order. A table is built from any set of lengths (complete, over-full or
// empty) and decoding never fails: a code no symbol owns decodes as symbol 0.
// A table may decode to a value of the caller's per symbol instead of the
// symbol itself, so that what the symbol stands for (a length base and its
// extra bits, say) comes with the code in one load.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"

namespace bix {

class HuffTable {
 public:
  static constexpr int kMaxSymbols = 299;
  static constexpr int kQuickBits = 10;

  uint32_t symbolCount = 0;
  uint32_t limit[16] = {};       // exclusive upper bound of codes of length <= L, left-aligned to 16 bits, clamped to 0xFFFF
  uint32_t firstIndex[16] = {};  // index in values of the first code of length L
  uint32_t values[kMaxSymbols] = {};  // the value of each code, in code order
  // Largest value a table decodes to (the quick table keeps 4 bits beside it).
  static constexpr uint32_t kMaxValue = (1u << 28) - 1;

  // lengths: count bytes, only the low 4 bits used; count <= kMaxSymbols.
  // Symbols below valuesFrom decode as themselves, symbol s from there on as
  // valueOf[s - valuesFrom] (at most kMaxValue); without valueOf every
  // symbol decodes as itself.
  void build(const uint8_t* lengths, int count, const uint32_t* valueOf = nullptr, int valuesFrom = 0);

  // Decodes one symbol, consumes its code and returns its value.
  //
  // The limits decide the code length: the smallest L in 1..14 with
  // (next 16 bits & 0xFFFE) < limit[L], else 15. For every 10-bit prefix
  // whose length so found is at most 10 the result depends on the prefix
  // alone (the limits up to 10 bits are multiples of 64, or 0xFFFF, which no
  // prefix reaches), so it is looked up; longer codes take the limit search.
  // The quick-table entry for the top kQuickBits of bits: value << 4 |
  // length, or 0 when the code is longer (decodeSymbol then searches).
  // Word is an unsigned integer type.
  template <class Word>
  uint32_t quickEntry(Word bits) const {
    return quick_[bits >> (sizeof(Word) * 8 - kQuickBits)];
  }

  // In is a BitReader or a BitCursor (anything with peek16 and skipBits).
  template <class In>
  uint32_t decodeSymbol(In& in) const {
    uint32_t bits = in.peek16();
    uint32_t quick = quick_[bits >> (16 - kQuickBits)];
    if (quick != 0) {
      in.skipBits(int(quick & 15));
      return quick >> 4;
    }
    int length;
    uint32_t symbol = decodeLong(bits, length);
    in.skipBits(length);
    return symbol;
  }

 private:
  // The value of a code longer than kQuickBits at the top of bits, and its
  // length.
  uint32_t decodeLong(uint32_t bits, int& length) const;
  uint32_t valueAt(uint32_t bits, int length) const {
    uint32_t n = firstIndex[length] + ((bits - limit[length - 1]) >> (16 - length));
    return n < symbolCount ? values[n] : values[0];
  }

  // value << 4 | length, or 0 when the code is longer than kQuickBits.
  uint32_t quick_[1 << kQuickBits] = {};
};

}  // namespace bix
