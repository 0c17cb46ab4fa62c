#include <cstdio>
#include <cstdlib>

#include "shell.h"

int main() {
  const int status = plimsar::run_shell();
  // Detached tasks (output forwarding, a health check still waiting) are
  // abandoned, not joined: the exit never waits for them.
  std::fflush(nullptr);
  std::_Exit(status);
}
