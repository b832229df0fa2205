#include "pack/lz_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pack/bit_writer.h"
#include "pack/huffman_encoder.h"
#include "pack/lz_match_finder.h"
#include "unpack/lz_format.h"

namespace bix {

using namespace lz;

namespace {

struct LevelParams {
  bool optimal;         // price-based parse over a binary tree (else hash chains)
  int depth;            // chain candidates or tree nodes tried per position
  int lazySteps;        // hash chains: 0 greedy; 1 or 2: look that many positions ahead
  uint32_t niceLength;  // a match this long is taken at once
  uint32_t insertLimit;  // hash chains: the inside of a longer match is not inserted (0: no limit)
};

constexpr LevelParams kLevels[5] = {
    {false, 4, 0, 32, 32}, {false, 8, 1, 48, 0}, {false, 24, 1, 96, 0}, {false, 64, 2, 258, 0}, {true, 40, 0, 64, 0},
};

constexpr uint32_t kMaxRepeatLength = 257;  // 224 + 31 + 2
constexpr uint32_t kMaxLongLength = 258;    // 224 + 31 + 3, plus the distance bonus
constexpr uint32_t kLookahead = kMaxLongLength + 2;
constexpr size_t kBlockTokens = 1 << 16;
constexpr uint32_t kOptimalBlockBytes = 1 << 17;
// With more threads the tree takes the positions ahead of the parse in
// batches of a quarter block, as far as the end of the next block: small
// batches let the parsing thread take its share of whichever is left when
// it gets there, and the threads seldom wait for each other.
constexpr uint64_t kTreeBatchesPerBlock = 4;
constexpr uint64_t kTreeBlocksAhead = 1;

// Rough costs in bits, used by the fast levels to compare candidates.
constexpr int kLiteralBits = 7;
constexpr int kLazyMargin = 4;

uint32_t lengthBonus(uint32_t distance) {
  return (distance >= kBonusDistance1 ? 1 : 0) + (distance >= kBonusDistance2 ? 1 : 0);
}

// The longest long match at a distance. The codes reach kMaxItemBytes (260)
// with both bonuses, but the decoder writes its window out only when fewer
// than 260 bytes are free before an item: a 260-byte match that starts with
// exactly 260 free ends on the unflushed data, and the decoder then takes
// the whole window for written out. One byte less always fits.
uint32_t maxLongLength(uint32_t distance) {
  return std::min(kMaxLongLength + lengthBonus(distance), kMaxItemBytes - 1);
}

struct SlotTables {
  uint8_t lengthSlot[256];
  SlotTables() {
    int slot = 0;
    for (int v = 0; v < 256; ++v) {
      while (slot + 1 < 28 && kLengthBase[slot + 1] <= v) ++slot;
      lengthSlot[v] = uint8_t(slot);
    }
  }
};
const SlotTables kSlots;

int lengthSlot(uint32_t value) { return kSlots.lengthSlot[value]; }  // value 0..255

// Distance 1..window size. Below 0x20000 the slots come in pairs per
// extra-bit width, so the slot follows from the top two bits of distance - 1;
// above, the slots are 64 KB and then 256 KB wide.
int distanceSlot(uint32_t distance) {
  uint32_t v = distance - 1;
  if (v < 4) return int(v);
  if (v < 0x20000) {
    int top = 31 - __builtin_clz(v);
    return 2 * top + int((v >> (top - 1)) & 1);
  }
  if (v < 0x100000) return int(32 + (v >> 16));
  return int(44 + (v >> 18));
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

// Symbol prices in 1/16 bit for the price-based parse.
constexpr uint32_t kPriceScale = 16;
constexpr uint32_t kInfinitePrice = 0xFFFFFFFFu;

struct Prices {
  uint32_t main[kMainSymbols], dist[kDistSymbols], low[kLowDistSymbols], rep[kRepLenSymbols];
  uint32_t longLength[256];                // main symbol and extra bits of coded length v = length - 3 - bonus
  uint32_t repLength[kMaxRepeatLength + 1];  // length code and extra bits of a repeat match

  void fromLengths(const uint8_t* lengths) {
    auto fill = [](uint32_t* price, const uint8_t* len, int count) {
      // A symbol without a code would get one; price it as a long code.
      for (int i = 0; i < count; ++i) price[i] = (len[i] ? len[i] : 13) * kPriceScale;
    };
    fill(main, lengths, kMainSymbols);
    fill(dist, lengths + kMainSymbols, kDistSymbols);
    fill(low, lengths + kMainSymbols + kDistSymbols, kLowDistSymbols);
    fill(rep, lengths + kMainSymbols + kDistSymbols + kLowDistSymbols, kRepLenSymbols);
    derive();
  }

  // First block without statistics: literals by their frequency in the
  // block, everything else by typical code lengths.
  void estimate(const uint8_t* data, size_t size) {
    uint32_t count[256] = {};
    for (size_t i = 0; i < size; ++i) count[data[i]]++;
    for (int i = 0; i < 256; ++i) {
      double p = (count[i] + 0.5) / (double(size) + 128.0);
      main[i] = uint32_t(std::min(15.0, -std::log2(p)) * kPriceScale);
    }
    for (int i = 256; i < kMainSymbols; ++i) main[i] = 8 * kPriceScale;
    for (auto& p : dist) p = 5 * kPriceScale;
    for (auto& p : low) p = 4 * kPriceScale;
    for (auto& p : rep) p = 4 * kPriceScale;
    derive();
  }

  void derive() {
    for (uint32_t v = 0; v < 256; ++v) {
      int slot = lengthSlot(v);
      longLength[v] = main[kSymLongMatch + slot] + kLengthBits[slot] * kPriceScale;
    }
    for (uint32_t len = 2; len <= kMaxRepeatLength; ++len) {
      int slot = lengthSlot(len - 2);
      repLength[len] = rep[slot] + kLengthBits[slot] * kPriceScale;
    }
  }

  uint32_t distance(uint32_t d) const {
    int slot = distanceSlot(d);
    uint32_t width = kDistSlots.bits[slot];
    if (!usesLowDistanceCode(uint32_t(slot))) return dist[slot] + width * kPriceScale;
    return dist[slot] + (width - kLowDistanceBits) * kPriceScale + low[(d - 1 - kDistSlots.base[slot]) & 15];
  }
};

}  // namespace

struct LzEncoder::State {
  LevelParams params;
  LzMatchFinder finder;

