// Degenerate streams cost work in proportion to their size: many tiny
// blocks, many filter definitions, many PPMd restarts. The work is counted
// (input bytes handled, block headers, scheduler slots visited, arena
// allocations), not timed; each case runs at two sizes, the larger four
// times the smaller, and the counts must grow no faster than the input.
#include <gtest/gtest.h>

#include "lz_test_util.h"
#include "pack/ppm_encoder.h"
#include "unpack/lz_format.h"

using namespace lztest;
using bix::DecodeResult;

namespace {

constexpr int kTableSize = bix::lz::kTableSize;

// A block header whose main table codes 'a', 256 and 257 with two bits
// each (00, 01, 10) and leaves every other symbol without a code. Each of
// the 404 lengths is a plain 4-bit code-length symbol.
void writeHeader(Bits& bits) {
  bits.align();
  bits.put(0, 2);                              // LZ block, fresh lengths
  for (int i = 0; i < 16; ++i) bits.put(4, 4);  // code-length symbols 0..15: 4 bits
  bits.put(bix::lz::kCodeLenEscape, 4);         // then 2 + 2 zeros for 16..19
  bits.put(2, 4);
  for (int i = 0; i < kTableSize; ++i) bits.put(i == 'a' || i == 256 || i == 257 ? 2 : 0, 4);
}
void putA(Bits& bits) { bits.put(0, 2); }
void endBlock(Bits& bits, bool entryEnds) {
  bits.put(1, 2);  // symbol 256
  if (entryEnds)
    bits.put(0, 2);  // the entry ends, no tables for the next one
  else
    bits.put(1, 1);  // a new block header follows
}

struct Counted {
  DecodeResult result;
  std::vector<uint8_t> output;
  size_t packedSize;
  uint64_t inputBytes, headers, slots, arenaAllocations;
};

Counted decode(const std::vector<uint8_t>& packed, uint64_t expected) {
  MemoryIO io;
  bix::LzDecoder dec(&io);
  EXPECT_TRUE(dec.setWindow());
  io.setEntry(packed);
  dec.expectedSize = expected;
  Counted run;
  run.result = dec.decode(29, false);
  run.output = io.output;
  run.packedSize = packed.size();
  run.inputBytes = dec.inputBytesHandled();
  run.headers = dec.blockHeaders();
  run.slots = dec.filters().slotsVisited();
  run.arenaAllocations = dec.ppm().arena().allocations;
  return run;
}

// n blocks, each a header and one literal.
std::vector<uint8_t> tinyBlocks(int n) {
  Bits bits;
  for (int k = 0; k < n; ++k) {
    writeHeader(bits);
    putA(bits);
    endBlock(bits, k + 1 == n);
  }
  return bits.bytes;
}

// One block with n filter definitions, each for the 4 literals behind it;
// every run waits for the final flush. The first defines filter 0 with a
// program of one byte (it returns at once), the others run it again.
std::vector<uint8_t> manyDefinitions(int n) {
  Bits bits;
  writeHeader(bits);
  for (int k = 0; k < n; ++k) {
    bits.put(2, 2);  // symbol 257
    // Numbers 0..15 take 6 bits: 00 and the value.
    if (k == 0) {
      // New number (flag 0x80), block length follows (0x20); body of 4
      // bytes: number 0 + 1, start 0, length 4, code size 1, code 0x00.
      bits.put(0xA3, 8);
      for (uint8_t b : {0x04, 0x01, 0x01, 0x00}) bits.put(b, 8);
    } else {
      // The last number again; body of 2 bytes: start 0, length 4.
      bits.put(0x21, 8);
      for (uint8_t b : {0x00, 0x40}) bits.put(b, 8);
    }
    for (int i = 0; i < 4; ++i) putA(bits);
  }
  endBlock(bits, true);
  return bits.bytes;
}

// n PPMd blocks, each resetting the model (same order and memory) and
// coding a few bytes; the last one ends the entry.
std::vector<uint8_t> ppmdResets(int n) {
  std::vector<uint8_t> out;
  bix::PpmEncoder encoder;
  const uint8_t text[] = "abcabcabd";
  for (int k = 0; k < n; ++k) {
    EXPECT_TRUE(encoder.startBlock(out, true, 4, 1, bix::lz::kDefaultPpmEscape));
    encoder.encode(text, sizeof text - 1);
    encoder.finishBlock(k + 1 == n ? bix::PpmEndOfData : bix::PpmNewBlock);
  }
  return out;
}

// Per byte of input the larger run does no more counted work than the
// smaller one (a tenth more for rounding); its input is about 4 times larger.
void expectLinear(const Counted& small, const Counted& large) {
  ASSERT_GE(large.packedSize, 3 * small.packedSize);
  auto perByte = [](uint64_t count, const Counted& run) { return double(count) / double(run.packedSize); };
  EXPECT_LE(perByte(large.inputBytes, large), 1.1 * perByte(small.inputBytes, small));
  EXPECT_LE(perByte(large.headers, large), 1.1 * perByte(small.headers, small));
  EXPECT_LE(perByte(large.slots, large), 1.1 * perByte(small.slots, small));
  // Each input byte is read once and moved by a refill at most once.
  EXPECT_LE(large.inputBytes, 2 * large.packedSize);
}

TEST(LzDegenerate, TinyBlocksCostOneHeaderEach) {
  const int n = 500;
  Counted small = decode(tinyBlocks(n), n), large = decode(tinyBlocks(4 * n), 4 * n);
  for (const Counted* run : {&small, &large}) {
    EXPECT_EQ(run->result, DecodeResult::Ok);
    EXPECT_EQ(run->output, std::vector<uint8_t>(run->headers, 'a'));
  }
  EXPECT_EQ(small.headers, uint64_t(n));
  EXPECT_EQ(large.headers, uint64_t(4 * n));
  expectLinear(small, large);
}

TEST(LzDegenerate, FilterDefinitionsCostConstantSchedulerWorkEach) {
  const int n = 1000;  // 4n stays below the scheduler's limit of waiting runs
  Counted small = decode(manyDefinitions(n), 4 * n), large = decode(manyDefinitions(4 * n), 16 * n);
  for (const Counted* run : {&small, &large}) EXPECT_EQ(run->result, DecodeResult::Ok);
  // Definitions append to the pending list; the final flush visits each
  // run once.
  EXPECT_LE(large.slots, uint64_t(2 * 4 * n));
  expectLinear(small, large);
}

TEST(LzDegenerate, PpmdResetsKeepTheArena) {
  const int n = 200;
  Counted small = decode(ppmdResets(n), 9 * n), large = decode(ppmdResets(4 * n), 36 * n);
  for (const Counted* run : {&small, &large}) {
    EXPECT_EQ(run->result, DecodeResult::Ok);
    EXPECT_EQ(run->output.size(), 9 * run->headers);
    // A reset to the same size restarts the model in the memory it holds.
    EXPECT_EQ(run->arenaAllocations, 1u);
  }
  EXPECT_EQ(large.headers, uint64_t(4 * n));
  expectLinear(small, large);
}

}  // namespace
