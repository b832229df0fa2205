// The archiver's stream encoder against the decoder: LZ and PPMd blocks in
// one stream, filter definitions in both kinds of block, PPMd orders, memory
// sizes and restarts, solid streams that carry everything across entries,
// and entries fed in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pack/stream_encoder.h"
#include "tests/pack/pack_test_data.h"
#include "tests/lz/lz_test_util.h"
#include "unpack/filter_standard.h"
#include "unpack/lz_decoder.h"

namespace bix {
namespace {

using namespace packtest;

// ---- Test data ----

// Bundles of 16 bytes whose template (0x10) and opcode fields make the
// third slot a branch, with branch targets the filter converts.
Bytes makeItanium(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size + 4);  // the bit field writes reach 3 bytes past a bundle
  for (size_t pos = 0; pos + 16 <= size; pos += 16) {
    uint8_t* b = &out[pos];
    for (int k = 0; k < 16; ++k) b[k] = uint8_t(rng());
    b[0] = 0x10;
    const uint32_t s = 2 * 41 + 5;
    setBitField(b, 5, s + 37, 4);
    setBitField(b, (uint32_t(pos >> 4) + rng() % 64) & 0xFFFFF, s + 13, 20);
  }
  out.resize(size);
  return out;
}

// ---- Encoding and decoding ----

// One entry through the encoder, fed in pieces of pieceSize (0: whole).
Bytes encodeEntry(StreamEncoder& encoder, const Bytes& data, bool solid, size_t pieceSize = 0,
                  const std::vector<FilterBlock>* blocks = nullptr) {
  Bytes out;
  encoder.beginEntry(solid, data.size());
  if (pieceSize == 0) pieceSize = data.size() + 1;
  for (size_t at = 0; at < data.size(); at += pieceSize) {
    size_t n = std::min(pieceSize, data.size() - at);
    encoder.addPiece(data.data() + at, n, out, blocks);
  }
  encoder.endEntry(out);
  return out;
}

struct Decoder {
  lztest::MemoryIO io;
  LzDecoder decoder{&io};
  Decoder() { EXPECT_TRUE(decoder.setWindow()); }
  Bytes decode(const Bytes& packed, size_t size, bool solid) {
    return lztest::decodeEntry(decoder, io, packed, size, solid);
  }
};

Bytes roundTrip(const StreamSettings& settings, const Bytes& data, const std::vector<FilterBlock>* blocks = nullptr,
                StreamEncoder::Stats* stats = nullptr) {
  StreamEncoder encoder(settings);
  Bytes packed = encodeEntry(encoder, data, false, 0, blocks);
  if (stats) *stats = encoder.stats();
  Decoder d;
  return d.decode(packed, data.size(), false);
}

StreamSettings settingsFor(BlockKind kind, int level = 3) {
  StreamSettings s;
  s.level = level;
  s.method = kind == BlockKind::Lz ? PackMethod::Lz : PackMethod::Ppmd;
  return s;
}

// ---- Filters ----

struct FilterCase {
  const char* name;
  StandardFilter filter;
  uint32_t channels, redPos;
  Bytes data;
};

std::vector<FilterCase> filterCases() {
  return {
      {"E8", FilterE8, 0, 0, makeCode(200000, 1)},
      {"E8E9", FilterE8E9, 0, 0, makeCode(200000, 2)},
      {"Itanium", FilterItanium, 0, 0, makeItanium(160000, 3)},
      {"Delta", FilterDelta, 4, 0, makeSignal(100000, 4, 4)},
      {"RGB", FilterRgb, 960, 0, makeSignal(96000, 3, 5)},
      {"RGB red at 2", FilterRgb, 300, 2, makeSignal(90000, 3, 6)},
      {"Audio", FilterAudio, 4, 0, makeSignal(100000, 4, 7)},
      {"Upcase", FilterUpcase, 0, 0, makeText(60000, 8)},
  };
}

// Each filter over most of the data, in LZ and in PPMd blocks. The forward
// transform must change the bytes, so a decoder that skipped the filter
// would not give the source back.
TEST(StreamEncoder, EveryFilterRoundTripsInLzAndPpmdBlocks) {
  for (const FilterCase& c : filterCases()) {
    FilterBlock block;
    block.params.filter = c.filter;
    block.params.channels = c.channels;
    block.params.redPos = c.redPos;
    block.offset = 1000;
    block.length = uint32_t(std::min<size_t>(c.data.size() - 2000, 0x1D000));
    Bytes coded;
    ASSERT_TRUE(forwardFilter(block.params, c.data.data() + block.offset, block.length, 1000, coded)) << c.name;
    ASSERT_NE(coded, Bytes(c.data.begin() + 1000, c.data.begin() + 1000 + block.length)) << c.name;
    std::vector<FilterBlock> blocks = {block};
    for (BlockKind kind : {BlockKind::Lz, BlockKind::Ppmd}) {
      StreamEncoder::Stats stats;
      EXPECT_EQ(roundTrip(settingsFor(kind), c.data, &blocks, &stats), c.data)
          << c.name << (kind == BlockKind::Lz ? " in LZ" : " in PPMd");
      EXPECT_EQ(stats.filterDefinitions, 1u) << c.name;
    }
  }
}

// Several filters in one stream, numbers reused (E8 and Delta twice each,
// the second time without byte code), blocks that cross the chunks of
// alternating LZ and PPMd blocks, and the detectors' own choice.
TEST(StreamEncoder, SeveralFiltersAndReusedNumbersAcrossBlockKinds) {
  Bytes code1 = makeCode(120000, 11), signal1 = makeSignal(60000, 2, 12), code2 = makeCode(90000, 13),
        signal2 = makeSignal(50000, 2, 14), text = makeText(40000, 15);
  Bytes data = concat({code1, signal1, text, code2, signal2});
  size_t at = 0;
  std::vector<FilterBlock> blocks;
  blocks.push_back(filterBlock(FilterE8E9, 0, at, code1.size()));
  at += code1.size();
  blocks.push_back(filterBlock(FilterDelta, 2, at, signal1.size()));
  at += signal1.size() + text.size();
  blocks.push_back(filterBlock(FilterE8E9, 0, at, code2.size()));
  at += code2.size();
  blocks.push_back(filterBlock(FilterDelta, 2, at, signal2.size()));

  for (int pattern = 0; pattern < 6; ++pattern) {
    StreamSettings s;
    s.level = pattern < 3 ? 3 : 5;  // hash chains, then the binary tree
    s.chunkSize = 32 << 10;
    s.chooseKind = [pattern](size_t i, const uint8_t*, size_t) {
      if (pattern % 3 == 0) return BlockKind::Lz;
      if (pattern % 3 == 1) return BlockKind::Ppmd;
      return i % 3 == 1 ? BlockKind::Ppmd : BlockKind::Lz;
    };
    StreamEncoder::Stats stats;
    EXPECT_EQ(roundTrip(s, data, &blocks, &stats), data) << "pattern " << pattern;
    EXPECT_EQ(stats.filterDefinitions, 4u);
  }
}

TEST(StreamEncoder, DetectedFiltersRoundTripWhenFedInPieces) {
  // A PE-like file (the detector filters it with E8E9) fed in odd pieces.
  Bytes exe = makeCode(700000, 21);
  exe[0] = 'M';
  exe[1] = 'Z';
  for (PackMethod m : {PackMethod::Lz, PackMethod::Ppmd, PackMethod::Auto}) {
    StreamSettings s;
    s.method = m;
    s.level = m == PackMethod::Lz ? 5 : 3;
    StreamEncoder encoder(s);
    Bytes packed = encodeEntry(encoder, exe, false, 100003);
    EXPECT_GT(encoder.stats().filterDefinitions, 1u);
    Decoder d;
    EXPECT_EQ(d.decode(packed, exe.size(), false), exe);
  }
}

// ---- PPMd ----

// The block header as the decoder reads it: 0x80 | 0x20 (reset) | order
// bits, then memory - 1 (no escape byte: text without byte 2 keeps it).
TEST(StreamEncoder, PpmdOrdersAndMemorySizesIncludingRestarts) {
  struct Case {
    int order, memoryMB;
    uint8_t flags;
    bool restarts;
  } cases[] = {
      {2, 1, 0xA1, false},    // low orders of this text fit in 1 MB
      {6, 1, 0xA5, false},
      {16, 10, 0xAF, true},   // the header of order 16 with 10 MB; the arena runs full and restarts
      {17, 4, 0xAF, true},    // not expressible: 16
      {22, 24, 0xB1, true},   // above 16 in steps of three
      {64, 32, 0xBF, true},
      {8, 160, 0xA7, false},  // beyond the 128 MB that the levels choose: the decoder takes up to 256
  };
  Bytes text = concat({makeText(1100000, 31), makeRandom(20000, 32), makeText(1000000, 33)});
  for (const Case& c : cases) {
    StreamSettings s = settingsFor(BlockKind::Ppmd);
    s.ppmOrder = c.order;
    s.ppmMemoryMB = c.memoryMB;
    StreamEncoder encoder(s);
    Bytes packed = encodeEntry(encoder, text, false);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], c.flags) << c.order;
    EXPECT_EQ(packed[1], c.memoryMB - 1) << c.order;
    EXPECT_EQ(encoder.ppmRestarts() > 0, c.restarts) << c.order << " " << c.memoryMB;
    Decoder d;
    EXPECT_EQ(d.decode(packed, text.size(), false), text) << c.order << " " << c.memoryMB;
  }
}