  // Mirror of the decoder state that outlives an entry.
  DistanceState distances;
  uint8_t oldLengths[kTableSize] = {};
  uint8_t lengths[kTableSize] = {};  // current tables
  bool tablesValid = false;
  uint32_t prevLowDistance = 0;

  std::vector<Token> tokens;
  // Parsing stops here: the end of the piece or the next filter definition.
  uint64_t limit = 0;
  // Records of the filter definitions in `tokens` (symbol 257, distance = index).
  std::vector<const std::vector<uint8_t>*> filterRecords;

  explicit State(const LevelParams& p)
      : params(p),
        finder(p.optimal ? LzMatchFinder::Kind::BinaryTree : LzMatchFinder::Kind::HashChain, p.depth) {}

  void reset(uint64_t expectedSize) {
    distances = DistanceState();
    std::memset(oldLengths, 0, sizeof oldLengths);
    std::memset(lengths, 0, sizeof lengths);
    tablesValid = false;
    prevLowDistance = 0;
    // The first block's prices come from its own data again, as in a new
    // encoder: nothing of the streams before shows in this one.
    havePrices = false;
    finder.startStream(expectedSize);
    treeNext = finder.end();
  }

  const uint8_t* at(uint64_t pos) const { return finder.at(pos); }

  void takeToken(int symbol, uint32_t length, uint32_t distance) {
    distances.apply(symbol, length, distance);
    tokens.push_back({uint16_t(symbol), LowExplicit, uint16_t(length), distance});
  }

  void takeLiteral(uint64_t pos) { tokens.push_back({*at(pos), LowExplicit, 0, 0}); }

  // ---- Fast levels: hash chains, greedy or lazy ----

