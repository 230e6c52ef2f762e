/*
 * Runs one indexed job at a time across the workers and the caller. run() publishes the task under
 * the mutex and bumps a generation counter, which wakes the workers. Everyone then claims indices
 * from a shared atomic counter, and the last worker to finish wakes the waiting caller.
 */
#include "toolkit/ThreadPool.h"

#include <algorithm>

namespace visage {

ThreadPool::ThreadPool(int workers) {
  for (int i = 0; i < workers; ++i)
    threads_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}

int ThreadPool::defaultWorkers() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // For example, 8 cores give 4 workers and 2 cores give 1. A hardware_concurrency of 0 also gives
  // 1.
  return std::clamp(cores - 1, 1, 4);
}

void ThreadPool::work() {
  for (int i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1))
    (*task_)(i);
}

void ThreadPool::run(int count, const std::function<void(int)>& task) {
  if (count <= 0)
    return;
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0);
    // Only the threads are counted, since the caller's own share ends before it waits.
    busy_ = static_cast<int>(threads_.size());
    ++generation_;
  }
  wake_.notify_all();
  work();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return busy_ == 0; });
  task_ = nullptr;
}

void ThreadPool::workerLoop() {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_)
      return;
    seen = generation_;
    lock.unlock();
    work();
    lock.lock();
    if (--busy_ == 0)
      done_.notify_one();
  }
}

}  // namespace visage