TEST(StreamEncoder, PpmdRunsMatchesAndEscapeBytes) {
  // Long runs (run controls), long repeats (match controls, also of bytes
  // a match wrote), the escape byte itself in the data, and a rarest byte
  // that is not 2 (the header then carries the escape).
  Bytes data = makeText(50000, 41);
  data.insert(data.end(), data.begin() + 100, data.begin() + 3000);
  data.insert(data.end(), data.end() - 1500, data.end());
  for (int b = 0; b < 256; ++b) data.insert(data.end(), 3, uint8_t(b));
  data.insert(data.end(), 1000, 'x');
  data.insert(data.end(), 40, 2);
  data.insert(data.end(), 300, 0);
  StreamEncoder::Stats stats;
  EXPECT_EQ(roundTrip(settingsFor(BlockKind::Ppmd), data, nullptr, &stats), data);
  EXPECT_GE(stats.ppmRuns, 5u);
  EXPECT_GE(stats.ppmMatches, 10u);
}

// The decoder writes its window out only when fewer than 260 bytes are free
// before an item (lz::kMaxItemBytes), so no item may write as many bytes as
// are free then: the write position would pass the unflushed data, and the
// decoder would take the full window for an empty one. A long repeat that
// starts just before the window first fills must therefore not go out as
// one match of up to 287 bytes. Noise (in LZ blocks, for speed) up to
// `free` bytes before the 4 MB mark, then a copy of 400 bytes of it in a
// PPMd block.
TEST(StreamEncoder, PpmdMatchesFitTheWindowRoomTheDecoderKeeps) {
  struct Case {
    uint32_t free;  // window bytes the decoder has free before the repeat
  } cases[] = {
      {261},  // just above the flush margin
      {272},
      {286},
      {287},  // a match of 287 would end exactly on the unflushed data
      {300},  // the repeat finder may start the match up to 16 bytes in
  };
  const size_t kWindow = size_t(1) << 22, kRepeat = 400;
  for (const Case& c : cases) {
    const size_t at = kWindow - c.free;
    // A recent source at a multiple of 16 (the repeat finder hashes those),
    // so that the match starts with the repeat.
    const size_t source = (at - 50000) / 16 * 16;
    Bytes data = makeRandom(at + kRepeat + 100, 91 + c.free);
    std::copy(data.begin() + source, data.begin() + source + kRepeat, data.begin() + at);
    StreamSettings s;
    s.level = 1;
    s.chunkSize = 1000000;  // the repeat lies well inside the last chunk
    s.chooseKind = [](size_t i, const uint8_t*, size_t) { return i < 4 ? BlockKind::Lz : BlockKind::Ppmd; };
    StreamEncoder::Stats stats;
    Bytes decoded = roundTrip(s, data, nullptr, &stats);
    EXPECT_EQ(stats.ppmMatches, 1u) << c.free;  // the repeat, and only it, is a match
    EXPECT_EQ(decoded.size(), data.size()) << c.free;
    EXPECT_TRUE(decoded == data) << c.free;
  }
}

