#pragma once
// Processes this service started and must not leave behind when it stops.
//
// The service starts none today. Code that starts a child later records its
// pid with `add`; the signal handler in main calls `terminate_all` before the
// service exits, so a SIGTERM or SIGINT from the shell takes the children down
// too. A child that should die with the service even when the service is
// killed outright (SIGKILL) also needs prctl(PR_SET_PDEATHSIG) in the child.

#include <sys/types.h>

#include <vector>

namespace kestovar {

class Children {
 public:
  void add(pid_t pid) { pids_.push_back(pid); }

  // Sends SIGTERM to every recorded child, newest first, and forgets them.
  void terminate_all();

 private:
  std::vector<pid_t> pids_;
};

}  // namespace kestovar