  // Best candidate at pos under the current distances.
  Candidate find(uint64_t pos) {
    Candidate best;
    uint64_t avail64 = limit - pos;
    uint32_t avail = avail64 > kLookahead ? kLookahead : uint32_t(avail64);
    LzMatch m = finder.longestMatch(pos, avail, params.niceLength);
    if (avail < 2) return best;
    uint32_t reach = finder.reach(pos);
    const uint8_t* p = at(pos);

    // Repeat of the last match, then the four old distances.
    uint32_t lastLength = distances.lastLength, lastDistance = distances.lastDistance;
    if (lastLength >= 2 && lastDistance != 0 && lastDistance <= reach && lastLength <= avail &&
        finder.matchLength(pos, lastDistance, lastLength) == lastLength) {
      best = {lastLength, lastDistance, kSymRepeatLast, int(lastLength) * kLiteralBits - 5};
    }
    for (int k = 0; k < 4; ++k) {
      uint32_t d = distances.old[k];
      if (d == 0 || d > reach || p[0] != p[-int64_t(d)] || p[1] != p[1 - int64_t(d)]) continue;
      uint32_t len = finder.matchLength(pos, d, std::min(avail, kMaxRepeatLength));
      int score = int(len) * kLiteralBits - (5 + k + kLengthBits[lengthSlot(len - 2)] + 2);
      if (score > best.score) best = {len, d, kSymRepeatDist + k, score};
    }

    if (m.length != 0) {
      uint32_t bonus = lengthBonus(m.distance);
      uint32_t len = std::min(m.length, maxLongLength(m.distance));
      if (len >= 3 + bonus) {
        int lslot = lengthSlot(len - 3 - bonus);
        int score = int(len) * kLiteralBits - (8 + kLengthBits[lslot] + 5 + kDistSlots.bits[distanceSlot(m.distance)]);
        if (score > best.score) best = {len, m.distance, kSymLongMatch + lslot, score};
      }
    }

    // Two bytes a short way back.
    if (best.length < 3) {
      uint32_t d = finder.nearestPair(pos);
      if (d != 0) {
        int slot = shortSlot(d);
        int score = 2 * kLiteralBits - (7 + kShortBits[slot]);
        if (score > best.score) best = {2, d, kSymShortMatch + slot, score};
      }
    }
    return best;
  }

  // Parses from pos until the block is full or the data ends; returns the
  // position reached.
  uint64_t parseBlockLazy(uint64_t pos) {
    tokens.clear();
    uint64_t end = limit;
    while (pos < end && tokens.size() < kBlockTokens) {
      Candidate cur = find(pos);
      for (int step = 0; step < params.lazySteps && cur.score > 0 && cur.length < params.niceLength; ++step) {
        Candidate next = find(pos + 1);
        if (next.score <= cur.score + kLazyMargin) break;
        takeLiteral(pos);
        ++pos;
        cur = next;
      }
      if (cur.score <= 0) {
        takeLiteral(pos);
        ++pos;
        continue;
      }
      takeToken(cur.symbol, cur.length, cur.distance);
      pos += cur.length;
      if (params.insertLimit != 0 && cur.length > params.insertLimit) finder.skipTo(pos);
    }
    return pos;
  }

  // ---- Strongest level: binary tree and a price-based parse ----
  //
  // The matches of a block are found once: at every position all lengths
  // the tree offers, except inside a match of niceLength or more, which is
  // taken as it stands ("forced"). The parse between forced matches is a
  // shortest path over the positions, each edge priced with the code
  // lengths of the block's tables; the repeat distances along the cheapest
  // path to a position decide which repeat codes leave it. It runs twice:
  // first with the previous block's (or estimated) prices, then with the
  // prices of the tables that the first parse would get.

  struct BlockMatches {
    uint64_t start = 0;
    uint32_t span = 0;
    std::vector<uint32_t> first;        // per position: index of its first match; span + 1 entries
    std::vector<LzMatch> matches;
    std::vector<uint16_t> pairDistance;  // per position: short match distance or 0
    std::vector<uint32_t> forcedLength;  // per position: length of a forced match, or 0
  };

  struct Node {
    uint32_t price;
    uint32_t from;
    uint16_t symbol;
    uint16_t length;
    uint32_t distance;
    DistanceState state;  // after the cheapest path to this position
  };

