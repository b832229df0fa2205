#include <gtest/gtest.h>

#include "unpack/ppm_arena.h"

namespace bix {
namespace {

constexpr uint32_t kUnit = PpmArena::kUnitSize;

TEST(PpmArena, SizeClasses) {
  struct Case {
    int units, cls, classUnits;
  } cases[] = {{1, 0, 1},    {4, 3, 4},     {5, 4, 6},     {12, 7, 12},  {13, 8, 15},
               {24, 11, 24}, {25, 12, 28},  {122, 36, 124}, {127, 37, 128}, {128, 37, 128}};
  for (const Case& c : cases) {
    EXPECT_EQ(PpmArena::classOfUnits(c.units), c.cls) << c.units;
    EXPECT_EQ(PpmArena::unitsOfClass(c.cls), c.classUnits) << c.units;
  }
  for (int n = 1; n <= 128; ++n) {  // smallest class that holds n units
    int cls = PpmArena::classOfUnits(n);
    EXPECT_GE(PpmArena::unitsOfClass(cls), n);
    if (cls > 0) {
      EXPECT_LT(PpmArena::unitsOfClass(cls - 1), n);
    }
  }
}

TEST(PpmArena, OneMegabyteLayout) {
  PpmArena arena;
  ASSERT_TRUE(arena.startArena(1));
  arena.initArena();
  EXPECT_EQ(arena.arenaSize, 1048576u);
  EXPECT_EQ(arena.arenaEnd - arena.arenaStart, 1048572u);
  EXPECT_EQ(arena.textPos, arena.arenaStart);
  EXPECT_EQ(arena.unitsBase - arena.arenaStart, 131128u);  // size1
  EXPECT_EQ(arena.textLimit, arena.unitsBase);
  EXPECT_EQ(arena.highFree - arena.lowFree, 917448u);  // size2 = 84 * 10922
  EXPECT_NE(arena.arenaStart, 0u);                     // position 0 stays "none"
}

TEST(PpmArena, StartRejectsOutOfRangeAndKeepsSameSize) {
  PpmArena arena;
  EXPECT_FALSE(arena.startArena(0));
  EXPECT_FALSE(arena.startArena(257));
  EXPECT_FALSE(arena.hasMemory());
  ASSERT_TRUE(arena.startArena(2));
  arena.initArena();
  uint32_t block = arena.allocUnits(3);
  arena.store8(block, 0x5A);
  ASSERT_TRUE(arena.startArena(2));  // same size: memory kept
  EXPECT_EQ(arena.load8(block), 0x5A);
  arena.stopArena();
  EXPECT_FALSE(arena.hasMemory());
}

TEST(PpmArena, GapAllocationAndFreeListsAreLastInFirstOut) {
  PpmArena arena;
  ASSERT_TRUE(arena.startArena(1));
  arena.initArena();
  uint32_t low = arena.lowFree, high = arena.highFree;
  EXPECT_EQ(arena.allocContext(), high - kUnit);
  uint32_t a = arena.allocUnits(5);  // rounded up to 6 units
  EXPECT_EQ(a, low);
  uint32_t b = arena.allocUnits(6);
  EXPECT_EQ(b, low + 6 * kUnit);
  arena.freeUnits(a, 5);
  arena.freeUnits(b, 6);
  EXPECT_EQ(arena.allocUnits(6), b);
  EXPECT_EQ(arena.allocUnits(6), a);
}

TEST(PpmArena, ShrinkSplitsWhenNoSmallerBlockIsFree) {
  PpmArena arena;
  ASSERT_TRUE(arena.startArena(1));
  arena.initArena();
  uint32_t block = arena.allocUnits(128);
  EXPECT_EQ(arena.shrinkUnits(block, 128, 6), block);
  // 122 units left: a 120-unit block (class 35) and a 2-unit block (class 1).
  EXPECT_EQ(arena.freeLists[35], block + 6 * kUnit);
  EXPECT_EQ(arena.freeLists[1], block + 126 * kUnit);
  for (int cls = 0; cls < PpmArena::kClassCount; ++cls)
    if (cls != 35 && cls != 1) {
      EXPECT_EQ(arena.freeLists[cls], 0u) << cls;
    }

  // With a free block of the smaller class the data moves there.
  uint32_t other = arena.allocUnits(4);
  arena.store8(other, 0x11);
  uint32_t spare = arena.allocUnits(2);  // takes the 2-unit piece
  EXPECT_EQ(spare, block + 126 * kUnit);
  arena.freeUnits(spare, 2);
  EXPECT_EQ(arena.shrinkUnits(other, 4, 2), spare);
  EXPECT_EQ(arena.load8(spare), 0x11);
  EXPECT_EQ(arena.freeLists[3], other);
}

TEST(PpmArena, ExpandMovesOnlyAcrossClasses) {
  PpmArena arena;
  ASSERT_TRUE(arena.startArena(1));
  arena.initArena();
  uint32_t block = arena.allocUnits(5);  // 6-unit class
  EXPECT_EQ(arena.expandUnits(block, 5), block);
  arena.store8(block + 6 * kUnit - 1, 0x77);
  uint32_t grown = arena.expandUnits(block, 6);
  EXPECT_NE(grown, block);
  EXPECT_EQ(arena.load8(grown + 6 * kUnit - 1), 0x77);
  EXPECT_EQ(arena.freeLists[4], block);
}

// Exhausts the gap between lowFree and highFree with contexts.
void fillGap(PpmArena& arena) {
  while (arena.highFree != arena.lowFree) arena.allocContext();
}

TEST(PpmArena, MergeJoinsNeighboursAndHandsBackWholeBlocks) {
  PpmArena arena;
  ASSERT_TRUE(arena.startArena(1));
  arena.initArena();
  uint32_t a = arena.allocUnits(128);
  uint32_t b = arena.allocUnits(128);
  uint32_t c = arena.allocUnits(128);
  ASSERT_EQ(b, a + 128 * kUnit);
  ASSERT_EQ(c, b + 128 * kUnit);
  arena.freeUnits(b, 128);
  arena.freeUnits(a, 128);
  arena.freeUnits(c, 128);
  fillGap(arena);
  // No 1-unit block: merge (384 units -> three 128-unit blocks, the highest
  // last in), then split the head of the 128-unit list to one unit; 127
  // units go back as 124 + 3.
  uint32_t got = arena.allocUnits(1);
  EXPECT_EQ(got, c);
  EXPECT_EQ(arena.freeLists[36], c + kUnit);
  EXPECT_EQ(arena.freeLists[2], c + 125 * kUnit);
  EXPECT_EQ(arena.freeLists[37], b);
  EXPECT_EQ(arena.load32(b), a);  // next in the list
  EXPECT_EQ(arena.glueCountdown, 255);
}

TEST(PpmArena, MergedRemainderBecomesTwoBlocks) {
  PpmArena arena;
  ASSERT_TRUE(arena.startArena(1));
  arena.initArena();
  uint32_t a = arena.allocUnits(4);
  uint32_t b = arena.allocUnits(1);
  uint32_t guard = arena.allocUnits(1);
  arena.store8(guard, 0);
  arena.freeUnits(a, 4);
  arena.freeUnits(b, 1);
  fillGap(arena);
  // A 6-unit request merges a and b into 5 units, which go back as a 4-unit
  // block plus a 1-unit block behind it; nothing fits, so the text area lends.
  uint32_t limit = arena.textLimit;
  EXPECT_EQ(arena.allocUnits(5), limit - 6 * kUnit);
  EXPECT_EQ(arena.freeLists[3], a);
  EXPECT_EQ(arena.freeLists[0], a + 4 * kUnit);
  EXPECT_EQ(arena.allocContext(), a + 4 * kUnit);
}

TEST(PpmArena, LastResortBorrowsFromTheTextArea) {
  PpmArena arena;
  ASSERT_TRUE(arena.startArena(1));
  arena.initArena();
  fillGap(arena);
  uint32_t limit = arena.textLimit;
  uint32_t got = arena.allocUnits(2);
  EXPECT_EQ(got, limit - 2 * kUnit);
  EXPECT_EQ(arena.textLimit, limit - 2 * kUnit);
  EXPECT_EQ(arena.unitsBase, arena.textLimit);
  EXPECT_EQ(arena.glueCountdown, 254);
  // Nothing is borrowed once the text would reach the units.
  arena.textPos = arena.textLimit - 12;
  EXPECT_EQ(arena.allocContext(), 0u);
  arena.textPos = arena.textLimit - 13;
  uint32_t expected = arena.textLimit - 12;
  EXPECT_EQ(arena.allocContext(), expected);
}

}  // namespace
}  // namespace bix
