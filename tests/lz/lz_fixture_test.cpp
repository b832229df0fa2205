// Hand-built bit streams for the decoder's less common paths. The streams
// are written bit by bit here (not by the archiver's encoder); the expected
// output comes from a plain byte-by-byte copier.
#include <gtest/gtest.h>

#include <map>

#include "lz_test_util.h"

using namespace lztest;

namespace {

constexpr int kMain = 0, kDist = 299, kLow = 359, kRep = 376, kAll = 404;

// A block whose tables give every listed symbol a code of one fixed length
// per alphabet, so that codes are easy to predict: canonical codes in symbol
// order.
class StreamBuilder {
 public:
  Bits bits;

  // Writes a block header for the given 404 lengths, each table entry coded
  // as a plain 4-bit code-length symbol (code-length code: 0..15, 4 bits each).
  void header(const std::vector<uint8_t>& lengths, bool first = true) {
    bits.align();
    bits.put(0, 1);  // LZ block
    bits.put(0, 1);  // fresh lengths
    for (int i = 0; i < 16; ++i) bits.put(4, 4);
    bits.put(15, 4);  // escape: 2 + 2 zeros for symbols 16..19
    bits.put(2, 4);
    for (int i = 0; i < kAll; ++i) bits.put(lengths[size_t(i)], 4);
    setCodes(lengths);
  }

  void sym(int table, int symbol) {
    auto it = codes_.find(table + symbol);
    ASSERT_NE(it, codes_.end()) << "no code for " << table << "+" << symbol;
    bits.put(it->second.first, it->second.second);
  }
  void literal(uint8_t c) { sym(kMain, c); }
  void put(uint32_t v, int n) { bits.put(v, n); }
  void endEntry(bool newTables) {
    sym(kMain, 256);
    bits.put(0, 1);
    bits.put(newTables ? 1 : 0, 1);
  }

 private:
  void setCodes(const std::vector<uint8_t>& lengths) {
    codes_.clear();
    const int starts[] = {kMain, kDist, kLow, kRep, kAll};
    for (int t = 0; t < 4; ++t) {
      uint32_t code = 0;
      for (int len = 1; len <= 15; ++len) {
        for (int i = starts[t]; i < starts[t + 1]; ++i)
          if (lengths[size_t(i)] == len) codes_[i] = {code++, len};
        code <<= 1;
      }
    }
  }
  std::map<int, std::pair<uint32_t, int>> codes_;
};

// Lengths giving each of the listed symbols (absolute table indexes) a code of
// the stated length in its alphabet.
std::vector<uint8_t> lengthsFor(std::initializer_list<std::pair<std::vector<int>, int>> groups) {
  std::vector<uint8_t> lengths(kAll, 0);
  for (auto& g : groups)
    for (int s : g.first) lengths[size_t(s)] = uint8_t(g.second);
  return lengths;
}

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

// The expected output, built byte by byte.
struct Reference {
  std::vector<uint8_t> out;
  void literal(uint8_t c) { out.push_back(c); }
  void copy(size_t length, size_t distance) {
    for (size_t i = 0; i < length; ++i) {
      size_t from = out.size() - distance;
      out.push_back(distance > out.size() ? 0 : out[from]);
    }
  }
};

// n random literals into both the stream and the expected output.
void randomLiterals(StreamBuilder& s, Reference& ref, std::mt19937& rng, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = uint8_t(rng());
    s.literal(c);
    ref.literal(c);
  }
}

// A long match with the given length and distance slots and extra bits, in
// the stream and the reference; returns its distance.
uint32_t putLongMatch(StreamBuilder& s, Reference& ref, int lengthSlot, uint32_t lengthExtra, int slot,
                      uint32_t extra) {
  using namespace bix::lz;
  const int width = kDistSlots.bits[slot];
  s.sym(kMain, kSymLongMatch + lengthSlot);
  s.put(lengthExtra, kLengthBits[lengthSlot]);
  s.sym(kDist, slot);
  if (usesLowDistanceCode(uint32_t(slot))) {
    s.put(extra >> kLowDistanceBits, width - kLowDistanceBits);
    s.sym(kLow, int(extra & 15));
  } else {
    s.put(extra, width);
  }
  const uint32_t distance = kDistSlots.base[slot] + 1 + extra;
  ref.copy(kLengthBase[lengthSlot] + 3 + lengthExtra + (distance >= kBonusDistance1) + (distance >= kBonusDistance2),
           distance);
  return distance;
}

