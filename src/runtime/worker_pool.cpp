/*
 * Runs queued tasks on detached threads that it starts on demand and lets expire after thirty idle
 * seconds; destruction waits until every thread has drained the queue and exited.
 */
#include "runtime/worker_pool.hpp"

#include <chrono>
#include <thread>

namespace velkaro {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(30);
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [this] { return workers_ == 0; });
}

void WorkerPool::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // The size is at least one after the push, so this cannot wrap; waking a waiter suffices only
  // while idle workers cover every queued task.
  if (idle_ > queue_.size() - 1) {
    wake_.notify_one();
    return;
  }
  ++workers_;
  lock.unlock();
  std::thread([this] { work(); }).detach();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      // Destroys the task's captures before the lock is taken again.
      task = nullptr;
      lock.lock();
      continue;
    }
    // Stopping ends a worker only once the queue is empty, so queued tasks still run before the
    // destructor returns.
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
