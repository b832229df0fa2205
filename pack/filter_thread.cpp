#include "pack/filter_thread.h"

#include <algorithm>
#include <cstring>

#include "unpack/filter_program.h"

namespace bix {

struct FilterThread::Job {
  uint64_t serial = 0;
  uint64_t writtenSize = 0;
  FilterProgram program;  // its own copy of the code: the table may go first
  std::vector<uint8_t> block;  // the input; after the run, what it left there
  size_t heldBytes = 0;        // the input's size, counted in heldBytes_
  // The result: where the run put its output, the output, and the global
  // area as the run left it.
  uint32_t outputPos = 0;
  std::vector<uint8_t> output;
  std::vector<uint8_t> global;
  bool ok = false;  // the run was made
  bool begun = false;
  bool done = false;
};

FilterThread::FilterThread() : thread_([this] { work(); }) {}

FilterThread::~FilterThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FilterThread::start(uint64_t serial, const FilterProgram& program, const uint8_t* part1, uint32_t size1,
                         const uint8_t* part2, uint32_t size2, uint64_t writtenSize) {
  const size_t size = size_t(size1) + size2;
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (heldBytes_ + size > kMaxHeldBytes) return;
    heldBytes_ += size;
    if (!spare_.empty()) {
      job = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!job) job = std::make_shared<Job>();
  job->serial = serial;
  job->writtenSize = writtenSize;
  job->ok = job->begun = job->done = false;
  job->heldBytes = size;
  job->program.outputData = nullptr;
  job->program.outputSize = 0;
  job->program.commands.assign(program.sharedCommands, program.commandCount + 1);  // with the final ret
  job->program.commandCount = program.commandCount;
  job->program.globalData.assign(program.globalData.items, program.globalData.count);
  std::memcpy(job->program.initRegisters, program.initRegisters, sizeof program.initRegisters);
  job->block.assign(part1, part1 + size1);
  job->block.insert(job->block.end(), part2, part2 + size2);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(job);
    waiting_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void FilterThread::run(FilterVM& vm, Job& job) {
  uint8_t* memory = vm.memory();
  const uint32_t size = uint32_t(job.block.size());
  if (size) vm.setMemory(0, job.block.data(), size);
  const size_t globalSize = std::min<size_t>(size_t(job.program.globalData.count), kVmGlobalLimit);
  runFilter(vm, job.program, job.writtenSize);
  if (!job.program.outputData) return;  // not run: the flush tries it itself
  job.outputPos = uint32_t(job.program.outputData - memory);
  job.output.assign(job.program.outputData, job.program.outputData + job.program.outputSize);
  if (size) std::memcpy(job.block.data(), memory, size);
  job.global.assign(memory + kVmGlobalAddress, memory + kVmGlobalAddress + globalSize);
  job.ok = true;
}

void FilterThread::work() {
  FilterVM vm;
  const bool haveMemory = vm.ensureMemory();
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
      if (stop_) return;
      job = std::move(queued_.front());
      queued_.pop_front();
      job->begun = true;
    }
    if (haveMemory) run(vm, *job);  // else not made, and not taken
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
    }
    finished_.notify_all();
  }
}

bool FilterThread::take(uint64_t serial, uint64_t writtenSize, FilterVM& vm, FilterProgram& program) {
  std::shared_ptr<Job> job;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Runs passed over by the flush (their results are no longer wanted)
    // need not run either.
    while (!queued_.empty() && queued_.front()->serial < serial) queued_.pop_front();
    while (!waiting_.empty() && waiting_.front()->serial < serial) {
      recycle(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    if (waiting_.empty() || waiting_.front()->serial != serial) return false;
    job = std::move(waiting_.front());
    waiting_.pop_front();
    finished_.wait(lock, [&job] { return job->done; });
  }
  const bool made = job->ok && job->writtenSize == writtenSize;
  if (made) {
    uint8_t* memory = vm.memory();
    auto place = [memory](uint32_t at, const std::vector<uint8_t>& bytes) {
      if (!bytes.empty()) std::memcpy(memory + at, bytes.data(), bytes.size());
    };
    place(0, job->block);
    place(job->outputPos, job->output);
    place(kVmGlobalAddress, job->global);
    program.outputData = memory + job->outputPos;
    program.outputSize = uint32_t(job->output.size());
    ++taken_;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  recycle(std::move(job));
  return made;
}

void FilterThread::recycle(std::shared_ptr<Job>&& job) {
  heldBytes_ -= job->heldBytes;
  // One the thread is running is let go: the thread still writes to it.
  if (job->done || !job->begun) spare_.push_back(std::move(job));
}

void FilterThread::dropAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.clear();
  for (std::shared_ptr<Job>& job : waiting_) recycle(std::move(job));
  waiting_.clear();
}

}  // namespace bix