// All 256 literals and the control and match symbols with 9-bit codes; the
// other alphabets get 6-bit codes (distance slots), 5-bit (low distances,
// repeat lengths).
std::vector<uint8_t> fullLengths() {
  return lengthsFor({{range(0, 299), 9}, {range(kDist, kDist + 60), 6}, {range(kLow, kLow + 17), 5},
                     {range(kRep, kRep + 28), 5}});
}

std::vector<uint8_t> decodeOne(const std::vector<uint8_t>& packed, uint64_t expected) {
  MemoryIO io;
  bix::LzDecoder dec(&io);
  EXPECT_TRUE(dec.setWindow());
  return decodeEntry(dec, io, packed, expected, false);
}

}  // namespace

TEST(LzFixture, RepeatLastBeforeAnyMatchCopiesNothing) {
  StreamBuilder s;
  s.header(fullLengths());
  s.literal('a');
  s.sym(kMain, 258);
  s.literal('b');
  s.sym(kMain, 258);  // still nothing: no match yet
  s.endEntry(false);
  EXPECT_EQ(decodeOne(s.bits.bytes, 100), bytesOf("ab"));
}

TEST(LzFixture, OldDistancesMoveToTheFrontAndShift) {
  StreamBuilder s;
  Reference ref;
  s.header(fullLengths());
  for (int i = 0; i < 40; ++i) {
    s.literal(uint8_t('A' + i % 26 + (i / 26) * 6));
    ref.literal(uint8_t('A' + i % 26 + (i / 26) * 6));
  }
  // Short matches (length 2) at distances 4, 3, 2, 1: slot 0 holds 1..4 with
  // two bits. Old distances are then 1, 2, 3, 4 (most recent first).
  for (uint32_t d : {4u, 3u, 2u, 1u}) {
    s.sym(kMain, 263);
    s.put(d - 1, 2);
    ref.copy(2, d);
  }
  // 262: the oldest (4) to the front; 1, 2, 3 move back. Repeat length
  // code 5: length 5 + 2 = 7.
  s.sym(kMain, 262);
  s.sym(kRep, 5);
  ref.copy(7, 4);
  // 259 now repeats distance 4, 260 distance 1, 262 distance 3.
  s.sym(kMain, 259);
  s.sym(kRep, 0);
  ref.copy(2, 4);
  s.sym(kMain, 260);
  s.sym(kRep, 8);  // base 8, 1 extra bit: 8 + 1 + 2 = 11
  s.put(1, 1);
  ref.copy(11, 1);
  s.sym(kMain, 262);
  s.sym(kRep, 1);
  ref.copy(3, 3);
  // 258 repeats the last match (length 3, distance 3).
  s.sym(kMain, 258);
  ref.copy(3, 3);
  s.endEntry(false);
  EXPECT_EQ(decodeOne(s.bits.bytes, ref.out.size()), ref.out);
}

TEST(LzFixture, LowDistanceCodesAndTheirRepeat) {
  StreamBuilder s;
  Reference ref;
  s.header(fullLengths());
  for (int i = 0; i < 200; ++i) {
    uint8_t c = uint8_t(i * 37 + 11);
    s.literal(c);
    ref.literal(c);
  }
  auto slot10 = [&](int lowSymbol, uint32_t expectedDistance) {
    s.sym(kMain, 271);  // length 3
    s.sym(kDist, 10);   // base 32, 4 bits: all of them low bits
    if (lowSymbol >= 0) s.sym(kLow, lowSymbol);
    ref.copy(3, expectedDistance);
  };
  slot10(5, 33 + 5);
  slot10(16, 33 + 5);  // repeat code: this one and the next 15 use 5
  for (int i = 0; i < 15; ++i) {
    if (i == 7) {
      // Slot 4 (base 4, 1 bit) is not above 9: it neither reads nor uses up
      // a repeat.
      s.sym(kMain, 272);  // length 4
      s.sym(kDist, 4);
      s.put(1, 1);
      ref.copy(4, 4 + 1 + 1);
    }
    slot10(-1, 33 + 5);
  }
  slot10(9, 33 + 9);  // repeats used up: a low code again
  // Slot 12: base 64, 5 bits: 1 high bit read directly, then the low code.
  s.sym(kMain, 271);
  s.sym(kDist, 12);
  s.put(1, 1);
  s.sym(kLow, 2);
  ref.copy(3, 64 + 1 + 16 + 2);
  // 16 after an explicit 2 repeats 2.
  s.sym(kMain, 271);
  s.sym(kDist, 12);
  s.put(0, 1);
  s.sym(kLow, 16);
  ref.copy(3, 64 + 1 + 2);
  s.endEntry(false);
  EXPECT_EQ(decodeOne(s.bits.bytes, ref.out.size()), ref.out);
}

