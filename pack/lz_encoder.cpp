#include "pack/lz_encoder.h"

#include <algorithm>
#include <cstring>

#include "pack/bit_writer.h"
#include "pack/huffman_encoder.h"
#include "unpack/lz_format.h"

namespace bix {

using namespace lz;

namespace {

struct LevelParams {
  int chainLength;  // candidates tried per position
  int lazySteps;    // 0 greedy; 1 or 2: look that many positions ahead
  uint32_t niceLength;  // a match this long is taken at once
};

constexpr LevelParams kLevels[5] = {
    {4, 0, 24}, {16, 1, 48}, {64, 1, 128}, {256, 2, 258}, {1024, 2, 258},
};

// Matches reach back at most this far: the whole window, less a few bytes so
// that no match source ever touches the bytes its own copy is writing.
constexpr uint32_t kMaxDistance = kWindowSize - 4;
constexpr uint32_t kMaxRepeatLength = 257;  // 224 + 31 + 2
constexpr size_t kBlockTokens = 1 << 16;
constexpr int kHashBits = 18;
constexpr int kMinLookahead = 3;  // bytes hashed per position

// Rough costs in bits, used to compare candidates while parsing.
constexpr int kLiteralBits = 7;
constexpr int kLazyMargin = 4;

uint32_t lengthBonus(uint32_t distance) {
  return (distance >= kBonusDistance1 ? 1 : 0) + (distance >= kBonusDistance2 ? 1 : 0);
}

int lengthSlot(uint32_t value) {  // value 0..255
  int slot = 0;
  while (slot + 1 < 28 && kLengthBase[slot + 1] <= value) ++slot;
  return slot;
}

int distanceSlot(uint32_t distance) {  // distance 1..window size
  uint32_t v = distance - 1;
  const uint32_t* begin = kDistSlots.base;
  return int(std::upper_bound(begin, begin + kDistSymbols, v) - begin) - 1;
}

int shortSlot(uint32_t distance) {  // distance 1..256
  int slot = 7;
  while (kShortBase[slot] >= distance) --slot;
  return slot;
}

// One coded item of the main alphabet, with what its extra fields need.
struct Token {
  uint16_t symbol;
  uint8_t lowMode;  // long matches above slot 9: see LowMode
  uint16_t length;
  uint32_t distance;
};

enum LowMode : uint8_t { LowExplicit = 0, LowStartRepeat = 1, LowRepeated = 2 };

struct Candidate {
  uint32_t length = 0;
  uint32_t distance = 0;
  int symbol = -1;  // main symbol of the match
  int score = 0;    // estimated bits saved against literals
};

struct CodeLengthItem {
  uint8_t symbol, extraBits, extra;
};

}  // namespace

struct LzEncoder::State {
  LevelParams params;

  // Mirror of the decoder state that outlives an entry.
  uint32_t oldDistances[4] = {};
  uint32_t lastDistance = 0, lastLength = 0;
  uint8_t oldLengths[kTableSize] = {};
  uint8_t lengths[kTableSize] = {};  // current tables
  bool tablesValid = false;
  uint32_t prevLowDistance = 0;

  // Match finder over the stream since the last non-solid start. Positions
  // are stream offsets; buf holds [bufBase, bufBase + buf.size()).
  std::vector<uint8_t> buf;
  uint64_t bufBase = 0;
  uint64_t inserted = 0;  // positions below this are in the hash chains
  uint64_t end = 0;       // stream offset behind the available data
  std::vector<uint32_t> head, prev, lastPair;  // position + 1, 0 = none

  std::vector<Token> tokens;

  void reset() {
    std::memset(oldDistances, 0, sizeof oldDistances);
    lastDistance = lastLength = 0;
    std::memset(oldLengths, 0, sizeof oldLengths);
    std::memset(lengths, 0, sizeof lengths);
    tablesValid = false;
    prevLowDistance = 0;
    buf.clear();
    bufBase = inserted = end = 0;
    head.assign(size_t(1) << kHashBits, 0);
    prev.assign(kWindowSize, 0);
    lastPair.assign(65536, 0);
  }

  const uint8_t* at(uint64_t pos) const { return buf.data() + (pos - bufBase); }

