// Filter definitions, the pending list and the window flush.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "pack/filter_encoder.h"
#include "tests/filters/filter_harness.h"
#include "tests/filters/vm_asm.h"
#include "unpack/filter_scheduler.h"

namespace bix {
namespace {

using Bytes = std::vector<uint8_t>;

// A filter definition body, built bit by bit.
struct Def {
  int number = -1;  // -1: no explicit number; else written as number + 1
  bool clear = false;  // explicit number 0
  uint32_t start = 0;
  // When set, the block start is the written start plus 258, so start 2 gives blockStart 260 in
  // the reuse test.
  bool add258 = false;
  int64_t length = -1;  // -1: reuse the remembered length
  // Maps a register index to its initial value; each index sets one bit of a 7-bit mask, so only
  // indices 0 to 6 can be encoded.
  std::map<int, uint32_t> regs;
  Bytes code;  // for a new filter number
  bool hasUserData = false;
  uint32_t userDataSize = 0;
  Bytes userData;

  // Builds the definition's flag byte from which optional fields are present; the low three bits
  // stay clear for the caller. For example, number 0 with a length and registers gives 0x80 | 0x20
  // | 0x10 = 0xB0.
  uint8_t flags() const {
    return uint8_t((number >= 0 || clear ? 0x80 : 0) | (add258 ? 0x40 : 0) | (length >= 0 ? 0x20 : 0) |
                   (regs.empty() ? 0 : 0x10) | (hasUserData ? 0x08 : 0));
  }
  // Writes the fields in a fixed order: number, start, length, register mask and values, code size
  // and bytes, then user data size and bytes. Code has no flag bit and is written whenever it is
  // non-empty.
  Bytes body() const {
    vmasm::BitWriter w;
    if (clear) w.number(0);
    else if (number >= 0) w.number(uint32_t(number) + 1);
    w.number(start);
    if (length >= 0) w.number(uint32_t(length));
    if (!regs.empty()) {
      uint32_t mask = 0;
      // std::map iterates keys in ascending order, so the values below follow the mask bits from
      // lowest to highest.
      for (auto& r : regs) mask |= 1u << r.first;
      w.put(mask, 7);
      for (auto& r : regs) w.number(r.second);
    }
    if (!code.empty()) {
      w.number(uint32_t(code.size()));
      for (uint8_t b : code) w.put(b, 8);
    }
    if (hasUserData) {
      // The size is written as given, even when userData holds fewer bytes, so a declared size can
      // be tested without that much payload.
      w.number(userDataSize);
      for (uint8_t b : userData) w.put(b, 8);
    }
    return w.bytes;
  }
};

// Returns whatever Window::define reports for this flag byte and body; false means the definition
// was rejected.
bool defineIn(Window& w, const Def& d) { return w.define(d.flags(), d.body()); }

Bytes deltaCode() { return standardFilterCode(FilterDelta); }

// Reference delta decoder. The input holds each channel's bytes one channel after another, and
// each output byte is the previous output of its channel minus the next input byte.
Bytes deltaDecode(const Bytes& in, size_t channels) {
  Bytes out(in.size());
  size_t src = 0;
  for (size_t c = 0; c < channels; c++) {
    uint8_t prev = 0;
    // With one channel, {0xFF, 0x01, 0x01, 0x02} becomes 0-0xFF=0x01, 0x01-0x01=0x00,
    // 0x00-0x01=0xFF, 0xFF-0x02=0xFD.
    for (size_t i = c; i < in.size(); i += channels) out[i] = prev = uint8_t(prev - in[src++]);
  }
  return out;
}

TEST(FilterScheduler, FiltersOneBlockBetweenPlainData) {
  Window w;
  w.put({1, 2, 3});
  Def d;
  // Three bytes are already in the window, so start 2 places the 4-byte block at stream offset 5;
  // r0 = 1 selects one delta channel.
  d.number = 0, d.start = 2, d.length = 4, d.regs = {{0, 1}}, d.code = deltaCode();
  ASSERT_TRUE(defineIn(w, d));
  // Offsets 5 to 8 hold 0xFF 01 01 02, which decode to 01 00 FF FD; 10, 11 and 20 stay plain on
  // either side.
  w.put({10, 11, 0xFF, 0x01, 0x01, 0x02, 20});
  w.flush();
  EXPECT_EQ(w.sink.out, (Bytes{1, 2, 3, 10, 11, 0x01, 0x00, 0xFF, 0xFD, 20}));
  EXPECT_EQ(w.writtenSize, 10u);
  EXPECT_EQ(w.flushedPos, w.windowPos);
  EXPECT_TRUE(w.scheduler.pendingRuns().empty());
}

TEST(FilterScheduler, DefinitionsReuseNumberAndLength) {
  Window w;
  Def first;
  // No start is set, so this first block begins at 0, and its length 6 is remembered for later
  // definitions.
  first.number = 0, first.length = 6, first.code = deltaCode(), first.regs = {{0, 2}};
  ASSERT_TRUE(defineIn(w, first));
  Def again;  // no number, no length
  // Leaving out the number selects the last filter used, so no new table entry is made; leaving
  // out the length reuses 6.
  again.start = 6, again.regs = {{0, 2}};
  ASSERT_TRUE(defineIn(w, again));
  auto runs = w.scheduler.pendingRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(w.scheduler.filterCount(), 1u);
  // The second run of the same filter sees execCount 1, while the first run saw 0.
  EXPECT_EQ(runs[1]->blockLength, 6u);
  EXPECT_EQ(runs[1]->blockStart, 6u);
  EXPECT_EQ(runs[1]->execCount, 1u);
  EXPECT_EQ(runs[1]->program.initRegisters[5], 1u);  // r5 = execCount
  EXPECT_EQ(runs[1]->program.initRegisters[4], 6u);  // r4 = block length
  EXPECT_EQ(runs[1]->program.initRegisters[3], kVmGlobalAddress);

  Def add258;
  add258.start = 2, add258.add258 = true;
  ASSERT_TRUE(defineIn(w, add258));
  EXPECT_EQ(w.scheduler.pendingRuns()[2]->blockStart, 260u);

  // A second filter number, then number 0 clears everything and starts anew.
  Def second;
  second.number = 1, second.length = 3, second.code = deltaCode();
  ASSERT_TRUE(defineIn(w, second));
  EXPECT_EQ(w.scheduler.filterCount(), 2u);
  EXPECT_EQ(w.scheduler.lastFilter(), 1u);
  Def reset;
  // Number 0 with the clear flag empties the filter table and the pending runs; the fresh filter
  // starts again at execCount 0.
  reset.clear = true, reset.length = 5, reset.code = deltaCode();
  ASSERT_TRUE(defineIn(w, reset));
  EXPECT_EQ(w.scheduler.filterCount(), 1u);
  EXPECT_EQ(w.scheduler.lastFilter(), 0u);
  ASSERT_EQ(w.scheduler.pendingRuns().size(), 1u);
  EXPECT_EQ(w.scheduler.pendingRuns()[0]->blockLength, 5u);
  EXPECT_EQ(w.scheduler.pendingRuns()[0]->execCount, 0u);
}

TEST(FilterScheduler, RejectedDefinitions) {
  struct Case {
    const char* name;
    Def def;
  };
  Def beyond;
  // The table is still empty when number 2 is given.
  beyond.number = 2, beyond.length = 1, beyond.code = deltaCode();
  Def noCode;
  noCode.number = 0, noCode.length = 1;  // code size 0
  Def hugeCode;
  // A code size of 0x10000 is refused, as is user data of 0x10000 below.
  hugeCode.number = 0, hugeCode.length = 1, hugeCode.code = Bytes(0x10000, 0);
  Def hugeUserData;
  hugeUserData.number = 0, hugeUserData.length = 1, hugeUserData.code = deltaCode();
  hugeUserData.hasUserData = true, hugeUserData.userDataSize = 0x10000;
  for (const Case& c : {Case{"number beyond table", beyond}, Case{"code size 0", noCode},
                        Case{"code size 0x10000", hugeCode},
                        Case{"user data 0x10000", hugeUserData}}) {
    Window w;
    EXPECT_FALSE(defineIn(w, c.def)) << c.name;
    EXPECT_TRUE(w.scheduler.pendingRuns().empty()) << c.name;
  }
  // A number whose code never loaded cannot run later.
  Window w;
  // The failed definition leaves no code behind for number 0, so naming that number again without
  // code is refused too.
  ASSERT_FALSE(defineIn(w, noCode));
  Def reuse;
  reuse.number = 0, reuse.length = 1;
  EXPECT_FALSE(defineIn(w, reuse));
}

TEST(FilterScheduler, ChainedRunsSeeThePreviousOutput) {
  Window w;
  Def a;
  a.number = 0, a.length = 5, a.regs = {{0, 1}}, a.code = deltaCode();
  // With no fields of its own, b reuses filter 0, start 0 and a's length, so both runs cover the
  // same five bytes.
  Def b;  // same filter, same block, length = first output size
  b.regs = {{0, 1}};
  ASSERT_TRUE(defineIn(w, a));
  ASSERT_TRUE(defineIn(w, b));
  Bytes block = {5, 4, 3, 2, 1};
  w.put(block);
  w.flush();
  // The second run decodes the first run's output, and the five bytes are counted once in
  // writtenSize.
  EXPECT_EQ(w.sink.out, deltaDecode(deltaDecode(block, 1), 1));
  EXPECT_EQ(w.writtenSize, 5u);
}

TEST(FilterScheduler, IncompleteBlockIsHeldBack) {
  Window w;
  w.put({1, 2});
  Def d;
  // The block begins at offset 3 and needs bytes 3 to 8, but only 3 to 5 arrive before the first
  // flush.
  d.number = 0, d.start = 1, d.length = 6, d.regs = {{0, 1}}, d.code = deltaCode();
  ASSERT_TRUE(defineIn(w, d));
  w.put({3, 0xFF, 0xFF, 0xFF});
  w.flush();
  // Flushing stops where the unfinished block begins, so only the plain bytes in front of it go
  // out.
  EXPECT_EQ(w.sink.out, (Bytes{1, 2, 3}));
  EXPECT_EQ(w.flushedPos, 3u);
  w.put({0xFF, 0xFF, 0xFF, 9});
  w.flush();
  EXPECT_EQ(w.sink.out, (Bytes{1, 2, 3, 1, 2, 3, 4, 5, 6, 9}));
}

TEST(FilterScheduler, BlockAcrossWindowEndIsContiguous) {
  Window w(0x1000);
  // The block begins 4 bytes before the end of the 0x1000 window, so its 8 bytes wrap to positions
  // 0xFFC..0xFFF and 0..3.
  w.putCounting(0xFFC);
  w.flush();
  Def d;
  d.number = 0, d.length = 8, d.regs = {{0, 1}}, d.code = deltaCode();
  ASSERT_TRUE(defineIn(w, d));
  Bytes block = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  w.put(block);
  EXPECT_EQ(w.windowPos, 4u);
  w.flush();
  Bytes tail(w.sink.out.end() - 8, w.sink.out.end());
  // Eight 0xFF bytes decode to 1..8, which shows the filter saw the wrapped block as one run.
  EXPECT_EQ(tail, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(FilterScheduler, DeferredBlockWaitsOneWindowCycle) {
  Window w(0x1000);
  w.putCounting(0x100);
  w.flush();
  w.putCounting(0x80);  // flushedPos 0x100, windowPos 0x180
  Def d;
  // (flushedPos - windowPos) & mask = 0xF80 <= start: the block begins
  // 0xF80 bytes ahead, at window position 0x100 of the next cycle.
  d.number = 0, d.start = 0xF80, d.length = 4, d.regs = {{0, 1}}, d.code = deltaCode();
  ASSERT_TRUE(defineIn(w, d));
  EXPECT_TRUE(w.scheduler.pendingRuns()[0]->deferred);
  w.flush();  // skips the run: 0x100..0x180 goes out plain
  EXPECT_EQ(w.sink.out, w.plain);
  ASSERT_EQ(w.scheduler.pendingRuns().size(), 1u);
  // Writes past stream offset 0x1100, where the deferred block starts, with 16 bytes to spare, so
  // the block is complete and the run takes place.
  w.putCounting(0xF80 + 16);
  w.flush();
  Bytes expected = w.plain;
  // 0x180 bytes already written plus the 0xF80 start.
  const size_t at = 0x180 + 0xF80;
  Bytes block(expected.begin() + at, expected.begin() + at + 4);
  Bytes filtered = deltaDecode(block, 1);
  std::copy(filtered.begin(), filtered.end(), expected.begin() + at);
  EXPECT_EQ(w.sink.out, expected);
  EXPECT_TRUE(w.scheduler.pendingRuns().empty());
}

TEST(FilterScheduler, ExpectedSizeCutsOnlyPlainOutput) {
  Window w;
  // Output is cut at 6 bytes, but the 6-byte filtered block starting at offset 2 still goes out
  // whole.
  w.expectedSize = 6;
  w.put({1, 2});
  Def d;
  d.number = 0, d.length = 6, d.regs = {{0, 1}}, d.code = deltaCode();
  ASSERT_TRUE(defineIn(w, d));
  w.put({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 7, 8});
  w.flush();
  EXPECT_EQ(w.sink.out, (Bytes{1, 2, 1, 2, 3, 4, 5, 6}));
  // The filtered block went out whole past the cut; the plain tail after it
  // is dropped and no longer counted.
  EXPECT_EQ(w.writtenSize, 8u);
}

TEST(FilterScheduler, RunSeesWrittenSizeExecCountAndUserData) {
  using namespace vmasm;
  Asm p;
  // Copies r6, the high half of the written size, r5 and the dword at global offset 0x40 (where
  // the user data lands) into bytes 0..15.
  p.op(VmMov, A(0), R(6))
      .op(VmMov, R(1), A(kVmGlobalAddress + kGlobalWrittenHigh)).op(VmMov, A(4), R(1))
      .op(VmMov, A(8), R(5))
      .op(VmMov, R(1), A(kVmGlobalAddress + 0x40)).op(VmMov, A(12), R(1))
      .op(VmMov, A(kVmGlobalAddress + kGlobalBlockLength), I(16));
  Window w;
  w.put(Bytes(0x10, 0xEE));
  Def d;
  d.number = 0, d.length = 2, d.code = p.build();
  d.hasUserData = true, d.userDataSize = 4, d.userData = {0x44, 0x33, 0x22, 0x11};
  ASSERT_TRUE(defineIn(w, d));
  w.put({0, 0});
  w.flush();
  ASSERT_EQ(w.sink.out.size(), 0x10u + 16);
  const uint8_t* out = w.sink.out.data() + 0x10;
  EXPECT_EQ(getLe32(out), 0x10u);     // r6 = written size before the block
  EXPECT_EQ(getLe32(out + 4), 0u);    // high half
  EXPECT_EQ(getLe32(out + 8), 0u);    // execCount of the first run
  EXPECT_EQ(getLe32(out + 12), 0x11223344u);
}

TEST(FilterScheduler, ReadDefinitionFromByteSource) {
  Def d;
  d.number = 0, d.length = 3, d.regs = {{0, 1}}, d.code = deltaCode();
  Bytes body = d.body();
  ASSERT_GT(body.size(), 6u);
  ASSERT_LE(body.size(), 262u);
  // Low flag bits 6 select a one-byte length holding the body size minus 7, which is why the size
  // is checked to lie between 7 and 262.
  Bytes record = {uint8_t(d.flags() | 6), uint8_t(body.size() - 7)};
  record.insert(record.end(), body.begin(), body.end());

  using Field = FilterScheduler::Field;
  std::vector<Field> kinds;
  size_t next = 0;
  Window w;
  // Records every field kind the reader asks for, and reports InputEnded once the record runs out.
  auto source = [&](Field kind, uint8_t& byte) {
    kinds.push_back(kind);
    if (next == record.size()) return DecodeResult::InputEnded;
    byte = record[next++];
    return DecodeResult::Ok;
  };
  ASSERT_EQ(w.scheduler.readDefinition(source, 0, 0, w.mask), DecodeResult::Ok);
  EXPECT_EQ(next, record.size());
  EXPECT_EQ(kinds[0], Field::Flags);
  EXPECT_EQ(kinds[1], Field::Length);
  EXPECT_EQ(kinds[2], Field::Body);
  EXPECT_EQ(kinds.back(), Field::LastBody);
  EXPECT_EQ(w.scheduler.pendingRuns().size(), 1u);

  // The 16-bit length form, and a source that ends early.
  Bytes longRecord = {uint8_t(d.flags() | 7), uint8_t(body.size() >> 8), uint8_t(body.size())};
  longRecord.insert(longRecord.end(), body.begin(), body.end());
  record = longRecord;
  next = 0;
  Window w2;
  ASSERT_EQ(w2.scheduler.readDefinition(source, 0, 0, w2.mask), DecodeResult::Ok);
  // The record is one byte short, so the last body read fails.
  record.resize(record.size() - 1);
  next = 0;
  Window w3;
  // The source's reason comes back unchanged.
  EXPECT_EQ(w3.scheduler.readDefinition(source, 0, 0, w3.mask), DecodeResult::InputEnded);
  EXPECT_TRUE(w3.scheduler.pendingRuns().empty());
}

TEST(FilterScheduler, HostileDefinitionsAndFlushesStayInBounds) {
  // The fixed seed makes every round repeat exactly.
  std::mt19937 rng(99);
  const Bytes codes[] = {deltaCode(), standardFilterCode(FilterE8), standardFilterCode(FilterUpcase),
                         standardFilterCode(FilterRgb), standardFilterCode(FilterAudio)};
  for (int round = 0; round < 40; round++) {
    Window w(0x10000);
    for (int step = 0; step < 60; step++) {
      if (rng() % 3 == 0) {
        Def d;
        if (rng() % 4 == 0) d.number = int(rng() % 3);
        // One start in four is a full 32-bit value; the rest stay within 0x3000 so that they often
        // land inside the window.
        d.start = rng() % 4 == 0 ? rng() : rng() % 0x3000;
        if (rng() % 2) d.length = rng() % 3 == 0 ? rng() : rng() % 0x3000;
        if (rng() % 2) d.regs = {{0, rng() % 2 ? rng() : rng() % 8}, {1, rng()}, {4, rng()}};
        d.code = codes[rng() % 5];
        if (rng() % 5 == 0) {
          d.code.resize(1 + rng() % 64);
          for (uint8_t& b : d.code) b = uint8_t(rng());
        }
        Bytes body = d.body();
        // One body in four gets about a third of its bytes XORed with random values, and the flag
        // byte below is random too, so the field layout no longer matches.
        if (rng() % 4 == 0)
          for (uint8_t& b : body) b ^= uint8_t(rng() % 3 == 0 ? rng() : 0);
        // Calls defineFilter directly with the raw bytes, so malformed bodies reach the parser
        // without the Window wrapper.
        w.scheduler.defineFilter(uint8_t(rng()), body.data(), uint32_t(body.size()), w.windowPos,
                                 w.flushedPos, w.mask);
      }
      w.putCounting(rng() % 0x2000);
    }
    w.flush();
    // Whatever was accepted or refused, every byte sent to the sink must have been counted in
    // writtenSize.
    EXPECT_EQ(w.sink.out.size(), w.writtenSize);
  }
}

}  // namespace
}  // namespace bix
