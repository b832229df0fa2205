// The archiver's decoding runs its costliest standard filters (Audio and
// RGB, see unpack/filter_ahead.cpp) on a thread of their own: the decoder
// hands over each filter block as soon as it is decoded and goes on
// decoding, and at the window flush it takes the results in order
// (unpack/filter_scheduler.h, FilterAhead). The bytes written are the same
// as with every filter run at the flush. The thread starts once the blocks
// it gets add up to a few megabytes.
//
//   FilterThread filters;               // outlives the decoder
//   decoder.setFilterAhead(&filters);
#pragma once

#include <atomic>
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
  // Runs started and not taken yet, at most: past it, runs are left to the
  // flush. A window's worth of blocks of the usual size stays below it; a
  // hostile stream can name thousands of runs over the same bytes.
  static constexpr size_t kMaxJobs = 48;

  FilterThread();
  ~FilterThread();
  FilterThread(const FilterThread&) = delete;
  FilterThread& operator=(const FilterThread&) = delete;

  void decoded(FilterScheduler& scheduler, const FilterWindow& w) override { scheduler.startAhead(w); }
  void start(uint64_t serial, const FilterProgram& program, const uint8_t* part1, uint32_t size1,
             const uint8_t* part2, uint32_t size2, uint64_t writtenSize) override;
  bool take(uint64_t serial, uint64_t writtenSize, FilterVM& vm, FilterProgram& program) override;
  void flushed() override;
  void dropAll() override;

  // Starts the thread now and waits until it has its memory (false: it
  // cannot have it). Otherwise the blocks given start it once they add up
  // to a few megabytes, and go to it once it is ready.
  bool startNow();
  // Results taken in place of a run at the flush, so far.
  uint64_t taken() const { return taken_; }

 private:
  struct Job;
  // Starts the thread, once; true once it has its memory.
  bool ready();
  void work();
  static void run(FilterVM& vm, Job& job);
  // Done with a job (with mutex_ held): it is kept for the next run, or,
  // while the thread still runs it, once the thread is done with it.
  void release(Job* job);

  uint64_t blocksSeen_ = 0;  // bytes of the blocks given so far
  // The blocks and outputs of the jobs, a slot for each, in one block taken
  // with large pages where the system has them: a page fault per small page
  // of a fresh buffer would cost about as much as the filters. The thread's
  // to take.
  uint8_t* slots_ = nullptr;
  std::atomic<bool> ready_{false};
  std::vector<std::unique_ptr<Job>> jobs_;  // each owns its slot for life

  std::mutex mutex_;
  std::condition_variable wake_;      // a job is queued, or the thread stops
  std::condition_variable finished_;  // a job is done
  Job* running_ = nullptr;  // the job the thread runs
  bool workEnded_ = false;  // the thread found no memory and ended
  std::vector<Job*> spare_;
  std::deque<Job*> queued_;   // not begun, in order
  std::deque<Job*> waiting_;  // not taken, in order
  bool stop_ = false;
  uint64_t taken_ = 0;
  std::thread thread_;
};

}  // namespace bix
