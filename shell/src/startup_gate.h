#pragma once
// One start-up at a time: the first at launch, then one for each reload of
// the loading page after a failure and for each restart of a stopped service.

#include <atomic>

namespace plimsar {

class StartupGate {
 public:
  // True when no start-up is under way; the caller's then is, until end().
  bool try_begin() { return !under_way_.exchange(true); }
  void end() { under_way_ = false; }

 private:
  std::atomic<bool> under_way_{false};
};

}  // namespace plimsar