// The same room in LZ blocks: a long match at a distance of 256 KB or more
// can be coded 260 bytes long, which is exactly the room the decoder may
// have left. A repeat of 400 bytes from 300 000 bytes back starts with
// `free` bytes before the 4 MB mark, after noise coded as literals.
TEST(StreamEncoder, LzMatchesFitTheWindowRoomTheDecoderKeeps) {
  struct Case {
    int level;
    uint32_t free;
  } cases[] = {
      {1, 260},  // greedy hash chains
      {3, 260},  // lazy matching
      {5, 260},  // optimal parsing over the match tree
  };
  const size_t kWindow = size_t(1) << 22, kRepeat = 400, kDistance = 300000;
  for (const Case& c : cases) {
    const size_t at = kWindow - c.free;
    Bytes data = makeRandom(at + kRepeat + 200, 95 + c.free);
    std::copy(data.begin() + (at - kDistance), data.begin() + (at - kDistance) + kRepeat, data.begin() + at);
    Bytes decoded = roundTrip(settingsFor(BlockKind::Lz, c.level), data);
    EXPECT_EQ(decoded.size(), data.size()) << c.level << " " << c.free;
    EXPECT_TRUE(decoded == data) << c.level << " " << c.free;
  }
}

// ---- Block kinds and solid streams ----