TEST(LzFixture, LongMatchLengthBonusesByDistance) {
  StreamBuilder s;
  Reference ref;
  s.header(fullLengths());
  std::mt19937 rng(3);
  randomLiterals(s, ref, rng, 0x40000 + 100);
  struct Case {
    uint32_t distance;
    int slot, highBits, lengthWithBonus;
  };
  // 0x1FFF: slot 25 (base 6144, 11 bits); 0x2000 the same slot; 0x40000:
  // slot 35 (base 0x30000, 16 bits). Length code 0 means 3 before bonuses.
  for (Case c : {Case{0x1FFF, 25, 7, 3}, Case{0x2000, 25, 7, 4}, Case{0x40000, 35, 12, 5}}) {
    uint32_t base = c.slot == 25 ? 6144 : 0x30000;
    uint32_t extra = c.distance - 1 - base;
    s.sym(kMain, 271);
    s.sym(kDist, c.slot);
    s.put(extra >> 4, c.highBits);
    s.sym(kLow, int(extra & 15));
    ref.copy(size_t(c.lengthWithBonus), c.distance);
  }
  // A repeat match at a large distance gets no bonus: length code 1 is 3.
  s.sym(kMain, 259);
  s.sym(kRep, 1);
  ref.copy(3, 0x40000);
  // Neither does a short match.
  s.sym(kMain, 270);
  s.put(63, 6);
  ref.copy(2, 256);
  s.endEntry(false);
  EXPECT_EQ(decodeOne(s.bits.bytes, ref.out.size()), ref.out);
}

// Every length slot of long and repeat matches and every distance slot, at
// the lowest and highest value of its extra bits, behind a full window of
// noise: a wrong base or extra-bit count for any of them copies other bytes.
TEST(LzFixture, EveryLengthAndDistanceSlotAtBothEndsOfItsExtraBits) {
  using namespace bix::lz;
  StreamBuilder s;
  Reference ref;
  s.header(fullLengths());
  std::mt19937 rng(11);
  randomLiterals(s, ref, rng, kWindowSize);
  int item = 0;
  for (int slot = 0; slot < kDistSymbols; ++slot) {
    const int width = kDistSlots.bits[slot];
    for (uint32_t extra : {0u, (1u << width) - 1}) {
      const int lengthSlot = item % 28;
      const uint32_t lengthExtra = (item++ & 1) ? (1u << kLengthBits[lengthSlot]) - 1 : 0;
      putLongMatch(s, ref, lengthSlot, lengthExtra, slot, extra);
    }
  }
  // Repeats of the last distance (the full window) at every length slot.
  for (int lengthSlot = 0; lengthSlot < kRepLenSymbols; ++lengthSlot) {
    const uint32_t lengthExtra = (lengthSlot & 1) ? (1u << kLengthBits[lengthSlot]) - 1 : 0;
    s.sym(kMain, kSymRepeatDist);
    s.sym(kRep, lengthSlot);
    s.put(lengthExtra, kLengthBits[lengthSlot]);
    ref.copy(kLengthBase[lengthSlot] + 2 + lengthExtra, kWindowSize);
  }
  // Literals behind, so that a copy one byte too long shows.
  for (uint8_t c : {'e', 'n', 'd'}) {
    s.literal(c);
    ref.literal(c);
  }
  s.endEntry(false);
  EXPECT_EQ(decodeOne(s.bits.bytes, ref.out.size()), ref.out);
}

