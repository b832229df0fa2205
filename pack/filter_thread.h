// The archiver's decoding runs its standard filters on a thread of their
// own: the decoder hands over each filter block as soon as it is decoded
// and goes on decoding, and at the window flush it takes the results in
// order (unpack/filter_scheduler.h, FilterAhead). The bytes written are the
// same as with every filter run at the flush.
//
//   FilterThread filters;               // outlives the decoder
//   decoder.setFilterAhead(&filters);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "unpack/filter_scheduler.h"

namespace bix {

class FilterThread final : public FilterAhead {
 public:
  // Block bytes held for runs not taken yet, at most: past it, runs are left
  // to the flush (a window's worth of blocks stays well below it; a hostile
  // stream can name thousands of runs over the same bytes).
  static constexpr size_t kMaxHeldBytes = size_t(16) << 20;

  FilterThread();
  ~FilterThread();
  FilterThread(const FilterThread&) = delete;
  FilterThread& operator=(const FilterThread&) = delete;

  void decoded(FilterScheduler& scheduler, const FilterWindow& w) override { scheduler.startAhead(w); }
  void start(uint64_t serial, const FilterProgram& program, const uint8_t* part1, uint32_t size1,
             const uint8_t* part2, uint32_t size2, uint64_t writtenSize) override;
  bool take(uint64_t serial, uint64_t writtenSize, FilterVM& vm, FilterProgram& program) override;
  void dropAll() override;

  // Results taken in place of a run at the flush, so far.
  uint64_t taken() const { return taken_; }

 private:
  struct Job;
  void work();
  static void run(FilterVM& vm, Job& job);
  // Keeps a job's buffers for the next one (with mutex_ held).
  void recycle(std::shared_ptr<Job>&& job);

  std::mutex mutex_;
  std::condition_variable wake_;      // a job is queued, or the thread stops
  std::condition_variable finished_;  // a job is done
  std::deque<std::shared_ptr<Job>> queued_;   // not begun, in order
  std::deque<std::shared_ptr<Job>> waiting_;  // not taken, in order
  std::vector<std::shared_ptr<Job>> spare_;   // done with, buffers kept
  bool stop_ = false;
  size_t heldBytes_ = 0;  // block sizes of the jobs in waiting_
  uint64_t taken_ = 0;
  std::thread thread_;  // last: starts once the rest is there
};

}  // namespace bix