// An LZ block after PPMd blocks that wrote more than two windows finds its
// matches in the last window (the match tables take that history in only
// now): the last chunk repeats noise from 1.25 MB back and packs to a few
// long matches.
TEST(StreamEncoder, LzBlockAfterPpmdBlocksBeyondTheWindowFindsRecentHistory) {
  const size_t kChunk = 256 << 10;
  const Bytes data = makeLateRepeat(34 * kChunk, kChunk, 4 * kChunk, 31);
  const size_t lastChunk = data.size() / kChunk - 1;
  for (int level : {1, 5}) {  // hash chains, the binary tree
    StreamSettings s;
    s.level = level;
    s.chunkSize = kChunk;
    s.ppmOrder = 2;
    s.ppmMemoryMB = 4;
    s.chooseKind = [lastChunk](size_t i, const uint8_t*, size_t) {
      return i == lastChunk ? BlockKind::Lz : BlockKind::Ppmd;
    };
    StreamEncoder encoder(s);
    Bytes packed;
    encoder.beginEntry(false, data.size());
    encoder.addPiece(data.data(), data.size(), packed);  // codes all chunks but the last
    const size_t before = packed.size();
    encoder.endEntry(packed);
    EXPECT_EQ(encoder.stats().lzPieces, 1u) << level;
    EXPECT_LT(packed.size() - before, kChunk / 32) << "level " << level << ": the repeat was not matched";
    Decoder d;
    EXPECT_TRUE(d.decode(packed, data.size(), false) == data) << level;
  }
}

TEST(StreamEncoder, LzAndPpmdBlocksAlternateInOneEntry) {
  Bytes data = concat({makeText(100000, 51), makeRandom(30000, 52), makeCode(100000, 53), makeText(70000, 54)});
  // Half a text chunk repeated later: LZ matches reach into PPMd-coded bytes.
  data.insert(data.end(), data.begin() + 1000, data.begin() + 40000);
  for (int level : {1, 3, 5}) {
    for (int firstKind = 0; firstKind < 2; ++firstKind) {
      StreamSettings s;
      s.level = level;
      s.chunkSize = 24 << 10;
      s.chooseKind = [firstKind](size_t i, const uint8_t*, size_t) {
        return (i + firstKind) % 2 == 0 ? BlockKind::Lz : BlockKind::Ppmd;
      };
      StreamEncoder::Stats stats;
      EXPECT_EQ(roundTrip(s, data, nullptr, &stats), data) << level << " " << firstKind;
      EXPECT_GE(stats.lzPieces, 5u);
      EXPECT_GE(stats.ppmHeaders, 5u);
      EXPECT_EQ(stats.ppmResets, 1u);  // every later PPMd block continues the model
    }
  }
}

TEST(StreamEncoder, AutoPicksPpmdForTextAndLzForRepetitiveBinary) {
  Bytes text = makeText(300000, 61);
  StreamSettings s;  // Auto
  StreamEncoder::Stats stats;
  EXPECT_EQ(roundTrip(s, text, nullptr, &stats), text);
  EXPECT_GT(stats.ppmHeaders, 0u);
  EXPECT_EQ(stats.lzPieces, 0u);

  // Random records repeated far apart: only LZ's long matches catch them.
  Bytes record = makeRandom(20000, 62), binary;
  for (int k = 0; k < 15; ++k) binary.insert(binary.end(), record.begin(), record.end());
  EXPECT_EQ(roundTrip(s, binary, nullptr, &stats), binary);
  EXPECT_EQ(stats.ppmHeaders, 0u);
  EXPECT_GT(stats.lzPieces, 0u);
}

