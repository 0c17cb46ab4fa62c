#include "children.h"

#include <signal.h>

#include <ranges>

namespace kestovar {

void Children::terminate_all() {
  for (const pid_t pid : pids_ | std::views::reverse) {
    // A child that has already gone is no error.
    ::kill(pid, SIGTERM);
  }
  pids_.clear();
}

}  // namespace kestovar
