#include "pipeline/parallel.hpp"

#include <signal.h>
#include <chrono>

namespace velkaro::pipeline {

namespace {

// How often a set cancel flag is looked for while jobs run.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

}  // namespace

JobGroup::JobGroup(std::shared_ptr<std::atomic<bool>> cancel_requested, unsigned limit)
    : cancel_requested_(std::move(cancel_requested)),
      limit_(limit > 0 ? limit : std::max(1u, std::thread::hardware_concurrency())),
      watcher_([this] { watch(); }) {}

JobGroup::~JobGroup() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();  // their futures are never read
    kill_children();
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
  watcher_.join();
}

void JobGroup::push(std::function<void(const ChildSlot&)> task) {
  const std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ == 0 && workers_.size() < limit_) {
    auto slot = std::make_shared<std::atomic<std::uint32_t>>(0);
    slots_.push_back(slot);
    workers_.emplace_back([this, slot] { work(slot); });
  } else {
    wake_.notify_all();
  }
}

// A child is started and waited for on the same worker thread, which lives
// until its last job is over: the child's death signal follows that thread.
void JobGroup::work(ChildSlot slot) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task(slot);
    lock.lock();
  }
}

void JobGroup::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (cancel_requested_->load()) kill_children();
    wake_.wait_for(lock, kCancelPoll);
  }
}

// A run withdraws its id before reaping the child, so an id found here still
// names that child.
void JobGroup::kill_children() {
  for (const auto& slot : slots_) {
    if (const std::uint32_t pid = slot->load(); pid != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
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
                                const ChildSlot& slot) {
  RenderContext copy = context;
  copy.child_pid = slot;
  copy.progress_callback = std::make_shared<const std::function<void(const RenderProgress&)>>(
      [recording](const RenderProgress& progress) { recording->progress(progress); });
  copy.log_callback = std::make_shared<const std::function<void(std::string_view)>>(
      [recording](std::string_view line) { recording->log(line); });
  return copy;
}

}  // namespace velkaro::pipeline
