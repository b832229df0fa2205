// The native standard filters over hand-built fixtures, their size limits and
// result placement, and the same filters written as interpreted programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tests/filters/vm_asm.h"
#include "unpack/filter_program.h"
#include "unpack/filter_standard.h"
#include "unpack/filter_vm.h"

namespace bix {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs a standard filter the way a run does: block at 0, global area set up,
// registers r0, r1, r4 = size, r6; returns the output range.
struct NativeRun {
  std::vector<uint8_t> memory = std::vector<uint8_t>(kVmMemorySize + 4, 0);
  uint32_t regs[8] = {};

  Bytes run(uint32_t number, const Bytes& block, uint32_t r0 = 0, uint32_t r1 = 0,
            uint32_t r6 = 0, uint32_t r4Override = 0) {
    std::memcpy(memory.data(), block.data(), block.size());
    uint8_t* g = memory.data() + kVmGlobalAddress;
    putLe32(g + kGlobalBlockLength, uint32_t(block.size()));
    putLe32(g + kGlobalBlockPos, 0);
    regs[0] = r0, regs[1] = r1, regs[4] = r4Override ? r4Override : uint32_t(block.size());
    regs[6] = r6, regs[7] = kVmMemorySize;
    runStandardFilter(number, memory.data(), regs);
    uint32_t size = getLe32(g + kGlobalBlockLength) & kVmMemoryMask;
    uint32_t pos = getLe32(g + kGlobalBlockPos) & kVmMemoryMask;
    if (pos + size >= kVmMemorySize) pos = size = 0;
    return Bytes(memory.begin() + pos, memory.begin() + pos + size);
  }
};

struct FixtureCase {
  const char* name;
  uint32_t number;
  Bytes input;
  uint32_t r0, r1, r6;
  Bytes expected;
};

TEST(StandardFilters, HandBuiltFixtures) {
  const FixtureCase cases[] = {
      {"E8 small forward call", FilterE8, {0xE8, 0x05, 0, 0, 0}, 0, 0, 0, {0xE8, 0x04, 0, 0, 0}},
      {"E8 -1 becomes +16M-1", FilterE8, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0, 0,
       {0xE8, 0xFF, 0xFF, 0xFF, 0x00}},
      {"E8 four bytes unchanged", FilterE8, {0xE8, 0x05, 0, 0}, 0, 0, 0, {0xE8, 0x05, 0, 0}},
      {"E8 leaves E9 alone", FilterE8, {0xE9, 0x05, 0, 0, 0}, 0, 0, 0, {0xE9, 0x05, 0, 0, 0}},
      {"E8E9 converts E9", FilterE8E9, {0xE9, 0x05, 0, 0, 0}, 0, 0, 0, {0xE9, 0x04, 0, 0, 0}},
      // at = 1 + 0x100: 0x1000 - 0x101 = 0xEFF; the operand is skipped, so
      // the E8 inside it is not taken as a call.
      {"E8 file offset, operand skipped", FilterE8,
       {0xE8, 0x00, 0x10, 0xE8, 0x00, 0x90, 0x90}, 0, 0, 0x100,
       {0xE8, 0xFF, 0x0E, 0xE8, 0x00, 0x90, 0x90}},
      // Negative and a + at < 0: unchanged; a >= 16M: unchanged.
      {"E8 out-of-range operands", FilterE8,
       {0xE8, 0x00, 0x00, 0x00, 0xF0, 0xE8, 0x00, 0x00, 0x00, 0x01, 0x90}, 0, 0, 0,
       {0xE8, 0x00, 0x00, 0x00, 0xF0, 0xE8, 0x00, 0x00, 0x00, 0x01, 0x90}},
      {"Delta two channels", FilterDelta, {0x01, 0x01, 0x02, 0x02}, 2, 0, 0,
       {0xFF, 0xFE, 0xFE, 0xFC}},
      {"Upcase markers", FilterUpcase, {0x61, 0x02, 0x62, 0x02, 0x02}, 0, 0, 0, {0x61, 0x42, 0x02}},
      // Fourth sample of red: prev 50, up 200, up-left 100: the up and
      // up-left estimates tie and up wins. Red position 12: no colour step.
      {"RGB tie goes to up", FilterRgb, {0x9C, 0x9C, 0x96, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 9, 12, 0,
       {100, 0, 0, 200, 0, 0, 50, 0, 0, 200, 0, 0}},
      {"RGB line width 12", FilterRgb,
       {0x00, 0x26, 0x4E, 0x78, 0x99, 0xBC, 0xE1, 0x08, 0x31, 0x51, 0x73, 0x97, 0xBD, 0xE5,
        0x0F, 0x30, 0x53, 0x78, 0x9F, 0xC8, 0xE8, 0x0A, 0x2E, 0x54, 0x7C, 0xA6, 0xC7, 0xEA,
        0x0F, 0x36, 0x5F, 0x7F, 0xA1, 0xC5, 0xEB, 0x13},
       12, 1, 0,
       {0x00, 0xC7, 0x84, 0x5E, 0x3C, 0xDE, 0x6A, 0x66, 0x17, 0x2B, 0x4C, 0x2D,
        0x6E, 0x65, 0x75, 0xFA, 0x59, 0xE1, 0x14, 0x32, 0x82, 0xBB, 0x2B, 0x03,
        0x57, 0x14, 0xD4, 0xB6, 0x2B, 0xBD, 0x2C, 0x12, 0x18, 0xF0, 0xA6, 0xC1}},
  };
  for (const FixtureCase& c : cases) {
    NativeRun run;
    EXPECT_EQ(run.run(c.number, c.input, c.r0, c.r1, c.r6), c.expected) << c.name;
  }
}

TEST(StandardFilters, E8CallsAtEveryOffsetOfALongBlock) {
  // Calls at every position of a 70-byte block, also straddling the blocks
  // the scan tests at once, and a second call right behind the first: a call
  // whose opcode lies before the last 4 bytes is converted (operand 0x1000
  // minus the position behind the opcode), one later is left alone.
  const uint32_t size = 70;
  for (uint32_t number : {uint32_t(FilterE8), uint32_t(FilterE8E9)}) {
    for (uint8_t opcode : {uint8_t(0xE8), uint8_t(0xE9)}) {
      const bool counts = opcode == 0xE8 || number == FilterE8E9;
      for (uint32_t first = 0; first + 4 <= size; ++first) {
        Bytes in(size, 0x90), expected(size, 0x90);
        for (uint32_t at = first; at + 4 <= size && at <= first + 5; at += 5) {
          in[at] = expected[at] = opcode;
          const uint32_t operand = counts && at + 5 <= size ? 0x1000 - (at + 1) : 0x1000;
          for (uint32_t k = 0; k < 4 && at + 1 + k < size; ++k) {
            in[at + 1 + k] = uint8_t(0x1000 >> (8 * k));
            expected[at + 1 + k] = uint8_t(operand >> (8 * k));
          }
        }
        NativeRun run;
        EXPECT_EQ(run.run(number, in), expected) << "filter " << number << " opcode " << int(opcode) << " at " << first;
      }
    }
  }
}

Bytes audioInput() {
  Bytes in;
  for (int i = 0; i < 80; i++) in.push_back(uint8_t(i * 29 + (i >> 2) * 7));
  return in;
}

TEST(StandardFilters, AudioAcrossCoefficientUpdates) {
  // 40 samples per channel: the predictor adapts at samples 0 and 32.
  const Bytes expected = {
      0x00, 0x32, 0xE3, 0x47, 0xA9, 0x3F, 0x52, 0x1A, 0xD7, 0xD1, 0x3F, 0x6B, 0x8A, 0xE8,
      0xB8, 0x48, 0xC2, 0x84, 0xAF, 0xA3, 0x7F, 0xA5, 0x32, 0x8A, 0xC1, 0x4B, 0x33, 0xEF,
      0x88, 0x76, 0xC0, 0xE0, 0xD4, 0x26, 0xCB, 0x4F, 0xA5, 0x5B, 0x62, 0x4A, 0xFB, 0x15,
      0x77, 0xC3, 0xD6, 0x54, 0x18, 0xC8, 0x36, 0x18, 0x37, 0x4B, 0x1B, 0x61, 0xE2, 0x5A,
      0x85, 0x2F, 0x0B, 0xE7, 0x74, 0x82, 0xC0, 0x00, 0xE8, 0x5A, 0xF8, 0x92, 0xE8, 0xAD,
      0xB7, 0xAC, 0x5D, 0x87, 0xE1, 0x44, 0x44, 0xE5, 0xA6, 0x69};
  NativeRun run;
  EXPECT_EQ(run.run(FilterAudio, audioInput(), 2), expected);
}

// Audio restored the plain way, one channel after the other, one sample at
// a time, in 32-bit arithmetic.
Bytes audioChannelByChannel(const Bytes& block, int64_t channels) {
  const int64_t size = int64_t(block.size());
  Bytes out(block.size());
  size_t src = 0;
  for (int64_t c = 0; c < channels && c < size; c++) {
    int32_t prevByte = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k[3] = {};
    uint32_t dif[7] = {}, count = 0;
    for (int64_t i = c; i < size; i += channels) {
      d3 = d2, d2 = prevDelta - d1, d1 = prevDelta;
      const uint32_t predicted = ((8u * uint32_t(prevByte) + uint32_t(k[0] * d1 + k[1] * d2 + k[2] * d3)) >> 3) & 0xFF;
      const int32_t b = block[src++], v = int32_t(predicted) - b;
      out[size_t(i)] = uint8_t(v);
      prevDelta = int8_t(uint8_t(v - prevByte)), prevByte = v & 0xFF;
      const int32_t d = int8_t(uint8_t(b)) * 8;
      const int32_t terms[7] = {d, d - d1, d + d1, d - d2, d + d2, d - d3, d + d3};
      for (int j = 0; j < 7; j++) dif[j] += uint32_t(std::abs(terms[j]));
      if ((count++ & 31) != 0) continue;
      int best = 0;
      for (int j = 1; j < 7; j++)
        if (dif[j] < dif[best]) best = j;
      std::fill(dif, dif + 7, 0u);
      if (best == 0) continue;
      int32_t& weight = k[(best - 1) / 2];
      if (best % 2 == 1 && weight >= -16) weight--;
      if (best % 2 == 0 && weight < 16) weight++;
    }
  }
  return out;
}

TEST(StandardFilters, AudioMatchesChannelByChannelOrder) {
  // The channels are restored side by side; any count, also more than
  // fit in one pass, with sizes that leave a partial last row. The memory
  // past the result stays as it was.
  std::mt19937 rng(5);
  for (int64_t size : {1, 7, 8, 9, 33, 100, 1000, 4097, kBufferedSizeLimit - 1}) {
    for (int64_t channels : {1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 40, 0x7FFFFFFF}) {
      Bytes block = Bytes(size_t(size));
      // Quiet stretches, loud ones (the largest error terms) and noise, so
      // that the weights move both ways and reach their limits.
      const int kind = int(rng() % 3);
      for (int64_t i = 0; i < size; i++)
        block[size_t(i)] = uint8_t(kind == 0 ? rng() % 3 : kind == 1 ? (rng() % 2 ? 0x80 : 0x7F) : rng());
      NativeRun run;
      std::fill(run.memory.begin(), run.memory.end(), 0xA5);
      const std::vector<uint8_t> before = run.memory;
      EXPECT_EQ(run.run(FilterAudio, block, uint32_t(channels)), audioChannelByChannel(block, channels))
          << "size " << size << ", channels " << channels;
      EXPECT_TRUE(std::equal(run.memory.begin() + 2 * size, run.memory.begin() + kVmGlobalAddress,
                             before.begin() + 2 * size))
          << "size " << size << ", channels " << channels;
    }
  }
}

// RGB restored the plain way, one channel after the other, in a memory set
// up as NativeRun sets it.
Bytes rgbChannelByChannel(const Bytes& block, int32_t lineWidth, int32_t redPos) {
  Bytes memory(kVmMemorySize, 0);
  std::copy(block.begin(), block.end(), memory.begin());
  const int64_t size = int64_t(block.size()), width = int64_t(lineWidth) - 3;
  auto out = [&](int64_t i) -> uint8_t& { return memory[size_t(size + i) & kVmMemoryMask]; };
  size_t src = 0;
  for (int64_t c = 0; c < 3; c++) {
    int prev = 0;
    for (int64_t i = c; i < size; i += 3) {
      int predicted = prev;
      if (i - width >= 3) {
        const int u = out(i - width), ul = out(i - width - 3), p = prev + u - ul;
        const int pa = std::abs(p - prev), pb = std::abs(p - u), pc = std::abs(p - ul);
        predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? u : ul;
      }
      prev = (predicted - block[src++]) & 0xFF;
      out(i) = uint8_t(prev);
    }
  }
  for (int64_t i = redPos; i < size - 2; i += 3) {
    out(i) = uint8_t(out(i) + out(i + 1));
    out(i + 2) = uint8_t(out(i + 2) + out(i + 1));
  }
  return Bytes(memory.begin() + size, memory.begin() + 2 * size);
}

TEST(StandardFilters, RgbMatchesChannelByChannelOrder) {
  // Line widths of whole pixels are restored a pixel at a time, long lines
  // in runs side by side, each run but the first started from a guess and
  // done again from the real left pixel as far as the guess was wrong; the
  // other widths (upper neighbours in another channel, not yet restored)
  // and the smallest ones keep the channel order. Sizes with a partial last
  // pixel, shorter than a line and the largest block.
  enum Kind { Smooth, Noise, OneColourLines };
  std::mt19937 rng(11);
  for (Kind kind : {Smooth, Noise, OneColourLines}) {
    for (int64_t size : {1, 2, 3, 4, 5, 8, 30, 31, 32, 3000, 3001, 3002, kBufferedSizeLimit - 1}) {
      for (int32_t lineWidth : {0, 3, 4, 5, 6, 7, 9, 12, 30, 31, 150, 300, 301, 3000, 3003, 3006, 9000}) {
        Bytes block = Bytes(size_t(size));
        for (int64_t i = 0; i < size; i++) {
          switch (kind) {
            // Every neighbour wins somewhere; a guess is soon right.
            case Smooth: block[size_t(i)] = uint8_t(rng() % 4 == 0 ? rng() : rng() % 5); break;
            case Noise: block[size_t(i)] = uint8_t(rng()); break;
            // A new colour at each line's start (the coded bytes lie
            // channel after channel): the left byte always wins, and a
            // wrong guess at it holds up to the line's end.
            case OneColourLines: {
              const int64_t channelBytes = (size + 2) / 3, pixel = i % channelBytes;
              block[size_t(i)] = lineWidth > 3 && pixel % (lineWidth / 3) == 0 ? uint8_t(rng()) : 0;
              break;
            }
          }
        }
        const int32_t redPos = int32_t(rng() % 3);
        NativeRun run;
        EXPECT_EQ(run.run(FilterRgb, block, uint32_t(lineWidth), uint32_t(redPos)),
                  rgbChannelByChannel(block, lineWidth, redPos))
            << "kind " << kind << ", size " << size << ", line width " << lineWidth;
      }
    }
  }
}

TEST(StandardFilters, ItaniumBranchSlots) {
  const Bytes in = {0x10, 0x00, 0x14, 0x8D, 0x04, 0x14, 0x00, 0x30, 0x1A, 0x09, 0x28, 0x00,
                    0x70, 0x34, 0x12, 0x50, 0x16, 0x00, 0x14, 0x8D, 0x04, 0x14, 0x00, 0x30,
                    0x1A, 0x09, 0x28, 0x00, 0x70, 0x34, 0x12, 0x50, 0, 0, 0, 0, 0, 0, 0, 0,
                    0, 0, 0, 0, 0, 0, 0, 0};
  // Template 0x10 converts slot 2 only, template 0x16 all three slots;
  // bundle numbers start at 0x120 >> 4.
  const Bytes expected = {0x10, 0x00, 0x14, 0x8D, 0x04, 0x14, 0x00, 0x30, 0x1A, 0x09, 0x28, 0x00,
                          0x50, 0x33, 0x12, 0x50, 0x16, 0x00, 0xC8, 0x8C, 0x04, 0x14, 0x00, 0x98,
                          0x19, 0x09, 0x28, 0x00, 0x40, 0x33, 0x12, 0x50, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0};
  NativeRun run;
  EXPECT_EQ(run.run(FilterItanium, in, 0, 0, 0x120), expected);
  // Fewer than 22 bytes: unchanged.
  Bytes shortBlock(in.begin(), in.begin() + 21);
  EXPECT_EQ(run.run(FilterItanium, shortBlock, 0, 0, 0x120), shortBlock);
}

TEST(StandardFilters, BitFields) {
  uint8_t p[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  setBitField(p, 0x00, 13, 20);  // clears bits 13..32
  const uint8_t expected[8] = {0xFF, 0x1F, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(p, expected, 8));
  setBitField(p, 0xABCDE, 13, 20);
  EXPECT_EQ(getBitField(p, 13, 20), 0xABCDEu);
  EXPECT_EQ(getBitField(p, 0, 13), 0x1FFFu);
  EXPECT_EQ(p[4] & 0xFE, 0xFE);  // bits past the field untouched
}

TEST(StandardFilters, SizeLimitsLeaveMemoryAndPlaceResult) {
  // Delta, RGB and Audio at 0x1E000 change nothing yet report the result
  // at address size, as long as the block.
  for (uint32_t number : {uint32_t(FilterDelta), uint32_t(FilterRgb), uint32_t(FilterAudio)}) {
    NativeRun run;
    Bytes block(0x1E000);
    for (size_t i = 0; i < block.size(); i++) block[i] = uint8_t(i * 7);
    std::vector<uint8_t> before = run.memory;
    std::memcpy(before.data(), block.data(), block.size());
    Bytes out = run.run(number, block, 3, 0);
    EXPECT_EQ(out.size(), block.size()) << number;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), before.begin() + 0x1E000)) << number;
    EXPECT_TRUE(std::equal(run.memory.begin(), run.memory.begin() + 0x3C000, before.begin())) << number;
  }
  // Upcase at the limit: the block itself is the result.
  NativeRun up;
  Bytes text(0x1E000, 0x02);
  EXPECT_EQ(up.run(FilterUpcase, text), text);
  // E8 at 0x3C000 leaves the block unchanged.
  NativeRun e8;
  Bytes code(0x3C000, 0xE8);
  EXPECT_EQ(e8.run(FilterE8, code), code);
}

