/*
 * Prepares and runs a filter program's VM: buildGlobalArea lays out the fixed global area from the
 * program's initial registers and counts, and runFilter refreshes the written-size fields before
 * each run.
 */
#include "unpack/filter_program.h"

#include <cstring>

namespace bix {

void buildGlobalArea(FilterProgram& program, uint32_t blockLength, uint32_t execCount) {
  program.globalData.setCount(kVmFixedGlobalSize);
  uint8_t* g = program.globalData.items;
  std::memset(g, 0, kVmFixedGlobalSize);
  // The first seven initial registers fill the first 28 bytes, little-endian.
  for (int k = 0; k < 7; k++) putLe32(g + 4 * k, program.initRegisters[k]);
  putLe32(g + kGlobalBlockLength, blockLength);
  putLe32(g + kGlobalExecCount, execCount);
}

void runFilter(FilterVM& vm, FilterProgram& program, uint64_t writtenSize) {
  // A program whose global area was never built is not run.
  if (uint32_t(program.globalData.count) < kVmFixedGlobalSize) return;
  // Register 6 gets only the low 32 bits; the global words hold all 64, low half then high half.
  program.initRegisters[6] = uint32_t(writtenSize);
  putLe32(program.globalData.items + kGlobalWrittenLow, uint32_t(writtenSize));
  putLe32(program.globalData.items + kGlobalWrittenHigh, uint32_t(writtenSize >> 32));
  vm.execute(program);
}

}  // namespace bix
