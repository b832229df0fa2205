// Code lengths and canonical codes for the archiver's Huffman coding.
#pragma once

#include <cstdint>

namespace bix {

// Optimal code lengths for the given frequencies, limited to maxLength bits.
// Symbols with frequency 0 get length 0; a single used symbol gets length 1.
void buildCodeLengths(const uint32_t* freq, int count, int maxLength, uint8_t* lengths);

// Canonical codes in the order the decoder's tables assign them: shorter
// codes first, within one length in symbol order.
void buildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes);

}  // namespace bix
