#include "runtime/worker_pool.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace velkaro {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(30);
// Enough for the page's stills, clips and probes in flight beside a render;
// each busy worker holds a child's pipes at most a few at a time.
constexpr std::size_t kMaxWorkers = 16;
}  // namespace

WorkerPool::WorkerPool(std::size_t max_workers) : max_workers_(max_workers > 0 ? max_workers : kMaxWorkers) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [this] { return workers_ == 0; });
}

void WorkerPool::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ > queue_.size() - 1) {
    wake_.notify_one();
    return;
  }
  // A busy worker takes the task when its own is over.
  if (workers_ >= max_workers_) return;
  // Counted only once the thread exists (the destructor waits for the count);
  // the new worker blocks on the lock until then.
  try {
    std::thread([this] { work(); }).detach();
  } catch (...) {
    if (workers_ > 0) return;
    queue_.pop_back();
    throw;
  }
  ++workers_;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      // A throwing task must end neither the worker nor the process; a
      // command's task answers its own failures, so this is the last resort.
      try {
        task();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "velkaro: a background task failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "velkaro: a background task failed\n");
      }
      task = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken = wake_.wait_for(lock, kIdleLifetime, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken) break;
  }
  --workers_;
  if (workers_ == 0) all_done_.notify_all();
}

}  // namespace velkaro
