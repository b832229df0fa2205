// Filter scheduling: the filter table, the list of pending filter runs, the
// parsing of filter definitions from the packed stream, and the window flush
// that hands the window on to the output while running due filters.
//
// The LZ decoder owns one FilterScheduler and calls it at three points:
//
//  1. Non-solid start of an entry:   scheduler.clear();
//
//  2. A filter definition (LZ main symbol 257, or PPMd escape followed by 3):
//       DecodeResult r = scheduler.readDefinition(next, windowPos, flushedPos, kWindowMask);
//     `DecodeResult next(FilterScheduler::Field kind, uint8_t& byte)` gives
//     the next byte of the record, or the reason the source cannot go on,
//     which readDefinition returns. The record is: Flags, then 0, 1 or 2
//     Length values, then the Body bytes, the last of which is asked for as
//     LastBody (the LZ reader may read it without a refill; see
//     LzDecoder::readFilterLz). The PPMd reader is ppm.decodeChar.
//     Anything but Ok: the definition is rejected and the decoder stops
//     decoding (it still makes its final flush).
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
// machine's memory, and a definition that cannot be parsed is rejected as
// Damaged (OutOfMemory when the machine's memory cannot be had).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>  // pendingRuns()

#include "unpack/bit_reader.h"
#include "unpack/decode_result.h"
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
  ~FilterScheduler() { clear(); }
  FilterScheduler(const FilterScheduler&) = delete;
  FilterScheduler& operator=(const FilterScheduler&) = delete;

  // Deletes every filter and pending run; lastFilter = 0.
  void clear();

  template <class Next>
  DecodeResult readDefinition(Next&& next, uint32_t windowPos, uint32_t flushedPos, uint32_t mask);

  // Parses a definition body (the bytes behind the flags and length).
  DecodeResult defineFilter(uint8_t flags, const uint8_t* bytes, uint32_t length, uint32_t windowPos,
                    uint32_t flushedPos, uint32_t mask);

  void flush(FilterWindow& w, UnpackIO& io);

  FilterVM& vm() { return vm_; }

  // State, for tests and diagnostics.
  size_t filterCount() const { return size_t(filters_.count); }
  uint32_t lastFilter() const { return lastFilter_; }
  // The pending runs in order, empty slots skipped.
  std::vector<const FilterRecord*> pendingRuns() const;
  // Pending-list slots looked at so far by definitions and flushes: the
  // scheduler's work beside the filters themselves, for tests that check it
  // stays linear in the definitions.
  uint64_t slotsVisited() const { return slotsVisited_; }

 private:
  void writeLimited(FilterWindow& w, UnpackIO& io, const uint8_t* data, uint32_t size);
  void writeArea(FilterWindow& w, UnpackIO& io, uint32_t start, uint32_t end);
  void placePending(FilterRecord* run);  // takes it over
  void dropPending(int32_t slot);         // deletes the run, empties its slot

  FilterVM vm_;
  BitReader reader_;
  // The records are the scheduler's own (clear() deletes them).
  GrowableArray<FilterRecord*> filters_;
  GrowableArray<FilterRecord*> pending_;  // with empty slots (null)
  int32_t waiting_ = 0;                   // the slots that are not empty
  GrowableArray<uint32_t> oldFilterLengths_;
  uint32_t lastFilter_ = 0;
  size_t programCommands_ = 0;  // commands.count summed over filters_
  uint64_t slotsVisited_ = 0;
  GrowableArray<uint8_t> definition_;
  GrowableArray<uint8_t> code_;  // a new filter's byte code
};

template <class Next>
DecodeResult FilterScheduler::readDefinition(Next&& next, uint32_t windowPos, uint32_t flushedPos,
                                             uint32_t mask) {
  uint8_t flags, b0, b1;
  DecodeResult result = next(Field::Flags, flags);
  if (result != DecodeResult::Ok) return result;
  // Body length: 1..6 in the flags, 7..262 in one byte, or 16 bits.
  uint32_t length = uint32_t(flags & 7) + 1;
  if (length == 7) {
    if ((result = next(Field::Length, b0)) != DecodeResult::Ok) return result;
    length = uint32_t(b0) + 7;
  } else if (length == 8) {
    if ((result = next(Field::Length, b0)) != DecodeResult::Ok) return result;
    if ((result = next(Field::Length, b1)) != DecodeResult::Ok) return result;
    length = uint32_t(b0) << 8 | uint32_t(b1);
  }
  definition_.setCount(int32_t(length));
  for (uint32_t k = 0; k < length; k++)
    if ((result = next(k + 1 == length ? Field::LastBody : Field::Body, definition_[k])) != DecodeResult::Ok)
      return result;
  return defineFilter(flags, definition_.items, length, windowPos, flushedPos, mask);
}

}  // namespace bix
