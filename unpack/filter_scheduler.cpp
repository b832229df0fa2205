#include "unpack/filter_scheduler.h"

#include <cstring>

namespace bix {

void FilterScheduler::clear() {
  if (kFiltersAhead && ahead_) ahead_->dropAll();
  // Pending runs point into the table's instructions: drop them first.
  for (int32_t k = 0; k < pending_.count; k++) delete pending_[k];
  pending_.setCount(0);
  waiting_ = 0;
  for (int32_t k = 0; k < filters_.count; k++) delete filters_[k];
  filters_.setCount(0);
  oldFilterLengths_.setCount(0);
  lastFilter_ = 0;
  programCommands_ = 0;
}

std::vector<const FilterRecord*> FilterScheduler::pendingRuns() const {
  std::vector<const FilterRecord*> runs;
  for (int32_t k = 0; k < pending_.count; k++)
    if (pending_[k]) runs.push_back(pending_[k]);
  return runs;
}

void FilterScheduler::placePending(FilterRecord* run) {
  // Move the runs down over the empty slots before them (order kept); the
  // new run takes the first empty slot behind them. Only a flush empties
  // slots, so a stream of definitions without flushes appends in O(1).
  if (waiting_ != pending_.count) {
    int32_t used = 0;
    slotsVisited_ += uint64_t(pending_.count);
    for (int32_t k = 0; k < pending_.count; k++)
      if (pending_[k]) pending_[used++] = pending_[k];
    pending_.setCount(used);
  }
  run->serial = ++serials_;
  pending_.push(run);
  ++waiting_;
}

void FilterScheduler::dropPending(int32_t slot) {
  delete pending_[slot];
  pending_[slot] = nullptr;
  --waiting_;
}

DecodeResult FilterScheduler::defineFilter(uint8_t flags, const uint8_t* bytes, uint32_t length,
                                   uint32_t windowPos, uint32_t flushedPos, uint32_t mask) {
  if (!vm_.ensureMemory()) return DecodeResult::OutOfMemory;
  BitReader& in = reader_;
  in.loadBytes(bytes, length);  // at most 32 KB; the rest reads as zeros
  // A size field may only claim bytes the body really holds: past them the
  // reader gives zeros, which a hostile definition of a few bytes could
  // otherwise pass off as a 64 KB program or data area.
  const uint32_t bodyBits = (length < uint32_t(BitReader::kBufferSize) ? length : uint32_t(BitReader::kBufferSize)) * 8;
  auto bytesLeft = [&in, bodyBits]() {
    uint32_t used = uint32_t(in.position) * 8 + uint32_t(in.bitOffset);
    return used < bodyBits ? (bodyBits - used) / 8 : 0;
  };

  uint32_t number = lastFilter_;
  if (flags & 0x80) {
    uint32_t n = FilterVM::readVmNumber(in);
    if (n == 0) {
      clear();
      number = 0;
    } else {
      number = n - 1;
    }
  }
  const uint32_t filterCount = uint32_t(filters_.count);
  if (dataDamaged(number > filterCount || number > uint32_t(oldFilterLengths_.count))) return DecodeResult::Damaged;
  const bool isNew = number == filterCount;
  if (dataDamaged(isNew && filterCount >= kMaxFilters)) return DecodeResult::Damaged;
  if (dataDamaged(uint32_t(waiting_) >= kMaxPending)) return DecodeResult::Damaged;
  lastFilter_ = number;
  if (isNew) {
    filters_.push(new FilterRecord());
    oldFilterLengths_.push(0);  // a new number without a length gets 0
  } else {
    filters_[number]->execCount++;
  }
  FilterRecord& filter = *filters_[number];

  // The run is placed in the pending list only once its definition parsed
  // completely: a rejected definition leaves nothing to run or write.
  auto run = std::make_unique<FilterRecord>();
  run->execCount = filter.execCount;

  uint32_t start = FilterVM::readVmNumber(in);
  if (flags & 0x40) start += 258;
  run->blockStart = (start + windowPos) & mask;
  run->blockLength = (flags & 0x20) ? FilterVM::readVmNumber(in) : oldFilterLengths_[number];
  // Counting forward from the write position, a block that begins at or past
  // the unflushed data lies one window cycle ahead: the next flush skips it.
  run->deferred = flushedPos != windowPos && ((flushedPos - windowPos) & mask) <= start;
  oldFilterLengths_[number] = run->blockLength;

  FilterProgram& program = run->program;
  program.initRegisters[3] = kVmGlobalAddress;
  program.initRegisters[4] = run->blockLength;
  program.initRegisters[5] = run->execCount;
  if (flags & 0x10) {
    uint32_t registerMask = in.getBits(7);
    for (int k = 0; k < 7; k++)
      if (registerMask & (1u << k)) program.initRegisters[k] = FilterVM::readVmNumber(in);
  }

  if (isNew) {
    uint32_t codeSize = FilterVM::readVmNumber(in);
    if (dataDamaged(codeSize == 0 || codeSize >= 0x10000 || codeSize > bytesLeft())) return DecodeResult::Damaged;
    // Every instruction takes at least 4 bits: a program decodes to at most
    // 2 * codeSize of them plus the final ret. Judged before decoding, so a
    // stream of refused programs costs no decoding work either.
    if (dataDamaged(programCommands_ + 2 * size_t(codeSize) + 1 > kMaxProgramCommands)) return DecodeResult::Damaged;
    code_.setCount(int32_t(codeSize));
    for (uint32_t k = 0; k < codeSize; k++) code_[int32_t(k)] = uint8_t(in.getBits(8));
    vm_.prepare(code_.items, codeSize, filter.program);
    programCommands_ += size_t(filter.program.commands.count);
    filter.codeLoaded = true;
  }
  // A number whose code never loaded has nothing to run.
  if (dataDamaged(!filter.codeLoaded)) return DecodeResult::Damaged;
  program.sharedCommands = filter.program.commands.items;
  program.commandCount = filter.program.commandCount;
  const int32_t staticSize = filter.program.staticData.count;
  if (staticSize > 0 && uint32_t(staticSize) < kVmGlobalLimit) {
    program.staticData.assign(filter.program.staticData.items, staticSize);
  }

  buildGlobalArea(program, run->blockLength, run->execCount);
  if (flags & 0x08) {
    uint32_t dataSize = FilterVM::readVmNumber(in);
    if (dataDamaged(dataSize >= 0x10000 || dataSize > bytesLeft())) return DecodeResult::Damaged;
    program.globalData.setCount(int32_t(kVmFixedGlobalSize + dataSize));
    for (uint32_t k = 0; k < dataSize; k++)
      program.globalData[int32_t(kVmFixedGlobalSize + k)] = uint8_t(in.getBits(8));
  }
  placePending(run.release());
  return DecodeResult::Ok;
}

void FilterScheduler::writeLimited(FilterWindow& w, UnpackIO& io, const uint8_t* data,
                                   uint32_t size) {
  if (w.writtenSize >= w.expectedSize) return;
  uint64_t room = w.expectedSize - w.writtenSize;
  io.writeUnpacked(data, size_t(size < room ? size : room));
  w.writtenSize += size;  // the full size, also when fewer bytes went out
}

void FilterScheduler::writeArea(FilterWindow& w, UnpackIO& io, uint32_t start, uint32_t end) {
  if (end < start) {
    writeLimited(w, io, w.window + start, w.mask + 1 - start);
    writeLimited(w, io, w.window, end);
  } else {
    writeLimited(w, io, w.window + start, end - start);
  }
}

void FilterScheduler::flush(FilterWindow& w, UnpackIO& io) {
  flushRuns(w, io);
  if (kFiltersAhead && ahead_) ahead_->flushed();
}

void FilterScheduler::flushRuns(FilterWindow& w, UnpackIO& io) {
  const uint32_t mask = w.mask;
  uint32_t border = w.flushedPos;
  uint32_t size = (w.windowPos - border) & mask;
  slotsVisited_ += uint64_t(pending_.count);
  for (int32_t i = 0; i < pending_.count; i++) {
    FilterRecord* run = pending_[i];
    if (!run) continue;
    if (run->deferred) {
      run->deferred = false;
      continue;
    }
    const uint32_t blockStart = run->blockStart;
    const uint32_t blockLength = run->blockLength;
    if (((blockStart - border) & mask) >= size) continue;  // not in this range
    if (border != blockStart) {
      writeArea(w, io, border, blockStart);
      border = blockStart;
      size = (w.windowPos - border) & mask;
    }
    if (blockLength > size) {
      // Not completely decoded yet: filtered by a later flush.
      for (int32_t k = i; k < pending_.count; k++)
        if (pending_[k]) pending_[k]->deferred = false;
      w.flushedPos = border;
      return;
    }
    const uint32_t end = (blockStart + blockLength) & mask;
    if (!vm_.ensureMemory()) return;  // defineFilter allocated it already
    const bool takenAhead =
        kFiltersAhead && run->offeredAhead && ahead_ && ahead_->take(run->serial, w.writtenSize, vm_, run->program);
    if (!takenAhead) {
      // A block that wraps round the window end: the filter sees it contiguous.
      const uint32_t firstPart = w.firstPart(blockStart, blockLength);
      vm_.setMemory(0, w.window + blockStart, firstPart);
      if (firstPart < blockLength) vm_.setMemory(firstPart, w.window, blockLength - firstPart);
      runFilter(vm_, run->program, w.writtenSize);
    }
    uint8_t* output = run->program.outputData;
    uint32_t outputSize = run->program.outputSize;
    dropPending(i);

    // Chained runs over the same block take the previous output as input.
    while (i + 1 < pending_.count) {
      FilterRecord* nextRun = pending_[i + 1];
      if (!nextRun || nextRun->blockStart != blockStart || nextRun->blockLength != outputSize ||
          nextRun->deferred)
        break;
      vm_.setMemory(0, output, outputSize);
      runFilter(vm_, nextRun->program, w.writtenSize);
      output = nextRun->program.outputData;
      outputSize = nextRun->program.outputSize;
      dropPending(++i);
    }

    if (output && outputSize) io.writeUnpacked(output, outputSize);  // never cut
    w.writtenSize += outputSize;
    border = end;
    size = (w.windowPos - border) & mask;
  }
  writeArea(w, io, border, w.windowPos);
  w.flushedPos = w.windowPos;
}

}  // namespace bix
