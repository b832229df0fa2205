// The scheduler's side of running filters ahead of the flush. Only the
// FilterAhead in use calls it (FilterAhead::decoded), so a program that
// runs every filter at the flush does not carry it.
#include "unpack/filter_scheduler.h"
#include "unpack/filter_standard.h"

namespace bix {
namespace {

// Runs that are worth a thread and whose result the flush can take as its
// own: Audio, and RGB over lines of whole pixels, the filters that take far
// longer than copying their blocks there and their results back. Their
// result depends on nothing but the block (RGB over other line widths also
// reads bytes of the output before writing them, whatever memory holds),
// they write nothing but the output and the global words, and they take
// blocks that fit below the global area, when the size register is the
// block's.
bool worthRunningAhead(const FilterRecord& run) {
  const FilterProgram& program = run.program;
  const VmCommand* code = program.sharedCommands;
  if (!code || program.commandCount != 1 || code[0].opcode != VmBuiltin || program.staticData.count != 0 ||
      program.initRegisters[4] != run.blockLength || run.blockLength > kVmGlobalAddress / 2)
    return false;
  const uint32_t filter = code[0].op1.value;
  const int32_t lineWidth = int32_t(program.initRegisters[0]);
  return filter == FilterAudio || (filter == FilterRgb && lineWidth >= 6 && lineWidth % 3 == 0);
}

}  // namespace

void FilterScheduler::startAhead(const FilterWindow& w) {
  const uint32_t decodedBytes = (w.windowPos - w.flushedPos) & w.mask;
  for (int32_t i = 0; i < pending_.count; i++) {
    FilterRecord* run = pending_[i];
    if (!run || run->offeredAhead || run->deferred) continue;
    const uint32_t offset = (run->blockStart - w.flushedPos) & w.mask;
    if (offset >= decodedBytes || run->blockLength > decodedBytes - offset) continue;  // not decoded yet
    run->offeredAhead = true;
    if (!worthRunningAhead(*run)) continue;
    const uint32_t firstPart = w.firstPart(run->blockStart, run->blockLength);
    // As if the runs before it keep their blocks' sizes, as the standard
    // filters do; take checks it.
    ahead_->start(run->serial, run->program, w.window + run->blockStart, firstPart, w.window,
                  run->blockLength - firstPart, w.writtenSize + offset);
  }
}

}  // namespace bix
