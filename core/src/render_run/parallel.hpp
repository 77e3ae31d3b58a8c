// Child runs of a render that need nothing of each other's answers run side
// by side: at most one per core at a time. What their progress runs report is
// recorded and told later, in the order the runs would have had one after the
// other, so the bar and the log read the same whatever finished first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "render_run/context.hpp"

namespace velkaro::pipeline {

// A job group's cancel, a child of the render's (or of the enclosing
// group's): triggered with it, or by the group alone, it makes every run of
// the group's jobs fail with "Cancelled" instead of starting and kills the
// child a run has running.
using GroupCancel = process::CancelPtr;

// The jobs of every group share one bound, one job per core but one (see
// job_slots below; the render's own thread runs a program beside them): a
// render's groups live side by side (its cards are encoded while the cut
// points are searched and the sound is muted), and each on its own would run
// as many. A worker takes a slot before it takes a job from its queue, so a
// job that waits for one queued before it in its group never waits for one
// without a slot; a job must not wait for jobs of a group it starts itself.
class Slots {
 public:
  explicit Slots(unsigned count) : free_(count) {}
  // Waits for a free slot; false, with none taken, once `give_up` is set
  // (and wake() called).
  bool acquire(const std::atomic<bool>& give_up);
  void release();
  void wake();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned free_;
};

// The process's slots: one per core but the one the render's own runs take.
Slots& job_slots();

// Jobs on worker threads of their own, each handed the group's cancel for
// every run it makes. Results are taken from the futures in the order the
// caller needs them; a caller that returns on the first failure drops the
// group, which stops the rest: its cancel is triggered, the jobs not yet
// begun are dropped, and the destructor waits for the running ones, whose
// runs end on the cancel however late they start. The render's cancel
// reaches them through the group's, its child.
class JobGroup {
 public:
  // The group's cancel is made a child of `parent` (the context's cancel).
  // `limit` 0 means one job per core.
  explicit JobGroup(const process::CancelPtr& parent, unsigned limit = 0);
  ~JobGroup();
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;

  // Runs `job(cancel)` when a worker is free; an exception reaches the future.
  // A job may fail without harm to the others (a guess made ahead), so only
  // the caller stops the group: by stop(), or by letting it go.
  template <class Job>
  auto add(Job job) -> std::future<decltype(job(std::declval<const GroupCancel&>()))> {
    using Result = decltype(job(std::declval<const GroupCancel&>()));
    auto task = std::make_shared<std::packaged_task<Result(const GroupCancel&)>>(std::move(job));
    auto future = task->get_future();
    push([task](const GroupCancel& cancel) { (*task)(cancel); });
    return future;
  }

  // Triggers the group's cancel (not the parent's): from now on every run of
  // the group's jobs fails with "Cancelled" before it starts, and a running
  // one kills its child.
  void stop();

 private:
  void push(std::function<void(const GroupCancel&)> task);
  void work();

  GroupCancel cancel_;
  unsigned limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(const GroupCancel&)>> queue_;
  std::vector<std::thread> workers_;
  unsigned idle_ = 0;
  bool stopping_ = false;
  // Set with stopping_, for a worker that waits for a slot outside the lock.
  std::atomic<bool> leaving_ = false;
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

// A copy of `context` for a job: the same stage and programs, the group's
// `cancel`; its bar and log go to `recording`. Its children are not published
// for cancel_render, whose cancel reaches them through the group's.
RenderContext recording_context(const RenderContext& context, const std::shared_ptr<Recording>& recording,
                                const GroupCancel& cancel);

}  // namespace velkaro::pipeline
