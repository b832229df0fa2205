// The scheduler's side of running filters ahead of the flush. Only the
// FilterAhead in use calls it (FilterAhead::decoded), so a program that
// runs every filter at the flush does not carry it.
#include "unpack/filter_scheduler.h"

namespace bix {

void FilterScheduler::startAhead(const FilterWindow& w) {
  if (!ahead_) return;
  const uint32_t decodedBytes = (w.windowPos - w.flushedPos) & w.mask;
  for (int32_t i = 0; i < pending_.count; i++) {
    FilterRecord* run = pending_[i];
    if (!run || run->offeredAhead || run->deferred) continue;
    const uint32_t offset = (run->blockStart - w.flushedPos) & w.mask;
    if (offset >= decodedBytes || run->blockLength > decodedBytes - offset) continue;  // not decoded yet
    run->offeredAhead = true;
    // A standard filter reads its block and writes its output and global
    // words only, when its size register is the block's; no other program
    // is known to leave the machine's memory as it finds it.
    const FilterProgram& program = run->program;
    const VmCommand* code = program.sharedCommands;
    // (Longer blocks than fit below the global area no standard filter takes.)
    if (!code || program.commandCount != 1 || code[0].opcode != VmBuiltin || program.staticData.count != 0 ||
        program.initRegisters[4] != run->blockLength || run->blockLength > kVmGlobalAddress)
      continue;
    const uint32_t firstPart = w.mask + 1 - run->blockStart;
    const uint32_t size1 = run->blockLength < firstPart ? run->blockLength : firstPart;
    // As if the filters before it keep their blocks' sizes, as standard
    // ones do; take checks it.
    ahead_->start(run->serial, program, w.window + run->blockStart, size1, w.window, run->blockLength - size1,
                  w.writtenSize + offset);
  }
}

}  // namespace bix
