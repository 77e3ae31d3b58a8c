// Child runs of a render that need nothing of each other's answers run side
// by side: at most one per core at a time. What their progress runs report is
// recorded and told later, in the order the runs would have had one after the
// other, so the bar and the log read the same whatever finished first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pipeline/context.hpp"

namespace velkaro::pipeline {

using ChildSlot = std::shared_ptr<std::atomic<std::uint32_t>>;

// Jobs on worker threads of their own. While the render's cancel flag is set,
// every child a job has published in its slot is killed, again and again, so
// one started just after the flag dies too; the group going away drops the
// jobs not yet begun, kills the running children and waits for their jobs.
class JobGroup {
 public:
  // `limit` 0 means one job per core.
  explicit JobGroup(std::shared_ptr<std::atomic<bool>> cancel_requested, unsigned limit = 0);
  ~JobGroup();
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;

  // Runs `job(slot)` when a worker is free; the slot is where the job's
  // progress runs publish their child's id. An exception reaches the future.
  template <class Job>
  auto add(Job job) -> std::future<decltype(job(std::declval<const ChildSlot&>()))> {
    using Result = decltype(job(std::declval<const ChildSlot&>()));
    auto task = std::make_shared<std::packaged_task<Result(const ChildSlot&)>>(std::move(job));
    auto future = task->get_future();
    push([task](const ChildSlot& slot) { (*task)(slot); });
    return future;
  }

 private:
  void push(std::function<void(const ChildSlot&)> task);
  void work(ChildSlot slot);
  void watch();
  void kill_children();

  std::shared_ptr<std::atomic<bool>> cancel_requested_;
  unsigned limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(const ChildSlot&)>> queue_;
  std::vector<ChildSlot> slots_;
  std::vector<std::thread> workers_;
  unsigned idle_ = 0;
  bool stopping_ = false;
  std::thread watcher_;
};

// What a job's runs report to the bar and the log: kept in their order until
// the render's turn comes to the job, then told, and from then on passed
// straight through.
class Recording {
 public:
  void progress(const RenderProgress& progress);
  void log(std::string_view line);
  // Tells what was kept to the render's own callbacks, and sends whatever
  // comes later there too.
  void attach(const RenderContext& context);

 private:
  struct Event {
    bool is_log = false;
    RenderProgress progress;
    std::string line;
  };
  std::mutex mutex_;
  std::vector<Event> events_;
  const RenderContext* target_ = nullptr;
};

// A copy of `context` for a job: the same stage, programs and cancel flag; its
// bar and log go to `recording`, its child's id to `slot`.
RenderContext recording_context(const RenderContext& context, const std::shared_ptr<Recording>& recording,
                                const ChildSlot& slot);

}  // namespace velkaro::pipeline