  // The binary tree takes a position once a full look-ahead of data
  // follows it. A node inserted with a shorter comparison (at the end of a
  // piece whose stream may go on, or cut short at a filter definition)
  // would break the order that later searches rely on for the lengths they
  // report, and so produce matches that are not there. Until its data has
  // arrived a position is only searched (LzMatchFinder::treeSearch); it
  // goes into the tree, in order, with the next data. Positions below
  // treeNext are in the tree; matches are cut at the parse limit.
  uint64_t treeNext = 0;
  void catchUpTree(uint64_t upTo) {
    for (; treeNext < upTo && finder.end() - treeNext >= kLookahead; ++treeNext)
      finder.treeSkip(treeNext, kLookahead);
  }
  // History that PPMd blocks wrote while no LZ block followed them goes
  // into the tables only once one does, and only as far as it can reach.
  void skipUnreachable() {
    const uint64_t from = finder.skipUnreachable();
    if (treeNext < from) treeNext = from;
  }
  int treeMatchesAt(uint64_t pos, uint32_t avail, LzMatch* found) {
    catchUpTree(pos);
    if (avail < 3) return 0;
    if (treeNext != pos || finder.end() - pos < kLookahead) return finder.treeSearch(pos, avail, found);
    ++treeNext;
    int n = finder.treeMatches(pos, kLookahead, found);
    if (avail >= kLookahead) return n;
    int kept = 0;
    for (int k = 0; k < n; ++k) {
      found[kept++] = {std::min(found[k].length, avail), found[k].distance};
      if (found[k].length >= avail) break;
    }
    return kept;
  }

  BlockMatches block;
  std::vector<Node> nodes;
  Prices prices;
  bool havePrices = false;

  void findBlockMatches(uint64_t start) {
    // With more threads the positions of this block and of the next go
    // into the tree ahead of the search below, while this block is parsed;
    // first the history that other blocks wrote, when it is not in yet.
    finder.treeAhead(start, kLookahead, false);
    constexpr uint64_t batches = kTreeBatchesPerBlock * (kTreeBlocksAhead + 1);
    for (uint64_t k = 1; k <= batches; ++k)
      finder.treeAhead(start + k * (kOptimalBlockBytes + kLookahead) / kTreeBatchesPerBlock, kLookahead, true);
    uint64_t end = limit;
    BlockMatches& b = block;
    b.start = start;
    b.first.clear();
    b.matches.clear();
    b.pairDistance.clear();
    b.forcedLength.clear();
    LzMatch found[kLookahead];
    uint64_t pos = start;
    while (pos < end && (pos - start < kOptimalBlockBytes)) {
      uint32_t avail = uint32_t(std::min<uint64_t>(end - pos, kLookahead));
      b.first.push_back(uint32_t(b.matches.size()));
      b.pairDistance.push_back(uint16_t(avail >= 2 ? finder.nearestPair(pos) : 0));
      int n = treeMatchesAt(pos, avail, found);
      uint32_t forced = 0;
      if (n > 0 && found[n - 1].length >= params.niceLength) {
        uint32_t d = found[n - 1].distance;
        forced = std::min(found[n - 1].length, maxLongLength(d));
      }
      b.forcedLength.push_back(forced);
      b.matches.insert(b.matches.end(), found, found + n);
      ++pos;
      for (uint32_t k = 1; k < forced; ++k, ++pos) {
        catchUpTree(pos + 1);
        b.first.push_back(uint32_t(b.matches.size()));
        b.pairDistance.push_back(0);
        b.forcedLength.push_back(0);
      }
    }
    b.span = uint32_t(pos - start);
    b.first.push_back(uint32_t(b.matches.size()));
  }

  // The forced match at block position i under the current distances: a
  // repeat code when an old distance covers it, else the long match.
  void takeForced(uint32_t i) {
    uint64_t pos = block.start + i;
    uint32_t length = block.forcedLength[i];
    const LzMatch& longest = block.matches[block.first[i + 1] - 1];
    uint32_t reach = finder.reach(pos);
    if (length <= kMaxRepeatLength) {
      for (int k = 0; k < 4; ++k) {
        uint32_t d = distances.old[k];
        if (d != 0 && d <= reach && finder.matchLength(pos, d, length) == length) {
          takeToken(kSymRepeatDist + k, length, d);
          return;
        }
      }
    }
    uint32_t bonus = lengthBonus(longest.distance);
    takeToken(kSymLongMatch + lengthSlot(length - 3 - bonus), length, longest.distance);
  }

