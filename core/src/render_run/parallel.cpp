#include "render_run/parallel.hpp"

#include <algorithm>

namespace velkaro::pipeline {

bool Slots::acquire(const std::atomic<bool>& give_up) {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return free_ > 0 || give_up.load(); });
  if (give_up.load()) return false;
  --free_;
  return true;
}

void Slots::release() {
  {
    const std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_all();
}

void Slots::wake() {
  // Taken so that a waiter between its test and its sleep does not miss it.
  { const std::lock_guard lock(mutex_); }
  freed_.notify_all();
}

Slots& job_slots() {
  // The render's own thread runs a program of its own beside its jobs (the
  // split beside the cards, the mux beside the silences): one core is its.
  static Slots slots(std::max(2u, std::thread::hardware_concurrency()) - 1);
  return slots;
}

JobGroup::JobGroup(const process::CancelPtr& parent, unsigned limit)
    : cancel_(std::make_shared<process::Cancel>(parent)),
      limit_(limit > 0 ? limit : std::max(1u, std::thread::hardware_concurrency())) {}

JobGroup::~JobGroup() {
  stop();
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    leaving_ = true;
    queue_.clear();  // their futures are never read
  }
  wake_.notify_all();
  job_slots().wake();
  for (auto& worker : workers_) worker.join();
}

void JobGroup::stop() { cancel_->trigger(); }

void JobGroup::push(std::function<void(const GroupCancel&)> task) {
  const std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ == 0 && workers_.size() < limit_) {
    workers_.emplace_back([this] { work(); });
  } else {
    wake_.notify_all();
  }
}

// A child is started and waited for on the same worker thread, which lives
// until its last job is over: the child's death signal follows that thread.
void JobGroup::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;
    lock.unlock();
    const bool slot = job_slots().acquire(leaving_);
    lock.lock();
    if (!slot) return;
    // Another worker of the group may have taken the job meanwhile.
    if (queue_.empty()) {
      job_slots().release();
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task(cancel_);
    job_slots().release();
    lock.lock();
  }
}

void Recording::progress(const RenderProgress& progress) {
  const std::lock_guard lock(mutex_);
  if (target_ != nullptr) {
    (*target_->progress_callback)(progress);
  } else {
    events_.push_back({false, progress, {}});
  }
}

void Recording::log(std::string_view line) {
  const std::lock_guard lock(mutex_);
  if (target_ != nullptr) {
    target_->log(line);
  } else {
    events_.push_back({true, {}, std::string(line)});
  }
}

void Recording::attach(const RenderContext& context) {
  const std::lock_guard lock(mutex_);
  for (const Event& event : events_) {
    if (event.is_log) {
      context.log(event.line);
    } else {
      (*context.progress_callback)(event.progress);
    }
  }
  events_.clear();
  target_ = &context;
}

RenderContext recording_context(const RenderContext& context, const std::shared_ptr<Recording>& recording,
                                const GroupCancel& cancel) {
  RenderContext copy = context;
  copy.cancel = cancel;
  copy.child_pid = nullptr;
  copy.progress_callback = std::make_shared<const std::function<void(const RenderProgress&)>>(
      [recording](const RenderProgress& progress) { recording->progress(progress); });
  copy.log_callback = std::make_shared<const std::function<void(std::string_view)>>(
      [recording](std::string_view line) { recording->log(line); });
  return copy;
}

}  // namespace velkaro::pipeline