  static uint32_t hash3(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  void insertUpTo(uint64_t target) {
    for (; inserted < target && inserted + kMinLookahead <= end; ++inserted) {
      const uint8_t* p = at(inserted);
      uint32_t h = hash3(p);
      prev[inserted & kWindowMask] = head[h];
      head[h] = uint32_t(inserted + 1);
      lastPair[uint32_t(p[0]) << 8 | p[1]] = uint32_t(inserted + 1);
    }
  }

  uint32_t matchLength(uint64_t pos, uint32_t distance, uint32_t limit) const {
    const uint8_t* a = at(pos);
    const uint8_t* b = a - distance;
    uint32_t n = 0;
    while (n + 8 <= limit) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + uint32_t(__builtin_ctzll(x ^ y) >> 3);
      n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }

  // Best candidate at pos under the current distances.
  Candidate find(uint64_t pos) {
    insertUpTo(pos);
    Candidate best;
    uint64_t avail64 = end - pos;
    uint32_t avail = avail64 > 300 ? 300 : uint32_t(avail64);
    if (avail < 2) return best;
    uint64_t reach = std::min<uint64_t>(pos, kMaxDistance);

    // Repeat of the last match, then the four old distances.
    if (lastLength >= 2 && lastDistance != 0 && lastDistance <= reach && lastLength <= avail &&
        matchLength(pos, lastDistance, lastLength) == lastLength) {
      best = {lastLength, lastDistance, kSymRepeatLast, int(lastLength) * kLiteralBits - 5};
    }
    for (int k = 0; k < 4; ++k) {
      uint32_t d = oldDistances[k];
      if (d == 0 || d > reach) continue;
      uint32_t len = matchLength(pos, d, std::min(avail, kMaxRepeatLength));
      if (len < 2) continue;
      int slot = lengthSlot(len - 2);
      int score = int(len) * kLiteralBits - (5 + k + kLengthBits[slot] + 2);
      if (score > best.score) best = {len, d, kSymRepeatDist + k, score};
    }

    // Hash chain: the nearest candidates first.
    if (avail >= 3) {
      uint32_t next = head[hash3(at(pos))];
      uint32_t bestLen = best.length;
      for (int chain = params.chainLength; next != 0 && chain > 0; --chain) {
        uint64_t cand = next - 1;
        uint64_t d64 = pos - cand;
        if (cand >= pos || d64 > reach) break;
        uint32_t d = uint32_t(d64);
        next = prev[cand & kWindowMask];
        if (next != 0 && next - 1 >= cand) next = 0;  // chains only go back
        const uint8_t* p = at(pos);
        if (bestLen >= 3 && bestLen < avail && p[bestLen] != p[int64_t(bestLen) - int64_t(d)]) continue;
        uint32_t bonus = lengthBonus(d);
        uint32_t len = matchLength(pos, d, std::min(avail, 258 + bonus));
        if (len < 3 + bonus) continue;
        int slot = distanceSlot(d);
        int lslot = lengthSlot(len - 3 - bonus);
        int score = int(len) * kLiteralBits - (8 + kLengthBits[lslot] + 5 + kDistSlots.bits[slot]);
        if (score > best.score) {
          best = {len, d, kSymLongMatch + lslot, score};
          bestLen = std::max(bestLen, len);
        }
        if (len >= params.niceLength) break;
      }
    }

    // Two bytes a short way back.
    if (best.length < 3) {
      uint32_t pair = lastPair[uint32_t(at(pos)[0]) << 8 | at(pos)[1]];
      if (pair != 0 && pair - 1 < pos) {
        uint64_t d = pos - (pair - 1);
        if (d <= 256 && d <= reach) {
          int slot = shortSlot(uint32_t(d));
          int score = 2 * kLiteralBits - (7 + kShortBits[slot]);
          if (score > best.score) best = {2, uint32_t(d), kSymShortMatch + slot, score};
        }
      }
    }
    return best;
  }

  void pushDistance(uint32_t d) {
    oldDistances[3] = oldDistances[2];
    oldDistances[2] = oldDistances[1];
    oldDistances[1] = oldDistances[0];
    oldDistances[0] = d;
  }

  // Records the match as the decoder will see it and updates the distances
  // the same way.
  void takeMatch(const Candidate& c) {
    Token t{uint16_t(c.symbol), LowExplicit, uint16_t(c.length), c.distance};
    if (c.symbol == kSymRepeatLast) {
      // nothing changes
    } else if (c.symbol >= kSymLongMatch || c.symbol >= kSymShortMatch) {
      pushDistance(c.distance);
      lastDistance = c.distance;
      lastLength = c.length;
    } else {
      int k = c.symbol - kSymRepeatDist;
      for (; k > 0; --k) oldDistances[k] = oldDistances[k - 1];
      oldDistances[0] = c.distance;
      lastDistance = c.distance;
      lastLength = c.length;
    }
    tokens.push_back(t);
  }

  // Parses from pos until the block is full or the data ends; returns the
  // position reached.
  uint64_t parseBlock(uint64_t pos) {
    tokens.clear();
    while (pos < end && tokens.size() < kBlockTokens) {
      Candidate cur = find(pos);
      for (int step = 0; step < params.lazySteps && cur.score > 0 && cur.length < params.niceLength; ++step) {
        Candidate next = find(pos + 1);
        if (next.score <= cur.score + kLazyMargin) break;
        tokens.push_back({*at(pos), LowExplicit, 0, 0});
        ++pos;
        cur = next;
      }
      if (cur.score <= 0) {
        tokens.push_back({*at(pos), LowExplicit, 0, 0});
        ++pos;
        continue;
      }
      takeMatch(cur);
      pos += cur.length;
    }
    return pos;
  }

  // Decides the low-distance coding of the block's long matches above slot 9:
  // a repeat code (16) covers a match and the 15 after it, so it is used only
  // when all 16 share the low value and lie in this block. Returns the last
  // explicit low value.
  uint32_t planLowDistances(uint32_t prevLow) {
    std::vector<size_t> q;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].symbol >= kSymLongMatch && distanceSlot(tokens[i].distance) > 9) q.push_back(i);
    }
    auto lowOf = [&](size_t i) {
      uint32_t d = tokens[i].distance;
      return (d - 1 - kDistSlots.base[distanceSlot(d)]) & 15;
    };
    for (size_t j = 0; j < q.size();) {
      uint32_t low = lowOf(q[j]);
      bool run = low == prevLow && j + 15 < q.size();
      for (size_t k = 1; run && k <= 15; ++k) run = lowOf(q[j + k]) == prevLow;
      if (run) {
        tokens[q[j]].lowMode = LowStartRepeat;
        for (size_t k = 1; k <= 15; ++k) tokens[q[j + k]].lowMode = LowRepeated;
        j += 16;
      } else {
        tokens[q[j]].lowMode = LowExplicit;
        prevLow = low;
        ++j;
      }
    }
    return prevLow;
  }

  void countSymbols(uint32_t* freq) const {  // kTableSize counters, per alphabet offset
    for (const Token& t : tokens) {
      freq[t.symbol]++;
      if (t.symbol >= kSymLongMatch) {
        int slot = distanceSlot(t.distance);
        freq[kMainSymbols + slot]++;
        if (slot > 9 && t.lowMode != LowRepeated) {
          uint32_t low = t.lowMode == LowStartRepeat
                             ? 16
                             : (t.distance - 1 - kDistSlots.base[slot]) & 15;
          freq[kMainSymbols + kDistSymbols + low]++;
        }
      } else if (t.symbol >= kSymRepeatDist && t.symbol < kSymShortMatch) {
        freq[kMainSymbols + kDistSymbols + kLowDistSymbols + lengthSlot(t.length - 2)]++;
      }
    }
    freq[kSymEndOfBlock]++;
  }

  static uint64_t costOf(const uint32_t* freq, const uint8_t* lens) {
    uint64_t bits = 0;
    for (int i = 0; i < kTableSize; ++i) bits += uint64_t(freq[i]) * lens[i];
    return bits;
  }

  // Run-length form of a table of 404 lengths (delta: as changes to the old).
  static void codeLengthItems(const uint8_t* table, const uint8_t* old, bool delta,
                              std::vector<CodeLengthItem>& items) {
    items.clear();
    for (int i = 0; i < kTableSize;) {
      uint8_t len = table[i];
      int run = 1;
      while (i + run < kTableSize && run < 138 && table[i + run] == len) ++run;
      if (len == 0 && run >= 3) {
        if (run <= 10) items.push_back({18, 3, uint8_t(run - 3)});
        else items.push_back({19, 7, uint8_t(run - 11)});
        i += run;
        continue;
      }
      if (i > 0 && table[i - 1] == len && run >= 3) {
        if (run <= 10) items.push_back({16, 3, uint8_t(run - 3)});
        else items.push_back({17, 7, uint8_t(run - 11)});
        i += run;
        continue;
      }
      items.push_back({uint8_t(delta ? (len - old[i]) & 15 : len), 0, 0});
      ++i;
    }
  }

  struct TableCoding {
    std::vector<CodeLengthItem> items;
    uint8_t lens[kCodeLenSymbols];
    uint16_t codes[kCodeLenSymbols];
    bool delta;
    uint64_t bits;
  };

  static uint64_t headerBitsOfLengths(const uint8_t* lens) {
    uint64_t bits = 0;
    for (int i = 0; i < kCodeLenSymbols;) {
      int run = 0;
      while (lens[i] == 0 && i + run < kCodeLenSymbols && lens[i + run] == 0 && run < 17) ++run;
      if (run >= 3) {
        bits += 8;
        i += run;
      } else {
        bits += lens[i] == 15 ? 8 : 4;
        ++i;
      }
    }
    return bits;
  }

  void planTables(const uint8_t* table, bool delta, TableCoding& tc) const {
    codeLengthItems(table, oldLengths, delta, tc.items);
    uint32_t freq[kCodeLenSymbols] = {};
    for (auto& item : tc.items) freq[item.symbol]++;
    buildCodeLengths(freq, kCodeLenSymbols, 15, tc.lens);
    buildCanonicalCodes(tc.lens, kCodeLenSymbols, tc.codes);
    tc.delta = delta;
    tc.bits = 2 + headerBitsOfLengths(tc.lens);
    for (auto& item : tc.items) tc.bits += tc.lens[item.symbol] + item.extraBits;
  }

  void writeHeader(BitWriter& w, const TableCoding& tc) {
    w.alignToByte();
    w.putBits(0, 1);  // LZ block
    w.putBits(tc.delta ? 1 : 0, 1);
    for (int i = 0; i < kCodeLenSymbols;) {
      int run = 0;
      while (tc.lens[i] == 0 && i + run < kCodeLenSymbols && tc.lens[i + run] == 0 && run < 17) ++run;
      if (run >= 3) {
        w.putBits(15, 4);
        w.putBits(uint32_t(run - 2), 4);
        i += run;
      } else {
        w.putBits(tc.lens[i], 4);
        if (tc.lens[i] == 15) w.putBits(0, 4);
        ++i;
      }
    }
    for (auto& item : tc.items) {
      w.putBits(tc.codes[item.symbol], tc.lens[item.symbol]);
      if (item.extraBits) w.putBits(item.extra, item.extraBits);
    }
  }

  void writeTokens(BitWriter& w, const uint16_t* codes) const {
    const uint8_t* lens = lengths;
    const uint16_t* distCodes = codes + kMainSymbols;
    const uint8_t* distLens = lens + kMainSymbols;
    const uint16_t* lowCodes = distCodes + kDistSymbols;
    const uint8_t* lowLens = distLens + kDistSymbols;
    const uint16_t* repCodes = lowCodes + kLowDistSymbols;
    const uint8_t* repLens = lowLens + kLowDistSymbols;
    for (const Token& t : tokens) {
      w.putBits(codes[t.symbol], lens[t.symbol]);
      if (t.symbol >= kSymLongMatch) {
        int lslot = t.symbol - kSymLongMatch;
        uint32_t d = t.distance;
        uint32_t coded = t.length - 3 - lengthBonus(d);
        if (kLengthBits[lslot]) w.putBits(coded - kLengthBase[lslot], kLengthBits[lslot]);
        int slot = distanceSlot(d);
        w.putBits(distCodes[slot], distLens[slot]);
        uint32_t v = d - 1 - kDistSlots.base[slot];
        int width = kDistSlots.bits[slot];
        if (width > 0 && slot > 9) {
          if (width > 4) w.putBits(v >> 4, width - 4);
          if (t.lowMode == LowStartRepeat) w.putBits(lowCodes[16], lowLens[16]);
          else if (t.lowMode == LowExplicit) w.putBits(lowCodes[v & 15], lowLens[v & 15]);
        } else if (width > 0) {
          w.putBits(v, width);
        }
      } else if (t.symbol >= kSymShortMatch) {
        int slot = t.symbol - kSymShortMatch;
        w.putBits(t.distance - 1 - kShortBase[slot], kShortBits[slot]);
      } else if (t.symbol >= kSymRepeatDist) {
        int c = lengthSlot(t.length - 2);
        w.putBits(repCodes[c], repLens[c]);
        if (kLengthBits[c]) w.putBits(t.length - 2 - kLengthBase[c], kLengthBits[c]);
      }
    }
  }

  // Writes the parsed block. first: the block opens the entry; last: it closes it.
  void writeBlock(BitWriter& w, bool first, bool last, bool newTablesAfter) {
    // Option 1: go on with the current tables (only at the start of a solid
    // entry whose predecessor left them valid, and only when every symbol
    // of the block has a code there).
    bool reuse = false;
    uint64_t reuseBits = 0;
    uint32_t reuseLow = 0;
    if (first && tablesValid) {
      reuseLow = planLowDistances(prevLowDistance);
      uint32_t freq[kTableSize] = {};
      countSymbols(freq);
      reuse = true;
      for (int i = 0; i < kTableSize && reuse; ++i) reuse = freq[i] == 0 || lengths[i] != 0;
      reuseBits = costOf(freq, lengths);
    }

    // Option 2: new tables, coded fresh or as changes to the old ones.
    uint32_t newLow = planLowDistances(0);
    uint32_t freq[kTableSize] = {};
    countSymbols(freq);
    uint8_t table[kTableSize];
    buildCodeLengths(freq, kMainSymbols, 15, table);
    buildCodeLengths(freq + kMainSymbols, kDistSymbols, 15, table + kMainSymbols);
    buildCodeLengths(freq + kMainSymbols + kDistSymbols, kLowDistSymbols, 15, table + kMainSymbols + kDistSymbols);
    buildCodeLengths(freq + kMainSymbols + kDistSymbols + kLowDistSymbols, kRepLenSymbols, 15,
                     table + kMainSymbols + kDistSymbols + kLowDistSymbols);
    TableCoding fresh, delta;
    planTables(table, false, fresh);
    planTables(table, true, delta);
    const TableCoding& tc = delta.bits < fresh.bits ? delta : fresh;
    uint64_t newBits = costOf(freq, table) + tc.bits + 16;

    uint16_t codes[kTableSize];
    if (reuse && reuseBits <= newBits) {
      planLowDistances(prevLowDistance);
      prevLowDistance = reuseLow;
    } else {
      if (first && tablesValid) {
        // Symbol 256 with the old tables, then "new tables follow".
        buildCanonicalCodes(lengths, kMainSymbols, codes);
        w.putBits(codes[kSymEndOfBlock], lengths[kSymEndOfBlock]);
        w.putBits(1, 1);
      }
      planLowDistances(0);
      writeHeader(w, tc);
      std::memcpy(lengths, table, sizeof lengths);
      std::memcpy(oldLengths, table, sizeof oldLengths);
      prevLowDistance = newLow;
    }
    buildCanonicalCodes(lengths, kMainSymbols, codes);
    buildCanonicalCodes(lengths + kMainSymbols, kDistSymbols, codes + kMainSymbols);
    buildCanonicalCodes(lengths + kMainSymbols + kDistSymbols, kLowDistSymbols, codes + kMainSymbols + kDistSymbols);
    buildCanonicalCodes(lengths + kMainSymbols + kDistSymbols + kLowDistSymbols, kRepLenSymbols,
                        codes + kMainSymbols + kDistSymbols + kLowDistSymbols);
    writeTokens(w, codes);

    w.putBits(codes[kSymEndOfBlock], lengths[kSymEndOfBlock]);
    if (!last) {
      w.putBits(1, 1);  // new tables follow within the entry
      tablesValid = false;
    } else {
      w.putBits(0, 1);
      w.putBits(newTablesAfter ? 1 : 0, 1);
      tablesValid = !newTablesAfter;
    }
  }
};

