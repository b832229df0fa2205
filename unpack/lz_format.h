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

// Long matches at these distances carry one (and then two) bytes more than
// their coded length: short matches at large distances do not pay off.
constexpr uint32_t kBonusDistance1 = 0x2000;
constexpr uint32_t kBonusDistance2 = 0x40000;

constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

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

}  // namespace lz
}  // namespace bix
