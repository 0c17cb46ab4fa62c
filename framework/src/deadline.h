#pragma once
// A time limit on a blocking call that only something outside it can
// interrupt (a GCancellable, a descriptor closed from another thread).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace fw::detail {

class Deadline {
 public:
  // Calls `on_expiry` once, on a thread of its own, when `limit` has passed
  // before this object is destroyed.
  Deadline(std::chrono::milliseconds limit, std::function<void()> on_expiry);
  // Disarms the limit and waits for the thread, so `on_expiry` never runs
  // after this returns.
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Whether the limit passed (and `on_expiry` ran or is running).
  bool expired() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable disarmed_signal_;
  bool disarmed_ = false;
  bool expired_ = false;
  std::thread watcher_;
};

}  // namespace fw::detail
