// A small pool of threads for the archiver's encoders. Work is handed over
// as tasks in groups; whoever waits for a group runs that group's queued
// tasks itself, so a pool of one thread runs everything on the caller and a
// task that waits for tasks of its own never blocks the pool. Results never
// depend on which thread ran a task or when: the tasks given to the pool
// compute pure functions of their inputs, and the callers take the results
// in their own order.
//
//   WorkPool pool(threads);        // threads in all, the callers included
//   WorkPool::Group group;
//   pool.submit(group, [&] { ... });
//   pool.wait(group);              // runs queued tasks of the group; rethrows
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bix {

class WorkPool {
 public:
  class Group {
   public:
    Group() = default;
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

   private:
    friend class WorkPool;
    size_t pending_ = 0;  // queued or running
    std::exception_ptr error_;
  };

  // Urgent tasks (parts of an entry being packed) run before the others
  // (whole entries), so that the work already begun finishes first.
  enum class Priority { Urgent, Later };

  // threads: how many threads work, the waiting callers included (at least
  // 1; 1 starts no thread).
  explicit WorkPool(int threads);
  // Runs what is still queued, then stops the threads.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  int threads() const { return threads_; }

  void submit(Group& group, std::function<void()> task, Priority priority = Priority::Urgent);
  // Runs queued tasks of the group until all of its tasks have ended; then
  // rethrows the first exception one of them threw.
  void wait(Group& group);
  // For the thread that drives the pool: runs queued tasks of any group
  // until the group's tasks have ended or, with nothing to run, the time has
  // passed. True when the group is done (its exception rethrown).
  bool waitFor(Group& group, std::chrono::milliseconds time);
  bool done(Group& group);

  // The number of threads of this machine (at least 1).
  static int hardwareThreads();

 private:
  struct Task {
    Group* group;
    std::function<void()> run;
  };
  bool takeTask(Group* only, Task& task);  // with the lock held
  void runTask(Task& task, std::unique_lock<std::mutex>& lock);
  void work();
  void finish(Group& group);

  int threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> urgent_, later_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace bix