TEST(StandardFilters, HostileRegistersStayInMemory) {
  // Line widths, red positions, channel counts and sizes a damaged stream can
  // set. Under the sanitizer build any stray access faults.
  const uint32_t values[] = {0, 1, 2, 3, 5, 0x7FFFFFFF, 0x80000000, 0x80000003, 0xF0000000,
                             0xFFFFFFFD, 0xFFFFFFFF, 0x1DFFF, 0x3BFFF};
  Bytes block(0x1000, 0x02);
  for (uint32_t number = 0; number <= 8; number++)
    for (uint32_t r0 : values)
      for (uint32_t r1 : {0u, 2u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        NativeRun run;
        Bytes out = run.run(number, block, r0, r1, 0xFFFFFFFF);
        EXPECT_LE(out.size(), kVmMemorySize);
        for (uint32_t r4 : {0x1DFFFu, 0x3BFFFu, 0xFFFFFFFFu, 0x80000000u})
          run.run(number, block, r0, r1, 0, r4);
      }
}

// The same filters as interpreted programs in the machine's instruction set.
vmasm::Asm deltaProgram() {
  using namespace vmasm;
  Asm a;
  a.op(VmMov, A(kVmGlobalAddress + kGlobalBlockPos), R(4))
      .op(VmCmp, R(4), I(0x1E000)).op(VmJae, L("end"))
      .op(VmMov, R(1), I(0))                                  // src
      .op(VmMov, R(2), I(0))                                  // channel
      .label("channel").op(VmCmp, R(2), R(0)).op(VmJae, L("end"))
      .op(VmMov, R(3), R(4)).op(VmAdd, R(3), R(2))            // d = size + c
      .op(VmMov, R(6), R(4)).op(VmAdd, R(6), R(4))            // 2 * size
      .op(VmMov, R(5), I(0))                                  // prev
      .label("sample").op(VmCmp, R(3), R(6)).op(VmJae, L("next"))
      .opb(VmSub, R(5), M(1)).op(VmInc, R(1))
      .opb(VmMov, M(3), R(5))
      .op(VmAdd, R(3), R(0)).op(VmJmp, L("sample"))
      .label("next").op(VmInc, R(2)).op(VmJmp, L("channel"))
      .label("end").op(VmRet);
  return a;
}

vmasm::Asm e8Program(bool e9Too) {
  using namespace vmasm;
  Asm a;
  a.op(VmCmp, R(4), I(0x3C000)).op(VmJae, L("end"))
      .op(VmCmp, R(4), I(5)).op(VmJb, L("end"))
      .op(VmMov, R(5), R(4)).op(VmSub, R(5), I(4))
      .op(VmMov, R(1), I(0))
      .label("scan").op(VmCmp, R(1), R(5)).op(VmJae, L("end"))
      .op(VmMovzx, R(0), M(1)).op(VmInc, R(1))
      .op(VmCmp, R(0), I(0xE8)).op(VmJz, L("hit"))
      .op(VmCmp, R(0), I(e9Too ? 0xE9 : 0xE8)).op(VmJnz, L("scan"))
      .label("hit").op(VmMov, R(2), R(1)).op(VmAdd, R(2), R(6))
      .op(VmMov, R(0), M(1))
      .op(VmTest, R(0), I(0x80000000)).op(VmJz, L("positive"))
      .op(VmMov, R(3), R(0)).op(VmAdd, R(3), R(2))
      .op(VmTest, R(3), I(0x80000000)).op(VmJnz, L("skip"))
      .op(VmAdd, R(0), I(kE8FileSize)).op(VmMov, M(1), R(0)).op(VmJmp, L("skip"))
      .label("positive").op(VmCmp, R(0), I(kE8FileSize)).op(VmJae, L("skip"))
      .op(VmSub, R(0), R(2)).op(VmMov, M(1), R(0))
      .label("skip").op(VmAdd, R(1), I(4)).op(VmJmp, L("scan"))
      .label("end").op(VmRet);
  return a;
}

Bytes runInterpreted(FilterVM& vm, const Bytes& code, const Bytes& block, uint32_t r0, uint32_t r6) {
  FilterProgram program;
  vm.prepare(code.data(), uint32_t(code.size()), program);
  EXPECT_EQ(program.commands[0].opcode == VmBuiltin, false);
  program.initRegisters[0] = r0;
  program.initRegisters[3] = kVmGlobalAddress;
  program.initRegisters[4] = uint32_t(block.size());
  buildGlobalArea(program, uint32_t(block.size()), 0);
  vm.setMemory(0, block.data(), uint32_t(block.size()));
  runFilter(vm, program, r6);
  return Bytes(program.outputData, program.outputData + program.outputSize);
}

TEST(StandardFilters, InterpretedProgramsMatchNativeRoutines) {
  FilterVM vm;
  ASSERT_TRUE(vm.ensureMemory());
  std::mt19937 rng(7);
  const Bytes delta = deltaProgram().build();
  const Bytes e8 = e8Program(false).build(), e8e9 = e8Program(true).build();
  for (int round = 0; round < 24; round++) {
    Bytes block(1 + rng() % 3000);
    for (uint8_t& b : block) b = uint8_t(rng());
    // Calls with plausible operands: dense, and in the later rounds sparse
    // (the native routine passes over runs without an opcode eight bytes at
    // a time, up to the block's last bytes).
    const uint32_t spread = round < 6 ? 12 : 120;
    if (round >= 6)
      for (uint8_t& b : block) b = uint8_t(b == 0xE8 || b == 0xE9 ? 0x90 : b);
    for (size_t i = 0; i + 5 < block.size(); i += 1 + rng() % spread) {
      block[i] = (rng() & 1) ? 0xE8 : 0xE9;
      block[i + 4] = (rng() & 1) ? 0x00 : 0xFF;
    }
    uint32_t channels = 1 + rng() % 5, offset = (round % 3 == 0) ? 0xFFFFF000u + rng() % 0x2000 : rng() % 0x100000;
    NativeRun native;
    EXPECT_EQ(runInterpreted(vm, delta, block, channels, 0), native.run(FilterDelta, block, channels))
        << round;
    EXPECT_EQ(runInterpreted(vm, e8, block, 0, offset), native.run(FilterE8, block, 0, 0, offset))
        << round;
    EXPECT_EQ(runInterpreted(vm, e8e9, block, 0, offset),
              native.run(FilterE8E9, block, 0, 0, offset))
        << round;
  }
}

}  // namespace
}  // namespace bix
