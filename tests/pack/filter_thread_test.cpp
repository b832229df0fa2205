// Filters run ahead of the flush on the archiver's filter thread: whatever
// is taken from it, the output, the written size and what later programs
// find in the machine's memory are those of running every filter at the
// flush.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pack/filter_encoder.h"
#include "pack/filter_thread.h"
#include "pack/stream_encoder.h"
#include "tests/filters/filter_harness.h"
#include "tests/filters/vm_asm.h"
#include "tests/lz/lz_test_util.h"
#include "tests/pack/pack_test_data.h"
#include "unpack/lz_decoder.h"

namespace bix {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace packtest;

// ---- The scheduler with and without the thread ----

// A filter definition with a block of `length` at the write position.
struct Definition {
  Bytes code;
  uint32_t length;
  std::vector<std::pair<int, uint32_t>> registers;
  bool newNumber = true;  // else the last filter number again, without code
};

void define(Window& w, const Definition& d) {
  vmasm::BitWriter body;
  if (d.newNumber) body.number(uint32_t(w.scheduler.filterCount()) + 1);
  body.number(0);  // block start: the write position
  body.number(d.length);
  uint32_t mask = 0;
  for (const auto& r : d.registers) mask |= 1u << r.first;
  if (mask) {
    body.put(mask, 7);
    for (const auto& r : d.registers) body.number(r.second);
  }
  if (d.newNumber) {
    body.number(uint32_t(d.code.size()));
    for (uint8_t b : d.code) body.put(b, 8);
  }
  const uint8_t flags = uint8_t((d.newNumber ? 0x80 : 0) | 0x20 | (mask ? 0x10 : 0));
  ASSERT_TRUE(w.define(flags, body.bytes));
}

// The thread of the window being run with one: offerAhead lets it run what
// it got before the script goes on, so that a block started too early
// would be read before the rest of it is put.
FilterThread* settling = nullptr;

void offerAhead(Window& w) {
  w.scheduler.decoded({w.data.data(), w.mask, w.windowPos, w.flushedPos, w.writtenSize, w.expectedSize});
  if (settling) settling->flushed();
}

Definition audio(uint32_t length, uint32_t channels = 2) {
  return {standardFilterCode(FilterAudio), length, {{0, channels}}};
}
Definition rgb(uint32_t length, uint32_t lineWidth) {
  return {standardFilterCode(FilterRgb), length, {{0, lineWidth}, {1, 0}}};
}
Definition e8(uint32_t length) { return {standardFilterCode(FilterE8), length, {}}; }

// Bytes that the E8 filter changes by where they lie in the output.
Bytes callsAt(size_t size) {
  Bytes b(size, 0x90);
  for (size_t k = 0; k + 5 <= size; k += 7) b[k] = 0xE8, b[k + 1] = uint8_t(k), b[k + 2] = 1, b[k + 3] = b[k + 4] = 0;
  return b;
}

// A program whose output is the machine's memory from 1 on (its own block
// is the byte at 0): what the runs before it left there.
Definition memoryDump(uint32_t size) {
  using namespace vmasm;
  Asm p;
  p.op(VmMov, A(kVmGlobalAddress + kGlobalBlockPos), I(1)).op(VmMov, A(kVmGlobalAddress + kGlobalBlockLength), I(size));
  return {p.build(), 1, {}};
}

// A program that turns its block of 2 into 16 bytes of output.
Definition growsTo16() {
  using namespace vmasm;
  Asm p;
  p.op(VmMov, A(kVmGlobalAddress + kGlobalBlockLength), I(16));
  return {p.build(), 2, {}};
}

struct SchedulerCase {
  const char* name;
  std::function<void(Window&)> script;  // calls offerAhead where the decoder would
  uint64_t taken;                       // results the thread gives
};

std::vector<SchedulerCase> schedulerCases() {
  return {
      {"Audio and RGB blocks between plain data, one across the window end",
       [](Window& w) {
         w.putCounting(0xF00);
         w.flush();
         define(w, audio(0x200));
         w.putCounting(0x200);  // from 0xF00 round the end to 0x100
         offerAhead(w);
         w.putCounting(0x30);
         define(w, rgb(0x180, 0x30));
         w.putCounting(0x180);
         offerAhead(w);
         w.putCounting(0x20);
         w.flush();
       },
       2},
      {"filters that cost little, and RGB over lines that are not whole pixels, stay at the flush",
       [](Window& w) {
         define(w, e8(0x80));
         w.put(callsAt(0x80));
         define(w, rgb(0x100, 0x20));
         w.putCounting(0x100);
         offerAhead(w);
         w.flush();
       },
       0},
      {"a block whose output is longer comes first: the written size guessed is wrong",
       [](Window& w) {
         w.putCounting(0x40);
         define(w, growsTo16());
         w.put({1, 2});
         define(w, audio(0x80));
         w.putCounting(0x80);
         offerAhead(w);
         w.flush();
       },
       0},
      {"a program reads what the run before it left in memory",
       [](Window& w) {
         define(w, audio(0x40));
         w.putCounting(0x40);
         offerAhead(w);
         define(w, memoryDump(0x90));
         w.put({7});
         w.flush();
       },
       1},
      {"a run chained on the taken one's output",
       [](Window& w) {
         define(w, audio(0x40));
         Definition again = audio(0x40);
         again.newNumber = false;
         define(w, again);
         w.putCounting(0x40);
         offerAhead(w);
         w.flush();
       },
       1},
      {"the table cleared with a run started, as at a new entry",
       [](Window& w) {
         define(w, audio(0x40));
         w.putCounting(0x40);
         offerAhead(w);
         w.scheduler.clear();
         w.flush();
         define(w, audio(0x30));
         w.putCounting(0x30);
         offerAhead(w);
         w.flush();
       },
       1},
      {"a block not yet decoded whole waits for a later offer",
       [](Window& w) {
         define(w, audio(0x100));
         w.putCounting(0x80);
         offerAhead(w);
         w.putCounting(0x80);
         offerAhead(w);
         w.flush();
       },
       1},
  };
}

TEST(FilterThread, SchedulerWritesWhatRunningAtTheFlushWrites) {
  for (const SchedulerCase& c : schedulerCases()) {
    FilterThread thread;  // outlives the scheduler that uses it
    ASSERT_TRUE(thread.startNow());
    Window plain(0x1000), ahead(0x1000);
    ahead.scheduler.setAhead(&thread);
    c.script(plain);
    settling = &thread;
    c.script(ahead);
    settling = nullptr;
    EXPECT_EQ(ahead.sink.out, plain.sink.out) << c.name;
    EXPECT_EQ(ahead.writtenSize, plain.writtenSize) << c.name;
    EXPECT_EQ(thread.taken(), c.taken) << c.name;
  }
}

// ---- The decoder with and without the thread ----

struct Entry {
  Bytes data;
  std::vector<FilterBlock> blocks;
  bool solid;
};

// Entries of code and signals cut into filter blocks of the encoder's size.
std::vector<Entry> filteredEntries() {
  std::vector<Entry> entries;
  const struct {
    StandardFilter filter;
    uint32_t channels;
    Bytes data;
    bool solid;
  } kinds[] = {
      {FilterE8, 0, makeCode(700000, 31), false},
      {FilterAudio, 2, makeSignal(600000, 2, 32), true},
      {FilterRgb, 1500, makeSignal(600000, 3, 33), false},
      {FilterDelta, 4, makeSignal(500000, 4, 34), true},
      {FilterAudio, 4, makeSignal(600000, 4, 35), true},
  };
  for (const auto& k : kinds) {
    Entry e{k.data, {}, k.solid};
    for (size_t at = 1000; at + 2000 < k.data.size(); at += 0x1D000)
      e.blocks.push_back(filterBlock(k.filter, k.channels, at, std::min<size_t>(0x1D000, k.data.size() - 2000 - at)));
    entries.push_back(std::move(e));
  }
  return entries;
}

TEST(FilterThread, DecoderGivesTheSameBytesWithTheThread) {
  const std::vector<Entry> entries = filteredEntries();
  for (int level : {1, 5}) {
    StreamSettings settings;
    settings.level = level;
    settings.method = PackMethod::Lz;
    StreamEncoder encoder(settings);
    std::vector<Bytes> packed;
    for (const Entry& e : entries) {
      Bytes out;
      encoder.beginEntry(e.solid, e.data.size());
      encoder.addPiece(e.data.data(), e.data.size(), out, &e.blocks);
      encoder.endEntry(out);
      packed.push_back(std::move(out));
    }
    FilterThread thread;
    ASSERT_TRUE(thread.startNow());
    lztest::MemoryIO io;
    LzDecoder decoder(&io);
    ASSERT_TRUE(decoder.setWindow());
    decoder.setFilterAhead(&thread);
    uint64_t takenBefore = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
      DecodeResult result;
      Bytes decoded = lztest::decodeEntry(decoder, io, packed[k], entries[k].data.size(), entries[k].solid, &result);
      EXPECT_EQ(result, DecodeResult::Ok) << "level " << level << ", entry " << k;
      EXPECT_TRUE(decoded == entries[k].data) << "level " << level << ", entry " << k;
      // Audio and RGB go ahead, all but the blocks that end where the
      // entry's input ends; E8 and Delta stay at the flush.
      const StandardFilter filter = entries[k].blocks[0].params.filter;
      const uint64_t taken = thread.taken() - takenBefore;
      if (filter == FilterAudio || filter == FilterRgb)
        EXPECT_GE(taken, entries[k].blocks.size() - 2) << "level " << level << ", entry " << k;
      else
        EXPECT_EQ(taken, 0u) << "level " << level << ", entry " << k;
      takenBefore = thread.taken();
    }
  }
}

}  // namespace
}  // namespace bix
