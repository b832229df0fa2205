#include "unpack/filter_program.h"

namespace bix {

void buildGlobalArea(FilterProgram& program, uint32_t blockLength, uint32_t execCount) {
  program.globalData.assign(kVmFixedGlobalSize, 0);
  uint8_t* g = program.globalData.data();
  for (int k = 0; k < 7; k++) putLe32(g + 4 * k, program.initRegisters[k]);
  putLe32(g + kGlobalBlockLength, blockLength);
  putLe32(g + kGlobalExecCount, execCount);
}

void runFilter(FilterVM& vm, FilterProgram& program, uint64_t writtenSize) {
  if (program.globalData.size() < kVmFixedGlobalSize) return;
  program.initRegisters[6] = uint32_t(writtenSize);
  putLe32(program.globalData.data() + kGlobalWrittenLow, uint32_t(writtenSize));
  putLe32(program.globalData.data() + kGlobalWrittenHigh, uint32_t(writtenSize >> 32));
  vm.execute(program);
}

}  // namespace bix
