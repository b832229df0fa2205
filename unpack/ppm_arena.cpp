#include "unpack/ppm_arena.h"

#include "platform/memory.h"

namespace bix {

// Units per size class: 1..4 by 1, 6..12 by 2, 15..24 by 3, 28..128 by 4.
const uint8_t PpmArena::kUnitsOfClass[kClassCount] = {
    1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,  32,  36,  40,  44,  48,  52,
    56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};

// The smallest class holding at least n units, for n = 1..128.
const uint8_t PpmArena::kClassOfUnits[128] = {
    0,  1,  2,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  8,  9,  9,  9,  10, 10, 10, 11,
    11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16,
    17, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21, 22, 22,
    22, 22, 23, 23, 23, 23, 24, 24, 24, 24, 25, 25, 25, 25, 26, 26, 26, 26, 27, 27, 27, 27,
    28, 28, 28, 28, 29, 29, 29, 29, 30, 30, 30, 30, 31, 31, 31, 31, 32, 32, 32, 32, 33, 33,
    33, 33, 34, 34, 34, 34, 35, 35, 35, 35, 36, 36, 36, 36, 37, 37, 37, 37};

// Merge-list header of a free block while blocks are merged.
namespace {
constexpr uint32_t kStampOffset = 0;  // 16-bit, 0xFFFF marks a free block
constexpr uint32_t kUnitsOffset = 2;  // 16-bit unit count
constexpr uint32_t kNextOffset = 4;
constexpr uint32_t kPrevOffset = 8;
constexpr uint16_t kFreeStamp = 0xFFFF;
}  // namespace

bool PpmArena::smallPagesOnly = false;

PpmArena::PpmArena() = default;

PpmArena::~PpmArena() { stopArena(); }

bool PpmArena::startArena(uint32_t megabytes) {
  if (megabytes == 0 || megabytes > kMaxMegabytes) {
    stopArena();
    return false;
  }
  uint32_t size = megabytes << 20;
  if (size == arenaSize) return true;
  stopArena();
  uint32_t wholeUnits = size / kUnitSize * kUnitSize;
  // A zero pad unit in front (position 0 stays "none") and one spare unit
  // behind the end: the last context taken from the top may reach up to 8
  // bytes past arenaEnd, and a merge looks at the stamp right behind the
  // highest block. Zero-filled, the spare never looks like a free block.
  size_t total = size_t(kUnitSize) + wholeUnits + kUnitSize;
  memory_ = static_cast<uint8_t*>(allocateLarge(total, !smallPagesOnly));
  if (memory_ == nullptr) return false;
  allocated_ = total;
  allocations += 1;
  arenaStart = kUnitSize;
  arenaEnd = arenaStart + wholeUnits;
  arenaSize = size;
  return true;
}

void PpmArena::stopArena() {
  releaseLarge(memory_, allocated_);
  memory_ = nullptr;
  allocated_ = 0;
  arenaSize = 0;
  arenaStart = arenaEnd = textPos = textLimit = unitsBase = lowFree = highFree = 0;
}

void PpmArena::initArena() {
  std::memset(freeLists, 0, sizeof(freeLists));
  textPos = arenaStart;
  // Seven eighths of the memory, in whole units, for contexts and states; the
  // rest (plus the remainder of the division) for the text.
  uint32_t size2 = 7 * kUnitSize * (arenaSize / 8 / kUnitSize);
  uint32_t size1 = arenaSize - size2;
  unitsBase = lowFree = textLimit = arenaStart + size1;
  highFree = lowFree + size2;
  glueCountdown = 0;
}

uint32_t PpmArena::allocContext() {
  if (highFree != lowFree) {
    highFree -= kUnitSize;
    return highFree;
  }
  if (freeLists[0] != 0) return removeFree(0);
  return allocFallback(0);
}

uint32_t PpmArena::allocUnits(int units) {
  int cls = classOfUnits(units);
  if (freeLists[cls] != 0) return removeFree(cls);
  uint32_t block = lowFree;
  uint32_t bytes = kUnitSize * unitsOfClass(cls);
  if (highFree - lowFree >= bytes) {
    lowFree += bytes;
    return block;
  }
  return allocFallback(cls);
}

uint32_t PpmArena::expandUnits(uint32_t block, int units) {
  if (classOfUnits(units) == classOfUnits(units + 1)) return block;
  uint32_t grown = allocUnits(units + 1);
  if (grown != 0) {
    std::memmove(memory_ + grown, memory_ + block, size_t(kUnitSize) * units);
    insertFree(block, classOfUnits(units));
  }
  return grown;
}

uint32_t PpmArena::shrinkUnits(uint32_t block, int fromUnits, int toUnits) {
  int fromClass = classOfUnits(fromUnits);
  int toClass = classOfUnits(toUnits);
  if (fromClass == toClass) return block;
  if (freeLists[toClass] != 0) {
    uint32_t smaller = removeFree(toClass);
    std::memmove(memory_ + smaller, memory_ + block, size_t(kUnitSize) * toUnits);
    insertFree(block, fromClass);
    return smaller;
  }
  splitBlock(block, fromClass, toClass);
  return block;
}

void PpmArena::freeUnits(uint32_t block, int units) { insertFree(block, classOfUnits(units)); }

uint32_t PpmArena::allocFallback(int cls) {
  if (glueCountdown == 0) {
    glueCountdown = 255;
    mergeFreeBlocks();
    if (freeLists[cls] != 0) return removeFree(cls);
  }
  for (int larger = cls + 1; larger < kClassCount; ++larger) {
    if (freeLists[larger] != 0) {
      uint32_t block = removeFree(larger);
      splitBlock(block, larger, cls);
      return block;
    }
  }
  // Last resort: borrow units from the top of the text area while the text
  // written so far stays below them.
  glueCountdown -= 1;
  uint32_t bytes = kUnitSize * unitsOfClass(cls);
  if (int64_t(bytes) < int64_t(textLimit) - int64_t(textPos)) {
    textLimit -= bytes;
    unitsBase -= bytes;
    return unitsBase;
  }
  return 0;
}

void PpmArena::splitBlock(uint32_t block, int oldClass, int newClass) {
  int rest = unitsOfClass(oldClass) - unitsOfClass(newClass);
  uint32_t piece = block + kUnitSize * unitsOfClass(newClass);
  int cls = classOfUnits(rest);
  if (unitsOfClass(cls) != rest) {
    cls -= 1;
    insertFree(piece, cls);
    piece += kUnitSize * unitsOfClass(cls);
    rest -= unitsOfClass(cls);
  }
  insertFree(piece, classOfUnits(rest));
}

void PpmArena::mergeFreeBlocks() {
  // The merge list is doubly linked through the blocks themselves; position 0
  // (never a block) is its head, whose links live in these two locals.
  uint32_t headNext = 0, headPrev = 0;
  auto nextOf = [&](uint32_t b) { return b == 0 ? headNext : load32(b + kNextOffset); };
  auto prevOf = [&](uint32_t b) { return b == 0 ? headPrev : load32(b + kPrevOffset); };
  auto setNext = [&](uint32_t b, uint32_t v) {
    if (b == 0) headNext = v; else store32(b + kNextOffset, v);
  };
  auto setPrev = [&](uint32_t b, uint32_t v) {
    if (b == 0) headPrev = v; else store32(b + kPrevOffset, v);
  };
  auto unlink = [&](uint32_t b) {
    uint32_t prev = prevOf(b), next = nextOf(b);
    setNext(prev, next);
    setPrev(next, prev);
  };

  // No free block may merge into the gap between lowFree and highFree.
  if (lowFree != highFree) store8(lowFree, 0);

  for (int cls = 0; cls < kClassCount; ++cls) {
    while (freeLists[cls] != 0) {
      uint32_t b = removeFree(cls);
      uint32_t first = headNext;
      setNext(b, first);
      setPrev(b, 0);
      setPrev(first, b);
      headNext = b;
      store16(b + kStampOffset, kFreeStamp);
      store16(b + kUnitsOffset, uint16_t(unitsOfClass(cls)));
    }
  }

  for (uint32_t b = headNext; b != 0; b = nextOf(b)) {
    for (;;) {
      uint32_t units = load16(b + kUnitsOffset);
      uint32_t behind = b + kUnitSize * units;
      if (load16(behind + kStampOffset) != kFreeStamp) break;
      uint32_t sum = units + load16(behind + kUnitsOffset);
      if (sum >= 0x10000) break;
      unlink(behind);
      store16(b + kUnitsOffset, uint16_t(sum));
    }
  }

  while (headNext != 0) {
    uint32_t b = headNext;
    unlink(b);
    int units = load16(b + kUnitsOffset);
    for (; units > 128; units -= 128, b += 128 * kUnitSize) insertFree(b, kClassCount - 1);
    int cls = classOfUnits(units);
    if (unitsOfClass(cls) != units) {
      cls -= 1;
      int rest = units - unitsOfClass(cls);
      insertFree(b + kUnitSize * unitsOfClass(cls), rest - 1);
    }
    insertFree(b, cls);
  }
}

}  // namespace bix