// Items whose fields span the most bits between two refills of the
// decoder's bit buffer: codes of 15 bits in every alphabet but the main one,
// the widest length and distance fields, each item behind none, one or two
// literals (two quick-table codes take one refill), at bit offsets that vary
// with the random literal counts. Main codes are 10 bits (the longest the
// quick table holds) in one entry and 15 bits for everything but literals
// in the other.
TEST(LzFixture, WidestFieldsBehindLiteralsAtEveryBitOffset) {
  using namespace bix::lz;
  for (int longMainCodes = 0; longMainCodes < 2; ++longMainCodes) {
    StreamBuilder s;
    Reference ref;
    s.header(lengthsFor({{range(0, 256), 10},
                         {range(256, kMainSymbols), longMainCodes ? 15 : 10},
                         {range(kDist, kDist + kDistSymbols), 15},
                         {range(kLow, kLow + 16), 15},
                         {range(kRep, kRep + kRepLenSymbols), 15}}));
    std::mt19937 rng(21 + uint32_t(longMainCodes));
    // Past the whole first slot of 18 extra bits, so that its distances copy
    // random bytes.
    randomLiterals(s, ref, rng, kDistSlots.base[kDistSymbols - 12] + (1u << 18));
    uint32_t old[4] = {};
    auto toFront = [&](int k, uint32_t distance) {
      for (; k > 0; --k) old[k] = old[k - 1];
      old[0] = distance;
    };
    // A random value of `width` bits, the largest one every other time.
    auto extraBits = [&](int width) { return rng() & 1 ? (1u << width) - 1 : rng() & ((1u << width) - 1); };
    for (int item = 0; item < 6000; ++item) {
      randomLiterals(s, ref, rng, rng() % 3);
      const uint32_t kind = rng() % (item < 4 ? 3 : 4);  // repeats once there are four distances
      if (kind < 2) {  // a long match
        const int lengthSlot = kind == 0 ? 27 : int(rng() % 28);
        int slot;
        do {
          slot = kind == 0 ? kDistSymbols - 12 + int(rng() % 12) : int(rng() % kDistSymbols);
        } while (kDistSlots.base[slot] + (1u << kDistSlots.bits[slot]) > ref.out.size());
        const uint32_t lengthExtra = extraBits(kLengthBits[lengthSlot]);
        toFront(3, putLongMatch(s, ref, lengthSlot, lengthExtra, slot, extraBits(kDistSlots.bits[slot])));
      } else if (kind == 2) {  // a short match
        const int i = rng() & 1 ? 7 : int(rng() % 8);
        const uint32_t extra = extraBits(kShortBits[i]);
        s.sym(kMain, kSymShortMatch + i);
        s.put(extra, kShortBits[i]);
        ref.copy(2, kShortBase[i] + 1 + extra);
        toFront(3, kShortBase[i] + 1 + extra);
      } else {  // a repeated distance
        const int k = int(rng() % 4);
        const int lengthSlot = rng() & 1 ? 27 : int(rng() % 28);
        const uint32_t lengthExtra = extraBits(kLengthBits[lengthSlot]);
        s.sym(kMain, kSymRepeatDist + k);
        s.sym(kRep, lengthSlot);
        s.put(lengthExtra, kLengthBits[lengthSlot]);
        ref.copy(kLengthBase[lengthSlot] + 2 + lengthExtra, old[k]);
        toFront(k, old[k]);
      }
    }
    randomLiterals(s, ref, rng, 3);
    s.endEntry(false);
    EXPECT_EQ(decodeOne(s.bits.bytes, ref.out.size()), ref.out) << "main codes of " << (longMainCodes ? 15 : 10);
  }
}

// A window filled up to the margin before an item of the longest kind: the
// item then ends exactly where the unflushed data begins, and the window must
// still be flushed before the next byte (an equal write and flush position
// would otherwise read as an empty window and the next bytes overwrite it).
TEST(LzFixture, LongestItemAtTheFlushMarginEndsAtTheUnflushedData) {
  StreamBuilder s;
  Reference ref;
  s.header(fullLengths());
  std::mt19937 rng(5);
  auto literals = [&](size_t n) { randomLiterals(s, ref, rng, n); };
  // Length slot 27 with all 5 extra bits at distance 0x40000 (slot 35, both
  // bonuses): 224 + 31 + 3 + 2 = 260 bytes, the longest item.
  auto longestMatch = [&] {
    s.sym(kMain, 298);
    s.put(31, 5);
    s.sym(kDist, 35);
    s.put(0xFFF, 12);
    s.sym(kLow, 15);
    ref.copy(260, 0x40000);
  };
  const size_t window = 0x400000, item = 260;
  literals(0x40000);
  while (window - item - ref.out.size() >= item) longestMatch();
  literals(window - item - ref.out.size());
  longestMatch();
  literals(100);
  s.endEntry(false);
  EXPECT_EQ(decodeOne(s.bits.bytes, ref.out.size()), ref.out);
}

