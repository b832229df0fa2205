// The compressor's output across the corpus uses every kind of item the
// decoder reads (filter definitions excepted: the compressor writes none),
// and nothing else. A separate walker re-parses the streams item by item,
// counting kinds and the bytes each produces.
#include <gtest/gtest.h>

#include <map>

#include "lz_corpus.h"
#include "pack/lz_encoder.h"
#include "unpack/bit_reader.h"
#include "unpack/huffman.h"
#include "unpack/lz_format.h"

using namespace bix;
using namespace bix::lz;

namespace {

enum Kind {
  Literal,
  BlockEndNewTables,  // 256 inside an entry
  EntryEnd,           // 256 closing an entry
  EntryEndNewTables,  // ... asking the next solid entry for new tables
  Filter,             // 257
  RepeatLast,         // 258
  RepeatDist0, RepeatDist1, RepeatDist2, RepeatDist3,
  ShortMatch,
  LongMatch,
  LongMatchBonus,     // at a distance with a length bonus
  LowExplicit,
  LowRepeatCode,      // low-distance code 16
  FreshTables,
  DeltaTables,
  SolidReusedTables,  // a solid entry that starts without a header
  KindCount
};

// Walks one stream as the decoder reads it; state carries across solid
// entries. Returns false on anything the decoder would not accept.
class StreamWalker {
 public:
  uint64_t counts[KindCount] = {};

  bool walkEntry(const std::vector<uint8_t>& packed, bool solid, uint64_t& produced) {
    if (packed.size() > size_t(BitReader::kBufferSize)) return false;  // corpus streams fit one buffer
    in_.loadBytes(packed.data(), packed.size());
    valid_ = int32_t(packed.size());
    produced = 0;
    if (!solid) {
      std::memset(old_, 0, sizeof old_);
      tablesRead_ = false;
    }
    if (!solid || !tablesRead_) {
      if (!readHeader()) return false;
    } else {
      counts[SolidReusedTables]++;
    }
    for (;;) {
      if (in_.overran(valid_)) return false;
      uint32_t s = main_.decodeSymbol(in_);
      if (s < 256) {
        counts[Literal]++;
        produced += 1;
      } else if (s == kSymEndOfBlock) {
        uint32_t bits = in_.peek16();
        if (bits & 0x8000) {
          in_.skipBits(1);
          counts[BlockEndNewTables]++;
          if (!readHeader()) return false;
          continue;
        }
        in_.skipBits(2);
        tablesRead_ = !(bits & 0x4000);
        counts[tablesRead_ ? EntryEnd : EntryEndNewTables]++;
        return !in_.overran(valid_);
      } else if (s == kSymFilter) {
        counts[Filter]++;
        return false;  // the walker does not follow filter definitions
      } else if (s == kSymRepeatLast) {
        counts[RepeatLast]++;
        produced += lastLength_;
      } else if (s < kSymShortMatch) {
        counts[RepeatDist0 + (s - kSymRepeatDist)]++;
        uint32_t c = repLen_.decodeSymbol(in_);
        uint32_t length = kLengthBase[c] + 2 + (kLengthBits[c] ? in_.getBits(kLengthBits[c]) : 0);
        lastLength_ = length;
        produced += length;
      } else if (s < kSymLongMatch) {
        counts[ShortMatch]++;
        in_.getBits(kShortBits[s - kSymShortMatch]);
        lastLength_ = 2;
        produced += 2;
      } else {
        uint32_t i = s - kSymLongMatch;
        uint32_t length = kLengthBase[i] + 3 + (kLengthBits[i] ? in_.getBits(kLengthBits[i]) : 0);
        uint32_t slot = dist_.decodeSymbol(in_);
        uint32_t distance = kDistSlots.base[slot] + 1;
        int width = kDistSlots.bits[slot];
        if (usesLowDistanceCode(slot)) {
          if (width > kLowDistanceBits) distance += in_.getBits(width - kLowDistanceBits) << kLowDistanceBits;
          if (lowRepeats_ > 0) {
            --lowRepeats_;
            distance += prevLow_;
          } else {
            uint32_t low = low_.decodeSymbol(in_);
            if (low == kLowDistanceRepeatSymbol) {
              counts[LowRepeatCode]++;
              lowRepeats_ = kLowDistanceRepeats;
              distance += prevLow_;
            } else {
              counts[LowExplicit]++;
              distance += low;
              prevLow_ = low;
            }
          }
        } else if (width > 0) {
          distance += in_.getBits(width);
        }
        if (distance >= kBonusDistance1) {
          counts[LongMatchBonus]++;
          length += distance >= kBonusDistance2 ? 2 : 1;
        } else {
          counts[LongMatch]++;
        }
        lastLength_ = length;
        produced += length;
      }
    }
  }

