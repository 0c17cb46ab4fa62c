#pragma once
// How the service ended, once it has, shared between the thread that learns
// of it (the one that reaps the service) and the startup that waits for the
// service to become ready.

#include <mutex>
#include <optional>

#include "framework/event_stream.h"

namespace plimsar {

class ServiceEnd {
 public:
  // Records the end; any thread. The first call wins.
  void set(const fw::Terminated& end) {
    std::lock_guard lock(mutex_);
    if (!end_) end_ = end;
  }

  // The end, once the service has ended.
  std::optional<fw::Terminated> get() const {
    std::lock_guard lock(mutex_);
    return end_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<fw::Terminated> end_;
};

}  // namespace plimsar
