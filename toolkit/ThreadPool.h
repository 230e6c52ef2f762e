#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace visage {

// A few worker threads that share out the items of one job at a time. The caller of run() works
// too and returns once every item is done, so a job never outlives its call.
class ThreadPool {
 public:
  explicit ThreadPool(int workers);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs task(i) for every i in [0, count), concurrently, in no particular order. One job at a
  // time: call from one thread only.
  void run(int count, const std::function<void(int)>& task);
  int workers() const { return static_cast<int>(threads_.size()); }

  // A pool size that leaves the machine some room: one less than the cores, 1 to 4.
  static int defaultWorkers();

 private:
  void workerLoop();
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  const std::function<void(int)>* task_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  int busy_ = 0;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

}  // namespace visage
