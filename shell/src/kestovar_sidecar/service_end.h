#pragma once
// How the service ended, once it has, shared between the thread that learns
// of it (the one that reaps the service), the startup that waits for the
// service to become ready and the window that shows it.

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/event_stream.h"

namespace plimsar {

class ServiceEnd {
 public:
  // Records the end and runs what waits for it; any thread. The first call wins.
  void set(const fw::Terminated& end) {
    std::vector<std::function<void(const fw::Terminated&)>> waiting;
    {
      std::lock_guard lock(mutex_);
      if (end_) return;
      end_ = end;
      waiting.swap(waiting_);
    }
    for (auto& task : waiting) task(end);
  }

  // Runs `task` once the service has ended: at once, on this thread, when it
  // already has; otherwise on the thread that records the end.
  void when_set(std::function<void(const fw::Terminated&)> task) {
    std::unique_lock lock(mutex_);
    if (!end_) {
      waiting_.push_back(std::move(task));
      return;
    }
    const fw::Terminated end = *end_;
    lock.unlock();
    task(end);
  }

  // The end, once the service has ended.
  std::optional<fw::Terminated> get() const {
    std::lock_guard lock(mutex_);
    return end_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<fw::Terminated> end_;
  std::vector<std::function<void(const fw::Terminated&)>> waiting_;
};

}  // namespace plimsar
