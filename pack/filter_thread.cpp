#include "pack/filter_thread.h"

#include <algorithm>
#include <cstring>

#include "platform/memory.h"
#include "unpack/filter_program.h"

namespace bix {
namespace {

// A slot holds a block and its output, which the filters run ahead (with
// blocks of at most half of it) make no longer than the block.
constexpr size_t kSlotBytes = kVmGlobalAddress;
constexpr size_t kSlotsBytes = kSlotBytes * FilterThread::kMaxJobs;
constexpr size_t kPrefaultBytes = size_t(4) << 20;
constexpr uint64_t kStartAfterBytes = uint64_t(4) << 20;

}  // namespace

struct FilterThread::Job {
  uint64_t serial = 0;
  uint64_t writtenSize = 0;
  FilterProgram program;  // its own copy of the code: the table may go first
  const uint8_t* parts[2];  // the block in the window
  uint32_t partSizes[2];
  uint8_t* slot = nullptr;  // what the run left in the block's place, then its output
  uint32_t blockSize = 0;
  uint32_t outputPos = 0;   // where the run put its output
  uint32_t outputSize = 0;
  uint8_t global[kVmGlobalLimit];  // the global area as the run left it
  uint32_t globalSize = 0;
  bool ok = false;  // the run was made
  bool begun = false;
  bool done = false;
  bool abandoned = false;  // released while the thread runs it
};

FilterThread::FilterThread() = default;

FilterThread::~FilterThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  releaseLarge(slots_, kSlotsBytes);
}

bool FilterThread::ready() {
  // The thread takes its memory itself, beside the decoding; the runs go
  // to it once it is there.
  if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
  return ready_.load(std::memory_order_acquire);
}

bool FilterThread::startNow() {
  blocksSeen_ = kStartAfterBytes;
  ready();
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return ready_.load() || workEnded_; });
  return ready_.load();
}

void FilterThread::start(uint64_t serial, const FilterProgram& program, const uint8_t* part1, uint32_t size1,
                         const uint8_t* part2, uint32_t size2, uint64_t writtenSize) {
  // A thread pays for itself over a few megabytes of blocks: the first
  // ones run at the flush.
  blocksSeen_ += uint64_t(size1) + size2;
  if (blocksSeen_ < kStartAfterBytes || size_t(size1) + size2 > kSlotBytes / 2 || !ready()) return;
  Job* job = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      job = spare_.back();
      spare_.pop_back();
    } else if (jobs_.size() < kMaxJobs) {
      jobs_.emplace_back(new Job());
      job = jobs_.back().get();
      job->slot = slots_ + kSlotBytes * (jobs_.size() - 1);
    } else {
      return;
    }
  }
  job->serial = serial;
  job->writtenSize = writtenSize;
  job->ok = job->begun = job->done = job->abandoned = false;
  job->program.commands.assign(program.sharedCommands, program.commandCount + 1);  // with the final ret
  job->program.commandCount = program.commandCount;
  job->program.globalData.assign(program.globalData.items, program.globalData.count);
  std::memcpy(job->program.initRegisters, program.initRegisters, sizeof program.initRegisters);
  job->program.outputData = nullptr;
  job->program.outputSize = 0;
  job->parts[0] = part1, job->partSizes[0] = size1;
  job->parts[1] = part2, job->partSizes[1] = size2;
  job->blockSize = size1 + size2;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(job);
    waiting_.push_back(job);
  }
  wake_.notify_one();
}

void FilterThread::run(FilterVM& vm, Job& job) {
  uint8_t* memory = vm.memory();
  vm.setMemory(0, job.parts[0], job.partSizes[0]);
  vm.setMemory(job.partSizes[0], job.parts[1], job.partSizes[1]);
  job.globalSize = uint32_t(std::min<size_t>(size_t(job.program.globalData.count), kVmGlobalLimit));
  runFilter(vm, job.program, job.writtenSize);
  // Not run, or more output than the slot holds: the flush runs it itself.
  if (!job.program.outputData || job.program.outputSize > kSlotBytes - job.blockSize) return;
  job.outputPos = uint32_t(job.program.outputData - memory);
  job.outputSize = job.program.outputSize;
  std::memcpy(job.slot, memory, job.blockSize);
  std::memcpy(job.slot + job.blockSize, job.program.outputData, job.outputSize);
  std::memcpy(job.global, memory + kVmGlobalAddress, job.globalSize);
  job.ok = true;
}

void FilterThread::work() {
  FilterVM vm;
  slots_ = static_cast<uint8_t*>(allocateLarge(kSlotsBytes, true));
  const bool haveMemory = slots_ && vm.ensureMemory();
  // The first slots' pages, before any run waits for them.
  for (size_t at = 0; haveMemory && at < kPrefaultBytes; at += 4096) slots_[at] = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.store(haveMemory, std::memory_order_release);
    workEnded_ = !haveMemory;  // never ready: the flush runs every filter
  }
  finished_.notify_all();
  if (!haveMemory) return;
  for (;;) {
    Job* job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
      if (stop_) return;
      job = queued_.front();
      queued_.pop_front();
      job->begun = true;
      running_ = job;
    }
    run(vm, *job);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
      running_ = nullptr;
      if (job->abandoned) release(job);
    }
    finished_.notify_all();
  }
}

bool FilterThread::take(uint64_t serial, uint64_t writtenSize, FilterVM& vm, FilterProgram& program) {
  Job* job;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Runs passed over by the flush (their results are no longer wanted)
    // need not run either.
    while (!queued_.empty() && queued_.front()->serial < serial) queued_.pop_front();
    while (!waiting_.empty() && waiting_.front()->serial < serial) {
      release(waiting_.front());
      waiting_.pop_front();
    }
    if (waiting_.empty() || waiting_.front()->serial != serial) return false;
    job = waiting_.front();
    waiting_.pop_front();
    finished_.wait(lock, [job] { return job->done; });
  }
  const bool made = job->ok && job->writtenSize == writtenSize;
  if (made) {
    uint8_t* memory = vm.memory();
    std::memcpy(memory, job->slot, job->blockSize);
    std::memcpy(memory + job->outputPos, job->slot + job->blockSize, job->outputSize);
    std::memcpy(memory + kVmGlobalAddress, job->global, job->globalSize);
    program.outputData = memory + job->outputPos;
    program.outputSize = job->outputSize;
    ++taken_;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  release(job);
  return made;
}

void FilterThread::release(Job* job) {
  if (job->begun && !job->done) {
    job->abandoned = true;
  } else {
    spare_.push_back(job);
  }
}

void FilterThread::flushed() {
  // Runs not taken by the flush (it passed them over, or chained another
  // run onto the one before) may still be reading: usually there are none.
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return queued_.empty() && !running_; });
}

void FilterThread::dropAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.clear();
  for (Job* job : waiting_) release(job);
  waiting_.clear();
}

}  // namespace bix
