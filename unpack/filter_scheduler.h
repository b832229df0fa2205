// Filter scheduling: the filter table, the list of pending filter runs, the
// parsing of filter definitions from the packed stream, and the window flush
// that hands the window on to the output while running due filters.
//
// The LZ decoder owns one FilterScheduler and calls it at three points:
//
//  1. Non-solid start of an entry:   scheduler.clear();
//
//  2. A filter definition (LZ main symbol 257, or PPMd escape followed by 3):
//       bool ok = scheduler.readDefinition(next, windowPos, flushedPos, kWindowMask);
//     `next(FilterScheduler::Field kind)` returns the next 8-bit value
//     (0..255) or -1 when the source cannot go on. The record is: Flags, then
//     0, 1 or 2 Length values, then the Body bytes, the last of which is
//     asked for as LastBody. The LZ reader implements it as
//       if (kind is Body or LastBody && input.position >= readTop - 1 &&
//           !refillInput() && kind == Body) return -1;
//       return input.getBits(8);
//     and the PPMd reader as `return ppm.decodeChar();` (its -1 included).
//     False: the definition is rejected and the decoder stops decoding (it
//     still makes its final flush).
//     windowPos must already be masked (the main loop masks it per item).
//
//  3. Every window flush (the main loop's 260-byte margin check and the end
//     of decoding):
//       FilterWindow w{window, kWindowMask, windowPos, flushedPos,
//                      writtenSize, expectedSize};
//       scheduler.flush(w, io);
//       flushedPos = w.flushedPos; writtenSize = w.writtenSize;
//     flush() writes the window from flushedPos up to windowPos through
//     io.writeUnpacked: unfiltered ranges cut at expectedSize (writeArea and
//     writeLimited of the decoder live here), filtered blocks whole. A block
//     that is not completely decoded yet is held back: flushedPos then stops
//     at its start.
//
// The table, remembered block lengths and last filter number survive solid
// entries. Damage never faults: every memory access of a run stays in the
// machine's memory, and a definition that cannot be parsed is rejected.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "unpack/bit_reader.h"
#include "unpack/filter_program.h"
#include "unpack/filter_vm.h"
#include "unpack/unpack_io.h"

namespace bix {

// The LZ decoder's window state, lent to flush() for one call.
struct FilterWindow {
  const uint8_t* window;  // mask + 1 bytes
  uint32_t mask;          // window size - 1
  uint32_t windowPos;     // next position the decoder writes
  uint32_t flushedPos;    // first position not yet handed on (updated)
  uint64_t writtenSize;   // bytes produced for the entry so far (updated)
  uint64_t expectedSize;  // unfiltered output is cut here
};

class FilterScheduler {
 public:
  // Limits against hostile streams (valid archives use a handful of filter
  // numbers and few runs waiting at once); a definition beyond them fails.
  static constexpr uint32_t kMaxFilters = 1024;
  static constexpr uint32_t kMaxPending = 8192;
  // Decoded instructions of all loaded programs together (40 bytes each, so
  // about 10 MB). The standard filters decode to one instruction each and a
  // hand-written program is a few hundred; a table full of 32 KB bodies of
  // filler would otherwise reach gigabytes. A program that could pass the
  // bound is not loaded and its definition fails.
  static constexpr size_t kMaxProgramCommands = 0x40000;

  enum class Field { Flags, Length, Body, LastBody };

  FilterScheduler() = default;
  FilterScheduler(const FilterScheduler&) = delete;
  FilterScheduler& operator=(const FilterScheduler&) = delete;

  // Deletes every filter and pending run; lastFilter = 0.
  void clear();

  template <class Next>
  bool readDefinition(Next&& next, uint32_t windowPos, uint32_t flushedPos, uint32_t mask);

  // Parses a definition body (the bytes behind the flags and length).
  bool defineFilter(uint8_t flags, const uint8_t* bytes, uint32_t length, uint32_t windowPos,
                    uint32_t flushedPos, uint32_t mask);

  void flush(FilterWindow& w, UnpackIO& io);

  FilterVM& vm() { return vm_; }

  // State, for tests and diagnostics.
  size_t filterCount() const { return filters_.size(); }
  uint32_t lastFilter() const { return lastFilter_; }
  // The pending runs in order, empty slots skipped.
  std::vector<const FilterRecord*> pendingRuns() const;

 private:
  void writeLimited(FilterWindow& w, UnpackIO& io, const uint8_t* data, uint32_t size);
  void writeArea(FilterWindow& w, UnpackIO& io, uint32_t start, uint32_t end);
  void placePending(std::unique_ptr<FilterRecord> run);

  FilterVM vm_;
  BitReader reader_;
  std::vector<std::unique_ptr<FilterRecord>> filters_;
  std::vector<std::unique_ptr<FilterRecord>> pending_;  // with empty slots
  std::vector<uint32_t> oldFilterLengths_;
  uint32_t lastFilter_ = 0;
  size_t programCommands_ = 0;  // commands.size() summed over filters_
  std::vector<uint8_t> definition_;
};

template <class Next>
bool FilterScheduler::readDefinition(Next&& next, uint32_t windowPos, uint32_t flushedPos,
                                     uint32_t mask) {
  int flags = next(Field::Flags);
  if (flags < 0) return false;
  uint32_t length = uint32_t(flags & 7) + 1;
  if (length == 7) {
    int b = next(Field::Length);
    if (b < 0) return false;
    length = uint32_t(b) + 7;
  } else if (length == 8) {
    int high = next(Field::Length);
    if (high < 0) return false;
    int low = next(Field::Length);
    if (low < 0) return false;
    length = uint32_t(high) << 8 | uint32_t(low);
  }
  definition_.resize(length);
  for (uint32_t k = 0; k < length; k++) {
    int b = next(k + 1 == length ? Field::LastBody : Field::Body);
    if (b < 0) return false;
    definition_[k] = uint8_t(b);
  }
  return defineFilter(uint8_t(flags), definition_.data(), length, windowPos, flushedPos, mask);
}

}  // namespace bix
