// Constants and code tables of the LZ stream, shared by the decoder and the
// archiver's encoder so that both read the same numbers.
#pragma once

#include <cstdint>

namespace bix {
namespace lz {

constexpr uint32_t kWindowSize = 0x400000;  // 4 MB
constexpr uint32_t kWindowMask = kWindowSize - 1;

constexpr int kMainSymbols = 299;
constexpr int kDistSymbols = 60;
constexpr int kLowDistSymbols = 17;
constexpr int kRepLenSymbols = 28;
constexpr int kCodeLenSymbols = 20;
constexpr int kTableSize = kMainSymbols + kDistSymbols + kLowDistSymbols + kRepLenSymbols;  // 404

// Main alphabet layout.
constexpr int kSymEndOfBlock = 256;
constexpr int kSymFilter = 257;
constexpr int kSymRepeatLast = 258;
constexpr int kSymRepeatDist = 259;   // 259..262: old distance 0..3
constexpr int kSymShortMatch = 263;   // 263..270: length 2, short distances
constexpr int kSymLongMatch = 271;    // 271..298: length slot 0..27

// The most bytes one LZ item can write: a long match of length slot 27 with
// 5 extra bits (224 + 31 + 3) plus the two distance bonuses.
constexpr uint32_t kMaxItemBytes = 260;

// The escape byte of PPMd blocks until a block header names another; a
// non-solid entry starts with it again.
constexpr uint8_t kDefaultPpmEscape = 2;

// Code-length alphabet of a block header. Symbols 0..15 are lengths (added
// mod 16 to the old length in the delta form); the others are runs:
constexpr int kCodeLenRepeatShort = 16;  // previous length, 3 + 3 bits times
constexpr int kCodeLenRepeatLong = 17;   // previous length, 11 + 7 bits times
constexpr int kCodeLenZerosShort = 18;   // zeros, 3 + 3 bits times
constexpr int kCodeLenZerosLong = 19;    // zeros, 11 + 7 bits times
constexpr int kShortRunBase = 3, kShortRunBits = 3;
constexpr int kLongRunBase = 11, kLongRunBits = 7;
// The 20 lengths of the code-length code itself are 4-bit values where 15
// escapes: a 4-bit count follows, 0 for the length 15, else count + 2 zeros.
constexpr uint32_t kCodeLenEscape = 15;
constexpr uint32_t kCodeLenZeroRunBias = 2;

// Long matches at these distances carry one (and then two) bytes more than
// their coded length: short matches at large distances do not pay off.
constexpr uint32_t kBonusDistance1 = 0x2000;
constexpr uint32_t kBonusDistance2 = 0x40000;

constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

static_assert(kLengthBase[27] + (1u << kLengthBits[27]) - 1 + 3 + 2 == kMaxItemBytes,
              "the longest item: length slot 27, its extra bits, the base 3 and both bonuses");

constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: per extra-bit width w the number of slots, walked upward
// with a running base. 4 slots of width 0, 2 of each width 1..15, 14 of 16,
// none of 17 and 12 of 18: 60 slots covering distances 1..0x400000.
struct DistSlots {
  uint32_t base[kDistSymbols];
  uint8_t bits[kDistSymbols];
};

constexpr DistSlots makeDistSlots() {
  DistSlots t{};
  constexpr uint8_t kSlotsPerWidth[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  uint32_t base = 0;
  int slot = 0;
  for (int width = 0; width < 19; ++width) {
    for (int k = 0; k < kSlotsPerWidth[width]; ++k) {
      t.base[slot] = base;
      t.bits[slot] = uint8_t(width);
      base += 1u << width;
      ++slot;
    }
  }
  return t;
}

constexpr DistSlots kDistSlots = makeDistSlots();
static_assert(kDistSlots.base[10] == 32 && kDistSlots.bits[10] == 4, "slot table");
static_assert(kDistSlots.base[59] + (1u << kDistSlots.bits[59]) == kWindowSize, "slot table covers the window");

// Long matches from this distance slot on (4 or more extra bits) send their
// low four extra bits through the low-distance table; the bits above are
// sent plain. Below it every extra bit is sent plain.
constexpr int kFirstLowCodedSlot = 10;
constexpr int kLowDistanceBits = 4;
static_assert(kDistSlots.bits[kFirstLowCodedSlot] == kLowDistanceBits &&
                  kDistSlots.bits[kFirstLowCodedSlot - 1] < kLowDistanceBits,
              "the low-distance code starts at the first slot of 4 extra bits");
constexpr bool usesLowDistanceCode(uint32_t slot) { return slot >= uint32_t(kFirstLowCodedSlot); }
// Low-distance symbol 16: the previous low value again, for this match and
// the next kLowDistanceRepeats low-coded ones, which then send nothing.
constexpr uint32_t kLowDistanceRepeatSymbol = 16;
constexpr int32_t kLowDistanceRepeats = 15;

// What repeat symbols refer to: the last four match distances and the last
// match. The decoder keeps it while decoding and the encoder mirrors it to
// choose repeat codes, so both run this one update.
struct DistanceState {
  uint32_t old[4] = {};
  uint32_t lastDistance = 0;
  uint32_t lastLength = 0;

  // A long or short match: its distance goes to the front.
  void newMatch(uint32_t distance, uint32_t length) {
    old[3] = old[2];
    old[2] = old[1];
    old[1] = old[0];
    old[0] = distance;
    lastDistance = distance;
    lastLength = length;
  }
  // Symbol kSymRepeatDist + k: old distance k moves to the front. Returns it.
  uint32_t repeatOld(uint32_t k, uint32_t length) {
    uint32_t distance = old[k];
    for (; k > 0; --k) old[k] = old[k - 1];
    old[0] = distance;
    lastDistance = distance;
    lastLength = length;
    return distance;
  }
  // The whole update for one item of main symbol `symbol`: literals, 256..258
  // leave the state as it is.
  void apply(int symbol, uint32_t length, uint32_t distance) {
    if (symbol <= kSymRepeatLast) return;
    if (symbol < kSymShortMatch)
      repeatOld(uint32_t(symbol - kSymRepeatDist), length);
    else
      newMatch(distance, length);
  }
};

}  // namespace lz
}  // namespace bix