// A solid stream over entries of every kind: the PPMd model continues
// (one reset only), LZ goes on after PPMd entries and the reverse, filters
// keep their numbers; a non-solid entry in the middle starts afresh.
TEST(StreamEncoder, SolidStreamMixesKindsAcrossEntries) {
  Bytes exe = makeCode(300000, 71);
  exe[0] = 'M';
  exe[1] = 'Z';
  std::vector<Bytes> entries = {makeText(80000, 72), exe, makeText(5000, 73), makeRandom(3000, 74),
                                Bytes(), exe, makeText(120000, 75), makeText(2000, 76)};
  const bool solidFlags[] = {false, true, true, true, true, true, false, true};
  for (int level : {2, 5}) {
    StreamSettings s;
    s.level = level;
    s.chunkSize = 64 << 10;
    s.chooseKind = [](size_t i, const uint8_t* d, size_t n) {
      // Text in PPMd, the rest in LZ, with an extra switch inside the exe.
      bool text = n > 0 && d[0] >= 'A';
      return text || i % 3 == 2 ? BlockKind::Ppmd : BlockKind::Lz;
    };
    StreamEncoder encoder(s);
    Decoder d;
    for (size_t e = 0; e < entries.size(); ++e) {
      Bytes packed = encodeEntry(encoder, entries[e], solidFlags[e], 50000);
      EXPECT_EQ(d.decode(packed, entries[e].size(), solidFlags[e]), entries[e]) << "level " << level << " entry " << e;
    }
    EXPECT_EQ(encoder.stats().ppmResets, 2u);
    EXPECT_GT(encoder.stats().ppmHeaders, 4u);
    EXPECT_GE(encoder.stats().filterDefinitions, 4u);
  }
}

// LZ-only solid streams may leave their tables to the next entry; the
// decoder then starts without a block header.
TEST(StreamEncoder, LzSolidEntriesKeepTablesForSmallEntries) {
  StreamSettings s = settingsFor(BlockKind::Lz);
  StreamEncoder encoder(s);
  Decoder d;
  for (int e = 0; e < 6; ++e) {
    Bytes data = makeText(3000 + 1000 * size_t(e), 80 + uint32_t(e));
    Bytes packed = encodeEntry(encoder, data, e > 0);
    EXPECT_EQ(d.decode(packed, data.size(), e > 0), data) << e;
  }
}

TEST(StreamEncoder, PpmMemoryFollowsLevelAndSize) {
  int previousOrder = 0;
  for (int level = 1; level <= 5; ++level) {
    PpmChoice big = ppmChoiceForLevel(level, uint64_t(1) << 34);
    EXPECT_LE(big.memoryMB, level == 5 ? 192 : 128) << level;
    EXPECT_GT(big.order, previousOrder) << level;  // each level models more context
    previousOrder = big.order;
    PpmChoice small = ppmChoiceForLevel(level, 10000);
    EXPECT_EQ(small.order, big.order);
    EXPECT_LE(small.memoryMB, 3);
    EXPECT_GE(small.memoryMB, 1);
    // The arena follows the input: no more for 1 MB than its model needs
    // (at most 26 bytes per input byte, see the measurements), and never
    // less for more data.
    PpmChoice oneMB = ppmChoiceForLevel(level, 1 << 20);
    EXPECT_LE(oneMB.memoryMB, 28) << level;
    EXPECT_LE(oneMB.memoryMB, ppmChoiceForLevel(level, 8 << 20).memoryMB) << level;
  }
  EXPECT_GE(ppmChoiceForLevel(5, uint64_t(1) << 34).memoryMB, 64);
  EXPECT_GE(ppmChoiceForLevel(5, 1).order, 8);
}

// The arena chosen for the data holds the model without a restart: text of
// 256 KB at each level, coded as one block in the memory its level picks.
TEST(StreamEncoder, PpmArenaForTheDataNeedsNoRestart) {
  Bytes text = makeText(256 << 10, 5);
  for (int level = 1; level <= 5; ++level) {
    PpmChoice choice = ppmChoiceForLevel(level, text.size());
    PpmEncoder encoder;
    std::vector<uint8_t> out;
    ASSERT_TRUE(encoder.startBlock(out, true, choice.order, choice.memoryMB, 2));
    encoder.encode(text.data(), text.size());
    EXPECT_EQ(encoder.model().restartCount(), 0u) << level << " " << choice.memoryMB << " MB";
  }
}

}  // namespace
}  // namespace bix