LzEncoder::LzEncoder(int level) : state_(new State) {
  level = std::min(5, std::max(1, level));
  state_->params = kLevels[level - 1];
  state_->reset();
}

LzEncoder::~LzEncoder() = default;

void LzEncoder::encode(const uint8_t* data, size_t size, bool solidContinue, std::vector<uint8_t>& out) {
  State& s = *state_;
  if (!solidContinue) s.reset();
  // Keep one window of history in front of the new data.
  if (s.buf.size() > 2 * size_t(kWindowSize)) {
    size_t drop = s.buf.size() - kWindowSize;
    s.buf.erase(s.buf.begin(), s.buf.begin() + ptrdiff_t(drop));
    s.bufBase += drop;
  }
  uint64_t pos = s.end;
  s.buf.insert(s.buf.end(), data, data + size);
  s.end += size;

  BitWriter w(out);
  // Tables stay valid into the next solid entry after small entries, where
  // a new header would cost more than it saves; larger ones ask for new
  // tables, so that the next entry starts with its own.
  bool newTablesAfter = size >= 65536;
  bool first = true;
  do {
    pos = s.parseBlock(pos);
    s.writeBlock(w, first, pos >= s.end, newTablesAfter);
    first = false;
  } while (pos < s.end);
  w.alignToByte();
}

}  // namespace bix
