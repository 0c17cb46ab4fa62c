#pragma once
// What the Child handle shares with the thread that reaps the child.

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "framework/child.h"

namespace fw::detail {

struct ChildState {
  pid_t pid = 0;
  // Guards `reaped` and the reaping itself: kill() and the waiter's reap never
  // overlap, so a signal cannot reach a process that reused the id.
  std::mutex mutex;
  bool reaped = false;
  std::optional<Terminated> ended;  // set when reaped, if waiting did not fail
  std::vector<std::function<void(const Terminated&)>> on_end;  // called once `ended` is set
  int stdin_fd = -1;  // write end of the child's standard input, owned by Child

  void close_stdin() {
    if (stdin_fd >= 0) ::close(std::exchange(stdin_fd, -1));
  }
};

}  // namespace fw::detail