  // Cheapest path over block positions [from, to), starting from the
  // current distances; appends its tokens and updates the distances.
  void parseSegment(uint32_t from, uint32_t to) {
    uint32_t count = to - from;
    if (nodes.size() < count + 1) nodes.resize(count + 1);
    for (uint32_t j = 1; j <= count; ++j) nodes[j].price = kInfinitePrice;
    nodes[0].price = 0;
    nodes[0].state = distances;
    const Prices& pr = prices;

    for (uint32_t j = 0; j < count; ++j) {
      Node& node = nodes[j];
      if (j > 0) {
        node.state = nodes[node.from].state;
        node.state.apply(node.symbol, node.length, node.distance);
      }
      const uint32_t base = node.price;
      const uint32_t i = from + j;
      const uint64_t pos = block.start + i;
      const uint8_t* p = at(pos);
      auto relax = [&](uint32_t target, uint32_t price, int symbol, uint32_t length, uint32_t distance) {
        Node& t = nodes[target];
        if (price < t.price) {
          t.price = price;
          t.from = j;
          t.symbol = uint16_t(symbol);
          t.length = uint16_t(length);
          t.distance = distance;
        }
      };

      relax(j + 1, base + pr.main[*p], *p, 0, 0);
      uint32_t avail = std::min(count - j, kLookahead);
      if (avail < 2) continue;
      uint32_t reach = finder.reach(pos);
      const DistanceState& st = node.state;

      if (st.lastLength >= 2 && st.lastLength <= avail && st.lastDistance != 0 && st.lastDistance <= reach &&
          finder.matchLength(pos, st.lastDistance, st.lastLength) == st.lastLength) {
        relax(j + st.lastLength, base + pr.main[kSymRepeatLast], kSymRepeatLast, st.lastLength, st.lastDistance);
      }
      for (int k = 0; k < 4; ++k) {
        uint32_t d = st.old[k];
        if (d == 0 || d > reach || p[0] != p[-int64_t(d)] || p[1] != p[1 - int64_t(d)]) continue;
        bool seen = false;
        for (int e = 0; e < k; ++e) seen = seen || st.old[e] == d;
        if (seen) continue;  // the lower index is never dearer
        uint32_t len = finder.matchLength(pos, d, std::min(avail, kMaxRepeatLength));
        uint32_t symbolPrice = base + pr.main[kSymRepeatDist + k];
        for (uint32_t l = 2; l <= len; ++l) relax(j + l, symbolPrice + pr.repLength[l], kSymRepeatDist + k, l, d);
      }
      if (uint32_t d = block.pairDistance[i]) {
        int slot = shortSlot(d);
        relax(j + 2, base + pr.main[kSymShortMatch + slot] + kShortBits[slot] * kPriceScale, kSymShortMatch + slot, 2,
              d);
      }
      uint32_t covered = 2;
      for (uint32_t m = block.first[i]; m < block.first[i + 1]; ++m) {
        uint32_t d = block.matches[m].distance;
        uint32_t bonus = lengthBonus(d);
        uint32_t maxLen = std::min({block.matches[m].length, avail, maxLongLength(d)});
        uint32_t l = std::max(covered + 1, 3 + bonus);
        if (l > maxLen) continue;
        uint32_t distPrice = base + pr.distance(d);
        for (; l <= maxLen; ++l) {
          uint32_t v = l - 3 - bonus;
          relax(j + l, distPrice + pr.longLength[v], kSymLongMatch + lengthSlot(v), l, d);
        }
        covered = maxLen;
      }
    }

    // Walk back from the end, then take the path forwards.
    size_t firstToken = tokens.size();
    for (uint32_t j = count; j > 0; j = nodes[j].from) {
      const Node& n = nodes[j];
      tokens.push_back({n.symbol, LowExplicit, n.length, n.distance});
    }
    std::reverse(tokens.begin() + ptrdiff_t(firstToken), tokens.end());
    for (size_t t = firstToken; t < tokens.size(); ++t) {
      distances.apply(tokens[t].symbol, tokens[t].length, tokens[t].distance);
    }
  }

  void parseBlockMatches() {
    tokens.clear();
    uint32_t i = 0;
    while (i < block.span) {
      uint32_t next = i;
      while (next < block.span && block.forcedLength[next] == 0) ++next;
      if (next > i) parseSegment(i, next);
      if (next < block.span) {
        takeForced(next);
        next += block.forcedLength[next];
      }
      i = next;
    }
  }

