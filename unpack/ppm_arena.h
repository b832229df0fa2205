// The memory arena of the PPMd context model.
//
// One block of memory holds the model's text history (growing upward from the
// start) and its contexts and state arrays (12-byte units, handed out from
// size-class free lists and from a gap between `lowFree` and `highFree`).
// When nothing is left an allocator returns 0 and the model restarts. The
// encoder and the decoder must run out of memory at exactly the same symbol,
// so every step here - record sizes, class tables, list order, merging and
// borrowing from the text area - is part of the data format.
//
// All references are 32-bit positions relative to the allocation, not native
// pointers, so the layout is identical on 32- and 64-bit hosts. Position 0 is
// a zero-filled pad unit in front of the arena: it never designates a record,
// and a stray reference to "none" reads zeros instead of leaving the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bix {

class PpmArena {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kClassCount = 38;
  static constexpr uint32_t kMaxMegabytes = 256;  // the header's memory byte + 1

  PpmArena();
  ~PpmArena();
  PpmArena(const PpmArena&) = delete;
  PpmArena& operator=(const PpmArena&) = delete;

  // Holds megabytes (1..256) MB; keeps the memory when the size is unchanged.
  // Returns false (and holds no memory) when megabytes is out of range or the
  // allocation fails.
  bool startArena(uint32_t megabytes);
  void stopArena();
  bool hasMemory() const { return arenaSize != 0; }
  // Empties the arena: the text area and all units become free.
  void initArena();

  uint32_t allocContext();
  uint32_t allocUnits(int units);                    // 1..128
  uint32_t expandUnits(uint32_t block, int units);   // units -> units + 1
  uint32_t shrinkUnits(uint32_t block, int fromUnits, int toUnits);
  void freeUnits(uint32_t block, int units);

  static int unitsOfClass(int cls) { return kUnitsOfClass[cls]; }
  static int classOfUnits(int units) { return kClassOfUnits[units - 1]; }

  // Raw access by position. Little-endian like both target hosts; memcpy
  // keeps unaligned fields (states sit at 6-byte strides) well-defined.
  uint8_t* at(uint32_t pos) { return memory_ + pos; }
  uint8_t load8(uint32_t pos) const { return memory_[pos]; }
  uint16_t load16(uint32_t pos) const {
    uint16_t v;
    std::memcpy(&v, memory_ + pos, 2);
    return v;
  }
  uint32_t load32(uint32_t pos) const {
    uint32_t v;
    std::memcpy(&v, memory_ + pos, 4);
    return v;
  }
  // A hint to load the line at pos; out-of-range positions hint nothing.
  void prefetch(uint32_t pos) const {
    if (pos < allocated_) __builtin_prefetch(memory_ + pos);
  }
  void store8(uint32_t pos, uint8_t v) { memory_[pos] = v; }
  void store16(uint32_t pos, uint16_t v) { std::memcpy(memory_ + pos, &v, 2); }
  void store32(uint32_t pos, uint32_t v) { std::memcpy(memory_ + pos, &v, 4); }

  // State of the allocator (read by the model and by tests).
  uint32_t arenaSize = 0;   // usable bytes, 0 when no memory is held
  uint32_t arenaStart = 0;  // position of the first text byte
  uint32_t arenaEnd = 0;    // arenaStart + whole units of arenaSize
  uint32_t textPos = 0;
  uint32_t textLimit = 0;
  uint32_t unitsBase = 0;
  uint32_t lowFree = 0;
  uint32_t highFree = 0;
  uint8_t glueCountdown = 0;
  uint32_t freeLists[kClassCount] = {};
  uint32_t allocations = 0;  // blocks taken by startArena over the arena's life

  // Whether new arenas keep to the system's small pages, not asking for huge
  // pages where it offers them (see allocateLarge); the model reads the
  // arena at random, one access per context step. Off by default; benches
  // switch it on to measure what the huge pages gain.
  static bool smallPagesOnly;

 private:
  static const uint8_t kUnitsOfClass[kClassCount];
  static const uint8_t kClassOfUnits[128];

  void insertFree(uint32_t block, int cls) {
    store32(block, freeLists[cls]);
    freeLists[cls] = block;
  }
  uint32_t removeFree(int cls) {
    uint32_t block = freeLists[cls];
    freeLists[cls] = load32(block);
    return block;
  }
  uint32_t allocFallback(int cls);
  void splitBlock(uint32_t block, int oldClass, int newClass);
  void mergeFreeBlocks();

  uint8_t* memory_ = nullptr;
  size_t allocated_ = 0;
};

}  // namespace bix
