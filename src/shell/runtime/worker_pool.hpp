// Worker threads for asynchronous commands. A task may block on a child
// process for minutes, so the pool grows whenever no worker is idle, up to a
// bound; past it tasks wait in order for a free worker. Every task runs at
// most a few children at once (a render's jobs have threads of their own), so
// the bound holds the children, and the descriptors their pipes take, to a
// number a burst of commands cannot push past the process's limit: a burst is
// answered late, never with "Too many open files". Idle workers leave after a
// while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace velkaro {

class WorkerPool {
 public:
  // At most `max_workers` threads at once (0: the default bound).
  explicit WorkerPool(std::size_t max_workers = 0);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Waits for every queued and running task.
  ~WorkerPool();

  // Throws std::system_error when no worker exists and none can be started;
  // the task is then dropped. With a worker alive the task waits for it.
  void spawn(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_workers_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace velkaro
