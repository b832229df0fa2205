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

class FilterScheduler;
struct FilterWindow;

// The self-extractor runs every filter at the flush, and its build
// (BIX_FILTERS_AT_FLUSH) leaves the calls to a FilterAhead out.
#ifdef BIX_FILTERS_AT_FLUSH
constexpr bool kFiltersAhead = false;
#else
constexpr bool kFiltersAhead = true;
#endif

// Runs standard filters ahead of the flush on another thread: the archiver
// does so for test and extract. The scheduler offers each run worth it
// (unpack/filter_ahead.cpp) once its block is decoded (start); at the
// flush, take stands in for running it only with a result made from the
// same inputs, and leaves the machine's memory as the run itself would:
// the block, the output and the global area.
class FilterAhead {
 public:
  // More of the window is decoded (w as for a flush): the time to call
  // scheduler.startAhead.
  virtual void decoded(FilterScheduler& scheduler, const FilterWindow& w) = 0;
  // A run to start: its program and its block, in the window (in two parts
  // where it wraps round the end), run as if writtenSize bytes came before
  // it. The block stays as it is until a flush has written it out.
  virtual void start(uint64_t serial, const FilterProgram& program, const uint8_t* part1, uint32_t size1,
                     const uint8_t* part2, uint32_t size2, uint64_t writtenSize) = 0;
  // The result of run `serial` when it was made for writtenSize (waits for
  // it): placed in vm's memory, program's output set. Results of earlier
  // runs not taken by then are dropped.
  virtual bool take(uint64_t serial, uint64_t writtenSize, FilterVM& vm, FilterProgram& program) = 0;
  // A flush is over: the window bytes it wrote out may change from now on,
  // so no run started may still be reading them (waits for that).
  virtual void flushed() = 0;
  // Forgets every run started (the filter table is going).
  virtual void dropAll() = 0;

 protected:
  ~FilterAhead() = default;
};

// The LZ decoder's window state, lent to flush() for one call.
struct FilterWindow {
  const uint8_t* window;  // mask + 1 bytes
  uint32_t mask;          // window size - 1
  uint32_t windowPos;     // next position the decoder writes
  uint32_t flushedPos;    // first position not yet handed on (updated)
  uint64_t writtenSize;   // bytes produced for the entry so far (updated)
  uint64_t expectedSize;  // unfiltered output is cut here

  // The bytes of a block from start up to the window end; the rest lies at
  // the window start.
  uint32_t firstPart(uint32_t start, uint32_t length) const {
    const uint32_t toEnd = mask + 1 - start;
    return length < toEnd ? length : toEnd;
  }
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

  // Runs filters ahead of the flush (null: never; not owned).
  void setAhead(FilterAhead* ahead) { ahead_ = ahead; }
  // The decoder has decoded more of the window (w as for flush, unchanged).
  void decoded(const FilterWindow& w) {
    if (kFiltersAhead && ahead_) ahead_->decoded(*this, w);
  }
  // Starts on ahead_ (set by then) the runs worth it whose blocks now lie
  // decoded in the window (unpack/filter_ahead.cpp).
  void startAhead(const FilterWindow& w);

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
  void flushRuns(FilterWindow& w, UnpackIO& io);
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
  uint64_t serials_ = 0;  // runs placed so far
  FilterAhead* ahead_ = nullptr;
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
