#include "process/cancel.hpp"

#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>

namespace velkaro::process {

Cancel::Cancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cancel::Cancel(std::shared_ptr<Cancel> parent) : Cancel() {
  parent_ = std::move(parent);
  if (!parent_) return;
  bool at_once = false;
  {
    const std::lock_guard lock(parent_->mutex_);
    // Read under the parent's lock: a trigger either sees this child or
    // came before, and then is seen here.
    at_once = parent_->triggered();
    if (!at_once) parent_->children_.push_back(this);
  }
  if (at_once) trigger();
}

Cancel::~Cancel() {
  // A parent's trigger that runs now holds its lock while it reaches this
  // one, so this waits for it before anything here is gone.
  if (parent_) {
    const std::lock_guard lock(parent_->mutex_);
    std::erase(parent_->children_, this);
  }
  if (fd_ >= 0) ::close(fd_);
}

void Cancel::trigger() {
  const std::lock_guard lock(mutex_);
  if (triggered_.load()) return;
  // The children first: whoever sees this one triggered finds them so too.
  for (Cancel* child : children_) child->trigger();
  // Then the flag, so a runner the descriptor wakes reads it set.
  triggered_.store(true);
  if (fd_ >= 0) {
    // Never read back: the descriptor stays readable.
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
}

std::expected<void, std::string> Cancel::check() const {
  if (triggered()) return std::unexpected(std::string(kCancelledText));
  return {};
}

}  // namespace velkaro::process
