// Worker threads for asynchronous commands. A task may block on a child
// process for minutes, so the pool grows whenever no worker is idle: a waiting
// task never delays another command. Idle workers leave after a while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace velkaro {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Waits for every queued and running task.
  ~WorkerPool();

  // Throws std::system_error when no worker thread can be started; the task
  // is then dropped.
  void spawn(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace velkaro