  uint64_t parseBlockOptimal(uint64_t pos) {
    findBlockMatches(pos);
    if (!havePrices) prices.estimate(at(pos), block.span);
    DistanceState saved = distances;
    parseBlockMatches();
    // Second round with the prices of the tables the first one would get.
    uint32_t freq[kTableSize] = {};
    planLowDistances(0);
    countSymbols(freq);
    uint8_t table[kTableSize];
    buildTables(freq, table);
    prices.fromLengths(table);
    havePrices = true;
    distances = saved;
    parseBlockMatches();
    return pos + block.span;
  }

  uint64_t parseBlock(uint64_t pos) { return params.optimal ? parseBlockOptimal(pos) : parseBlockLazy(pos); }

  static void buildTables(const uint32_t* freq, uint8_t* table) {
    buildCodeLengths(freq, kMainSymbols, 15, table);
    buildCodeLengths(freq + kMainSymbols, kDistSymbols, 15, table + kMainSymbols);
    buildCodeLengths(freq + kMainSymbols + kDistSymbols, kLowDistSymbols, 15, table + kMainSymbols + kDistSymbols);
    buildCodeLengths(freq + kMainSymbols + kDistSymbols + kLowDistSymbols, kRepLenSymbols, 15,
                     table + kMainSymbols + kDistSymbols + kLowDistSymbols);
  }

  // ---- Block writing ----