 private:
  bool readHeader() {
    in_.alignToByte();
    uint32_t bits = in_.peek16();
    if (bits & 0x8000) return false;  // the compressor writes LZ blocks only
    bool delta = (bits & 0x4000) != 0;
    counts[delta ? DeltaTables : FreshTables]++;
    if (!delta) std::memset(old_, 0, sizeof old_);
    in_.skipBits(2);
    prevLow_ = 0;
    lowRepeats_ = 0;
    uint8_t codeLengths[kCodeLenSymbols];
    for (int i = 0; i < kCodeLenSymbols;) {
      uint32_t len = in_.getBits(4);
      if (len != kCodeLenEscape) {
        codeLengths[i++] = uint8_t(len);
      } else if (uint32_t zeros = in_.getBits(4); zeros == 0) {
        codeLengths[i++] = 15;
      } else {
        for (uint32_t n = zeros + kCodeLenZeroRunBias; n > 0 && i < kCodeLenSymbols; --n) codeLengths[i++] = 0;
      }
    }
    HuffTable codeLen;
    codeLen.build(codeLengths, kCodeLenSymbols);
    uint8_t table[kTableSize];
    for (int i = 0; i < kTableSize;) {
      uint32_t s = codeLen.decodeSymbol(in_);
      if (s < uint32_t(kCodeLenRepeatShort)) {
        table[i] = uint8_t((s + old_[i]) & 15);
        ++i;
      } else {
        bool shortRun = s == uint32_t(kCodeLenRepeatShort) || s == uint32_t(kCodeLenZerosShort);
        uint32_t n = shortRun ? kShortRunBase + in_.getBits(kShortRunBits) : kLongRunBase + in_.getBits(kLongRunBits);
        bool repeat = s < uint32_t(kCodeLenZerosShort);
        if (repeat && i == 0) return false;
        // A run must not pass the table's end in a stream we write.
        if (i + int(n) > kTableSize) return false;
        for (; n > 0; --n, ++i) table[i] = repeat ? table[i - 1] : 0;
      }
    }
    main_.build(table, kMainSymbols);
    dist_.build(table + kMainSymbols, kDistSymbols);
    low_.build(table + kMainSymbols + kDistSymbols, kLowDistSymbols);
    repLen_.build(table + kMainSymbols + kDistSymbols + kLowDistSymbols, kRepLenSymbols);
    std::memcpy(old_, table, sizeof old_);
    tablesRead_ = true;
    return !in_.overran(valid_);
  }

  BitReader in_;
  int32_t valid_ = 0;
  HuffTable main_, dist_, low_, repLen_;
  uint8_t old_[kTableSize] = {};
  bool tablesRead_ = false;
  uint32_t prevLow_ = 0;
  int32_t lowRepeats_ = 0;
  uint32_t lastLength_ = 0;
};

}  // namespace

TEST(LzCoverage, CompressorOutputUsesEveryDecoderPath) {
  using namespace lztest;
  // Entries of a solid stream and single entries, each packed small enough
  // for one input buffer of the walker.
  std::vector<std::vector<uint8_t>> entries = {
      makeText(20000, 1), makeCode(20000, 2), makeImage(20000, 3), makeRuns(30000, 4),
      makeText(300, 5),   makeText(70000, 6), makeText(500, 7),    makeCode(3000, 8),
  };
  // Far repeats: a block of noise seen again 300 KB later (distance bonuses
  // and low-distance codes of long matches).
  std::vector<uint8_t> far = makeRandom(20000, 9);
  std::vector<uint8_t> gap = makeRuns(300000, 10);
  far.insert(far.end(), gap.begin(), gap.end());
  far.insert(far.end(), far.begin(), far.begin() + 20000);
  entries.push_back(far);

  StreamWalker walker;
  for (int level = 1; level <= 5; ++level) {
    for (bool solidStream : {false, true}) {
      LzEncoder enc(level);
      bool solid = false;
      for (size_t e = 0; e < entries.size(); ++e) {
        SCOPED_TRACE("level " + std::to_string(level) + " entry " + std::to_string(e));
        std::vector<uint8_t> packed;
        enc.encode(entries[e].data(), entries[e].size(), solid, packed);
        uint64_t produced = 0;
        ASSERT_TRUE(walker.walkEntry(packed, solid, produced));
        EXPECT_EQ(produced, entries[e].size());
        solid = solidStream;
      }
    }
  }
  const char* names[KindCount] = {"literal", "256 new tables", "256 entry end", "256 entry end, new tables",
                                  "257", "258", "259", "260", "261", "262", "short match", "long match",
                                  "long match with bonus", "explicit low distance", "low-distance repeat code",
                                  "fresh tables", "delta tables", "solid entry reusing tables"};
  for (int k = 0; k < KindCount; ++k) {
    if (k == Filter) {
      EXPECT_EQ(walker.counts[k], 0u) << names[k];
    } else {
      EXPECT_GT(walker.counts[k], 0u) << names[k];
    }
  }
}
