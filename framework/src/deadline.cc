/*
 * Each Deadline's watcher thread sleeps until it is disarmed or the limit passes, then marks
 * itself expired and calls the callback.
 */
#include "deadline.h"

namespace fw::detail {

Deadline::Deadline(std::chrono::milliseconds limit, std::function<void()> on_expiry)
    : watcher_([this, limit, on_expiry = std::move(on_expiry)] {
        {
          std::unique_lock lock(mutex_);
          if (disarmed_signal_.wait_for(lock, limit, [this] { return disarmed_; })) return;
          expired_ = true;
        }
        // Called after the lock is released, so on_expiry may call expired() without deadlocking.
        on_expiry();
      }) {}

Deadline::~Deadline() {
  {
    std::lock_guard lock(mutex_);
    disarmed_ = true;
  }
  disarmed_signal_.notify_one();
  watcher_.join();
}

bool Deadline::expired() const {
  std::lock_guard lock(mutex_);
  return expired_;
}

}  // namespace fw::detail