// A match whose source lies before the first byte of a non-solid entry wraps
// to the window end. Those bytes were never written in this run; the decoder
// gives them as zeros, also after an earlier entry filled the window.
TEST(LzFixture, MatchBeforeTheFirstByteReadsZeros) {
  MemoryIO io;
  bix::LzDecoder dec(&io);
  ASSERT_TRUE(dec.setWindow());
  for (int entry = 0; entry < 2; ++entry) {
    StreamBuilder s;
    s.header(fullLengths());
    s.literal('x');
    s.literal('y');
    s.sym(kMain, 263);  // length 2, distance 4: two bytes before position 0
    s.put(3, 2);
    s.sym(kMain, 271);  // length 3, distance 0x400000: the whole window back
    s.sym(kDist, 59);
    s.put(0x3FFF, 14);
    s.sym(kLow, 15);
    s.endEntry(false);
    std::vector<uint8_t> want = {'x', 'y', 0, 0, 0, 0, 0, 0, 0};  // 0x400000: length 3 + 2 bonus
    EXPECT_EQ(decodeEntry(dec, io, s.bits.bytes, 100, false), want) << entry;
    // Fill the window with non-zero bytes for the next round.
    StreamBuilder fill;
    fill.header(fullLengths());
    for (int i = 0; i < 3000; ++i) fill.literal(0xEE);
    fill.endEntry(false);
    decodeEntry(dec, io, fill.bits.bytes, 3000, false);
  }
}

// An entry that ends with "new tables" makes the next solid entry start with
// a block header; without it the next entry goes on with the same tables.
TEST(LzFixture, NewTablesFlagAcrossSolidEntries) {
  const auto tablesA = fullLengths();
  // Tables B: only 'q', 'r' and 256, with 2-bit codes.
  const auto tablesB = lengthsFor({{{'q', 'r', 256}, 2}});

  for (bool newTables : {false, true}) {
    SCOPED_TRACE(newTables ? "new tables" : "same tables");
    MemoryIO io;
    bix::LzDecoder dec(&io);
    ASSERT_TRUE(dec.setWindow());
    StreamBuilder first;
    first.header(tablesA);
    first.literal('a');
    first.literal('b');
    first.endEntry(newTables);
    EXPECT_EQ(decodeEntry(dec, io, first.bits.bytes, 2, false), bytesOf("ab"));

    StreamBuilder second;
    std::string want;
    if (newTables) {
      second.header(tablesB);
      second.literal('q');
      second.literal('r');
      want = "qr";
    } else {
      second.header(tablesA);  // only to know the codes
      second.bits = Bits();
      second.literal('c');
      second.sym(kMain, 263);  // length 2 from distance 2: "bc"
      second.put(1, 2);
      want = "cbc";
    }
    second.endEntry(false);
    EXPECT_EQ(decodeEntry(dec, io, second.bits.bytes, want.size(), true), bytesOf(want));

    // A third solid entry continues with the second one's tables.
    StreamBuilder third;
    third.header(newTables ? tablesB : tablesA);
    third.bits = Bits();
    third.literal('r');
    third.endEntry(false);
    EXPECT_EQ(decodeEntry(dec, io, third.bits.bytes, 1, true), bytesOf("r"));
  }
}

// Delta-coded tables: the second header adds to the old lengths.
TEST(LzFixture, DeltaCodedTablesAddToTheOldLengths) {
  StreamBuilder s;
  auto lengths = fullLengths();
  s.header(lengths);
  s.literal('m');
  s.sym(kMain, 256);
  s.put(1, 1);  // new tables follow
  s.bits.align();
  s.bits.put(0, 1);
  s.bits.put(1, 1);  // keep old lengths: code changes
  for (int i = 0; i < 16; ++i) s.bits.put(4, 4);
  s.bits.put(15, 4);
  s.bits.put(2, 4);
  // Change: literals 'n' and 256 become 1-bit (9 + 8 = 17 -> 1), everything
  // else becomes 0 (9 + 7 = 16 -> 0; 6 + 10; 5 + 11).
  std::vector<uint8_t> now(kAll, 0);
  now['n'] = 1;
  now[256] = 1;
  for (int i = 0; i < kAll; ++i) s.bits.put(uint32_t((now[size_t(i)] - lengths[size_t(i)]) & 15), 4);
  // Codes: 'n' = 0, 256 = 1.
  s.bits.put(0, 1);
  s.bits.put(0, 1);
  s.bits.put(1, 1);  // 256
  s.bits.put(0, 2);  // end of entry, no new tables
  EXPECT_EQ(decodeOne(s.bits.bytes, 3), bytesOf("mnn"));
}

// When the packed data runs out without an end symbol, the decoder stops at
// the end of the valid bytes and flushes what it has.
TEST(LzFixture, RunningOutOfInputStopsWithAFlush) {
  StreamBuilder s;
  s.header(lengthsFor({{range(0, 256), 8}}));
  for (int i = 0; i < 100; ++i) s.literal(uint8_t(i));
  auto out = decodeOne(s.bits.bytes, 1000);
  ASSERT_GE(out.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(out[size_t(i)], i);
}
