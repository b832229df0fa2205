/*
 * Runs the tasks of a small thread pool. The constructor starts all but one of the threads, and
 * the caller's thread is the last worker. Submit queues a task and counts it pending in its group;
 * workers and waiting callers take urgent tasks before later ones and run them with the lock
 * released. A finished task lowers its group's count, keeps the group's first exception, and wakes
 * every waiter.
 */
#include "pack/work_pool.h"

#include <algorithm>
#include <utility>

namespace bix {

WorkPool::WorkPool(int threads) : threads_(std::max(1, threads)) {
  // Counting from 1 leaves one thread for the caller, so with 1 thread no worker starts.
  for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    Task task;
    while (takeTask(nullptr, task)) runTask(task, lock);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

int WorkPool::hardwareThreads() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when the count is unknown.
  return n == 0 ? 1 : int(std::min(n, 256u));
}

void WorkPool::submit(Group& group, std::function<void()> task, Priority priority) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    group.pending_ += 1;
    (priority == Priority::Urgent ? urgent_ : later_).push_back({&group, std::move(task)});
  }
  changed_.notify_all();
}

bool WorkPool::takeTask(Group* only, Task& task) {
  for (std::deque<Task>* queue : {&urgent_, &later_}) {
    for (auto it = queue->begin(); it != queue->end(); ++it) {
      // Wait passes its own group here; null takes the oldest task of any group, urgent first.
      if (only != nullptr && it->group != only) continue;
      task = std::move(*it);
      queue->erase(it);
      return true;
    }
  }
  return false;
}

void WorkPool::runTask(Task& task, std::unique_lock<std::mutex>& lock) {
  // Unlocked while the task runs, so others can submit and wait meanwhile.
  lock.unlock();
  std::exception_ptr error;
  try {
    task.run();
  } catch (...) {
    error = std::current_exception();
  }
  task.run = nullptr;  // what the task holds goes before its group is done
  lock.lock();
  if (error && !task.group->error_) task.group->error_ = error;
  task.group->pending_ -= 1;
  changed_.notify_all();
}

void WorkPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Task task;
    if (takeTask(nullptr, task)) {
      runTask(task, lock);
      continue;
    }
    if (stopping_) return;
    changed_.wait(lock);
  }
}

void WorkPool::finish(Group& group) {
  std::exception_ptr error = std::move(group.error_);
  // Cleared so a later wait on the reused group does not rethrow it again.
  group.error_ = nullptr;
  if (error) std::rethrow_exception(error);
}

void WorkPool::wait(Group& group) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (group.pending_ > 0) {
      Task task;
      if (takeTask(&group, task))
        runTask(task, lock);
      else
        changed_.wait(lock);
    }
  }
  finish(group);
}

bool WorkPool::waitFor(Group& group, std::chrono::milliseconds time) {
  auto until = std::chrono::steady_clock::now() + time;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (group.pending_ > 0) {
      Task task;
      // Takes tasks of any group, so the driving thread keeps the pool busy.
      if (takeTask(nullptr, task)) {
        runTask(task, lock);
        continue;
      }
      if (changed_.wait_until(lock, until) == std::cv_status::timeout && group.pending_ > 0) return false;
    }
  }
  finish(group);
  return true;
}

bool WorkPool::done(Group& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  return group.pending_ == 0;
}

}  // namespace bix
