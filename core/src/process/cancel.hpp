// How work is stopped: a cancel is triggered once and stays triggered;
// a child process runner waits on its descriptor beside the child's pipes,
// so a trigger wakes it at once. A cancel made as the child of another is
// triggered with it, while its own trigger leaves the parent alone: a job
// group's cancel follows the render's, and the group's end stops only it.
// cancel_render does one thing more: after the trigger it kills the running
// child the render published (AppState::child_pid) with `kill`.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velkaro::process {

// What a cancelled run fails with.
inline constexpr const char kCancelledText[] = "Cancelled";

class Cancel {
 public:
  Cancel();
  // Triggered when `parent` is, at once if it already is.
  explicit Cancel(std::shared_ptr<Cancel> parent);
  ~Cancel();
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;

  // Any number of times, from any thread; only the first does anything.
  void trigger();
  bool triggered() const { return triggered_.load(); }
  // Readable (POLLIN) once triggered, and from then on; -1 when the system
  // gave no descriptor, and then only triggered() tells.
  int fd() const { return fd_; }
  // Fails with "Cancelled" once triggered.
  std::expected<void, std::string> check() const;

 private:
  std::shared_ptr<Cancel> parent_;
  int fd_ = -1;
  std::atomic<bool> triggered_ = false;
  std::mutex mutex_;
  std::vector<Cancel*> children_;
};

using CancelPtr = std::shared_ptr<Cancel>;

}  // namespace velkaro::process