  uint32_t planLowDistances(uint32_t prevLow) {
    std::vector<size_t> q;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].symbol >= kSymLongMatch && usesLowDistanceCode(uint32_t(distanceSlot(tokens[i].distance)))) q.push_back(i);
    }
    auto lowOf = [&](size_t i) {
      uint32_t d = tokens[i].distance;
      return (d - 1 - kDistSlots.base[distanceSlot(d)]) & 15;
    };
    for (size_t j = 0; j < q.size();) {
      uint32_t low = lowOf(q[j]);
      constexpr size_t kRepeats = size_t(kLowDistanceRepeats);
      bool run = low == prevLow && j + kRepeats < q.size();
      for (size_t k = 1; run && k <= kRepeats; ++k) run = lowOf(q[j + k]) == prevLow;
      if (run) {
        tokens[q[j]].lowMode = LowStartRepeat;
        for (size_t k = 1; k <= kRepeats; ++k) tokens[q[j + k]].lowMode = LowRepeated;
        j += 1 + kRepeats;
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
        if (usesLowDistanceCode(uint32_t(slot)) && t.lowMode != LowRepeated) {
          uint32_t low = t.lowMode == LowStartRepeat
                             ? kLowDistanceRepeatSymbol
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

  // A run of 3..138 equal lengths as the short (3..10) or the long form.
  static CodeLengthItem runItem(int shortSymbol, int longSymbol, int run) {
    if (run < kLongRunBase)
      return {uint8_t(shortSymbol), uint8_t(kShortRunBits), uint8_t(run - kShortRunBase)};
    return {uint8_t(longSymbol), uint8_t(kLongRunBits), uint8_t(run - kLongRunBase)};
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
        items.push_back(runItem(kCodeLenZerosShort, kCodeLenZerosLong, run));
        i += run;
        continue;
      }
      if (i > 0 && table[i - 1] == len && run >= 3) {
        items.push_back(runItem(kCodeLenRepeatShort, kCodeLenRepeatLong, run));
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

  // The longest zero run one escape in the code-length code's lengths says.
  static constexpr int kMaxZeroRun = 15 + int(kCodeLenZeroRunBias);

  static uint64_t headerBitsOfLengths(const uint8_t* lens) {
    uint64_t bits = 0;
    for (int i = 0; i < kCodeLenSymbols;) {
      int run = 0;
      while (lens[i] == 0 && i + run < kCodeLenSymbols && lens[i + run] == 0 && run < kMaxZeroRun) ++run;
      if (run >= 3) {
        bits += 8;
        i += run;
      } else {
        bits += lens[i] == kCodeLenEscape ? 8 : 4;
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
      while (tc.lens[i] == 0 && i + run < kCodeLenSymbols && tc.lens[i + run] == 0 && run < kMaxZeroRun) ++run;
      if (run >= 3) {
        w.putBits(kCodeLenEscape, 4);
        w.putBits(uint32_t(run) - kCodeLenZeroRunBias, 4);
        i += run;
      } else {
        w.putBits(tc.lens[i], 4);
        if (tc.lens[i] == kCodeLenEscape) w.putBits(0, 4);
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
      if (t.symbol == kSymFilter) {
        for (uint8_t b : *filterRecords[t.distance]) w.putBits(b, 8);
      } else if (t.symbol >= kSymLongMatch) {
        int lslot = t.symbol - kSymLongMatch;
        uint32_t d = t.distance;
        uint32_t coded = t.length - 3 - lengthBonus(d);
        if (kLengthBits[lslot]) w.putBits(coded - kLengthBase[lslot], kLengthBits[lslot]);
        int slot = distanceSlot(d);
        w.putBits(distCodes[slot], distLens[slot]);
        uint32_t v = d - 1 - kDistSlots.base[slot];
        int width = kDistSlots.bits[slot];
        if (usesLowDistanceCode(uint32_t(slot))) {
          if (width > kLowDistanceBits) w.putBits(v >> kLowDistanceBits, width - kLowDistanceBits);
          if (t.lowMode == LowStartRepeat)
            w.putBits(lowCodes[kLowDistanceRepeatSymbol], lowLens[kLowDistanceRepeatSymbol]);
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

  // Writes the parsed block. first: the block opens the piece; last: it
  // closes the entry (else "new tables follow" ends it).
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
    buildTables(freq, table);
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

LzEncoder::LzEncoder(int level) : state_(new State(kLevels[std::min(5, std::max(1, level)) - 1])) {}

LzEncoder::~LzEncoder() = default;

void LzEncoder::encode(const uint8_t* data, size_t size, bool solidContinue, std::vector<uint8_t>& out) {
  if (!solidContinue) startStream();
  encodePiece(data, size, {}, !state_->tablesValid, PieceEnd::EntryMayKeep, out);
}

void LzEncoder::startStream(uint64_t expectedSize) { state_->reset(expectedSize); }

void LzEncoder::setPool(WorkPool* pool) { state_->finder.setPool(pool); }

void LzEncoder::finishWork() { state_->finder.finishAhead(); }

bool LzEncoder::tablesKept() const { return state_->tablesValid; }

void LzEncoder::addHistory(const uint8_t* data, size_t size, bool now) {
  State& s = *state_;
  if (now) s.skipUnreachable();
  s.finder.append(data, size);
  // The binary tree takes every position once, in order; with more threads
  // they go into the tree while the caller codes what follows. Left for
  // later, they go in first when LZ coding goes on (catchUpTree).
  if (s.params.optimal && now) {
    s.finder.treeAhead(s.finder.end(), kLookahead, false);
    s.catchUpTree(s.finder.end());
  }
  // Whatever follows these bytes starts with a block header.
  s.tablesValid = false;
}

void LzEncoder::encodePiece(const uint8_t* data, size_t size, const std::vector<FilterMark>& marks,
                            bool headerExpected, PieceEnd end, std::vector<uint8_t>& out) {
  State& s = *state_;
  if (headerExpected) s.tablesValid = false;
  s.skipUnreachable();
  const uint64_t base = s.finder.end();
  uint64_t pos = base;
  s.finder.append(data, size);
  const uint64_t pieceEnd = s.finder.end();

  BitWriter w(out);
  // Tables stay valid into the next solid entry after small entries, where
  // a new header would cost more than it saves; larger ones ask for new
  // tables, so that the next entry starts with its own.
  bool newTablesAfter = end == PieceEnd::Entry || size >= 65536;
  bool first = true;
  size_t mark = 0;
  for (;;) {
    // A block ends at each filter definition and starts with it: the
    // definition places its block relative to the decoder's write position.
    s.filterRecords.clear();
    std::vector<Token> definitions;
    for (; mark < marks.size() && base + marks[mark].position <= pos; ++mark) {
      definitions.push_back({uint16_t(kSymFilter), LowExplicit, 0, uint32_t(s.filterRecords.size())});
      s.filterRecords.push_back(marks[mark].record);
    }
    s.limit = mark < marks.size() ? base + marks[mark].position : pieceEnd;
    pos = s.parseBlock(pos);
    s.tokens.insert(s.tokens.begin(), definitions.begin(), definitions.end());
    bool last = pos >= pieceEnd && mark == marks.size();
    s.writeBlock(w, first, last && end != PieceEnd::Block, newTablesAfter);
    first = false;
    if (last) break;
  }
  w.alignToByte();
}

}  // namespace bix
