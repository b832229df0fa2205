#include <gtest/gtest.h>

#include "lz_test_util.h"
#include "unpack/bit_reader.h"
#include "unpack/huffman.h"

using namespace bix;

TEST(BitReader, PeekAndSkipFollowBitOffsets) {
  BitReader in;
  const uint8_t data[] = {0xA5, 0x3C, 0xF0, 0x81};
  in.loadBytes(data, sizeof data);
  EXPECT_EQ(in.peek16(), 0xA53Cu);
  in.skipBits(3);
  // bits 4..0 of byte 0, all of byte 1, top 3 bits of byte 2
  EXPECT_EQ(in.peek16(), ((0xA5u & 0x1F) << 11) | (0x3Cu << 3) | (0xF0u >> 5));
  EXPECT_EQ(in.getBits(5), 0x05u);
  EXPECT_EQ(in.position, 1);
  EXPECT_EQ(in.bitOffset, 0);
  in.alignToByte();
  EXPECT_EQ(in.position, 1);
  in.skipBits(1);
  in.alignToByte();
  EXPECT_EQ(in.position, 2);
  EXPECT_EQ(in.getBits(16), 0xF081u);
  in.reset();
  EXPECT_EQ(in.getBits32(), 0xA53CF081u);
}

TEST(BitReader, PositionsPastTheBufferReadZero) {
  BitReader in;
  std::vector<uint8_t> ones(BitReader::kBufferSize, 0xFF);
  in.loadBytes(ones.data(), ones.size());
  in.position = BitReader::kBufferSize - 1;
  EXPECT_EQ(in.peek16(), 0xFF00u);  // spare bytes behind the buffer are zero
  in.position = BitReader::kBufferSize + 100;
  EXPECT_EQ(in.peek16(), 0u);
}

namespace {

struct HuffCase {
  const char* name;
  std::vector<uint8_t> lengths;
  std::vector<uint8_t> input;  // bits to decode
  std::vector<uint32_t> symbols;
  std::vector<int> bitsUsed;  // cumulative
};

}  // namespace

TEST(HuffTable, DecodesTheCasesOfTheFormat) {
  const HuffCase cases[] = {
      {"all zero lengths: symbol 0, 15 bits", {0, 0, 0, 0}, {0x12, 0x34, 0x56, 0x78}, {0, 0}, {15, 30}},
      {"one code of length 1: 0 -> it, 1 -> 15 bits and 0", {0, 1, 0}, {0x40, 0x00, 0x00}, {1, 0}, {1, 16}},
      {"four codes of length 2", {2, 2, 2, 2}, {0x1B}, {0, 1, 2, 3}, {2, 4, 6, 8}},
      // lengths 1,2,3,3: codes 0, 10, 110, 111 for symbols 2, 0, 1, 3
      {"canonical order", {2, 3, 1, 3, 0}, {0x5F, 0x00}, {2, 0, 3, 1, 2}, {1, 3, 6, 9, 10}},
      // only high bits of the length byte are ignored
      {"low 4 bits only", {0x12, 0x22, 0x32, 0x42}, {0xE4}, {3, 2, 1, 0}, {2, 4, 6, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HuffTable t;
    t.build(c.lengths.data(), int(c.lengths.size()));
    BitReader in;
    in.loadBytes(c.input.data(), c.input.size());
    for (size_t i = 0; i < c.symbols.size(); ++i) {
      EXPECT_EQ(t.decodeSymbol(in), c.symbols[i]) << i;
      EXPECT_EQ(in.position * 8 + in.bitOffset, c.bitsUsed[i]) << i;
    }
  }
}

// Codes longer than the quick-table prefix, and codes of an over-full set
// whose index runs past the alphabet, decode as the limit search says; a
// table with values from some symbol on decodes those symbols to their values.
TEST(HuffTable, LongAndOverfullCodesMatchTheLimitSearch) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    int count = 2 + int(rng() % 298);
    std::vector<uint8_t> lengths(static_cast<size_t>(count));
    // Odd rounds mostly over-full sets, even rounds mostly incomplete ones.
    const uint32_t shortest = round % 2 ? 1 : 6;
    for (auto& l : lengths) l = uint8_t(rng() % 3 == 0 ? 0 : shortest + rng() % (16 - shortest));
    HuffTable t, valued;
    t.build(lengths.data(), count);
    const int valuesFrom = int(rng() % uint32_t(count));
    std::vector<uint32_t> values;
    for (int i = valuesFrom; i < count; ++i) values.push_back(HuffTable::kMaxValue - uint32_t(i));
    valued.build(lengths.data(), count, values.data(), valuesFrom);
    // Reference: the plain limit search of the format.
    uint32_t lenCount[16] = {}, limit[16] = {}, first[16] = {};
    for (auto l : lengths) lenCount[l & 15]++;
    lenCount[0] = 0;
    uint32_t code = 0;
    for (int l = 1; l <= 15; ++l) {
      code = 2 * (code + lenCount[l]);
      limit[l] = std::min<uint32_t>(code << (15 - l), 0xFFFF);
      first[l] = first[l - 1] + lenCount[l - 1];
    }
    std::vector<uint32_t> sorted;
    for (int l = 1; l <= 15; ++l)
      for (int i = 0; i < count; ++i)
        if ((lengths[size_t(i)] & 15) == l) sorted.push_back(uint32_t(i));
    // Every quick-table prefix, with random bits behind it.
    for (uint32_t k = 0; k < (1u << HuffTable::kQuickBits); ++k) {
      const uint32_t top = k << (16 - HuffTable::kQuickBits) | (rng() & ((1u << (16 - HuffTable::kQuickBits)) - 1));
      uint8_t bytes[2] = {uint8_t(top >> 8), uint8_t(top)};
      BitReader in;
      in.loadBytes(bytes, 2);
      uint32_t bits = in.peek16() & 0xFFFE;
      int l = 1;
      while (l <= 14 && bits >= limit[l]) ++l;
      uint32_t n = first[l] + ((bits - limit[l - 1]) >> (16 - l));
      uint32_t want = n < uint32_t(count) && n < sorted.size() ? sorted[n] : (sorted.empty() ? 0 : sorted[0]);
      if (n < uint32_t(count) && n >= sorted.size()) want = 0;
      BitReader again;
      again.loadBytes(bytes, 2);
      ASSERT_EQ(t.decodeSymbol(in), want);
      ASSERT_EQ(in.position * 8 + in.bitOffset, l);
      ASSERT_EQ(valued.decodeSymbol(again), int(want) < valuesFrom ? want : HuffTable::kMaxValue - want);
      ASSERT_EQ(again.position * 8 + again.bitOffset, l);
    }
  }
}
