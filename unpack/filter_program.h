// A filter program with the inputs of one run, and the record that the
// filter scheduler keeps per filter number and per pending run.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "unpack/filter_vm.h"

namespace bix {

struct FilterProgram {
  // The decoded instructions plus the final ret; only in the filter table's
  // record. Never resized after prepare(), so sharedCommands stays valid.
  GrowableArray<VmCommand> commands;
  // A pending run executes the instructions of its filter number through
  // this pointer (nullptr: use commands).
  VmCommand* sharedCommands = nullptr;
  int32_t commandCount = 0;
  // The 64-byte fixed global area plus optional user data (copied to
  // 0x3C000), and the constant data the byte code carried (copied behind).
  GrowableArray<uint8_t> globalData;
  GrowableArray<uint8_t> staticData;
  uint32_t initRegisters[7] = {};
  // Where the last run left its result, inside the machine's memory.
  uint8_t* outputData = nullptr;
  uint32_t outputSize = 0;
};

struct FilterRecord {
  uint32_t blockStart = 0;   // window position where the block begins
  uint32_t blockLength = 0;
  uint32_t execCount = 0;    // table: runs after the first; run: its value
  bool deferred = false;     // the block lies one window cycle ahead
  bool codeLoaded = false;   // table record: prepare() has run
  bool offeredAhead = false; // run: startAhead looked at it (decoded)
  uint64_t serial = 0;       // run: its place among all runs of the scheduler
  FilterProgram program;
};

// Fills the fixed global area of a run from its registers, block length and
// exec count (written-size words and the result words are 0).
void buildGlobalArea(FilterProgram& program, uint32_t blockLength, uint32_t execCount);

// Runs one program: nothing when its globalData is shorter than the fixed area; otherwise r6 and
// the global written-size words get writtenSize and the machine executes it.
// The result is program.outputData / outputSize.
void runFilter(FilterVM& vm, FilterProgram& program, uint64_t writtenSize);

inline void putLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint32_t getLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace bix
